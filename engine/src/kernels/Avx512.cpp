// The chunk kernel for AVX-512 (F and BW) without VBMI2: compares straight
// into masks; the kept bytes are packed with shuffles, which beat
// vpcompressd on widened bytes.
#include "Avx512Masks.h"
#include "ChunkLoop.h"
#include "ChunkPack.h"

namespace hiromoji {

namespace {

struct Avx512 : Avx512Masks {
    static constexpr bool Shortcuts = false;
    static constexpr int Lag = 1;
    uint8_t* Emit(Chunk x, ChunkOutput kept, uint8_t* out, bool crLf) const
    {
        __m512i bytes = WithLineFeeds(x);
        __m128i quarters[4] = {Quarter<0>(bytes), Quarter<1>(bytes), Quarter<2>(bytes), Quarter<3>(bytes)};
        return PackChunk(quarters, kept, out, crLf);
    }
    // A generic shuffle, not _mm512_extracti32x4_epi32: GCC 12's intrinsic
    // takes an undefined operand that -Wuninitialized reports once the loop
    // inlines it; the instruction is the same.
    template <int I>
    static __m128i Quarter(__m512i x)
    {
        __v8di lanes = reinterpret_cast<__v8di>(x);
        return reinterpret_cast<__m128i>(__builtin_shufflevector(lanes, lanes, 2 * I, 2 * I + 1));
    }
};

} // namespace

size_t ScanChunksAvx512(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd)
{
    return ScanChunks<Avx512>(carry, bytes, n, out, crLf, blockEnd);
}

} // namespace hiromoji
