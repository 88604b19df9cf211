// The decoders' chunk kernels for AVX2: each byte set tested 32 bytes at a
// time with two nibble shuffles, and UTF-16 units split by packing.
#include "DecodeChunks.h"

#include <immintrin.h>

namespace hiromoji {

namespace {

struct Avx2 {
    static bool AllZero(const uint8_t* p, size_t n)
    {
        __m256i any = _mm256_setzero_si256();
        for (size_t i = 0; i < n; i += 32)
            any = _mm256_or_si256(any, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)));
        return _mm256_testz_si256(any, any) != 0;
    }

    // Bit h & 7 of row (h << 4 | l) picks the set's member; the row comes
    // from Low or High by the byte's top bit.
    static uint32_t InSet(__m256i x, __m256i nibble, __m256i bit, const ByteSet& set)
    {
        __m256i low = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(set.Low)), nibble);
        __m256i high = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(set.High)), nibble);
        __m256i row = _mm256_blendv_epi8(low, high, x);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit)));
    }

    // A set of bytes of 0x80 or more alone needs its High table only: by
    // the byte with its top bit flipped, which gives 0 for the others
    // (pshufb's index with its top bit set).
    static uint32_t InHighSet(__m256i flipped, __m256i bit, const ByteSet& set)
    {
        __m256i row = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(set.High)), flipped);
        return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit)));
    }

    // High: bit k when set k holds bytes of 0x80 or more alone.
    template <int K, unsigned High = 0>
    static void Masks(const uint8_t* p, const ByteClasses& classes, uint64_t* out)
    {
        MaskSets<K, High>(p, classes.Sets, out);
    }

    template <bool High = false>
    static uint64_t Mask(const uint8_t* p, const ByteSet& set)
    {
        uint64_t m;
        MaskSets<1, High ? 1u : 0u>(p, &set, &m);
        return m;
    }

    template <int K, unsigned High>
    static void MaskSets(const uint8_t* p, const ByteSet* sets, uint64_t* out)
    {
        const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4,
                                              8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        const __m256i fifteen = _mm256_set1_epi8(0x0F);
        __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        __m256i n0 = _mm256_and_si256(x0, fifteen), n1 = _mm256_and_si256(x1, fifteen);
        __m256i b0 = _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(x0, 4), fifteen));
        __m256i b1 = _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(x1, 4), fifteen));
        const __m256i top = _mm256_set1_epi8(-128);
        __m256i f0 = _mm256_xor_si256(x0, top), f1 = _mm256_xor_si256(x1, top);
        for (int k = 0; k < K; ++k)
            if ((High >> k) & 1)
                out[k] = InHighSet(f0, b0, sets[k]) | uint64_t{InHighSet(f1, b1, sets[k])} << 32;
            else
                out[k] = InSet(x0, n0, b0, sets[k]) | uint64_t{InSet(x1, n1, b1, sets[k])} << 32;
    }

    // Bit h >> 4 & 7 of a ByteSet row (h the byte), and the row: pshufb gives
    // 0 for an index with its top bit set, so Low and High each answer for
    // their half of the bytes alone.
    static __m256i RowBit(__m256i x)
    {
        const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4,
                                              8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        return _mm256_shuffle_epi8(bits, _mm256_and_si256(_mm256_srli_epi16(x, 4), _mm256_set1_epi8(0x0F)));
    }
    static __m256i Member(__m256i x, __m256i flipped, __m256i bit, const ByteSet& set)
    {
        __m256i low = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(set.Low)), x);
        __m256i high = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(set.High)), flipped);
        return _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_or_si256(low, high), bit), bit);
    }
    static uint32_t Bits(__m256i x) { return static_cast<uint32_t>(_mm256_movemask_epi8(x)); }

    // 32 units' high and low bytes in order: the shuffle gathers each lane's
    // even bytes into its low half and its odd bytes into its high half,
    // the unpacks pair the halves of the two loads lane by lane, and the
    // permute puts the lanes' quarters back in order.
    template <bool BigEndian>
    static void Split(const uint8_t* p, __m256i& high, __m256i& low)
    {
        const __m256i gather = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10,
                                                12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
        __m256i a = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), gather);
        __m256i b = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), gather);
        __m256i even = _mm256_unpacklo_epi64(a, b), odd = _mm256_unpackhi_epi64(a, b);
        high = _mm256_permute4x64_epi64(BigEndian ? even : odd, 0xD8);
        low = _mm256_permute4x64_epi64(BigEndian ? odd : even, 0xD8);
    }

    static uint64_t HighBits(const uint8_t* p)
    {
        return Bits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))) |
               uint64_t{Bits(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)))} << 32;
    }

    // The leads and continuation bytes are fixed ranges, tested on the
    // bytes and on loads 1 to 3 bytes on, which hold the bytes after each
    // lead (the last 3 are the look-ahead). A continuation byte, 0x80 to
    // 0xBF, is below 0xC0 as a signed byte (-128 to -65 against -64). The
    // ASCII set has no byte of 0x80 or more, so its Low table alone answers
    // (pshufb gives 0 for an index with its top bit set).
    static Utf8Bits Utf8Classes(const uint8_t* p, const ByteClasses& classes)
    {
        const __m256i low = Load(classes.Sets[Utf8Ascii].Low);
        uint32_t ascii[2];
        for (int half = 0; half < 2; ++half) {
            __m256i x = Load(p + 32 * half);
            __m256i bit = RowBit(x);
            __m256i row = _mm256_shuffle_epi8(low, x);
            ascii[half] = Bits(_mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit));
        }
        Utf8Bits b{ascii[0] | uint64_t{ascii[1]} << 32, 0, 0, 0};
        if (b.Ascii == ~0ULL)
            return b;
        for (int half = 0; half < 2; ++half) {
            const uint8_t* q = p + 32 * half;
            auto cont = [&](int k) { return _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), Load(q + k)); };
            __m256i x = Load(q);
            __m256i c1 = cont(1), c12 = _mm256_and_si256(c1, cont(2));
            __m256i three = _mm256_cmpeq_epi8(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xF0))),
                                              _mm256_set1_epi8(static_cast<char>(0xE0)));
            b.Two |= uint64_t{Bits(_mm256_and_si256(Within(x, 0xC2, 0xDF), c1))} << (32 * half);
            b.Three |= uint64_t{Bits(_mm256_and_si256(three, c12))} << (32 * half);
            __m256i four = _mm256_and_si256(Within(x, 0xF0, 0xF4), _mm256_and_si256(c12, cont(3)));
            b.Four |= uint64_t{Bits(four)} << (32 * half);
        }
        return b;
    }

    static __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

    // Each byte: 0xFF when lo <= x <= hi, by x - lo (wrapping) <= hi - lo.
    static __m256i Within(__m256i x, uint8_t lo, uint8_t hi)
    {
        __m256i shifted = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(lo)));
        return _mm256_cmpeq_epi8(_mm256_min_epu8(shifted, _mm256_set1_epi8(static_cast<char>(hi - lo))), shifted);
    }

    // Each half's classes in turn, each reduced to bits as soon as it is
    // found, so that few vectors are held at once. A unit is 0x80 or more
    // when its high byte is not 0 or its low byte's top bit is set.
    template <bool BigEndian>
    static UnitClasses Utf16Classes(const uint8_t* p, const KernelTables& t)
    {
        const __m256i top = _mm256_set1_epi8(-128);
        UnitClasses c{0, 0, 0, 0, 0};
        for (int half = 0; half < 2; ++half) {
            __m256i high, low;
            Split<BigEndian>(p + 64 * half, high, low);
            __m256i surrogate = _mm256_and_si256(high, _mm256_set1_epi8(static_cast<char>(0xFC)));
            c.High |= uint64_t{Bits(_mm256_cmpeq_epi8(surrogate, _mm256_set1_epi8(static_cast<char>(0xD8))))} << (32 * half);
            c.Low |= uint64_t{Bits(_mm256_cmpeq_epi8(surrogate, _mm256_set1_epi8(static_cast<char>(0xDC))))} << (32 * half);
            __m256i zeroPage = _mm256_cmpeq_epi8(high, _mm256_setzero_si256());
            c.Wide |= uint64_t{~Bits(zeroPage) | Bits(low)} << (32 * half);
            __m256i zeroText = _mm256_and_si256(zeroPage, Member(low, _mm256_xor_si256(low, top), RowBit(low),
                                                                 t.ZeroPageText.Sets[0]));
            __m256i highFlipped = _mm256_xor_si256(high, top), highBit = RowBit(high);
            __m256i full = Member(high, highFlipped, highBit, t.Pages.Sets[FullPage]);
            c.Text |= uint64_t{Bits(_mm256_or_si256(full, zeroText))} << (32 * half);
            c.Mixed |= uint64_t{Bits(Member(high, highFlipped, highBit, t.Pages.Sets[MixedPage]))} << (32 * half);
        }
        return c;
    }

    // Bit i: lo <= p[i] <= hi, for 64 bytes; cheaper than a set's test.
    // One byte alone (as the constant arguments make it) is one compare.
    static constexpr bool FastRanges = true;
    static uint64_t InRange(const uint8_t* p, uint8_t lo, uint8_t hi)
    {
        auto half = [&](const uint8_t* q) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
            if (lo == hi)
                return Bits(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(static_cast<char>(lo))));
            __m256i shifted = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(lo)));
            __m256i limit = _mm256_set1_epi8(static_cast<char>(hi - lo));
            return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(shifted, limit), shifted)));
        };
        return half(p) | uint64_t{half(p + 32)} << 32;
    }

    static unsigned Count(uint64_t x) { return static_cast<unsigned>(_mm_popcnt_u64(x)); }
};

} // namespace

const SegmentKernels& Avx2SegmentKernels()
{
    static const SegmentKernels kernels = MakeKernels<Avx2>("avx2");
    return kernels;
}

} // namespace hiromoji
