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

    // High (the sets of bytes of 0x80 or more alone) changes nothing here:
    // the class table answers for every byte alike.
    template <int K, unsigned High = 0>
    static void Masks(const uint8_t* p, const ByteClasses& classes, uint64_t* out)
    {
        for (int k = 0; k < K; ++k)
            out[k] = 0;
        for (int w = 0; w < 8; ++w) {
            uint64_t word = 0;
            for (int j = 0; j < 8; ++j)
                word |= uint64_t{classes.Class[p[8 * w + j]]} << (8 * j);
            for (int k = 0; k < K; ++k)
                out[k] |= Gather(word >> k) << (8 * w);
        }
    }

    // Bit 0 of each of the eight bytes of a word, as eight bits (byte j's to
    // bit j): the multiply adds each bit 8j into bit 56 + j, and nothing
    // else reaches bits 56 to 63.
    static uint64_t Gather(uint64_t bytes) { return ((bytes & Ones) * 0x0102040810204080ULL) >> 56; }

    static uint64_t HighBits(const uint8_t* p)
    {
        uint64_t bits = 0;
        for (int w = 0; w < 8; ++w) {
            uint64_t word = 0;
            for (int j = 0; j < 8; ++j)
                word |= uint64_t{p[8 * w + j]} << (8 * j);
            bits |= Gather(word >> 7) << (8 * w);
        }
        return bits;
    }

    // A lead's continuation bytes by shifting the class bits down, the bytes
    // after the 64 filling the top.
    static Utf8Bits Utf8Classes(const uint8_t* p, const ByteClasses& classes)
    {
        uint64_t m[5];
        Masks<5>(p, classes, m);
        if (m[Utf8Ascii] == ~0ULL)
            return {~0ULL, 0, 0, 0};
        auto cont = [&](int k) { return uint64_t{(classes.Class[p[63 + k]] >> Utf8Cont) & 1u}; };
        uint64_t c = m[Utf8Cont];
        uint64_t c1 = (c >> 1) | cont(1) << 63;
        uint64_t c2 = (c >> 2) | cont(1) << 62 | cont(2) << 63;
        uint64_t c3 = (c >> 3) | cont(1) << 61 | cont(2) << 62 | cont(3) << 63;
        return {m[Utf8Ascii], m[Utf8Lead2] & c1, m[Utf8Lead3] & c1 & c2, m[Utf8Lead4] & c1 & c2 & c3};
    }

    // The class bytes of each unit's high and low byte, eight units to a
    // word, combined byte by byte before their bits are gathered: a unit on
    // a full page, or on page 0 with a low byte that is text, is text; one
    // off page 0, or with its low byte's top bit set, is 0x80 or more.
    template <bool BigEndian>
    static UnitClasses Utf16Classes(const uint8_t* p, const KernelTables& t)
    {
        constexpr int High = BigEndian ? 0 : 1;
        UnitClasses c{0, 0, 0, 0, 0};
        for (int w = 0; w < 8; ++w) {
            uint64_t pages = 0, lows = 0, lowBytes = 0;
            for (int j = 0; j < 8; ++j) {
                const uint8_t* unit = p + 2 * (8 * w + j);
                pages |= uint64_t{t.Pages.Class[unit[High]]} << (8 * j);
                lows |= uint64_t{t.ZeroPageText.Class[unit[1 - High]]} << (8 * j);
                lowBytes |= uint64_t{unit[1 - High]} << (8 * j);
            }
            c.Wide |= Gather(~(pages >> ZeroPage) | (lowBytes >> 7)) << (8 * w);
            c.Text |= Gather((pages >> FullPage) | ((pages >> ZeroPage) & lows)) << (8 * w);
            c.Mixed |= Gather(pages >> MixedPage) << (8 * w);
            c.High |= Gather(pages >> HighSurrogatePage) << (8 * w);
            c.Low |= Gather(pages >> LowSurrogatePage) << (8 * w);
        }
        return c;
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
