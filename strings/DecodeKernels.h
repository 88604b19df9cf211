// Inside the decoders: the tables of their fast paths and the seam between
// the instruction-set kernels (which find where the text is, 64 bytes or
// 64 code units at a time) and the run builder (which holds, converts and
// reports the runs). Not part of the string pipeline's API.
#pragma once

#include "Decoders.h"
#include "Encodings.h"
#include "ZeroedVector.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace hiromoji {

// A set of byte values in the forms the kernels test it: a bit per value,
// and the two nibble tables of the shuffle test (bit h of Low[l] when
// h << 4 | l is in the set, for h 0-7; High for h 8-15; both lanes alike).
struct ByteSet {
    alignas(32) uint8_t Low[32] = {};
    alignas(32) uint8_t High[32] = {};
    uint64_t Bits[4] = {};

    void Add(uint8_t b)
    {
        Bits[b >> 6] |= uint64_t{1} << (b & 63);
        uint8_t h = b >> 4, l = b & 15;
        uint8_t* row = h < 8 ? Low : High;
        row[l] |= static_cast<uint8_t>(1 << (h & 7));
        row[l + 16] |= static_cast<uint8_t>(1 << (h & 7));
    }
    bool Has(uint8_t b) const { return ((Bits[b >> 6] >> (b & 63)) & 1) != 0; }
    friend bool operator==(const ByteSet&, const ByteSet&) = default;
};

// Up to eight sets over one byte stream, and for the portable kernel each
// byte's memberships as the bits of one class byte.
struct ByteClasses {
    ByteSet Sets[8];
    uint8_t Class[256] = {};

    void Add(int set, uint8_t b)
    {
        Sets[set].Add(b);
        Class[b] |= static_cast<uint8_t>(1 << set);
    }
    friend bool operator==(const ByteClasses&, const ByteClasses&) = default;
};

template <class Bits>
inline bool TestBit(const Bits& bits, uint32_t i)
{
    return ((bits[i >> 6] >> (i & 63)) & 1) != 0;
}

enum SjisClass { SjisSingle, SjisFullLead, SjisPartialLead, SjisTrail };
enum EucClass { EucSingle, EucFullLead, EucPartialLead, EucTrail, EucSs2, EucKana, EucSs3 };
// The sets that hold bytes of 0x80 or more alone, by the rows and bytes
// that can hold text (SjisPairRow, EucPairRow, EucSequences).
constexpr unsigned SjisHighSets = 1u << SjisFullLead | 1u << SjisPartialLead;
constexpr unsigned EucHighSets = 1u << EucFullLead | 1u << EucPartialLead | 1u << EucTrail | 1u << EucKana;
enum Utf8Class { Utf8Ascii, Utf8Lead2, Utf8Lead3, Utf8Lead4, Utf8Cont };
// Over the high byte of a UTF-16 unit (its page of 256 code points).
enum PageClass { FullPage, MixedPage, HighSurrogatePage, LowSurrogatePage, ZeroPage };

struct KernelTables {
    ZeroedVector<uint64_t> Text; // CharTables::Text
    // sjis: single text bytes; leads whose every trail makes a text
    // character, leads that make one with some trails only, and the trail
    // bytes of the full leads; each text pair as a bit (lead << 8 | trail).
    ByteClasses Sjis;
    std::vector<uint64_t> SjisPairs;
    // eucjp: the same for JIS X 0208, then 0x8E, the half-width katakana
    // trails, 0x8F; the text pairs and triples (0x8F b1 b2 as b1 << 8 | b2).
    ByteClasses Euc;
    std::vector<uint64_t> EucPairs, EucTriples;
    // The kernels' look-up of a partial lead's pair (lead << 8 | trail): 1
    // for a text pair, at the partial leads' rows only (the others stay 0).
    // One load, where a bit takes a shift and a mask more.
    ZeroedVector<uint8_t> SjisPartialPairs, EucPartialPairs;
    // utf8: printable ASCII and tab; the leads of two-, three- and
    // four-byte sequences; continuation bytes.
    ByteClasses Utf8;
    // utf16: the classes of a unit's high byte; of its low byte, the text
    // bytes of page 0 (set 0). Mixed pages are looked up unit by unit.
    ByteClasses Pages;
    ByteClasses ZeroPageText;
    // 1 for each BMP unit that is a text character: the look-up of a unit on
    // a mixed page, one load where the bit set takes a shift and a mask more.
    std::vector<uint8_t> Utf16Text;

    // For AppendUtf8: each character's UTF-8 packed in a word, first byte
    // lowest. sjis and eucjp: a single byte b at index b, a pair at
    // first << 8 | second (no lead is below 0x80, so the two never meet);
    // eucjp triples at b1 << 8 | b2. IsLead: 1 for a byte that starts a pair.
    // utf16: each unit that is no surrogate, at its value (0 for surrogates).
    ZeroedVector<uint32_t> SjisUtf8, EucUtf8, EucTripleUtf8;
    std::vector<uint32_t> Utf16Utf8;
    uint8_t SjisIsLead[256] = {};
    // Whether each ASCII byte that is text is its own code point: then a
    // stretch of ASCII converts as a copy.
    bool SjisAsciiSame = false, EucAsciiSame = false;
};

// The length of a packed UTF-8 character, from its first byte.
inline unsigned PackedLength(uint32_t packed)
{
    // By the first byte's high nibble; a table, so that no branch guesses.
    static constexpr uint8_t lengths[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    return lengths[(packed >> 4) & 15];
}

// A pair's index (first << 8 | second) or a single byte's, without a branch.
inline uint32_t PairIndex(const uint8_t* c, uint32_t lead)
{
    return (uint32_t{c[0]} << (8 * lead)) | (c[lead] & (0u - lead));
}

// A kernel's task: from From (where a character may start) through whole
// chunks while a chunk and its look-ahead fit before End and Out has room.
// It returns in Reached the position after its last chunk (and after the
// character that crosses that chunk's end), and in Out, in order, the runs
// in [From, Reached) that the run builder needs: every one that starts at
// From or ends at Reached (these may continue a run outside), and of the
// others those with at least Min characters and, when all of them are
// ASCII and the run is no longer than PieceBytes (the piece rule keeps a
// longer one whatever it holds), at least MinAscii.
struct SegmentJob {
    const uint8_t* Block;
    size_t From, End;
    uint64_t Min, MinAscii;
    size_t PieceBytes;
    Segment* Out;
    size_t Capacity; // at least SegmentRoom
    size_t Reached = 0;
    size_t Count = 0;
    bool Long = false; // a segment longer than PieceBytes may be among them
};

// Pushes one chunk can make at most, plus the closing one.
constexpr size_t SegmentRoom = 40;

using SegmentFunction = void (*)(SegmentJob& job, const KernelTables& tables);

// The kernels of one instruction set, indexed by Encoding.
struct SegmentKernels {
    std::string_view Name;
    SegmentFunction Functions[AllEncodings.size()];
};

const SegmentKernels& PortableSegmentKernels();
const SegmentKernels& Avx2SegmentKernels();

} // namespace hiromoji
