// The chunk kernel in plain C++: eight bytes at a time in a 64-bit word.
#include "ChunkLoop.h"

#include <bit>
#include <cstring>

namespace hiromoji {

namespace {

// Four rows of bits tell apart every kind of byte the rules know: a lead
// byte is a trail byte with LeadOrTabLf set, tab and line feed are the bytes
// with LeadOrTabLf set that are no trail byte, and LeadOrTabLf parts line
// feed from NUL among the NulOrLf bytes. Four rows take fewer steps to
// transpose than a row for each of the six kinds.
//   byte           Trail  Print  LeadOrTabLf  NulOrLf
//   00               0      0        0           1
//   09               0      0        1           0
//   0A               0      0        1           1
//   20-3F            0      1        0           0
//   40-7E            1      1        0           0
//   80, A0-DF        1      0        0           0
//   81-9F, E0-FC     1      0        1           0
enum Row { TrailRow, PrintRow, LeadOrTabLfRow, NulOrLfRow, Rows };

constexpr bool InRow(uint8_t b, int row)
{
    switch (row) {
    case TrailRow: return IsTrailByte(b);
    case PrintRow: return b >= 0x20 && b <= 0x7E;
    case LeadOrTabLfRow: return IsLeadByte(b) || b == 0x09 || b == 0x0A;
    default: return b == 0x00 || b == 0x0A;
    }
}

// Spread[j][b]: for byte b at place j of an 8-byte word, bit j of byte r set
// when b is in row r. OR-ing the eight bytes' entries gives a word whose
// byte r is row r's 8-bit mask for that word: no branch and no bit moved
// one at a time. One table per place, so no shift is needed either.
struct SpreadTable {
    uint32_t Spread[8][256];
    constexpr SpreadTable() : Spread{}
    {
        for (int j = 0; j < 8; ++j)
            for (int b = 0; b < 256; ++b)
                for (int r = 0; r < Rows; ++r)
                    if (InRow(static_cast<uint8_t>(b), r))
                        Spread[j][b] |= uint32_t{1} << (8 * r + j);
    }
};

constexpr SpreadTable Spreads;

// The four rows of one word, a row's mask in each byte; a tree, not a chain
// of eight: a chunk's work is longer than the processor's window, so its
// latency counts (a shorter transpose with a longer chain of operations
// measured 20% slower).
inline uint64_t WordRows(const uint8_t* b)
{
    const auto& s = Spreads.Spread;
    return ((s[0][b[0]] | s[1][b[1]]) | (s[2][b[2]] | s[3][b[3]])) |
           ((s[4][b[4]] | s[5][b[5]]) | (s[6][b[6]] | s[7][b[7]]));
}

// Swaps the blocks of `size` bytes of a and b that sit off the diagonal of
// the byte matrix whose rows are a and b: `low` selects the blocks kept in place.
inline void SwapBlocks(uint64_t& a, uint64_t& b, int size, uint64_t low)
{
    uint64_t at = static_cast<uint64_t>(8 * size);
    uint64_t na = (a & low) | ((b & low) << at);
    b = ((a >> at) & low) | (b & ~low);
    a = na;
}

// Rows become masks: bit 8w + j of mask r is bit j of byte r of word w.
// Word w and word w + 4 share a register from the start, w's four bytes
// low (the first round of an 8x8 byte transpose, done by placing); two
// rounds of block swaps, 2 bytes then 1, finish it. Writing T3 for word 3's
// Trail byte (P, L, N for the other rows), the four registers go
//   placed      T0 P0 L0 N0 T4 P4 L4 N4   T1 P1 L1 N1 T5 P5 L5 N5   T2 ..   T3 ..
//   2 bytes     T0 P0 T2 P2 T4 P4 T6 P6   T1 P1 T3 P3 T5 ..         L0 N0 L2 N2 ..   L1 N1 L3 N3 ..
//   1 byte      T0 T1 T2 T3 T4 T5 T6 T7   P0 P1 ..                  L0 L1 ..         N0 N1 ..
inline void RowMasks(const uint8_t* p, uint64_t (&rows)[Rows])
{
    for (int w = 0; w < 4; ++w)
        rows[w] = WordRows(p + 8 * w) | (WordRows(p + 8 * w + 32) << 32);
    SwapBlocks(rows[0], rows[2], 2, 0x0000FFFF0000FFFFULL);
    SwapBlocks(rows[1], rows[3], 2, 0x0000FFFF0000FFFFULL);
    SwapBlocks(rows[0], rows[1], 1, 0x00FF00FF00FF00FFULL);
    SwapBlocks(rows[2], rows[3], 1, 0x00FF00FF00FF00FFULL);
}

// One table look-up per byte gives each word's rows as bytes; a transpose
// then gives each row's 64-bit mask, and the rules' masks follow from the rows.
// Inlined, the masks stay in registers instead of a return through memory
// (GCC would not inline it: 3.5% more instructions on executables).
[[gnu::always_inline]] inline ChunkMasks ClassifyBytes(const uint8_t* p)
{
    uint64_t rows[Rows];
    RowMasks(p, rows);
    uint64_t trail = rows[TrailRow], leadOrTabLf = rows[LeadOrTabLfRow], nulOrLf = rows[NulOrLfRow];
    ChunkMasks m;
    // Bit 7 of a place-7 entry is its Trail bit, the top bit once shifted
    // by 56, where the other rows' bits fall out.
    uint64_t nextTrail = uint64_t{Spreads.Spread[7][p[64]]} << 56;
    m.Pairs = (leadOrTabLf & trail) & ((trail >> 1) | nextTrail);
    m.Print = rows[PrintRow];
    m.Nul = nulOrLf & ~leadOrTabLf;
    m.TabLf = leadOrTabLf & ~trail;
    m.Lf = nulOrLf & leadOrTabLf;
    return m;
}

// Byte i of a word is p[i], whatever the processor's byte order.
inline uint64_t LoadWord(const uint8_t* p)
{
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big)
        x = __builtin_bswap64(x);
    return x;
}

inline void StoreWord(uint64_t x, uint8_t* p)
{
    if constexpr (std::endian::native == std::endian::big)
        x = __builtin_bswap64(x);
    std::memcpy(p, &x, 8);
}

constexpr uint64_t ByteMask(uint64_t bits)
{
    uint64_t mask = 0;
    for (int i = 0; i < 8; ++i)
        if (bits & (1 << i))
            mask |= uint64_t{0xFF} << (8 * i);
    return mask;
}

// Packing the kept bytes of a word to its low end in three steps (the
// compress of Hacker's Delight, 7-4, on bytes): each kept byte moves down by
// the number of dropped bytes below it, one bit of that number per step
// (1, 2, then 4 places). Which bytes move depends on the keep mask only, so
// it is a table. For keep 1010 0110 (bytes 1, 2, 5, 7 kept, with 1, 1, 3, 4
// dropped bytes below them): step 1 moves bytes 1, 2, 5 down one (to 0, 1,
// 4), step 2 moves the one now at 4 down two (to 2), step 3 moves byte 7
// down four (to 3). Each column is an array of its own, so that a row is
// an index scaled by 8 from one base, with no multiply or shift. Stay, the
// kept bytes that step 1 leaves in place, takes the dropped bytes out of the
// word in the same step (byte 7 alone in the example).
struct CompressTable {
    uint64_t Stay[256];
    uint64_t Move[3][256];
    uint8_t Count[256]; // the bits set in each mask
    uint8_t After[256]; // 8 * (Count + 1) mod 64: see PutCrLf
    constexpr CompressTable() : Stay{}, Move{}, Count{}, After{}
    {
        for (int keep = 0; keep < 256; ++keep) {
            uint64_t m = static_cast<uint64_t>(keep);
            uint64_t mk = (~m << 1) & 0xFF; // the dropped bytes below each byte, counted
            for (int step = 0; step < 3; ++step) {
                uint64_t mp = mk ^ (mk << 1);
                mp ^= mp << 2;
                mp ^= mp << 4;
                mp &= 0xFF;
                uint64_t mv = mp & m;
                m = (m ^ mv) | (mv >> (1 << step));
                mk &= ~mp;
                Move[step][keep] = ByteMask(mv);
            }
            Stay[keep] = ByteMask(static_cast<uint64_t>(keep)) & ~Move[0][keep];
            Count[keep] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(keep)));
            After[keep] = static_cast<uint8_t>((8 * Count[keep] + 8) & 63);
        }
    }
};

constexpr CompressTable Compress;

// The kept bytes of a word at its low end; the bytes past them are zero.
inline uint64_t Packed(uint64_t word, uint64_t keep)
{
    uint64_t first = word & Compress.Move[0][keep];
    uint64_t x = (word & Compress.Stay[keep]) | (first >> 8);
    for (int step = 1; step < 3; ++step) {
        uint64_t moved = x & Compress.Move[step][keep];
        x = (x ^ moved) | (moved >> (8 << step));
    }
    return x;
}

// The kept bytes of a word, packed and stored with one 8-byte store (the
// bytes past the kept ones land in the scratch).
inline uint8_t* Pack8(uint64_t word, uint64_t keep, uint8_t* out)
{
    StoreWord(Packed(word, keep), out);
    return out + Compress.Count[keep];
}

constexpr uint64_t Ones = 0x0101010101010101ULL;
constexpr uint64_t Highs = 0x8080808080808080ULL;

// Every NUL turned into a line feed (a kept NUL is a line break). The high
// bit of each byte is set where that byte is not zero: no carry crosses a
// byte, since the low seven bits plus 127 fit.
constexpr uint64_t WithLineFeeds(uint64_t x)
{
    uint64_t nonZero = (x | ((x & ~Highs) + 127 * Ones)) & Highs;
    return x | ((~nonZero & Highs) >> 7) * 0x0A;
}

// CR LF over a line break's place among the packed bytes, the count of the
// kept bytes below it (`below`), then the packed bytes after the break two
// places on; the shift that brings those down is a table's, After[below].
// A break at place 7 is the word's last kept byte: the shift is then 0 and
// the bytes after it land past the word's end, in the scratch.
inline void PutCrLf(uint64_t packed, uint64_t below, uint8_t* out)
{
    static constexpr uint8_t CrLf[2] = {0x0D, 0x0A};
    uint64_t place = Compress.Count[below];
    std::memcpy(out + place, CrLf, 2);
    StoreWord(packed >> Compress.After[below], out + place + 2);
}

// A word with at most one line break, without a branch on whether it has
// one: the packed bytes stored whole, then CR LF at the break. Without a
// break the place is the count of kept bytes, so the later stores land in
// the scratch. For bytes 41 42 00 43, all kept, the NUL a break at place 2:
//   41 42 00 43   then 0D 0A at 2   then 43 at 4   -> 41 42 0D 0A 43
inline uint8_t* PackWithCrLf(uint64_t word, uint64_t keep, uint64_t breaks, uint8_t* out)
{
    uint64_t packed = Packed(word, keep);
    StoreWord(packed, out);
    PutCrLf(packed, keep & (breaks - 1), out);
    return out + Compress.Count[keep] + (breaks != 0 ? 1 : 0);
}

// A word with several line breaks: CR LF at each break in turn, one place
// further on for each CR before it; each break's stores cover all that the
// one before wrote past it. The place of the lowest break counts the kept
// bytes below it, (breaks - 1) & ~breaks. For 41 00 00 42, all kept, the
// NULs breaks at places 1 and 2:
//   41 00 00 42   then 0D 0A at 1, 00 42 at 3   then 0D 0A at 2 + 1, 42 at 5
//   -> 41 0D 0A 0D 0A 42
// Inlined in each word's rare branch: a call there would clobber the
// registers that every word uses (1.4% more instructions on executables).
[[gnu::always_inline]] inline uint8_t* PackWithCrLfs(uint64_t word, uint64_t keep, uint64_t breaks, uint8_t* out)
{
    uint64_t packed = Packed(word, keep);
    StoreWord(packed, out);
    for (; breaks != 0; breaks &= breaks - 1)
        PutCrLf(packed, keep & (breaks - 1) & ~breaks, out++);
    return out + Compress.Count[keep];
}

// Most words have no line break or one (measured on the exe profile: 55% none,
// 39% one); the branch on several is rarely taken, where a branch on any
// was mispredicted about once in three words. Unrolled, the shifts are
// constants (GCC keeps a loop with branches rolled).
uint8_t* EmitBytes(const uint8_t* p, ChunkOutput kept, uint8_t* out, bool crLf)
{
#pragma GCC unroll 8
    for (int shift = 0; shift < 64; shift += 8) {
        uint64_t word = LoadWord(p + shift);
        uint64_t keep = (kept.Keep >> shift) & 0xFF;
        uint64_t breaks = (kept.LineBreak >> shift) & 0xFF;
        if (!crLf)
            out = Pack8(WithLineFeeds(word), keep, out);
        else if ((breaks & (breaks - 1)) != 0)
            out = PackWithCrLfs(word, keep, breaks, out);
        else
            out = PackWithCrLf(word, keep, breaks, out);
    }
    return out;
}

// One table pass, at the load, classifies the whole chunk: a chunk of NULs
// is one whose NUL mask is full, and the printable mask and the rest come
// with it (a test of the bytes for zero before the pass cost as many
// instructions on executables, 6% of whose chunks are NULs, and 1.5% more
// on the other inputs measured).
struct Portable {
    static constexpr bool Shortcuts = true;
    static constexpr int Lag = 1;
    struct Chunk {
        const uint8_t* Bytes;
        ChunkMasks Masks;
    };

    static Chunk Load(const uint8_t* p) { return {p, ClassifyBytes(p)}; }
    static bool AllZero(const Chunk& c) { return c.Masks.Nul == ~0ULL; }
    static uint64_t Printable(const Chunk& c) { return c.Masks.Print; }
    static void StoreAll(const Chunk& c, uint8_t* out) { std::memcpy(out, c.Bytes, ChunkSize); }
    static ChunkMasks Classify(const Chunk& c, uint64_t, const uint8_t*) { return c.Masks; }
    static uint8_t* Emit(const Chunk& c, ChunkOutput kept, uint8_t* out, bool crLf)
    {
        return EmitBytes(c.Bytes, kept, out, crLf);
    }
};

} // namespace

size_t ScanChunksPortable(ChunkCarry& carry, const uint8_t* bytes, size_t n, uint8_t*& out, bool crLf, bool blockEnd)
{
    return ScanChunks<Portable>(carry, bytes, n, out, crLf, blockEnd);
}

} // namespace hiromoji
