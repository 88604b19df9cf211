// The chunk kernel for AVX-512 (F and BW): one 64-byte register and compares
// straight into masks; the kept bytes are packed with shuffles, which beat
// vpcompressd on widened bytes (vpcompressb needs VBMI2, which many AVX-512
// parts lack).
#include "ChunkPack.h"

#include <immintrin.h>

namespace hiromoji {

namespace {

inline uint64_t Between(__m512i x, uint8_t lo, uint8_t hi)
{
    __m512i shifted = _mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(lo)));
    return _mm512_cmple_epu8_mask(shifted, _mm512_set1_epi8(static_cast<char>(hi - lo)));
}

inline uint64_t Equal(__m512i x, char c) { return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(c)); }

inline uint8_t* Emit(__m512i bytes, ChunkOutput kept, uint8_t* out, bool crLf)
{
    __m128i quarters[4] = {_mm512_extracti32x4_epi32(bytes, 0), _mm512_extracti32x4_epi32(bytes, 1),
                           _mm512_extracti32x4_epi32(bytes, 2), _mm512_extracti32x4_epi32(bytes, 3)};
    return PackChunk(quarters, kept, out, crLf);
}

} // namespace

size_t ScanChunksAvx512(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf)
{
    size_t at = 0;
    for (; at + ChunkSize < n; at += ChunkSize) {
        const uint8_t* p = bytes + at;
        __m512i x = _mm512_loadu_si512(p);
        if (NulsAtLineStart(_mm512_test_epi8_mask(x, x) == 0, carry))
            continue;
        ChunkMasks m;
        m.Print = Between(x, 0x20, 0x7E);
        if (m.Print == ~0ULL) {
            _mm512_storeu_si512(out, x);
            out += ChunkSize;
            carry = {false, false};
            continue;
        }
        m.Lead = Between(x, 0x81, 0x9F) | Between(x, 0xE0, 0xFC);
        m.Nul = Equal(x, 0x00);
        m.Tab = Equal(x, 0x09);
        m.Lf = Equal(x, 0x0A);
        if (AllDropped(m, carry))
            continue;
        uint64_t trail = Between(x, 0x40, 0x7E) | Between(x, 0x80, 0xFC);
        m.TrailNext = (trail >> 1) | (uint64_t{IsTrailByte(p[64])} << 63);
        __m512i bytesOut = _mm512_mask_mov_epi8(x, m.Nul, _mm512_set1_epi8(0x0A));
        out = Emit(bytesOut, ResolveChunk(m, carry), out, crLf);
    }
    return at;
}

} // namespace hiromoji
