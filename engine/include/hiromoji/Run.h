// The extraction run: reads each input block by block, hands the blocks to a
// consumer that writes their text, and tells its host about progress and
// failures.
#pragma once

#include "hiromoji/Scan.h"
#include "hiromoji/TextWriter.h"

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
    InputShrank, // the file shrank while a mapped block of it was scanned
    OutputWrite, // a write, flush or close failed
    TempWrite,   // the consumer's temporary file could not be made or written
};

// Whether a failure is about the input (else about the output).
constexpr bool AboutInput(FailureKind kind)
{
    return kind == FailureKind::InputOpen || kind == FailureKind::InputRead || kind == FailureKind::InputShrank;
}

struct RunFailure {
    FailureKind Kind;
    FileName File; // the file the failure is about
    int ErrorCode; // errno, 0 when the system gave none
};

// What a run tells the program that drives it, and asks of it.
class RunHost {
public:
    virtual ~RunHost() = default;
    // The input's size in bytes, or nullopt when it cannot be measured.
    virtual void SetProgressMax(std::optional<uint64_t> size) = 0;
    virtual void SetProgressPosition(uint64_t consumed) = 0;
    virtual void ProcessMessages() = 0;
    virtual bool AbortRequested() = 0;
    virtual void ReportFailure(const RunFailure& failure) = 0;
};

// Takes the blocks of each input in turn and writes their text. The run
// starts each file's text on a line of its own before BeginFile.
class BlockConsumer {
public:
    virtual ~BlockConsumer() = default;
    virtual void BeginFile(const FileName& name, TextWriter& out) = 0;
    virtual void Scan(const uint8_t* block, size_t n, TextWriter& out) = 0;
    // The file's end, or the last block before a read error.
    virtual void EndFile(TextWriter& out) = 0;
    // A failure of the consumer's own (its temporary file), which ends the run.
    virtual std::optional<RunFailure> Failure() const { return std::nullopt; }
};

// The plain scan: one scanner, a fresh state for each file.
class ScanConsumer final : public BlockConsumer {
public:
    explicit ScanConsumer(ScanFunction scan);
    void BeginFile(const FileName&, TextWriter&) override { State = ScanState{}; }
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override { Scan_(State, block, n, out); }
    void EndFile(TextWriter&) override {}

private:
    ScanFunction Scan_;
    ScanState State;
};

using ReadFunction = ssize_t (*)(int fd, void* buffer, size_t n);

enum class RunOutcome { Completed, Aborted, Failed };

struct RunRequest {
    std::vector<FileName> Inputs;
    // The file the text is for. With OutputSink set it is not opened: it
    // only names the real output for the same-file guard and in reports.
    FileName Output;
    BlockConsumer* Consumer = nullptr; // nullptr: the plain scan with BestScanner
    LineEnd LineEnding = LineEnd::CrLf;
    // Bytes a block holds; the output does not depend on it. Progress and
    // abort requests are taken once per block.
    size_t ReadSize = BlockSize;
    // Bytes of text the writer holds before it writes them out; the output
    // does not depend on it, and fewer, larger writes cost less.
    size_t WriteSize = TextWriter::DefaultCapacity;
    // A regular file's next block is read on a thread of its own while this
    // one scans and writes the last: two blocks in memory, and a file that
    // changes while it is read may be seen up to a block earlier. Streams
    // are always read on the run's own thread, where a signal reaches the read.
    bool ReadAhead = false;
    // A regular file named by its path is mapped into memory (1 MiB, or a
    // block when that is more, at a time) instead of read, when ReadSize is a
    // multiple of the page size and Read is not set: the scan reads the page
    // cache with no copy. Each mapping is cut where the file then ends, as a
    // read would find it; a page that cannot be had while its block is
    // scanned reads as zeros, and the file is reported (InputShrank or
    // InputRead).
    bool Map = false;
    // A regular output file is written on a thread of its own
    // (BackgroundSink) while the next blocks are scanned.
    bool WriteBehind = false;
    ReadFunction Read = nullptr; // nullptr: read(2); tests inject faults here
    // Where the text goes instead of Output, for a program that joins the
    // text of several runs into one output itself.
    ByteSink* OutputSink = nullptr;
};

// Whether writing `output` would destroy `input`: the same regular file, or
// the same block device.
bool IsSameFile(const FileName& input, const FileName& output);

// Each input in turn into the one output; a file that fails is reported and
// the others go on. The result is Failed if any file failed.
RunOutcome Extract(RunHost& host, const RunRequest& request);

} // namespace hiromoji
