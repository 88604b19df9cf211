// The scan rules over the bit masks of one 64-byte chunk (bit i = byte i).
// Included by each kernel's own file, inside its own namespace, so that no
// code built for one instruction set is shared with another.
#pragma once

#include "FastScan.h"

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
// one is taken, counted from the start of their run:
//
//   bytes      82 82 82 82 41      candidate  1 1 1 0 0
//   run start  1  0  0  0  0       taken      1 0 1 0 0   (82 82 | 82 82 | 41)
//
// A run that starts on an odd bit takes its odd bits. Adding the run's start
// bit clears the whole run, which marks the runs that start odd.
//
// Line breaks: text clears the line-start latch; tab, line feed and NUL set
// it; a NUL breaks the line only when the latch is clear. Adding the bits
// just after each text byte to the mask of neutral (dropped) bytes carries
// each one through the neutral bytes that follow, so it lands on the next
// event exactly when the event before was text:
//
//   bytes      41 7F 00 09 00      neutral    0 1 0 0 0
//   after text 0  1  0  0  0       sum        0 0 1 0 0   -> the first NUL breaks
inline ChunkOutput ResolveChunk(const ChunkMasks& m, ChunkCarry& carry)
{
    uint64_t trailIn = carry.TrailTaken ? 1 : 0;
    uint64_t candidates = m.Lead & m.TrailNext & ~trailIn;
    uint64_t starts = candidates & ~(candidates << 1);
    uint64_t oddRuns = candidates & ~(candidates + (starts & ~EvenBits));
    uint64_t taken = (oddRuns & ~EvenBits) | (candidates & ~oddRuns & EvenBits);
    uint64_t text = taken | (taken << 1) | trailIn | m.Print;
    uint64_t setters = m.Tab | m.Lf | m.Nul;
    uint64_t neutral = ~(text | setters);
    uint64_t afterText = (neutral + ((text << 1) | (carry.AtLineStart ? 0 : 1))) & ~neutral;
    uint64_t breaks = m.Lf | (m.Nul & afterText);
    uint64_t events = text | setters;
    if (events != 0)
        carry.AtLineStart = ((text >> (63 - __builtin_clzll(events))) & 1) == 0;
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
