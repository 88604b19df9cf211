#include "hiromoji/TextWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace hiromoji {

int FdSink::Write(const uint8_t* data, size_t n)
{
    while (n > 0) {
        ssize_t done = ::write(Fd, data, n);
        if (done < 0) {
            if (errno == EINTR && !(Interrupted && Interrupted()))
                continue;
            return errno;
        }
        if (done == 0)
            return EIO;
        data += done;
        n -= static_cast<size_t>(done);
    }
    return 0;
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
        Last = Buffer[Used - 1];
        if (Error == 0)
            Error = Sink.Write(Buffer.get(), Used);
    }
    Used = 0;
    return Error == 0;
}

} // namespace hiromoji
