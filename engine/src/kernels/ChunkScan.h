// The fast scanners: the same rules as ScanBlock, worked 64 bytes at a time
// with bit masks. A kernel for one instruction set scans whole chunks only;
// the held-over pair at a block's start and the last bytes of a block go to
// ScanBlock itself, so the rules stay written once.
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
};

// Scans whole chunks of `bytes` while a byte follows the chunk (the pair rule
// looks one byte ahead), writing the kept bytes at `out`, CR LF for each line
// break when crLf is set. Writes up to ChunkSize bytes of scratch past its
// result, and returns how many input bytes it took.
using ChunkFunction = size_t (*)(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf);

size_t ScanChunksPortable(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf);
size_t ScanChunksAvx2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf);
size_t ScanChunksAvx512(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf);
size_t ScanChunksVbmi2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf);

} // namespace hiromoji
