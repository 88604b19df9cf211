// The chunk kernel for AVX2: 32-byte compares for the masks, shuffles to
// pack the kept bytes.
#include "ChunkLoop.h"
#include "ChunkPack.h"

#include <immintrin.h>

namespace hiromoji {

namespace {

// Per byte: lo <= x <= hi. The add takes lo to -128, so the range is the
// signed bytes below -128 + (hi - lo) + 1. For lo 20, hi 7E: 20 -> 80 (-128),
// 7E -> DE (-34), and 7F -> DF (-33), which is not below -33.
inline __m256i Between(__m256i x, uint8_t lo, uint8_t hi)
{
    __m256i shifted = _mm256_add_epi8(x, _mm256_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(-128 + (hi - lo) + 1)), shifted);
}

inline __m256i Equal(__m256i x, char c) { return _mm256_cmpeq_epi8(x, _mm256_set1_epi8(c)); }

inline uint64_t Bits(__m256i lo, __m256i hi)
{
    return static_cast<uint32_t>(_mm256_movemask_epi8(lo)) |
           (static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(hi))) << 32);
}

// Lead bytes, 81-9F and E0-FC: 81-FC but A0-DF.
inline __m256i Lead(__m256i x) { return _mm256_andnot_si256(Between(x, 0xA0, 0xDF), Between(x, 0x81, 0xFC)); }
// Of the bytes in `among`, the trail bytes, 40-7E and 80-FC: 40-FC but 7F.
inline __m256i Trail(__m256i among, __m256i x)
{
    return _mm256_andnot_si256(Equal(x, 0x7F), _mm256_and_si256(among, Between(x, 0x40, 0xFC)));
}

struct Avx2 {
    static constexpr bool Shortcuts = false;
    static constexpr int Lag = 1;
    struct Chunk {
        __m256i Lo, Hi;
    };

    static __m256i Load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static Chunk Load(const uint8_t* p) { return {Load32(p), Load32(p + 32)}; }
    static bool AllZero(const Chunk& c)
    {
        __m256i any = _mm256_or_si256(c.Lo, c.Hi);
        return _mm256_testz_si256(any, any) != 0;
    }
    static uint64_t Printable(const Chunk& c) { return Bits(Between(c.Lo, 0x20, 0x7E), Between(c.Hi, 0x20, 0x7E)); }
    static void StoreAll(const Chunk& c, uint8_t* out)
    {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), c.Lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), c.Hi);
    }
    // The bytes from p + 1 on, loaded again, give each byte's next byte.
    static ChunkMasks Classify(const Chunk& c, uint64_t printable, const uint8_t* p)
    {
        ChunkMasks m;
        m.Pairs = Bits(Trail(Lead(c.Lo), Load32(p + 1)), Trail(Lead(c.Hi), Load32(p + 33)));
        m.Print = printable;
        m.Nul = Bits(Equal(c.Lo, 0), Equal(c.Hi, 0));
        m.TabLf = Bits(Between(c.Lo, 0x09, 0x0A), Between(c.Hi, 0x09, 0x0A));
        m.Lf = Bits(Equal(c.Lo, 0x0A), Equal(c.Hi, 0x0A));
        return m;
    }
    // Every kept NUL is a line break, written as a line feed.
    static uint8_t* Emit(const Chunk& c, ChunkOutput kept, uint8_t* out, bool crLf)
    {
        __m256i lf = _mm256_set1_epi8(0x0A);
        __m256i lo = _mm256_blendv_epi8(c.Lo, lf, Equal(c.Lo, 0));
        __m256i hi = _mm256_blendv_epi8(c.Hi, lf, Equal(c.Hi, 0));
        __m128i quarters[4] = {_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1),
                               _mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1)};
        return PackChunk(quarters, kept, out, crLf);
    }
};

} // namespace

size_t ScanChunksAvx2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd)
{
    return ScanChunks<Avx2>(carry, bytes, n, out, crLf, blockEnd);
}

} // namespace hiromoji
