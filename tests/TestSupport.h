// Helpers shared by the engine and command-line tests.
#pragma once

#include "hiromoji/TextWriter.h"
#include "hiromoji/Run.h"
#include "hiromoji/Scan.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji::test {

// The UTF-8 of one code point, written out plainly as the reference that
// converters are checked against: U+3042 -> E3 81 82.
inline std::string Utf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// "41 42 0A" -> bytes.
inline std::string Hex(std::string_view text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
        i += 2;
    }
    return bytes;
}

inline std::string ToHex(std::string_view bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// Scans the pieces in order with one state, as one run does with its blocks.
inline std::string ScanPieces(ScanFunction scan, const std::vector<std::string_view>& pieces,
                              LineEnd lineEnd = LineEnd::CrLf, ScanState* finalState = nullptr)
{
    MemorySink sink;
    {
        TextWriter writer(sink, lineEnd, 4096);
        ScanState state;
        for (std::string_view piece : pieces)
            scan(state, reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), writer);
        writer.Flush();
        if (finalState != nullptr)
            *finalState = state;
    }
    return sink.Bytes;
}

// Cuts the input into blocks of BlockSize, as the run reads a file.
inline std::vector<std::string_view> Blocks(std::string_view input, size_t size = BlockSize)
{
    std::vector<std::string_view> blocks;
    for (size_t at = 0; at < input.size(); at += size)
        blocks.push_back(input.substr(at, size));
    return blocks;
}

// Random bytes drawn mostly from the bytes that the rules treat specially.
inline std::string TrickyBytes(std::mt19937_64& random, size_t n)
{
    static const uint8_t shapes[] = {0x00, 0x00, 0x09, 0x0A, 0x0D, 0x41, 0x20, 0x7E, 0x7F, 0x80,
                                     0x81, 0x82, 0x9F, 0xA0, 0xB1, 0xDF, 0xE0, 0xFC, 0xFD, 0xFF,
                                     0x40, 0x3F, 0x5C, 0x82, 0x83, 0x88, 0xE8};
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        uint64_t r = random();
        c = static_cast<char>((r & 3) == 0 ? static_cast<uint8_t>(r >> 8)
                                           : shapes[(r >> 8) % sizeof shapes]);
    }
    return bytes;
}

// A fresh folder for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::filesystem::path operator/(std::string_view name) const { return Path / name; }
    std::filesystem::path Path;
};

// The bytes converted by iconv from one encoding to another; nullopt when
// iconv refuses any of them.
std::optional<std::string> Iconv(const char* to, const char* from, std::string_view bytes);

std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

struct ShellResult {
    int Status; // the exit status, or 128 + the signal that ended it
    std::string Out, Err;
};

// Runs a shell line in `dir`; the line sends what it wants kept to "stdout",
// and its standard error goes to "stderr".
ShellResult RunShell(const TempDir& dir, const std::string& line);

} // namespace hiromoji::test
