// The plausibility score: real strings of every kind are kept, the noise
// that random bytes and misread encodings make is dropped, and on a small
// evaluation set (catalog lines put into random bytes and into generated
// machine code in each encoding, found by the real -e all pipeline) the
// filter keeps the recall and junk figures that the full set is tuned for.
#include "EvalRun.h"
#include "Profiles.h"
#include "Score.h"
#include "TestSupport.h"
#include "UnitSums.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <bit>
#include <fstream>
#include <map>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <thread>
#include <utility>

using namespace hiromoji;
using namespace hiromoji::eval;

namespace {

uint64_t Characters(std::string_view utf8)
{
    uint64_t n = 0;
    for (char c : utf8)
        n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    return n;
}

bool Kept(const std::string& s, Ending ending = Ending::Terminator)
{
    return Keep(FilterRule{}, s, Characters(s), Score(s, ending));
}

std::string Why(const std::string& s, Ending ending = Ending::Terminator)
{
    std::ostringstream out;
    const ScoreParts parts = Explain(s, ending);
    out << s << " scores " << ScoreFromParts(parts) << ":";
    for (size_t i = 0; i < parts.size(); ++i)
        out << ' ' << SignalNames[i] << '=' << parts[i];
    return out.str();
}

TEST(Score, TablesComeFromTheSystem) { EXPECT_TRUE(ScoreTablesLoaded()); }

TEST(Score, EachCharacterHasTheKindOfItsOwnBound) { EXPECT_EQ(CharacterOfAnotherKind(), std::nullopt); }

TEST(Score, TheRangesClassEachCodePointAsIcuDoes) { EXPECT_EQ(CodePointClassedUnlikeIcu(), std::nullopt); }

// Each sequence converted alone, the way the tables were once read: its one
// code point, -1 when iconv fails, -2 for other than one code point.
std::vector<int32_t> OneAtATime(const char* encoding, std::string_view sequences, size_t width)
{
    const iconv_t handle = iconv_open("UTF-32LE", encoding);
    std::vector<int32_t> points;
    for (size_t at = 0; at + width <= sequences.size(); at += width) {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        char32_t out[64];
        char* in = const_cast<char*>(sequences.data() + at);
        char* to = reinterpret_cast<char*>(out);
        size_t inLeft = width, outLeft = sizeof out;
        const bool failed = iconv(handle, &in, &inLeft, &to, &outLeft) == static_cast<size_t>(-1) || inLeft != 0;
        const size_t n = (sizeof out - outLeft) / sizeof out[0];
        points.push_back(failed ? -1 : n == 1 ? static_cast<int32_t>(out[0]) : -2);
    }
    iconv_close(handle);
    return points;
}

std::string AllSequences(int firstFrom, int firstTo, int secondFrom, int secondTo, std::string_view prefix = {})
{
    std::string s;
    for (int first = firstFrom; first <= firstTo; ++first)
        for (int second = secondFrom; second <= secondTo; ++second)
            (s += prefix) += {static_cast<char>(first), static_cast<char>(second)};
    return s;
}

// The tables are read from iconv a few calls at a time: the same as one
// sequence at a time, for every pair and triple of both encodings, and for
// sequences made to stop it (invalid, cut short, two characters, a line
// feed of their own).
TEST(Tables, IconvCodePointsAreOneAtATime)
{
    struct Case {
        const char* Encoding;
        std::string Sequences;
        size_t Width;
    } cases[] = {
        {"CP932", AllSequences(0x81, 0xFC, 0x40, 0xFC), 2},
        {"EUC-JP", AllSequences(0xA1, 0xFE, 0xA1, 0xFE), 2},
        {"EUC-JP", AllSequences(0xA1, 0xFE, 0xA1, 0xFE, "\x8F"), 3},
        {"UTF-8", "\xC3\xA9" "ab" "\xFF\xFE" "a\n" "\xC3" "a" "\n\n" "\xC3\xBC" "\xC3", 2},
    };
    for (const Case& c : cases) {
        const auto points = IconvCodePoints(c.Encoding, c.Sequences, c.Width);
        ASSERT_TRUE(points) << c.Encoding;
        EXPECT_EQ(*points, OneAtATime(c.Encoding, c.Sequences, c.Width)) << c.Encoding << " by " << c.Width;
    }
    const std::vector<int32_t> made = {0xE9, -2, -1, -2, -1, -2, 0xFC};
    EXPECT_EQ(*IconvCodePoints("UTF-8", cases[3].Sequences, 2), made);
    EXPECT_FALSE(IconvCodePoints("NO-SUCH-ENCODING", "ab", 2));
}

TEST(Score, KeepsRealStrings)
{
    const char* real[] = {
        "設定", "終了", "保存", "はい", "いいえ", "ファイル", "5月", "開く",
        "ファイル '%s' を開けません", "メモリが足りません。", "「%s」は存在しません", "%d 個のファイル",
        "ｾｰﾌﾞﾃﾞｰﾀ", "USB メモリを接続してください", "終了(_Q)",
        "GetProcAddress", "kernel32.dll", "std::vector<int>", "/usr/lib/x86_64-linux-gnu",
        "C:\\Windows\\System32", "https://www.example.org/index.html", "%s: %s", "Error %d: %s",
        "Invalid argument", "Hello, world!", "main", "Cancel", "%H:%M:%S", "--help",
        // One character beyond ASCII beside ASCII words, where text does have it.
        "Élan vital", "Delete文",
    };
    for (const char* s : real)
        EXPECT_TRUE(Kept(s)) << Why(s);
    // Translations number their arguments to put them in their own order;
    // such a conversion weighs as the plain one does.
    EXPECT_TRUE(Kept("%4$sの演算子%1$d (%2$s, %3$s): %5$s")) << Why("%4$sの演算子%1$d (%2$s, %3$s): %5$s");
    EXPECT_EQ(Explain("%2$s: %1$s")[Signal::Ascii], Explain("%s: %s")[Signal::Ascii]);
    EXPECT_EQ(Explain("%12$-5d")[Signal::Ascii], Explain("%-5d")[Signal::Ascii]);
    EXPECT_LT(Explain("%0$s")[Signal::Ascii], Explain("%s")[Signal::Ascii]);
    // A unit of measure after a number, with a plain or a no-break space or
    // none, weighs as a plain word of its length; alone it is a random draw.
    const std::pair<const char*, const char*> units[] = {
        {"%.1f kB", "%.1f ab"}, {"%.1f\u00A0kB", "%.1f\u00A0ab"}, {"10 MiB", "10 abc"},
        {"%lu kB/s", "%lu ab/s"}, {"5ms", "5ab"}, {"%d\u202FGHz", "%d\u202Fabc"},
    };
    for (const auto& [unit, word] : units)
        EXPECT_EQ(Explain(unit)[Signal::Ascii], Explain(word)[Signal::Ascii]) << unit;
    EXPECT_LT(Explain("kB")[Signal::Ascii], Explain("ab")[Signal::Ascii]);
    EXPECT_LT(Explain("x kB")[Signal::Ascii], Explain("x ab")[Signal::Ascii]);
    EXPECT_TRUE(Kept("%.1f\u00A0PiB")) << Why("%.1f\u00A0PiB");
    // A counter after a numeric conversion counts as after a digit.
    EXPECT_TRUE(Kept("%lld分")) << Why("%lld分");
    EXPECT_EQ(Explain("%d件")[Signal::Dictionary], Explain("5件")[Signal::Dictionary]);
    EXPECT_LT(Explain("%s件")[Signal::Dictionary], Explain("5件")[Signal::Dictionary]);
    // A Shift-JIS pair that took a word's first letter loses to the word;
    // an accented Latin letter in front of ASCII is a European word.
    for (Ending ending : {Ending::Terminator, Ending::Other}) {
        EXPECT_LT(Score("ⅳannot open file %s", ending), Score("Cannot open file %s", ending));
        EXPECT_LT(Score("傍CustomDictionaryEnumerator", ending), Score("TCustomDictionaryEnumerator", ending));
        EXPECT_GT(Score("Élan vital", ending), Score("Elan vital", ending));
    }
}

TEST(Score, DropsNoiseStrings)
{
    const char* noise[] = {
        "橘欝", "亜唖", "A設", "xKqZ", "Dx!k", "[]A\\A]A^A_", "AWAVAUATUSH", "fffff.", "t$(H",
        "H吋$ L瑛$0H瑛$8H好$ H吋$HH", "M家I珂I花I快H腔P", "Hｺt lines", "timetz､ﾎﾈﾏｰﾏｳｰ､ﾇ､ｹ",
        "面面面面面面面面面", "䰀Command failed", "1egTLふ", "ｨｦｪﾞ",
    };
    for (const char* s : noise)
        EXPECT_FALSE(Kept(s)) << Why(s);
}

TEST(Score, EndingOfEachTerminator)
{
    struct Case {
        uint32_t Terminator;
        bool Utf16;
        Ending End;
    } cases[] = {
        {0x00, false, Ending::Terminator}, {0x00, true, Ending::Terminator},  {0x0A, false, Ending::LineBreak},
        {0x0A, true, Ending::LineBreak},   {0x0D, true, Ending::LineBreak},   {0x2028, true, Ending::LineBreak},
        {0x2029, true, Ending::LineBreak}, {NoTerminator, false, Ending::LineBreak},
        {NoTerminator, true, Ending::LineBreak}, {0x01, false, Ending::Other}, {0x01, true, Ending::Terminator},
        {0x1F, true, Ending::Terminator},  {0x7F, false, Ending::Other},     {0x80, false, Ending::Other},
        {0xFFFE, true, Ending::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EndingOf(c.Terminator, c.Utf16), c.End) << std::hex << c.Terminator << (c.Utf16 ? " in UTF-16" : "");
}

TEST(Score, LengthRules)
{
    struct Case {
        const char* Text;
        uint64_t MinCharacters;
        bool Long;
    } cases[] = {
        {"設定", 0, true},   {"設", 0, false},    {"main", 0, true}, {"abc", 0, false},
        {"設定", 3, false},  {"mainly", 5, true}, {"main", 5, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LongEnough({DefaultMinScore, c.MinCharacters}, c.Text, Characters(c.Text)), c.Long)
            << c.Text << " with -n " << c.MinCharacters;
    EXPECT_FALSE(Keep({0.99, 0}, "設定", 2, 0.98));
    EXPECT_TRUE(Keep({0.0, 0}, "xKqZ", 4, 0.0));
}

std::string Utf8Of(char32_t c)
{
    const char32_t one[1] = {c};
    std::string s;
    EXPECT_TRUE(Convert("UTF-8", "UTF-32LE", std::string_view(reinterpret_cast<const char*>(one), 4), s));
    return s;
}

// Noise drawn the way each source draws it, scored as a decoder would hand
// it over (ended by a terminator, the most favourable case).
TEST(Score, DropsGeneratedNoise)
{
    std::vector<std::string> level2;
    for (int row = 48; row <= 84; ++row)
        for (int cell = 1; cell <= 94; ++cell) {
            const char pair[2] = {static_cast<char>(0xA0 + row), static_cast<char>(0xA0 + cell)};
            std::string out;
            if (Convert("UTF-8", "EUC-JP", std::string_view(pair, 2), out))
                level2.push_back(out);
        }
    ASSERT_GT(level2.size(), 3000u);
    std::mt19937_64 random(11);
    struct Source {
        const char* Name;
        std::function<std::string()> Make;
    } sources[] = {
        {"level 2 kanji", [&] {
             std::string s;
             for (size_t n = 2 + random() % 6; n > 0; --n)
                 s += level2[random() % level2.size()];
             return s;
         }},
        {"UTF-16 read from ASCII", [&] {
             std::string s;
             for (size_t n = 2 + random() % 8; n > 0; --n)
                 s += Utf8Of(static_cast<char32_t>((0x20 + random() % 0x5F) | (0x20 + random() % 0x5F) << 8));
             return s;
         }},
        {"half-width katakana and ASCII", [&] {
             std::string s;
             for (size_t n = 4 + random() % 8; n > 0; --n)
                 s += random() % 2 ? Utf8Of(static_cast<char32_t>(0xFF61 + random() % 63))
                                   : std::string(1, static_cast<char>(0x21 + random() % 0x5E));
             return s;
         }},
    };
    for (const Source& source : sources) {
        size_t kept = 0;
        std::string example;
        for (int i = 0; i < 2000; ++i) {
            const std::string s = source.Make();
            if (Kept(s)) {
                ++kept;
                example = s;
            }
        }
        EXPECT_LE(kept, 20u) << source.Name << ", for example " << Why(example);
    }
}

std::vector<std::string> Sample()
{
    std::ifstream in(HIROMOJI_TEST_DATA "/catalog-sample.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Adds `count` strings of 1 to `most` pieces each, drawn from `pieces`.
void AddJoins(std::vector<std::string>& strings, std::span<const std::string> pieces, std::mt19937_64& random,
              int count, size_t most)
{
    for (int i = 0; i < count; ++i) {
        std::string s;
        for (size_t k = 1 + random() % most; k > 0; --k)
            s += pieces[random() % pieces.size()];
        strings.push_back(s);
    }
}

// The score as Explain gives it, past the last score that Score keeps.
double PlainScore(std::string_view utf8, Ending ending)
{
    return utf8.empty() ? 0 : ScoreFromParts(Explain(utf8, ending));
}

// What is wrong with the quick look at one string: a decision that is not
// the score's, or a tier that allows less than the score's log-odds.
std::string QuickError(const QuickFilter& quick, const FilterRule& rule, Reading reading, std::string_view bytes,
                       const std::string& utf8, Ending ending)
{
    const uint64_t n = Characters(utf8);
    const bool may = quick.MayKeep(reading, bytes, n, ending);
    const double score = PlainScore(utf8, ending);
    const bool keep = Keep(rule, utf8, n, score);
    const std::string at = ReadingName(reading) + " at " + std::to_string(rule.MinScore) + ": ";
    if (may != keep)
        return at + (may ? "passed " : "dropped ") + Why(utf8, ending);
    if (may && Score(utf8, ending) != score)
        return at + "Score after the filter differs for " + Why(utf8, ending);
    double llr = 0;
    for (double part : Explain(utf8, ending))
        llr += part;
    const QuickFilter::TierBounds b = quick.Bounds(reading, bytes, n, ending);
    if (b.Loose < llr - 1e-9 || b.Walk < llr - 1e-9 || b.Measured < llr - 1e-9)
        return at + "bounds " + std::to_string(b.Loose) + " " + std::to_string(b.Walk) + " " +
               std::to_string(b.Measured) + " under " + Why(utf8, ending);
    if (b.Packed != b.PlainPacked)
        return at + "the first tier's sum is not the plain one for " + Why(utf8, ending);
    if (b.Walked != b.PlainWalked)
        return at + "the walk is not the plain one for " + Why(utf8, ending);
    if (b.Shaped != b.PlainShaped)
        return at + "the shapes are not the plain ones for " + Why(utf8, ending);
    if (!b.Letters && b.Shaped != 0)
        return at + "the shapes without a letter are not 0 for " + Why(utf8, ending);
    return {};
}

// The quick look decides as the score does, and no tier allows less than
// the score's log-odds: every run that the decoders find in inputs rich in
// text and in noise, at several thresholds.
class QuickCheck final : public RunSink {
public:
    QuickCheck(const FilterRule& rule, const QuickFilter& quick) : Rule(rule), Quick(quick) {}
    void Found(const TextRun& run) override
    {
        const Ending ending = EndingOf(run.Terminator, IsUtf16(run.Source.Source));
        const std::string utf8(run.Utf8());
        ++Runs;
        Passed += Quick.MayKeep(run.Source, run.Bytes, run.Characters, ending);
        Kept += Keep(Rule, utf8, run.Characters, PlainScore(utf8, ending));
        const std::string error = QuickError(Quick, Rule, run.Source, run.Bytes, utf8, ending);
        if (!error.empty() && Wrong.size() < 10)
            Wrong.push_back(error);
    }
    // The first look over the batch keeps every run that MayKeep keeps.
    void FoundWholes(const WholeRuns& runs) override
    {
        std::vector<QuickFilter::Looked> looked(static_cast<size_t>(runs.Last - runs.First));
        looked.resize(Quick.FirstLook(runs, looked.data()));
        for (const Segment* s = runs.First; s != runs.Last; ++s) {
            const TextRun run = runs.RunOf(*s);
            const auto seen = std::find_if(looked.begin(), looked.end(), [&](const QuickFilter::Looked& l) {
                return l.Index == static_cast<uint32_t>(s - runs.First);
            });
            const Ending ending = EndingOf(run.Terminator, IsUtf16(run.Source.Source));
            const bool may = Quick.MayKeep(run.Source, run.Bytes, run.Characters, ending);
            if (may && seen == looked.end() && Wrong.size() < 10)
                Wrong.push_back("the first look dropped " + std::string(run.Utf8()));
            if (seen != looked.end() &&
                Quick.MayKeepLooked(seen->Packed, run.Source, run.Bytes, run.Characters, ending) != may &&
                Wrong.size() < 10)
                Wrong.push_back("after the first look, not MayKeep's decision on " + std::string(run.Utf8()));
            // Its sum is the plain one (0 above MaxBytes, as Bounds gives).
            if (seen != looked.end() &&
                seen->Packed != Quick.Bounds(run.Source, run.Bytes, run.Characters, ending).PlainPacked &&
                Wrong.size() < 10)
                Wrong.push_back("the first look's sum is not the plain one for " + std::string(run.Utf8()));
            Batched += 1;
            Found(run);
        }
    }
    const FilterRule Rule;
    const QuickFilter& Quick;
    size_t Runs = 0, Passed = 0, Kept = 0, Batched = 0;
    std::vector<std::string> Wrong;
};

std::string Lines(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

TEST(Score, QuickFilterDecidesAsTheScoreOnDecodedRuns)
{
    const CharTables& tables = *EvalTables()->Decode;
    for (double minScore : {0.3, DefaultMinScore, 0.8}) {
        size_t kept = 0;
        for (std::string_view profile : bench::ProfileNames) {
            const std::string input = bench::Profile(profile, 256 << 10);
            const FilterRule rule{minScore, 0};
            const QuickFilter quick(rule, tables);
            QuickCheck check(rule, quick);
            for (Reading reading : AllReadings(AllEncodings)) {
                Decoder decoder(reading, tables, 2);
                decoder.Scan(reinterpret_cast<const uint8_t*>(input.data()), input.size(), check);
                decoder.Finish(check);
            }
            EXPECT_TRUE(check.Wrong.empty()) << profile << " at " << minScore << ":\n" << Lines(check.Wrong);
            kept += check.Kept;
            EXPECT_LT(check.Passed, check.Runs / 2) << profile << ": the quick look should drop most runs";
            EXPECT_GT(check.Batched, check.Runs / 2) << profile << ": most runs come in batches";
        }
        EXPECT_GT(kept, 100u) << "the profiles hold text";
    }
}

// Strings made to land on both sides of the threshold: pieces of real
// lines, kanji of both levels, kana of both widths, ASCII words, marks and
// digits, and characters of other scripts, glued at random.
std::string NearText(std::mt19937_64& random, const std::vector<std::string>& lines)
{
    static const std::vector<std::string> pieces = {
        "の", "を", "に", "ア", "ン", "ー", "ッ", "ゃ", "設", "定", "亜", "橘", "欝", "鷂", "々", "、", "。", "「", "」",
        "（", "）", "・", "ｱ", "ﾃﾞ", "ｰ", "ｯ", "､", "｡", "Ａ", "１", "α", "Ж", "a", "e", "k", "Q", "x", "Z", "1", "9",
        " ", " ", "%s", "%d", "-", ".", "/", "\\", "_", ":", "(", ")", "&", "@", "#", "?", "!", "\t", "é", "한", "中",
        "丂", "𠀋", "😀", "㈱", "①", "€", "ゐ", "ヴ", "ヵ", "file", "the", "GetProc", "xKqZ", "AWAV", "月", "個",
        "件", "年", "5", "%d", "(&F)", "(_x)", "%-5.2lf", "https://", "%1$s", "%2$d", "$", "%0$s", "MB", "kB", "PiB", "ms", "%.1f", "\u00A0", "\u202F", "%lld", "%s", "分",
    };
    std::string s;
    for (size_t n = 1 + random() % 7; n > 0; --n) {
        if (random() % 4 == 0 && !lines.empty()) {
            const std::string& line = lines[random() % lines.size()];
            const auto start = [&](size_t at) { // of the character at `at`
                while (at < line.size() && (static_cast<uint8_t>(line[at]) & 0xC0) == 0x80)
                    ++at;
                return at;
            };
            const size_t at = start(random() % line.size());
            s += line.substr(at, start(at + 1 + random() % 24) - at);
        } else {
            s += pieces[random() % pieces.size()];
        }
    }
    return s;
}

// Every encoding that can write the string, as the decoder would hand its
// bytes over; the quick look's decision is the score's at each threshold,
// length minimum and ending, Score after it gives the score Explain gives,
// and no tier allows less than the score's log-odds.
// Each text in every encoding that can write it, at each threshold, length
// minimum and ending: what QuickError finds wrong, and how often the score
// kept the text of all the checks.
struct QuickChecks {
    std::vector<std::string> Wrong;
    size_t Checked = 0, Kept = 0;
};

QuickChecks CheckQuick(const std::vector<std::string>& texts)
{
    const CharTables& tables = *EvalTables()->Decode;
    const FilterRule rules[] = {{0.05, 0}, {0.3, 0}, {DefaultMinScore, 0}, {DefaultMinScore, 5}, {0.8, 0}, {0.95, 0}};
    std::vector<QuickFilter> filters;
    for (const FilterRule& rule : rules)
        filters.emplace_back(rule, tables);
    QuickChecks checks;
    for (const std::string& text : texts) {
        for (Encoding e : AllEncodings) {
            const auto encoded = Encode(e, text);
            if (!encoded)
                continue;
            const auto& [bytes, utf8] = *encoded;
            for (Ending ending : {Ending::Terminator, Ending::LineBreak, Ending::Other}) {
                for (size_t r = 0; r < filters.size(); ++r) {
                    const std::string error = QuickError(filters[r], rules[r], {e, 0}, bytes, utf8, ending);
                    if (!error.empty() && checks.Wrong.size() < 10)
                        checks.Wrong.push_back(error);
                    ++checks.Checked;
                    checks.Kept += Keep(rules[r], utf8, Characters(utf8), PlainScore(utf8, ending));
                }
            }
        }
    }
    return checks;
}

TEST(Score, QuickFilterDecidesAsTheScoreOnStringsNearTheThreshold)
{
    const std::vector<std::string> lines = Sample();
    std::mt19937_64 random(17);
    std::vector<std::string> texts;
    for (int i = 0; i < 1500; ++i)
        texts.push_back(NearText(random, lines));
    const QuickChecks checks = CheckQuick(texts);
    EXPECT_TRUE(checks.Wrong.empty()) << Lines(checks.Wrong);
    EXPECT_GT(checks.Kept, checks.Checked / 10) << "the strings should often be kept";
    EXPECT_LT(checks.Kept, checks.Checked * 9 / 10) << "the strings should often be dropped";
}

// What the first look keeps of a batch of runs in one block: by run, the
// first tier's sum it kept the run with.
std::map<size_t, uint64_t> FirstLookOf(const QuickFilter& quick, Reading reading, const std::string& block,
                                       const std::vector<Segment>& batch)
{
    WholeRuns runs;
    runs.Source = reading;
    runs.Block = reinterpret_cast<const uint8_t*>(block.data());
    runs.First = batch.data();
    runs.Last = batch.data() + batch.size();
    std::vector<QuickFilter::Looked> kept(batch.size());
    kept.resize(quick.FirstLook(runs, kept.data()));
    std::map<size_t, uint64_t> sums;
    for (const QuickFilter::Looked& k : kept)
        sums[k.Index] = k.Packed;
    return sums;
}

// UTF-16's first look sums a table of each unit's eighths, over a window
// of runs that lie close together or over one run; UTF-8's sums the packed
// entries of each run one character at a time. Both look at the same
// kinds, so that each text is kept or dropped alike in UTF-8 and in UTF-16
// of both byte orders and parities, with the same sum, at every length (a
// text and its repeats, some past MaxBytes in both) and ending, whether
// its neighbours in the block are close (what noise gives) or far, at
// several thresholds and minimum lengths.
TEST(Score, FirstLookOfUtf16IsUtf8s)
{
    const CharTables& tables = *EvalTables()->Decode;
    const std::vector<std::string> lines = Sample();
    std::mt19937_64 random(29);
    std::vector<std::string> texts;
    while (texts.size() < 2000) {
        std::string text = NearText(random, lines);
        const size_t repeats = texts.size() % 7 == 0 ? random() % 40 : texts.size() % 97 == 0 ? 1200 : 0;
        for (size_t r = 0; r < repeats; ++r)
            text += NearText(random, lines);
        std::string utf16;
        // Longer than MaxBytes in one encoding only, it would be a run that
        // the sum takes in one and not in the other.
        if (Convert("UTF-16LE", "UTF-8", text, utf16) &&
            (utf16.size() > QuickFilter::MaxBytes) == (text.size() > QuickFilter::MaxBytes))
            texts.push_back(text);
    }
    const char ends[] = {'\0', '\n', '\x7F'};
    size_t kept = 0, looked = 0;
    std::vector<std::string> wrong;
    for (const FilterRule& rule : {FilterRule{}, FilterRule{0.3, 0}, FilterRule{DefaultMinScore, 5}}) {
        const QuickFilter quick(rule, tables);
        std::vector<std::optional<uint64_t>> plain;
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::map<size_t, uint64_t> one =
                FirstLookOf(quick, {Encoding::Utf8, 0}, texts[i] + ends[i % 3], {{0, texts[i].size(), Characters(texts[i])}});
            plain.push_back(one.empty() ? std::nullopt : std::optional<uint64_t>(one.begin()->second));
            kept += !one.empty();
            ++looked;
        }
        for (bool big : {false, true})
            for (uint8_t parity : {0, 1}) {
                // The texts one after the other, each ended by its unit and
                // mostly close to the next; now and then far from it.
                const Reading reading{big ? Encoding::Utf16Be : Encoding::Utf16Le, parity};
                std::string block(parity, 'x');
                std::vector<Segment> batch;
                for (size_t i = 0; i < texts.size(); ++i) {
                    std::string utf16;
                    Convert(big ? "UTF-16BE" : "UTF-16LE", "UTF-8", texts[i], utf16);
                    batch.push_back({block.size(), block.size() + utf16.size(), Characters(texts[i])});
                    block += utf16;
                    block += big ? std::string{'\0', ends[i % 3]} : std::string{ends[i % 3], '\0'};
                    const size_t gap = random() % 8 == 0 ? 2 * (random() % 400) : 0;
                    for (size_t g = 0; g < gap; ++g)
                        block += static_cast<char>(random());
                }
                const std::map<size_t, uint64_t> sums = FirstLookOf(quick, reading, block, batch);
                for (size_t i = 0; i < texts.size(); ++i) {
                    const auto found = sums.find(i);
                    const std::optional<uint64_t> sum =
                        found == sums.end() ? std::nullopt : std::optional<uint64_t>(found->second);
                    if (sum != plain[i] && wrong.size() < 10)
                        wrong.push_back(ReadingName(reading) + (plain[i] ? " dropped " : " kept ") + Why(texts[i]));
                }
            }
    }
    EXPECT_TRUE(wrong.empty()) << Lines(wrong);
    EXPECT_GT(kept, looked / 10) << "the texts should often be kept";
    EXPECT_LT(kept, looked * 9 / 10) << "the texts should often be dropped";
}

// The first look's running sums, which PrefixUnits makes in rounds of 16
// units and then a unit at a time, and which WindowSums reads by a run's
// offsets in the block: over windows of every length up to three rounds
// and 15 units more, from even and odd starts (both parities), each run's
// sum between every two of its units is the plain sum of the table's
// entries, which take every value of an int8_t.
TEST(Score, WindowSumsArePlainSums)
{
    std::mt19937_64 random(53);
    std::vector<int8_t> table(0x10000);
    for (int8_t& e : table)
        e = static_cast<int8_t>(random());
    std::vector<uint8_t> block(256);
    for (uint8_t& b : block)
        b = static_cast<uint8_t>(random());
    std::vector<int32_t> sums(65);
    size_t wrong = 0, checked = 0;
    for (size_t start : {0, 1, 6, 9})
        for (size_t units = 0; units <= 63; ++units) {
            const uint8_t* p = block.data() + start;
            PrefixUnits(table.data(), p, p + 2 * units, sums.data());
            const WindowSums window(sums.data(), start);
            for (size_t from = 0; from <= units; ++from) {
                int32_t plain = 0;
                for (size_t to = from; to <= units; ++to) {
                    wrong += window.Between(start + 2 * from, start + 2 * to) != plain;
                    ++checked;
                    if (to < units)
                        plain += table[LoadedUnit(p + 2 * to)];
                }
            }
        }
    EXPECT_EQ(wrong, 0u) << "of " << checked;
}

// Shift-JIS runs of one byte a character (ASCII and half-width katakana),
// which the first look drops unsummed when they are too short for any
// need: every run that MayKeep keeps is kept, with the plain sum. Every
// pair of such characters, and many runs of 3 to 5, mostly katakana, at
// thresholds that keep many pairs, a few and none, one after the other in
// a block, each ended by one of the three kinds of ending.
TEST(Score, FirstLookOfShortSjisSinglesKeepsWhatMayKeepKeeps)
{
    const CharTables& tables = *EvalTables()->Decode;
    std::vector<char> singles;
    for (int b = 0x20; b < 0x7F; ++b)
        singles.push_back(static_cast<char>(b));
    for (int b = 0xA1; b <= 0xDF; ++b)
        singles.push_back(static_cast<char>(b));
    std::vector<std::string> texts;
    for (char a : singles)
        for (char b : singles)
            texts.push_back({a, b});
    std::mt19937_64 random(41);
    for (int i = 0; i < 30000; ++i) {
        std::string text;
        for (size_t n = 3 + i % 3; n > 0; --n)
            text += random() % 3 ? singles[95 + random() % 63] : singles[random() % singles.size()];
        texts.push_back(text);
    }
    const char ends[] = {'\0', '\n', '\x7F'};
    std::string block;
    std::vector<Segment> batch;
    for (size_t i = 0; i < texts.size(); ++i) {
        batch.push_back({block.size(), block.size() + texts[i].size(), texts[i].size()});
        block += texts[i] + ends[i % 3];
    }
    const Reading reading{Encoding::Sjis, 0};
    std::vector<std::string> wrong;
    std::map<std::pair<double, size_t>, size_t> kept; // by threshold and length
    for (double minScore : {0.05, 0.3, 0.47, 0.5, DefaultMinScore, 0.8}) {
        const FilterRule rule{minScore, 0};
        const QuickFilter quick(rule, tables);
        const std::map<size_t, uint64_t> sums = FirstLookOf(quick, reading, block, batch);
        for (size_t i = 0; i < texts.size(); ++i) {
            const Ending ending = EndingOf(static_cast<uint8_t>(ends[i % 3]), false);
            const uint64_t n = texts[i].size();
            const bool may = quick.MayKeep(reading, texts[i], n, ending);
            const auto found = sums.find(i);
            if (may && found == sums.end() && wrong.size() < 10)
                wrong.push_back("dropped a run of " + std::to_string(n) + " at " + std::to_string(rule.MinScore));
            if (found != sums.end() && found->second != quick.Bounds(reading, texts[i], n, ending).PlainPacked &&
                wrong.size() < 10)
                wrong.push_back("not the plain sum for a run of " + std::to_string(n));
            kept[{rule.MinScore, n}] += may;
        }
    }
    EXPECT_TRUE(wrong.empty()) << Lines(wrong);
    // At 0.47 the bound is two characters and a few pairs pass: a bound
    // one higher would drop them.
    EXPECT_GT((kept[{0.47, 2}]), 0u) << "pairs should pass now and then";
    EXPECT_EQ((kept[{0.8, 2}]), 0u) << "no pair should pass";
}

// The first look's sums of Shift-JIS and EUC-JP runs, which take each
// character's kind by its two bytes at once: every character of two bytes
// after an ASCII letter, before one and before the next such character,
// as runs of one block, at a threshold low enough that most are kept. Each
// kept sum is the plain one, and every run that MayKeep keeps is kept.
TEST(Score, FirstLookSumsEveryPairAsThePlainSum)
{
    const CharTables& tables = *EvalTables()->Decode;
    const FilterRule rule{0.05, 0};
    const QuickFilter quick(rule, tables);
    for (Encoding e : {Encoding::Sjis, Encoding::EucJp}) {
        const bool euc = e == Encoding::EucJp;
        std::vector<std::string> pairs;
        for (int first = 0x80; first < 0x100; ++first)
            for (int second = 0; second < 0x100 && (euc ? EucPairRow(first) : SjisPairRow(first)); ++second)
                if ((euc ? tables.EucPair : tables.SjisPair)[first << 8 | second] != NotText)
                    pairs.push_back({static_cast<char>(first), static_cast<char>(second)});
        ASSERT_GT(pairs.size(), 6000u);
        std::vector<std::string> texts;
        for (size_t i = 0; i < pairs.size(); ++i) {
            texts.push_back("a" + pairs[i]);
            texts.push_back(pairs[i] + "a");
            texts.push_back(pairs[i] + pairs[(i + 1) % pairs.size()]);
        }
        std::string block;
        std::vector<Segment> batch;
        for (const std::string& text : texts) {
            batch.push_back({block.size(), block.size() + text.size(), 2});
            block += text + '\0';
        }
        const Reading reading{e, 0};
        const std::map<size_t, uint64_t> sums = FirstLookOf(quick, reading, block, batch);
        std::vector<std::string> wrong;
        for (size_t i = 0; i < texts.size(); ++i) {
            const auto found = sums.find(i);
            if (quick.MayKeep(reading, texts[i], 2, Ending::Terminator) && found == sums.end() && wrong.size() < 10)
                wrong.push_back(ReadingName(reading) + " dropped run " + std::to_string(i));
            if (found != sums.end() && found->second != quick.Bounds(reading, texts[i], 2, Ending::Terminator).PlainPacked &&
                wrong.size() < 10)
                wrong.push_back(ReadingName(reading) + ": not the plain sum of run " + std::to_string(i));
        }
        EXPECT_TRUE(wrong.empty()) << Lines(wrong);
        EXPECT_GT(sums.size(), texts.size() / 2) << ReadingName(reading) << ": most should be kept";
    }
}

// Numbers with what follows them, where the score adds for a counter or a
// unit and the quick tiers must allow for it: conversions with and without
// an argument's number, digits, spaces of each kind, and the letters that
// end a conversion without one before them.
TEST(Score, QuickFilterDecidesAsTheScoreAfterNumbers)
{
    std::vector<std::string> texts = {
        "%lld分", "%d件", "%lu個", "%2$d回", "%.1f秒", "%x個", "%s分", "d分", "%%d分", "5分", "x5件", "%d 件",
        "%.1f kB", "%.1f\u00A0PiB", "%d\u202FGHz", "10 MB", "10MB", "%s MB", "kB", "%d  MB", "%2$s の %1$s",
        "%5$d%%", "ﾃ%d分", "分%d個", "%dｹ", "%d件の%sを", "H%ldｷ",
    };
    for (const char* number : {"%d", "%lld", "%.1f", "%2$u", "%x", "%s", "7", "d"})
        for (const char* counter : {"分", "件", "個", "回", "日", "人", "枚", "円", "番", "亜", "の"})
            for (const char* rest : {"", "の", "目", "間", "ずつ", "を", "。", "鷂"})
                texts.push_back(std::string(number) + counter + rest);
    const QuickChecks checks = CheckQuick(texts);
    EXPECT_TRUE(checks.Wrong.empty()) << Lines(checks.Wrong);
}

// Strings longer than the first tier's packed sums: the quick look drops
// one only when the score would, drops a table of names that UTF-16 reads
// as kanji (what ELF symbol tables give), and keeps real text.
TEST(Score, QuickFilterOnLongStrings)
{
    const CharTables& tables = *EvalTables()->Decode;
    const FilterRule rule{DefaultMinScore, 0};
    const QuickFilter quick(rule, tables);
    std::mt19937_64 random(5);
    const std::vector<std::string> lines = Sample();
    const std::string names[] = {"_ZN6Parser5parseEv", "get_value", "memcpy", "strlen", "_ITM_registerTMCloneTable",
                                 "__cxa_finalize", "pthread_mutex_lock", "g_object_unref"};
    size_t noise = 0, noiseDropped = 0, text = 0, textKept = 0;
    for (size_t size : {5000, 12000, 30000, 42000, 60000}) {
        std::string table, real;
        while (table.size() < size)
            table += names[random() % std::size(names)] + std::string(1, '\0');
        table.resize(size & ~size_t{1});
        while (real.size() < size / 2)
            real += lines[random() % lines.size()] + "、";
        for (Encoding e : {Encoding::Utf16Le, Encoding::Utf16Be}) {
            // The names read as UTF-16: every unit is a character (a NUL
            // beside a letter is one).
            std::string utf8;
            AppendUtf8({e, 0}, tables, table, utf8);
            const uint64_t n = Characters(utf8);
            const bool may = quick.MayKeep({e, 0}, table, n, Ending::Terminator);
            ++noise;
            noiseDropped += !may;
            if (!may) {
                EXPECT_FALSE(Keep(rule, utf8, n, PlainScore(utf8, Ending::Terminator))) << size;
            }
        }
        for (Encoding e : AllEncodings) {
            const auto encoded = Encode(e, real);
            if (!encoded)
                continue;
            const auto& [bytes, utf8] = *encoded;
            if (bytes.size() <= QuickFilter::MaxBytes)
                continue;
            ++text;
            textKept += quick.MayKeep({e, 0}, bytes, Characters(utf8), Ending::Terminator);
        }
    }
    EXPECT_GE(noiseDropped, noise * 3 / 5) << "of " << noise << " name tables read as UTF-16";
    EXPECT_EQ(textKept, text);
    EXPECT_GT(text, 10u);
    // Long strings of every mix of text and noise (what UTF-16 reads in
    // noise: Han and Hangul from anywhere in their blocks, or the pieces
    // of NearText; a line among 2 to 200 of them): dropped only where the
    // score drops them.
    const auto wide = [&] {
        return test::Utf8(random() % 2 ? 0x4E00 + random() % 0x5200 : 0xAC00 + random() % 0x2BA4);
    };
    size_t dropped = 0, kept = 0;
    for (int i = 0; i < 80; ++i) {
        std::string mixed;
        const size_t size = 3000 + random() % 30000, noisy = random() % 100;
        const bool anywhere = i % 2 == 0;
        while (mixed.size() < size)
            mixed += random() % 200 >= 100 + noisy ? lines[random() % lines.size()]
                     : anywhere             ? wide()
                                            : NearText(random, {});
        for (Encoding e : AllEncodings) {
            const auto encoded = Encode(e, mixed);
            if (!encoded || encoded->first.size() <= QuickFilter::MaxBytes)
                continue;
            const auto& [bytes, utf8] = *encoded;
            const uint64_t n = Characters(utf8);
            const bool keep = Keep(rule, utf8, n, PlainScore(utf8, Ending::Other));
            double llr = 0;
            for (double part : Explain(utf8, Ending::Other))
                llr += part;
            const QuickFilter::TierBounds b = quick.Bounds({e, 0}, bytes, n, Ending::Other);
            EXPECT_GE(b.Loose, llr - 1e-9) << EncodingName(e);
            EXPECT_EQ(b.Long, b.PlainLong) << EncodingName(e) << ": the long strings' sum is not the plain one";
            if (!quick.MayKeep({e, 0}, bytes, n, Ending::Other)) {
                ++dropped;
                EXPECT_FALSE(keep) << EncodingName(e) << " " << bytes.size() << " bytes";
            }
            kept += keep;
        }
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_GT(kept, 0u);
}

// The dictionary's weights that a thread remembers are the weights: the
// same scores in a thread that has asked nothing yet as after every other
// string, the same words after a digit and not, in both orders.
TEST(Score, RememberedWordsScoreAsNewOnes)
{
    std::vector<std::string> strings = {"月は", "5月は", "月は", "個の", "%d個の", "個の", "設定", "設定を保存"};
    for (const std::string& line : Sample())
        strings.push_back(line);
    std::vector<double> warm;
    for (int pass = 0; pass < 2; ++pass) {
        warm.clear();
        for (const std::string& s : strings)
            warm.push_back(Score(s, Ending::Terminator));
    }
    std::vector<double> fresh(strings.size());
    for (size_t i = 0; i < strings.size(); i += 64) {
        std::vector<std::thread> threads;
        for (size_t k = i; k < std::min(strings.size(), i + 64); ++k)
            threads.emplace_back([&, k] { fresh[k] = Score(strings[k], Ending::Terminator); });
        for (std::thread& t : threads)
            t.join();
    }
    for (size_t i = 0; i < strings.size(); ++i)
        EXPECT_EQ(warm[i], fresh[i]) << strings[i];
    EXPECT_NE(Score("5月は", Ending::Terminator), Score("月は", Ending::Terminator));
}

// A run of kana and kanji as UTF-8, from UTF-16 units of the BMP.
std::string Utf8Of(const std::u16string& units)
{
    std::string out;
    for (char16_t u : units)
        out += test::Utf8(u);
    return out;
}

// The runs of hiragana, katakana and kanji in the fixture's lines.
std::vector<std::u16string> WordRunsOfSample()
{
    std::vector<std::u16string> runs;
    for (const std::string& line : Sample()) {
        std::u16string run;
        for (size_t i = 0; i < line.size();) {
            const auto b = static_cast<uint8_t>(line[i]);
            const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            char16_t u = 0;
            if (length == 3)
                u = static_cast<char16_t>((b & 0x0F) << 12 | (line[i + 1] & 0x3F) << 6 | (line[i + 2] & 0x3F));
            const bool word = (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FA) || (u >= 0x4E00 && u <= 0x9FFF);
            if (word)
                run += u;
            if (!word && !run.empty())
                runs.push_back(std::exchange(run, {}));
            i += length;
        }
        if (!run.empty())
            runs.push_back(run);
    }
    return runs;
}

// The bound that spares ICU for runs with no word in them is never under
// what ICU gives: on every piece of up to 12 characters of the fixture's
// real runs, on pieces of them put side by side, on runs of random kana
// and kanji and of katakana, after a digit and not. A run that no word
// covers is each character alone, exactly.
TEST(Score, DictionaryBoundIsNeverUnderTheDictionary)
{
    // Runs whose bound is exact, and runs that it cannot speak for.
    struct Exact {
        std::u16string Run;
        bool AfterDigit;
        double Weight;
    };
    for (const Exact& c : {Exact{u"亜唖娃", false, -3.0}, Exact{u"月", true, 1.0}, Exact{u"ぁ", false, -0.5},
                           Exact{u"ァ", false, 0.0}}) {
        const std::string run = Utf8Of(c.Run);
        EXPECT_EQ(MostDictionaryRunWeight(run, c.AfterDigit), c.Weight) << run;
        EXPECT_EQ(DictionaryRunWeight(run, c.AfterDigit), c.Weight) << run;
    }
    for (const char16_t* outside : {u"ー", u"々", u"ｱｲ", u"設定ー"})
        EXPECT_FALSE(MostDictionaryRunWeight(Utf8Of(outside), false).has_value());

    std::vector<std::u16string> runs;
    const std::vector<std::u16string> real = WordRunsOfSample();
    for (const std::u16string& r : real)
        for (size_t from = 0; from < r.size(); ++from)
            for (size_t n = 1; n <= 12 && from + n <= r.size(); ++n)
                runs.push_back(r.substr(from, n));
    std::mt19937 random(17);
    for (int i = 0; i < 3000; ++i) {
        std::u16string glued;
        while (glued.size() < 2 + random() % 10) {
            const std::u16string& r = real[random() % real.size()];
            const size_t from = random() % r.size();
            glued += r.substr(from, 1 + random() % 4);
        }
        runs.push_back(glued.substr(0, 12));
    }
    const auto draw = [&]() -> char16_t {
        switch (random() % 5) {
        case 0: return static_cast<char16_t>(0x3041 + random() % 0x56);
        case 1: return static_cast<char16_t>(0x30A1 + random() % 0x5A);
        case 2: return static_cast<char16_t>(0x3400 + random() % 0x19C0); // rare Han: few are words
        default: return static_cast<char16_t>(0x4E00 + random() % 0x5200);
        }
    };
    for (int i = 0; i < 5000; ++i) {
        std::u16string run;
        for (size_t n = 1 + random() % 8; run.size() < n;)
            run += draw();
        runs.push_back(run);
    }
    // Katakana runs of every length up to 12 (ICU gives a run a cost by its
    // length), between real pieces and random characters.
    for (int i = 0; i < 3000; ++i) {
        std::u16string run;
        if (random() % 2)
            run += real[random() % real.size()].substr(0, 1 + random() % 3);
        for (size_t k = 1 + random() % 12; k > 0; --k)
            run += static_cast<char16_t>(0x30A1 + random() % 0x5A);
        while (run.size() < 12 && random() % 2)
            run += draw();
        runs.push_back(run.substr(0, 12));
    }
    size_t tighter = 0, checked = 0;
    for (const std::u16string& r : runs) {
        const std::string run = Utf8Of(r);
        for (bool afterDigit : {false, true}) {
            const std::optional<double> most = MostDictionaryRunWeight(run, afterDigit);
            ASSERT_TRUE(most.has_value()) << run;
            const double weight = DictionaryRunWeight(run, afterDigit);
            ++checked;
            tighter += *most < 1.5 * static_cast<double>(r.size() / 2);
            if (*most < weight - 1e-9)
                ADD_FAILURE() << run << (afterDigit ? " after a digit" : "") << ": at most " << *most << ", ICU gives "
                              << weight;
        }
    }
    // It spares ICU only where it is under the bound by length.
    EXPECT_GT(tighter, checked / 2) << "of " << checked;
}

// Score gives the score of its arguments whatever the quick filter scored
// last on the thread.
TEST(Score, ScoreAfterTheQuickFilterIsTheScoreOfItsArguments)
{
    const CharTables& tables = *EvalTables()->Decode;
    const QuickFilter quick(FilterRule{0.0, 0}, tables);
    const std::string a = "設定を保存", b = "設定を保存し";
    ASSERT_TRUE(quick.MayKeep({Encoding::Utf8, 0}, a, Characters(a), Ending::Terminator));
    EXPECT_EQ(Score(a, Ending::LineBreak), PlainScore(a, Ending::LineBreak));
    EXPECT_EQ(Score(b, Ending::Terminator), PlainScore(b, Ending::Terminator));
    EXPECT_EQ(Score(a, Ending::Terminator), PlainScore(a, Ending::Terminator));
    EXPECT_NE(PlainScore(a, Ending::LineBreak), PlainScore(a, Ending::Terminator));
}

// Plain ASCII is measured without the character walk, and the walk passes
// over ASCII after ASCII: the parts must be exactly those of the walk that
// steps through every character, for the lines of the fixture and for
// random strings of the shapes that AsciiWeight looks at, many with
// characters that are not plain ASCII in them (kana, kanji, half-width and
// full-width forms, other scripts, controls) beside the ASCII.
TEST(Score, PlainAsciiMeasuresAsEachCharacter)
{
    std::vector<std::string> strings = {"a", "\t", " ", "%s", "http://x.org", "x86_64", "A4x5", "&Open...", "\tx\t"};
    for (const std::string& line : Sample())
        strings.push_back(line);
    const std::string pieces[] = {"e", "th", "Q", "7", " ", "  ", "\t", "%", "d", "%-5ld", "://", "(&F)", "(", ")",
                                  "_", ".", "/", "\\", "@", "!", "~", "\"", "'", "x", "ing", "ZZ", "0x", "[", "]",
                                  // not plain ASCII: the walk both ways
                                  "\x7F", "\x01", "\r", "é", "あ", "ｱ", "ﾞ", "漢", "字", "月", "。", "「", "」",
                                  "ー", "ッ", "ゃ", "\u00A0", "Ω", "한", "１", "傍", "\u3000"};
    std::mt19937_64 random(12);
    AddJoins(strings, pieces, random, 12000, 12);
    size_t wrong = 0;
    for (const std::string& s : strings)
        for (Ending ending : {Ending::Terminator, Ending::LineBreak, Ending::Other})
            if (Explain(s, ending) != ExplainEachCharacter(s, ending) && ++wrong <= 10)
                ADD_FAILURE() << "\"" << s << "\" measures otherwise without the walk";
    EXPECT_EQ(wrong, 0u);
}

// The walk looks the kana and Japanese marks up in a table of bits, the
// walk a character at a time asks the predicates one by one: every pair of
// those characters (and kanji, ASCII and other scripts beside them), and
// random runs of them, must measure the same to the bit either way.
TEST(Score, KanaMeasuresAsEachCharacter)
{
    std::vector<std::string> pieces = {"a", "Z", "7", " ", "%d", "_", "漢", "亜", "\u00A0", "Ω", "한", "é", "\u4E00"};
    const auto add = [&](char32_t from, char32_t to) {
        for (char32_t c = from; c <= to; ++c)
            pieces.push_back(test::Utf8(c));
    };
    add(0x3000, 0x30FF);
    add(0xFF01, 0xFF9F);
    std::vector<std::string> strings;
    for (const std::string& p : pieces)
        for (const std::string& c : pieces)
            strings.push_back(p + c);
    std::mt19937_64 random(31);
    AddJoins(strings, pieces, random, 20000, 8);
    // Every other character of the BMP, alone, after a kana and before a
    // small one: the table must flag nothing the predicates do not.
    for (char32_t c = 0x80; c < 0x10000; ++c) {
        if ((c >= 0xD800 && c < 0xE000) || (c >= 0x3000 && c < 0x3100) || c >= 0xFF00)
            continue;
        const std::string u = test::Utf8(c);
        for (const std::string& s : {u, "き" + u, u + "ゃ"})
            strings.push_back(s);
    }
    size_t wrong = 0;
    for (const std::string& s : strings)
        if (Explain(s, Ending::Other) != ExplainEachCharacter(s, Ending::Other) && ++wrong <= 10)
            ADD_FAILURE() << "\"" << s << "\" measures otherwise by the table";
    EXPECT_EQ(wrong, 0u);
}

// The ASCII signal reads letters into masks and marks by a table: it must
// give exactly, to the bit, what the plain code gives a character at a
// time, with and without a number before, and say alike whether the run
// ends in a number. Words of all shapes: the cases, vowels and consonants
// in runs, letters three times, j, q, x, z and "qu", letter runs to either
// side of the 21 that go into masks, and the marks, digits, conversions,
// URLs and mnemonics between them; and random printable ASCII.
TEST(Score, AsciiSignalIsThePlainOnes)
{
    std::vector<std::string> strings = {"", "a", "I", "x", "s", "DLLs", "fooX", "xKqZ", "AWAVAUATUSH", "queue",
                                        "Iraq", "QQQ", "aaab", "strengths", "HTTPServer", "getProcAddress", "%5$s"};
    for (const std::string& line : Sample())
        if (std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; }))
            strings.push_back(line);
    const std::string pieces[] = {"e", "th", "Q", "u", "qu", "7", " ", "  ", "\t", "%", "d", "%-5ld", "%2$s", "://",
                                  "(&F)", "(_x)", "(", ")", "_", ".", "/", "\\", "@", "!", "~", "\"", "'", "x", "ing",
                                  "ZZ", "0x", "[", "]", "{", "}", ":", ";", ",", "-", "?", "AU", "aei", "str", "jz",
                                  "ss", "SS", "s", "kB", "MHz", "ms", "$", "#", "*", "+", "=", "<", "|", "`", "^"};
    std::mt19937_64 random(21);
    AddJoins(strings, pieces, random, 20000, 16);
    // Letter runs of 18 to 25 letters, alone and between marks.
    for (int i = 0; i < 2000; ++i) {
        std::string word;
        const std::string_view letters = "eEaAiIuUtTsSQqxXzZyY";
        for (size_t k = 18 + random() % 8; k > 0; --k)
            word += letters[random() % (random() % 2 ? 6 : letters.size())];
        strings.push_back(word);
        strings.push_back("1 " + word + "." + word.substr(0, random() % word.size()));
    }
    for (int i = 0; i < 4000; ++i) {
        std::string s;
        for (size_t k = 1 + random() % 24; k > 0; --k)
            s += static_cast<char>(0x20 + random() % 0x5F);
        strings.push_back(s);
    }
    const auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
    size_t wrong = 0;
    for (const std::string& s : strings) {
        for (bool afterNumber : {false, true}) {
            bool ends = false, plainEnds = true;
            const double fast = AsciiRunSignal(s, afterNumber, &ends);
            const double plain = PlainAsciiRunSignal(s, afterNumber, &plainEnds);
            if ((bits(fast) != bits(plain) || ends != plainEnds) && ++wrong <= 10)
                ADD_FAILURE() << "\"" << s << "\"" << (afterNumber ? " after a number" : "") << ": " << fast
                              << (ends ? " ending in a number" : "") << ", the plain code " << plain
                              << (plainEnds ? " ending in a number" : "");
        }
    }
    EXPECT_EQ(wrong, 0u) << "of " << strings.size() * 2;
}

// The lines of the fixture, each between two NULs at a random place in
// random bytes or in generated machine code, in each encoding: at least 99%
// come out as one record at their offset with their text. Pure noise gives
// at most 10 records a MiB of random bytes and 100 of machine code under all
// five encodings.
enum class Surrounding { Random, Code };

std::string Noise(Surrounding surrounding, std::mt19937_64& random, size_t n)
{
    std::string bytes;
    if (surrounding == Surrounding::Code)
        bench::AppendCode(random, bytes, n);
    else
        for (size_t i = 0; i < n; ++i)
            bytes += static_cast<char>(random());
    return bytes;
}

const std::vector<Encoding> All(AllEncodings.begin(), AllEncodings.end());

TEST(SmallSet, Recall)
{
    const std::vector<std::string> lines = Sample();
    ASSERT_GE(lines.size(), 300u);
    for (Surrounding surrounding : {Surrounding::Random, Surrounding::Code}) {
        for (Encoding e : AllEncodings) {
            std::mt19937_64 random(20 + static_cast<int>(e));
            std::string bytes;
            std::vector<std::pair<uint64_t, std::string>> truth;
            const std::string nul(IsUtf16(e) ? 2 : 1, '\0');
            for (const std::string& line : lines) {
                const auto encoded = Encode(e, line);
                if (!encoded)
                    continue;
                bytes += Noise(surrounding, random, 16 + random() % 200);
                bytes += nul;
                truth.push_back({bytes.size(), encoded->second});
                bytes += encoded->first + nul;
            }
            ASSERT_GE(truth.size(), lines.size() * 9 / 10) << Name(e);
            std::map<uint64_t, std::string> found;
            for (const Found& r : FindStrings(bytes, EvalOptions(All, true)))
                found[r.Offset] = r.Text;
            size_t hits = 0, lineHits = 0;
            std::string missed;
            for (const auto& [offset, text] : truth) {
                const bool hit = found.count(offset) && found[offset] == text;
                hits += hit;
                lineHits += hit || (found.count(offset + 1) && found[offset + 1] == text);
                if (!hit && missed.size() < 400)
                    missed += " [" + text + "]";
            }
            // UTF-16BE ASCII between NULs, "00 00 | 00 41 00 42 | 00 00 00", reads
            // the same as UTF-16LE one byte on, with the same score and length;
            // machine code puts a NUL after the terminator often, and LIST
            // order then gives the string to utf16le. That case alone is held
            // to 96%.
            const double target = e == Encoding::Utf16Be && surrounding == Surrounding::Code ? 96.0 : 99.0;
            EXPECT_GE(100.0 * static_cast<double>(hits), target * static_cast<double>(truth.size()))
                << Name(e) << (surrounding == Surrounding::Code ? " in code" : " in random bytes") << ": " << hits
                << " of " << truth.size() << ", missed" << missed;
            // As lines of output, that case too comes out whole.
            EXPECT_GE(100.0 * static_cast<double>(lineHits), 99.0 * static_cast<double>(truth.size()))
                << Name(e) << (surrounding == Surrounding::Code ? " in code" : " in random bytes") << ": " << lineHits
                << " of " << truth.size() << " as lines";
        }
    }
}

TEST(SmallSet, Junk)
{
    struct Case {
        Surrounding Source;
        size_t MaxPerMiB;
    } cases[] = {{Surrounding::Random, 10}, {Surrounding::Code, 100}};
    for (const Case& c : cases) {
        std::mt19937_64 random(30);
        const std::string bytes = Noise(c.Source, random, 1 << 20);
        const std::vector<Found> junk = FindStrings(bytes, EvalOptions(All, true));
        std::string examples;
        for (size_t i = 0; i < std::min<size_t>(junk.size(), 12); ++i)
            examples += " [" + std::string(Name(junk[i].Source)) + " " + junk[i].Text + "]";
        EXPECT_LE(junk.size(), c.MaxPerMiB) << examples;
        EXPECT_GT(FindStrings(bytes, EvalOptions(All, false)).size(), 10 * c.MaxPerMiB)
            << "without the filter the same bytes are full of strings";
    }
}

TEST(SmallSet, KeepsTheJapaneseLines)
{
    size_t japanese = 0, kept = 0;
    for (const std::string& line : Sample()) {
        if (std::all_of(line.begin(), line.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; }))
            continue;
        ++japanese;
        kept += Kept(line, Ending::Other);
    }
    EXPECT_GE(100.0 * static_cast<double>(kept), 97.0 * static_cast<double>(japanese)) << kept << " of " << japanese;
}

} // namespace
