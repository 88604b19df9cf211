// The command line's options: a table of cases through the real program,
// and the property that every filter only picks among the unfiltered strings.
#include "Strings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>


using namespace hiromoji;
using namespace hiromoji::test;

namespace {

// Standard output goes to 'stdout' in dir, which RunShell reads back along with the standard error
// it captures.
ShellResult RunCli(const TempDir& dir, const std::string& args)
{
    return RunShell(dir, "'" HIROMOJI_CLI "' " + args + " >stdout");
}

TEST(Options, Table)
{
    TempDir dir;
    // "MZ" at 0, "abc" at 4, あい x at 8, a long string at 14, an unmapped pair at 33, katakana at 36
    WriteFile(dir / "a.bin", Hex("4D 5A 90 00 61 62 63 00 82 A0 82 A2 78 00") + "longer string here" +
                                 Hex("00 00 82 40 00 B1 B2 B3 00"));
    WriteFile(dir / "b.bin", "second");
    struct Case {
        const char* Args;
        std::string Out;
        int Status = 0;
        std::string Err = "";
    };
    // Offsets are right-aligned in eight columns in the chosen radix; the long string starts at
    // byte 14, printed as e with -t x and 16 with -t o. Without -f, the strings of consecutive
    // files are joined by a line end and the final string has none. A missing file sets status 1,
    // yet the files after it are still read.
    const Case cases[] = {
        {"a.bin", "MZ\r\nabc\r\n\x82\xA0\x82\xA2x\r\nlonger string here\r\n\x82\x40\r\n"},
        {"-n 3 a.bin", "abc\r\n\x82\xA0\x82\xA2x\r\nlonger string here\r\n"},
        {"--min-len=19 a.bin", ""},
        {"-t x a.bin", "       0 MZ\r\n       4 abc\r\n       8 \x82\xA0\x82\xA2x\r\n       e longer string here\r\n"
                       "      22 \x82\x40\r\n"},
        {"-t o -n 4 a.bin", "      16 longer string here\r\n"},
        {"--radix d --japanese a.bin", "       8 \x82\xA0\x82\xA2x\r\n      34 \x82\x40\r\n"},
        {"--japanese a.bin", "\x82\xA0\x82\xA2x\r\n\x82\x40\r\n"},
        {"--valid a.bin", "MZ\r\nabc\r\n\x82\xA0\x82\xA2x\r\nlonger string here\r\n@\r\n"},
        {"--kana a.bin", "MZ\r\nabc\r\n\x82\xA0\x82\xA2x\r\nlonger string here\r\n\x82\x40\r\n\xB1\xB2\xB3\r\n"},
        {"--utf8 --kana a.bin", "MZ\r\nabc\r\n\xE3\x81\x82\xE3\x81\x84x\r\nlonger string here\r\n\xEF\xBF\xBD\r\n"
                                "\xEF\xBD\xB1\xEF\xBD\xB2\xEF\xBD\xB3\r\n"},
        {"--lf -n 3 a.bin", "abc\n\x82\xA0\x82\xA2x\nlonger string here\n"},
        {"b.bin b.bin", "second\r\nsecond"},
        {"-f -n 6 b.bin a.bin", "b.bin: second\r\na.bin: longer string here\r\n"},
        {"b.bin missing b.bin", "second\r\nsecond", 1, "hiromoji-cli: missing: No such file or directory\n"},
        {"-n x a.bin", "", 2, "hiromoji-cli: invalid minimum length 'x'\nTry 'hiromoji-cli --help' for more information.\n"},
        {"-t z a.bin", "", 2, "hiromoji-cli: invalid radix 'z' (use x, d or o)\nTry 'hiromoji-cli --help' for more information.\n"},
    };
    for (const Case& c : cases) {
        ShellResult r = RunCli(dir, c.Args);
        EXPECT_EQ(r.Status, c.Status) << c.Args;
        // Compared as hex so that a mismatch shows the bytes of non-ASCII output.
        EXPECT_EQ(ToHex(r.Out), ToHex(c.Out)) << c.Args;
        EXPECT_EQ(r.Err, c.Err) << c.Args;
    }
}

// Drives StringConsumer directly with LF line ends and a 1024-byte writer buffer, feeding the
// input in pieces of `block` bytes so that the filters meet strings split across Scan calls.
std::string Filtered(const StringOptions& options, const std::string& input, size_t block)
{
    MemorySink sink;
    {
        TextWriter writer(sink, LineEnd::Lf, 1024);
        StringConsumer consumer(options);
        consumer.BeginFile({"in"}, writer);
        for (std::string_view piece : Blocks(input, block))
            consumer.Scan(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), writer);
        consumer.EndFile(writer);
        writer.Flush();
    }
    return sink.Bytes;
}

// The unfiltered strings, each with its line break (the last may have none).
std::vector<std::string> Strings(const std::string& text)
{
    std::vector<std::string> strings;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // A final string with no newline runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        strings.push_back(text.substr(at, end - at));
        at = end;
    }
    return strings;
}

// Counts characters, not bytes, leaving out the newline and counting a lead byte together with the
// byte after it as one; for "\x82\xA0x\n" the count is 2 and hasPair is set.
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

TEST(Options, FiltersOnlyPickAmongTheUnfilteredStrings)
{
    // The fixed seed makes every round, and any failure, repeatable.
    std::mt19937_64 random(99);
    for (int round = 0; round < 200; ++round) {
        std::string input = TrickyBytes(random, random() % 3000);
        // Block sizes from 1 to 700 bytes, so strings and pairs fall across piece boundaries at
        // every position.
        size_t block = 1 + random() % 700;
        std::string plain = ScanPieces(ScanBlock, Blocks(input, block), LineEnd::Lf);
        ASSERT_EQ(Filtered({}, input, block), plain) << "with no filter the strings path is the scan";
        for (size_t minimum : {1, 2, 5}) {
            for (bool japanese : {false, true}) {
                std::string expected;
                for (const std::string& s : Strings(plain)) {
                    bool hasPair;
                    // A string is expected exactly when it has at least `minimum` characters and,
                    // with japanese, contains a pair, which matches the filters against the
                    // unfiltered scan string by string.
                    if (Characters(s, hasPair) >= minimum && (!japanese || hasPair))
                        expected += s;
                }
                StringOptions options;
                options.MinLength = minimum;
                options.JapaneseOnly = japanese;
                ASSERT_EQ(ToHex(Filtered(options, input, block)), ToHex(expected))
                    << "-n " << minimum << (japanese ? " --japanese" : "") << " on " << ToHex(input);
            }
        }
    }
}

TEST(Options, LongStringsStreamThroughTheHold)
{
    // Three megabytes before the string shows its one double-byte character.
    std::string text = "x" + std::string(3 << 20, 'a') + Hex("82 A0");
    StringOptions options;
    options.JapaneseOnly = true;
    // The NUL ends the long string, and the ten b's that follow have no pair, so they are dropped.
    // The long string has to come out whole even though its pair only turns up after three
    // megabytes.
    EXPECT_EQ(Filtered(options, text + '\0' + std::string(10, 'b'), BlockSize), text + "\n");
}

} // namespace
