// How much a decoded string looks like real text rather than bytes that
// happen to decode: a plausibility in [0, 1] built from properties of real
// text (which characters, in which order, with which punctuation and word
// shapes), and the rule that keeps or drops a string by it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// False when the system's iconv has no EUC-JP converter: the score then
// cannot tell JIS level 1 kanji from the rest and should not be trusted.
bool ScoreTablesLoaded();

// Chosen on the evaluation set (bench/eval.sh): at 0.5 random bytes give
// twice the junk, at 0.6 a point of recall is lost.
constexpr double DefaultMinScore = 0.55;

struct FilterRule {
    double MinScore = DefaultMinScore;
    uint64_t MinCharacters = 0; // -n: a hard minimum for every string
};

// Whether a string is long enough to be scored at all: at least the hard
// minimum, 2 characters when it holds a non-ASCII character, else 4.
bool LongEnough(const FilterRule& rule, std::string_view utf8, uint64_t characters);

// LongEnough and a score at or above the threshold.
bool Keep(const FilterRule& rule, std::string_view utf8, uint64_t characters, double score);

} // namespace hiromoji
