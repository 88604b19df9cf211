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
    uint64_t Lead;      // IsLeadByte
    uint64_t TrailNext; // bit i: byte i + 1 passes IsTrailByte
    uint64_t Print;     // 0x20-0x7E
    uint64_t Nul, Tab, Lf;
};

struct ChunkOutput {
    uint64_t Keep;      // bytes that reach the output
    uint64_t LineBreak; // of those, the ones written as a line break
};

// Pairs: a lead byte followed by a trail byte, taken greedily from the left.
// Where candidates (lead here, trail next) stand side by side, every second
// one is taken, counted from the start of their run. A run that starts on an
// odd bit takes its odd bits; adding the run's start bit clears the whole
// run, which marks the runs that start odd. Bits in byte order, bit 0 first;
// the byte after the chunk is 00:
//
//   bytes       82 82 41 82 82 82 41 00
//   Lead         1  1  0  1  1  1  0  0
//   TrailNext    1  1  1  1  1  1  0  0
//   candidates   1  1  0  1  1  1  0  0
//   starts       1  0  0  1  0  0  0  0
//   oddRuns      0  0  0  1  1  1  0  0
//   taken        1  0  0  1  0  1  0  0   -> 82 82 | 41 | 82 82 | 82 41 | 00
//
// Returns the first byte of each pair taken.
inline uint64_t TakePairs(const ChunkMasks& m, uint64_t trailIn)
{
    uint64_t candidates = m.Lead & m.TrailNext & ~trailIn;
    uint64_t starts = candidates & ~(candidates << 1);
    uint64_t oddRuns = candidates & ~(candidates + (starts & ~EvenBits));
    return (oddRuns & ~EvenBits) | (candidates & ~oddRuns & EvenBits);
}

// Line breaks: text clears the line-start latch; tab, line feed and NUL set
// it; a NUL breaks the line only when the latch is clear. Adding the bits
// just after each text byte to the mask of neutral (dropped) bytes carries
// each one through the neutral bytes that follow, so it lands on the next
// event exactly when the event before was text. With the latch set on entry:
//
//   bytes       41 7F 00 09 00 41 00
//   text         1  0  0  0  0  1  0
//   setters      0  0  1  1  1  0  1
//   neutral      0  1  0  0  0  0  0
//   text << 1    0  1  0  0  0  0  1
//   sum          0  0  1  0  0  0  1   (the bit at 1 carries through the 7F)
//   afterText    0  0  1  0  0  0  1
//   breaks       0  0  1  0  0  0  1   -> the NUL after the tab does not break
//
// Returns the line breaks and updates the latch for the next chunk.
inline uint64_t LineBreaks(const ChunkMasks& m, uint64_t text, bool& atLineStart)
{
    uint64_t setters = m.Tab | m.Lf | m.Nul;
    uint64_t neutral = ~(text | setters);
    uint64_t afterText = (neutral + ((text << 1) | (atLineStart ? 0 : 1))) & ~neutral;
    uint64_t events = text | setters;
    if (events != 0)
        atLineStart = ((text >> (63 - __builtin_clzll(events))) & 1) == 0;
    return m.Lf | (m.Nul & afterText);
}

inline ChunkOutput ResolveChunk(const ChunkMasks& m, ChunkCarry& carry)
{
    uint64_t trailIn = carry.TrailTaken ? 1 : 0;
    uint64_t taken = TakePairs(m, trailIn);
    uint64_t text = taken | (taken << 1) | trailIn | m.Print;
    uint64_t breaks = LineBreaks(m, text, carry.AtLineStart);
    carry.TrailTaken = (taken >> 63) != 0;
    return {text | m.Tab | breaks, breaks};
}

// NULs at the start of a line, the padding of binary files, change nothing.
// (A pair cannot reach into such a chunk: NUL is no trail byte.)
inline bool NulsAtLineStart(bool allNul, const ChunkCarry& carry) { return allNul && carry.AtLineStart; }

// Nothing in the chunk is kept and nothing changes the state.
inline bool AllDropped(const ChunkMasks& m, const ChunkCarry& carry)
{
    return (m.Lead | m.Print | m.Nul | m.Tab | m.Lf) == 0 && !carry.TrailTaken;
}

} // namespace
} // namespace hiromoji
