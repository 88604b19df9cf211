#include "Jobs.h"

#include "hiromoji/Kernels.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace hiromoji {

namespace {

constexpr auto PollEvery = std::chrono::milliseconds(100);
// Entries the walk may run ahead of the scans: names only, so cheap.
constexpr size_t PendingLimit = 4096;
// The walk hands over its entries in batches, so that it takes the job's
// lock and wakes a thread once for many files: a batch goes when it holds
// BatchSize entries or HandOverEvery has passed since the last, so an entry
// that comes after a pause that long (the first file, a slow directory)
// goes at once. Handing each entry over as soon as a thread was idle made
// the walk pay for a lock and a wake for each small file while the threads
// waited for it (over /usr/share with -j 8: 0.9 s, now 0.7 s). An entry
// found less than that after the last hand-over waits for the walk's next
// one, or its end.
constexpr size_t BatchSize = 32;
constexpr auto HandOverEvery = std::chrono::milliseconds(1);
// Sent to a thread blocked in a read or write so that it sees an abort.
constexpr int WakeSignal = SIGURG;
constexpr size_t NoStop = SIZE_MAX;
// A thread whose file is done while the head's is not goes on with the next
// ones, so that a long file at the head does not idle the others. Each
// waiting file holds at most HoldLimit bytes in memory, and all of them
// together at most HeldPerThread times that for each thread; past either,
// a file's text goes to its temporary file.
constexpr size_t WindowPerThread = 64;
constexpr size_t MaxWindow = 256; // at most this many temporary files open, unless there are more threads
constexpr size_t HeldPerThread = 8;

void OnWake(int) {}

size_t WindowFor(size_t threads)
{
    return std::max(threads, std::min(WindowPerThread * threads, MaxWindow));
}

// The real output. Only the holder of the head of the order writes it: the
// head's own thread while it streams, else the thread that joins.
class OrderedOutput {
public:
    OrderedOutput(const FileName& name, LineEnd lineEnd, std::function<bool()> interrupted)
        : Name(name), CrLf(lineEnd == LineEnd::CrLf), Interrupted(std::move(interrupted))
    {
    }

    // Created if need be and emptied; the inputs were each checked against
    // it when their runs opened them.
    bool Open()
    {
        if (Opened)
            return Error == 0;
        Opened = true;
        Fd = Name.Standard ? STDOUT_FILENO : ::open(Name.Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        struct stat info {};
        if (Fd < 0 || (!Name.Standard && (::fstat(Fd, &info) != 0 ||
                                          (S_ISREG(info.st_mode) && ::ftruncate(Fd, 0) != 0))))
            return Fail(FailureKind::OutputOpen, errno);
        Sink.emplace(Fd, Interrupted);
        // A file's writes go on while the next text is scanned.
        Behind = BackgroundSink::ForFile(*Sink, !Name.Standard && S_ISREG(info.st_mode));
        return true;
    }

    int Write(const uint8_t* data, size_t n)
    {
        if (n == 0 || Error != 0)
            return Error;
        if (!Open())
            return Error;
        ByteSink& sink = Behind ? static_cast<ByteSink&>(*Behind) : *Sink;
        if (int error = sink.Write(data, n); error != 0) {
            Fail(FailureKind::OutputWrite, error);
            return error;
        }
        Last = data[n - 1];
        return 0;
    }

    // Each file's text starts on a line of its own, as in one run over many files.
    void BeginFile()
    {
        static const uint8_t crlf[] = {0x0D, 0x0A};
        if (Open() && Last >= 0 && Last != 0x0A)
            Write(CrLf ? crlf : crlf + 1, CrLf ? 2 : 1);
    }

    void Close()
    {
        if (Behind) {
            if (int error = Behind->Finish(); error != 0 && Error == 0)
                Fail(FailureKind::OutputWrite, error);
            Behind.reset();
        }
        if (Fd >= 0 && !Name.Standard && ::close(Fd) != 0 && Error == 0)
            Fail(FailureKind::OutputWrite, errno);
        Fd = -1;
    }

    bool WasOpened() const { return Opened; }
    bool Failed() const { return Error != 0 && !Reported; }

    // The first failure, handed out once.
    std::optional<RunFailure> TakeFailure()
    {
        if (Error == 0 || Reported)
            return std::nullopt;
        Reported = true;
        return RunFailure{Kind, Name, Error};
    }

private:
    bool Fail(FailureKind kind, int error)
    {
        Kind = kind;
        Error = error != 0 ? error : EIO;
        return false;
    }

    FileName Name;
    bool CrLf;
    std::function<bool()> Interrupted;
    int Fd = -1;
    bool Opened = false;
    std::optional<FdSink> Sink;
    std::unique_ptr<BackgroundSink> Behind; // after Sink, which it writes to: it ends first
    int Last = -1;
    FailureKind Kind = FailureKind::OutputWrite;
    int Error = 0;
    bool Reported = false;
};

} // namespace

struct Slot;

struct Jobs::State {
    State(JobsHost& host, JobsOptions options);
    ~State();

    bool Add(const WalkEntry& entry);
    bool Flush();
    RunOutcome Finish();

    void Worker(size_t id);
    void Run(Slot& slot, BlockConsumer& consumer);
    void Join(std::unique_lock<std::mutex>& lock);
    void Settle(Slot& slot);
    bool Quiet(const Slot& slot) const;
    void Poll(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    bool AbortNow();
    void Kick();
    void StopAfter(size_t index);
    bool Stopping() const { return Aborting || StopIndex != NoStop; }
    void Count(const WalkEntry& entry);
    void StopThreads();

    JobsHost& Host;
    JobsOptions Options;
    bool Inline;
    size_t WindowLimit;
    size_t HeldBudget;
    std::atomic<size_t> HeldBytes{0}; // held by all the waiting files
    FileName TempFolder;
    OrderedOutput Out;

    std::mutex HostLock; // one call to the host at a time
    std::mutex Lock;     // the queues, the counts and the flags below
    std::condition_variable WorkReady, MainWake;
    std::deque<WalkEntry> Pending;
    std::deque<std::shared_ptr<Slot>> Window; // started, not yet written out
    size_t NextIndex = 0;
    bool Joining = false;
    bool Closed = false;
    size_t LiveWorkers = 0;
    std::vector<std::thread> Workers;
    std::vector<char> Busy;
    std::atomic<unsigned> Idle{0}; // threads waiting for an entry or for room
    std::vector<WalkEntry> Batch;  // the walk's, not yet handed over
    std::chrono::steady_clock::time_point LastFlush{}; // of the walk's batches
    JobCounts Counts; // done: the files written out; found: counted by the walk's thread

    std::atomic<bool> Aborting{false};
    std::atomic<size_t> StopIndex{NoStop}; // nothing after this file is written
    std::atomic<bool> Failed{false};
    bool SaidSameFile = false; // by the joiner only
    std::chrono::steady_clock::time_point LastPoll{};
    std::unique_ptr<BlockConsumer> InlineConsumer;
    struct sigaction OldWake {};
};

// One file of the order, and the sink of its run. Until it reaches the head
// its text is held, past HoldLimit in a temporary file; at the head what was
// held goes out and the rest streams through.
struct Slot final : ByteSink {
    Slot(Jobs::State& job, size_t index, WalkEntry entry) : Job(job), Index(index), Entry(std::move(entry)) {}
    ~Slot() override
    {
        Job.HeldBytes -= Held.size();
        if (Spill >= 0)
            ::close(Spill);
    }

    int Write(const uint8_t* data, size_t n) override
    {
        std::lock_guard guard(Lock);
        if (SpillFailure)
            return SpillFailure->ErrorCode; // what was spilled is lost: nothing more goes out
        if (Direct) {
            int error = Job.Out.Write(data, n);
            if (error != 0)
                Job.StopAfter(Index);
            return error;
        }
        if (Spill < 0 && Held.size() + n <= Job.Options.HoldLimit && Reserve(n)) {
            Held.append(reinterpret_cast<const char*>(data), n);
            return 0;
        }
        int error = Spill < 0 ? OpenSpill() : 0;
        if (error == 0 && !Held.empty()) {
            error = FdSink(Spill).Write(reinterpret_cast<const uint8_t*>(Held.data()), Held.size());
            Spilled += Held.size();
            Drop(Held);
        }
        if (error == 0)
            error = FdSink(Spill).Write(data, n);
        Spilled += n;
        return error == 0 ? 0 : FailSpill(error);
    }

    // The input opened: its text starts on a line of its own.
    void Begin()
    {
        std::lock_guard guard(Lock);
        Started = true;
        if (Direct)
            Job.Out.BeginFile();
    }

    // At the head with nothing to write yet: it streams from here on.
    bool PromoteEmpty()
    {
        std::lock_guard guard(Lock);
        if (Started || !Held.empty() || Spill >= 0 || SpillFailure)
            return false;
        Direct = true;
        return true;
    }

    // At the head: what was held goes out first, in the order it came.
    void Promote()
    {
        std::lock_guard guard(Lock);
        if (!SpillFailure && Started)
            Job.Out.BeginFile();
        if (!SpillFailure)
            CopySpill();
        if (!SpillFailure)
            Job.Out.Write(reinterpret_cast<const uint8_t*>(Held.data()), Held.size());
        Drop(Held);
        if (Spill >= 0)
            ::close(Spill);
        Spill = -1;
        Direct = true;
    }

    Jobs::State& Job;
    const size_t Index;
    const WalkEntry Entry;
    std::vector<RunFailure> Failures; // of the run, reported when its turn comes
    RunOutcome Outcome = RunOutcome::Completed;
    std::atomic<uint64_t> Consumed{0};
    bool Promoted = false; // under the job's lock
    bool Done = false;     // under the job's lock
    std::optional<RunFailure> SpillFailure;

private:
    // Room for n more bytes within the job's budget for held text.
    bool Reserve(size_t n)
    {
        if (Job.HeldBytes.fetch_add(n) + n <= Job.HeldBudget)
            return true;
        Job.HeldBytes -= n;
        return false;
    }

    void Drop(std::string& text)
    {
        Job.HeldBytes -= text.size();
        text.clear();
        text.shrink_to_fit();
    }

    // Unnamed from the start: nothing is left behind, whatever happens.
    int OpenSpill()
    {
        std::string pattern = Job.TempFolder.Path + "/hiromoji-XXXXXX";
        Spill = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (Spill < 0)
            return errno != 0 ? errno : EIO;
        ::unlink(pattern.c_str());
        return 0;
    }

    int FailSpill(int error)
    {
        SpillFailure = RunFailure{FailureKind::TempWrite, Job.TempFolder, error};
        Job.StopAfter(Index);
        return error;
    }

    void CopySpill()
    {
        uint8_t chunk[65536];
        for (uint64_t at = 0; Spill >= 0 && at < Spilled;) {
            ssize_t got = ::pread(Spill, chunk, sizeof chunk, static_cast<off_t>(at));
            if (got <= 0) {
                FailSpill(got < 0 ? errno : EIO);
                return;
            }
            if (Job.Out.Write(chunk, static_cast<size_t>(got)) != 0)
                return;
            at += static_cast<uint64_t>(got);
        }
    }

    std::mutex Lock; // the switch to the head happens while the run writes
    bool Direct = false;
    bool Started = false;
    std::string Held;
    int Spill = -1;
    uint64_t Spilled = 0;
};

namespace {

// What the engine's run of one file tells: kept for the file's turn.
class SlotHost final : public RunHost {
public:
    SlotHost(Jobs::State& job, Slot& slot) : Job(job), S(slot) {}
    void SetProgressMax(std::optional<uint64_t>) override {}
    void SetProgressPosition(uint64_t consumed) override { S.Consumed = consumed; }
    void ProcessMessages() override
    {
        if (Job.Inline)
            Job.Poll();
    }
    bool AbortRequested() override { return Job.AbortNow() || S.Index > Job.StopIndex; }
    // A failed write is the output's or the temporary file's, which the join reports itself.
    void ReportFailure(const RunFailure& failure) override
    {
        if (failure.Kind != FailureKind::OutputWrite)
            S.Failures.push_back(failure);
    }

private:
    Jobs::State& Job;
    Slot& S;
};

// The thread's own consumer, telling the slot when its input has opened.
class SlotConsumer final : public BlockConsumer {
public:
    SlotConsumer(BlockConsumer& inner, Slot& slot) : Inner(inner), S(slot) {}
    void BeginFile(const FileName& name, TextWriter& out) override
    {
        S.Begin();
        Inner.BeginFile(name, out);
    }
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override { Inner.Scan(block, n, out); }
    void EndFile(TextWriter& out) override { Inner.EndFile(out); }
    std::optional<RunFailure> Failure() const override { return Inner.Failure(); }

private:
    BlockConsumer& Inner;
    Slot& S;
};

FileName TempFolderOf(const std::string& given)
{
    if (!given.empty())
        return {given};
    const char* env = std::getenv("TMPDIR");
    return {env != nullptr && *env != '\0' ? env : "/tmp"};
}

} // namespace

Jobs::State::State(JobsHost& host, JobsOptions options)
    : Host(host), Options(std::move(options)), Inline(Options.Threads <= 1),
      WindowLimit(Options.Window != 0 ? Options.Window : WindowFor(std::max(1u, Options.Threads))),
      HeldBudget(HeldPerThread * Options.HoldLimit * std::max(1u, Options.Threads)),
      TempFolder(TempFolderOf(Options.TempFolder)), Out(Options.Output, Options.LineEnding, [this] { return AbortNow(); })
{
    if (!Options.NewConsumer)
        Options.NewConsumer = [] { return std::make_unique<ScanConsumer>(BestScanner()); };
    if (Inline) {
        InlineConsumer = Options.NewConsumer();
        return;
    }
    struct sigaction wake {};
    wake.sa_handler = OnWake; // no SA_RESTART: a blocked read returns EINTR
    sigemptyset(&wake.sa_mask);
    sigaction(WakeSignal, &wake, &OldWake);
    Busy.assign(Options.Threads, 0);
    LiveWorkers = Options.Threads;
    for (size_t id = 0; id < Options.Threads; ++id)
        Workers.emplace_back([this, id] { Worker(id); });
}

Jobs::State::~State()
{
    StopThreads();
    if (!Inline)
        sigaction(WakeSignal, &OldWake, nullptr);
}

void Jobs::State::StopThreads()
{
    if (Workers.empty())
        return;
    std::unique_lock lock(Lock);
    Closed = true;
    if (LiveWorkers > 0)
        Aborting = true; // left without Finish: nothing more is wanted
    WorkReady.notify_all();
    while (LiveWorkers > 0) {
        lock.unlock();
        Kick();
        lock.lock();
        MainWake.wait_for(lock, PollEvery);
    }
    lock.unlock();
    for (std::thread& worker : Workers)
        worker.join();
    Workers.clear();
}

void Jobs::State::Count(const WalkEntry& entry)
{
    std::lock_guard guard(Lock);
    if (entry.Type != WalkEntry::Kind::File)
        return;
    ++Counts.FilesFound;
    Counts.BytesFound += entry.Size;
}

bool Jobs::State::Add(const WalkEntry& entry)
{
    if (Inline) {
        if (Stopping())
            return false;
        Count(entry);
        Poll();
        if (Stopping())
            return false;
        auto slot = std::make_shared<Slot>(*this, NextIndex++, entry);
        {
            std::lock_guard guard(Lock);
            slot->Promoted = true;
            Window.push_back(slot);
        }
        slot->Promote();
        if (entry.Type == WalkEntry::Kind::File)
            Run(*slot, *InlineConsumer);
        std::unique_lock lock(Lock);
        slot->Done = true;
        Join(lock);
        return !Stopping();
    }
    if (Stopping())
        return false;
    Count(entry);
    Batch.push_back(entry);
    const auto now = std::chrono::steady_clock::now();
    const bool due = Batch.size() >= BatchSize || now - LastFlush >= HandOverEvery;
    bool going = true;
    if (due) {
        LastFlush = now;
        going = Flush();
    }
    Poll(now);
    return going;
}

bool Jobs::State::Flush()
{
    std::unique_lock lock(Lock);
    while (Pending.size() >= PendingLimit && !Stopping()) {
        MainWake.wait_for(lock, PollEvery);
        lock.unlock();
        Poll();
        lock.lock();
    }
    if (Stopping())
        return false;
    const size_t added = Batch.size(), idle = Idle;
    for (WalkEntry& entry : Batch)
        Pending.push_back(std::move(entry));
    Batch.clear();
    lock.unlock();
    // A waiting thread for each entry: waking all of them for one file sends
    // all but one back to sleep, a switch each for every file.
    if (added >= idle)
        WorkReady.notify_all();
    else
        for (size_t i = 0; i < added; ++i)
            WorkReady.notify_one();
    return true;
}

void Jobs::State::Worker(size_t id)
{
    // Made for the first file the thread takes: under -e a consumer builds
    // its filter's tables, which a thread that gets no file never needs.
    std::unique_ptr<BlockConsumer> consumer;
    std::unique_lock lock(Lock);
    for (;;) {
        if (Stopping())
            Pending.clear();
        if (!Pending.empty() && Window.size() < WindowLimit) {
            auto slot = std::make_shared<Slot>(*this, NextIndex++, std::move(Pending.front()));
            Pending.pop_front();
            if (Window.empty()) {
                slot->Promoted = true;
                slot->Promote(); // nothing held yet: it streams from its first byte
            }
            Window.push_back(slot);
            if (Pending.size() <= PendingLimit / 2)
                MainWake.notify_one();
            if (Pending.empty() && Closed)
                WorkReady.notify_all(); // the others may end now
            if (slot->Entry.Type == WalkEntry::Kind::File) {
                Busy[id] = 1;
                lock.unlock();
                if (!consumer)
                    consumer = Options.NewConsumer();
                Run(*slot, *consumer);
                lock.lock();
                Busy[id] = 0;
            }
            slot->Done = true;
            Join(lock);
            continue;
        }
        if (Closed && (Pending.empty() || Stopping()))
            break;
        ++Idle;
        WorkReady.wait(lock);
        --Idle;
    }
    --LiveWorkers;
    MainWake.notify_all();
}

void Jobs::State::Run(Slot& slot, BlockConsumer& consumer)
{
    SlotHost host(*this, slot);
    SlotConsumer wrapped(consumer, slot);
    RunRequest request;
    request.Inputs = {slot.Entry.Name};
    request.Output = Options.Output;
    request.OutputSink = &slot;
    request.Consumer = &wrapped;
    request.LineEnding = Options.LineEnding;
    request.Read = Options.Read;
    // Long blocks; a file that has more than two of them is mapped (the scan
    // reads the page cache with no copy), or if it cannot be, read ahead of
    // the scan on a thread of its own. A smaller file is read: mapping and
    // unmapping it would cost more than the copy, most of all with several
    // threads, whose mappings share one lock and whose unmapping interrupts
    // the others. The output does not depend on where blocks are cut.
    request.ReadSize = 1 << 20;
    request.Map = request.ReadAhead = slot.Entry.Size > 2 * request.ReadSize;
    slot.Outcome = Extract(host, request);
}

// Writes out the head of the order while it is done, and hands the head to
// the next file. One thread joins at a time; the writing happens outside the
// job's lock, so the other threads go on taking files meanwhile.
void Jobs::State::Join(std::unique_lock<std::mutex>& lock)
{
    if (Joining)
        return;
    Joining = true;
    while (!Window.empty()) {
        std::shared_ptr<Slot> head = Window.front();
        if (head->Index > StopIndex)
            break;
        if (!head->Promoted) {
            head->Promoted = true;
            if (!head->PromoteEmpty()) {
                lock.unlock();
                head->Promote();
                lock.lock();
            }
        }
        if (!head->Done)
            break;
        if (!Quiet(*head)) {
            lock.unlock();
            Settle(*head);
            lock.lock();
        }
        Window.pop_front();
        if (head->Entry.Type == WalkEntry::Kind::File) {
            ++Counts.FilesDone;
            Counts.BytesDone += std::max<uint64_t>(head->Entry.Size, head->Consumed);
        }
        // Room for a thread that waits with an entry to take; one that waits
        // for entries would only go back to sleep.
        if (!Pending.empty() && Idle > 0)
            WorkReady.notify_one();
    }
    Joining = false;
}

// A file that has nothing to report, as most have, is settled without
// letting go of the job's lock.
bool Jobs::State::Quiet(const Slot& slot) const
{
    return slot.Entry.Type == WalkEntry::Kind::File && slot.Failures.empty() && !slot.SpillFailure &&
           slot.Outcome == RunOutcome::Completed && !Out.Failed();
}

// The file's failures, in its turn. A second refusal of the output is not
// said again: in a walk the output is met once for each name it has.
void Jobs::State::Settle(Slot& slot)
{
    std::lock_guard guard(HostLock);
    auto report = [&](const RunFailure& failure) {
        Failed = true;
        Host.ReportFailure(failure);
    };
    if (slot.Entry.Type == WalkEntry::Kind::Unreadable)
        report({FailureKind::InputOpen, slot.Entry.Name, slot.Entry.ErrorCode});
    if (slot.Entry.Type == WalkEntry::Kind::Loop)
        Host.ReportLoop(slot.Entry.Name);
    for (const RunFailure& failure : slot.Failures) {
        if (failure.Kind == FailureKind::SameFile && std::exchange(SaidSameFile, true)) {
            Failed = true;
            continue;
        }
        report(failure);
        if (!AboutInput(failure.Kind) && failure.Kind != FailureKind::SameFile)
            StopAfter(slot.Index);
    }
    if (slot.SpillFailure)
        report(*slot.SpillFailure);
    if (std::optional<RunFailure> output = Out.TakeFailure()) {
        StopAfter(slot.Index);
        if (output->ErrorCode != EINTR || !Aborting)
            report(*output);
    }
    if (slot.Outcome == RunOutcome::Aborted)
        StopAfter(slot.Index);
}

void Jobs::State::StopAfter(size_t index)
{
    size_t at = StopIndex;
    while (index < at && !StopIndex.compare_exchange_weak(at, index)) {
    }
}

bool Jobs::State::AbortNow()
{
    if (Inline && !Aborting) {
        std::lock_guard guard(HostLock);
        Aborting = Host.AbortRequested();
    }
    return Aborting;
}

// From the thread that adds and finishes: the abort, the wake-ups it needs,
// and the progress line.
void Jobs::State::Poll(std::chrono::steady_clock::time_point now)
{
    if (now - LastPoll < PollEvery)
        return;
    LastPoll = now;
    {
        std::lock_guard guard(HostLock);
        if (Host.AbortRequested())
            Aborting = true;
    }
    if (Aborting)
        Kick();
    JobCounts counts;
    {
        std::lock_guard guard(Lock);
        counts = Counts;
        for (const std::shared_ptr<Slot>& slot : Window)
            counts.BytesDone += slot->Consumed;
    }
    std::lock_guard guard(HostLock);
    Host.ShowProgress(counts);
}

// A thread in a read of a FIFO or a write to a full pipe returns from it.
// A wake-up that comes just before the call is lost, so this repeats at each
// poll until the threads are done.
void Jobs::State::Kick()
{
    std::lock_guard guard(Lock);
    for (size_t id = 0; id < Workers.size(); ++id)
        if (Busy[id])
            pthread_kill(Workers[id].native_handle(), WakeSignal);
}

RunOutcome Jobs::State::Finish()
{
    if (!Inline) {
        Flush();
        {
            std::unique_lock lock(Lock);
            Closed = true;
            WorkReady.notify_all();
            while (LiveWorkers > 0) {
                // Also wakes a thread waiting for room that a stop never makes, so it ends.
                WorkReady.notify_all();
                MainWake.wait_for(lock, PollEvery);
                lock.unlock();
                Poll();
                lock.lock();
            }
        }
        StopThreads();
    }
    Window.clear(); // what is left comes after a stop
    // A job that nothing failed in leaves the output holding just its text, even none.
    if (!Out.WasOpened() && !Failed && !Stopping())
        Out.Open();
    Out.Close();
    if (std::optional<RunFailure> output = Out.TakeFailure()) {
        Failed = true;
        std::lock_guard guard(HostLock);
        Host.ReportFailure(*output);
    }
    if (Aborting)
        return RunOutcome::Aborted;
    return Failed ? RunOutcome::Failed : RunOutcome::Completed;
}

Jobs::Jobs(JobsHost& host, JobsOptions options) : S(std::make_unique<State>(host, std::move(options))) {}
Jobs::~Jobs() = default;
bool Jobs::Add(const WalkEntry& entry) { return S->Add(entry); }
RunOutcome Jobs::Finish() { return S->Finish(); }

RunOutcome ExtractAll(JobsHost& host, const std::vector<FileName>& inputs, const WalkOptions& walk,
                      const JobsOptions& options)
{
    // An output that is a named input would empty it; then nothing is touched at all.
    bool refused = false;
    for (const FileName& input : inputs) {
        if (IsSameFile(input, options.Output)) {
            host.ReportFailure({FailureKind::SameFile, options.Output, 0});
            refused = true;
        }
    }
    if (refused)
        return RunOutcome::Failed;
    Jobs jobs(host, options);
    for (const FileName& input : inputs)
        if (!Walk(input, walk, [&](const WalkEntry& entry) { return jobs.Add(entry); }))
            break;
    return jobs.Finish();
}

} // namespace hiromoji
