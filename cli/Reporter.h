// What the command line tells its user: "hiromoji-cli: NAME: reason"
// messages with every name and value quoted one way, the progress line, and
// the process's standard streams and signals.
#pragma once

#include "hiromoji/Run.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hiromoji::cli {

inline constexpr const char* ProgramName = "hiromoji-cli";

// Always in single quotes; control bytes (C0, DEL, C1 as UTF-8 or as a raw
// byte 0x80-0x9F outside valid UTF-8) as octal escapes, quote and backslash
// escaped, so that no value can drive the terminal.
std::string Quoted(std::string_view value);
// A file name as it is when nothing in it needs escaping, else Quoted.
std::string NameForMessage(std::string_view name);
std::string DisplayName(const FileName& file, bool input);

// "hiromoji-cli: TEXT" on standard error, unbuffered.
void Say(const std::string& text);
// Says it with the hint to --help; returns the usage error's status, 2.
int UsageError(const std::string& text);
// Writes all of TEXT to standard output and closes it; 0, or 1 after saying
// "write error: ...".
int WriteAndCloseStandardOutput(std::string_view text);
// Closes standard output, as an output must be closed to know it was written.
bool CloseStandardOutput();

// Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so a file
// opened later cannot take its place; reads and writes on it then fail with
// EBADF. Returns whether standard output was closed.
bool GuardStandardStreams();

// SIGINT and SIGTERM ask the run to stop; the exit status is then 128 + the signal.
void CatchSignals();
int CaughtSignal(); // 0 while none came

// The output is a file (a regular file, a block device, or a name that does
// not exist yet), not a terminal or a pipe.
bool OutputIsAFile(const FileName& output);

class CliHost final : public RunHost {
public:
    explicit CliHost(bool showProgress) : ShowProgress(showProgress) {}

    void SetProgressMax(std::optional<uint64_t> size) override;
    void SetProgressPosition(uint64_t consumed) override;
    void ProcessMessages() override {}
    bool AbortRequested() override { return CaughtSignal() != 0; }
    void ReportFailure(const RunFailure& failure) override;
    void ClearProgress();

private:
    bool ShowProgress;
    std::optional<uint64_t> Size;
    std::chrono::steady_clock::time_point Started, LastDraw;
    bool Drawn = false;
};

} // namespace hiromoji::cli
