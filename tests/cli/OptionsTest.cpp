// The command line's options: a table of cases through the real program.
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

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
        EXPECT_EQ(ToHex(r.Out), ToHex(c.Out)) << c.Args;
        EXPECT_EQ(r.Err, c.Err) << c.Args;
    }
}

} // namespace
