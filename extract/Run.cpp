/*
 * Drives one extraction. It opens the input and then the output, refusing when both are the same
 * regular file. It then reads the input block by block, and the scanner writes each block's text
 * through a TextWriter on the output descriptor. Execute runs OpenBoth, CopyText and Finish in
 * that order, and Run holds the files and the writer between them. The host supplies the names,
 * receives progress and failures, and can abort between blocks or during an interrupted read.
 */
#include "Run.h"

#include "Kernels.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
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
        // A standard stream is taken as it is, not opened; Adopt marks it as not owned, so Close
        // leaves it open.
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
        // Fd is reset to -1, so the destructor's later Close does nothing.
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
        if (fd < 0)
            return false;
        Fd = fd;
        Owned = !name.Standard;
        // When fstat fails the descriptor is already held, so the destructor still closes it.
        if (::fstat(fd, &Stat) != 0)
            return false;
        return true;
    }
};

bool SameRegularFile(const struct stat& a, const struct stat& b)
{
    // Pipes, terminals and devices never count as the same file, even with matching numbers.
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<uint64_t> InputSize(const OpenFile& input)
{
    if (S_ISREG(input.Stat.st_mode)) {
        off_t at = ::lseek(input.Fd, 0, SEEK_CUR);
        off_t size = input.Stat.st_size;
        // Size less the current offset; for example, a 1000-byte file read from 200 gives 800,
        // while an offset of 0 or past the end gives the whole size.
        return static_cast<uint64_t>(at > 0 && at <= size ? size - at : size);
    }
    if (S_ISBLK(input.Stat.st_mode)) {
        off_t end = ::lseek(input.Fd, 0, SEEK_END);
        // A block device is measured by seeking to its end and then back to its start; if the seek
        // back fails, no size is given.
        if (end >= 0 && ::lseek(input.Fd, 0, SEEK_SET) == 0)
            return static_cast<uint64_t>(end);
    }
    return std::nullopt;
}

struct BlockRead {
    size_t Count = 0;
    int Error = 0;
    bool Interrupted = false; // stopped early by an abort request
};

// Fills the block unless the input ends first: a pipe's short reads do not
// end the run, only the end of the input or an error does.
BlockRead ReadBlock(ReadFunction read, int fd, uint8_t* buffer, RunHost& host)
{
    BlockRead result;
    while (result.Count < BlockSize) {
        ssize_t got = read(fd, buffer + result.Count, BlockSize - result.Count);
        if (got > 0) {
            result.Count += static_cast<size_t>(got);
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            result.Error = errno;
            break;
        } else if (host.AbortRequested()) {
            result.Interrupted = true;
            break;
        }
    }
    return result;
}

class Run {
public:
    Run(RunHost& host, const ExtractOptions& options) : Host(host), Options(options) {}

    RunOutcome Execute()
    {
        InName = Host.InputFile();
        OutName = Host.OutputFile();
        if (!OpenBoth())
            return RunOutcome::Failed;
        RunOutcome outcome = CopyText();
        return Finish(outcome);
    }

private:
    bool Fail(FailureKind kind, const FileName& file, int error)
    {
        Host.ReportFailure({kind, file, error});
        return false;
    }

    // The input is opened and tested first, so a missing input never empties the output.
    bool OpenBoth()
    {
        if (!Input.OpenInput(InName))
            return Fail(FailureKind::InputOpen, InName, errno);
        if (S_ISDIR(Input.Stat.st_mode))
            return Fail(FailureKind::InputOpen, InName, EISDIR);
        struct stat existing {};
        // A missing output is not an error here; OpenOutput creates it.
        bool exists = OutName.Standard ? ::fstat(STDOUT_FILENO, &existing) == 0
                                       : ::stat(OutName.Path.c_str(), &existing) == 0;
        if (exists && SameRegularFile(Input.Stat, existing))
            return Fail(FailureKind::SameFile, OutName, 0);
        if (!Output.OpenOutput(OutName))
            return Fail(FailureKind::OutputOpen, OutName, errno);
        // The name may have changed between stat and open; check the opened file itself.
        if (SameRegularFile(Input.Stat, Output.Stat))
            return Fail(FailureKind::SameFile, OutName, 0);
        // Truncation comes only after both same-file checks pass, and only for regular files, so
        // pipes and devices are never truncated.
        if (!OutName.Standard && S_ISREG(Output.Stat.st_mode) && ::ftruncate(Output.Fd, 0) != 0)
            return Fail(FailureKind::OutputOpen, OutName, errno);
        return true;
    }

    RunOutcome CopyText()
    {
        ScanFunction scan = Options.Scanner ? Options.Scanner : BestScanner();
        ReadFunction read = Options.Read ? Options.Read : ::read;
        Sink = std::make_unique<FdSink>(Output.Fd);
        Writer = std::make_unique<TextWriter>(*Sink, Options.LineEnding);
        auto buffer = std::make_unique<uint8_t[]>(BlockSize);
        Host.SetProgressMax(InputSize(Input));
        ScanState state;
        uint64_t consumed = 0;
        for (;;) {
            if (Host.AbortRequested())
                return RunOutcome::Aborted;
            Host.SetProgressPosition(consumed);
            Host.ProcessMessages();
            BlockRead block = ReadBlock(read, Input.Fd, buffer.get(), Host);
            consumed += block.Count;
            // The scan runs before errors are checked, so bytes read before a failed or
            // interrupted read are still written. At the end it runs with a count of 0.
            scan(state, buffer.get(), block.Count, *Writer);
            if (Writer->Failed())
                return RunOutcome::Failed;
            if (block.Error != 0) {
                Fail(FailureKind::InputRead, InName, block.Error);
                return RunOutcome::Failed;
            }
            if (block.Interrupted)
                return RunOutcome::Aborted;
            // ReadBlock fills the block unless the input ends, fails or is interrupted, so a short
            // block means the end. An input that is an exact multiple of BlockSize takes one more
            // read, which returns 0 bytes.
            if (block.Count != BlockSize)
                return RunOutcome::Completed;
        }
    }

    // Whatever the outcome, what was scanned is written and both files are closed.
    RunOutcome Finish(RunOutcome outcome)
    {
        Writer->Flush();
        int error = Writer->ErrorCode();
        int closeError = Output.Close();
        // A write error is reported in preference to a close error.
        if (error == 0)
            error = closeError;
        // Errors from closing the input are ignored.
        Input.Close();
        if (error != 0) {
            Fail(FailureKind::OutputWrite, OutName, error);
            return RunOutcome::Failed;
        }
        return outcome;
    }

    RunHost& Host;
    const ExtractOptions& Options;
    FileName InName, OutName;
    OpenFile Input, Output;
    std::unique_ptr<FdSink> Sink;
    std::unique_ptr<TextWriter> Writer;
};

} // namespace

RunOutcome Extract(RunHost& host, const ExtractOptions& options)
{
    return Run(host, options).Execute();
}

} // namespace hiromoji
