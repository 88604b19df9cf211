// The walk's order and choices, and the jobs' join: any number of threads
// writes what one run over the same files writes, failures included.
#include "Jobs.h"
#include "TestSupport.h"
#include "Walk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace hiromoji;
using namespace hiromoji::test;
namespace fs = std::filesystem;

namespace {

// The names are picked by the kind's integer value, so their order has to follow FailureKind's
// enumerators; every report compared below is built from these strings.
std::string KindName(FailureKind kind)
{
    static const char* names[] = {"InputOpen", "OutputOpen", "SameFile", "InputRead", "InputShrank", "OutputWrite", "TempWrite"};
    return names[static_cast<int>(kind)];
}

// Each entry as "F path", "U path" or "L path".
std::vector<std::string> Walked(const std::string& root, const WalkOptions& options)
{
    // Entries land in the order the walk hands them to the callback, so the vector records the
    // walk's order as well as its choices.
    std::vector<std::string> seen;
    Walk({root}, options, [&](const WalkEntry& entry) {
        // Any kind that is neither File nor Loop is marked "U".
        const char* kind = entry.Type == WalkEntry::Kind::File ? "F " : entry.Type == WalkEntry::Kind::Loop ? "L " : "U ";
        seen.push_back(kind + entry.Name.Path);
        return true;
    });
    return seen;
}

// One tree under Dir/t holds the name shapes and link kinds the walk must sort out: a hidden name,
// an upper-case name, nested folders, names that share the prefix "a", a name given as escaped
// bytes, a FIFO, a link to a folder, a link back to t itself, a dangling link and a link to a
// file.
class WalkTest : public testing::Test {
protected:
    void SetUp() override
    {
        // create_directories also makes t and t/a, so every WriteFile below has its folder.
        fs::create_directories(Dir / "t/a/deep");
        fs::create_directories(Dir / "t/skip");
        // Each file holds its own name as text.
        for (const char* name : {".hidden", "B", "a/x", "a/deep/y", "a-b", "a.txt", "skip/z", "\x83\x5C"})
            WriteFile(Dir / "t" / name, name);
        // ASSERT in SetUp stops the fixture, and gtest then skips the test body.
        ASSERT_EQ(::mkfifo((Dir / "t/fifo").c_str(), 0644), 0);
        fs::create_directory_symlink("a", Dir / "t/link-a");
        // "loop" points at ".", that is at t itself, so a walk that follows links comes back to
        // its own root.
        fs::create_directory_symlink(".", Dir / "t/loop");
        fs::create_symlink("nowhere", Dir / "t/dangling");
        fs::create_symlink("B", Dir / "t/file-link");
    }
    // The path is joined by fs::path, so its separators match what the walk reports.
    std::string T(const std::string& name) const { return "F " + (Dir / "t" / name).string(); }
    TempDir Dir;
};

TEST_F(WalkTest, DepthFirstInByteOrderWithPatterns)
{
    // Every case starts from a recursive walk and states only what it changes.
    auto with = [](auto change) {
        WalkOptions options;
        options.Recursive = true;
        change(options);
        return options;
    };
    auto none = [](WalkOptions&) {};
    struct Case {
        const char* Name;
        WalkOptions Options;
        std::vector<std::string> Entries;
    };
    const std::string loop = "L " + (Dir / "t/loop").string();
    // Byte order puts ".hidden" (0x2E) before "B" (0x42) before "a" (0x61), and "a" before "a-b"
    // and "a.txt" because it is their prefix; being depth first, all of a/ comes out before "a-b".
    // The escaped name comes last, after skip/z. With the "?" pattern only the one-letter names B,
    // x, y and z pass, which shows the patterns are matched against the last name only: "a*" in
    // Exclude keeps a/x, since folders are not tested by it.
    const Case cases[] = {
        {"every kind of name; FIFOs, dangling links and links to folders passed over", with(none),
         {T(".hidden"), T("B"), T("a/deep/y"), T("a/x"), T("a-b"), T("a.txt"), T("file-link"), T("skip/z"),
          T("\x83\x5C")}},
        {"links to folders followed; the loop back to the root reported",
         with([](WalkOptions& o) { o.FollowLinks = true; }),
         {T(".hidden"), T("B"), T("a/deep/y"), T("a/x"), T("a-b"), T("a.txt"), T("file-link"), T("link-a/deep/y"),
          T("link-a/x"), loop, T("skip/z"), T("\x83\x5C")}},
        {"include", with([](WalkOptions& o) { o.Include = {"*.txt", "?"}; }),
         {T("B"), T("a/deep/y"), T("a/x"), T("a.txt"), T("skip/z")}},
        {"exclude names files only", with([](WalkOptions& o) { o.Exclude = {"a*", ".*", "\x83*"}; }),
         {T("B"), T("a/deep/y"), T("a/x"), T("file-link"), T("skip/z")}},
        {"exclude wins over include", with([](WalkOptions& o) { o.Include = {"a*"}; o.Exclude = {"*.txt"}; }),
         {T("a-b")}},
        {"exclude-dir at any depth", with([](WalkOptions& o) { o.ExcludeDir = {"sk*", "deep"}; }),
         {T(".hidden"), T("B"), T("a/x"), T("a-b"), T("a.txt"), T("file-link"), T("\x83\x5C")}},
    };
    // Each case walks the same tree from Dir/t; c.Name labels a case that fails.
    for (const Case& c : cases)
        EXPECT_EQ(Walked(Dir / "t", c.Options), c.Entries) << c.Name;
}

TEST_F(WalkTest, NamedFilesAreTakenAsTheyAre)
{
    // ExcludeDir names the root "t" itself, yet the root is still walked; only the folder a found
    // inside it is pruned, which leaves a.txt as the single match of "*.txt".
    WalkOptions recursive;
    recursive.Recursive = true;
    recursive.Include = {"*.txt"};
    recursive.ExcludeDir = {"t", "a"};
    WalkOptions plain;
    plain.Recursive = true;
    struct Case {
        std::string Root;
        WalkOptions Options;
        std::vector<std::string> Entries;
    };
    const Case cases[] = {
        {Dir / "t", {}, {"F " + (Dir / "t").string()}}, // a folder without -r: the run says so
        {Dir / "t", recursive, {T("a.txt")}},           // exclude-dir is for what a walk finds
        {Dir / "t/B", recursive, {T("B")}},             // and so are the patterns
        {Dir / "t/fifo", recursive, {T("fifo")}},       // a FIFO named directly is read
        {Dir / "t/missing", recursive, {T("missing")}}, // the run says why it cannot be opened
        {Dir / "t/link-a/", plain, {T("link-a/deep/y"), T("link-a/x")}}, // a named link is followed, no slash doubled
    };
    // A root given with a trailing slash must still yield Dir/t/link-a/x, not a path with "//".
    for (const Case& c : cases)
        EXPECT_EQ(Walked(c.Root, c.Options), c.Entries) << c.Root;
}

// Failures and loops are recorded as "Kind path" strings in the order they arrive; the last
// progress counts are kept for AbortWhen to judge.
class RecordingJobsHost final : public JobsHost {
public:
    // An empty std::function tests false, so a host without AbortWhen never asks to abort.
    bool AbortRequested() override { return AbortWhen && AbortWhen(Last); }
    void ReportFailure(const RunFailure& failure) override
    {
        Reports.push_back(KindName(failure.Kind) + " " + failure.File.Path);
    }
    void ReportLoop(const FileName& folder) override { Reports.push_back("Loop " + folder.Path); }
    void ShowProgress(const JobCounts& counts) override { Last = counts; }

    std::vector<std::string> Reports;
    JobCounts Last;
    std::function<bool(const JobCounts&)> AbortWhen;
};

// A host for a single Extract run: progress and message calls do nothing, it never aborts, and
// failures are written in the same "Kind path" form as RecordingJobsHost so the two lists can be
// compared with ==.
class RecordingRunHost final : public RunHost {
public:
    void SetProgressMax(std::optional<uint64_t>) override {}
    void SetProgressPosition(uint64_t) override {}
    void ProcessMessages() override {}
    bool AbortRequested() override { return false; }
    void ReportFailure(const RunFailure& failure) override
    {
        Reports.push_back(KindName(failure.Kind) + " " + failure.File.Path);
    }
    std::vector<std::string> Reports;
};

struct Result {
    RunOutcome Outcome;
    std::string Text;
    std::vector<std::string> Reports;
};

// host is taken by value, so a caller's host is copied in, AbortWhen included, and its reports
// come back only through the Result.
Result RunJobs(const std::vector<std::string>& files, const fs::path& output, JobsOptions options,
               RecordingJobsHost host = {})
{
    options.Output = {output};
    RunOutcome outcome;
    {
        Jobs jobs(host, options);
        for (const std::string& file : files) {
            struct stat info {};
            // A file that stat cannot see gets size 0 but is still added, so its open failure is
            // reported by the jobs rather than skipped here.
            uint64_t size = ::stat(file.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
            // Once Add returns false, the files left are never queued.
            if (!jobs.Add({WalkEntry::Kind::File, {file}, size}))
                break;
        }
        outcome = jobs.Finish();
    }
    // "(none)" tells an output that was never created from one left empty.
    return {outcome, fs::exists(output) ? ReadFile(output) : "(none)", host.Reports};
}

// The reference: one Extract call over all the inputs in their order.
Result RunOnce(const std::vector<std::string>& files, const fs::path& output)
{
    RecordingRunHost host;
    RunRequest request;
    for (const std::string& file : files)
        request.Inputs.push_back({file});
    request.Output = {output};
    RunOutcome outcome = Extract(host, request);
    return {outcome, fs::exists(output) ? ReadFile(output) : "(none)", host.Reports};
}

// Random files, some empty, some missing, some many blocks long, some whose
// text does not end in a line break, joined by every number of threads.
TEST(Jobs, AnyThreadsWriteWhatOneRunWrites)
{
    TempDir dir;
    // A fixed seed makes the files the same on every run.
    std::mt19937_64 random(14);
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i) {
        std::string name = (dir / "f").string() + std::to_string(i);
        files.push_back(name);
        // i % 17 == 5 holds for 5, 22, 39 and 56, the four missing files behind the four reports
        // asserted below.
        if (i % 17 == 5)
            continue; // missing
        // Empty wins over big: i = 14 has i % 11 == 3 but is empty because i % 7 == 0; the big
        // files are 3, 25, 36, 47 and 58, each 300000 to 499999 bytes.
        size_t size = i % 7 == 0 ? 0 : i % 11 == 3 ? 300000 + random() % 200000 : random() % 5000;
        // "tail" is added even to empty files, so f0 holds just "tail".
        WriteFile(name, TrickyBytes(random, size) + (i % 3 == 0 ? "tail" : ""));
    }
    Result once = RunOnce(files, dir / "once");
    ASSERT_EQ(once.Outcome, RunOutcome::Failed);
    ASSERT_EQ(once.Reports.size(), 4u);
    struct Case {
        unsigned Threads;
        size_t Window, HoldLimit;
    };
    // Thread counts from 1 to 8 are paired with small and large Window and HoldLimit values; each
    // case must match the single run byte for byte.
    for (const Case& c : {Case{1, 0, 1 << 20}, Case{2, 0, 1 << 20}, Case{4, 0, 4096}, Case{8, 3, 1},
                          Case{3, 16, 100000}}) {
        JobsOptions options;
        options.Threads = c.Threads;
        options.Window = c.Window;
        options.HoldLimit = c.HoldLimit;
        Result jobs = RunJobs(files, dir / "jobs", options);
        EXPECT_EQ(jobs.Outcome, once.Outcome) << c.Threads;
        // The texts are compared with == and only their sizes printed, so a failure does not dump
        // megabytes of bytes.
        EXPECT_TRUE(jobs.Text == once.Text) << c.Threads << " threads: " << jobs.Text.size() << " bytes, not "
                                            << once.Text.size();
        EXPECT_EQ(jobs.Reports, once.Reports) << c.Threads;
    }
}

// Lets a test keep the head of the order busy while the files behind it write.
class Gate {
public:
    // Opened is set under the lock, so a waiter cannot miss the wake-up between its check and its
    // wait.
    void Open()
    {
        std::lock_guard guard(Lock);
        Opened = true;
        Changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(Lock);
        // The predicate is checked first, so a Wait after Open returns at once; after 20 seconds
        // without an Open it returns anyway, its result ignored, and the file goes on.
        Changed.wait_for(lock, std::chrono::seconds(20), [this] { return Opened; });
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    bool Opened = false;
};

// A chain that keeps the head of the order busy while the files behind it
// write: "big1" starts once "after" has ended, and "slow" once "big1" has
// ended or failed to write.
class GatedConsumer final : public BlockConsumer {
public:
    GatedConsumer(Gate& slow, Gate& big1) : ForSlow(slow), ForBig1(big1) {}
    void BeginFile(const FileName& name, TextWriter& out) override
    {
        Name = fs::path(name.Path).filename();
        if (Name == "slow")
            ForSlow.Wait();
        if (Name == "big1")
            ForBig1.Wait();
        Inner.BeginFile(name, out);
    }
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override
    {
        Inner.Scan(block, n, out);
        // If big1's write fails mid-scan, slow is let go here too; otherwise it would sit out the
        // full 20 seconds.
        if (Name == "big1" && out.Failed())
            ForSlow.Open();
    }
    void EndFile(TextWriter& out) override
    {
        Inner.EndFile(out);
        if (Name == "big1")
            ForSlow.Open();
        if (Name == "after")
            ForBig1.Open();
    }

private:
    Gate &ForSlow, &ForBig1;
    std::string Name;
    // Inner does the real scan; the gates only delay it.
    ScanConsumer Inner{ScanBlock};
};

class GatedJobs : public testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(Dir / "slow", "slow text");
        // Both big files are far beyond the HoldLimit of 1000 that Run sets, so their text cannot
        // stay held while slow blocks the head.
        WriteFile(Dir / "big1", std::string(600000, '1') + std::string(1, '\0') + "one");
        WriteFile(Dir / "big2", std::string(700000, '2'));
        WriteFile(Dir / "after", "after");
        for (const char* name : {"slow", "big1", "big2", "after"})
            Files.push_back(Dir / name);
    }
    Result Run(const std::string& tempFolder)
    {
        // slow waits for big1, which waits for "after", so the head of the order finishes last;
        // with 4 threads all four files can run at once, and with fewer the chain would only come
        // undone by the gates' timeouts.
        Gate slow, big1;
        JobsOptions options;
        options.Threads = 4;
        options.HoldLimit = 1000;
        options.TempFolder = tempFolder;
        // Every consumer made shares the two gates of this frame; they outlive the jobs because
        // RunJobs has returned before Run does.
        options.NewConsumer = [&] { return std::make_unique<GatedConsumer>(slow, big1); };
        return RunJobs(Files, Dir / "out", options);
    }
    TempDir Dir;
    std::vector<std::string> Files;
};

// The big files write behind the head: held, spilled, then joined in order.
TEST_F(GatedJobs, FilesBehindTheHeadSpillAndJoinInOrder)
{
    fs::create_directory(Dir / "tmp");
    Result jobs = Run(Dir / "tmp");
    EXPECT_EQ(jobs.Outcome, RunOutcome::Completed);
    EXPECT_TRUE(jobs.Text == RunOnce(Files, Dir / "once").Text);
    // The temp folder is checked after the run has ended.
    EXPECT_TRUE(fs::is_empty(Dir / "tmp")) << "the spills have no names";
}

// A spill that cannot be made ends the job: what came before is written
// whole, nothing of the failed file or after it ("after" is held, done),
// and the folder is named.
TEST_F(GatedJobs, SpillThatCannotBeMadeEndsTheJob)
{
    Files.erase(Files.begin() + 2); // big2 would fail too, maybe before "after" has started
    // The temp folder does not exist, so the first spill, big1's, fails and is reported with the
    // folder's path.
    Result jobs = Run(Dir / "no-such");
    EXPECT_EQ(jobs.Outcome, RunOutcome::Failed);
    EXPECT_EQ(jobs.Text, "slow text");
    EXPECT_EQ(jobs.Reports, std::vector<std::string>{"TempWrite " + (Dir / "no-such").string()});
}

TEST(Jobs, OutputOpenedOnlyOnceAnInputHas)
{
    TempDir dir;
    WriteFile(dir / "in", "text");
    WriteFile(dir / "keep", "precious");
    fs::create_directory(dir / "folder");
    struct Case {
        const char* Name;
        std::vector<std::string> Files;
        fs::path Output;
        std::string Text;
        std::vector<std::string> Reports;
    };
    // The open failure of "no/out" stops the job before "missing" is reached, so only OutputOpen
    // is reported; in the last case keep is reported once though named twice, and "in" is written
    // twice with CRLF between.
    const Case cases[] = {
        {"a failed job before any text", {dir / "missing"}, dir / "keep", "precious",
         {"InputOpen " + (dir / "missing").string()}},
        {"a job with no files empties it", {}, dir / "keep", "", {}},
        {"an output that cannot be opened stops the job", {dir / "in", dir / "missing"}, dir / "folder/../no/out",
         "(none)", {"OutputOpen " + (dir / "folder/../no/out").string()}},
        {"the output found as an input is said once", {dir / "in", dir / "keep", dir / "in", dir / "keep"},
         dir / "keep", "text\r\ntext", {"SameFile " + (dir / "keep").string()}},
    };
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 3u}) {
            // keep is rewritten before each run, since the case before may have emptied or
            // replaced it.
            WriteFile(dir / "keep", "precious");
            JobsOptions options;
            options.Threads = threads;
            Result jobs = RunJobs(c.Files, c.Output, options);
            // A case completes exactly when it expects no reports.
            EXPECT_EQ(jobs.Outcome, c.Reports.empty() ? RunOutcome::Completed : RunOutcome::Failed) << c.Name;
            EXPECT_EQ(jobs.Text, c.Text) << c.Name << ", " << threads << " threads";
            EXPECT_EQ(jobs.Reports, c.Reports) << c.Name << ", " << threads << " threads";
        }
    }
}

// Notes the files whose scan has begun, for a test to wait on.
class Started {
public:
    void Note(const std::string& name)
    {
        std::lock_guard guard(Lock);
        Names.insert(name);
        Changed.notify_all();
    }
    bool WaitFor(const std::string& name)
    {
        std::unique_lock lock(Lock);
        // Returns false if the name has not been noted within 10 seconds.
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Names.count(name) > 0; });
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::set<std::string> Names;
};

class NotingConsumer final : public BlockConsumer {
public:
    explicit NotingConsumer(Started& started) : Noted(started) {}
    void BeginFile(const FileName& name, TextWriter& out) override
    {
        // The name is noted before the scan starts, so WaitFor sees the file as begun even while
        // Inner is still working.
        Noted.Note(fs::path(name.Path).filename());
        Inner.BeginFile(name, out);
    }
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override { Inner.Scan(block, n, out); }
    void EndFile(TextWriter& out) override { Inner.EndFile(out); }

private:
    Started& Noted;
    ScanConsumer Inner{ScanBlock};
};

// The walk hands its entries over in batches; one that comes after a pause
// (the first file, a directory slow to list) is scanned while the walk
// still waits for the next, not held back until a batch fills or the walk
// ends.
TEST(Jobs, EntryAfterAPauseIsScannedAtOnce)
{
    TempDir dir;
    for (const char* name : {"first", "second"})
        WriteFile(dir / name, name);
    Started started;
    RecordingJobsHost host;
    JobsOptions options;
    options.Threads = 3;
    options.Output = {dir / "out"};
    options.NewConsumer = [&] { return std::make_unique<NotingConsumer>(started); };
    // Jobs is driven directly, not through RunJobs, so the test can wait between two Adds.
    Jobs jobs(host, options);
    // 5 is the length of "first"; 6 below is that of "second".
    ASSERT_TRUE(jobs.Add({WalkEntry::Kind::File, {dir / "first"}, 5}));
    EXPECT_TRUE(started.WaitFor("first"));
    // A pause after the first file has started; the second file must then start before Finish is
    // called.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(jobs.Add({WalkEntry::Kind::File, {dir / "second"}, 6}));
    EXPECT_TRUE(started.WaitFor("second"));
    EXPECT_EQ(jobs.Finish(), RunOutcome::Completed);
    // The two texts are joined by CRLF, with no line break after the last.
    EXPECT_EQ(ReadFile(dir / "out"), "first\r\nsecond");
}

// A run blocked in the read of a FIFO whose writer stays returns at an
// abort, with what it read written.
TEST(Jobs, AbortReachesAThreadBlockedInARead)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The open blocks until the reader opens the FIFO; the writer then keeps it open until
        // done, so the reader never sees end of file.
        int fd = ::open((dir / "fifo").c_str(), O_WRONLY);
        if (fd >= 0 && ::write(fd, "hello\0world", 11) == 11)
            while (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(fd);
    });
    RecordingJobsHost host;
    auto start = std::chrono::steady_clock::now();
    // Abort is asked for once 300 ms have passed, whatever the counts say.
    host.AbortWhen = [&](const JobCounts&) { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); };
    JobsOptions options;
    options.Threads = 2;
    Result jobs = RunJobs({dir / "fifo"}, dir / "out", options, host);
    // done is set only after RunJobs has returned, so the writer stays open for the whole run.
    done = true;
    writer.join();
    EXPECT_EQ(jobs.Outcome, RunOutcome::Aborted);
    // The NUL inside the 11 bytes splits the text into two strings, joined by CRLF.
    EXPECT_EQ(jobs.Text, "hello\r\nworld");
    EXPECT_TRUE(jobs.Reports.empty());
}

TEST(Progress, Line)
{
    // The line starts at the clock's epoch and is asked at 2 seconds, so bytes done divided by 2
    // gives the rate in MB/s of 10^6 bytes.
    ProgressLine line(ProgressLine::Clock::time_point{});
    auto at = ProgressLine::Clock::time_point{} + std::chrono::seconds(2);
    struct Case {
        JobCounts Counts;
        std::string Text;
    };
    // The counts read as files done, files in all, bytes done, bytes in all: 100 of 400 bytes is
    // 25%, and 100 bytes in 2 s shows as 0 MB/s; 50000000 bytes in 2 s is 25 MB/s; files are shown
    // only when there are more than one; with 1 file and 0 bytes in all the line is empty; 500
    // done of 400 is shown as 400 and 100%; 0 of 0 bytes is 0%.
    const Case cases[] = {
        {{0, 1, 100, 400}, " 25%  100 / 400 bytes  0 MB/s"},
        {{3, 120, 50000000, 100000000}, " 50%  3 / 120 files  50000000 / 100000000 bytes  25 MB/s"},
        {{0, 1, 5000, 0}, ""},
        {{1, 1, 500, 400}, "100%  400 / 400 bytes  0 MB/s"},
        {{2, 2, 0, 0}, "  0%  2 / 2 files  0 / 0 bytes  0 MB/s"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(line.Text(c.Counts, at), c.Text);
}

} // namespace
