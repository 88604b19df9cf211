// The scan rules over the bit masks of one 64-byte chunk (bit i = byte i).
// Included by each kernel's own file, inside its own namespace, so that no
// code built for one instruction set is shared with another.
#pragma once

#include "ChunkScan.h"

#include <cstdint>

namespace hiromoji {
namespace {

constexpr uint64_t EvenBits = 0x5555555555555555ULL;

struct ChunkMasks {
    uint64_t Pairs; // bit i: byte i is a lead byte and byte i + 1 a trail byte
    uint64_t Print; // 0x20-0x7E
    uint64_t Nul;
    uint64_t TabLf; // 09 or 0A
    uint64_t Lf;
};

struct ChunkOutput {
    uint64_t Keep;      // bytes that reach the output
    uint64_t LineBreak; // of those, the ones written as a line break
};

// Pairs: a lead byte followed by a trail byte, taken greedily from the left.
// Where candidates (lead here, trail next) stand side by side, every second
// one is taken, counted from the start of their run. A run that starts on an
// odd bit takes its odd bits; adding the run's start bit clears the whole
// run, which marks the runs that start odd. The even bits of every run are
// the pairs of the runs that start even, so flipping the odd-start runs gives
// the answer. Bits in byte order, bit 0 first; the byte after the chunk is 00:
//
//   bytes       82 82 41 82 82 82 41 00
//   candidates   1  1  0  1  1  1  0  0
//   starts       1  0  0  1  0  0  0  0
//   oddRuns      0  0  0  1  1  1  0  0
//   even bits    1  0  0  0  1  0  0  0
//   taken        1  0  0  1  0  1  0  0   -> 82 82 | 41 | 82 82 | 82 41 | 00
//
// Returns the first byte of each pair taken.
inline uint64_t TakePairs(uint64_t candidates)
{
    uint64_t starts = candidates & ~(candidates << 1);
    uint64_t oddRuns = candidates & ~(candidates + (starts & ~EvenBits));
    return (candidates & EvenBits) ^ oddRuns;
}

// Line breaks: text clears the line-start latch; tab, line feed and NUL set
// it; a NUL breaks the line only when the latch is clear. Adding the bits
// just after each text byte to the mask of neutral (dropped) bytes carries
// each one through the neutral bytes that follow, so it lands on the next
// event exactly when the event before was text. The latch comes in as bit
// 0 of the addend (text << 1 leaves it free), and goes out as the carry out
// of the top bit (a carry runs only through neutral bytes) or the last byte
// being text. Eight bytes, with text before them:
//
//   bytes       7F 00 41 7F 09 00 41 7F
//   text         0  0  1  0  0  0  1  0
//   neutral      1  0  0  1  0  0  0  1
//   addend       1  0  0  1  0  0  0  1   (text << 1, and the latch)
//   sum          0  1  0  0  1  0  0  0   carry out 1: text before the next chunk
//   NUL breaks   0  1  0  0  0  0  0  0   (the NUL after the tab does not break)
//
// Returns the NULs that break a line, and updates afterText for the next chunk.
inline uint64_t NulBreaks(const ChunkMasks& m, uint64_t text, uint64_t& afterText)
{
    uint64_t events = text | m.TabLf | m.Nul;
    uint64_t sum;
    bool carry = __builtin_add_overflow(~events, (text << 1) | afterText, &sum);
    afterText = carry | (text >> 63);
    return m.Nul & sum;
}

inline ChunkOutput ResolveChunk(const ChunkMasks& m, ChunkCarry& carry)
{
    uint64_t trailIn = carry.TrailTaken;
    uint64_t taken = TakePairs(m.Pairs & ~trailIn);
    uint64_t text = taken | (taken << 1) | trailIn | m.Print;
    uint64_t breaks = NulBreaks(m, text, carry.AfterText);
    carry.TrailTaken = taken >> 63;
    return {text | m.TabLf | breaks, m.Lf | breaks};
}

// NULs at the start of a line, the padding of binary files, change nothing.
// (A pair cannot reach into such a chunk: NUL is no trail byte.)
inline bool NulsAtLineStart(bool allNul, const ChunkCarry& carry) { return allNul && carry.AfterText == 0; }

// Nothing in the chunk is kept and nothing changes the state.
inline bool AllDropped(const ChunkMasks& m, const ChunkCarry& carry)
{
    return (m.Pairs | m.Print | m.Nul | m.TabLf | carry.TrailTaken) == 0;
}

} // namespace
} // namespace hiromoji
