#include "HeldText.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace hiromoji {

namespace {

std::string TempFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

} // namespace

HeldText::~HeldText()
{
    if (Fd >= 0)
        ::close(Fd);
}

void HeldText::Append(std::string_view bytes)
{
    if (Fault)
        return;
    if (Spilled == 0 && First.size() < 64)
        First.append(bytes.substr(0, 64 - First.size()));
    Memory.append(bytes);
    if (Memory.size() >= Limit)
        Spill();
}

void HeldText::Clear()
{
    Memory.clear();
    First.clear();
    Spilled = 0;
}

// Writes the bytes in memory at the end of what has spilled; they leave
// memory only once all of them are in the file.
bool HeldText::Spill()
{
    if (Fd < 0) {
        std::string name = TempFolder() + "/hiromoji-XXXXXX";
        Fd = ::mkstemp(name.data());
        if (Fd < 0) {
            Fault = RunFailure{FailureKind::TempWrite, {TempFolder()}, errno};
            return false;
        }
        ::unlink(name.c_str());
    }
    size_t done = 0;
    while (done < Memory.size()) {
        ssize_t n = ::pwrite(Fd, Memory.data() + done, Memory.size() - done, static_cast<off_t>(Spilled + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fault = RunFailure{FailureKind::TempWrite, {TempFolder()}, n < 0 ? errno : ENOSPC};
            return false;
        }
        done += static_cast<size_t>(n);
    }
    Spilled += Memory.size();
    Memory.clear();
    return true;
}

bool HeldText::ReadBack(std::string& chunk, uint64_t at)
{
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(Limit, Spilled - at)));
    size_t done = 0;
    while (done < chunk.size()) {
        ssize_t n = ::pread(Fd, chunk.data() + done, chunk.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            Fault = RunFailure{FailureKind::TempWrite, {TempFolder()}, n < 0 ? errno : EIO};
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace hiromoji
