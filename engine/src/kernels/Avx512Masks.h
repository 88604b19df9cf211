// The chunk masks with AVX-512 (F and BW): one 64-byte register and compares
// straight into masks. Included by each kernel built for AVX-512, inside its
// own namespace, so it is built for that kernel's instruction set only.
#pragma once

#include "ChunkRules.h"

#include <immintrin.h>

namespace hiromoji {
namespace {

inline uint64_t Between(__m512i x, uint8_t lo, uint8_t hi)
{
    __m512i shifted = _mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(lo)));
    return _mm512_cmple_epu8_mask(shifted, _mm512_set1_epi8(static_cast<char>(hi - lo)));
}

inline uint64_t Equal(__m512i x, char c) { return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(c)); }

// Everything of an instruction-set type but Emit.
struct Avx512Masks {
    using Chunk = __m512i;

    static Chunk Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static bool AllZero(Chunk x) { return _mm512_test_epi8_mask(x, x) == 0; }
    static uint64_t Printable(Chunk x) { return Between(x, 0x20, 0x7E); }
    static void StoreAll(Chunk x, uint8_t* out) { _mm512_storeu_si512(out, x); }
    static ChunkMasks Classify(Chunk x, uint64_t printable, const uint8_t* p)
    {
        ChunkMasks m;
        m.Print = printable;
        m.Lead = Between(x, 0x81, 0x9F) | Between(x, 0xE0, 0xFC);
        uint64_t trail = Between(x, 0x40, 0x7E) | Between(x, 0x80, 0xFC);
        m.TrailNext = (trail >> 1) | (uint64_t{IsTrailByte(p[64])} << 63);
        m.Nul = Equal(x, 0x00);
        m.Tab = Equal(x, 0x09);
        m.Lf = Equal(x, 0x0A);
        return m;
    }
    // Every kept NUL is a line break, written as a line feed.
    static __m512i WithLineFeeds(Chunk x) { return _mm512_mask_mov_epi8(x, Equal(x, 0x00), _mm512_set1_epi8(0x0A)); }
};

} // namespace
} // namespace hiromoji
