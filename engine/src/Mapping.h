// A window of a file mapped into memory for reading, so that a scan reads
// the page cache itself instead of a copy of it. A page that cannot be had
// when it is touched (the file shrank under the mapping, or the disk failed)
// raises SIGBUS, which would end the process; while a window is mapped, a
// handler of our own puts zeros in its place instead and marks the window,
// so that the run can report the file and go on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hiromoji {

class MappedWindow {
public:
    // Without a window, when the guard cannot be put in place or all of its
    // windows are taken; Map then fails.
    MappedWindow();
    MappedWindow(const MappedWindow&) = delete;
    MappedWindow& operator=(const MappedWindow&) = delete;
    ~MappedWindow();

    bool Usable() const { return Slot >= 0; }
    // Maps n bytes (at least one) of fd from offset, a multiple of the page
    // size; false with errno set when it cannot. The last window is unmapped.
    bool Map(int fd, uint64_t offset, size_t n);
    void Unmap();
    const uint8_t* Data() const { return static_cast<const uint8_t*>(Address); }
    // Whether a page of the window could not be read since it was mapped.
    bool Faulted() const;

    static size_t PageSize();

private:
    int Slot = -1;
    void* Address = nullptr;
    size_t Length = 0;
};

} // namespace hiromoji
