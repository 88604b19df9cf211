// Files scanned on several threads, their text joined into one output in
// the walk's order: the output of any number of threads is byte for byte
// that of one. The file at the head of the order streams straight to the
// output; each file behind it holds its text in memory up to a limit, then
// in one temporary file of its own, until its turn comes.
#pragma once

#include "Progress.h"
#include "Walk.h"
#include "hiromoji/Run.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hiromoji {

// What the job tells the program that drives it. The calls come from any of
// the job's threads, never two at once.
class JobsHost {
public:
    virtual ~JobsHost() = default;
    virtual bool AbortRequested() = 0;
    // In the walk's order; a failure of the output or of a temporary file
    // ends the job, and comes last.
    virtual void ReportFailure(const RunFailure& failure) = 0;
    // A folder met again below itself, not walked again.
    virtual void ReportLoop(const FileName& folder) = 0;
    // About ten times a second while the job runs.
    virtual void ShowProgress(const JobCounts& counts) = 0;
};

// Makes the consumer of one thread; each thread scans with its own.
using ConsumerFactory = std::function<std::unique_ptr<BlockConsumer>()>;

struct JobsOptions {
    unsigned Threads = 1; // 1: every file on the thread that adds it
    // Files started and not yet written out; 0: 64 for each thread, at most
    // 256 unless there are more threads.
    size_t Window = 0;
    size_t HoldLimit = 1 << 20; // bytes of a waiting file's text kept in memory
    std::string TempFolder;     // empty: $TMPDIR, else /tmp
    FileName Output;
    LineEnd LineEnding = LineEnd::CrLf;
    ReadFunction Read = nullptr;
    ConsumerFactory NewConsumer; // nullptr: the plain scan with BestScanner
};

class Jobs {
public:
    Jobs(JobsHost& host, JobsOptions options);
    ~Jobs();
    Jobs(const Jobs&) = delete;
    Jobs& operator=(const Jobs&) = delete;

    // Queues the walk's next entry, waiting while the queue is full; false
    // once the job has stopped (an abort, or an output that failed).
    bool Add(const WalkEntry& entry);
    // Waits for every file and writes the rest. The output is opened once an
    // input has opened, or at the end of a job that nothing failed in, so a
    // job that fails before any text never empties it.
    RunOutcome Finish();

    struct State;

private:
    std::unique_ptr<State> S;
};

// The whole command: refuses the job when an input named on the command line
// is the output, else walks each input and scans all it finds.
RunOutcome ExtractAll(JobsHost& host, const std::vector<FileName>& inputs, const WalkOptions& walk,
                      const JobsOptions& jobs);

} // namespace hiromoji
