// The chunk kernel for AVX2: 32-byte compares for the masks, shuffles to
// pack the kept bytes.
#include "ChunkPack.h"

#include <immintrin.h>

namespace hiromoji {

namespace {

// Per byte: lo <= x <= hi, as an unsigned compare.
inline __m256i Between(__m256i x, uint8_t lo, uint8_t hi)
{
    __m256i shifted = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(lo)));
    __m256i limit = _mm256_set1_epi8(static_cast<char>(hi - lo));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, limit), shifted);
}

inline uint64_t Bits(__m256i lo, __m256i hi)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

struct Classified {
    ChunkMasks Masks;
    __m256i Lo, Hi; // the bytes, NUL turned into line feed
};

inline Classified Classify(const uint8_t* p)
{
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    auto lead = [](__m256i x) { return _mm256_or_si256(Between(x, 0x81, 0x9F), Between(x, 0xE0, 0xFC)); };
    auto trail = [](__m256i x) { return _mm256_or_si256(Between(x, 0x40, 0x7E), Between(x, 0x80, 0xFC)); };
    auto equal = [](__m256i x, char c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)); };
    Classified c;
    c.Masks.Lead = Bits(lead(lo), lead(hi));
    c.Masks.TrailNext = (Bits(trail(lo), trail(hi)) >> 1) | (uint64_t{IsTrailByte(p[64])} << 63);
    c.Masks.Print = Bits(Between(lo, 0x20, 0x7E), Between(hi, 0x20, 0x7E));
    __m256i nulLo = equal(lo, 0), nulHi = equal(hi, 0);
    c.Masks.Nul = Bits(nulLo, nulHi);
    c.Masks.Tab = Bits(equal(lo, 0x09), equal(hi, 0x09));
    c.Masks.Lf = Bits(equal(lo, 0x0A), equal(hi, 0x0A));
    __m256i lf = _mm256_set1_epi8(0x0A);
    c.Lo = _mm256_or_si256(lo, _mm256_and_si256(nulLo, lf));
    c.Hi = _mm256_or_si256(hi, _mm256_and_si256(nulHi, lf));
    return c;
}

inline uint8_t* Emit(const Classified& c, ChunkOutput kept, uint8_t* out, bool crLf)
{
    __m128i quarters[4] = {_mm256_castsi256_si128(c.Lo), _mm256_extracti128_si256(c.Lo, 1),
                           _mm256_castsi256_si128(c.Hi), _mm256_extracti128_si256(c.Hi, 1)};
    return PackChunk(quarters, kept, out, crLf);
}

} // namespace

size_t ScanChunksAvx2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf)
{
    size_t at = 0;
    for (; at + ChunkSize < n; at += ChunkSize) {
        const uint8_t* p = bytes + at;
        __m256i any = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
        if (NulsAtLineStart(_mm256_testz_si256(any, any) != 0, carry))
            continue;
        Classified c = Classify(p);
        if (c.Masks.Print == ~0ULL) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), c.Lo);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), c.Hi);
            out += ChunkSize;
            carry = {false, false};
        } else if (!AllDropped(c.Masks, carry)) {
            out = Emit(c, ResolveChunk(c.Masks, carry), out, crLf);
        }
    }
    return at;
}

} // namespace hiromoji
