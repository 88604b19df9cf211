// hiromoji-cli in a hostile environment: closed descriptors, full outputs,
// terminals, signals, block devices and names that try to drive the terminal.
#include "TestSupport.h"
#include "hiromoji/Kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace hiromoji;
using namespace hiromoji::test;

namespace {

const std::string Cli = "'" HIROMOJI_CLI "'";

struct Case {
    const char* Line; // shell text; CLI stands for the program, stdout is kept
    int Status;
    std::string Err;
    std::string Out = "";
};

// Runs each line with CLI replaced, in one folder holding in.bin.
void RunCases(const TempDir& dir, std::initializer_list<Case> cases)
{
    for (const Case& c : cases) {
        std::string line = c.Line;
        for (size_t at; (at = line.find("CLI")) != std::string::npos;)
            line.replace(at, 3, Cli);
        ShellResult r = RunShell(dir, line);
        EXPECT_EQ(r.Status, c.Status) << c.Line;
        EXPECT_EQ(r.Err, c.Err) << c.Line;
        EXPECT_EQ(ToHex(r.Out), ToHex(c.Out)) << c.Line;
    }
}

TEST(Reliability, ClosedAndFullStandardStreams)
{
    TempDir dir;
    WriteFile(dir / "in.bin", std::string("hello\0world", 11));
    RunCases(dir, {
        // A closed standard error must not let the output take descriptor 2.
        {"(CLI - missing -o out.txt < in.bin 2>&-; cat out.txt) >stdout", 0, "", "hello\r\nworld"},
        {"CLI in.bin >&-", 1, "hiromoji-cli: standard output: Bad file descriptor\n"},
        {"CLI <&- >stdout", 1, "hiromoji-cli: standard input: read error: Bad file descriptor\n"},
        {"CLI --help >/dev/full", 1, "hiromoji-cli: write error: No space left on device\n"},
        {"CLI --version >/dev/full", 1, "hiromoji-cli: write error: No space left on device\n"},
        {"CLI --help >&-", 1, "hiromoji-cli: write error: Bad file descriptor\n"},
        {"CLI --version >&-", 1, "hiromoji-cli: write error: Bad file descriptor\n"},
    });
}

// Every name in a message is escaped the same way: C0, DEL, and C1 both as
// UTF-8 (C2 9B) and as a raw byte outside UTF-8 (9B, which terminals may read as CSI).
TEST(Reliability, NamesCannotDriveTheTerminal)
{
    TempDir dir;
    RunCases(dir, {
        {"CLI \"$(printf 'a\\302\\233b')\" >stdout", 1, "hiromoji-cli: 'a\\302\\233b': No such file or directory\n"},
        {"CLI \"$(printf 'a\\233b')\" >stdout", 1, "hiromoji-cli: 'a\\233b': No such file or directory\n"},
        {"CLI \"$(printf 'a\\177b')\" >stdout", 1, "hiromoji-cli: 'a\\177b': No such file or directory\n"},
        {"CLI \"$(printf -- '--\\033[2J\\033]0;owned\\007')\" >stdout", 2,
         "hiromoji-cli: unknown option '--\\033[2J\\033]0;owned\\007'\n"
         "Try 'hiromoji-cli --help' for more information.\n"},
        {"CLI -n \"$(printf '1\\302\\2332')\" >stdout", 2,
         "hiromoji-cli: invalid minimum length '1\\302\\2332'\nTry 'hiromoji-cli --help' for more information.\n"},
        // Text that is not a control stays as it is: UTF-8 Japanese, and the
        // bytes A0-FF outside UTF-8; a Shift-JIS name's 0x83 is a C1 byte.
        {"CLI \"$(printf '\\343\\201\\202.bin')\" >stdout", 1, "hiromoji-cli: \xE3\x81\x82.bin: No such file or directory\n"},
        {"CLI \"$(printf '\\352\\240.bin')\" >stdout", 1, "hiromoji-cli: \xEA\xA0.bin: No such file or directory\n"},
        {"CLI \"$(printf '\\203\\134.bin')\" >stdout", 1, "hiromoji-cli: '\\203\\\\.bin': No such file or directory\n"},
    });
}

TEST(Reliability, KernelVariableNamingNoKernelIsAnError)
{
    TempDir dir;
    WriteFile(dir / "in.bin", std::string("hello\0world", 11));
    std::string kernels;
    for (const KernelInfo& kernel : SupportedKernels())
        kernels += (kernels.empty() ? "" : ", ") + std::string(kernel.Name);
    std::string unknown = "unknown or unsupported kernel 'bogus' (this processor has " + kernels + ")\n";
    RunCases(dir, {
        {"HIROMOJI_KERNEL=bogus CLI in.bin >stdout", 2, "hiromoji-cli: HIROMOJI_KERNEL: " + unknown},
        {"HIROMOJI_KERNEL= CLI in.bin >stdout", 2,
         "hiromoji-cli: HIROMOJI_KERNEL: unknown or unsupported kernel '' (this processor has " + kernels + ")\n"},
        {"HIROMOJI_KERNEL=reference CLI in.bin >stdout", 0, "", "hello\r\nworld"},
        {"HIROMOJI_KERNEL=bogus CLI --kernel=reference in.bin >stdout", 0, "", "hello\r\nworld"},
        {"CLI --kernel=bogus in.bin >stdout", 2,
         "hiromoji-cli: " + unknown + "Try 'hiromoji-cli --help' for more information.\n"},
    });
}

// script(1) gives the program a terminal on all three streams; the progress
// line belongs where the text does not go to the screen or a pipe.
TEST(Reliability, ProgressOnlyWhenTheTextGoesToAFile)
{
    TempDir dir;
    WriteFile(dir / "in.bin", std::string(10 * 32768, 'z'));
    struct Progress {
        const char* Line;
        bool Shown;
    } cases[] = {
        {"CLI in.bin -o out", true},
        {"CLI in.bin > out", true},
        {"CLI in.bin", false},
        {"CLI in.bin -o -", false},
        {"CLI in.bin | cat > out", false},
        {"CLI --progress in.bin | cat > out", true},
        {"CLI --progress -q in.bin -o out", false},
        {"CLI -q --progress in.bin > out", false},
    };
    for (const Progress& c : cases) {
        std::string line = c.Line;
        line.replace(line.find("CLI"), 3, Cli);
        ShellResult r = RunShell(dir, "script -qec \"" + line + "\" /dev/null </dev/null >stdout");
        EXPECT_EQ(r.Status, 0) << c.Line;
        EXPECT_EQ(r.Out.find("/ 327680 bytes") != std::string::npos, c.Shown) << c.Line;
        EXPECT_EQ(r.Out.find("\033[K") != std::string::npos, c.Shown) << c.Line;
    }
}

// On a terminal the text is UTF-8 with LF (the terminal shows LF as CR LF);
// in a file or a pipe it stays the window's bytes.
TEST(Reliability, TerminalGetsReadableText)
{
    TempDir dir;
    WriteFile(dir / "in.bin", Hex("82 A0 00 77 6F 72 6C 64"));
    struct Shown {
        const char* Line;
        std::string Out;
    } cases[] = {
        {"CLI in.bin", "\xE3\x81\x82\r\nworld"},
        {"CLI --sjis in.bin", "\x82\xA0\r\r\nworld"},
        {"CLI in.bin | od -An -tx1", " 82 a0 0d 0a 77 6f 72 6c 64\r\n"},
    };
    for (const Shown& c : cases) {
        std::string line = c.Line;
        line.replace(line.find("CLI"), 3, Cli);
        ShellResult r = RunShell(dir, "script -qec \"" + line + "\" /dev/null </dev/null >stdout");
        EXPECT_EQ(r.Status, 0) << c.Line;
        EXPECT_EQ(ToHex(r.Out), ToHex(c.Out)) << c.Line;
    }
}

// Bytes that give one line per 16 input bytes.
std::string Lines(size_t count)
{
    std::string input;
    for (size_t i = 0; i < count; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %08zu", i);
        input += std::string(line) + std::string("\0\x90\x91\n", 4);
    }
    return input;
}

// A run blocked writing to a pipe that nobody reads stops on the signal, with
// 128 + its number; the watchdog's SIGKILL (137) shows a run that did not.
TEST(Reliability, SignalStopsARunBlockedOnWriting)
{
    TempDir dir;
    WriteFile(dir / "big", Lines(200000));
    for (auto [signal, status] : {std::pair{"INT", "130\n"}, std::pair{"TERM", "143\n"}}) {
        std::string script =
            std::string("rm -f fifo; mkfifo fifo || exit 1\n"
                        "sleep 30 < fifo & reader=$!\n"
                        "env --default-signal=INT,TERM ") + Cli + " big > fifo 2>stderr & run=$!\n"
            "sleep 0.5\n"
            "(sleep 5; kill -KILL $run) 2>/dev/null & watchdog=$!\n"
            "kill -" + signal + " $run; wait $run; echo $? > status\n"
            "kill $reader $watchdog 2>/dev/null\n";
        WriteFile(dir / "script", script);
        std::string command = "cd '" + dir.Path.string() + "' && sh script";
        ASSERT_EQ(std::system(command.c_str()), 0);
        EXPECT_EQ(ReadFile(dir / "status"), status) << signal;
        EXPECT_EQ(ReadFile(dir / "stderr"), "") << signal;
    }
}

// A block device is compared by the device it is, whatever its name.
TEST(Reliability, BlockDeviceAsInputAndOutputIsRefused)
{
    TempDir dir;
    std::string image = std::string("hello\0world", 11) + std::string(65536 - 11, '\0');
    WriteFile(dir / "img", image);
    ShellResult setup = RunShell(dir, "losetup -f --show img >stdout");
    if (setup.Status != 0 || setup.Out.empty())
        GTEST_SKIP() << "cannot set up a loop device (needs root and /dev/loop*): " << setup.Err;
    std::string device = setup.Out.substr(0, setup.Out.find('\n'));
    ShellResult r = RunShell(dir, Cli + " " + device + " -o " + device + " >stdout");
    ShellResult alias = RunShell(dir, "ln -s " + device + " alias && " + Cli + " alias -o " + device + " >stdout");
    RunShell(dir, "losetup -d " + device);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "hiromoji-cli: " + device + ": input file is output file\n");
    EXPECT_EQ(alias.Status, 1);
    EXPECT_EQ(alias.Err, "hiromoji-cli: " + device + ": input file is output file\n");
    EXPECT_EQ(ReadFile(dir / "img"), image);
}

// A string held until it is known to be kept goes to one temporary file past
// a megabyte. A folder that cannot take that file ends the run at once with
// one message that names it, and no byte is written twice.
TEST(Reliability, HeldTextThatCannotSpillEndsTheRun)
{
    TempDir dir;
    WriteFile(dir / "ll.bin", std::string(3 << 20, 'A') + "\x82\xA0" + std::string(10, 'B') + '\0');
    // Under -e the long string is held by a reading's own thread while the
    // other threads filter the block before.
    for (const char* options : {" --japanese", " -e all -j 1", " -e all -j 4"}) {
        ShellResult missing = RunShell(dir, "head -c 10000000 /dev/zero | tr '\\0' A | TMPDIR=$PWD/none " + Cli +
                                                options + " >stdout");
        EXPECT_EQ(missing.Status, 1) << options;
        EXPECT_EQ(missing.Err, "hiromoji-cli: " + (dir / "none").string() + ": temporary file: No such file or directory\n")
            << options;
        EXPECT_EQ(ReadFile(dir / "stdout"), "") << options;
    }

    ShellResult full = RunShell(dir, "mkdir spill && unshare -m sh -c 'mount -t tmpfs -o size=1500k tmpfs spill && "
                                     "TMPDIR=$PWD/spill exec \"$0\" --japanese ll.bin -o bad.txt' " + Cli);
    if (full.Err.find("unshare") != std::string::npos || full.Err.find("mount") != std::string::npos)
        GTEST_SKIP() << "cannot mount a small file system here (needs root): " << full.Err;
    EXPECT_EQ(full.Status, 1);
    EXPECT_EQ(full.Err, "hiromoji-cli: " + (dir / "spill").string() + ": temporary file: No space left on device\n");
    EXPECT_EQ(ReadFile(dir / "bad.txt"), "");
}

} // namespace
