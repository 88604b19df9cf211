// hiromoji-cli: the window's extraction from the command line. With no
// option its output is byte for byte the window's output file.
#include "Kernels.h"
#include "Run.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>

using namespace hiromoji;

namespace {

constexpr const char* ProgramName = "hiromoji-cli";
constexpr const char* Version = HIROMOJI_VERSION;

volatile std::sig_atomic_t Interrupted = 0;

void OnInterrupt(int) { Interrupted = 1; }

// No SA_RESTART: a read blocked on a pipe or terminal returns, so Ctrl-C
// takes effect without waiting for more input.
// A signal that was ignored when we started (a background job, nohup) stays ignored.
void CatchInterrupt()
{
    for (int signal : {SIGINT, SIGTERM}) {
        struct sigaction old {};
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

void WriteError(const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t done = ::write(STDERR_FILENO, p, left);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        p += done;
        left -= static_cast<size_t>(done);
    }
}

// A name goes to the terminal as it is only when it holds no control byte;
// otherwise it is quoted with those bytes escaped, so it cannot drive the terminal.
std::string Quoted(const std::string& name)
{
    bool plain = true;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F)
            plain = false;
    if (plain && !name.empty())
        return name;
    std::string out = "'";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out += escape;
        } else if (c == '\'' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "'";
}

std::string DisplayName(const FileName& file, bool input)
{
    if (file.Standard)
        return input ? "standard input" : "standard output";
    return Quoted(file.Path);
}

std::string Reason(const RunFailure& failure)
{
    std::string reason = failure.ErrorCode != 0 ? std::strerror(failure.ErrorCode) : "";
    switch (failure.Kind) {
    case FailureKind::SameFile: return "input file is output file";
    case FailureKind::InputRead: return "read error: " + reason;
    case FailureKind::OutputWrite: return "write error: " + reason;
    default: return reason;
    }
}

class CliHost final : public RunHost {
public:
    CliHost(FileName input, FileName output, bool showProgress)
        : Input(std::move(input)), Output(std::move(output)), ShowProgress(showProgress)
    {
    }

    FileName InputFile() override { return Input; }
    FileName OutputFile() override { return Output; }

    void SetProgressMax(std::optional<uint64_t> size) override
    {
        Size = size;
        Started = std::chrono::steady_clock::now();
    }

    void SetProgressPosition(uint64_t consumed) override
    {
        if (!ShowProgress || !Size || *Size == 0)
            return;
        auto now = std::chrono::steady_clock::now();
        if (Drawn && now - LastDraw < std::chrono::milliseconds(100))
            return;
        LastDraw = now;
        Drawn = true;
        consumed = std::min(consumed, *Size); // a file that grows while it is read
        double seconds = std::chrono::duration<double>(now - Started).count();
        double rate = seconds > 0 ? consumed / seconds / 1e6 : 0;
        char line[160];
        std::snprintf(line, sizeof line, "\r%3d%%  %llu / %llu bytes  %.0f MB/s\033[K",
                      static_cast<int>(consumed * 100 / *Size), static_cast<unsigned long long>(consumed),
                      static_cast<unsigned long long>(*Size), rate);
        WriteError(line);
    }

    void ProcessMessages() override {}
    bool AbortRequested() override { return Interrupted != 0; }

    void ReportFailure(const RunFailure& failure) override
    {
        // A reader that went away (| head) is not an error worth a word.
        if (failure.Kind == FailureKind::OutputWrite && failure.File.Standard && failure.ErrorCode == EPIPE)
            return;
        ClearProgress();
        bool input = failure.Kind == FailureKind::InputOpen || failure.Kind == FailureKind::InputRead;
        WriteError(std::string(ProgramName) + ": " + DisplayName(failure.File, input) + ": " +
                   Reason(failure) + "\n");
    }

    void ClearProgress()
    {
        if (Drawn)
            WriteError("\r\033[K");
        Drawn = false;
    }

private:
    FileName Input, Output;
    bool ShowProgress;
    std::optional<uint64_t> Size;
    std::chrono::steady_clock::time_point Started, LastDraw;
    bool Drawn = false;
};

struct Option {
    const char* Long;
    char Short;
    bool TakesValue;
    const char* Help;
};

constexpr int KernelOption = 1000;

// One table for parsing and for --help; entries with no help text are hidden.
constexpr Option Options[] = {
    {"output", 'o', true, "write the text to FILE (default: standard output)"},
    {"quiet", 'q', false, "show no progress on a terminal"},
    {"help", 'h', false, "show this help and exit"},
    {"version", 'V', false, "show the version and exit"},
    {"kernel", static_cast<char>(0), true, nullptr},
};

void PrintHelp()
{
    std::string text = std::string("Usage: ") + ProgramName + " [OPTION]... [INPUT]\n" +
                       "Write the readable text of INPUT (printable ASCII and Shift-JIS double-byte\n"
                       "characters), one string per line, as Shift-JIS with CR LF line ends.\n"
                       "With no INPUT, or when INPUT is -, read standard input.\n\n";
    for (const Option& option : Options) {
        if (option.Help == nullptr)
            continue;
        char line[160];
        std::string names = std::string("-") + option.Short + ", --" + option.Long + (option.TakesValue ? " FILE" : "");
        std::snprintf(line, sizeof line, "  %-22s %s\n", names.c_str(), option.Help);
        text += line;
    }
    text += "\nExit status: 0 done, 1 an input or output error, 2 a usage error, 130 interrupted.\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

int UsageError(const std::string& text)
{
    WriteError(std::string(ProgramName) + ": " + text + "\n");
    WriteError(std::string("Try '") + ProgramName + " --help' for more information.\n");
    return 2;
}

FileName NameOf(const char* argument)
{
    if (argument == nullptr || std::strcmp(argument, "-") == 0)
        return {"", true};
    return {argument, false};
}

// Standard output is ours to close: an error that only shows there is still an error.
bool CloseStandardOutput()
{
    return ::close(STDOUT_FILENO) == 0 || errno == EBADF;
}

} // namespace

int main(int argc, char** argv)
{
    option longOptions[std::size(Options) + 1] = {};
    std::string shortOptions = ":";
    for (size_t i = 0; i < std::size(Options); ++i) {
        const Option& o = Options[i];
        int value = o.Short != 0 ? o.Short : KernelOption;
        longOptions[i] = {o.Long, o.TakesValue ? required_argument : no_argument, nullptr, value};
        if (o.Short != 0)
            shortOptions += std::string(1, o.Short) + (o.TakesValue ? ":" : "");
    }
    const char* outputName = nullptr;
    bool quiet = false;
    ExtractOptions extractOptions;
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, shortOptions.c_str(), longOptions, nullptr)) != -1) {
        switch (c) {
        case 'o': outputName = optarg; break;
        case 'q': quiet = true; break;
        case 'h': PrintHelp(); return std::fflush(stdout) == 0 && CloseStandardOutput() ? 0 : 1;
        case 'V':
            std::printf("%s %s\n", ProgramName, Version);
            return std::fflush(stdout) == 0 && CloseStandardOutput() ? 0 : 1;
        case KernelOption: {
            const KernelInfo* kernel = FindKernel(optarg);
            if (kernel == nullptr)
                return UsageError(std::string("unknown or unsupported kernel '") + optarg + "'");
            extractOptions.Scanner = kernel->Scan;
            break;
        }
        case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            if (optopt != 0 && optopt < KernelOption)
                return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (argc - optind > 1)
        return UsageError(std::string("extra operand '") + argv[optind + 1] + "'");
    CatchInterrupt();
    FileName output = NameOf(outputName);
    CliHost host(NameOf(optind < argc ? argv[optind] : nullptr), output,
                 !quiet && ::isatty(STDERR_FILENO));
    RunOutcome outcome = Extract(host, extractOptions);
    host.ClearProgress();
    int status = outcome == RunOutcome::Failed ? 1 : 0;
    if (output.Standard && !CloseStandardOutput()) {
        host.ReportFailure({FailureKind::OutputWrite, output, errno});
        status = 1;
    }
    if (Interrupted)
        return 130;
    return status;
}
