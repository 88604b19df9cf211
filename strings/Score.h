// How much a decoded string looks like real text rather than bytes that
// happen to decode: a plausibility in [0, 1] built from properties of real
// text (which characters, in which order, with which punctuation and word
// shapes), and the rule that keeps or drops a string by it.
#pragma once

#include "Decoders.h"
#include "Encodings.h"
#include "ZeroedVector.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace hiromoji {

// What ended the string in the input. Real strings in binaries mostly end in
// a NUL (C strings, wide strings) or, in UTF-16 string tables, in the length
// of the next string; a run of noise ends at whatever byte cannot continue
// it, rarely exactly one of those.
enum class Ending : uint8_t {
    Terminator, // a 00 byte; in UTF-16 a unit below U+0020 other than LF and CR
    LineBreak,  // LF or CR, or the end of the input
    Other,      // any other byte or unit that is not text
};

// What ended a decoder's run: its TextRun::Terminator, NoTerminator at the
// input's end. Inline, and a look-up for the terminators below U+0020, for
// the scanner asks it of every run and noise ends at any byte.
inline Ending EndingOf(uint32_t terminator, bool utf16)
{
    // By UTF-16 or not, then the terminator up to 0x20, which stands for any above.
    static constexpr std::array<Ending, 66> Small = [] {
        std::array<Ending, 66> table{};
        for (uint32_t wide = 0; wide < 2; ++wide)
            for (uint32_t t = 0; t <= 0x20; ++t)
                // In UTF-16 string tables a string is followed by the length of the next.
                table[wide * 33 + t] = t == 0x0A || t == 0x0D        ? Ending::LineBreak
                                       : t == 0 || (wide && t < 0x20) ? Ending::Terminator
                                                                      : Ending::Other;
        return table;
    }();
    if (terminator == 0x2028 || terminator == 0x2029 || terminator == NoTerminator)
        return Ending::LineBreak;
    return Small[utf16 * 33 + std::min<uint32_t>(terminator, 0x20)];
}

// The plausibility of `utf8`, a string as a decoder found it (valid UTF-8,
// one line). Deterministic and thread-safe; the tables it needs are built
// on first use from the system's iconv and ICU.
double Score(std::string_view utf8, Ending ending = Ending::Other);

// The signals the score adds up, as log-odds of real text against noise;
// Explain gives each one's share, so that a user or a measurement can see
// why a string was kept or dropped.
namespace Signal {
enum : size_t {
    Characters, // which characters: kana and level 1 kanji against level 2, rare Han and other scripts
    Order,      // neighbours: kanji-kana alternation, punctuation in place, small kana, repeats
    Ascii,      // ASCII words: vowels, letter pairs, case, spaces, paths, format conversions
    Widths,     // half-width katakana mixed with full-width text or sprinkled in ASCII
    Blocks,     // how many Unicode blocks outside Japanese the string spreads over
    Dictionary, // short kanji runs that ICU's Japanese dictionary knows as words
    Length,     // the prior: short strings are mostly noise
    Ending,     // what ended it
    Count,
};
}
using ScoreParts = std::array<double, Signal::Count>;
extern const std::array<const char*, Signal::Count> SignalNames;

ScoreParts Explain(std::string_view utf8, Ending ending = Ending::Other);
double ScoreFromParts(const ScoreParts& parts);
// The ASCII signal of a run of ASCII as the score weighs it, and as the
// plain code weighs it a character at a time: the first must give exactly
// the second. afterNumber: a number and a space stand right before the run;
// *endsInNumber, when asked: it ends in a digit or a numeric conversion.
double AsciiRunSignal(std::string_view ascii, bool afterNumber = false, bool* endsInNumber = nullptr);
double PlainAsciiRunSignal(std::string_view ascii, bool afterNumber = false, bool* endsInNumber = nullptr);
// Explain without the shortcut for plain ASCII: a character at a time, as
// every other string is measured. The shortcut must give exactly this.
ScoreParts ExplainEachCharacter(std::string_view utf8, Ending ending = Ending::Other);

// What ICU's Japanese dictionary gives one run of kana and kanji (the
// dictionary signal's share of it), and the most that the filter allows it
// from the words of the dictionary without breaking the run: never less,
// and none when the run holds characters that the bound cannot speak for.
double DictionaryRunWeight(std::string_view run, bool afterDigit);
std::optional<double> MostDictionaryRunWeight(std::string_view run, bool afterDigit);

// Builds the tables that the score and the filter look up, which takes as
// long as loading the decoders' own; a caller may have it done on another
// thread beside that. Thread-safe; a failure is left for the first use.
void PrepareScore();

// False when the system's iconv has no EUC-JP converter: the score then
// cannot tell JIS level 1 kanji from the rest and should not be trusted.
bool ScoreTablesLoaded();

// The first BMP character (no surrogate) whose kind in the filter's tables
// is not the entry of its own bound, or none: the kinds are made from one
// character of each class where no rule looks closer (EntryOfClass), and
// this looks at every one, for the tests.
std::optional<char32_t> CharacterOfAnotherKind();

// The first BMP code point whose class and block, as the score's table is
// built from ICU's ranges, are not what ICU says of it alone, or none: for
// the tests.
std::optional<char32_t> CodePointClassedUnlikeIcu();

// Chosen on the evaluation set (bench/eval.sh): at 0.5 random bytes give
// twice the junk, at 0.6 a point of recall is lost.
constexpr double DefaultMinScore = 0.55;

struct FilterRule {
    double MinScore = DefaultMinScore;
    uint64_t MinCharacters = 0; // -n: a hard minimum for every string
};

// Whether any byte is 0x80 or more: a UTF-8 string's non-ASCII character.
bool HasNonAscii(std::string_view bytes);

// Whether a string is long enough to be scored at all: at least the hard
// minimum, 2 characters when it holds a non-ASCII character, else 4.
bool LongEnough(const FilterRule& rule, std::string_view utf8, uint64_t characters);
// The same, where whether the string holds a non-ASCII character is known.
bool LongEnoughWith(const FilterRule& rule, bool nonAscii, uint64_t characters);

// LongEnough and a score at or above the threshold.
bool Keep(const FilterRule& rule, std::string_view utf8, uint64_t characters, double score);

// The filter's first look at a string, from its bytes as a decoder found
// them (whole text characters of the reading). Exact: it is Keep's own
// decision, with the score that Score gives, for strings of at most MaxBytes
// (longer ones always pass). Noise is mostly short runs of characters that
// real text rarely draws, so it goes through tiers that each look closer
// and cost more, and most of it ends at the first: a sum of one packed
// table entry a character, each at its best; then a walk that looks at
// neighbours, pairs and marks, and then at the shapes of ASCII beside
// Japanese; then the score without ICU's dictionary and the most that the
// dictionary could add; only then the score itself. Each tier allows at
// least the score's log-odds. A string that passes is scored again by
// Score, which finds the score the filter made (the last on the thread).
class QuickFilter {
public:
    static constexpr size_t MaxBytes = 4 * 1024;
    // The most UTF-8 of a string that the scanner scores; of a longer one,
    // its start.
    static constexpr size_t ScoredBytes = 64 * 1024;

    // The tables of every encoding the filter will see must be loaded, and
    // must outlive the filter.
    QuickFilter(const FilterRule& rule, const CharTables& tables);

    bool MayKeep(Reading reading, std::string_view bytes, uint64_t characters, Ending ending) const;
    // The first tier alone, over a block's whole runs: writes each run that
    // it may keep to `kept`, which has room for all, in order, and returns
    // how many. Every run that MayKeep keeps is among them, and most noise
    // is not. MayKeepLooked then decides as MayKeep from what it found.
    struct Looked {
        uint32_t Index; // from runs.First
        uint64_t Packed; // the first tier's sum
    };
    size_t FirstLook(const WholeRuns& runs, Looked* kept) const;
    bool MayKeepLooked(uint64_t packed, Reading reading, std::string_view bytes, uint64_t characters,
                       Ending ending) const;

    // The most log-odds that each tier allows the string, for tests and
    // measurements: each is at or above Explain's sum. Above MaxBytes the
    // walk is infinite, and so is the first tier beyond ScoredBytes. Up to
    // MaxBytes, also the first tier's packed sum as MayKeep makes it (and
    // FirstLook: Looked::Packed) and as each character's entry and pair
    // penalty add up one at a time, which are the same; above, both are 0;
    // and so the walk's eighths before the shapes, as the walk makes them
    // and as its parts add up one at a time.
    struct TierBounds {
        double Loose, Walk, Measured;
        uint64_t Packed = 0, PlainPacked = 0;
        int64_t Walked = 0, PlainWalked = 0;
        // The shapes' eighths, as the walk makes them and as the rules add
        // up a run at a time, and whether the walk saw an ASCII letter
        // (without one they are 0).
        int64_t Shaped = 0, PlainShaped = 0;
        bool Letters = false;
        // Above MaxBytes, where the score sees all of the string: the first
        // tier's eighths as LongEighths makes them and as each character's
        // entry adds up; else both are 0.
        int64_t Long = 0, PlainLong = 0;
    };
    TierBounds Bounds(Reading reading, std::string_view bytes, uint64_t characters, Ending ending) const;

private:
    struct WalkSum {
        int64_t Eighths;
        bool NonAscii;
        bool Letters = true; // whether it may hold an ASCII letter, without which the shapes add nothing
        int64_t Widths = 0;  // LooseEighths: the width signal's share of Eighths
    };
    struct Walk;
    struct Shapes;
    struct PlainShapes;
    void CopyKinds();
    void BuildNeeds();
    void BuildByUnit();
    uint64_t SjisSinglesFrom(const std::vector<uint32_t>& points) const;
    void BuildWalkTables();
    void BuildShapeTables();
    int64_t Need(bool nonAscii, uint64_t characters, Ending ending) const;
    template <class Visit>
    void EachCharacter(Reading reading, std::string_view bytes, Visit&& visit) const;
    template <bool Euc, class Visit>
    void EachPairCharacter(const uint8_t* table, const uint8_t* p, size_t n, Visit& visit) const;
    template <bool BigEndian>
    uint64_t LooseUtf16(const uint8_t* p, size_t n) const;
    template <bool Euc>
    uint64_t LoosePairs(const ZeroedVector<uint8_t>& table, const uint8_t* p, size_t n) const;
    uint64_t LooseSum(Reading reading, std::string_view bytes) const;
    uint64_t AsciiSum(const uint8_t* p, size_t n) const;
    uint64_t PlainLooseSum(Reading reading, std::string_view bytes) const;
    int64_t PlainWalkEighths(Reading reading, std::string_view bytes, uint64_t characters) const;
    uint64_t PairedEntry(const uint64_t* paired, uint32_t kind, uint32_t& row) const;
    template <Encoding E>
    size_t FirstLookIn(const WholeRuns& runs, Looked* kept) const;
    template <Encoding E>
    uint64_t RunSum(const uint8_t* table, const uint8_t* byUnit, const uint8_t* lengths, const uint64_t* paired,
                    const uint8_t* p, size_t n, uint64_t chars) const;
    template <Encoding E>
    size_t FirstLookBytes(const WholeRuns& runs, Looked* kept) const;
    template <bool BigEndian>
    size_t FirstLookUtf16(const WholeRuns& runs, Looked* kept) const;
    bool FirstLookPasses(const WholeRuns& runs, const Segment& s, int32_t eighths, Looked& kept) const;
    WalkSum LooseEighths(uint64_t packed, Reading reading, std::string_view bytes, uint64_t characters) const;
    bool PastLooseSum(uint64_t packed, Reading reading, std::string_view bytes, uint64_t characters,
                      Ending ending) const;
    WalkSum WalkEighths(Reading reading, std::string_view bytes, uint64_t characters, int64_t widths) const;
    int ShapeEighths(Reading reading, std::string_view bytes) const;
    int PlainShapeEighths(Reading reading, std::string_view bytes) const;
    bool BoundMayKeep(Reading reading, std::string_view bytes, uint64_t characters, Ending ending, int64_t widths) const;
    std::optional<int64_t> LongEighths(Reading reading, std::string_view bytes) const;
    int64_t PlainLongEighths(Reading reading, std::string_view bytes) const;
    bool LongMayKeep(Reading reading, std::string_view bytes, uint64_t characters, Ending ending) const;
    std::string_view Utf8Of(Reading reading, std::string_view bytes, uint64_t characters) const;
    bool ScoreKeeps(Reading reading, std::string_view bytes, uint64_t characters, Ending ending) const;
    bool CloserMayKeep(Reading reading, std::string_view bytes, uint64_t characters, Ending ending,
                       int64_t widths) const;

    FilterRule Rule;
    uint64_t MinCharacters; // the rule's, and 2 at least
    const CharTables& Tables;
    double Threshold; // the log-odds that the minimum score needs
    int64_t Needs[2][13][3]; // by non-ASCII, characters up to 12 and ending: Need
    // The first look's windows of UTF-16 runs: how many runs, and the most
    // bytes a run they may span (FirstLookUtf16).
    static constexpr size_t WindowRuns = 32, DenseBytes = 64, WindowUnits = WindowRuns * DenseBytes / 2;
    // Needs[1][characters] at the ending that needs least, by characters up
    // to the most that a window holds, so that its runs need no bound on
    // the index (from 12 characters on it is the same).
    std::array<int32_t, WindowUnits + 1> KindestNeeds{};
    std::array<uint8_t, 256> ByteEndings{}; // EndingOf a terminator of Shift-JIS or EUC-JP
    // The fewest Shift-JIS characters of one byte each whose best sum,
    // pairs and all, may reach a need; a run of fewer such characters never
    // passes (SjisSinglesFrom).
    uint64_t SjisSingleFrom = 0;
    // The kind of each character (an index into Kinds) by code point (the
    // same for every filter), by its bytes (Shift-JIS and EUC-JP: a single
    // byte at its value, a pair at first << 8 | second), or by the last two
    // bytes of an EUC-JP triple.
    const uint8_t* Bmp = nullptr;
    // A UTF-16 unit's first-tier eighths (its kind's), by the unit's two
    // bytes as the machine loads them, for each byte order (big-endian at 1).
    const int8_t* UnitEighths[2] = {};
    ZeroedVector<uint8_t> Sjis, Euc, EucTriple; // written at their characters only
    // The kind of the Shift-JIS or EUC-JP character that starts at two bytes,
    // by the two as the machine loads them (LoadedUnit): a lead's pair, or
    // the first byte alone whatever the second (the first look's).
    ZeroedVector<uint8_t> SjisByUnit, EucByUnit;
    std::array<uint8_t, 256> SjisLength{}, EucLength{}; // of a character by its first byte: 2 for a lead, else 1
    uint8_t Supplementary = 0;
    std::array<uint16_t, 256> Kinds{};
    // By kind: the first tier's packed entry, the same without the
    // dictionary's most and with a count of ASCII letters (the walk's), the
    // pair flags with the word bit above.
    std::array<uint64_t, 256> Loose{}, Packed{};
    std::array<uint64_t, 128> AsciiLoose{}; // Loose by ASCII character
    std::array<uint8_t, 256> PairWords{};
    // By the row of the kind before (PairRows) and kind: Loose and the pair
    // penalty (Pairs) between them.
    const uint64_t* PairedLoose = nullptr;
    std::array<uint16_t, 256> PairRows{};
    std::array<int8_t, 1024> Pairs{};
    std::array<int8_t, 129> Punct{}; // by ASCII character; 128 for any other
    std::array<uint8_t, 129> Digit{}, Letter{}, Joins{};
    std::array<uint8_t, 129> JoinsAfter{}; // bit 0: a letter or digit, bit 1: a digit, as Joins asks before a mark
    std::array<uint8_t, 129> Numeral{}; // digits, and the letters that end a numeric conversion
    std::array<int8_t, 13> LetterRunBests{};
    // The shapes' (BuildShapeTables): by ASCII character, 128 for any other,
    // its ShapeClass, in a row of 256 for each state of swallowing; by that
    // state and the class, the next; by a letter run's length and whether
    // its first letter stands alone, its best; by the last four classes.
    std::array<uint8_t, 2 * 256> ShapeClasses{};
    std::array<uint16_t, 16> SwallowAfter{};
    std::array<int8_t, 26> RunBests{};
    std::array<int8_t, 1 << 12> ShapeWindows{};
    // The walk's, by neighbours (BuildWalkTables).
    static constexpr uint32_t WalkCodes = 0x82;
    std::array<int8_t, 1 << 13> WalkPairs{};
    std::array<int8_t, WalkCodes * WalkCodes> WalkMarks{};
    int LetterRunBest(uint32_t n, uint32_t first) const;
};

} // namespace hiromoji
