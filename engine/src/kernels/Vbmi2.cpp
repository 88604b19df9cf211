// The chunk kernel for AVX-512 with VBMI2: vpcompressb packs the kept bytes
// of the whole chunk in one instruction, and vpexpandb spreads the bytes
// apart to open a CR slot before each of them for the chunks with line breaks.
#include "Avx512Masks.h"
#include "ChunkLoop.h"

namespace hiromoji {

namespace {

constexpr uint64_t OddBits = ~EvenBits;

// The kept bytes, packed, with one full store: the loop owns ChunkSize bytes
// of scratch past its output.
inline uint8_t* Compress(__m512i bytes, uint64_t keep, uint8_t* out)
{
    _mm512_storeu_si512(out, _mm512_maskz_compress_epi8(keep, bytes));
    return out + _mm_popcnt_u64(keep);
}

// Half a chunk (32 bytes) as 64 slots, slot 2i a CR and slot 2i + 1 byte i;
// the slots kept are the CR of each line break and each kept byte. For the
// bytes 41 0A 42 with 0A a break:
//   slots  0D 41 0D 0A 0D 42    kept  0 1 1 1 0 1   -> 41 0D 0A 42
inline uint8_t* CompressWithCr(__m256i half, uint32_t keep, uint32_t breaks, uint8_t* out)
{
    __m512i slots = _mm512_mask_expand_epi8(_mm512_set1_epi8(0x0D), OddBits, _mm512_castsi256_si512(half));
    return Compress(slots, _pdep_u64(breaks, EvenBits) | _pdep_u64(keep, OddBits), out);
}

struct Vbmi2 : Avx512Masks {
    static constexpr bool Shortcuts = false;
    static uint8_t* Emit(Chunk x, ChunkOutput kept, uint8_t* out, bool crLf)
    {
        __m512i bytes = WithLineFeeds(x);
        if (!crLf)
            return Compress(bytes, kept.Keep, out);
        out = CompressWithCr(_mm512_castsi512_si256(bytes), static_cast<uint32_t>(kept.Keep),
                             static_cast<uint32_t>(kept.LineBreak), out);
        return CompressWithCr(_mm512_extracti64x4_epi64(bytes, 1), static_cast<uint32_t>(kept.Keep >> 32),
                              static_cast<uint32_t>(kept.LineBreak >> 32), out);
    }
};

} // namespace

size_t ScanChunksVbmi2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf)
{
    return ScanChunks<Vbmi2>(carry, bytes, n, out, crLf);
}

} // namespace hiromoji
