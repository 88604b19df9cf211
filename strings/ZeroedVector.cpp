#include "ZeroedVector.h"

#include <sys/mman.h>

namespace hiromoji {

namespace {

// Below this a block is calloc's: a few pages, touched or not, cost less
// than a mapping of their own.
constexpr size_t MappedBytes = 16 * 1024;

} // namespace

void* AllocateZeros(size_t bytes)
{
    if (bytes < MappedBytes) {
        void* p = std::calloc(bytes, 1);
        if (p == nullptr && bytes > 0)
            throw std::bad_alloc();
        return p;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void FreeZeros(void* p, size_t bytes) noexcept
{
    if (p == nullptr)
        return;
    if (bytes < MappedBytes)
        std::free(p);
    else
        munmap(p, bytes);
}

} // namespace hiromoji
