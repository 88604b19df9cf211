// hiromoji-cli: the window's extraction from the command line. With no
// option its output is byte for byte the window's output file.
#include "Options.h"
#include "Reporter.h"
#include "Pipeline.h"
#include "hiromoji/Kernels.h"

#include <atomic>
#include <cerrno>
#include <memory>
#include <unistd.h>

using namespace hiromoji;
using namespace hiromoji::cli;

namespace {

// A thread's pipeline; what it could not write as Shift-JIS joins the run's count when it is done.
class CountedPipeline final : public BlockConsumer {
public:
    // Total refers to the run's counter in main, which outlives every thread's pipeline; each
    // pipeline keeps its own count until it is destroyed.
    CountedPipeline(const PipelineOptions& options, std::shared_ptr<const StringTables> tables,
                    std::atomic<uint64_t>& total)
        : Inner(options, std::move(tables)), Total(total)
    {
    }
    // The count joins the total only when the thread's consumer is destroyed, and the job destroys
    // those before ExtractAll returns, so main reads a complete total afterwards.
    ~CountedPipeline() override { Total += Inner.Unrepresentable(); }
    void BeginFile(const FileName& name, TextWriter& out) override { Inner.BeginFile(name, out); }
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override { Inner.Scan(block, n, out); }
    void EndFile(TextWriter& out) override { Inner.EndFile(out); }
    std::optional<RunFailure> Failure() const override { return Inner.Failure(); }

private:
    Pipeline Inner;
    std::atomic<uint64_t>& Total;
};

// What makes the block consumer of each thread, with the tables loaded once;
// empty after saying why there is none.
ConsumerFactory MakeConsumers(const Settings& settings, std::atomic<uint64_t>& unrepresentable)
{
    // A plain scan needs no string tables; a scanner chosen in the settings wins over BestScanner.
    if (settings.PlainScan()) {
        ScanFunction scan = settings.Scanner ? settings.Scanner : BestScanner();
        return [scan] { return std::make_unique<ScanConsumer>(scan); };
    }
    std::string error;
    // The tables are loaded once here and shared, read-only, by the pipeline of every thread.
    std::shared_ptr<const StringTables> tables = LoadStringTables(settings.Pipeline.Encodings, error);
    if (!tables) {
        Say(error);
        return {};
    }
    // Settings is captured by reference, so the factory must not be called after main's settings
    // are gone.
    return [&settings, tables, &unrepresentable] {
        return std::make_unique<CountedPipeline>(settings.Pipeline, tables, unrepresentable);
    };
}

} // namespace

int main(int argc, char** argv)
{
    bool outputClosed = GuardStandardStreams();
    Settings settings;
    if (std::optional<int> status = ParseOptions(argc, argv, settings))
        return *status;
    // An unknown kernel is only fatal when no scanner was chosen explicitly; it exits with status
    // 2.
    if (KernelChoice kernel = ChooseKernel(); !kernel.Kernel && !settings.Scanner) {
        Say(std::string(KernelVariable) + ": " + UnknownKernel(kernel.Forced));
        return 2;
    }
    SettleDefaults(settings, ::isatty(STDOUT_FILENO) == 1);
    // Progress is shown unless quiet, either when asked for or when stderr is a terminal and the
    // output is a file.
    CliHost host(!settings.Quiet &&
                 (settings.Progress || (::isatty(STDERR_FILENO) == 1 && OutputIsAFile(settings.Output))));
    if (outputClosed && settings.Output.Standard) {
        host.ReportFailure({FailureKind::OutputOpen, settings.Output, EBADF});
        return 1;
    }
    std::atomic<uint64_t> unrepresentable{0};
    JobsOptions jobs;
    jobs.NewConsumer = MakeConsumers(settings, unrepresentable);
    // An empty factory means the tables failed to load, and the reason was already said.
    if (!jobs.NewConsumer)
        return 1;
    jobs.Threads = settings.FileThreads;
    jobs.Output = settings.Output;
    jobs.LineEnding = settings.LineEnding;

    CatchSignals();
    RunOutcome outcome = ExtractAll(host, settings.Inputs, settings.Walk, jobs);
    host.ClearProgress();
    if (unrepresentable > 0)
        Say(std::to_string(unrepresentable) + " characters have no Shift-JIS form and were written as '?'");
    int status = outcome == RunOutcome::Failed ? 1 : 0;
    // Closing standard output can bring out a write failure late, so it turns a successful status
    // into 1.
    if (settings.Output.Standard && !CloseStandardOutput()) {
        host.ReportFailure({FailureKind::OutputWrite, settings.Output, errno});
        status = 1;
    }
    // A caught signal wins over the outcome: for example SIGINT, signal 2, exits with 130.
    return CaughtSignal() != 0 ? 128 + CaughtSignal() : status;
}
