#include "Reporter.h"

#include "hiromoji/TextWriter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace hiromoji::cli {

namespace {

// The length of the well-formed UTF-8 sequence at s, 0 when there is none:
// no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8Length(std::string_view s)
{
    auto at = [&](size_t i) { return i < s.size() ? static_cast<uint8_t>(s[i]) : 0; };
    auto cont = [&](size_t i, uint8_t low = 0x80, uint8_t high = 0xBF) { return at(i) >= low && at(i) <= high; };
    uint8_t b = at(0);
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        bool second = b == 0xE0 ? cont(1, 0xA0) : b == 0xED ? cont(1, 0x80, 0x9F) : cont(1);
        return second && cont(2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        bool second = b == 0xF0 ? cont(1, 0x90) : b == 0xF4 ? cont(1, 0x80, 0x8F) : cont(1);
        return second && cont(2) && cont(3) ? 4 : 0;
    }
    return 0;
}

void Octal(std::string& out, uint8_t c)
{
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\%03o", c);
    out += escape;
}

// Escapes what could drive a terminal; `controls` tells whether there was any.
std::string Escaped(std::string_view value, bool& controls)
{
    std::string out;
    controls = false;
    for (size_t i = 0; i < value.size();) {
        uint8_t c = static_cast<uint8_t>(value[i]);
        size_t n = Utf8Length(value.substr(i));
        // C1 is U+0080..U+009F (C2 80..C2 9F), or a raw 0x80..0x9F (0x9B is CSI to some terminals).
        bool c1 = (n == 2 && c == 0xC2 && static_cast<uint8_t>(value[i + 1]) < 0xA0) || (n == 0 && c >= 0x80 && c < 0xA0);
        if (c < 0x20 || c == 0x7F || c1) {
            controls = true;
            for (size_t k = 0; k < std::max<size_t>(n, 1); ++k)
                Octal(out, static_cast<uint8_t>(value[i + k]));
            i += std::max<size_t>(n, 1);
            continue;
        }
        if (c == '\'' || c == '\\')
            out += '\\';
        n = std::max<size_t>(n, 1);
        out.append(value.substr(i, n));
        i += n;
    }
    return out;
}

volatile std::sig_atomic_t Caught = 0;

// A write blocked on a pipe that nobody reads, or one that had begun when the
// signal came and goes on after a short count, returns only when a signal
// interrupts it: the timer's signal does that a moment later, and the run,
// asked to stop, then takes the EINTR as the end. (setitimer is a plain
// system call on Linux, safe in a handler.)
void OnSignal(int signal)
{
    Caught = signal;
    itimerval soon{{0, 200000}, {0, 200000}};
    ::setitimer(ITIMER_REAL, &soon, nullptr);
}

void OnTimer(int) {}

std::string Reason(const RunFailure& failure)
{
    std::string reason = failure.ErrorCode != 0 ? std::strerror(failure.ErrorCode) : "";
    switch (failure.Kind) {
    case FailureKind::SameFile: return "input file is output file";
    case FailureKind::InputRead: return "read error: " + reason;
    case FailureKind::InputShrank: return "read error: the file shrank while it was read";
    case FailureKind::OutputWrite: return "write error: " + reason;
    case FailureKind::TempWrite: return "temporary file: " + reason;
    default: return reason;
    }
}

} // namespace

std::string Quoted(std::string_view value)
{
    bool controls;
    std::string quoted = "'";
    return quoted.append(Escaped(value, controls)).append("'");
}

std::string NameForMessage(std::string_view name)
{
    bool controls;
    Escaped(name, controls);
    return controls || name.empty() ? Quoted(name) : std::string(name);
}

std::string DisplayName(const FileName& file, bool input)
{
    if (file.Standard)
        return input ? "standard input" : "standard output";
    return NameForMessage(file.Path);
}

// A failure to say it is nothing more can be done about.
void Say(const std::string& text)
{
    std::string line = std::string(ProgramName) + ": " + text + "\n";
    FdSink(STDERR_FILENO).Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

int UsageError(const std::string& text)
{
    Say(text);
    std::string hint = std::string("Try '") + ProgramName + " --help' for more information.\n";
    FdSink(STDERR_FILENO).Write(reinterpret_cast<const uint8_t*>(hint.data()), hint.size());
    return 2;
}

bool CloseStandardOutput()
{
    return ::close(STDOUT_FILENO) == 0 || errno == EBADF;
}

int WriteAndCloseStandardOutput(std::string_view text)
{
    int error = FdSink(STDOUT_FILENO).Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (error == 0 && ::close(STDOUT_FILENO) != 0)
        error = errno;
    if (error == 0)
        return 0;
    Say(std::string("write error: ") + std::strerror(error));
    return 1;
}

// Opened the wrong way round (0 for writing, 1 and 2 for reading), as
// coreutils does, so that using one fails instead of reading or writing nothing.
bool GuardStandardStreams()
{
    bool outputClosed = false;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor, which is fd, since those below it are open.
        ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        outputClosed = outputClosed || fd == STDOUT_FILENO;
    }
    return outputClosed;
}

// No SA_RESTART: a read or write blocked on a pipe or terminal returns, so the
// signal takes effect without waiting for the other end.
// A signal that was ignored when we started (a background job, nohup) stays ignored.
void CatchSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGALRM}) {
        struct sigaction old {};
        if (signal != SIGALRM && sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = signal == SIGALRM ? OnTimer : OnSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

int CaughtSignal() { return Caught; }

bool OutputIsAFile(const FileName& output)
{
    struct stat info {};
    if (output.Standard ? ::fstat(STDOUT_FILENO, &info) != 0 : ::stat(output.Path.c_str(), &info) != 0)
        return !output.Standard && errno == ENOENT;
    return S_ISREG(info.st_mode) || S_ISBLK(info.st_mode);
}

void CliHost::ShowProgress(const JobCounts& counts)
{
    if (!Showing)
        return;
    std::string text = Line.Text(counts, ProgressLine::Clock::now());
    if (text.empty())
        return;
    std::string line = "\r" + text + "\033[K";
    FdSink(STDERR_FILENO).Write(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    Drawn = true;
}

void CliHost::ReportFailure(const RunFailure& failure)
{
    // A reader that went away (| head) is not an error worth a word.
    if (failure.Kind == FailureKind::OutputWrite && failure.File.Standard && failure.ErrorCode == EPIPE)
        return;
    ClearProgress();
    Say(DisplayName(failure.File, AboutInput(failure.Kind)) + ": " + Reason(failure));
}

// Said, not counted as a failure: every file under the folder is read once.
void CliHost::ReportLoop(const FileName& folder)
{
    ClearProgress();
    Say(DisplayName(folder, true) + ": recursive directory loop");
}

void CliHost::ClearProgress()
{
    if (Drawn)
        FdSink(STDERR_FILENO).Write(reinterpret_cast<const uint8_t*>("\r\033[K"), 4);
    Drawn = false;
}

} // namespace hiromoji::cli
