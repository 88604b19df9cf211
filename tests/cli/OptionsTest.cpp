// The command line's options: a table of cases through the real program.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

ShellResult RunCli(const TempDir& dir, const std::string& args)
{
    // The arguments are pasted in unquoted, so a case can quote words or use $(...) as a shell
    // would.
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
    // With no options each string ends in CRLF; -n 3 drops the two-letter "MZ"; the 18-character
    // long string is the longest, so a minimum of 19 leaves nothing. Offsets are right-aligned in
    // 8 columns: 14 is "e" in hex and "16" in octal, 34 is "22" in hex. A missing file gives
    // status 1 and a message, while the files around it are still written; a usage error gives
    // status 2 and no output.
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
        // Hex forms make a difference in high bytes readable in the failure message.
        EXPECT_EQ(ToHex(r.Out), ToHex(c.Out)) << c.Args;
        EXPECT_EQ(r.Err, c.Err) << c.Args;
    }
}

// Each usage error is built from what getopt saw, and quotes what the user gave.
TEST(Options, UsageErrors)
{
    TempDir dir;
    WriteFile(dir / "a.bin", "abc");
    const std::string tryHelp = "\nTry 'hiromoji-cli --help' for more information.\n";
    struct Case {
        const char* Args;
        std::string Err; // without the hint to --help
    };
    // An abbreviation is reported under the full name ("--qui" as "--quiet"), while a bad value is
    // quoted as given, escapes included. 18446744073709551616 is 2^64, one past the largest 64-bit
    // value, which the loop below accepts.
    const Case cases[] = {
        {"--quiet=yes a.bin", "option '--quiet' takes no value"},
        {"--help=x", "option '--help' takes no value"},
        {"--qui=yes a.bin", "option '--quiet' takes no value"},
        {"--k a.bin", "option '--k' is ambiguous; possibilities: '--kana' '--kernel'"},
        {"a.bin -qt", "option '-t' needs a value"},
        {"a.bin --output", "option '--output' needs a value"},
        {"-xq a.bin", "unknown option '-x'"},
        {"--quiet -qx a.bin", "unknown option '-x'"},
        {"--bogus=1 a.bin", "unknown option '--bogus=1'"},
        {"-n ' -5' a.bin", "invalid minimum length ' -5'"},
        {"-n +5 a.bin", "invalid minimum length '+5'"},
        {"-n -1 a.bin", "invalid minimum length '-1'"},
        {"-n '' a.bin", "invalid minimum length ''"},
        {"-n 5x a.bin", "invalid minimum length '5x'"},
        {"-n 18446744073709551616 a.bin", "invalid minimum length '18446744073709551616'"},
        {"-t \"$(printf 'x\\033')\" a.bin", "invalid radix 'x\\033' (use x, d or o)"},
        {"-e sjis,koi8 a.bin", "unknown encoding 'koi8' (use sjis, eucjp, utf8, utf16le, utf16be or all)"},
        {"-e sjis, a.bin", "unknown encoding '' (use sjis, eucjp, utf8, utf16le, utf16be or all)"},
        {"--encoding=SJIS a.bin", "unknown encoding 'SJIS' (use sjis, eucjp, utf8, utf16le, utf16be or all)"},
        {"--format=xml a.bin", "invalid format 'xml' (use text, tsv or json)"},
        {"--format=text -t x a.bin", "options '--format' and '-t' cannot be used together"},
        {"-t d --format json a.bin", "options '--format' and '-t' cannot be used together"},
        {"--utf8 --sjis a.bin", "options '--utf8' and '--sjis' cannot be used together"},
        {"--min-score=1.5 a.bin", "invalid score '1.5' (use a number from 0 to 1)"},
        {"--min-score=1e-1 a.bin", "invalid score '1e-1' (use a number from 0 to 1)"},
        {"--min-score=' .5' a.bin", "invalid score ' .5' (use a number from 0 to 1)"},
        {"--min-score=-0 a.bin", "invalid score '-0' (use a number from 0 to 1)"},
        {"--min-score=1. a.bin", "invalid score '1.' (use a number from 0 to 1)"},
        {"--min-score=nan a.bin", "invalid score 'nan' (use a number from 0 to 1)"},
    };
    for (const Case& c : cases) {
        ShellResult r = RunCli(dir, c.Args);
        EXPECT_EQ(r.Status, 2) << c.Args;
        // Every message is prefixed with the program's name and followed by the hint to --help,
        // and nothing reaches stdout.
        EXPECT_EQ(r.Err, "hiromoji-cli: " + c.Err + tryHelp) << c.Args;
        EXPECT_EQ(r.Out, "") << c.Args;
    }
    // Good values of the same options: without -e, the window's output.
    for (const char* args : {"-n 18446744073709551615 -n 3 a.bin", "--min-score=0.25 a.bin", "--min-score=.5 a.bin",
                             "--min-score=1 a.bin", "--all-strings a.bin", "--sjis a.bin", "--kernel reference a.bin"}) {
        ShellResult r = RunCli(dir, args);
        EXPECT_EQ(r.Status, 0) << args << r.Err;
        // "abc" is the last string in the file, so no line break follows it.
        EXPECT_EQ(r.Out, "abc") << args;
    }
}

TEST(Options, HelpLinesAreTrimmedAndNameTheSignalStatuses)
{
    TempDir dir;
    ShellResult help = RunCli(dir, "--help");
    ASSERT_EQ(help.Status, 0);
    std::istringstream lines(help.Out);
    for (std::string line; std::getline(lines, line);) {
        // No help line may end in a space or run past 80 columns.
        EXPECT_FALSE(!line.empty() && line.back() == ' ') << "'" << line << "'";
        EXPECT_LE(line.size(), 80u) << line;
    }
    // 130 and 143 are the shell's 128 plus the numbers of SIGINT (2) and SIGTERM (15).
    EXPECT_NE(help.Out.find("130"), std::string::npos);
    EXPECT_NE(help.Out.find("143"), std::string::npos);
}

// The option names in a text: "-o", "--output", with roff's \- read as -.
std::set<std::string> OptionNames(const std::string& roff)
{
    // Dropping each backslash that comes before "-" turns roff's "\-\-output" into "--output".
    std::string text;
    for (size_t i = 0; i < roff.size(); ++i)
        if (!(roff[i] == '\\' && i + 1 < roff.size() && roff[i + 1] == '-'))
            text += roff[i];
    std::set<std::string> names;
    // A name must start at the text's start, after white space or after a quote; since heads joins
    // its lines with "\n", each line's start counts as after white space.
    static const std::regex name(R"((^|[\s"])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it)
        names.insert((*it)[2]);
    return names;
}

// The man page is prose, but its OPTIONS section heads one entry (.TP and
// the line after it) for each option of the table, and for nothing else.
TEST(Options, ManPageDocumentsExactlyTheTable)
{
    TempDir dir;
    ShellResult listed = RunCli(dir, "--list-options");
    ASSERT_EQ(listed.Status, 0);
    std::istringstream page(ReadFile(HIROMOJI_MAN_PAGE));
    std::string heads, section;
    bool tagNext = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH ", 0) == 0)
            section = line.substr(4);
        else if (section == "OPTIONS" && tagNext)
            heads += line + "\n";
        // Set after the check, so it applies to the next line: the line after each .TP in OPTIONS
        // is the one taken.
        tagNext = line == ".TP";
    }
    EXPECT_EQ(OptionNames(heads), OptionNames(listed.Out));
    EXPECT_NE(OptionNames(listed.Out).count("--output"), 0u);
    // --kernel is accepted on the command line, as UsageErrors shows, but is not listed.
    EXPECT_EQ(OptionNames(listed.Out).count("--kernel"), 0u) << "hidden options stay hidden";
}

// The completion generated from the table, as bash runs it.
TEST(Options, BashCompletion)
{
    TempDir dir;
    struct Case {
        const char* Words; // COMP_WORDS after the program's name; the last is the one completed
        const char* Reply;
    } cases[] = {
        {"--ka", "--kana"},
        {"--k", "--kana"},
        {"--min", "--min-len --min-score"},
        {"-t ''", "x d o"},
        {"--radix o", "o"},
        {"--format = j", "json"},
        {"--format = ''", "text tsv json"},
        {"-e sjis,utf1", "sjis,utf16le sjis,utf16be"},
        {"--encoding = e", "eucjp"},
        {"-n ''", ""},
    };
    for (const Case& c : cases) {
        // COMP_CWORD is set to the last word's index, as bash would when completing it; the reply
        // is echoed space-joined so the expected text is one line.
        std::string script = "source '" HIROMOJI_COMPLETION "'; COMP_WORDS=(hiromoji-cli " + std::string(c.Words) +
                             "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _hiromoji_cli; echo \"${COMPREPLY[*]}\"";
        WriteFile(dir / "script", script);
        ShellResult r = RunShell(dir, "bash script >stdout");
        EXPECT_EQ(r.Status, 0) << c.Words << r.Err;
        EXPECT_EQ(r.Out, std::string(c.Reply) + "\n") << c.Words;
    }
}

} // namespace
