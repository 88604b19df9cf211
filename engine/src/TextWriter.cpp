/*
 * Buffers output bytes in a fixed array and passes each full buffer to a ByteSink, which writes to
 * a file descriptor, appends to a string, or hands the bytes to a writer thread. BackgroundSink
 * double-buffers: the caller fills one vector while the thread writes the other, and the two swap
 * under the lock. The first error from a sink is kept, and later bytes are dropped.
 */
#include "hiromoji/TextWriter.h"

#include "QuietThread.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace hiromoji {

int FdSink::Write(const uint8_t* data, size_t n)
{
    // Loops because write may take only part of the bytes. EINTR is retried unless the Interrupted
    // callback is set and returns true.
    while (n > 0) {
        ssize_t done = ::write(Fd, data, n);
        if (done < 0) {
            if (errno == EINTR && !(Interrupted && Interrupted()))
                continue;
            return errno;
        }
        // A zero-byte write with bytes still left would loop forever, so it is reported as EIO.
        if (done == 0)
            return EIO;
        data += done;
        n -= static_cast<size_t>(done);
    }
    return 0;
}

// The caller fills Filling alone; Writing is the thread's while Handed.
// They change places under the lock when the thread is idle.
struct BackgroundSink::State {
    State(ByteSink& target, size_t capacity) : Target(target), Capacity(capacity) {}

    void Loop()
    {
        std::unique_lock lock(Lock);
        for (;;) {
            Changed.wait(lock, [this] { return Handed || Stopping; });
            if (!Handed)
                return;
            // After an error, each later buffer is discarded without being written.
            bool failed = Error != 0;
            lock.unlock();
            int error = failed ? 0 : Target.Write(Writing.data(), Writing.size());
            lock.lock();
            // Only the first error is kept.
            if (Error == 0)
                Error = error;
            Writing.clear();
            Handed = false;
            Changed.notify_all();
        }
    }

    // Waits for the thread to be idle; then Filling is its to write.
    int HandOver(std::unique_lock<std::mutex>& lock)
    {
        Changed.wait(lock, [this] { return !Handed; });
        if (Error != 0) {
            Filling.clear();
            return Error;
        }
        std::swap(Filling, Writing);
        Handed = true;
        Changed.notify_all();
        return 0;
    }

    ByteSink& Target;
    const size_t Capacity;
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<uint8_t> Filling, Writing;
    bool Handed = false, Stopping = false;
    int Error = 0;
    std::thread Writer; // last: it starts once the rest is in place
};

// The thread gets a raw pointer to State. State outlives the thread because the destructor joins
// it through Finish.
BackgroundSink::BackgroundSink(ByteSink& target, size_t capacity) : S(std::make_unique<State>(target, capacity))
{
    S->Writer = StartQuietThread([state = S.get()] { state->Loop(); });
}

// Returns null for a file that is not regular, or when starting the thread throws
// std::system_error.
std::unique_ptr<BackgroundSink> BackgroundSink::ForFile(ByteSink& target, bool regularFile)
{
    if (!regularFile)
        return nullptr;
    try {
        return std::make_unique<BackgroundSink>(target);
    } catch (const std::system_error&) {
        return nullptr;
    }
}

BackgroundSink::~BackgroundSink()
{
    Finish();
}

int BackgroundSink::Write(const uint8_t* data, size_t n)
{
    // Fills without the lock, since only the caller touches Filling. It is handed over once it
    // reaches Capacity, which may be in the middle of a call.
    S->Filling.insert(S->Filling.end(), data, data + n);
    if (S->Filling.size() < S->Capacity)
        return 0;
    std::unique_lock lock(S->Lock);
    return S->HandOver(lock);
}

int BackgroundSink::Finish()
{
    std::unique_lock lock(S->Lock);
    // A second call finds the thread already joined and returns the stored error.
    if (!S->Writer.joinable())
        return S->Error;
    if (!S->Filling.empty())
        S->HandOver(lock);
    S->Changed.wait(lock, [this] { return !S->Handed; });
    S->Stopping = true;
    S->Changed.notify_all();
    lock.unlock();
    S->Writer.join();
    return S->Error;
}

int MemorySink::Write(const uint8_t* data, size_t n)
{
    Bytes.append(reinterpret_cast<const char*>(data), n);
    return 0;
}

TextWriter::TextWriter(ByteSink& sink, LineEnd lineEnd, size_t capacity)
    : Sink(sink), CrLf(lineEnd == LineEnd::CrLf), Capacity(capacity),
      Buffer(new uint8_t[capacity])
{
}

void TextWriter::Append(const uint8_t* data, size_t n)
{
    while (n > 0) {
        if (Used == Capacity)
            Flush();
        size_t part = std::min(n, Capacity - Used);
        std::memcpy(Buffer.get() + Used, data, part);
        Used += part;
        data += part;
        n -= part;
    }
}

void TextWriter::Grow(size_t capacity)
{
    Buffer.reset(new uint8_t[capacity]);
    Capacity = capacity;
}

bool TextWriter::Flush()
{
    if (Used > 0) {
        // Last is kept even when the sink has already failed.
        Last = Buffer[Used - 1];
        if (Error == 0)
            Error = Sink.Write(Buffer.get(), Used);
    }
    // Used is reset even on error, so later appends still go through but their bytes are dropped.
    Used = 0;
    return Error == 0;
}

} // namespace hiromoji
