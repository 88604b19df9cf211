// The chunk kernel for AVX-512 with VBMI2: vpcompressb packs the kept bytes
// of the whole chunk in one instruction; for CR LF line ends each half of the
// chunk is first spread over 64 slots with vpermt2b, a CR before each byte,
// and the CRs of the line breaks are kept with the bytes.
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

// Slot 2i of a half's 64 slots takes byte 64 of the two-register table (the
// CR register's first byte), slot 2i + 1 takes byte i of the half: from byte
// 0 for the low half, from byte 32 for the high one.
struct SlotIndexes {
    alignas(64) uint8_t Low[64], High[64];
    constexpr SlotIndexes() : Low{}, High{}
    {
        for (int slot = 0; slot < 64; ++slot) {
            Low[slot] = static_cast<uint8_t>(slot % 2 == 0 ? 64 : slot / 2);
            High[slot] = static_cast<uint8_t>(slot % 2 == 0 ? 64 : 32 + slot / 2);
        }
    }
};

constexpr SlotIndexes Slots;

struct Vbmi2 : Avx512Masks {
    static constexpr bool Shortcuts = false;
    static constexpr int Lag = 2;
    const __m512i Cr = Splat(0x0D);
    const __m512i LowSlots = _mm512_load_si512(Slots.Low), HighSlots = _mm512_load_si512(Slots.High);

    // Half a chunk (32 bytes) as 64 slots, slot 2i a CR and slot 2i + 1 byte
    // i; the slots kept are the CR of each line break and each kept byte.
    // pdep takes the low 32 bits of keep and breaks. For the bytes 41 0A 42
    // with 0A a break:
    //   slots  0D 41 0D 0A 0D 42    kept  0 1 1 1 0 1   -> 41 0D 0A 42
    uint8_t* CompressWithCr(__m512i slots, uint64_t keep, uint64_t breaks, uint8_t* out) const
    {
        return Compress(slots, _pdep_u64(breaks, EvenBits) | _pdep_u64(keep, OddBits), out);
    }

    uint8_t* Emit(Chunk x, ChunkOutput kept, uint8_t* out, bool crLf) const
    {
        __m512i bytes = WithLineFeeds(x);
        if (!crLf)
            return Compress(bytes, kept.Keep, out);
        out = CompressWithCr(_mm512_permutex2var_epi8(bytes, LowSlots, Cr), kept.Keep, kept.LineBreak, out);
        return CompressWithCr(_mm512_permutex2var_epi8(bytes, HighSlots, Cr), kept.Keep >> 32, kept.LineBreak >> 32,
                              out);
    }
};

} // namespace

size_t ScanChunksVbmi2(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd)
{
    return ScanChunks<Vbmi2>(carry, bytes, n, out, crLf, blockEnd);
}

} // namespace hiromoji
