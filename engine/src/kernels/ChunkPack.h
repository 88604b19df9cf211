// Packing the kept bytes of a chunk with SSSE3 shuffles, 16 bytes at a time:
// an 8-lane table moves the kept bytes of each half to its front, and a
// second table opens a CR slot before each line feed among them. Included by
// each kernel that has pshufb, inside its own namespace, so it is built for
// that kernel's instruction set only.
#pragma once

#include "ChunkRules.h"

#include <immintrin.h>

namespace hiromoji {

namespace {

// Each table comes twice, for the low and the high half of 16 lanes (the
// high one adds 8 to every lane it takes), so that no add is needed in the
// loop; rows are indexed by 64-bit values, so that an index is one shift or
// an address's scale, never a sign extension.
struct PackTables {
    // For an 8-bit keep mask: the kept lanes, then 80 (a zero) to fill.
    uint8_t CompactLow[256][8], CompactHigh[256][8];
    // For an 8-bit mask of line feeds among packed lanes: 80 (a CR slot)
    // before each of them.
    uint8_t ExpandLow[256][16], ExpandHigh[256][16];
    constexpr PackTables() : CompactLow{}, CompactHigh{}, ExpandLow{}, ExpandHigh{}
    {
        for (int mask = 0; mask < 256; ++mask) {
            int k = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (mask & (1 << bit)) {
                    CompactLow[mask][k] = static_cast<uint8_t>(bit);
                    CompactHigh[mask][k++] = static_cast<uint8_t>(8 + bit);
                }
            for (; k < 8; ++k)
                CompactLow[mask][k] = CompactHigh[mask][k] = 0x80;
            k = 0;
            for (int bit = 0; bit < 8 && k < 16; ++bit) {
                if (mask & (1 << bit)) {
                    ExpandLow[mask][k] = ExpandHigh[mask][k] = 0x80;
                    ++k;
                }
                ExpandLow[mask][k] = static_cast<uint8_t>(bit);
                ExpandHigh[mask][k++] = static_cast<uint8_t>(8 + bit);
            }
            for (; k < 16; ++k)
                ExpandLow[mask][k] = ExpandHigh[mask][k] = 0x80;
        }
    }
};

constexpr PackTables Tables;

inline __m128i Row(const uint8_t (*table)[16], uint64_t i)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table[i]));
}

// The kept bytes of each half of 16 at the front of that half, zeros after.
inline __m128i Compact16(__m128i bytes, uint64_t lo, uint64_t hi)
{
    __m128i index = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Tables.CompactLow[lo]));
    const double* high = reinterpret_cast<const double*>(Tables.CompactHigh[hi]);
    index = _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(index), high));
    return _mm_shuffle_epi8(bytes, index);
}

// The kept bytes of 16, no CR: both halves in one shuffle, stored in two parts.
inline uint8_t* Pack16(__m128i bytes, uint64_t lo, uint64_t hi, uint8_t* out)
{
    __m128i packed = Compact16(bytes, lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    out += __builtin_popcountll(lo);
    _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(packed));
    return out + __builtin_popcountll(hi);
}

// One half's packed lanes, a CR before each of their line feeds: the Expand
// row's 80 lanes shuffle to zero and blend to CR.
inline uint8_t* StoreWithCr(__m128i packed, __m128i row, uint64_t kept, uint64_t feeds, uint8_t* out)
{
    __m128i expanded = _mm_blendv_epi8(_mm_shuffle_epi8(packed, row), _mm_set1_epi8(0x0D), row);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), expanded);
    return out + __builtin_popcountll(kept) + __builtin_popcountll(feeds);
}

// The kept bytes of 16 with a CR before each line break. Every line feed
// among the packed bytes is a line break (a NUL that breaks was turned into
// one, and no trail byte is 0A), and the filler lanes are zero, so the line
// feeds found among the packed lanes are exactly the breaks to open.
inline uint8_t* Pack16WithCr(__m128i bytes, uint64_t lo, uint64_t hi, uint8_t* out)
{
    __m128i packed = Compact16(bytes, lo, hi);
    uint64_t feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_set1_epi8(0x0A))));
    uint64_t feedsLo = feeds & 0xFF, feedsHi = feeds >> 8;
    out = StoreWithCr(packed, Row(Tables.ExpandLow, feedsLo), lo, feedsLo, out);
    return StoreWithCr(packed, Row(Tables.ExpandHigh, feedsHi), hi, feedsHi, out);
}

// Writes the kept bytes of the chunk, given as four 16-byte quarters with
// every breaking NUL already turned into a line feed. With CR LF line ends
// every quarter takes the CR path: a branch on whether it has a line break
// is mispredicted on mixed input often enough to cost more (measured).
inline uint8_t* PackChunk(const __m128i (&quarters)[4], ChunkOutput kept, uint8_t* out, bool crLf)
{
    for (int i = 0; i < 4; ++i) {
        uint64_t lo = (kept.Keep >> (16 * i)) & 0xFF, hi = (kept.Keep >> (16 * i + 8)) & 0xFF;
        out = crLf ? Pack16WithCr(quarters[i], lo, hi, out) : Pack16(quarters[i], lo, hi, out);
    }
    return out;
}

} // namespace
} // namespace hiromoji
