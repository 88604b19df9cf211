// The plausibility score: real strings of every kind are kept, the noise
// that random bytes and misread encodings make is dropped, and on a small
// evaluation set (catalog lines put into random bytes in each encoding) the
// filter keeps the recall and junk figures that the full set is tuned for.
#include "NaiveDecode.h"
#include "Score.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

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

TEST(Score, KeepsRealStrings)
{
    const char* real[] = {
        "設定", "終了", "保存", "はい", "いいえ", "ファイル", "5月", "開く",
        "ファイル '%s' を開けません", "メモリが足りません。", "「%s」は存在しません", "%d 個のファイル",
        "ｾｰﾌﾞﾃﾞｰﾀ", "USB メモリを接続してください", "終了(_Q)",
        "GetProcAddress", "kernel32.dll", "std::vector<int>", "/usr/lib/x86_64-linux-gnu",
        "C:\\Windows\\System32", "https://www.example.org/index.html", "%s: %s", "Error %d: %s",
        "Invalid argument", "Hello, world!", "main", "Cancel", "%H:%M:%S", "--help",
    };
    for (const char* s : real)
        EXPECT_TRUE(Kept(s)) << Why(s);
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
    std::string s;
    AppendUtf8(s, c);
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

// The lines of the fixture, each between two NULs at a random place in
// random bytes, in each encoding: at least 99% come out as one record at
// their offset with their text, and a MiB of random bytes gives at most 10
// records under all five encodings.
class SmallSet : public ::testing::Test {
protected:
    static const NaiveDecoder& Decoder()
    {
        static const NaiveDecoder decoder;
        return decoder;
    }
};

TEST_F(SmallSet, RecallInRandomBytes)
{
    const std::vector<std::string> lines = Sample();
    ASSERT_GE(lines.size(), 300u);
    const std::vector<Enc> all(AllEncodings.begin(), AllEncodings.end());
    for (Enc e : AllEncodings) {
        std::mt19937_64 random(20 + static_cast<int>(e));
        std::string bytes;
        std::vector<std::pair<uint64_t, std::string>> truth;
        const std::string nul(e == Enc::Utf16Le || e == Enc::Utf16Be ? 2 : 1, '\0');
        for (const std::string& line : lines) {
            std::string encoded, back;
            if (!Convert(IconvNames[static_cast<size_t>(e)], "UTF-8", line, encoded) ||
                !Convert("UTF-8", IconvNames[static_cast<size_t>(e)], encoded, back))
                continue;
            for (size_t n = 16 + random() % 200; n > 0; --n)
                bytes += static_cast<char>(random());
            bytes += nul;
            truth.push_back({bytes.size(), back});
            bytes += encoded + nul;
        }
        std::map<uint64_t, std::string> found;
        for (const Record& r : FindStrings(Decoder(), bytes, all, true, FilterRule{}))
            found[r.Offset] = r.Text;
        size_t hits = 0;
        std::string missed;
        for (const auto& [offset, text] : truth) {
            const bool hit = found.count(offset) && found[offset] == text;
            hits += hit;
            if (!hit && missed.size() < 400)
                missed += " [" + text + "]";
        }
        EXPECT_GE(100.0 * static_cast<double>(hits), 99.0 * static_cast<double>(truth.size()))
            << Name(e) << ": " << hits << " of " << truth.size() << ", missed" << missed;
    }
}

TEST_F(SmallSet, JunkInRandomBytes)
{
    std::mt19937_64 random(30);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    const std::vector<Enc> all(AllEncodings.begin(), AllEncodings.end());
    const std::vector<Record> junk = FindStrings(Decoder(), bytes, all, true, FilterRule{});
    std::string examples;
    for (size_t i = 0; i < std::min<size_t>(junk.size(), 12); ++i)
        examples += " [" + std::string(Name(junk[i].Encoding)) + " " + junk[i].Text + "]";
    EXPECT_LE(junk.size(), 10u) << examples;
    EXPECT_GT(FindStrings(Decoder(), bytes, all, false, FilterRule{}).size(), 10000u)
        << "without the filter the same bytes are full of strings";
}

TEST_F(SmallSet, KeepsTheJapaneseLines)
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
