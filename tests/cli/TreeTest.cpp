// hiromoji-cli over whole folders: -r, its order, its choices and its
// failures, and the same bytes for any -j.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

using namespace hiromoji::test;
namespace fs = std::filesystem;

namespace {

// The program's path in single quotes, so it splices into a shell line as one word.
const std::string Cli = "'" HIROMOJI_CLI "'";
// Expands in the shell to t/ followed by the bytes 0x83 0x5C, the same name SetUp writes. The
// double quotes keep it one argument.
const std::string SjisName = "\"$(printf 't/\\203\\134.bin')\""; // Shift-JIS for a katakana, not UTF-8

class TreeTest : public testing::Test {
protected:
    // Builds a tree in t with a hidden file, a capitalised name, a nested folder, an empty file, a
    // non-UTF-8 name, a fifo and a symlink back to t. WalkOrder leaves out the fifo and the loop,
    // so a plain -r walk gives no text from either.
    void SetUp() override
    {
        fs::create_directories(Dir / "t/a/deep");
        WriteFile(Dir / "t/.hidden", std::string("hidden\0", 7));
        WriteFile(Dir / "t/B", "B text");
        WriteFile(Dir / "t/a/x", std::string("x\0\0", 3));
        WriteFile(Dir / "t/a/deep/y", "y");
        WriteFile(Dir / "t/a.txt", "a txt\n");
        WriteFile(Dir / "t/empty", "");
        WriteFile(Dir / "t/\x83\x5C.bin", Hex("4D 5A 90 00 41 42 00 00 82 A0"));
        ASSERT_EQ(::mkfifo((Dir / "t/fifo").c_str(), 0644), 0);
        fs::create_directory_symlink(".", Dir / "t/loop");
    }
    // The arguments are spliced in raw, so callers can add their own redirections and quoting.
    ShellResult Run(const std::string& args) { return RunShell(Dir, Cli + " " + args); }
    TempDir Dir;
};

// The walk's order, spelled out: hidden names first, capitals before small
// letters, a folder's files where its name sorts, bytes above 0x7F last.
const std::string WalkOrder = "t/.hidden t/B t/a/deep/y t/a/x t/a.txt t/empty " + SjisName;

TEST_F(TreeTest, RecursiveIsTheNamedFilesInTheWalksOrder)
{
    // Each option set, including -f (the path before each line), must give the same bytes walked
    // as named.
    for (const char* options : {"", "-f", "-n 2 --lf", "-j 1", "-j 3 -f"}) {
        ShellResult walked = Run(std::string("-r ") + options + " t >stdout");
        ShellResult named = Run(std::string(options) + " " + WalkOrder + " >stdout");
        EXPECT_EQ(walked.Status, 0) << options << ": " << walked.Err;
        EXPECT_EQ(walked.Err, "") << options;
        EXPECT_EQ(ToHex(walked.Out), ToHex(named.Out)) << options;
    }
    // One file at a time, joined as one run joins them: on a line of its own.
    std::string joined;
    // Builds the expected text by running each file alone. A CR LF is added only when the text so
    // far does not already end in a newline. For example, a.txt's "a txt\r\n" ends in one, so
    // empty's "" follows it directly.
    for (const char* name : {".hidden", "B", "a/deep/y", "a/x", "a.txt", "empty", "\x83\x5C.bin"}) {
        std::string one = Run("'t/" + std::string(name) + "' >stdout").Out;
        if (!joined.empty() && joined.back() != '\n')
            joined += "\r\n";
        joined += one;
    }
    EXPECT_EQ(ToHex(Run("-r t >stdout").Out), ToHex(joined));
    EXPECT_EQ(Run("-r -f t/a >stdout").Out, "t/a/deep/y: y\r\nt/a/x: x\r\n") << "the path as the walk found it";
}

// Many files, some with more text than a waiting file holds in memory.
TEST_F(TreeTest, AnyJobsGiveTheSameBytes)
{
    // A fixed seed gives the same tree on every run.
    std::mt19937_64 random(4);
    for (int i = 0; i < 80; ++i) {
        fs::path folder = Dir / "big" / std::to_string(i % 7);
        fs::create_directories(folder);
        // The files with i = 4, 23, 42 and 61 are 3 MiB; the rest are under 20000 bytes. The 80
        // files are spread over 7 folders.
        size_t size = i % 19 == 4 ? (3 << 20) : random() % 20000;
        std::string bytes(size, 'a');
        for (char& c : bytes)
            c = "ab\0\n\x82\xA0 "[random() % 7];
        // Odd-numbered files end in text, so their last string runs to the end of the file.
        WriteFile(folder / std::to_string(i), bytes + (i % 2 ? "end" : ""));
    }
    fs::create_directory(Dir / "tmp");
    ShellResult one = Run("-r -j 1 big -o one >stdout");
    ASSERT_EQ(one.Status, 0) << one.Err;
    for (const char* jobs : {"2", "4", "16"}) {
        ShellResult many = RunShell(Dir, "TMPDIR=tmp " + Cli + " -r -j " + jobs + " big -o many >stdout");
        EXPECT_EQ(many.Status, 0) << many.Err;
        EXPECT_TRUE(ReadFile(Dir / "one") == ReadFile(Dir / "many")) << "-j " << jobs;
    }
    EXPECT_TRUE(fs::is_empty(Dir / "tmp")) << "no temporary file is left behind";
}

TEST_F(TreeTest, ChoicesAndFailures)
{
    // The first two cases check keep afterwards. A refused folder leaves it "precious", while a
    // missing input still lets t/B be written.
    WriteFile(Dir / "keep", "precious");
    struct Case {
        std::string Args;
        int Status;
        std::string Err;
        std::string Out; // the text, from stdout or out.txt
    };
    // The expected text for the out.txt cases: every input is still written, even though the run
    // ends with status 1.
    const std::string all = Run(WalkOrder + " >stdout").Out;
    const Case cases[] = {
        {"t -o keep", 1, "hiromoji-cli: t: Is a directory\n", "precious"},
        {"-r missing t/B -o keep", 1, "hiromoji-cli: missing: No such file or directory\n", "B text"},
        {"-r -L t/a t/loop", 0, "hiromoji-cli: t/loop/loop: recursive directory loop\n",
         Run("-r t/a t >stdout").Out},
        {"-r --include='*.txt' --include=B --exclude-dir=a t", 0, "", "B text\r\na txt\r\n"},
        {"-r --exclude='.*' --exclude='*.bin' --exclude=empty t/a t/.hidden", 0, "", "y\r\nx\r\nhidden\r\n"},
        // The output met in the walk, by its name and by a second name: said once.
        {"-r t -o t/out.txt", 1, "hiromoji-cli: t/out.txt: input file is output file\n", all},
        {"-r t -o t/a/out.txt", 1, "hiromoji-cli: t/a/out.txt: input file is output file\n", all},
        {"-j 0 t", 2, "hiromoji-cli: invalid number of jobs '0' (use 1 to 1024)\n"
                      "Try 'hiromoji-cli --help' for more information.\n", ""},
        {"--jobs=x t", 2, "hiromoji-cli: invalid number of jobs 'x' (use 1 to 1024)\n"
                          "Try 'hiromoji-cli --help' for more information.\n", ""},
    };
    for (const Case& c : cases) {
        // Everything after "-o " is taken as the name, so -o must be the last option in Args.
        size_t output = c.Args.find("-o ");
        std::string outName = output == std::string::npos ? "" : c.Args.substr(output + 3);
        // An output inside t is created first with "old", so the walk meets it. For t/a/out.txt
        // the hard link t/a/z gives it a second name. The expected text is still all, so neither
        // name contributed.
        if (outName.starts_with("t/")) {
            WriteFile(Dir / outName, "old");
            if (outName == "t/a/out.txt")
                fs::create_hard_link(Dir / outName, Dir / "t/a/z");
        }
        ShellResult r = Run(c.Args + " >stdout");
        EXPECT_EQ(r.Status, c.Status) << c.Args;
        EXPECT_EQ(r.Err, c.Err) << c.Args;
        std::string out = outName.empty() ? r.Out : ReadFile(Dir / outName);
        EXPECT_EQ(ToHex(out), ToHex(c.Out)) << c.Args;
        // Resets keep and removes every output, so each case starts from the same tree.
        WriteFile(Dir / "keep", "precious");
        for (const char* name : {"t/out.txt", "t/a/out.txt", "t/a/z"})
            fs::remove(Dir / name);
    }
    // The shell truncates t/out.txt before the run starts. The run must refuse it as standard
    // output, and it still ends holding all.
    ShellResult toStdout = Run("-r t > t/out.txt");
    EXPECT_EQ(toStdout.Status, 1);
    EXPECT_EQ(toStdout.Err, "hiromoji-cli: standard output: input file is output file\n");
    EXPECT_EQ(ToHex(ReadFile(Dir / "t/out.txt")), ToHex(all));
}

// Root reads everything, so this drops to nobody's rights for the run.
TEST_F(TreeTest, UnreadableFilesAndFoldersAreReportedAndTheWalkGoesOn)
{
    // Probes whether setpriv works here; the test needs to run without root's rights.
    if (RunShell(Dir, "setpriv --reuid=65534 --regid=65534 --clear-groups true").Status != 0)
        GTEST_SKIP() << "setpriv cannot drop to uid 65534 here, and root can read every file";
    fs::create_directories(Dir / "t/a/locked");
    WriteFile(Dir / "t/a/locked/inside", "inside");
    WriteFile(Dir / "t/a/secret", "secret");
    // Lets uid 65534 enter the temporary folder.
    fs::permissions(Dir.Path, fs::perms(0755));
    // Makes a folder and a file unreadable to the unprivileged run.
    fs::permissions(Dir / "t/a/locked", fs::perms::none);
    fs::permissions(Dir / "t/a/secret", fs::perms::none);
    // With one job and with three, both errors come in walk order, and the readable files are
    // still written.
    for (const char* jobs : {"1", "3"}) {
        ShellResult r = RunShell(Dir, "setpriv --reuid=65534 --regid=65534 --clear-groups " + Cli + " -j " + jobs +
                                          " -r -f t/a >stdout");
        EXPECT_EQ(r.Status, 1) << jobs;
        EXPECT_EQ(r.Err, "hiromoji-cli: t/a/locked: Permission denied\n"
                         "hiromoji-cli: t/a/secret: Permission denied\n")
            << jobs;
        EXPECT_EQ(r.Out, "t/a/deep/y: y\r\nt/a/x: x\r\n") << jobs;
    }
}

} // namespace
