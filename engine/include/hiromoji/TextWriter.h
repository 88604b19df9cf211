// Buffered output of the extraction: the text-mode stream that stores each
// line break as CR LF, over a sink that is a file descriptor or memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace hiromoji {

// Where the buffered bytes finally go. Write returns 0 or an errno value.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual int Write(const uint8_t* data, size_t n) = 0;
};

// Writes to a file descriptor it does not own; retries short writes, and
// EINTR unless `interrupted` says the run is to stop, so a signal ends a
// write blocked on a pipe that nobody reads.
class FdSink final : public ByteSink {
public:
    explicit FdSink(int fd, std::function<bool()> interrupted = {}) : Fd(fd), Interrupted(std::move(interrupted)) {}
    int Write(const uint8_t* data, size_t n) override;

private:
    int Fd;
    std::function<bool()> Interrupted;
};

// Writes to another sink on a thread of its own, so that the caller goes on
// while the kernel takes the bytes before: Write copies them into a buffer
// and hands it to the thread once it holds `capacity` bytes. A failed write
// is returned by a later Write or by Finish, and what follows it is dropped.
class BackgroundSink final : public ByteSink {
public:
    static constexpr size_t DefaultCapacity = 256 * 1024;

    // Throws std::system_error when no thread can be had.
    explicit BackgroundSink(ByteSink& target, size_t capacity = DefaultCapacity);
    // One for a regular file's sink; none for a stream's (a write blocked on
    // a pipe must stay where an interrupt's signal reaches it), or when no
    // thread can be had: then the target is written to where it is.
    static std::unique_ptr<BackgroundSink> ForFile(ByteSink& target, bool regularFile);
    BackgroundSink(const BackgroundSink&) = delete;
    BackgroundSink& operator=(const BackgroundSink&) = delete;
    ~BackgroundSink() override;
    int Write(const uint8_t* data, size_t n) override;
    // Hands over what is held and waits for every write: 0 or the first failure.
    int Finish();

private:
    struct State;
    std::unique_ptr<State> S;
};

class MemorySink final : public ByteSink {
public:
    int Write(const uint8_t* data, size_t n) override;
    std::string Bytes;
};

enum class LineEnd { CrLf, Lf };

// The scanners write line breaks as 0x0A; this writer stores them as the
// line end asked for. After the first failed write it keeps the error and
// drops everything that follows, so a run can test once per block.
class TextWriter {
public:
    static constexpr size_t DefaultCapacity = 256 * 1024;

    explicit TextWriter(ByteSink& sink, LineEnd lineEnd = LineEnd::CrLf,
                        size_t capacity = DefaultCapacity);
    TextWriter(const TextWriter&) = delete;
    TextWriter& operator=(const TextWriter&) = delete;

    void Put(uint8_t b)
    {
        if (b == 0x0A && CrLf)
            PutRaw(0x0D);
        PutRaw(b);
    }

    // Room for at least `need` raw bytes (need <= Capacity()); the caller
    // fills them, CR included, and hands back the end of what it wrote.
    uint8_t* Reserve(size_t need)
    {
        if (Capacity - Used < need) {
            Flush();
            if (need > Capacity)
                Grow(need);
        }
        return Buffer.get() + Used;
    }
    void Commit(const uint8_t* end) { Used = static_cast<size_t>(end - Buffer.get()); }
    void Append(const uint8_t* data, size_t n);

    // Writes the buffer out; false once any write has failed.
    bool Flush();
    bool Failed() const { return Error != 0; }
    int ErrorCode() const { return Error; }
    bool UsesCrLf() const { return CrLf; }
    // The last byte written so far, -1 before the first.
    int LastByte() const { return Used > 0 ? Buffer[Used - 1] : Last; }

private:
    void Grow(size_t capacity);
    void PutRaw(uint8_t b)
    {
        if (Used == Capacity)
            Flush();
        Buffer[Used++] = b;
    }

    ByteSink& Sink;
    bool CrLf;
    size_t Capacity;
    size_t Used = 0;
    int Last = -1;
    int Error = 0;
    std::unique_ptr<uint8_t[]> Buffer;
};

} // namespace hiromoji
