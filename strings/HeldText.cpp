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

// All n bytes through pread or pwrite at `at`; 0, or the errno that stopped it
// (`ended` when the call moved nothing).
template <class Transfer>
int Whole(Transfer transfer, size_t n, uint64_t at, int ended)
{
    for (size_t done = 0; done < n;) {
        ssize_t moved = transfer(done, n - done, static_cast<off_t>(at + done));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return moved < 0 ? errno : ended;
        done += static_cast<size_t>(moved);
    }
    return 0;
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
bool HeldText::Fail(int error)
{
    Fault = RunFailure{FailureKind::TempWrite, {TempFolder()}, error};
    return false;
}

bool HeldText::Spill()
{
    if (Spilled == 0)
        First.assign(Memory, 0, 64); // Memory holds the string from its start until now
    if (Fd < 0) {
        std::string name = TempFolder() + "/hiromoji-XXXXXX";
        Fd = ::mkstemp(name.data());
        if (Fd < 0)
            return Fail(errno);
        ::unlink(name.c_str());
    }
    int error = Whole([&](size_t done, size_t n, off_t where) { return ::pwrite(Fd, Memory.data() + done, n, where); },
                      Memory.size(), Spilled, ENOSPC);
    if (error != 0)
        return Fail(error);
    Spilled += Memory.size();
    Memory.clear();
    return true;
}

bool HeldText::ReadBack(std::string& chunk, uint64_t at)
{
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(Limit, Spilled - at)));
    int error = Whole([&](size_t done, size_t n, off_t where) { return ::pread(Fd, chunk.data() + done, n, where); },
                      chunk.size(), at, EIO);
    return error == 0 || Fail(error);
}

} // namespace hiromoji
