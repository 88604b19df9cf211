// Packing the kept bytes of a chunk with SSSE3 shuffles: an 8-lane table
// moves the kept bytes to the front, and a second table opens a CR slot
// before each line feed among them. Included by each kernel that has
// pshufb, inside its own namespace, so it is built for that kernel's
// instruction set only.
#pragma once

#include "ChunkRules.h"

#include <immintrin.h>

namespace hiromoji {
namespace {

struct PackTables {
    // For an 8-bit keep mask: the kept lanes, then 80 (a zero) to fill.
    uint8_t Compact[256][16];
    // For an 8-bit mask of line feeds among packed bytes: 80 (a CR slot)
    // before each of them.
    uint8_t Expand[256][16];
    constexpr PackTables() : Compact{}, Expand{}
    {
        for (int mask = 0; mask < 256; ++mask) {
            int k = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (mask & (1 << bit))
                    Compact[mask][k++] = static_cast<uint8_t>(bit);
            for (; k < 16; ++k)
                Compact[mask][k] = 0x80;
            k = 0;
            for (int bit = 0; bit < 8 && k < 16; ++bit) {
                if (mask & (1 << bit))
                    Expand[mask][k++] = 0x80;
                Expand[mask][k++] = static_cast<uint8_t>(bit);
            }
            for (; k < 16; ++k)
                Expand[mask][k] = 0x80;
        }
    }
};

constexpr PackTables Tables;

inline __m128i Row(const uint8_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)); }

// The kept bytes of each half of 16 at the front of that half, zeros after.
inline __m128i Compact16(__m128i bytes, uint32_t lo, uint32_t hi)
{
    __m128i index = _mm_unpacklo_epi64(Row(Tables.Compact[lo]), _mm_add_epi8(Row(Tables.Compact[hi]), _mm_set1_epi8(8)));
    return _mm_shuffle_epi8(bytes, index);
}

// The kept bytes of 16, no CR: both halves in one shuffle, stored in two parts.
inline uint8_t* Pack16(__m128i bytes, uint32_t keep, uint8_t* out)
{
    uint32_t lo = keep & 0xFF, hi = (keep >> 8) & 0xFF;
    __m128i packed = Compact16(bytes, lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    out += __builtin_popcount(lo);
    _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(packed));
    return out + __builtin_popcount(hi);
}

// Eight packed lanes from `first` on, a CR before each of their line feeds:
// the Expand row's 80 lanes shuffle to zero and blend to CR.
inline uint8_t* StoreWithCr(__m128i packed, int first, uint32_t kept, uint32_t feeds, uint8_t* out)
{
    __m128i index = _mm_add_epi8(Row(Tables.Expand[feeds]), _mm_set1_epi8(static_cast<char>(first)));
    __m128i expanded = _mm_blendv_epi8(_mm_shuffle_epi8(packed, index), _mm_set1_epi8(0x0D), index);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), expanded);
    return out + __builtin_popcount(kept) + __builtin_popcount(feeds);
}

// The kept bytes of 16 with a CR before each line break. Every line feed
// among the packed bytes is a line break (a NUL that breaks was turned into
// one, and no trail byte is 0A), and the filler lanes are zero, so the line
// feeds found among the packed lanes are exactly the breaks to open.
inline uint8_t* Pack16WithCr(__m128i bytes, uint32_t keep, uint8_t* out)
{
    uint32_t lo = keep & 0xFF, hi = (keep >> 8) & 0xFF;
    __m128i packed = Compact16(bytes, lo, hi);
    uint32_t feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_set1_epi8(0x0A))));
    out = StoreWithCr(packed, 0, lo, feeds & 0xFF, out);
    return StoreWithCr(packed, 8, hi, feeds >> 8, out);
}

// Writes the kept bytes of the chunk, given as four 16-byte quarters with
// every breaking NUL already turned into a line feed. With CR LF line ends
// every quarter takes the CR path: a branch on whether it has a line break
// is mispredicted on mixed input often enough to cost more (measured).
inline uint8_t* PackChunk(const __m128i (&quarters)[4], ChunkOutput kept, uint8_t* out, bool crLf)
{
    for (int i = 0; i < 4; ++i) {
        uint32_t keep = static_cast<uint32_t>(kept.Keep >> (16 * i)) & 0xFFFF;
        out = crLf ? Pack16WithCr(quarters[i], keep, out) : Pack16(quarters[i], keep, out);
    }
    return out;
}

} // namespace
} // namespace hiromoji
