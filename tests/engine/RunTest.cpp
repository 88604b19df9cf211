// The run over real files: order of opening, progress, abort, failures.
#include "TestSupport.h"

#include "hiromoji/Kernels.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace hiromoji;
using namespace hiromoji::test;
namespace fs = std::filesystem;

namespace {

class RecordingHost : public RunHost {
public:
    void SetProgressMax(std::optional<uint64_t> size) override { Max = size; }
    void SetProgressPosition(uint64_t consumed) override { Positions.push_back(consumed); }
    void ProcessMessages() override
    {
        ++Passes;
        if (OnPass)
            OnPass(Passes);
    }
    bool AbortRequested() override { return Abort; }
    void ReportFailure(const RunFailure& failure) override { Failures.push_back(failure); }

    // Each failure as "Kind path".
    std::vector<std::string> Reports() const
    {
        static const char* names[] = {"InputOpen",   "OutputOpen",  "SameFile", "InputRead",
                                      "InputShrank", "OutputWrite", "TempWrite"};
        std::vector<std::string> texts;
        for (const RunFailure& f : Failures)
            texts.push_back(std::string(names[static_cast<int>(f.Kind)]) + " " + f.File.Path);
        return texts;
    }

    std::optional<uint64_t> Max = 12345;
    std::vector<uint64_t> Positions;
    int Passes = 0;
    std::function<void(int)> OnPass;
    bool Abort = false;
    std::vector<RunFailure> Failures;
};

enum class Source { Direct, Ahead, Mapped };

class RunTest : public testing::Test {
protected:
    RunOutcome RunOn(const std::string& input, const std::string& output, RunRequest request = {})
    {
        request.Inputs = {{input}};
        request.Output = {output};
        request.ReadAhead = Way == Source::Ahead;
        request.Map = Way == Source::Mapped;
        Host.Passes = 0;
        return Extract(Host, request);
    }
    TempDir Dir;
    RecordingHost Host;
    Source Way = Source::Direct;
};

// The tests that hold for every way of taking the file: read on the run's
// thread, read ahead on a thread of its own, and mapped a block at a time
// (where a test injects read faults, or the input is no regular file, the
// mapped run reads it).
class RunPaths : public RunTest, public testing::WithParamInterface<Source> {
protected:
    void SetUp() override { Way = GetParam(); }
};

TEST_P(RunPaths, InputToOutput)
{
    struct Case {
        const char* Name;
        std::string Input, Output;
        std::string Before = ""; // the output file's content before the run
    };
    const std::string a(BlockSize - 1, 'a');
    const Case cases[] = {
        {"line ends become CR LF", Hex("4D 5A 90 00 03 00 00 00 41 0D 0A 42 0A 82 A0 0D 43"),
         Hex("4D 5A 0D 0A 41 0D 0A 42 0D 0A 82 A0 43")},
        {"a lead byte at the end of a full block is dropped", a + "\x82", a},
        {"a pair across the first block boundary", a + "\x82\xA0" "b", a + "\x82\xA0" "b"},
        {"an existing output is replaced whole", "short", "short", std::string(100000, 'o')},
    };
    for (const Case& c : cases) {
        WriteFile(Dir / "in", c.Input);
        WriteFile(Dir / "out", c.Before);
        EXPECT_EQ(RunOn(Dir / "in", Dir / "out"), RunOutcome::Completed) << c.Name;
        EXPECT_EQ(ToHex(ReadFile(Dir / "out")), ToHex(c.Output)) << c.Name;
        EXPECT_TRUE(Host.Failures.empty()) << c.Name;
    }
}

TEST_P(RunPaths, ProgressCountsEveryBlock)
{
    struct Case {
        size_t Size;
        std::vector<uint64_t> Positions;
    };
    const Case cases[] = {
        {0, {0}},
        {1, {0}},
        {BlockSize, {0, BlockSize}},
        {BlockSize + 1, {0, BlockSize}},
        {2 * BlockSize, {0, BlockSize, 2 * BlockSize}},
    };
    for (const Case& c : cases) {
        WriteFile(Dir / "in", std::string(c.Size, 'x'));
        Host.Positions.clear();
        EXPECT_EQ(RunOn(Dir / "in", Dir / "out"), RunOutcome::Completed);
        EXPECT_EQ(Host.Max, std::optional<uint64_t>(c.Size));
        EXPECT_EQ(Host.Positions, c.Positions) << "size " << c.Size;
        EXPECT_EQ(ReadFile(Dir / "out").size(), c.Size);
    }
}

// A request made during the events of pass k still lets that pass's block through.
TEST_P(RunPaths, AbortDuringPassKeepsThatPassesBlock)
{
    std::string input;
    for (char c : std::string("ABCD"))
        input += std::string(BlockSize, c);
    WriteFile(Dir / "in", input);
    for (int k = 1; k <= 5; ++k) {
        Host.Abort = false;
        Host.Passes = 0;
        Host.OnPass = [&, k](int pass) { Host.Abort = Host.Abort || pass == k; };
        RunOutcome outcome = RunOn(Dir / "in", Dir / "out");
        size_t blocks = std::min(k, 4);
        EXPECT_EQ(ReadFile(Dir / "out"), input.substr(0, blocks * BlockSize)) << "k " << k;
        EXPECT_EQ(outcome, k <= 4 ? RunOutcome::Aborted : RunOutcome::Completed) << "k " << k;
        EXPECT_EQ(Host.Passes, k);
    }
}

TEST_P(RunPaths, OpenFailuresNameTheFileAndLoseNothing)
{
    fs::create_directory(Dir / "folder");
    WriteFile(Dir / "in", "text");
    WriteFile(Dir / "keep", "precious");
    struct Case {
        const char* Name;
        fs::path Input, Output;
        std::string Message;
    };
    const Case cases[] = {
        {"missing input", Dir / "nothing", Dir / "keep",
         "InputOpen " + (Dir / "nothing").string()},
        {"folder as input", Dir / "folder", Dir / "keep",
         "InputOpen " + (Dir / "folder").string()},
        {"empty input name", "", Dir / "keep", "InputOpen "},
        {"both fail: only the input", Dir / "nothing", Dir / "no/such/dir",
         "InputOpen " + (Dir / "nothing").string()},
        {"folder as output", Dir / "in", Dir / "folder",
         "OutputOpen " + (Dir / "folder").string()},
        {"output in a missing folder", Dir / "in", Dir / "no/out",
         "OutputOpen " + (Dir / "no/out").string()},
        {"output whose folder is a file", Dir / "in", Dir / "keep/out",
         "OutputOpen " + (Dir / "keep/out").string()},
        {"same path", Dir / "keep", Dir / "keep",
         "SameFile " + (Dir / "keep").string()},
        {"same file by another spelling", Dir / "keep", Dir / "folder/../keep",
         "SameFile " + (Dir / "folder/../keep").string()},
    };
    for (const Case& c : cases) {
        Host.Failures.clear();
        EXPECT_EQ(RunOn(c.Input, c.Output), RunOutcome::Failed) << c.Name;
        EXPECT_EQ(Host.Reports(), std::vector<std::string>{c.Message}) << c.Name;
        EXPECT_EQ(ReadFile(Dir / "keep"), "precious") << c.Name;
        EXPECT_TRUE(Host.Positions.empty()) << c.Name << ": nothing is scanned";
    }
}

TEST_P(RunPaths, LinksToTheInputAreRefused)
{
    WriteFile(Dir / "in", "precious");
    fs::create_hard_link(Dir / "in", Dir / "hard");
    fs::create_symlink(Dir / "in", Dir / "soft");
    for (const char* name : {"hard", "soft"}) {
        Host.Failures.clear();
        EXPECT_EQ(RunOn(Dir / "in", Dir / name), RunOutcome::Failed);
        ASSERT_EQ(Host.Failures.size(), 1u);
        EXPECT_EQ(Host.Failures[0].Kind, FailureKind::SameFile);
        EXPECT_EQ(ReadFile(Dir / "in"), "precious");
    }
}

// A run into a given sink: the named output is neither opened nor emptied,
// but an input that is that output is still refused.
TEST_F(RunTest, GivenSinkTakesTheTextAndTheOutputStillGuards)
{
    struct FullSink final : ByteSink {
        int Write(const uint8_t*, size_t) override { return ENOSPC; }
    };
    WriteFile(Dir / "in", std::string("one\0two", 7));
    WriteFile(Dir / "keep", "precious");
    fs::create_hard_link(Dir / "keep", Dir / "hard");
    struct Case {
        const char* Name;
        std::vector<FileName> Inputs;
        fs::path Output;
        std::string Text;
        std::vector<std::string> Reports;
        bool Full = false;
    };
    const std::string in = Dir / "in", keep = Dir / "keep";
    const Case cases[] = {
        {"output not there", {{in}}, Dir / "new", "one\r\ntwo", {}},
        {"output there", {{in}}, Dir / "keep", "one\r\ntwo", {}},
        {"each file on a line of its own", {{in}, {in}}, Dir / "new", "one\r\ntwo\r\none\r\ntwo", {}},
        {"input is the output", {{in}, {keep}}, Dir / "hard", "", {"SameFile " + (Dir / "hard").string()}},
        {"sink fails", {{in}}, Dir / "keep", "", {"OutputWrite " + keep}, true},
    };
    for (const Case& c : cases) {
        Host.Failures.clear();
        MemorySink memory;
        FullSink full;
        RunRequest request;
        request.Inputs = c.Inputs;
        request.Output = {c.Output};
        request.OutputSink = c.Full ? static_cast<ByteSink*>(&full) : &memory;
        RunOutcome outcome = Extract(Host, request);
        EXPECT_EQ(outcome, c.Reports.empty() ? RunOutcome::Completed : RunOutcome::Failed) << c.Name;
        EXPECT_EQ(ToHex(memory.Bytes), ToHex(c.Text)) << c.Name;
        EXPECT_EQ(Host.Reports(), c.Reports) << c.Name;
        EXPECT_EQ(ReadFile(Dir / "keep"), "precious") << c.Name;
        EXPECT_FALSE(fs::exists(Dir / "new")) << c.Name;
    }
}

TEST_P(RunPaths, WriteErrorIsReported)
{
    WriteFile(Dir / "in", std::string(3 * BlockSize, 'x'));
    EXPECT_EQ(RunOn(Dir / "in", "/dev/full"), RunOutcome::Failed);
    ASSERT_EQ(Host.Failures.size(), 1u);
    EXPECT_EQ(Host.Failures[0].Kind, FailureKind::OutputWrite);
    EXPECT_EQ(Host.Failures[0].ErrorCode, ENOSPC);
    EXPECT_EQ(Host.Reports()[0], "OutputWrite /dev/full");
}

ssize_t FailAfterTwoBlocks(int fd, void* buffer, size_t n)
{
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= static_cast<off_t>(2 * BlockSize + 100)) {
        errno = EIO;
        return -1;
    }
    return ::read(fd, buffer, std::min<size_t>(n, 2 * BlockSize + 100 - at));
}

TEST_P(RunPaths, ReadErrorMidwayKeepsWhatWasWritten)
{
    WriteFile(Dir / "in", std::string(4 * BlockSize, 'x'));
    RunRequest request;
    request.Read = FailAfterTwoBlocks;
    EXPECT_EQ(RunOn(Dir / "in", Dir / "out", request), RunOutcome::Failed);
    ASSERT_EQ(Host.Failures.size(), 1u);
    EXPECT_EQ(Host.Reports()[0], "InputRead " + (Dir / "in").string());
    EXPECT_EQ(Host.Failures[0].ErrorCode, EIO);
    EXPECT_EQ(ReadFile(Dir / "out"), std::string(2 * BlockSize + 100, 'x'));
}

TEST_P(RunPaths, PipeIsReadToItsEndWithUnknownSize)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string input = std::string(BlockSize + 10, 'p') + std::string("\0q", 2);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // small writes, so the run sees many short reads
        for (size_t at = 0; at < input.size(); at += 1000)
            if (::write(fds[1], input.data() + at, std::min<size_t>(1000, input.size() - at)) < 0)
                ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    int savedStdin = ::dup(STDIN_FILENO);
    ::dup2(fds[0], STDIN_FILENO);
    RunRequest request{{{"", true}}, {Dir / "out"}};
    request.ReadAhead = Way == Source::Ahead; // a stream is read on the run's thread all the same
    request.Map = Way == Source::Mapped;
    RunOutcome outcome = Extract(Host, request);
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(outcome, RunOutcome::Completed);
    EXPECT_EQ(Host.Max, std::nullopt);
    EXPECT_EQ(Host.Positions, (std::vector<uint64_t>{0, BlockSize}));
    EXPECT_EQ(ReadFile(Dir / "out"), std::string(BlockSize + 10, 'p') + "\r\nq");
}

// A file that changes between blocks: the run follows it to its end as it
// is then, read or mapped. (Read ahead, it may be seen up to a block earlier.)
TEST_F(RunTest, FileThatShrinksOrGrowsWhileRead)
{
    for (Source way : {Source::Direct, Source::Mapped}) {
        Way = way;
        std::string input = std::string(4 * BlockSize, 'x');
        WriteFile(Dir / "in", input);
        Host.OnPass = [&](int pass) {
            if (pass == 2)
                fs::resize_file(Dir / "in", BlockSize + 100);
        };
        EXPECT_EQ(RunOn(Dir / "in", Dir / "out"), RunOutcome::Completed);
        EXPECT_EQ(ReadFile(Dir / "out"), std::string(BlockSize + 100, 'x'));

        WriteFile(Dir / "in", "start ");
        Host.OnPass = [&](int pass) {
            if (pass == 1)
                WriteFile(Dir / "in", "start and more");
        };
        EXPECT_EQ(RunOn(Dir / "in", Dir / "out"), RunOutcome::Completed);
        EXPECT_EQ(ReadFile(Dir / "out"), "start and more");
        EXPECT_TRUE(Host.Failures.empty());
    }
}

// Cuts the file short while its first block is being scanned, then scans
// that block as the plain scan does.
class ShrinkingConsumer final : public BlockConsumer {
public:
    ShrinkingConsumer(std::string path, off_t size) : Plain(BestScanner()), Path(std::move(path)), Size(size) {}
    void BeginFile(const FileName& name, TextWriter& out) override { Plain.BeginFile(name, out); }
    void Scan(const uint8_t* block, size_t n, TextWriter& out) override
    {
        if (Blocks++ == 0 && ::truncate(Path.c_str(), Size) != 0)
            ADD_FAILURE() << "truncate: " << std::strerror(errno);
        Plain.Scan(block, n, out);
    }
    void EndFile(TextWriter& out) override { Plain.EndFile(out); }

private:
    ScanConsumer Plain;
    std::string Path;
    off_t Size;
    int Blocks = 0;
};

// A mapped block whose pages vanish while it is scanned: the run does not
// die of the fault; the vanished bytes read as zeros, the file is reported,
// and what was scanned is written.
TEST_F(RunTest, MappedFileThatShrinksUnderItsBlockIsReported)
{
    Way = Source::Mapped;
    const size_t readSize = 16 * 4096;
    std::string input(3 * readSize, 'x');
    for (size_t at = 200; at < input.size(); at += 300)
        input[at] = '\0';
    WriteFile(Dir / "in", input);
    WriteFile(Dir / "other", "next file");
    ShrinkingConsumer shrinking(Dir / "in", 150);
    RunRequest request;
    request.Inputs = {{Dir / "in"}, {Dir / "other"}};
    request.Output = {Dir / "out"};
    request.Consumer = &shrinking;
    request.ReadSize = readSize;
    request.Map = true;
    EXPECT_EQ(Extract(Host, request), RunOutcome::Failed);
    EXPECT_EQ(Host.Reports(), std::vector<std::string>{"InputShrank " + (Dir / "in").string()});
    EXPECT_EQ(ReadFile(Dir / "out"), std::string(150, 'x') + "\r\nnext file");
}

// A regular file that its file system will not map (sysfs gives ENODEV) is
// read instead, with the same text.
TEST_F(RunTest, FileThatCannotBeMappedIsRead)
{
    const std::string path = "/sys/kernel/mm/transparent_hugepage/enabled";
    if (::access(path.c_str(), R_OK) != 0)
        GTEST_SKIP() << path << " is not here";
    RunRequest request;
    request.ReadSize = 4096;
    ASSERT_EQ(RunOn(path, Dir / "read", request), RunOutcome::Completed);
    Way = Source::Mapped;
    EXPECT_EQ(RunOn(path, Dir / "mapped", request), RunOutcome::Completed);
    EXPECT_TRUE(Host.Failures.empty());
    EXPECT_NE(ReadFile(Dir / "read"), "");
    EXPECT_EQ(ReadFile(Dir / "mapped"), ReadFile(Dir / "read"));
}

// The guard takes only the faults in its own windows: any other still ends
// the process, as does the signal sent by someone. The handler that was
// there before ends it: the default by the signal, a sanitizer's by its
// report and exit status 1.
bool EndedByTheFault(int status)
{
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) || (WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST_F(RunTest, FaultsOutsideTheMappedBlocksStillEndTheProcess)
{
    WriteFile(Dir / "in", "text");
    EXPECT_EQ(RunOn(Dir / "in", Dir / "out", [] {
                  RunRequest request;
                  request.Map = true;
                  return request;
              }()),
              RunOutcome::Completed);
    const std::string path = Dir / "mapped";
    WriteFile(path, std::string(3 * 4096, 'm'));
    auto touchVanishedPage = [&] {
        int fd = ::open(path.c_str(), O_RDONLY);
        auto* p = static_cast<volatile const char*>(::mmap(nullptr, 3 * 4096, PROT_READ, MAP_SHARED, fd, 0));
        if (fd < 0 || p == MAP_FAILED || ::truncate(path.c_str(), 10) != 0)
            ::_exit(3);
        ::_exit(p[2 * 4096] == 'm' ? 4 : 5);
    };
    EXPECT_EXIT(touchVanishedPage(), EndedByTheFault, "");
    EXPECT_EXIT(
        {
            ::kill(::getpid(), SIGBUS);
            ::_exit(4);
        },
        EndedByTheFault, "");
}

// Past 4 GiB the counts must not wrap: strings on both sides of 2^32 and at
// the very end of a sparse 5 GiB file all arrive.
TEST_F(RunTest, HugeSparseInputIsExtractedWhole)
{
    const uint64_t size = 5ULL << 30, four = 4ULL << 30;
    {
        int fd = ::open((Dir / "huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        auto put = [&](uint64_t at, const char* text) {
            ASSERT_EQ(::pwrite(fd, text, std::strlen(text), static_cast<off_t>(at)), ssize_t(std::strlen(text)));
        };
        put(four - 7, "before");
        put(four + 1, "after");
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        put(size - 4, "end");
        ASSERT_EQ(::close(fd), 0);
    }
    EXPECT_EQ(RunOn(Dir / "huge", Dir / "out"), RunOutcome::Completed);
    EXPECT_EQ(Host.Max, std::optional<uint64_t>(size));
    ASSERT_FALSE(Host.Positions.empty());
    EXPECT_EQ(Host.Positions.back(), size);
    EXPECT_EQ(ReadFile(Dir / "out"), "before\r\nafter\r\nend\r\n");
}

// Where the blocks are cut does not change the output, nor the progress
// counts other than their number: one position per block, then the end.
TEST_P(RunPaths, AnyReadSizeGivesTheSameOutput)
{
    struct Case {
        size_t InputSize, ReadSize;
    };
    const size_t large = 3 * (1 << 20) + 12345;
    const Case cases[] = {{5000, 1},           {5000, 4097},         {large, BlockSize},
                          {large, 1 << 20},    {large, large},       {large, large + 1}};
    std::mt19937_64 random(5);
    for (const Case& c : cases) {
        std::string input = TrickyBytes(random, c.InputSize);
        WriteFile(Dir / "in", input);
        RunRequest request;
        request.ReadSize = c.ReadSize;
        Host.Positions.clear();
        EXPECT_EQ(RunOn(Dir / "in", Dir / "out", request), RunOutcome::Completed) << c.ReadSize;
        EXPECT_TRUE(ReadFile(Dir / "out") == ScanPieces(ScanBlock, {input})) << "read size " << c.ReadSize;
        ASSERT_EQ(Host.Positions.size(), c.InputSize / c.ReadSize + 1) << c.ReadSize;
        for (size_t i = 0; i < Host.Positions.size(); ++i)
            EXPECT_EQ(Host.Positions[i], i * c.ReadSize) << c.ReadSize;
    }
}

// How much text the writer holds before it writes does not change the output.
TEST_F(RunTest, AnyWriteSizeGivesTheSameOutput)
{
    std::mt19937_64 random(7);
    std::string input = TrickyBytes(random, 3 * BlockSize + 777);
    WriteFile(Dir / "in", input);
    for (size_t size : {size_t(1), size_t(3), size_t(4096), size_t(BlockSize), size_t(1) << 20}) {
        RunRequest request;
        request.WriteSize = size;
        EXPECT_EQ(RunOn(Dir / "in", Dir / "out", request), RunOutcome::Completed) << size;
        EXPECT_TRUE(ReadFile(Dir / "out") == ScanPieces(ScanBlock, {input})) << "write size " << size;
    }
}

std::string SourceName(const testing::TestParamInfo<Source>& info)
{
    static const char* names[] = {"Direct", "Ahead", "Mapped"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Reading, RunPaths, testing::Values(Source::Direct, Source::Ahead, Source::Mapped),
                         SourceName);

} // namespace
