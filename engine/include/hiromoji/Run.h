// The extraction run: reads the input block by block, scans each block and
// writes the text, reporting progress and failures to its host.
#pragma once

#include "hiromoji/TextWriter.h"
#include "hiromoji/Scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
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

// Whether a failure is about the input (else about the output).
constexpr bool AboutInput(FailureKind kind)
{
    return kind == FailureKind::InputOpen || kind == FailureKind::InputRead;
}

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

// Takes the blocks of each input in turn and writes their text.
class BlockConsumer {
public:
    virtual ~BlockConsumer() = default;
    virtual void BeginFile(const FileName& name, TextWriter& out) = 0;
    virtual void Scan(const uint8_t* block, size_t n, TextWriter& out) = 0;
    // The file's end, or the last block before a read error.
    virtual void EndFile(TextWriter& out) = 0;
};
using ReadFunction = ssize_t (*)(int fd, void* buffer, size_t n);

struct ExtractOptions {
    ScanFunction Scanner = nullptr; // nullptr: the fastest the machine has
    LineEnd LineEnding = LineEnd::CrLf;
    ReadFunction Read = nullptr; // nullptr: read(2); tests inject faults here
    BlockConsumer* Consumer = nullptr; // nullptr: Scanner, a fresh state per file
};

RunOutcome Extract(RunHost& host, const ExtractOptions& options = {});

// Each input in turn into the one output; a file that fails is reported and
// the others go on. The result is Failed if any file failed.
RunOutcome ExtractFiles(RunHost& host, const std::vector<FileName>& inputs, const ExtractOptions& options = {});

} // namespace hiromoji
