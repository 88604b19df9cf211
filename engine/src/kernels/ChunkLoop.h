// The one chunk loop that every kernel runs, over an instruction-set type.
// Included by each kernel's own file, inside its own namespace, so that no
// code built for one instruction set is shared with another.
//
// An instruction-set type `Isa`, of which the loop makes one (it may hold
// constants in registers), provides:
//   Isa::Chunk                      64 input bytes in registers
//   Chunk Load(const uint8_t* p)
//   bool AllZero(const Chunk&)
//   uint64_t Printable(const Chunk&)             bit i: byte i is 0x20-0x7E
//   void StoreAll(const Chunk&, uint8_t* out)    the 64 bytes as they are
//   ChunkMasks Classify(const Chunk&, uint64_t printable, const uint8_t* p)
//   uint8_t* Emit(const Chunk&, ChunkOutput, uint8_t* out, bool crLf)
//   bool Shortcuts    whether chunks of NULs at a line start, of printable
//                     bytes only, or of dropped bytes only skip the masks; a
//                     kernel whose general path costs less than the branches
//                     mispredicted on mixed input goes without (measured)
//   int Lag           how many chunks are resolved before a chunk is written
#pragma once

#include "ChunkRules.h"

#include <cstring>

namespace hiromoji {
namespace {

// The last 1 to 64 bytes of a block, as a chunk of their own: copied before
// zeros, which no class takes but NUL, and out of the NULs, they are neutral.
// A lead byte at the very end is never kept (no byte follows it to pair
// with, and being kept it would be a trail): it waits for the next block.
template <class Isa, bool CrLf>
uint8_t* ScanTail(const Isa& isa, ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t* out)
{
    alignas(64) uint8_t padded[2 * ChunkSize] = {};
    std::memcpy(padded, bytes, n);
    typename Isa::Chunk chunk = isa.Load(padded);
    ChunkMasks masks = isa.Classify(chunk, isa.Printable(chunk), padded);
    masks.Nul &= ~0ULL >> (ChunkSize - n);
    ChunkOutput kept = ResolveChunk(masks, carry);
    carry.LeadHeld = IsLeadByte(bytes[n - 1]) && ((kept.Keep >> (n - 1)) & 1) == 0;
    return isa.Emit(chunk, kept, out, CrLf);
}

// Chunks resolved but not yet written, oldest first, Isa::Lag of them. The
// writing of a chunk waits on its masks (through table look-ups, or through
// vpcompressb's mask input, some 20 cycles), and the work on the next chunks
// placed before it covers that wait (measured: VBMI2 21% faster with two,
// AVX2 29% with one). An empty place holds zeros with nothing kept, whose
// writing writes only scratch, so writing the oldest needs no branch.
template <class Isa, bool CrLf>
class Backlog {
public:
    static constexpr int Lag = Isa::Lag;
    static_assert(Lag >= 0 && Lag <= 2);

    Backlog(const Isa& isa, uint8_t* out) : Out(out)
    {
        alignas(64) static constexpr uint8_t Zeros[2 * ChunkSize] = {};
        Oldest = Newer = {isa.Load(Zeros), {0, 0}};
    }
    void Push(const Isa& isa, const typename Isa::Chunk& chunk, ChunkOutput kept)
    {
        if constexpr (Lag == 0) {
            Out = isa.Emit(chunk, kept, Out, CrLf);
            return;
        }
        Out = isa.Emit(Oldest.Chunk, Oldest.Kept, Out, CrLf);
        if constexpr (Lag == 2) {
            Oldest = Newer;
            Newer = {chunk, kept};
        } else {
            Oldest = {chunk, kept};
        }
    }
    // Writes every chunk waiting and returns the output's end; the backlog
    // is spent.
    uint8_t* Drain(const Isa& isa)
    {
        if constexpr (Lag >= 1)
            Out = isa.Emit(Oldest.Chunk, Oldest.Kept, Out, CrLf);
        if constexpr (Lag == 2)
            Out = isa.Emit(Newer.Chunk, Newer.Kept, Out, CrLf);
        return Out;
    }

private:
    // Named places rather than an array, so that GCC keeps them in registers.
    struct Waiting {
        typename Isa::Chunk Chunk;
        ChunkOutput Kept;
    };
    uint8_t* Out;
    Waiting Oldest, Newer;
};

// The carry lives in a local: every store through the output may alias
// anything, so kept in memory it would be reloaded each chunk, and the pair
// carry's store-to-load round trip would sit on the loop's critical path.
// The line end is a template argument, decided once per call.
template <class Isa, bool CrLf>
size_t ChunkRun(ChunkCarry& carryOut, const uint8_t* bytes, size_t n, uint8_t*& outEnd, bool blockEnd)
{
    const Isa isa;
    ChunkCarry carry = carryOut;
    Backlog<Isa, CrLf> backlog(isa, outEnd);
    size_t at = 0;
    for (; at + ChunkSize < n; at += ChunkSize) {
        const uint8_t* p = bytes + at;
        typename Isa::Chunk chunk = isa.Load(p);
        if (Isa::Shortcuts && NulsAtLineStart(isa.AllZero(chunk), carry))
            continue;
        uint64_t printable = isa.Printable(chunk);
        if (Isa::Shortcuts && printable == ~0ULL) {
            uint8_t* out = backlog.Drain(isa);
            isa.StoreAll(chunk, out);
            backlog = Backlog<Isa, CrLf>(isa, out + ChunkSize);
            carry = {1, 0, false};
            continue;
        }
        ChunkMasks masks = isa.Classify(chunk, printable, p);
        if (!Isa::Shortcuts || !AllDropped(masks, carry))
            backlog.Push(isa, chunk, ResolveChunk(masks, carry));
    }
    uint8_t* out = backlog.Drain(isa);
    if (blockEnd && at < n) {
        out = ScanTail<Isa, CrLf>(isa, carry, bytes + at, n - at, out);
        at = n;
    }
    carryOut = carry;
    outEnd = out;
    return at;
}

template <class Isa>
size_t ScanChunks(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd)
{
    return crLf ? ChunkRun<Isa, true>(carry, bytes, n, out, blockEnd)
                : ChunkRun<Isa, false>(carry, bytes, n, out, blockEnd);
}

} // namespace
} // namespace hiromoji
