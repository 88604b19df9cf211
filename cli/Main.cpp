// hiromoji-cli: the window's extraction from the command line. With no
// option its output is byte for byte the window's output file.
#include "Cp932.h"
#include "hiromoji/Kernels.h"
#include "hiromoji/Run.h"
#include "Strings.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <unistd.h>
#include <vector>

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

// Unbuffered, so a message and the progress line never interleave out of order;
// a failure to say it is nothing more can be done about.
void WriteError(const std::string& text)
{
    FdSink(STDERR_FILENO).Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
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
    explicit CliHost(bool showProgress) : ShowProgress(showProgress) {}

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
        WriteError(std::string(ProgramName) + ": " + DisplayName(failure.File, AboutInput(failure.Kind)) + ": " +
                   Reason(failure) + "\n");
    }

    void ClearProgress()
    {
        if (Drawn)
            WriteError("\r\033[K");
        Drawn = false;
    }

private:
    bool ShowProgress;
    std::optional<uint64_t> Size;
    std::chrono::steady_clock::time_point Started, LastDraw;
    bool Drawn = false;
};

enum OptionCode {
    Japanese = 1000,
    Valid,
    Kana,
    Utf8,
    Lf,
    Kernel,
};

struct Option {
    const char* Long;
    int Code; // the short alias where there is one
    const char* Value; // the value's name, nullptr when it takes none
    const char* Help;  // nullptr: hidden
};

// One table for parsing and for --help.
constexpr Option Options[] = {
    {"output", 'o', "FILE", "write the text to FILE (default: standard output)"},
    {"min-len", 'n', "N", "keep only strings of at least N characters (a pair or a tab is one)"},
    {"radix", 't', "x|d|o", "print each string's input offset first, in hex, decimal or octal"},
    {"japanese", Japanese, nullptr, "keep only strings that hold a double-byte character"},
    {"valid", Valid, nullptr,
     "take a pair only when it is an assigned character of code page 932; this changes what counts as "
     "text: the lead byte of any other pair is dropped and the next byte taken on its own"},
    {"kana", Kana, nullptr, "keep single half-width katakana bytes (0xA1-0xDF) as characters"},
    {"utf8", Utf8, nullptr, "write UTF-8 instead of Shift-JIS; a pair that maps to nothing becomes U+FFFD"},
    {"lf", Lf, nullptr, "end lines with LF instead of CR LF"},
    {"print-file-name", 'f', nullptr, "print \"NAME: \" before each string"},
    {"quiet", 'q', nullptr, "show no progress on a terminal"},
    {"help", 'h', nullptr, "show this help and exit"},
    {"version", 'V', nullptr, "show the version and exit"},
    {"kernel", Kernel, "NAME", nullptr},
};

void PrintHelp()
{
    std::string text = std::string("Usage: ") + ProgramName + " [OPTION]... [FILE]...\n" +
                       "Write the readable text of each FILE (printable ASCII and Shift-JIS double-byte\n"
                       "characters), one string per line, as Shift-JIS with CR LF line ends.\n"
                       "With no FILE, or when FILE is -, read standard input. With one FILE and no\n"
                       "option the output is exactly the file that the hiromoji window writes.\n\n";
    for (const Option& option : Options) {
        if (option.Help == nullptr)
            continue;
        std::string names = option.Code < 256 ? std::string("-") + static_cast<char>(option.Code) + ", " : "    ";
        names += std::string("--") + option.Long + (option.Value ? std::string(" ") + option.Value : "");
        char line[64];
        std::snprintf(line, sizeof line, "  %-26s ", names.c_str());
        // wrap the help text at about 78 columns
        std::string help = option.Help, pad(std::strlen(line), ' ');
        text += line;
        size_t column = std::strlen(line);
        for (size_t at = 0; at < help.size();) {
            size_t end = help.find(' ', at);
            if (end == std::string::npos)
                end = help.size();
            std::string word = help.substr(at, end - at);
            if (column + word.size() > 78 && column > pad.size()) {
                text += "\n" + pad;
                column = pad.size();
            }
            text += word + " ";
            column += word.size() + 1;
            at = end + 1;
        }
        text.back() = '\n';
    }
    text += "\nSeveral FILEs go to the one output in turn, each starting on a line of its own;\n"
            "a FILE that fails is reported and the others go on.\n"
            "Exit status: 0 done, 1 an input or output error, 2 a usage error, 130 interrupted.\n";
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

struct Settings {
    const char* Output = nullptr;
    bool Quiet = false;
    LineEnd LineEnding = LineEnd::CrLf;
    ScanFunction Scanner = nullptr;
    StringOptions Strings;
    bool StringsPath = false; // some option needs the string-by-string path
};

// Returns 0 when the arguments are good, otherwise the exit status.
int ParseOptions(int argc, char** argv, Settings& settings, bool& done)
{
    option longOptions[std::size(Options) + 1] = {};
    std::string shortOptions = ":";
    for (size_t i = 0; i < std::size(Options); ++i) {
        const Option& o = Options[i];
        longOptions[i] = {o.Long, o.Value ? required_argument : no_argument, nullptr, o.Code};
        if (o.Code < 256)
            shortOptions += std::string(1, static_cast<char>(o.Code)) + (o.Value ? ":" : "");
    }
    opterr = 0;
    StringOptions& strings = settings.Strings;
    for (int c; (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'o': settings.Output = optarg; break;
        case 'q': settings.Quiet = true; break;
        case 'n': {
            char* end = nullptr;
            errno = 0;
            unsigned long long n = std::strtoull(optarg, &end, 10);
            if (*optarg == '\0' || *end != '\0' || *optarg == '-' || errno != 0)
                return UsageError(std::string("invalid minimum length '") + optarg + "'");
            strings.MinLength = static_cast<size_t>(n);
            break;
        }
        case 't':
            if (std::strlen(optarg) != 1 || std::strchr("xdo", optarg[0]) == nullptr)
                return UsageError(std::string("invalid radix '") + optarg + "' (use x, d or o)");
            strings.Radix = optarg[0];
            break;
        case Japanese: strings.JapaneseOnly = true; break;
        case Valid: strings.AssignedPairsOnly = true; break;
        case Kana: strings.Kana = true; break;
        case Utf8: strings.Utf8 = true; break;
        case Lf: settings.LineEnding = LineEnd::Lf; break;
        case 'f': strings.FileNames = true; break;
        case 'h': PrintHelp(); done = true; return std::fflush(stdout) == 0 && CloseStandardOutput() ? 0 : 1;
        case 'V':
            std::printf("%s %s\n", ProgramName, Version);
            done = true;
            return std::fflush(stdout) == 0 && CloseStandardOutput() ? 0 : 1;
        case Kernel: {
            const KernelInfo* kernel = FindKernel(optarg);
            if (kernel == nullptr)
                return UsageError(std::string("unknown or unsupported kernel '") + optarg + "'");
            settings.Scanner = kernel->Scan;
            break;
        }
        case ':': return UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            if (optopt != 0 && optopt < 256)
                return UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
            return UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    settings.StringsPath = strings.MinLength > 0 || strings.JapaneseOnly || strings.Radix != 0 ||
                           strings.FileNames || strings.Kana || strings.AssignedPairsOnly || strings.Utf8;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    bool done = false;
    if (int status = ParseOptions(argc, argv, settings, done); status != 0 || done)
        return status;
    std::optional<Cp932> encoding;
    if (settings.Strings.AssignedPairsOnly || settings.Strings.Utf8) {
        encoding = LoadCp932();
        if (!encoding) {
            WriteError(std::string(ProgramName) + ": the system's iconv has no CP932 converter\n");
            return 1;
        }
        settings.Strings.Encoding = &*encoding;
    }
    std::vector<FileName> inputs;
    for (int i = optind; i < argc; ++i)
        inputs.push_back(NameOf(argv[i]));
    if (inputs.empty())
        inputs.push_back(NameOf(nullptr));

    CatchInterrupt();
    FileName output = NameOf(settings.Output);
    CliHost host(!settings.Quiet && ::isatty(STDERR_FILENO));
    StringConsumer strings(settings.Strings);
    ScanConsumer plain(settings.Scanner ? settings.Scanner : BestScanner());
    RunRequest request;
    request.Inputs = inputs;
    request.Output = output;
    request.LineEnding = settings.LineEnding;
    request.ReadSize = 1 << 20; // large reads, overlapped with the scan
    request.ReadAhead = true;
    request.Consumer = settings.StringsPath ? static_cast<BlockConsumer*>(&strings) : &plain;
    RunOutcome outcome = Extract(host, request);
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
