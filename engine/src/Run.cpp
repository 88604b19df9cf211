#include "hiromoji/Run.h"

#include "hiromoji/Kernels.h"

#include "Mapping.h"
#include "QuietThread.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace hiromoji {

namespace {

// Owns a descriptor opened by path; leaves standard streams open.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { Close(); }

    bool OpenInput(const FileName& name)
    {
        return Adopt(name, name.Standard ? STDIN_FILENO : ::open(name.Path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    // Without O_TRUNC: the output is emptied only once it is known not to be the input.
    bool OpenOutput(const FileName& name)
    {
        return Adopt(name, name.Standard ? STDOUT_FILENO
                                         : ::open(name.Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    }
    // Returns 0 or the errno of a failed close.
    int Close()
    {
        int error = 0;
        if (Fd >= 0 && Owned && ::close(Fd) != 0)
            error = errno;
        Fd = -1;
        return error;
    }

    int Fd = -1;
    bool Owned = false;
    struct stat Stat {};

private:
    bool Adopt(const FileName& name, int fd)
    {
        Close();
        Stat = {};
        if (fd < 0)
            return false;
        Fd = fd;
        Owned = !name.Standard;
        if (::fstat(fd, &Stat) != 0)
            return false;
        return true;
    }
};

// A named file by its path, a standard stream by its descriptor.
bool StatOf(const FileName& name, int standardFd, struct stat& info)
{
    return name.Standard ? ::fstat(standardFd, &info) == 0 : ::stat(name.Path.c_str(), &info) == 0;
}

// A regular file by its inode, a block device by the device it is: writing
// either destroys what is still to be read. A character device is a stream
// (a terminal, /dev/null), which may well be read and written at once.
bool SameFile(const struct stat& a, const struct stat& b)
{
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode))
        return a.st_rdev == b.st_rdev;
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<uint64_t> InputSize(const OpenFile& input)
{
    if (S_ISREG(input.Stat.st_mode)) {
        off_t at = ::lseek(input.Fd, 0, SEEK_CUR);
        off_t size = input.Stat.st_size;
        return static_cast<uint64_t>(at > 0 && at <= size ? size - at : size);
    }
    if (S_ISBLK(input.Stat.st_mode)) {
        off_t end = ::lseek(input.Fd, 0, SEEK_END);
        if (end >= 0 && ::lseek(input.Fd, 0, SEEK_SET) == 0)
            return static_cast<uint64_t>(end);
    }
    return std::nullopt;
}

struct BlockRead {
    const uint8_t* Data = nullptr;
    size_t Count = 0;
    int Error = 0;
    bool Interrupted = false; // stopped early by an abort request
};

// Fills the block unless the input ends first: a pipe's short reads do not
// end the run, only the end of the input or an error does. A read that a
// signal cut short is tried again unless `interrupted` says to stop.
template <class Interrupted>
BlockRead ReadBlock(ReadFunction read, int fd, uint8_t* buffer, size_t size, Interrupted interrupted)
{
    BlockRead result;
    result.Data = buffer;
    while (result.Count < size) {
        ssize_t got = read(fd, buffer + result.Count, size - result.Count);
        if (got > 0) {
            result.Count += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            result.Error = errno;
            break;
        } else if (interrupted()) {
            result.Interrupted = true;
            break;
        }
    }
    return result;
}

// What a block lost after it was handed out: bytes that could not be had
// while it was scanned.
struct BlockLoss {
    FailureKind Kind;
    int Error;
};

// The blocks of one input in turn; each block stays valid until the next call.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    virtual BlockRead Next() = 0;
    // Asked after each block has been scanned.
    virtual std::optional<BlockLoss> Lost() { return std::nullopt; }
};

// Reads on the run's own thread, into one buffer.
class DirectSource final : public BlockSource {
public:
    DirectSource(ReadFunction read, int fd, uint8_t* buffer, size_t size, RunHost& host)
        : Read(read), Fd(fd), Buffer(buffer), Size(size), Host(host)
    {
    }
    BlockRead Next() override
    {
        return ReadBlock(Read, Fd, Buffer, Size, [this] { return Host.AbortRequested(); });
    }

private:
    ReadFunction Read;
    int Fd;
    uint8_t* Buffer;
    size_t Size;
    RunHost& Host;
};

// Reads on a thread of its own into two buffers in turn: while the run scans
// one block, the next is read into the other. The host is only ever called
// from the run's thread; the reader stops after the last block, an error, or
// when the run no longer wants blocks.
class ReadAheadSource final : public BlockSource {
public:
    ReadAheadSource(ReadFunction read, int fd, uint8_t* (&buffers)[2], size_t size)
        : Read(read), Fd(fd), Buffers{buffers[0], buffers[1]}, Size(size), Reader(StartReader())
    {
    }
    ~ReadAheadSource() override
    {
        {
            std::lock_guard lock(Lock);
            Stopping = true;
        }
        Changed.notify_all();
        Reader.join();
    }
    BlockRead Next() override
    {
        std::unique_lock lock(Lock);
        if (Held >= 0) {
            Full[Held] = false;
            Changed.notify_all();
        }
        Held = Wanted;
        Wanted ^= 1;
        Changed.wait(lock, [this] { return Full[Held]; });
        return Blocks[Held];
    }

private:
    std::thread StartReader()
    {
        return StartQuietThread([this] { ReadAll(); });
    }

    void ReadAll()
    {
        for (int slot = 0;; slot ^= 1) {
            {
                std::unique_lock lock(Lock);
                Changed.wait(lock, [&] { return Stopping || !Full[slot]; });
                if (Stopping)
                    return;
            }
            BlockRead block = ReadBlock(Read, Fd, Buffers[slot], Size, [this] { return StopRequested(); });
            {
                std::lock_guard lock(Lock);
                Blocks[slot] = block;
                Full[slot] = true;
            }
            Changed.notify_all();
            if (block.Count != Size || block.Error != 0 || block.Interrupted)
                return;
        }
    }
    bool StopRequested()
    {
        std::lock_guard lock(Lock);
        return Stopping;
    }

    ReadFunction Read;
    int Fd;
    uint8_t* Buffers[2];
    size_t Size;
    std::mutex Lock;
    std::condition_variable Changed;
    BlockRead Blocks[2];
    bool Full[2] = {false, false};
    bool Stopping = false;
    int Held = -1, Wanted = 0;
    std::thread Reader; // last: it starts once the rest is in place
};

// Maps the file a window of about MapBytes at a time and hands it out a
// block at a time: the blocks of a window cost one mapping. Each block ends
// where the file ends when it is handed out, so that a file that shrinks or
// grows between blocks is followed as a read follows it: a window is cut
// short when the file is, and a block that it does not hold whole starts a
// new one when the file goes on past it.
class MappedSource final : public BlockSource {
public:
    static constexpr size_t MapBytes = 1 << 20;

    MappedSource(int fd, size_t size) : Fd(fd), Size(size), WindowBytes(std::max(size, MapBytes / size * size)) {}

    // Whether the file can be mapped at all: no window may be free, or its
    // file system may map no files, and then it is read instead. The first
    // window is mapped to see, and kept: Next cuts it where the file then
    // ends, or maps a new one when the file has grown past it.
    bool Start()
    {
        struct stat now {};
        if (!Window.Usable() || ::fstat(Fd, &now) != 0)
            return false;
        return MapFrom(0, static_cast<uint64_t>(now.st_size)) == 0;
    }

    BlockRead Next() override
    {
        static constexpr uint8_t none = 0;
        BlockRead result;
        result.Data = &none;
        struct stat now {};
        if (::fstat(Fd, &now) != 0) {
            result.Error = errno;
            return result;
        }
        const uint64_t end = static_cast<uint64_t>(now.st_size);
        WindowEnd = std::max(At, std::min(WindowEnd, end));
        // A new window only when the file goes on past this one.
        if (At + Size > WindowEnd && WindowEnd < end) {
            if (int error = MapFrom(At, end); error != 0) {
                result.Error = error;
                return result;
            }
        }
        result.Count = static_cast<size_t>(std::min<uint64_t>(Size, WindowEnd - At));
        if (result.Count > 0)
            result.Data = Window.Data() + (At - WindowStart);
        At += result.Count;
        return result;
    }

    // Zeros stood in for what was lost: the file shrank under the window, or
    // a page of it could not be read.
    std::optional<BlockLoss> Lost() override
    {
        if (!Window.Faulted())
            return std::nullopt;
        struct stat now {};
        if (::fstat(Fd, &now) == 0 && static_cast<uint64_t>(now.st_size) < At)
            return BlockLoss{FailureKind::InputShrank, 0};
        return BlockLoss{FailureKind::InputRead, EIO};
    }

private:
    // A window from `at` towards the file's end, at most WindowBytes: 0, or
    // the errno that stopped it. None at the end of the file.
    int MapFrom(uint64_t at, uint64_t end)
    {
        Window.Unmap();
        WindowStart = WindowEnd = at;
        if (at >= end)
            return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(WindowBytes, end - at));
        if (!Window.Map(Fd, at, n))
            return errno;
        WindowEnd = at + n;
        return 0;
    }

    int Fd;
    size_t Size, WindowBytes;
    uint64_t At = 0, WindowStart = 0, WindowEnd = 0;
    MappedWindow Window;
};

class Run {
public:
    Run(RunHost& host, const RunRequest& request)
        : Host(host), Request(request), Plain(BestScanner()),
          Consumer(request.Consumer ? *request.Consumer : Plain), OutName(request.Output)
    {
    }

    RunOutcome Execute()
    {
        const std::vector<FileName>& inputs = Request.Inputs;
        RunOutcome outcome = RunOutcome::Completed;
        bool failed = false;
        // An output that is any of the inputs would empty it, and the output
        // named as an input is wanted as it is: then nothing is touched at all.
        bool refused = false;
        OutStat = {};
        bool outThere = StatOf(OutName, STDOUT_FILENO, OutStat);
        for (const FileName& input : inputs) {
            struct stat in {};
            if (outThere && StatOf(input, STDIN_FILENO, in) && SameFile(in, OutStat)) {
                Fail(FailureKind::SameFile, OutName, 0);
                refused = true;
            }
        }
        if (refused)
            return RunOutcome::Failed;
        for (const FileName& input : inputs) {
            InName = input;
            FileResult result = ExtractOne();
            Input.Close();
            failed = failed || result != FileResult::Done;
            if (result == FileResult::Aborted) {
                outcome = RunOutcome::Aborted;
                break;
            }
            if (result == FileResult::Stop)
                break;
        }
        if (failed && outcome != RunOutcome::Aborted)
            outcome = RunOutcome::Failed;
        return Writer ? Finish(outcome) : outcome;
    }

private:
    // Stop: nothing more can be written.
    enum class FileResult { Done, Skipped, Aborted, Stop };

    bool Fail(FailureKind kind, const FileName& file, int error)
    {
        Host.ReportFailure({kind, file, error});
        return false;
    }


    FileResult ExtractOne()
    {
        if (!OpenInput())
            return FileResult::Skipped;
        if (!Writer && !OpenOutput())
            return FileResult::Stop;
        if (SameFile(Input.Stat, Output.Stat)) {
            Fail(FailureKind::SameFile, OutName, 0);
            return FileResult::Skipped;
        }
        return CopyText();
    }

    bool OpenInput()
    {
        if (!Input.OpenInput(InName))
            return Fail(FailureKind::InputOpen, InName, errno);
        if (S_ISDIR(Input.Stat.st_mode))
            return Fail(FailureKind::InputOpen, InName, EISDIR);
        return true;
    }

    // Opened only once an input has opened, so a missing input never empties
    // the output; and emptied only once it is known not to be that input
    // (checked by name before the run, and here again on the opened file, in
    // case a name changed in between). A given sink is written as it is; the
    // real output's identity still guards the inputs.
    bool OpenOutput()
    {
        ByteSink* sink = Request.OutputSink;
        if (sink != nullptr) {
            Output.Stat = OutStat; // as it was before the run: nothing here opens or changes it
        } else if (!Output.OpenOutput(OutName)) {
            return Fail(FailureKind::OutputOpen, OutName, errno);
        }
        if (SameFile(Input.Stat, Output.Stat)) {
            Output.Close();
            return Fail(FailureKind::SameFile, OutName, 0);
        }
        if (sink == nullptr) {
            if (!OutName.Standard && S_ISREG(Output.Stat.st_mode) && ::ftruncate(Output.Fd, 0) != 0) {
                int error = errno;
                Output.Close();
                return Fail(FailureKind::OutputOpen, OutName, error);
            }
            Sink = std::make_unique<FdSink>(Output.Fd, [this] { return Host.AbortRequested(); });
            sink = Sink.get();
            if (Request.WriteBehind)
                Behind = BackgroundSink::ForFile(*Sink, !OutName.Standard && S_ISREG(Output.Stat.st_mode));
            if (Behind)
                sink = Behind.get();
        }
        Writer = std::make_unique<TextWriter>(*sink, Request.LineEnding, Request.WriteSize);
        return true;
    }

    uint8_t* Buffer(int i)
    {
        // Not zeroed: each block is what a read filled, and a small file
        // touches a page of the buffer, not all of it.
        if (!Buffers[i])
            Buffers[i] = std::make_unique_for_overwrite<uint8_t[]>(Request.ReadSize);
        return Buffers[i].get();
    }

    // A regular file named by its path is mapped when the request asks for
    // it and it can be; else read ahead when the request asks for it and a
    // thread can be had; anything else is read here.
    std::unique_ptr<BlockSource> OpenSource(ReadFunction read)
    {
        size_t page = MappedWindow::PageSize();
        if (Request.Map && !Request.Read && !InName.Standard && S_ISREG(Input.Stat.st_mode) && page != 0 &&
            Request.ReadSize % page == 0) {
            auto mapped = std::make_unique<MappedSource>(Input.Fd, Request.ReadSize);
            if (mapped->Start())
                return mapped;
        }
        if (Request.ReadAhead && S_ISREG(Input.Stat.st_mode)) {
            uint8_t* buffers[2] = {Buffer(0), Buffer(1)};
            try {
                return std::make_unique<ReadAheadSource>(read, Input.Fd, buffers, Request.ReadSize);
            } catch (const std::system_error&) {
            }
        }
        return std::make_unique<DirectSource>(read, Input.Fd, Buffer(0), Request.ReadSize, Host);
    }

    FileResult CopyText()
    {
        ReadFunction read = Request.Read ? Request.Read : ::read;
        Host.SetProgressMax(InputSize(Input));
        // Only advice: a kernel that takes none reads the file all the same.
        if (S_ISREG(Input.Stat.st_mode))
            (void)::posix_fadvise(Input.Fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // Each file's text starts on a line of its own.
        if (Writer->LastByte() >= 0 && Writer->LastByte() != 0x0A)
            Writer->Put(0x0A);
        Consumer.BeginFile(InName, *Writer);
        std::unique_ptr<BlockSource> source = OpenSource(read);
        uint64_t consumed = 0;
        for (;;) {
            if (Host.AbortRequested())
                return FileResult::Aborted;
            Host.SetProgressPosition(consumed);
            Host.ProcessMessages();
            BlockRead block = source->Next();
            consumed += block.Count;
            Consumer.Scan(block.Data, block.Count, *Writer);
            if (Writer->Failed() || ConsumerFailed())
                return FileResult::Stop;
            if (std::optional<BlockLoss> loss = source->Lost()) {
                Consumer.EndFile(*Writer);
                Fail(loss->Kind, InName, loss->Error);
                return FileResult::Skipped;
            }
            if (block.Error != 0) {
                Consumer.EndFile(*Writer);
                Fail(FailureKind::InputRead, InName, block.Error);
                return FileResult::Skipped;
            }
            if (block.Interrupted)
                return FileResult::Aborted;
            if (block.Count != Request.ReadSize) {
                Consumer.EndFile(*Writer);
                return Writer->Failed() || ConsumerFailed() ? FileResult::Stop : FileResult::Done;
            }
        }
    }

    bool ConsumerFailed()
    {
        std::optional<RunFailure> failure = Consumer.Failure();
        if (!failure)
            return false;
        Host.ReportFailure(*failure);
        ConsumerFault = true;
        return true;
    }

    // Whatever the outcome, what was scanned is written and the output is closed.
    RunOutcome Finish(RunOutcome outcome)
    {
        Writer->Flush();
        int error = Writer->ErrorCode();
        if (Behind) {
            if (int behind = Behind->Finish(); error == 0)
                error = behind;
        }
        int closeError = Output.Close();
        if (error == 0)
            error = closeError;
        // A write that an abort request cut short is the abort, not a fault.
        if (error == EINTR && Host.AbortRequested())
            return RunOutcome::Aborted;
        if (error != 0) {
            Fail(FailureKind::OutputWrite, OutName, error);
            return RunOutcome::Failed;
        }
        return ConsumerFault ? RunOutcome::Failed : outcome;
    }

    RunHost& Host;
    const RunRequest& Request;
    ScanConsumer Plain;
    BlockConsumer& Consumer;
    FileName OutName, InName;
    struct stat OutStat {}; // the output by its name, before the run
    bool ConsumerFault = false;
    OpenFile Input, Output;
    std::unique_ptr<FdSink> Sink;
    std::unique_ptr<BackgroundSink> Behind; // after Sink, which it writes to: it ends first
    std::unique_ptr<TextWriter> Writer;
    std::unique_ptr<uint8_t[]> Buffers[2];
};

} // namespace

ScanConsumer::ScanConsumer(ScanFunction scan) : Scan_(scan) {}

bool IsSameFile(const FileName& input, const FileName& output)
{
    struct stat in {}, out {};
    return StatOf(input, STDIN_FILENO, in) && StatOf(output, STDOUT_FILENO, out) && SameFile(in, out);
}

RunOutcome Extract(RunHost& host, const RunRequest& request)
{
    return Run(host, request).Execute();
}

} // namespace hiromoji
