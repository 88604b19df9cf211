// The chunk kernel for AVX-512 (F and BW) without VBMI2: compares straight
// into masks; the kept bytes are packed with shuffles, which beat
// vpcompressd on widened bytes.
#include "Avx512Masks.h"
#include "ChunkLoop.h"
#include "ChunkPack.h"

namespace hiromoji {

namespace {

struct Avx512 : Avx512Masks {
    static constexpr bool Shortcuts = true;
    uint8_t* Emit(Chunk x, ChunkOutput kept, uint8_t* out, bool crLf) const
    {
        __m512i bytes = WithLineFeeds(x);
        __m128i quarters[4] = {_mm512_extracti32x4_epi32(bytes, 0), _mm512_extracti32x4_epi32(bytes, 1),
                               _mm512_extracti32x4_epi32(bytes, 2), _mm512_extracti32x4_epi32(bytes, 3)};
        return PackChunk(quarters, kept, out, crLf);
    }
};

} // namespace

size_t ScanChunksAvx512(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd)
{
    return ScanChunks<Avx512>(carry, bytes, n, out, crLf, blockEnd);
}

} // namespace hiromoji
