// The decoders' chunk kernels in plain C++: a class byte per input byte from
// one table, then eight bytes' bits of one class with one multiply.
#include "DecodeChunks.h"

namespace hiromoji {

namespace {

constexpr uint64_t Ones = 0x0101010101010101ULL;

struct Portable {
    static bool AllZero(const uint8_t* p, size_t n)
    {
        uint64_t any = 0;
        for (size_t i = 0; i < n; i += 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        return any == 0;
    }

    template <int K>
    static void Masks(const uint8_t* p, const ByteClasses& classes, uint64_t* out)
    {
        for (int k = 0; k < K; ++k)
            out[k] = 0;
        for (int w = 0; w < 8; ++w) {
            uint64_t word = 0;
            for (int j = 0; j < 8; ++j)
                word |= uint64_t{classes.Class[p[8 * w + j]]} << (8 * j);
            for (int k = 0; k < K; ++k)
                out[k] |= ((((word >> k) & Ones) * 0x0102040810204080ULL) >> 56) << (8 * w);
        }
    }

    // Each word's top bits moved down to bit 0 of its bytes, then gathered
    // into one byte by the multiply of Masks.
    static uint64_t HighBits(const uint8_t* p)
    {
        uint64_t bits = 0;
        for (int w = 0; w < 8; ++w) {
            uint64_t word;
            std::memcpy(&word, p + 8 * w, 8);
            bits |= ((((word >> 7) & Ones) * 0x0102040810204080ULL) >> 56) << (8 * w);
        }
        return bits;
    }

    template <bool BigEndian>
    static uint64_t WideUnits(const uint8_t* p)
    {
        uint64_t wide = 0;
        for (int i = 0; i < 64; ++i) {
            unsigned high = p[2 * i + (BigEndian ? 0 : 1)], low = p[2 * i + (BigEndian ? 1 : 0)];
            wide |= uint64_t{(high | (low & 0x80)) != 0} << i;
        }
        return wide;
    }

    template <bool BigEndian>
    static UnitClasses Utf16Classes(const uint8_t* p, const KernelTables& t)
    {
        uint8_t high[64], low[64];
        for (int i = 0; i < 64; ++i) {
            high[i] = p[2 * i + (BigEndian ? 0 : 1)];
            low[i] = p[2 * i + (BigEndian ? 1 : 0)];
        }
        uint64_t page[5], zeroText;
        Masks<5>(high, t.Pages, page);
        Masks<1>(low, t.ZeroPageText, &zeroText);
        return {page[FullPage] | (page[ZeroPage] & zeroText), page[MixedPage], page[HighSurrogatePage]};
    }

    // The class table gives every set in one pass: no separate range tests.
    static constexpr bool FastRanges = false;
    static uint64_t InRange(const uint8_t* p, uint8_t lo, uint8_t hi)
    {
        uint64_t m = 0;
        for (int i = 0; i < 64; ++i)
            m |= uint64_t{p[i] >= lo && p[i] <= hi} << i;
        return m;
    }

    static unsigned Count(uint64_t x)
    {
        x -= (x >> 1) & 0x5555555555555555ULL;
        x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
        return static_cast<unsigned>((x * Ones) >> 56);
    }
};

} // namespace

const SegmentKernels& PortableSegmentKernels()
{
    static const SegmentKernels kernels = MakeKernels<Portable>("portable");
    return kernels;
}

} // namespace hiromoji
