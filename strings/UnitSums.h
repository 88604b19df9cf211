// Sums over UTF-16 units of a table indexed by unit, for the filter's first
// look: the loops that touch every unit of every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hiromoji {

// A unit's two bytes as the machine loads them: one load, whatever the
// reading's byte order (a table for the other order is indexed swapped).
inline uint32_t LoadedUnit(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// table[LoadedUnit] over the units from p to end (an even number of bytes
// apart, fewer than 2^24 units), two a round in two sums that do not wait for each other. The
// unit left over when the count is odd is added under a mask, so that no
// branch but the loop's depends on the length (runs of noise have any
// length, and a second branch would be a coin toss). It reads the unit at
// end too, masked away when the count is even: the caller's bytes go on
// through it (a run's terminator). Three units from p: the loop takes the
// first two and stops at p + 4, the mask of an odd count keeps the third.
inline int32_t SumUnits(const int8_t* table, const uint8_t* p, const uint8_t* end)
{
    const size_t odd = static_cast<size_t>(end - p) & 2;
    const int32_t keep = -static_cast<int32_t>(odd >> 1);
    int32_t a = 0, b = 0;
    for (const uint8_t* pairs = end - odd; p != pairs; p += 4) {
        a += table[LoadedUnit(p)];
        b += table[LoadedUnit(p + 2)];
    }
    return a + b + (table[LoadedUnit(p)] & keep);
}

// The running sums of table[LoadedUnit] over the units from p to end (an
// even number of bytes apart, fewer than 2^24 units): out[k] the sum of the first k units, from
// out[0] = 0. A run's sum is then the difference of two, whatever its
// length, with no loop that stops where the run does. Sixteen units a
// round, so that the loop's own turn costs a quarter of an instruction a
// unit; the units left over, a window's last few, one at a time.
inline void PrefixUnits(const int8_t* table, const uint8_t* p, const uint8_t* end, int32_t* out)
{
    int32_t sum = 0;
    *out++ = 0;
    for (const uint8_t* rounds = p + ((end - p) & ~ptrdiff_t{31}); p != rounds; p += 32, out += 16)
        for (int k = 0; k < 16; ++k)
            out[k] = sum += table[LoadedUnit(p + 2 * k)];
    for (; p != end; p += 2)
        *out++ = sum += table[LoadedUnit(p)];
}

// PrefixUnits' sums of a window that starts at byte `start` of a block,
// by the offsets in the block of a run's units. The sum before the unit at
// offset k (an even number of bytes from start) is at Origin + 2 * k (each
// sum takes 4 bytes, each unit 2), an address made once a window, so that
// a run's two sums are read without a subtraction each: a window from byte
// 100 has its sum before byte 104 (out[2]) at Origin + 208, 8 bytes after
// out[0] at Origin + 200. Origin is an integer: as a pointer it would lie
// before the array.
struct WindowSums {
    uintptr_t Origin;

    WindowSums(const int32_t* sums, size_t start) : Origin(reinterpret_cast<uintptr_t>(sums) - 2 * start) {}
    int32_t Between(size_t from, size_t to) const
    {
        int32_t before, after;
        std::memcpy(&before, reinterpret_cast<const void*>(Origin + 2 * from), sizeof before);
        std::memcpy(&after, reinterpret_cast<const void*>(Origin + 2 * to), sizeof after);
        return after - before;
    }
};

} // namespace hiromoji
