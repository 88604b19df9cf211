// The fast scanners: the same rules as ScanBlock, worked 64 bytes at a time
// with bit masks. A kernel for one instruction set scans chunks only; the
// held-over pair at a block's start goes to ScanBlock itself.
#pragma once

#include "hiromoji/Scan.h"

#include <cstddef>
#include <cstdint>

namespace hiromoji {

constexpr size_t ChunkSize = 64;

// What one chunk hands the next, as 0 or 1 so that the rules use them as bits.
struct ChunkCarry {
    uint64_t AfterText;  // the last byte that set or cleared the line-start latch was text
    uint64_t TrailTaken; // the chunk's last byte began a pair: the next chunk's first byte is its trail
    bool LeadHeld;       // set at a block's end: its last byte is a lead byte that waits for the next block
};

// Scans whole chunks of `bytes` while a byte follows the chunk (the pair rule
// looks one byte ahead), writing the kept bytes at `out`, CR LF for each line
// break when crLf is set; at the block's end (blockEnd) the bytes after the
// last such chunk too, as one more chunk. Writes up to ChunkSize bytes of
// scratch past its result, and returns how many input bytes it took.
using ChunkFunction = size_t (*)(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf,
                                 bool blockEnd);

size_t ScanChunksPortable(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd);
size_t ScanChunksAvx2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd);
size_t ScanChunksAvx512(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd);
size_t ScanChunksVbmi2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd);

} // namespace hiromoji
