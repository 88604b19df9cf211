// hiromoji-cli: the window's extraction from the command line. With no
// option its output is byte for byte the window's output file.
#include "Options.h"
#include "Reporter.h"
#include "Pipeline.h"
#include "hiromoji/Kernels.h"

#include <cerrno>
#include <memory>
#include <unistd.h>

using namespace hiromoji;
using namespace hiromoji::cli;

namespace {

// The block consumer that the settings ask for; nullptr after saying why there is none.
std::unique_ptr<BlockConsumer> MakeConsumer(const Settings& settings)
{
    const PipelineOptions& p = settings.Pipeline;
    if (settings.PlainScan())
        return std::make_unique<ScanConsumer>(settings.Scanner ? settings.Scanner : BestScanner());
    std::string error;
    std::shared_ptr<const StringTables> tables = LoadStringTables(p.Encodings, error);
    if (!tables) {
        Say(error);
        return nullptr;
    }
    return std::make_unique<Pipeline>(p, tables);
}

} // namespace

int main(int argc, char** argv)
{
    bool outputClosed = GuardStandardStreams();
    Settings settings;
    if (std::optional<int> status = ParseOptions(argc, argv, settings))
        return *status;
    if (KernelChoice kernel = ChooseKernel(); !kernel.Kernel && !settings.Scanner) {
        Say(std::string(KernelVariable) + ": " + UnknownKernel(kernel.Forced));
        return 2;
    }
    SettleDefaults(settings, ::isatty(STDOUT_FILENO) == 1);
    CliHost host(!settings.Quiet &&
                 (settings.Progress || (::isatty(STDERR_FILENO) == 1 && OutputIsAFile(settings.Output))));
    if (outputClosed && settings.Output.Standard) {
        host.ReportFailure({FailureKind::OutputOpen, settings.Output, EBADF});
        return 1;
    }
    std::unique_ptr<BlockConsumer> consumer = MakeConsumer(settings);
    if (!consumer)
        return 1;
    auto* pipeline = dynamic_cast<Pipeline*>(consumer.get());

    CatchSignals();
    RunRequest request{settings.Inputs, settings.Output, consumer.get(), settings.LineEnding, 1 << 20, true};
    RunOutcome outcome = Extract(host, request);
    host.ClearProgress();
    if (pipeline != nullptr && pipeline->Unrepresentable() > 0)
        Say(std::to_string(pipeline->Unrepresentable()) + " characters have no Shift-JIS form and were written as '?'");
    int status = outcome == RunOutcome::Failed ? 1 : 0;
    if (settings.Output.Standard && !CloseStandardOutput()) {
        host.ReportFailure({FailureKind::OutputWrite, settings.Output, errno});
        status = 1;
    }
    return CaughtSignal() != 0 ? 128 + CaughtSignal() : status;
}
