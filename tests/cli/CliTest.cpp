// hiromoji-cli as a user runs it: through a shell, with real files.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>

#include <cstdlib>

using namespace hiromoji::test;

namespace {

using Result = ShellResult;

// Each test gets its own TempDir as the folder its shell lines run in.
class CliTest : public testing::Test {
protected:
    // Runs `hiromoji-cli ARGS` through sh in the test's folder.
    // `before` is shell text put before the program (a trap, a limit, a set-up).
    Result Cli(const std::string& args, const std::string& toStdout = ">stdout", const std::string& before = "")
    {
        // The HIROMOJI_CLI path is joined to the quotes at compile time and single-quoted for the
        // shell. `toStdout` follows the arguments and by default sends standard output to a file
        // named stdout; tests swap in ">>file" or a pipe.
        return Shell(before + "'" HIROMOJI_CLI "' " + args + " " + toStdout);
    }

    Result Shell(const std::string& line) { return RunShell(Dir, line); }
    TempDir Dir;
};

// Expected text traced from Sample: 4D 5A stay; 90 and the 00 after it give one CRLF; 41 42 stay;
// the two 00 bytes give one CRLF; the pair 82 A0 stays; 0A becomes CRLF; 43 stays; and the lone
// final 82 is dropped.
const std::string Sample = Hex("4D 5A 90 00 41 42 00 00 82 A0 0A 43 82");
const std::string SampleText = Hex("4D 5A 0D 0A 41 42 0D 0A 82 A0 0D 0A 43");

TEST_F(CliTest, FileToFileAndStreamToStream)
{
    WriteFile(Dir / "in.bin", Sample);
    Result toFile = Cli("in.bin -o out.txt");
    EXPECT_EQ(toFile.Status, 0) << toFile.Err;
    EXPECT_EQ(ReadFile(Dir / "out.txt"), SampleText);
    EXPECT_EQ(toFile.Err, "");
    // Standard input and standard output are used when neither is named, and "-" names them
    // explicitly.
    Result streams = Cli("< in.bin");
    EXPECT_EQ(streams.Status, 0);
    EXPECT_EQ(streams.Out, SampleText);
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
    // Status 1 is for file errors and 2 for usage errors, each with one line on standard error.
    // After every case "keep" must still read "precious", so an input that is also the output is
    // refused before anything is written, even when another input comes first.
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
        {"in.bin keep -o keep", 1, "hiromoji-cli: keep: input file is output file\n"},
        {"in.bin -o keep in.bin ./keep", 1, "hiromoji-cli: keep: input file is output file\n"},
        {"\"$(printf 'a\\033[2Jb')\"", 1, "hiromoji-cli: 'a\\033[2Jb': No such file or directory\n"},
    };
    // With ">>keep", standard output itself is keep and is reported as "standard output". The last
    // case expects the name quoted, with its escape byte written as \033 rather than passed to the
    // terminal raw.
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
    // rfind(prefix, 0) == 0 tests that the output starts with "hiromoji-cli ".
    EXPECT_EQ(version.Out.rfind("hiromoji-cli ", 0), 0u);
}

// script(1) gives the program a terminal; the progress line is drawn there and cleared at the end.
TEST_F(CliTest, ProgressOnATerminal)
{
    // 10 × 32768 = 327680 bytes, the total the progress line must show.
    WriteFile(Dir / "in.bin", std::string(10 * 32768, 'z'));
    // script -q -e -c runs the command on a pseudo-terminal and copies what was drawn there to its
    // own standard output, here the file stdout.
    Result shown = Shell("script -qec \"'" HIROMOJI_CLI "' in.bin -o out\" /dev/null </dev/null >stdout");
    EXPECT_EQ(shown.Status, 0);
    EXPECT_NE(shown.Out.find("% "), std::string::npos) << shown.Out;
    EXPECT_NE(shown.Out.find("/ 327680 bytes"), std::string::npos) << shown.Out;
    // The run must end by returning to the start of the line and erasing it with "\r\033[K", so no
    // progress is left behind.
    EXPECT_EQ(shown.Out.substr(shown.Out.size() - 4), "\r\033[K");
    Result quiet = Shell("script -qec \"'" HIROMOJI_CLI "' -q in.bin -o out\" /dev/null </dev/null >stdout");
    EXPECT_EQ(quiet.Status, 0);
    EXPECT_EQ(quiet.Out, "");
}

TEST_F(CliTest, NoProgressWhenStandardErrorIsNotATerminal)
{
    WriteFile(Dir / "in.bin", std::string(10 * 32768, 'z'));
    // With standard error not a terminal, nothing may appear on it: no progress and no other
    // output.
    Result r = Cli("in.bin -o out");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
}

// Bytes that give one known line per 16 input bytes, many blocks long.
std::string Lines(size_t count)
{
    // Each entry is "line " followed by the index as 8 digits, then the bytes 00 90 91 and a
    // newline; the explicit length of 3 keeps the NUL in the string.
    std::string input;
    for (size_t i = 0; i < count; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %08zu", i);
        // "\n"[0] is the newline character itself.
        input += std::string(line) + std::string("\0\x90\x91", 3) + "\n"[0];
    }
    return input;
}

TEST_F(CliTest, WriteFaultsAreReportedAndKeepWhatWasWritten)
{
    std::string input = Lines(100000);
    WriteFile(Dir / "in.bin", input);
    Result whole = Cli("in.bin -o whole");
    ASSERT_EQ(whole.Status, 0);
    std::string text = ReadFile(Dir / "whole");

    // A file-size limit hit midway, with SIGXFSZ ignored so that the write fails instead.
    Result limited = Cli("in.bin -o limited", ">stdout", "trap '' XFSZ; prlimit --fsize=100000 ");
    EXPECT_EQ(limited.Status, 1);
    EXPECT_EQ(limited.Err, "hiromoji-cli: limited: write error: File too large\n");
    EXPECT_EQ(ReadFile(Dir / "limited"), text.substr(0, 100000));

    // "whole" is a file, so a path under it fails with "Not a directory".
    Result folderIsFile = Cli("in.bin -o whole/out");
    EXPECT_EQ(folderIsFile.Status, 1);
    EXPECT_EQ(folderIsFile.Err, "hiromoji-cli: whole/out: Not a directory\n");
}

// A file of many blocks is mapped and its text written behind the scan; a
// stream is read and written on the run's thread: the same text, with and
// without -e.
TEST_F(CliTest, MappedFileGivesTheTextOfTheStream)
{
    // The fixed seed 3 makes the tricky bytes repeat on every run.
    std::mt19937_64 random(3);
    std::string input = Lines(150000) + TrickyBytes(random, 1 << 20);
    WriteFile(Dir / "in.bin", input);
    for (const char* options : {"", "-e all "}) {
        Result mapped = Cli(std::string(options) + "in.bin -o mapped.txt");
        ASSERT_EQ(mapped.Status, 0) << mapped.Err;
        // Piped through cat, so standard output is a pipe here rather than a file.
        Result streamed = Cli(std::string(options) + "- < in.bin", "| cat > streamed.txt");
        ASSERT_EQ(streamed.Status, 0) << streamed.Err;
        const std::string text = ReadFile(Dir / "mapped.txt");
        // More than 150000 × 14 = 2100000 bytes, so two outputs that are equally empty or equally
        // short cannot pass.
        EXPECT_GT(text.size(), 150000u * 14) << options;
        EXPECT_TRUE(text == ReadFile(Dir / "streamed.txt")) << options;
    }
}

TEST_F(CliTest, InputsOfEveryKind)
{
    WriteFile(Dir / "empty", "");
    Result empty = Cli("empty -o out");
    EXPECT_EQ(empty.Status, 0);
    EXPECT_EQ(ReadFile(Dir / "out"), "");

    // A FIFO cannot seek: its size is unknown and it is read to its end.
    Result fifo = Cli("fifo -o out", ">stdout",
                      "mkfifo fifo && (printf 'A\\000B' > fifo &) && ");
    // printf 'A\000B' writes A, NUL, B. The writer runs in the background because opening a FIFO
    // blocks until the other end is opened.
    EXPECT_EQ(fifo.Status, 0) << fifo.Err;
    EXPECT_EQ(ReadFile(Dir / "out"), "A\r\nB");

    // /dev/null reads as empty, so the output file is created empty.
    Result device = Cli("/dev/null -o out");
    EXPECT_EQ(device.Status, 0);
    EXPECT_EQ(ReadFile(Dir / "out"), "");
}

TEST_F(CliTest, ReaderThatGoesAwayEndsTheRunQuietly)
{
    // 2000000 lines give far more output than head reads. After head exits, the program's later
    // writes hit a closed pipe, which ends it by SIGPIPE or, with PIPE ignored, by a failed write;
    // in both cases standard error must stay empty.
    WriteFile(Dir / "big", Lines(2000000));
    Result piped = Cli("big | head -n 1", ">stdout");
    EXPECT_EQ(piped.Out, "line 00000000\r\n");
    EXPECT_EQ(piped.Err, "");
    Result ignored = Cli("big | head -n 1", ">stdout", "trap '' PIPE; ");
    EXPECT_EQ(ignored.Out, "line 00000000\r\n");
    EXPECT_EQ(ignored.Err, "");
}

TEST_F(CliTest, InterruptKeepsWhatWasWrittenAndExits130)
{
    // The writer keeps the FIFO open, so the run waits in a read when Ctrl-C comes.
    std::string script =
        "mkfifo fifo || exit 1\n"
        "(printf 'hello\\000world'; exec sleep 20) > fifo 2>/dev/null & writer=$!\n"
        "env --default-signal=INT '" HIROMOJI_CLI "' fifo -o out 2>stderr & run=$!\n"
        // the output exists once the handler is in place and the input is open
        "i=0; while [ ! -e out ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i + 1)); done; sleep 0.2\n"
        "kill -INT $run; wait $run; echo $? > status; kill $writer\n";
    // env --default-signal=INT is needed because a non-interactive sh starts background commands
    // with SIGINT ignored. The loop waits up to 200 × 0.05 = 10 seconds for "out" to appear. The
    // expected 130 is 128 + 2, the number of SIGINT.
    WriteFile(Dir / "script", script);
    std::string command = "cd '" + Dir.Path.string() + "' && sh script";
    // std::system gives 0 only when sh exits with status 0, which is the status of its last
    // command, kill $writer.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(Dir / "status"), "130\n");
    EXPECT_EQ(ReadFile(Dir / "out"), "hello\r\nworld");
    EXPECT_EQ(ReadFile(Dir / "stderr"), "");
}

TEST_F(CliTest, NamesThatAreNotUtf8WorkByteForByte)
{
    std::string name = "\x83\x5C\x83\x74\x83\x67.bin"; // Shift-JIS for a katakana word
    WriteFile(Dir / name, Sample);
    // The octal escapes \203 \134 \203 \164 \203 \147 are the bytes 0x83 0x5C 0x83 0x74 0x83 0x67
    // of `name`, so the shell passes the name unchanged; the output name is 0x83 0x5C followed by
    // ".txt".
    Result r = Cli("\"$(printf '\\203\\134\\203\\164\\203\\147.bin')\" -o \"$(printf '\\203\\134.txt')\"");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(ReadFile(Dir / "\x83\x5C.txt"), SampleText);
}

TEST_F(CliTest, OutputModesFollowTheUmaskAndAreKept)
{
    WriteFile(Dir / "in.bin", Sample);
    // umask 027 clears group write and every bit for others, so the new file is expected at 0640,
    // which is 0666 with 027 masked out.
    Result fresh = Cli("in.bin -o fresh", ">stdout", "umask 027; ");
    EXPECT_EQ(fresh.Status, 0);
    EXPECT_EQ(std::filesystem::status(Dir / "fresh").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0640));
    WriteFile(Dir / "kept", "old");
    // An existing output keeps its 0604 mode while its contents are replaced.
    std::filesystem::permissions(Dir / "kept", std::filesystem::perms(0604));
    Result kept = Cli("in.bin -o kept");
    EXPECT_EQ(kept.Status, 0);
    EXPECT_EQ(std::filesystem::status(Dir / "kept").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0604));
    EXPECT_EQ(ReadFile(Dir / "kept"), SampleText);
}

} // namespace
