// A vector of numbers that starts as zeros without writing them: for the
// large tables read once at start-up, most of whose entries stay zero.
// Their memory comes straight from the system as fresh pages, which read
// as zeros and cost nothing until first written, so a table written at its
// entries only touches the pages that hold some. (A fresh page costs a
// page fault, dearer than a few thousand writes; calloc would clear a
// block that it takes from its heap, touching every page.)
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace hiromoji {

void* AllocateZeros(size_t bytes);
void FreeZeros(void* p, size_t bytes) noexcept;

template <class T>
struct ZeroedAllocator {
    static_assert(std::is_arithmetic_v<T>, "only numbers are zeros when their bytes are");
    using value_type = T;

    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept
    {
    }

    T* allocate(size_t n) { return static_cast<T*>(AllocateZeros(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { FreeZeros(p, n * sizeof(T)); }

    // An element made without a value keeps the zeros it was given, as
    // ZeroedVector<T>(n) makes them (not a resize within the capacity,
    // which would keep what was there). Elements made with a value are
    // written.
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

template <class T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

} // namespace hiromoji
