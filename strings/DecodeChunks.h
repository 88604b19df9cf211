// Where the text is, a chunk at a time: for each reading, the bit masks of
// the bytes (or code units) that belong to text characters and of those that
// start one, then the runs of set bits as segments. Included by each
// instruction set's own file, inside its own namespace, so that no code
// built for one instruction set is shared with another.
//
// An instruction-set type `Isa` provides:
//   bool AllZero(const uint8_t* p, size_t n)          n is 64 or 128
//   template <int K, unsigned High> void Masks(const uint8_t* p, const ByteClasses&, uint64_t* out)
//                                                     bit i of out[k]: p[i] is in set k (64 bytes);
//                                                     High: the sets of bytes of 0x80 or more alone
//   template <bool BigEndian> UnitClasses Utf16Classes(const uint8_t* p, const KernelTables&)
//                                                     the classes of 64 units (128 bytes), and
//                                                     which are 0x80 or more
//   unsigned Count(uint64_t)                          set bits
//   uint64_t HighBits(const uint8_t* p)               bit i: p[i] >= 0x80 (64 bytes)
//   Utf8Bits Utf8Classes(const uint8_t* p, const ByteClasses&)
//                                                     the UTF-8 classes of 64 bytes (below)
//   FastRanges, uint64_t InRange(const uint8_t* p, uint8_t lo, uint8_t hi),
//   uint64_t Mask<High>(const uint8_t* p, const ByteSet&) whether a range test beats the
//                                                     class sets; the test, and one
//                                                     set's (64 bytes; when FastRanges)
//
// The rules that the masks follow are the reference decoder's (Decoders.cpp);
// how each is found is told above its encoding below.
#pragma once

#include "DecodeKernels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace hiromoji {
namespace {

constexpr uint64_t EvenBits = 0x5555555555555555ULL;

inline unsigned Low(uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }

// Of 64 UTF-16 units: text by their page (a full page, or page 0 and a text
// low byte), on a page that must be looked up unit by unit, high and low
// surrogates, and 0x80 or more.
struct UnitClasses {
    uint64_t Text, Mixed, High, Low, Wide;
};

// Of a chunk's bits, those a Classify may look at for the starts of
// characters. skip: its first positions, which belong to a character that
// started before it (the carry) or, in a job's last chunk (Overlap), to
// chunks already seen. The pairs and single bytes always leave them out; a
// carried position (a later byte of a multi-byte character, a low
// surrogate) can start none of the kinds of character that Keep guards
// (ASCII, UTF-8 leads, EUC-JP's 0x8E and 0x8F, BMP units), so only an
// overlapping chunk needs it.
template <bool Overlap>
inline uint64_t Keep(uint64_t skip)
{
    return Overlap ? ~skip : ~uint64_t{0};
}

// Of 64 bytes: the ASCII text bytes, and the leads of two-, three- and
// four-byte sequences that have enough continuation bytes after them (the
// bytes after the 64 count). None but Ascii when every byte is ASCII text.
struct Utf8Bits {
    uint64_t Ascii, Two, Three, Four;
};

struct ChunkBits {
    uint64_t Text;     // bit i: byte or unit i belongs to a text character
    uint64_t Starts;   // bit i: one starts there
    uint64_t Wide = 0; // UTF-16: bit i: unit i is 0x80 or more
};

// Pairs where candidates (bit i: a pair that is a text character starts at
// i) stand side by side: the scan takes them greedily from the left, so
// each run of candidates gives every second one counted from its start. A
// run that starts on an odd bit takes its odd bits; adding each run's start
// bit clears the whole run, which marks the runs that start odd.
//
//   bytes      88 9F 88 9F 41   candidate  1 1 1 1 0   (889F, 9F88, 889F, 9F41 are kanji)
//   run start  1  0  0  0  0    taken      1 0 1 0 0   (88 9F | 88 9F | 41)
inline uint64_t TakePairs(uint64_t candidates)
{
    uint64_t starts = candidates & ~(candidates << 1);
    uint64_t oddRuns = candidates & ~(candidates + (starts & ~EvenBits));
    return (oddRuns & ~EvenBits) | (candidates & ~oddRuns & EvenBits);
}

// The run that reaches the end of the chunks seen so far.
struct OpenRun {
    bool Open = false;
    size_t Start = 0;
    uint64_t Chars = 0;
};

// Bit i set when bits i .. i + length - 1 of t are all set, the bits above
// bit 63 counting as set (the chunk's top run may go on in the next one).
//
//   t 0111 0110 (bit 0 right), length 2:   t & t >> 1 = 0111 0110 & 0011 1011 = 0011 0010
inline uint64_t Erode(uint64_t t, unsigned length)
{
    auto down = [](uint64_t x, unsigned k) { return (x >> k) | ~(~uint64_t{0} >> k); };
    if (length == 2) // the usual minimum of two characters, without the loop
        return t & down(t, 1);
    uint64_t e = t;
    unsigned have = 1;
    while (have * 2 <= length) {
        e &= down(e, have);
        have *= 2;
    }
    if (have < length)
        e &= down(e, length - have);
    return e;
}

// What the runs of a job are kept by, copied out of the job (the stores of
// segments could change the job's fields as far as the compiler knows).
// Plain: a run with this many characters passes both minimums.
struct KeepRule {
    size_t From;
    uint64_t Min, Plain;
    size_t PieceBytes;
    unsigned MinBits;
    unsigned ShortBelow;
    unsigned LongBits;
};

// ShortBelow: below how many units a run of ASCII alone is dropped by its
// bits (see PlainShort), 0 for none. Only where a character of ASCII is one
// unit, no such run is longer than a piece, and the higher minimum is small
// and at most twice the lower and one, which keeps different runs apart.
// LongBits: from how many units a run that ends in its chunk is longer than
// a piece, 0 when none can be (a piece of 63 units or more).
inline KeepRule MakeRule(const SegmentJob& job, size_t unit)
{
    KeepRule rule{job.From, job.Min, std::max(job.Min, job.MinAscii), job.PieceBytes,
                  static_cast<unsigned>(std::clamp<uint64_t>(job.Min, 1, 64)), 0, 0};
    if (job.PieceBytes < 63 * unit)
        rule.LongBits = static_cast<unsigned>(job.PieceBytes / unit + 1);
    if (rule.Plain > rule.MinBits && rule.Plain <= std::min<uint64_t>(8, 2 * rule.MinBits + 1) &&
        (rule.Plain - 1) * unit <= rule.PieceBytes)
        rule.ShortBelow = static_cast<unsigned>(rule.Plain);
    return rule;
}

// Turns a job's chunks into its segments. With TwoMinimums (the minimum for
// runs of ASCII only above the other) a run short of it is kept when it
// holds a character that is no ASCII, or is longer than a piece.
template <class Isa, class Enc, bool TwoMinimums>
class RunWalk {
public:
    RunWalk(const SegmentJob& job, const uint8_t* block, Segment* out)
        : Rule(MakeRule(job, Enc::Unit)),
          Block(block), Out(out), Open{true, job.From, 0}, Long(Rule.PieceBytes < 64 * Enc::Unit)
    {
    }

    // One chunk at block position base, whose bytes are at p. The open run
    // goes on through the chunk's first set bits; the one a job opens at its
    // start is kept whatever it holds (it may continue a run outside). Then
    // only the runs long enough in bits, or reaching bit 63, are looked at;
    // adding each one's first bit to t clears the run and sets the bit after
    // it (none for the top run, which stays open):
    //
    //   t 0011 1011 (bit 0 right), picked 0000 1000:   t + picked 0100 0011, & ~t 0100 0000
    //
    // Always inlined in the chunk loop, which the compiler would otherwise
    // leave calling it for some encodings.
    [[gnu::always_inline]] void Chunk(ChunkBits bits, size_t base, const uint8_t* p)
    {
        uint64_t t = bits.Text;
        if (Open.Open) {
            if (~t == 0) {
                Open.Chars += Isa::Count(bits.Starts);
                return;
            }
            unsigned end = Low(~t);
            uint64_t below = (uint64_t{1} << end) - 1;
            Open.Chars += Isa::Count(bits.Starts & below);
            Open.Open = false;
            Crossing({Open.Start, base + end * Enc::Unit, Open.Chars});
            t &= ~below;
        }
        uint64_t picked = t & ~(t << 1) & Erode(t, Rule.MinBits);
        if (picked == 0)
            return;
        if (TwoMinimums && Rule.ShortBelow != 0) {
            // Each run of ASCII alone that PlainShort leaves has ShortBelow
            // units or more, each a character: the higher minimum's (and
            // no more than a piece's). So the lower minimum alone keeps or
            // drops every run. UTF-16 drops them in the walk instead: its
            // runs are seldom ASCII, and taking them out of picked would
            // make the walk wait for the wide units.
            uint64_t shorts = PlainShort(t, picked, Enc::template Wide<Isa>(p, bits) & t);
            if constexpr (Enc::Unit == 1)
                ChunkRuns<By::Min>(picked & ~shorts, bits.Starts, t, 0, base);
            else
                ChunkRuns<By::Shorts>(picked, bits.Starts, t, shorts, base);
            return;
        }
        uint64_t wide = TwoMinimums ? Enc::template Wide<Isa>(p, bits) : 0;
        if (TwoMinimums && Rule.LongBits != 0)
            wide |= picked & Erode(t, Rule.LongBits); // a run longer than a piece: as if wide at its start
        ChunkRuns<TwoMinimums ? By::Wide : By::Min>(picked, bits.Starts, t, wide, base);
    }

    Segment* Next() const { return Out; }
    bool IsOpen() const { return Open.Open; }
    // Whether a segment may be longer than a piece: only one that began in
    // an earlier chunk can be, unless a piece is shorter than a chunk.
    bool MayBeLong() const { return Long; }

    // The job's end: the open run, if any, reaches `reached`.
    void End(size_t reached)
    {
        if (Open.Open && Open.Start != reached) {
            *Out++ = {Open.Start, reached, Open.Chars};
            Long |= reached - Open.Start > Rule.PieceBytes;
        }
    }

private:
    // Of the picked runs, those that the higher minimum drops whatever the
    // walk would find: shorter than Rule.ShortBelow units, none of them
    // wide (so each an ASCII character). Adding each run's start to t
    // without its wide units carries up to the run's first wide unit, which
    // t holds (or stays at its start when that is wide), or past its end
    // when it has none: that bit after the end, k places above the start,
    // marks a run of k units with no wide one.
    //
    //   t 0110 1110 (bit 0 right), wide 0100 0000, picked 0010 0010
    //   0010 1110 + 0010 0010 = 0101 0000; & ~t: 0001 0000, the end of the
    //   run at bit 1 (3 units); >> 3 gives its start, dropped for 4.
    //   The run at bit 5 stopped at its wide unit, bit 6.
    //
    // A bit after an end k places above a start other than its own run's
    // would need two runs in k bits with a gap between: at least twice the
    // lower minimum and one, which ShortBelow rules out.
    uint64_t PlainShort(uint64_t t, uint64_t picked, uint64_t wide) const
    {
        uint64_t ends = ((t & ~wide) + picked) & ~t;
        uint64_t shorts = 0;
        for (unsigned k = Rule.MinBits; k < Rule.ShortBelow; ++k)
            shorts |= ends >> k;
        return picked & shorts;
    }

    // What keeps a picked run besides the lower minimum: nothing; with
    // Wide, the higher minimum when it has no wide unit; with Shorts, not
    // starting at a bit of PlainShort's.
    enum class By { Min, Wide, Shorts };

    // The picked runs of a chunk.
    template <By Rest>
    void ChunkRuns(uint64_t picked, uint64_t starts, uint64_t t, uint64_t units, size_t base)
    {
        uint64_t after = (t + picked) & ~t;
        if ((starts & t) == t) // t may have lost the open run's starts
            Runs<true, Rest>(picked, after, t, units, base);
        else
            Runs<false, Rest>(picked, after, starts, units, base);
    }

    // The runs that start at the bits of picked and end before the bits of
    // after (in order). Each run but one that reaches bit 63 has its bit in
    // after; that one stays open. With Single, every bit of t starts a
    // character. units, by Rest: with Wide, the chunk's units that are no
    // ASCII characters, and the start of each run longer than a piece,
    // which the lower minimum keeps alike; with Shorts, the starts of the
    // runs to drop.
    template <bool Single, By Rest>
    void Runs(uint64_t picked, uint64_t after, uint64_t starts, uint64_t units, size_t base)
    {
        Segment* out = Out;
        for (; after != 0; picked &= picked - 1, after &= after - 1) {
            size_t start = Low(picked), end = Low(after);
            uint64_t span = (uint64_t{1} << end) - (uint64_t{1} << start);
            uint64_t chars = Single ? end - start : Isa::Count(starts & span);
            *out = {base + start * Enc::Unit, base + end * Enc::Unit, chars};
            if constexpr (Rest == By::Wide)
                out += chars >= ((units & span) != 0 ? Rule.Min : Rule.Plain);
            else if constexpr (Rest == By::Shorts)
                out += chars >= Rule.Min && ((units >> start) & 1) == 0;
            else
                out += chars >= Rule.Min;
        }
        Out = out;
        if (picked != 0) {
            unsigned start = Low(picked);
            Open = {true, base + start * Enc::Unit, Isa::Count(starts >> start)};
        }
    }

    // A run that began in an earlier chunk; with two minimums its bytes are
    // looked at one by one when it is short of the higher.
    void Crossing(Segment run)
    {
        *Out = run;
        Long |= run.End - run.Start > Rule.PieceBytes;
        if (run.Start == Rule.From)
            Out += run.Chars > 0;
        else if (!TwoMinimums || run.Chars >= Rule.Plain)
            Out += run.Chars >= Rule.Min;
        else
            Out += run.Chars >= Rule.Min &&
                   (run.End - run.Start > Rule.PieceBytes || !Enc::AllAscii(Block + run.Start, Block + run.End));
    }

    const KeepRule Rule;
    const uint8_t* const Block;
    Segment* Out;
    OpenRun Open;
    bool Long;
};

// The bytes after the last whole chunk, short of a chunk and its
// look-ahead: one more chunk that ends where the look-ahead ends the block,
// over bytes already seen, which it skips (the open run goes on through
// them). Returns the position after it.
template <class Isa, class Enc, class Walk>
size_t LastChunk(Walk& walk, const uint8_t* block, size_t at, size_t end, unsigned& carry, const KernelTables& tables)
{
    constexpr size_t Need = Enc::ChunkBytes + Enc::Lookahead;
    size_t back = (at + Need - end + Enc::Unit - 1) / Enc::Unit * Enc::Unit;
    size_t from = at - back;
    uint64_t skip = (uint64_t{1} << (back / Enc::Unit + carry)) - 1;
    ChunkBits bits = Enc::template Classify<Isa, true>(block + from, skip, carry, tables);
    if (!walk.IsOpen())
        bits.Text &= ~skip;
    walk.Chunk(bits, from, block + from);
    return from + Enc::ChunkBytes;
}

// Carry: how many bytes (units for UTF-16) at the start of the next chunk
// belong to the character that the chunk's last bytes start.
template <class Isa, class Enc, bool TwoMinimums>
void WalkChunks(SegmentJob& job, const KernelTables& tables)
{
    constexpr size_t Bytes = Enc::ChunkBytes;
    constexpr size_t Need = Bytes + Enc::Lookahead;
    const uint8_t* const block = job.Block;
    const size_t end = job.End;
    RunWalk<Isa, Enc, TwoMinimums> walk(job, block, job.Out);
    const Segment* last = job.Out + (job.Capacity - SegmentRoom);
    size_t at = job.From;
    unsigned carry = 0;
    while (end - at >= Need && walk.Next() <= last) {
        ChunkBits bits = Enc::template Classify<Isa, false>(block + at, (uint64_t{1} << carry) - 1, carry, tables);
        walk.Chunk(bits, at, block + at);
        at += Bytes;
    }
    if (end < at) // cannot happen: Need covers every chunk
        at = end;
    bool room = walk.Next() <= last; // the loop may have stopped for room, not for bytes
    if (room && at != job.From && end - at < Need && at + (carry + 1) * Enc::Unit + Enc::Lookahead <= end)
        at = LastChunk<Isa, Enc>(walk, block, at, end, carry, tables);
    size_t reached = at + carry * Enc::Unit;
    walk.End(reached);
    job.Reached = reached;
    job.Count = static_cast<size_t>(walk.Next() - job.Out);
    job.Long = walk.MayBeLong();
}

template <class Isa, class Enc>
void SegmentChunks(SegmentJob& job, const KernelTables& tables)
{
    if (job.MinAscii > job.Min)
        WalkChunks<Isa, Enc, true>(job, tables);
    else
        WalkChunks<Isa, Enc, false>(job, tables);
}

// The pair at p as an index, first byte high.
inline uint32_t PairAt(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

// What the 8-bit encodings share: the byte after a run ends it, and a
// character that is no ASCII starts with a byte of 0x80 or more.
struct ByteUnits {
    static constexpr size_t Unit = 1;
    static uint32_t TerminatorAt(const uint8_t* p) { return p[0]; }
    template <class Isa>
    static uint64_t Wide(const uint8_t* p, const ChunkBits&)
    {
        return Isa::HighBits(p);
    }
    static bool AllAscii(const uint8_t* p, const uint8_t* end)
    {
        for (; p != end; ++p)
            if (*p >= 0x80)
                return false;
        return true;
    }
};

// Shift-JIS. Candidates: a full lead before any trail byte, or a partial
// lead whose pair is in the bit set (looked up only before a trail byte, as
// every pair in the set ends with one). Pairs by TakePairs; a byte that a pair
// does not take is text when it is a single text byte (leads are not).
struct SjisChunks : ByteUnits {
    static constexpr size_t ChunkBytes = 64, Lookahead = 1;

    template <class Isa, bool Overlap>
    [[gnu::always_inline]] static ChunkBits Classify(const uint8_t* p, uint64_t skip, unsigned& carry,
                                                     const KernelTables& t)
    {
        if (skip == 0 && Isa::AllZero(p, 64))
            return {0, 0};
        uint64_t m[4];
        Isa::template Masks<4, SjisHighSets>(p, t.Sjis, m);
        uint64_t single = m[SjisSingle];
        if (skip == 0 && single == ~0ULL)
            return {~0ULL, ~0ULL};
        uint64_t trailNext = (m[SjisTrail] >> 1) | (uint64_t{(t.Sjis.Class[p[64]] >> SjisTrail) & 1u} << 63);
        uint64_t candidates = m[SjisFullLead] & trailNext;
        for (uint64_t partial = m[SjisPartialLead] & trailNext; partial != 0; partial &= partial - 1) {
            unsigned i = Low(partial);
            candidates |= uint64_t{t.SjisPartialPairs[PairAt(p + i)]} << i;
        }
        uint64_t taken = TakePairs(candidates & ~skip);
        uint64_t consumed = (taken << 1) | skip;
        uint64_t starts = taken | (single & ~consumed);
        carry = static_cast<unsigned>(taken >> 63);
        return {starts | consumed, starts};
    }
};

// EUC-JP. 0x8E and 0x8F are never the second or third byte of a
// character, so the scan always stops on them: a kana pair (0x8E and a
// kana byte) or a JIS X 0212 triple in the bit set is taken wherever it
// starts. The JIS X 0208 candidates (found as Shift-JIS's) that those and
// the carry leave are taken by TakePairs.
struct EucChunks : ByteUnits {
    static constexpr size_t ChunkBytes = 64, Lookahead = 2;

    template <class Isa, bool Overlap>
    [[gnu::always_inline]] static ChunkBits Classify(const uint8_t* p, uint64_t skip, unsigned& carry,
                                                     const KernelTables& t)
    {
        if (skip == 0 && Isa::AllZero(p, 64))
            return {0, 0};
        uint64_t m[7];
        if constexpr (Isa::FastRanges) {
            Isa::template Masks<EucSs2, EucHighSets>(p, t.Euc, m); // the sets before the fixed bytes
            m[EucKana] = Isa::template Mask<true>(p, t.Euc.Sets[EucKana]);
            m[EucSs2] = Isa::InRange(p, 0x8E, 0x8E);
            m[EucSs3] = Isa::InRange(p, 0x8F, 0x8F);
        } else {
            Isa::template Masks<7>(p, t.Euc, m);
        }
        uint64_t single = m[EucSingle];
        if (skip == 0 && single == ~0ULL)
            return {~0ULL, ~0ULL};
        const uint8_t next = p[64];
        uint64_t trailNext = (m[EucTrail] >> 1) | (uint64_t{(t.Euc.Class[next] >> EucTrail) & 1u} << 63);
        uint64_t kanaNext = (m[EucKana] >> 1) | (uint64_t{(t.Euc.Class[next] >> EucKana) & 1u} << 63);
        uint64_t kana = m[EucSs2] & kanaNext & Keep<Overlap>(skip);
        uint64_t triples = 0;
        for (uint64_t ss3 = m[EucSs3] & Keep<Overlap>(skip); ss3 != 0; ss3 &= ss3 - 1) {
            unsigned i = Low(ss3);
            triples |= uint64_t{TestBit(t.EucTriples, p[i + 1] << 8 | p[i + 2])} << i;
        }
        uint64_t candidates = m[EucFullLead] & trailNext;
        for (uint64_t partial = m[EucPartialLead] & trailNext; partial != 0; partial &= partial - 1) {
            unsigned i = Low(partial);
            candidates |= uint64_t{t.EucPartialPairs[PairAt(p + i)]} << i;
        }
        uint64_t consumed = skip | (kana << 1) | (triples << 1) | (triples << 2);
        uint64_t taken = TakePairs(candidates & ~consumed);
        consumed |= taken << 1;
        uint64_t starts = taken | kana | triples | (single & ~consumed);
        carry = static_cast<unsigned>(((taken | kana) >> 63) + ((triples >> 63) << 1) + ((triples >> 62) & 1));
        return {starts | consumed, starts};
    }
};

// UTF-8: self-synchronising, so each lead byte is tried where it stands:
// first by the masks (a lead of its length before enough continuation
// bytes), then by its code point (no overlong form, a text character).
struct Utf8Chunks : ByteUnits {
    static constexpr size_t ChunkBytes = 64, Lookahead = 3;

    template <class Isa, bool Overlap>
    [[gnu::always_inline]] static ChunkBits Classify(const uint8_t* p, uint64_t skip, unsigned& carry,
                                                     const KernelTables& t)
    {
        if (skip == 0 && Isa::AllZero(p, 64))
            return {0, 0};
        Utf8Bits m = Isa::Utf8Classes(p, t.Utf8);
        if (skip == 0 && m.Ascii == ~0ULL)
            return {~0ULL, ~0ULL};
        uint64_t starts = m.Ascii & Keep<Overlap>(skip);
        uint64_t text = starts | skip;
        uint64_t leads2 = m.Two & Keep<Overlap>(skip), leads3 = m.Three & Keep<Overlap>(skip);
        uint64_t leads4 = m.Four & Keep<Overlap>(skip);
        if ((leads2 | leads3 | leads4) == 0) {
            carry = 0;
            return {text, starts};
        }
        uint64_t two = 0, three = 0, four = 0;
        for (uint64_t lead = leads2; lead != 0; lead &= lead - 1) {
            unsigned i = Low(lead);
            uint32_t cp = (p[i] & 0x1Fu) << 6 | (p[i + 1] & 0x3Fu);
            two |= uint64_t{TestBit(t.Text, cp)} << i;
        }
        for (uint64_t lead = leads3; lead != 0; lead &= lead - 1) {
            unsigned i = Low(lead);
            uint32_t cp = (p[i] & 0x0Fu) << 12 | (p[i + 1] & 0x3Fu) << 6 | (p[i + 2] & 0x3Fu);
            three |= uint64_t{cp >= 0x800 && TestBit(t.Text, cp)} << i;
        }
        for (uint64_t lead = leads4; lead != 0; lead &= lead - 1) {
            unsigned i = Low(lead);
            uint32_t cp = (p[i] & 0x07u) << 18 | (p[i + 1] & 0x3Fu) << 12 | (p[i + 2] & 0x3Fu) << 6 | (p[i + 3] & 0x3Fu);
            four |= uint64_t{cp >= 0x10000 && cp < 0x110000 && TestBit(t.Text, cp)} << i;
        }
        starts |= two | three | four;
        text |= two | three | four | (two << 1) | (three << 1) | (three << 2) | (four << 1) | (four << 2) | (four << 3);
        carry = static_cast<unsigned>((two >> 63) + ((three >> 63) << 1) + ((three >> 62) & 1) + (four >> 63) * 3 +
                                      ((four >> 62) & 1) * 2 + ((four >> 61) & 1));
        return {text, starts};
    }
};

// UTF-16, 64 units: the page of each unit (its high byte) says text, no
// text or look it up (Isa::Utf16Classes); page 0 goes by its low byte. A
// high surrogate before a low one is a pair, which is text when its code
// point is.
template <bool BigEndian>
struct Utf16Chunks {
    static constexpr size_t ChunkBytes = 128, Lookahead = 2, Unit = 2;

    static uint32_t UnitAt(const uint8_t* p) { return Unit16(p, BigEndian); }
    static uint32_t TerminatorAt(const uint8_t* p) { return UnitAt(p); }
    // A unit is an ASCII character when it is below 0x80; a pair is none.
    // Found with the classes, from the units split there.
    template <class Isa>
    static uint64_t Wide(const uint8_t*, const ChunkBits& bits)
    {
        return bits.Wide;
    }
    static bool AllAscii(const uint8_t* p, const uint8_t* end)
    {
        for (; p != end; p += 2)
            if (UnitAt(p) >= 0x80)
                return false;
        return true;
    }

    template <class Isa, bool Overlap>
    [[gnu::always_inline]] static ChunkBits Classify(const uint8_t* p, uint64_t skip, unsigned& carry,
                                                     const KernelTables& t)
    {
        if (skip == 0 && Isa::AllZero(p, 128))
            return {0, 0};
        UnitClasses c = Isa::template Utf16Classes<BigEndian>(p, t);
        uint64_t bmp = c.Text & Keep<Overlap>(skip);
        for (uint64_t mixed = c.Mixed & Keep<Overlap>(skip); mixed != 0; mixed &= mixed - 1) {
            unsigned i = Low(mixed);
            bmp |= uint64_t{t.Utf16Text[UnitAt(p + 2 * i)]} << i;
        }
        // A high surrogate before a low one: rare in any input, so the loop
        // over them is mostly not entered.
        uint64_t lowNext = (c.Low >> 1) | (uint64_t{IsLowSurrogate(UnitAt(p + 128))} << 63);
        uint64_t pairs = 0;
        for (uint64_t highs = c.High & lowNext & Keep<Overlap>(skip); highs != 0; highs &= highs - 1) {
            unsigned i = Low(highs);
            uint32_t cp = 0x10000 + ((UnitAt(p + 2 * i) - 0xD800) << 10) + (UnitAt(p + 2 * i + 2) - 0xDC00);
            pairs |= uint64_t{TestBit(t.Text, cp)} << i;
        }
        uint64_t starts = bmp | pairs;
        uint64_t text = starts | (pairs << 1) | skip;
        carry = static_cast<unsigned>(pairs >> 63);
        return {text, starts, c.Wide};
    }
};

template <class Isa>
SegmentKernels MakeKernels(std::string_view name)
{
    return {name,
            {SegmentChunks<Isa, SjisChunks>, SegmentChunks<Isa, EucChunks>, SegmentChunks<Isa, Utf8Chunks>,
             SegmentChunks<Isa, Utf16Chunks<false>>, SegmentChunks<Isa, Utf16Chunks<true>>}};
}

} // namespace
} // namespace hiromoji
