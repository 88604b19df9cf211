// The extraction run: reads the input block by block, scans each block and
// writes the text, reporting progress and failures to its host.
#pragma once

#include "Output.h"
#include "Scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace hiromoji {

// A file named by its path bytes, or the process's standard input/output.
struct FileName {
    std::string Path;
    bool Standard = false;
};

enum class FailureKind {
    InputOpen,   // missing, unreadable, a folder, or an empty name
    OutputOpen,  // cannot be created or opened for writing
    SameFile,    // the output is the input itself
    InputRead,   // a read failed before the end of the input
    OutputWrite, // a write, flush or close failed
};

struct RunFailure {
    FailureKind Kind;
    FileName File; // the file the failure is about
    int ErrorCode; // errno, 0 when the system gave none
};

// What a run needs from the program that drives it.
class RunHost {
public:
    virtual ~RunHost() = default;
    virtual FileName InputFile() = 0;
    virtual FileName OutputFile() = 0;
    // The input's size in bytes, or nullopt when it cannot be measured.
    virtual void SetProgressMax(std::optional<uint64_t> size) = 0;
    virtual void SetProgressPosition(uint64_t consumed) = 0;
    virtual void ProcessMessages() = 0;
    virtual bool AbortRequested() = 0;
    virtual void ReportFailure(const RunFailure& failure) = 0;
};

enum class RunOutcome { Completed, Aborted, Failed };

using ScanFunction = void (*)(ScanState&, const uint8_t*, size_t, TextWriter&);
using ReadFunction = ssize_t (*)(int fd, void* buffer, size_t n);

struct ExtractOptions {
    ScanFunction Scanner = nullptr; // nullptr: the fastest the machine has
    LineEnd LineEnding = LineEnd::CrLf;
    ReadFunction Read = nullptr; // nullptr: read(2); tests inject faults here
};

RunOutcome Extract(RunHost& host, const ExtractOptions& options = {});

} // namespace hiromoji
