// The chunk kernel in plain C++: eight bytes at a time in a 64-bit word.
#include "ChunkLoop.h"

#include <cstring>

namespace hiromoji {

namespace {

constexpr uint64_t Ones = 0x0101010101010101ULL;
constexpr uint64_t Highs = 0x8080808080808080ULL;

// High bit of each byte set where that byte is not zero; no carry crosses
// a byte, since the low seven bits plus 127 fit.
constexpr uint64_t NonZero(uint64_t x) { return (x | ((x & ~Highs) + 127 * Ones)) & Highs; }

enum ClassBit : uint8_t { LeadBit = 1, TrailBit = 2, PrintBit = 4, NulBit = 8, TabBit = 16, LfBit = 32 };

struct ClassTable {
    uint8_t Bits[256];
    constexpr ClassTable() : Bits{}
    {
        for (int b = 0; b < 256; ++b) {
            auto byte = static_cast<uint8_t>(b);
            Bits[b] = static_cast<uint8_t>((IsLeadByte(byte) ? LeadBit : 0) | (IsTrailByte(byte) ? TrailBit : 0) |
                                           (b >= 0x20 && b <= 0x7E ? PrintBit : 0) | (b == 0 ? NulBit : 0) |
                                           (b == 0x09 ? TabBit : 0) | (b == 0x0A ? LfBit : 0));
        }
    }
};

constexpr ClassTable Classes;

// Bit `bit` of each of the eight class bytes, as eight bits.
constexpr uint64_t Pick(uint64_t classes, int bit) { return (((classes >> bit) & Ones) * 0x0102040810204080ULL) >> 56; }

// One table look-up per byte; the eight class bytes of a word then give
// each mask with one multiply.
ChunkMasks ClassifyBytes(const uint8_t* p)
{
    ChunkMasks m{};
    for (int word = 0; word < 8; ++word) {
        uint64_t classes = 0;
        for (int j = 0; j < 8; ++j)
            classes |= uint64_t{Classes.Bits[p[8 * word + j]]} << (8 * j);
        int shift = 8 * word;
        m.Lead |= Pick(classes, 0) << shift;
        m.TrailNext |= Pick(classes, 1) << shift;
        m.Print |= Pick(classes, 2) << shift;
        m.Nul |= Pick(classes, 3) << shift;
        m.Tab |= Pick(classes, 4) << shift;
        m.Lf |= Pick(classes, 5) << shift;
    }
    m.TrailNext = (m.TrailNext >> 1) | (uint64_t{IsTrailByte(p[64])} << 63);
    return m;
}

// Every kept NUL is a line break, and every line break is written as a line
// feed, so the words are read with their NULs turned into line feeds.
uint64_t WordAt(const uint8_t* p)
{
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x | ((~NonZero(x) & Highs) >> 7) * 0x0A;
}

// Bytes kept, in order, and how many, for each 8-bit mask (a table, since
// a portable build has no popcount instruction to count with).
struct CompactTable {
    uint8_t Index[256][8];
    uint8_t Count[256];
    constexpr CompactTable() : Index{}, Count{}
    {
        for (int mask = 0; mask < 256; ++mask) {
            int k = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (mask & (1 << bit))
                    Index[mask][k++] = static_cast<uint8_t>(bit);
            Count[mask] = static_cast<uint8_t>(k);
        }
    }
};

constexpr CompactTable Compact;

// A word without a line break to mark moves its kept bytes with eight fixed
// copies (no branch per byte); the others go byte by byte, a CR before each break.
uint8_t* EmitBytes(const uint8_t* p, ChunkOutput kept, uint8_t* out, bool crLf)
{
    uint64_t crs = crLf ? kept.LineBreak : 0;
    for (int shift = 0; shift < 64; shift += 8) {
        uint64_t keep = (kept.Keep >> shift) & 0xFF;
        if (keep == 0)
            continue;
        uint8_t bytes[8];
        uint64_t word = WordAt(p + shift);
        std::memcpy(bytes, &word, 8);
        uint64_t cr = (crs >> shift) & 0xFF;
        if (cr == 0) {
            const uint8_t* index = Compact.Index[keep];
            for (int j = 0; j < 8; ++j)
                out[j] = bytes[index[j]];
            out += Compact.Count[keep];
            continue;
        }
        for (; keep != 0; keep &= keep - 1) {
            unsigned i = static_cast<unsigned>(__builtin_ctzll(keep));
            size_t withCr = (cr >> i) & 1;
            out[0] = 0x0D;
            out[withCr] = bytes[i];
            out += 1 + withCr;
        }
    }
    return out;
}

// One table pass classifies the whole chunk, so the printable mask and the
// rest come together; Classify hands back what Printable found.
struct Portable {
    static constexpr bool Shortcuts = true;
    struct Chunk {
        const uint8_t* Bytes;
        mutable ChunkMasks Masks;
    };

    static Chunk Load(const uint8_t* p) { return {p, {}}; }
    static bool AllZero(const Chunk& c)
    {
        uint64_t any = 0;
        for (int word = 0; word < 8; ++word) {
            uint64_t x;
            std::memcpy(&x, c.Bytes + 8 * word, 8);
            any |= x;
        }
        return any == 0;
    }
    static uint64_t Printable(const Chunk& c)
    {
        c.Masks = ClassifyBytes(c.Bytes);
        return c.Masks.Print;
    }
    static void StoreAll(const Chunk& c, uint8_t* out) { std::memcpy(out, c.Bytes, ChunkSize); }
    static ChunkMasks Classify(const Chunk& c, uint64_t, const uint8_t*) { return c.Masks; }
    static uint8_t* Emit(const Chunk& c, ChunkOutput kept, uint8_t* out, bool crLf)
    {
        return EmitBytes(c.Bytes, kept, out, crLf);
    }
};

} // namespace

size_t ScanChunksPortable(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf)
{
    return ScanChunks<Portable>(carry, bytes, n, out, crLf);
}

} // namespace hiromoji
