// The string filters in process: every filter only picks among the
// unfiltered strings, and long strings stream through the hold.
#include "HeldText.h"
#include "Printers.h"
#include "PipelineSupport.h"
#include "ZeroedVector.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unordered_map>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

// The unfiltered strings, each with its line break (the last may have none).
std::vector<std::string> Strings(const std::string& text)
{
    std::vector<std::string> strings;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        strings.push_back(text.substr(at, end - at));
        at = end;
    }
    return strings;
}

size_t Characters(const std::string& s, bool& hasPair)
{
    size_t count = 0;
    hasPair = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n')
            continue;
        if (IsLeadByte(static_cast<uint8_t>(s[i]))) {
            hasPair = true;
            ++i; // in the output a lead byte always starts a pair
        }
        ++count;
    }
    return count;
}

TEST(StringFilters, FiltersOnlyPickAmongTheUnfilteredStrings)
{
    std::mt19937_64 random(99);
    for (int round = 0; round < 200; ++round) {
        std::string input = TrickyBytes(random, random() % 3000);
        size_t block = 1 + random() % 700;
        std::string plain = ScanPieces(ScanBlock, Blocks(input, block), LineEnd::Lf);
        ASSERT_EQ(Filtered({}, input, block), plain) << "with no filter the strings path is the scan";
        for (size_t minimum : {1, 2, 5}) {
            for (bool japanese : {false, true}) {
                std::string expected;
                for (const std::string& s : Strings(plain)) {
                    bool hasPair;
                    if (Characters(s, hasPair) >= minimum && (!japanese || hasPair))
                        expected += s;
                }
                PipelineOptions options;
                options.MinLength = minimum;
                options.JapaneseOnly = japanese;
                ASSERT_EQ(ToHex(Filtered(options, input, block)), ToHex(expected))
                    << "-n " << minimum << (japanese ? " --japanese" : "") << " on " << ToHex(input);
            }
        }
    }
}

TEST(StringFilters, LongStringsStreamThroughTheHold)
{
    // Three megabytes before the string shows its one double-byte character.
    std::string text = "x" + std::string(3 << 20, 'a') + Hex("82 A0");
    PipelineOptions options;
    options.JapaneseOnly = true;
    EXPECT_EQ(Filtered(options, text + '\0' + std::string(10, 'b'), BlockSize), text + "\n");
}

// The window's lines as records: the offset of the first kept byte, the
// length up to the byte that ended the line, and the slot over the NULs
// (and line breaks) after it; in TSV and JSON alike.
TEST(StringRecords, WindowLinesAsRecords)
{
    const std::string input = Hex("4D 5A 90 00 00 00 41 42 0A 0A 43 82 A0 00 01 00 44 45");
    struct Expected {
        uint64_t Offset, Length, Slot;
        std::string Text;
    };
    const Expected expected[] = {
        {0, 3, 6, "MZ"}, {6, 2, 4, "AB"}, {10, 3, 4, "C\xE3\x81\x82"}, {16, 2, 2, "DE"},
    };
    for (size_t block : {size_t{1}, size_t{3}, size_t{64}}) {
        PipelineOptions options;
        options.Output = Format::Json;
        std::string out = Filtered(options, input, block);
        std::vector<nlohmann::json> lines;
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(nlohmann::json::parse(out.substr(at, end - at)));
        ASSERT_EQ(lines.size(), std::size(expected)) << out;
        for (size_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(lines[k]["file"], "in");
            EXPECT_EQ(lines[k]["offset"], expected[k].Offset) << k << " block " << block;
            EXPECT_EQ(lines[k]["length"], expected[k].Length) << k << " block " << block;
            EXPECT_EQ(lines[k]["slot"], expected[k].Slot) << k << " block " << block;
            EXPECT_EQ(lines[k]["encoding"], "sjis");
            EXPECT_EQ(lines[k]["text"], expected[k].Text);
        }
        options.Output = Format::Tsv;
        EXPECT_EQ(Filtered(options, input, block),
                  "file\toffset\tlength\tencoding\ttext\tslot\nin\t0\t3\tsjis\tMZ\t6\nin\t6\t2\tsjis\tAB\t4\n"
                  "in\t10\t3\tsjis\tC\xE3\x81\x82\t4\nin\t16\t2\tsjis\tDE\t2\n");
    }
}

// Any bytes at all come out as lines that a JSON parser takes, text whole.
TEST(StringRecords, JsonParsesWhateverTheBytes)
{
    std::mt19937_64 random(7);
    for (int round = 0; round < 100; ++round) {
        std::string input = TrickyBytes(random, random() % 2000) + "\"\\\t" + Hex("1B 5B 32 4A 00");
        PipelineOptions options;
        options.Output = Format::Json;
        options.Kana = round % 2 == 0;
        std::string out = Filtered(options, input, 1 + random() % 100);
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
            {
            nlohmann::json line;
            ASSERT_NO_THROW(line = nlohmann::json::parse(out.substr(at, end - at))) << out.substr(at, end - at);
        }
    }
}

// UTF-8 into code page 932 gives each character the first byte or pair
// that has it, as a map from each one's text would, and '?' for the rest:
// every code point, malformed bytes, and a character cut between pieces.
TEST(RecoderTest, Utf8IntoCp932IsTheFirstByteOrPairOfEachCharacter)
{
    const std::optional<Cp932> cp = LoadCp932();
    ASSERT_TRUE(cp);
    std::unordered_map<std::string, std::string> first;
    for (int b = 0; b < 256; ++b)
        if (!cp->ByteUtf8[b].empty())
            first.emplace(cp->ByteUtf8[b], std::string(1, static_cast<char>(b)));
    for (int code = 0; code < 65536; ++code)
        if (cp->Assigned[code])
            first.emplace(cp->PairUtf8[code], std::string{static_cast<char>(code >> 8), static_cast<char>(code)});
    Recoder recoder(*cp, false);
    uint64_t missing = 0, mapped = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const std::string in = Utf8(c);
        const auto found = first.find(in);
        std::string out;
        recoder.Convert(in, out);
        ASSERT_EQ(out, found != first.end() ? found->second : "?") << "U+" << std::hex << static_cast<uint32_t>(c);
        missing += found == first.end();
        mapped += found != first.end();
    }
    EXPECT_EQ(recoder.Unrepresentable(), missing);
    EXPECT_GT(mapped, 7000u);
    // Overlong, a surrogate, a lone continuation byte, five bytes.
    for (std::string_view bad : {"\xC0\x80", "\xE0\x81\x82", "\xED\xA0\x80", "\x80" "A", "\xF8\x88\x80\x80"}) {
        Recoder fresh(*cp, false);
        std::string out;
        fresh.Convert(bad, out);
        EXPECT_EQ(out, "?") << bad;
    }
    Recoder cut(*cp, false);
    std::string out;
    cut.Convert("A\xE3\x81", out);
    cut.Convert("\x82" "B", out);
    EXPECT_EQ(out, "A\x82\xA0" "B"); // あ
}

// The hold spills past its memory limit, reads back in order, and a folder
// that cannot take the file is a failure that names it, once.
// Small and large blocks, each made again in the memory that the last one
// filled: zeros each time, though none is written; what is written stays.
TEST(ZeroedVectorTest, StartsAsZerosWhateverItsMemoryHeld)
{
    for (size_t n : {1, 100, 4095, 4096, 5000, 100000, 1 << 20}) {
        for (int round = 0; round < 3; ++round) {
            ZeroedVector<uint32_t> v(n);
            ASSERT_EQ(v.size(), n);
            ASSERT_TRUE(std::all_of(v.begin(), v.end(), [](uint32_t x) { return x == 0; })) << n << " round " << round;
            std::fill(v.begin(), v.end(), 0xDEADBEEF);
            v[n / 2] = 7;
            const ZeroedVector<uint32_t> copy = v;
            EXPECT_EQ(copy[n / 2], 7u);
            EXPECT_EQ(copy[0], n / 2 == 0 ? 7u : 0xDEADBEEF);
        }
    }
}

TEST(HeldTextTest, SpillsAndReportsItsFolder)
{
    TempDir dir;
    ::setenv("TMPDIR", dir.Path.c_str(), 1);
    {
        HeldText held(16);
        std::string all;
        for (int i = 0; i < 100; ++i) {
            std::string piece = std::to_string(i) + ",";
            held.Append(piece);
            all += piece;
        }
        std::string back;
        EXPECT_TRUE(held.ForEach([&](std::string_view piece) { back.append(piece); }));
        EXPECT_EQ(back, all);
        // Its head is what memory held before the first spill.
        EXPECT_EQ(held.Head(), all.substr(0, 16));
        EXPECT_FALSE(held.Failure());
    }
    ::setenv("TMPDIR", (dir / "missing").c_str(), 1);
    HeldText held(16);
    held.Append(std::string(40, 'x'));
    held.Append(std::string(40, 'y'));
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(held.Failure());
    EXPECT_EQ(held.Failure()->Kind, FailureKind::TempWrite);
    EXPECT_EQ(held.Failure()->File.Path, (dir / "missing").string());
    EXPECT_EQ(held.Failure()->ErrorCode, ENOENT);
}

} // namespace
