// Packing the kept bytes of a chunk with SSSE3 shuffles: an 8-lane table
// moves the kept bytes to the front, and a second table opens a CR lane
// before each line feed among them. Included by each kernel that has
// pshufb, inside its own namespace, so it is built for that kernel's
// instruction set only.
#pragma once

#include "ChunkRules.h"

#include <immintrin.h>

namespace hiromoji {
namespace {

struct PackTables {
    // For an 8-bit keep mask: the kept lanes, then lane 8 (a CR) to fill.
    uint8_t Compact[256][16];
    // For an 8-bit mask of line feeds among packed bytes: lane 15 (a CR)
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
                Compact[mask][k] = 8;
            k = 0;
            for (int bit = 0; bit < 8 && k < 16; ++bit) {
                if (mask & (1 << bit))
                    Expand[mask][k++] = 15;
                Expand[mask][k++] = static_cast<uint8_t>(bit);
            }
            for (; k < 16; ++k)
                Expand[mask][k] = 15;
        }
    }
};

constexpr PackTables Tables;

inline __m128i Row(const uint8_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)); }

// The kept bytes of 16, no CR: both halves in one shuffle, stored in two parts.
inline uint8_t* Pack16(__m128i bytes, uint32_t keep, uint8_t* out)
{
    uint32_t lo = keep & 0xFF, hi = (keep >> 8) & 0xFF;
    __m128i index = _mm_unpacklo_epi64(Row(Tables.Compact[lo]),
                                       _mm_add_epi8(Row(Tables.Compact[hi]), _mm_set1_epi8(8)));
    __m128i packed = _mm_shuffle_epi8(bytes, index);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
    out += __builtin_popcount(lo);
    _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(packed));
    return out + __builtin_popcount(hi);
}

// Eight bytes in the low half, CRs in the high half. Every line feed among
// the packed bytes is a line break: a NUL that breaks was turned into one,
// and the filler lanes are CR.
inline uint8_t* Pack8WithCr(__m128i bytesAndCr, uint32_t keep, uint8_t* out)
{
    __m128i packed = _mm_shuffle_epi8(bytesAndCr, Row(Tables.Compact[keep]));
    uint32_t feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, _mm_set1_epi8(0x0A))));
    __m128i expanded = _mm_shuffle_epi8(packed, Row(Tables.Expand[feeds & 0xFF]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), expanded);
    return out + __builtin_popcount(keep) + __builtin_popcount(feeds & 0xFF);
}

// Writes the kept bytes of the chunk, given as four 16-byte quarters with
// every breaking NUL already turned into a line feed.
inline uint8_t* PackChunk(const __m128i (&quarters)[4], ChunkOutput kept, uint8_t* out, bool crLf)
{
    if (!crLf || kept.LineBreak == 0) {
        for (int i = 0; i < 4; ++i)
            out = Pack16(quarters[i], static_cast<uint32_t>(kept.Keep >> (16 * i)) & 0xFFFF, out);
        return out;
    }
    __m128i cr = _mm_set1_epi8(0x0D);
    for (int i = 0; i < 4; ++i) {
        uint32_t keep = static_cast<uint32_t>(kept.Keep >> (16 * i));
        if (((kept.LineBreak >> (16 * i)) & 0xFFFF) == 0) {
            out = Pack16(quarters[i], keep & 0xFFFF, out);
            continue;
        }
        out = Pack8WithCr(_mm_unpacklo_epi64(quarters[i], cr), keep & 0xFF, out);
        out = Pack8WithCr(_mm_unpackhi_epi64(quarters[i], cr), (keep >> 8) & 0xFF, out);
    }
    return out;
}

} // namespace
} // namespace hiromoji
