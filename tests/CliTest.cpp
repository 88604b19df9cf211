// hiromoji-cli as a user runs it: through a shell, with real files.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

using namespace hiromoji::test;

namespace {

// Status is the exit code, or 128 plus the terminating signal as Cli computes it; Out and Err are
// the bytes captured from the two files.
struct Result {
    int Status;
    std::string Out, Err;
};

// Each test gets its own fresh TempDir, so files written by one case stay visible to the later
// cases of the same test but never reach another test.
class CliTest : public testing::Test {
protected:
    // Runs `hiromoji-cli ARGS` through sh in the test's folder.
    Result Cli(const std::string& args, const std::string& toStdout = ">stdout")
    {
        // Emptied first so that a case whose toStdout sends output elsewhere, such as '>>keep',
        // still leaves a readable empty file, since ReadFile throws when the file is missing.
        WriteFile(Dir / "stdout", "");
        // The arguments go into the shell line unquoted, so cases can use redirections and command
        // substitution; toStdout replaces the default redirection of standard output.
        std::string command = "cd '" + Dir.Path.string() + "' && '" HIROMOJI_CLI "' " + args + " " + toStdout +
                              " 2>stderr";
        int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), ReadFile(Dir / "stdout"),
                ReadFile(Dir / "stderr")};
    }
    TempDir Dir;
};

const std::string Sample = Hex("4D 5A 90 00 41 42 00 00 82 A0 0A 43 82");
// In the expected text every string ends in CR LF except the last, and the lone final byte of
// Sample does not appear.
const std::string SampleText = Hex("4D 5A 0D 0A 41 42 0D 0A 82 A0 0D 0A 43");

TEST_F(CliTest, FileToFileAndStreamToStream)
{
    WriteFile(Dir / "in.bin", Sample);
    Result toFile = Cli("in.bin -o out.txt");
    EXPECT_EQ(toFile.Status, 0) << toFile.Err;
    EXPECT_EQ(ReadFile(Dir / "out.txt"), SampleText);
    EXPECT_EQ(toFile.Err, "");
    Result streams = Cli("< in.bin");
    EXPECT_EQ(streams.Status, 0);
    EXPECT_EQ(streams.Out, SampleText);
    // '-' names standard input and standard output explicitly, and the result must match the plain
    // stream run.
    Result dashes = Cli("- -o - < in.bin");
    EXPECT_EQ(dashes.Out, SampleText);
}

TEST_F(CliTest, ErrorsAndExitStatus)
{
    WriteFile(Dir / "in.bin", Sample);
    WriteFile(Dir / "keep", "precious");
    struct Case {
        const char* Args;
        int Status;
        const char* Err;
        const char* ToStdout = ">stdout";
    };
    // File errors exit with 1 and usage errors with 2; the loop checks after every case that
    // 'keep' still holds its content, even where it is named as the output.
    const Case cases[] = {
        {"missing -o keep", 1, "hiromoji-cli: missing: No such file or directory\n"},
        {". -o keep", 1, "hiromoji-cli: .: Is a directory\n"},
        {"in.bin -o no/such", 1, "hiromoji-cli: no/such: No such file or directory\n"},
        {"keep -o ./keep", 1, "hiromoji-cli: ./keep: input file is output file\n"},
        {"keep", 1, "hiromoji-cli: standard output: input file is output file\n", ">>keep"},
        {"in.bin -o /dev/full", 1, "hiromoji-cli: /dev/full: write error: No space left on device\n"},
        {"--bogus", 2, "hiromoji-cli: unknown option '--bogus'\nTry 'hiromoji-cli --help' for more information.\n"},
        {"-x", 2, "hiromoji-cli: unknown option '-x'\nTry 'hiromoji-cli --help' for more information.\n"},
        {"in.bin -o", 2, "hiromoji-cli: option '-o' needs a value\nTry 'hiromoji-cli --help' for more information.\n"},
        {"in.bin keep", 2, "hiromoji-cli: extra operand 'keep'\nTry 'hiromoji-cli --help' for more information.\n"},
        {"\"$(printf 'a\\033[2Jb')\"", 1, "hiromoji-cli: 'a\\033[2Jb': No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Result r = Cli(c.Args, c.ToStdout);
        EXPECT_EQ(r.Status, c.Status) << c.Args;
        EXPECT_EQ(r.Err, c.Err) << c.Args;
        EXPECT_EQ(ReadFile(Dir / "keep"), "precious") << c.Args;
    }
}

TEST_F(CliTest, HelpAndVersion)
{
    Result help = Cli("--help");
    EXPECT_EQ(help.Status, 0);
    EXPECT_NE(help.Out.find("Usage: hiromoji-cli"), std::string::npos);
    EXPECT_NE(help.Out.find("--output"), std::string::npos);
    EXPECT_EQ(help.Out.find("--kernel"), std::string::npos) << "hidden options stay hidden";
    Result version = Cli("--version");
    EXPECT_EQ(version.Status, 0);
    // rfind at position 0 only tests whether the output starts with the program name.
    EXPECT_EQ(version.Out.rfind("hiromoji-cli ", 0), 0u);
}

TEST_F(CliTest, NoProgressWhenStandardErrorIsNotATerminal)
{
    // Large enough that the run spans many blocks, while standard error is a file, so any progress
    // display would show up in Err.
    WriteFile(Dir / "in.bin", std::string(10 * 32768, 'z'));
    Result r = Cli("in.bin -o out");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
}

} // namespace
