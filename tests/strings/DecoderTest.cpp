// The decoders of -e: a table per encoding (its text characters, its
// invalid and unassigned sequences, each kind of terminator, characters
// across blocks), then properties on random inputs rich in each encoding's
// bytes, checked against iconv, the reference decoder and every block split.
#include "Cp932.h"
#include "DecodeKernels.h"
#include "Decoders.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <span>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

const CharTables& Tables()
{
    static const CharTables tables = [] {
        std::string error;
        std::optional<CharTables> loaded = LoadCharTables(error);
        if (!loaded)
            throw std::runtime_error(error);
        return std::move(*loaded);
    }();
    return tables;
}

constexpr Reading Sjis{Encoding::Sjis, 0};
constexpr Reading EucJp{Encoding::EucJp, 0};
constexpr Reading Utf8{Encoding::Utf8, 0};
constexpr Reading Utf16Le{Encoding::Utf16Le, 0};
constexpr Reading Utf16LeOdd{Encoding::Utf16Le, 1};
constexpr Reading Utf16Be{Encoding::Utf16Be, 0};
constexpr Reading Utf16BeOdd{Encoding::Utf16Be, 1};

// What a sink was told, with the text copied.
struct Found {
    Reading Source;
    uint64_t Offset, Length;
    std::string Utf8;
    uint64_t Characters;
    bool Continued, Continues;
    uint32_t Terminator;
};

class Collect final : public RunSink {
public:
    void Found(const TextRun& run) override
    {
        Runs.push_back({run.Source, run.Offset, run.Length, std::string(run.Utf8()), run.Characters, run.Continued,
                        run.Continues, run.Terminator});
        // The bytes are the input's, whole characters that make the text.
        std::string again;
        AppendUtf8(run.Source, Tables(), run.Bytes, again);
        EXPECT_EQ(again, Runs.back().Utf8);
        EXPECT_EQ(run.Bytes.size(), run.Length);
        if (Input != nullptr) {
            EXPECT_EQ(run.Bytes, Input->substr(run.Offset, run.Length));
        }
    }
    std::vector<::Found> Runs;
    const std::string_view* Input = nullptr;
};

// The input cut at `cuts` (block sizes used in turn; empty: one block).
std::vector<::Found> Decode(Reading reading, std::string_view input, uint64_t min = 1,
                            const std::vector<size_t>& cuts = {}, DecoderOptions options = {})
{
    Decoder decoder(reading, Tables(), min, options);
    Collect sink;
    sink.Input = &input;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    if (cuts.empty()) {
        decoder.Scan(bytes, input.size(), sink);
    } else {
        for (size_t at = 0, turn = 0; at < input.size(); ++turn) {
            size_t n = std::min(cuts[turn % cuts.size()], input.size() - at);
            decoder.Scan(bytes + at, n, sink);
            at += n;
        }
    }
    decoder.Finish(sink);
    return sink.Runs;
}

// Pieces joined into whole runs, checking that they chain.
std::vector<ReferenceRun> Joined(const std::vector<::Found>& found)
{
    std::vector<ReferenceRun> runs;
    bool open = false;
    for (const ::Found& f : found) {
        EXPECT_EQ(f.Continued, open) << "at " << f.Offset;
        if (!f.Continued) {
            runs.push_back({f.Offset, 0, "", 0, 0});
        } else {
            EXPECT_EQ(runs.back().Offset + runs.back().Length, f.Offset);
        }
        runs.back().Length += f.Length;
        runs.back().Utf8 += f.Utf8;
        runs.back().Characters += f.Characters;
        runs.back().Terminator = f.Terminator;
        open = f.Continues;
    }
    EXPECT_FALSE(open) << "the last run goes on";
    return runs;
}

std::string Describe(const std::vector<ReferenceRun>& runs)
{
    std::string text;
    for (const ReferenceRun& r : runs)
        text += std::to_string(r.Offset) + "+" + std::to_string(r.Length) + " [" + ToHex(r.Utf8) + "] " +
                std::to_string(r.Characters) + " end " +
                (r.Terminator == NoTerminator ? std::string("none") : std::to_string(r.Terminator)) + "\n";
    return text;
}

// The texts of the runs (min 1), as UTF-8.
std::vector<std::string> Texts(Reading reading, std::string_view input)
{
    std::vector<std::string> texts;
    for (const ReferenceRun& run : Joined(Decode(reading, input)))
        texts.push_back(run.Utf8);
    return texts;
}

std::string U8(const char8_t* text) { return std::string(reinterpret_cast<const char*>(text)); }

const char* IconvName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Sjis: return "CP932";
    case Encoding::EucJp: return "EUC-JP";
    case Encoding::Utf8: return "UTF-8";
    case Encoding::Utf16Le: return "UTF-16LE";
    case Encoding::Utf16Be: return "UTF-16BE";
    }
    return "";
}

std::string Le(std::u16string_view units)
{
    std::string bytes;
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

std::string Be(std::u16string_view units)
{
    std::string bytes;
    for (char16_t u : units) {
        bytes += static_cast<char>(u >> 8);
        bytes += static_cast<char>(u & 0xFF);
    }
    return bytes;
}

using Texts_ = std::vector<std::string>;

TEST(Encodings, NamesListsAndReadings)
{
    for (Encoding e : AllEncodings)
        EXPECT_EQ(FindEncoding(EncodingName(e)), e);
    EXPECT_EQ(FindEncoding("shift_jis"), std::nullopt);
    EXPECT_EQ(ParseEncodingList("all")->size(), 5u);
    EXPECT_EQ(*ParseEncodingList("utf16le,sjis"), (std::vector<Encoding>{Encoding::Utf16Le, Encoding::Sjis}));
    EXPECT_EQ(ParseEncodingList("sjis,sjis"), std::nullopt);
    EXPECT_EQ(ParseEncodingList("sjis,"), std::nullopt);
    EXPECT_EQ(ParseEncodingList(""), std::nullopt);
    EXPECT_EQ(ParseEncodingList("all,sjis"), std::nullopt);
    std::vector<Reading> seven = AllReadings(AllEncodings);
    ASSERT_EQ(seven.size(), 7u);
    EXPECT_EQ(seven[3], Utf16Le);
    EXPECT_EQ(seven[4], Utf16LeOdd);
    EXPECT_EQ(ReadingName(Utf16BeOdd), "utf16be/odd");
}

TEST(Encodings, TablesComeFromIconvAndIcu)
{
    const CharTables& t = Tables();
    EXPECT_TRUE(t.IsText('A'));
    EXPECT_TRUE(t.IsText('\t'));
    EXPECT_FALSE(t.IsText('\n'));
    EXPECT_FALSE(t.IsText(0x85));    // NEL, a control
    EXPECT_FALSE(t.IsText(0x2028));  // line separator
    EXPECT_FALSE(t.IsText(0x3040));  // unassigned
    EXPECT_FALSE(t.IsText(0xE000));  // private use
    EXPECT_FALSE(t.IsText(0xD800));  // surrogate
    EXPECT_FALSE(t.IsText(0xFFFF));  // noncharacter
    EXPECT_TRUE(t.IsText(0x1F600));  // an emoji
    EXPECT_FALSE(t.IsText(0x110000));
    EXPECT_EQ(t.SjisPair[0x82A0], 0x3042u); // あ
    EXPECT_EQ(t.SjisPair[0x8740], 0x2460u); // ① (NEC row 13)
    EXPECT_EQ(t.SjisPair[0xF040], NotText); // user-defined area
    EXPECT_EQ(t.SjisPair[0x85A0], NotText); // unassigned
    EXPECT_EQ(t.SjisByte[0xB1], 0xFF71u);   // ｱ
    EXPECT_EQ(t.SjisByte[0x80], NotText);
    EXPECT_EQ(t.EucPair[0xA4A2], 0x3042u);
    EXPECT_EQ(t.EucPair[0x8EB1], 0xFF71u);
    EXPECT_EQ(t.EucTriple[0xB0A1], 0x4E02u); // JIS X 0212
    EXPECT_EQ(t.EucPair[0xA9A1], NotText);   // row 9 is empty in JIS X 0208
    // No single text byte is a lead (CP932's 0x81-0x9F and 0xE0-0xFC,
    // EUC-JP's 0x80 and above): the filter's first look would take one at
    // a run's end for the first byte of a pair.
    for (uint32_t b = 0; b < 256; ++b) {
        EXPECT_TRUE(t.SjisByte[b] == NotText || b < 0x80 || (b >= 0xA1 && b <= 0xDF)) << std::hex << b;
        EXPECT_TRUE(t.EucByte[b] == NotText || b < 0x80) << std::hex << b;
    }
    // The CP932 table is the one the existing filters use.
    std::optional<Cp932> cp932 = LoadCp932();
    ASSERT_TRUE(cp932);
    for (int pair = 0; pair < 65536; ++pair)
        ASSERT_EQ(t.SjisPair[pair] != NotText, static_cast<bool>(cp932->Assigned[pair])) << std::hex << pair;
    // Its texts, kept end to end, are each pair's as iconv converts it alone.
    for (int pair = 0; pair < 65536; ++pair) {
        const auto lead = static_cast<uint8_t>(pair >> 8), trail = static_cast<uint8_t>(pair);
        const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
        const std::string expected =
            IsLeadByte(lead) && IsTrailByte(trail) ? Iconv("UTF-8", "CP932", bytes).value_or("") : "";
        ASSERT_EQ(cp932->PairUtf8[pair], expected) << std::hex << pair;
    }
}

// The kernels' tables as plain loops over every entry of the tables they
// come from, for the loading's own, which reads only the rows that can
// hold text, counts trails by their bits and builds each encoding's share
// on a thread of its own.
std::vector<uint64_t> PlainBits(std::span<const uint32_t> table)
{
    std::vector<uint64_t> bits(table.size() / 64 + 1, 0);
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] != NotText)
            bits[i >> 6] |= uint64_t{1} << (i & 63);
    return bits;
}

std::vector<uint32_t> PlainPacked(std::span<const uint32_t> pairs, std::span<const uint32_t> bytes)
{
    std::vector<uint32_t> table(65536, 0);
    const auto packed = [](uint32_t cp) {
        const std::string utf8 = hiromoji::test::Utf8(cp);
        uint32_t word = 0;
        std::memcpy(&word, utf8.data(), utf8.size());
        return word;
    };
    for (size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i] != NotText)
            table[i] = packed(pairs[i]);
    for (size_t b = 0; b < bytes.size(); ++b)
        if (bytes[b] != NotText)
            table[b] = packed(bytes[b]);
    return table;
}

void PlainLeads(ByteClasses& classes, std::span<const uint32_t> pairs, int firstFrom, int firstTo, int full,
                int partial, int trail)
{
    std::array<bool, 256> trails{};
    for (int first = firstFrom; first <= firstTo; ++first)
        for (int second = 0; second < 256; ++second)
            trails[second] = trails[second] || pairs[first << 8 | second] != NotText;
    int count = 0;
    for (int second = 0; second < 256; ++second) {
        count += trails[second];
        if (trails[second])
            classes.Add(trail, static_cast<uint8_t>(second));
    }
    for (int first = firstFrom; first <= firstTo; ++first) {
        int text = 0;
        for (int second = 0; second < 256; ++second)
            text += trails[second] && pairs[first << 8 | second] != NotText;
        if (text == count && count > 0)
            classes.Add(full, static_cast<uint8_t>(first));
        else if (text > 0)
            classes.Add(partial, static_cast<uint8_t>(first));
    }
}

template <class A, class B>
bool Same(const A& a, const B& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

TEST(Encodings, KernelTablesAreTheirPlainLoops)
{
    const CharTables& t = Tables();
    const KernelTables& k = *t.Kernels;
    // Nothing of a pair table is text outside the rows that its readers read.
    for (int first = 0; first < 256; ++first)
        for (int second = 0; second < 256; ++second) {
            const int i = first << 8 | second;
            ASSERT_TRUE(SjisPairRow(first) || t.SjisPair[i] == NotText) << std::hex << i;
            ASSERT_TRUE(EucPairRow(first) || t.EucPair[i] == NotText) << std::hex << i;
            ASSERT_TRUE(EucTripleRow(first) || t.EucTriple[i] == NotText) << std::hex << i;
        }
    EXPECT_TRUE(Same(k.Text, t.Text));
    EXPECT_TRUE(Same(k.SjisPairs, PlainBits(t.SjisPair)));
    EXPECT_TRUE(Same(k.EucPairs, PlainBits(t.EucPair)));
    EXPECT_TRUE(Same(k.EucTriples, PlainBits(t.EucTriple)));
    EXPECT_TRUE(Same(k.SjisUtf8, PlainPacked(t.SjisPair, t.SjisByte)));
    EXPECT_TRUE(Same(k.EucUtf8, PlainPacked(t.EucPair, t.EucByte)));
    EXPECT_TRUE(Same(k.EucTripleUtf8, PlainPacked(t.EucTriple, {})));
    std::vector<uint32_t> units(65536);
    std::vector<uint8_t> unitText(65536);
    for (uint32_t u = 0; u < 65536; ++u) {
        units[u] = u;
        unitText[u] = t.IsText(u);
    }
    for (uint32_t u = 0xD800; u < 0xE000; ++u)
        units[u] = NotText;
    EXPECT_TRUE(Same(k.Utf16Utf8, PlainPacked(units, {})));
    EXPECT_TRUE(Same(k.Utf16Text, unitText));
    ByteClasses sjis, euc;
    for (int b = 0; b < 256; ++b) {
        if (t.SjisByte[b] != NotText)
            sjis.Add(SjisSingle, static_cast<uint8_t>(b));
        if (t.EucByte[b] != NotText)
            euc.Add(EucSingle, static_cast<uint8_t>(b));
        if (t.EucPair[0x8E00 | b] != NotText)
            euc.Add(EucKana, static_cast<uint8_t>(b));
    }
    PlainLeads(sjis, t.SjisPair, 0, 255, SjisFullLead, SjisPartialLead, SjisTrail);
    PlainLeads(euc, t.EucPair, 0xA1, 0xFE, EucFullLead, EucPartialLead, EucTrail);
    euc.Add(EucSs2, 0x8E);
    euc.Add(EucSs3, 0x8F);
    EXPECT_TRUE(k.Sjis == sjis);
    EXPECT_TRUE(k.Euc == euc);
    // The sets that the kernels test by their High tables alone hold no byte below 0x80.
    for (int set = 0; set < 8; ++set)
        for (int b = 0; b < 0x80; ++b) {
            EXPECT_FALSE((SjisHighSets >> set & 1) && k.Sjis.Sets[set].Has(static_cast<uint8_t>(b))) << set << " " << b;
            EXPECT_FALSE((EucHighSets >> set & 1) && k.Euc.Sets[set].Has(static_cast<uint8_t>(b))) << set << " " << b;
        }
    // The partial leads' pairs as bytes: their text pairs, and 0 in every other row.
    const auto partialPairs = [](std::span<const uint32_t> pairs, const ByteClasses& classes, int partial) {
        std::vector<uint8_t> bytes(65536, 0);
        for (size_t i = 0; i < pairs.size(); ++i)
            bytes[i] = ((classes.Class[i >> 8] >> partial) & 1) != 0 && pairs[i] != NotText;
        return bytes;
    };
    EXPECT_TRUE(Same(k.SjisPartialPairs, partialPairs(t.SjisPair, sjis, SjisPartialLead)));
    EXPECT_TRUE(Same(k.EucPartialPairs, partialPairs(t.EucPair, euc, EucPartialLead)));
    ByteClasses pages;
    for (int page = 0; page < 256; ++page) {
        int text = 0;
        for (int low = 0; low < 256; ++low)
            text += t.IsText(static_cast<uint32_t>(page << 8 | low));
        if (page == 0)
            pages.Add(ZeroPage, 0);
        else if (text == 256)
            pages.Add(FullPage, static_cast<uint8_t>(page));
        else if (text > 0)
            pages.Add(MixedPage, static_cast<uint8_t>(page));
        if (page >= 0xD8 && page <= 0xDB)
            pages.Add(HighSurrogatePage, static_cast<uint8_t>(page));
        if (page >= 0xDC && page <= 0xDF)
            pages.Add(LowSurrogatePage, static_cast<uint8_t>(page));
    }
    EXPECT_TRUE(k.Pages == pages);
}

TEST(Decoders, ShiftJisCharacters)
{
    EXPECT_EQ(Texts(Sjis, Hex("82 A0 82 A2 41 09 B1 DF")), Texts_{U8(u8"あいA\tｱﾟ")});
    // Unassigned pair, the user-defined area: the lead is dropped alone and the next byte read on its own.
    EXPECT_EQ(Texts(Sjis, Hex("41 85 41 42")), (Texts_{"A", "AB"}));
    EXPECT_EQ(Texts(Sjis, Hex("41 F0 40 42")), (Texts_{"A", "@B"}));
    // A lead before a byte that is no trail.
    EXPECT_EQ(Texts(Sjis, Hex("82 20 41")), Texts_{" A"});
    // Bytes that are never text: 0x80, 0xA0, 0xFD-0xFF, controls, DEL.
    EXPECT_EQ(Texts(Sjis, Hex("41 80 42 A0 43 FD 44 FE 45 FF 46 7F 47 1B 48")).size(), 8u);
    // Greedy pairs: 88 9F | 88 9F | 41.
    EXPECT_EQ(Texts(Sjis, Hex("88 9F 88 9F 41")), Texts_{U8(u8"亜亜A")});
    // The lead at the input's end is no text, and ends the run.
    std::vector<ReferenceRun> runs = Joined(Decode(Sjis, Hex("41 42 82")));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Terminator, 0x82u);
}

TEST(Decoders, EucJpCharacters)
{
    EXPECT_EQ(Texts(EucJp, Hex("A4 A2 B0 A1 41 8E B1 8F B0 A1")), Texts_{U8(u8"あ亜Aｱ丂")});
    // Row 9 is unassigned: A9 dropped, A1 then pairs with the next byte.
    EXPECT_EQ(Texts(EucJp, Hex("41 A9 A4 A2")), (Texts_{"A", U8(u8"あ")}));
    // 0x8E with a byte that is no half-width katakana.
    EXPECT_EQ(Texts(EucJp, Hex("41 8E E0 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(EucJp, Hex("41 8E 41 42")), (Texts_{"A", "AB"}));
    // 0x8F with a pair that JIS X 0212 does not have, and a short one.
    EXPECT_EQ(Texts(EucJp, Hex("41 8F A1 A1 42")), (Texts_{"A", U8(u8"\u3000B")}));
    EXPECT_EQ(Texts(EucJp, Hex("41 8F 41 42")), (Texts_{"A", "AB"}));
    // A triple takes the bytes a pair would have read otherwise.
    EXPECT_EQ(Texts(EucJp, Hex("8F B0 A1 A4 A2")), Texts_{U8(u8"丂あ")});
    EXPECT_EQ(Texts(EucJp, Hex("80 8D 90 A0 FF")).size(), 0u);
}

TEST(Decoders, Utf8Characters)
{
    EXPECT_EQ(Texts(Utf8, U8(u8"あいA\t\U0001F600é")), Texts_{U8(u8"あいA\t\U0001F600é")});
    // Overlong forms, surrogates, past U+10FFFF, lone continuation bytes.
    EXPECT_EQ(Texts(Utf8, Hex("41 C0 AF 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 E0 80 AF 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 F0 80 80 AF 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 ED A0 80 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 F4 90 80 80 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 80 BF 42")), (Texts_{"A", "B"}));
    // A truncated sequence: the lead is dropped and the next byte read on its own.
    EXPECT_EQ(Texts(Utf8, Hex("41 E3 81 42")), (Texts_{"A", "B"}));
    // Unassigned, private use, C1 controls, U+2028.
    EXPECT_EQ(Texts(Utf8, Hex("41 E3 81 80 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 EE 80 80 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 C2 85 42")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf8, Hex("41 E2 80 A8 42")), (Texts_{"A", "B"}));
    std::vector<ReferenceRun> runs = Joined(Decode(Utf8, Hex("41 42 E3 81")));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Terminator, 0xE3u) << "an incomplete sequence at the end is no text";
}

TEST(Decoders, Utf16Characters)
{
    std::u16string text = u"あいA\t\U0001F600";
    EXPECT_EQ(Texts(Utf16Le, Le(text)), Texts_{U8(u8"あいA\t\U0001F600")});
    EXPECT_EQ(Texts(Utf16Be, Be(text)), Texts_{U8(u8"あいA\t\U0001F600")});
    // Lone surrogates, a high one before no low one, private use, unassigned, U+2029.
    EXPECT_EQ(Texts(Utf16Le, Le(u"A\xD800" u"B")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf16Le, Le(u"A\xDC00" u"B")), (Texts_{"A", "B"}));
    EXPECT_EQ(Texts(Utf16Le, Le(u"A\xD800\xD800\xDC00" u"B")), (Texts_{"A", U8(u8"\U00010000B")}));
    EXPECT_EQ(Texts(Utf16Le, Le(u"A\xE000" u"B\x3040" u"C\x2029" u"D")), (Texts_{"A", "B", "C", "D"}));
    // A high surrogate at the end is no text; half a unit is no unit.
    std::vector<ReferenceRun> runs = Joined(Decode(Utf16Le, Le(u"AB\xD83D")));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Terminator, 0xD83Du);
    runs = Joined(Decode(Utf16Le, Le(u"AB") + "C"));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Terminator, NoTerminator);
}

TEST(Decoders, Utf16AtOddOffsets)
{
    std::string input = Hex("01") + Le(u"日本語") + Hex("00 00");
    std::vector<ReferenceRun> odd = Joined(Decode(Utf16LeOdd, input));
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].Offset, 1u);
    EXPECT_EQ(odd[0].Length, 6u);
    EXPECT_EQ(odd[0].Utf8, U8(u8"日本語"));
    EXPECT_EQ(odd[0].Terminator, 0u);
    std::string be = Hex("01") + Be(u"日本語");
    odd = Joined(Decode(Utf16BeOdd, be));
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].Utf8, U8(u8"日本語"));
    // The even reading sees other units in the same bytes.
    for (const ReferenceRun& run : Joined(Decode(Utf16Le, input)))
        EXPECT_EQ(run.Offset % 2, 0u);
}

TEST(Decoders, EachTerminatorEndsAString)
{
    struct Case {
        Reading Source;
        std::string Input;
        uint32_t Terminator;
    };
    const Case cases[] = {
        {Sjis, std::string("ab\0cd", 5), 0x00},        {Sjis, "ab\ncd", 0x0A},   {Sjis, "ab\rcd", 0x0D},
        {Sjis, "ab\x1b" "cd", 0x1B},   {Sjis, "ab\x7f" "cd", 0x7F}, {Sjis, "ab\x80" "cd", 0x80},
        {EucJp, "ab\ncd", 0x0A},       {EucJp, "ab\x8e" "cd", 0x8E}, {EucJp, "ab\xa9\xa1" "cd", 0xA9},
        {Utf8, "ab\rcd", 0x0D},        {Utf8, "ab\xc0\xaf" "cd", 0xC0}, {Utf8, "ab\xe2\x80\xa8" "cd", 0xE2},
        {Utf16Le, Le(u"ab\ncd"), 0x0A}, {Utf16Le, Le(u"ab\x2028" u"cd"), 0x2028},
        {Utf16Be, Be(u"ab\rcd"), 0x0D}, {Utf16Be, Be(u"ab\xDC00" u"cd"), 0xDC00},
    };
    for (const Case& c : cases) {
        std::vector<ReferenceRun> runs = Joined(Decode(c.Source, std::string_view(c.Input.data(), c.Input.size())));
        ASSERT_EQ(runs.size(), 2u) << ReadingName(c.Source) << " " << ToHex(c.Input);
        EXPECT_EQ(runs[0].Utf8, "ab");
        EXPECT_EQ(runs[0].Terminator, c.Terminator) << ReadingName(c.Source) << " " << ToHex(c.Input);
        EXPECT_EQ(runs[1].Utf8, "cd");
        EXPECT_EQ(runs[1].Terminator, NoTerminator);
    }
}

TEST(Decoders, MinimumCountsCharacters)
{
    std::string input = Hex("82 A0 82 A2 82 A4 00 41 42 43 44 00 41 42 43");
    std::vector<ReferenceRun> runs = Joined(Decode(Sjis, input, 4));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Utf8, "ABCD");
    EXPECT_EQ(Joined(Decode(Sjis, input, 3)).size(), 3u);
}

// The filter's higher minimum for runs of ASCII only: a run with one
// character that is not ASCII keeps the lower one, whatever the encoding,
// and a run cut by a block counts its characters on both sides.
TEST(Decoders, AsciiOnlyRunsNeedTheirOwnMinimum)
{
    struct Case {
        Reading Source;
        std::string Input;
        std::vector<std::string> Kept;
    };
    const Case cases[] = {
        {Sjis, Hex("41 42 43 00 41 42 43 44 00 41 B1 00 82 A0 41 00"), {"ABCD", "Aｱ", "あA"}},
        {EucJp, Hex("41 42 43 00 41 8E B1 00 A4 A2 41 42 43 44"), {"Aｱ", "あABCD"}},
        {Utf8, U8(u8"ABC" "ABé" "ABCD"), {"ABé", "ABCD"}},
        {Utf16Le, Le(u"ABC" "Aé" "ABCD"), {"Aé", "ABCD"}},
        {Utf16Be, Be(u"ABC" "ABあ"), {"ABあ"}},
    };
    DecoderOptions options;
    options.MinAsciiCharacters = 4;
    for (const Case& c : cases) {
        for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{3}}) {
            std::vector<size_t> cuts;
            if (cut > 0)
                cuts = {cut};
            std::vector<std::string> kept;
            for (const ReferenceRun& run : Joined(Decode(c.Source, c.Input, 2, cuts, options)))
                kept.push_back(run.Utf8);
            EXPECT_EQ(kept, c.Kept) << ReadingName(c.Source) << " cut every " << cut;
        }
    }
}

// A character split across the window's blocks, in every encoding.
TEST(Decoders, CharactersAcrossBlocks)
{
    struct Case {
        Reading Source;
        std::string Character;
        std::string Utf8;
    };
    const Case cases[] = {
        {Sjis, Hex("82 A0"), U8(u8"あ")},
        {EucJp, Hex("A4 A2"), U8(u8"あ")},
        {EucJp, Hex("8F B0 A1"), U8(u8"丂")},
        {EucJp, Hex("8E B1"), U8(u8"ｱ")},
        {Utf8, U8(u8"\U0001F600"), U8(u8"\U0001F600")},
        {Utf8, U8(u8"あ"), U8(u8"あ")},
        {Utf16Le, Le(u"\U0001F600"), U8(u8"\U0001F600")},
        {Utf16Be, Be(u"あ"), U8(u8"あ")},
    };
    for (const Case& c : cases) {
        for (size_t split = 1; split < c.Character.size(); ++split) {
            // Text up to the block's end, then the character with `split` bytes in the first block.
            size_t before = BlockSize - split;
            Reading reading = c.Source;
            std::string input(before, 'a'), expected(before, 'a');
            if (IsUtf16(reading.Source)) {
                reading.Parity = before % 2;
                std::u16string units(before / 2, u'a');
                input = std::string(reading.Parity, '\x01') +
                        (reading.Source == Encoding::Utf16Le ? Le(units) : Be(units));
                expected = std::string(before / 2, 'a');
            }
            input += c.Character + "zz";
            std::vector<ReferenceRun> runs = Joined(Decode(reading, input, 1, {BlockSize}));
            ASSERT_EQ(runs.size(), 1u) << ReadingName(reading) << " split " << split;
            EXPECT_EQ(runs[0].Offset, reading.Parity);
            EXPECT_EQ(runs[0].Length, input.size() - reading.Parity);
            EXPECT_EQ(runs[0].Utf8.substr(0, expected.size() + c.Utf8.size()), expected + c.Utf8)
                << ReadingName(reading) << " split " << split;
        }
    }
    // The odd UTF-16 reading has a unit across the boundary.
    std::string input = Hex("01") + Le(std::u16string(BlockSize / 2, u'あ'));
    std::vector<ReferenceRun> runs = Joined(Decode(Utf16LeOdd, input, 1, {BlockSize}));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Characters, BlockSize / 2);
}

TEST(Decoders, LongRunsComeInPiecesAtTheirOwnPlaces)
{
    std::string input = Hex("01") + std::string(200000, 'x') + Hex("82 A0") + std::string(3, 'y') + Hex("00");
    for (size_t block : {size_t{BlockSize}, size_t{1000}, size_t{65536 + 7}}) {
        std::vector<::Found> found = Decode(Sjis, input, 4, {block});
        ASSERT_EQ(found.size(), 4u);
        EXPECT_EQ(found[0].Offset, 1u);
        EXPECT_EQ(found[0].Utf8.size(), 65536u);
        EXPECT_TRUE(found[0].Continues);
        EXPECT_FALSE(found[0].Continued);
        EXPECT_TRUE(found[1].Continued);
        EXPECT_FALSE(found[3].Continues);
        EXPECT_EQ(found[3].Terminator, 0u);
        std::vector<ReferenceRun> runs = Joined(found);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].Length, 200005u);
        EXPECT_EQ(runs[0].Characters, 200004u);
    }
    // A minimum larger than a piece holds the run until it is reached.
    std::vector<::Found> found = Decode(Utf8, std::string(100000, 'x') + '\n', 90000, {4096});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].Utf8.size(), 90000u);
    EXPECT_EQ(Decode(Utf8, std::string(80000, 'x') + '\n', 90000, {4096}).size(), 0u);
}

// ---------------------------------------------------------------------------
// Properties on random inputs.

// Random bytes drawn from what each encoding treats specially.
std::string RichInput(std::mt19937_64& random, Encoding encoding, size_t n)
{
    std::string out;
    auto pick = [&](std::initializer_list<int> choices) {
        return static_cast<char>(*(choices.begin() + random() % choices.size()));
    };
    while (out.size() < n) {
        uint64_t r = random();
        switch (encoding) {
        case Encoding::Sjis:
            switch (r % 8) {
            case 0: out += pick({0x00, 0x09, 0x0A, 0x0D, 0x7F, 0x80, 0xA0, 0xFD, 0xFF}); break;
            case 1: out += static_cast<char>(0x20 + (r >> 8) % 0x5F); break;
            case 2: out += static_cast<char>(0xA1 + (r >> 8) % 0x3F); break;
            case 3: out += pick({0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x9F, 0xE0, 0xEA, 0xEB, 0xED,
                                 0xEE, 0xEF, 0xF0, 0xF9, 0xFA, 0xFC});
                    [[fallthrough]];
            default: out += static_cast<char>(0x40 + (r >> 16) % 0xBD); break;
            }
            break;
        case Encoding::EucJp:
            switch (r % 8) {
            case 0: out += pick({0x00, 0x09, 0x0A, 0x0D, 0x7F, 0x80, 0x8D, 0x90, 0xA0, 0xFF}); break;
            case 1: out += static_cast<char>(0x20 + (r >> 8) % 0x5F); break;
            case 2: out += '\x8E'; out += pick({0xA0, 0xA1, 0xB1, 0xDF, 0xE0, 0x41}); break;
            case 3: out += '\x8F'; out += static_cast<char>(0xA1 + (r >> 8) % 0x5E);
                    out += static_cast<char>(0xA1 + (r >> 16) % 0x5E); break;
            default: out += static_cast<char>(0xA1 + (r >> 8) % 0x5E);
                     out += static_cast<char>(0xA0 + (r >> 16) % 0x60); break;
            }
            break;
        case Encoding::Utf8: {
            uint32_t cp;
            switch (r % 8) {
            case 0: out += pick({0x00, 0x0A, 0x0D, 0x80, 0xBF, 0xC0, 0xC1, 0xF5, 0xFF}); continue;
            case 1: cp = 0x20 + (r >> 8) % 0x5F; break;
            case 2: cp = 0x80 + (r >> 8) % 0x780; break;
            case 3: cp = 0xD000 + (r >> 8) % 0x3000; break;      // surrogates and private use around it
            case 4: cp = 0x10000 + (r >> 8) % 0x100000; break;
            case 5: { // an overlong form, or a text character's first bytes only
                static const std::string forms[] = {Hex("E0 80 80"), Hex("F0 8F BF BF"), Hex("F0 9F 98 80"),
                                                    Hex("E3 81 82")};
                const std::string& s = forms[(r >> 8) % 4];
                out += s.substr(0, 1 + (r >> 10) % s.size());
                continue;
            }
            default: cp = 0x3000 + (r >> 8) % 0x7000; break;
            }
            char buffer[4];
            size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
            if (len == 1) {
                buffer[0] = static_cast<char>(cp);
            } else {
                for (size_t k = len - 1; k > 0; --k, cp >>= 6)
                    buffer[k] = static_cast<char>(0x80 | (cp & 0x3F));
                buffer[0] = static_cast<char>((0xF00 >> len) | cp);
            }
            out.append(buffer, len);
            break;
        }
        case Encoding::Utf16Le:
        case Encoding::Utf16Be: {
            char16_t u;
            switch (r % 8) {
            case 0: u = static_cast<char16_t>(random() % 3 == 0 ? 0 : (r >> 8) % 0x20); break;
            case 1: u = static_cast<char16_t>(0x20 + (r >> 8) % 0x5F); break;
            case 2: u = static_cast<char16_t>(0xD800 + (r >> 8) % 0x800); break;
            case 3: out += static_cast<char>(r >> 8); continue; // shifts the parity
            case 4: u = static_cast<char16_t>(r >> 8); break;
            default: u = static_cast<char16_t>(0x3000 + (r >> 8) % 0x7000); break;
            }
            std::u16string one(1, u);
            out += encoding == Encoding::Utf16Le ? Le(one) : Be(one);
            break;
        }
        }
    }
    out.resize(n);
    return out;
}

// The reference's runs in the pieces the piece rule cuts them into, less
// the runs of ASCII only below the minimum for those (unless cut).
std::vector<ReferenceRun> ExpectedPieces(Reading reading, std::string_view input, uint64_t min,
                                         const DecoderOptions& options)
{
    std::vector<ReferenceRun> expected;
    for (const ReferenceRun& run : ReferenceRuns(reading, Tables(), input, min)) {
        std::vector<ReferenceRun> pieces = ReferencePieces(reading, Tables(), input, run, min, options.PieceBytes);
        bool ascii = std::all_of(run.Utf8.begin(), run.Utf8.end(), [](char c) { return (c & 0x80) == 0; });
        if (pieces.size() == 1 && ascii && run.Characters < options.MinAsciiCharacters)
            continue;
        expected.insert(expected.end(), pieces.begin(), pieces.end());
    }
    return expected;
}

std::vector<size_t> RandomCuts(std::mt19937_64& random)
{
    std::vector<size_t> cuts;
    size_t count = 1 + random() % 6;
    for (size_t i = 0; i < count; ++i)
        cuts.push_back(random() % 4 == 0 ? 1 + random() % 4 : 1 + random() % 700);
    return cuts;
}

TEST(DecoderProperties, FastDecodersEqualTheReferenceAtAnyCut)
{
    std::mt19937_64 random(11);
    for (int round = 0; round < 300; ++round) {
        Encoding encoding = AllEncodings[round % AllEncodings.size()];
        std::string input = RichInput(random, encoding, random() % 3000);
        uint64_t min = 1 + random() % 5;
        DecoderOptions options;
        options.MinAsciiCharacters = round % 3 == 0 ? min + 1 + random() % 4 : 0;
        options.KeepWholes = round % 2 == 1;
        for (Reading reading : AllReadings(std::array{encoding})) {
            std::vector<ReferenceRun> expected = ExpectedPieces(reading, input, min, options);
            for (DecodeKernel kernel : SupportedDecodeKernels()) {
                options.Kernel = kernel;
                std::vector<size_t> cuts = RandomCuts(random);
                std::vector<ReferenceRun> got = Joined(Decode(reading, input, min, cuts, options));
                ASSERT_EQ(Describe(got), Describe(expected))
                    << ReadingName(reading) << " " << DecodeKernelName(kernel) << " min " << min << "/"
                    << options.MinAsciiCharacters << " on " << ToHex(input);
                ASSERT_EQ(Joined(Decode(reading, input, min, {}, options)), expected);
            }
        }
    }
}

TEST(DecoderProperties, PiecesAreCutWhereTheRuleSays)
{
    std::mt19937_64 random(12);
    for (int round = 0; round < 200; ++round) {
        Encoding encoding = AllEncodings[round % AllEncodings.size()];
        std::string input = RichInput(random, encoding, random() % 2000);
        uint64_t min = 1 + random() % 6;
        DecoderOptions options;
        // Pieces short enough to cut short runs of ASCII, which the higher minimum would drop uncut;
        // and pieces longer than a kernel's chunk, which only a run across chunks can pass.
        options.PieceBytes = 1 + random() % (round % 4 < 2 ? 4 : 24);
        if (round % 4 == 3) {
            options.PieceBytes = 130 + random() % 300;
            std::string text;
            while (text.size() < 200 + random() % 800)
                text += random() % 2 ? "設定を保存しました。" : "Saved the settings. ";
            input.insert(random() % (input.size() + 1), *Iconv(IconvName(encoding), "UTF-8", text));
        }
        options.MinAsciiCharacters = round % 2 == 0 ? min + 1 + random() % 4 : 0;
        options.Kernel = SupportedDecodeKernels()[random() % SupportedDecodeKernels().size()];
        for (Reading reading : AllReadings(std::array{encoding})) {
            std::vector<ReferenceRun> expected = ExpectedPieces(reading, input, min, options);
            std::vector<ReferenceRun> got;
            for (const ::Found& f : Decode(reading, input, min, RandomCuts(random), options))
                got.push_back({f.Offset, f.Length, f.Utf8, f.Characters, f.Continues ? NoTerminator : f.Terminator});
            ASSERT_EQ(Describe(got), Describe(expected))
                << ReadingName(reading) << " pieces of " << options.PieceBytes << " min " << min << "/"
                << options.MinAsciiCharacters << " on " << ToHex(input);
        }
    }
}

TEST(DecoderProperties, RunsAreTheirBytesDecodedByIconvAndNeverOverlap)
{
    std::mt19937_64 random(13);
    for (int round = 0; round < 100; ++round) {
        Encoding encoding = AllEncodings[round % AllEncodings.size()];
        std::string input = RichInput(random, encoding, 500 + random() % 5000);
        for (Reading reading : AllReadings(std::array{encoding})) {
            uint64_t end = 0;
            for (const ReferenceRun& run : Joined(Decode(reading, input, 1, RandomCuts(random)))) {
                ASSERT_GE(run.Offset, end) << "runs of one reading overlap";
                end = run.Offset + run.Length;
                ASSERT_LE(end, input.size());
                std::string_view bytes(input.data() + run.Offset, run.Length);
                std::optional<std::string> decoded = Iconv("UTF-8", IconvName(reading.Source), bytes);
                ASSERT_TRUE(decoded) << ReadingName(reading) << ": iconv refuses " << ToHex(bytes);
                ASSERT_EQ(ToHex(*decoded), ToHex(run.Utf8)) << ReadingName(reading) << " at " << run.Offset;
                uint32_t terminator = NoTerminator;
                size_t unit = IsUtf16(reading.Source) ? 2 : 1;
                if (end + unit <= input.size()) {
                    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(input[end + i])); };
                    terminator = unit == 1 ? b(0) : reading.Source == Encoding::Utf16Le ? b(1) << 8 | b(0) : b(0) << 8 | b(1);
                }
                ASSERT_EQ(run.Terminator, terminator);
            }
        }
    }
}

// UTF-16 into UTF-8 takes eight units of ASCII at a time: stretches of every
// length, at every place after other characters, against units that look
// like ASCII in one byte (é is 0x00 and 0xE9, Ł is 0x01 and 0x41, 䄀 is
// 0x41 and 0x00) and a surrogate pair, in both byte orders.
TEST(DecoderProperties, AsciiStretchesOfUtf16ConvertAsIconvDoes)
{
    const std::u16string others[] = {u"あ", u"\u00E9", u"\u0141", u"\u4100", u"\U0001F600"};
    for (Encoding encoding : {Encoding::Utf16Le, Encoding::Utf16Be}) {
        for (size_t before = 0; before < 3; ++before) {
            for (size_t length = 0; length <= 24; ++length) {
                for (const std::u16string& other : others) {
                    std::u16string text(before, u'か');
                    for (size_t i = 0; i < length; ++i)
                        text += static_cast<char16_t>(u'a' + i);
                    text += other + u"0123456789" + other;
                    const std::string bytes = encoding == Encoding::Utf16Le ? Le(text) : Be(text);
                    std::string utf8;
                    AppendUtf8({encoding, 0}, Tables(), bytes, utf8);
                    EXPECT_EQ(ToHex(utf8), ToHex(*Iconv("UTF-8", IconvName(encoding), bytes)))
                        << EncodingName(encoding) << ": " << before << " before, " << length << " letters";
                }
            }
        }
    }
}

// Runs as dense as they can be: a character, then a byte or unit that is no
// text (or the other way round), repeated, in one block of each length. The
// kernels' room for runs fills up somewhere in every block long enough, at
// every place in its last bytes for one length or another.
TEST(DecoderProperties, DenseRunsInOneBlockOfAnyLength)
{
    for (Reading reading : AllReadings(AllEncodings)) {
        size_t width = IsUtf16(reading.Source) ? 2 : 1;
        std::string text = width == 2 ? std::string("A\0", 2) : std::string("A");
        std::string gap(width, '\0');
        for (const std::string& pair : {text + gap, gap + text}) {
            std::string input(reading.Parity, 'x');
            while (input.size() < 2600)
                input += pair;
            for (size_t n = 800; n < input.size(); n += 3) {
                std::string_view block(input.data(), n);
                std::vector<ReferenceRun> expected = ReferenceRuns(reading, Tables(), block, 1);
                for (DecodeKernel kernel : SupportedDecodeKernels()) {
                    DecoderOptions options;
                    options.Kernel = kernel;
                    ASSERT_EQ(Joined(Decode(reading, block, 1, {}, options)), expected)
                        << ReadingName(reading) << " " << DecodeKernelName(kernel) << " " << n << " bytes";
                }
            }
        }
    }
}

// The filter's minimums (2 characters, 4 for ASCII only) on UTF-16, whose
// kernels drop the short runs of ASCII alone by their bits: runs of one to
// five units, of ASCII alone or with a unit that is no ASCII (a Latin
// letter, a kanji, a pair) at either end, each between units of no text,
// placed at every unit through a chunk's end, so that each crosses it at
// every place and some run reaches a chunk's last unit.
TEST(DecoderProperties, ShortRunsOfAsciiAtEveryPlaceOfAChunk)
{
    const std::u16string runs[] = {
        u"A", u"AB", u"ABC", u"ABCD", u"ABCDE", u"\u00E9", u"A\u00E9", u"\u00E9AB", u"AB\u3042", u"\U0001F600A",
        u"AB\U0001F600",
    };
    DecoderOptions options;
    options.MinAsciiCharacters = 4;
    for (Encoding encoding : {Encoding::Utf16Le, Encoding::Utf16Be}) {
        for (size_t r = 0; r < std::size(runs); ++r) {
            std::u16string units;
            for (size_t k = 0; k < std::size(runs); ++k) // a run, a gap, the next run after it
                units += runs[(r + k) % std::size(runs)] + u'\x01';
            for (size_t lead = 50; lead < 70; ++lead) {
                std::u16string all = std::u16string(lead, u'\x01') + units + units;
                std::string bytes = encoding == Encoding::Utf16Le ? Le(all) : Be(all);
                for (Reading reading : AllReadings(std::array{encoding})) {
                    std::string input = std::string(reading.Parity, 'x') + bytes;
                    std::vector<ReferenceRun> expected = ExpectedPieces(reading, input, 2, options);
                    for (DecodeKernel kernel : SupportedDecodeKernels()) {
                        options.Kernel = kernel;
                        ASSERT_EQ(Describe(Joined(Decode(reading, input, 2, {}, options))), Describe(expected))
                            << ReadingName(reading) << " " << DecodeKernelName(kernel) << " from unit " << lead
                            << " on " << ToHex(input);
                    }
                }
            }
        }
    }
}

// With KeepWholes the whole runs that a Scan shows stay where they are, as
// they were, until the next Scan returns: a sink may filter a block's runs
// while the next block is decoded. Dense runs fill the kernel's room many
// times a block.
TEST(DecoderProperties, KeptWholesOutliveTheNextBlock)
{
    struct Shown {
        const Segment *First, *Last;
        std::vector<Segment> Copy;
    };
    struct Keeper final : RunSink {
        std::vector<Shown> Batches;
        void Found(const TextRun&) override {}
        void FoundWholes(const WholeRuns& runs) override
        {
            Batches.push_back({runs.First, runs.Last, {runs.First, runs.Last}});
        }
    };
    const auto unchanged = [](const Shown& batch) {
        return std::equal(batch.First, batch.Last, batch.Copy.begin(), batch.Copy.end(),
                          [](const Segment& x, const Segment& y) {
                              return x.Start == y.Start && x.End == y.End && x.Chars == y.Chars;
                          });
    };
    for (Reading reading : {Sjis, Utf16Le}) {
        const std::string pair = IsUtf16(reading.Source) ? std::string("A\0B\0\0\0", 6) : std::string("AB\0", 3);
        std::string input;
        while (input.size() < 200 * 1024)
            input += pair;
        DecoderOptions options;
        options.KeepWholes = true;
        Decoder decoder(reading, Tables(), 2, options);
        Keeper sink;
        std::vector<Shown> last;
        for (size_t at = 0, n = 30011; at < input.size(); at += n) {
            decoder.Scan(reinterpret_cast<const uint8_t*>(input.data()) + at, std::min(n, input.size() - at), sink);
            ASSERT_GT(sink.Batches.size(), 4u) << ReadingName(reading) << " at " << at;
            for (const Shown& batch : last)
                ASSERT_TRUE(unchanged(batch)) << ReadingName(reading) << ": a run of the block before " << at
                                              << " changed";
            last = std::move(sink.Batches);
            sink.Batches.clear();
        }
        decoder.Finish(sink);
        for (const Shown& batch : last)
            ASSERT_TRUE(unchanged(batch)) << ReadingName(reading) << ": a run of the last block changed";
    }
}

TEST(DecoderProperties, ADecoderIsReusedAfterFinishAndReset)
{
    std::mt19937_64 random(14);
    std::string first = RichInput(random, Encoding::Utf16Le, 3000);
    std::string second = RichInput(random, Encoding::Utf16Le, 3000);
    Decoder decoder(Utf16LeOdd, Tables(), 2);
    Collect sink;
    decoder.Scan(reinterpret_cast<const uint8_t*>(first.data()), first.size() / 2, sink);
    decoder.Reset();
    sink.Runs.clear();
    decoder.Scan(reinterpret_cast<const uint8_t*>(second.data()), second.size(), sink);
    decoder.Finish(sink);
    EXPECT_EQ(Describe(Joined(sink.Runs)), Describe(ReferenceRuns(Utf16LeOdd, Tables(), second, 2)));
    sink.Runs.clear();
    decoder.Scan(reinterpret_cast<const uint8_t*>(first.data()), first.size(), sink);
    decoder.Finish(sink);
    EXPECT_EQ(Describe(Joined(sink.Runs)), Describe(ReferenceRuns(Utf16LeOdd, Tables(), first, 2)));
}

} // namespace
