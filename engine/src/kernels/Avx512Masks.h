// The chunk masks with AVX-512 (F and BW): one 64-byte register and compares
// straight into masks. Included by each kernel built for AVX-512, inside its
// own namespace, so it is built for that kernel's instruction set only.
#pragma once

#include "ChunkRules.h"

#include <immintrin.h>

namespace hiromoji {
namespace {

// A byte in every lane, hidden from the optimiser: GCC would otherwise build
// such a constant again inside the loop, a move and a broadcast each chunk
// (measured: about 8 of the loop's 100 instructions), rather than keep it in
// a register from the start of the call.
inline __m512i Splat(uint8_t b)
{
    __m512i v = _mm512_set1_epi8(static_cast<char>(b));
    asm("" : "+v"(v));
    return v;
}

// The bytes lo-hi: x - lo wraps the bytes below lo past the span.
struct ByteRange {
    __m512i Low, Span;
    ByteRange(uint8_t lo, uint8_t hi) : Low(Splat(lo)), Span(Splat(static_cast<uint8_t>(hi - lo))) {}
    // Of the bytes in `among`, those in the range, or those outside it.
    uint64_t In(__m512i x, uint64_t among = ~0ULL) const
    {
        return _mm512_mask_cmple_epu8_mask(among, _mm512_sub_epi8(x, Low), Span);
    }
    uint64_t Out(__m512i x, uint64_t among) const
    {
        return _mm512_mask_cmpgt_epu8_mask(among, _mm512_sub_epi8(x, Low), Span);
    }
};

// Everything of an instruction-set type but Emit.
struct Avx512Masks {
    using Chunk = __m512i;

    const ByteRange Print{0x20, 0x7E};
    // Lead bytes, 81-9F and E0-FC: 81-FC but A0-DF.
    const ByteRange LeadSpan{0x81, 0xFC}, LeadGap{0xA0, 0xDF};
    // Trail bytes, 40-7E and 80-FC: 40-FC but 7F.
    const ByteRange TrailSpan{0x40, 0xFC};
    const __m512i Del = Splat(0x7F);
    const ByteRange TabLf{0x09, 0x0A};
    const __m512i Lf = Splat(0x0A);

    static Chunk Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static bool AllZero(Chunk x) { return _mm512_test_epi8_mask(x, x) == 0; }
    uint64_t Printable(Chunk x) const { return Print.In(x); }
    static void StoreAll(Chunk x, uint8_t* out) { _mm512_storeu_si512(out, x); }
    // The bytes from p + 1 on, one load, give each byte's next byte.
    ChunkMasks Classify(Chunk x, uint64_t printable, const uint8_t* p) const
    {
        __m512i next = Load(p + 1);
        uint64_t lead = LeadGap.Out(x, LeadSpan.In(x));
        ChunkMasks m;
        m.Pairs = _mm512_mask_cmpneq_epi8_mask(TrailSpan.In(next, lead), next, Del);
        m.Print = printable;
        m.Nul = _mm512_testn_epi8_mask(x, x);
        m.TabLf = TabLf.In(x);
        m.Lf = _mm512_cmpeq_epi8_mask(x, Lf);
        return m;
    }
    // Every kept NUL is a line break, written as a line feed.
    __m512i WithLineFeeds(Chunk x) const { return _mm512_mask_mov_epi8(x, _mm512_testn_epi8_mask(x, x), Lf); }
};

} // namespace
} // namespace hiromoji
