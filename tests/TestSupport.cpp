/*
 * Implements the test helpers that reach the system: a scratch folder made with mkdtemp and
 * removed with everything in it, whole-file reads and writes in binary mode, encoding conversion
 * through iconv, and shell runs whose output is captured through files in the scratch folder. A
 * failure to create the folder or to read or write a file throws std::runtime_error, so a test
 * stops at the first broken step instead of comparing against missing data.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <iconv.h>
#include <sys/wait.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace hiromoji::test {

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "hiromoji-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    Path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner permissions are added back first so that a folder a test left unreadable or unwritable
    // can still be emptied; errors are collected and ignored because a destructor must not throw.
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(Path, ignored);
}

std::optional<std::string> Iconv(const char* to, const char* from, std::string_view bytes)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Four output bytes per input byte plus slack, with iconv called once; output that would need
    // more room makes iconv fail, and the result is nullopt.
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    char* at = out.data();
    size_t inLeft = bytes.size(), outLeft = out.size();
    size_t result = iconv(cd, &in, &inLeft, &at, &outLeft);
    iconv_close(cd);
    // Input left unconverted, such as a lead byte cut off at the end, counts as a refusal just as
    // an invalid byte does.
    if (result == static_cast<size_t>(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

ShellResult RunShell(const TempDir& dir, const std::string& line)
{
    // Emptied first, so ReadFile finds the file and returns nothing when the line sends no output
    // there, and never returns output left from an earlier run.
    WriteFile(dir / "stdout", "");
    std::string command = "cd '" + dir.Path.string() + "' && " + line + " 2>stderr";
    int raw = std::system(command.c_str());
    // A shell ended by a signal is reported as 128 plus its number, as shells report it; SIGKILL
    // (9), for instance, gives 137.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), ReadFile(dir / "stdout"),
            ReadFile(dir / "stderr")};
}

} // namespace hiromoji::test
