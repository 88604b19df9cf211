// Generated inputs for the benchmarks, fixed seed: executable-like bytes,
// random bytes, and Japanese text inside binary noise in Shift-JIS, UTF-16LE
// (as the string tables of a Windows executable), UTF-8 and EUC-JP.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace hiromoji::bench {

// One byte in four is uniform, from bits 8 to 15 of the draw; the rest come from the table,
// indexed by the same bits.
inline void AppendCode(std::mt19937_64& random, std::string& out, size_t n)
{
    // Frequent x86-64 bytes: prefixes, moves, calls, small immediates and displacements.
    static const uint8_t common[] = {0x48, 0x89, 0x8B, 0x45, 0xE8, 0x00, 0x00, 0x00, 0xFF, 0x0F,
                                     0x85, 0x84, 0x74, 0x75, 0xC3, 0x83, 0xC4, 0x24, 0x4C, 0x8D,
                                     0x31, 0xC0, 0x01, 0x10, 0x20, 0x08, 0x5D, 0x55, 0xEB, 0x90};
    for (size_t i = 0; i < n; ++i) {
        uint64_t r = random();
        out += static_cast<char>((r & 3) == 0 ? static_cast<uint8_t>(r >> 8) : common[(r >> 8) % sizeof common]);
    }
}

inline void AppendAscii(std::mt19937_64& random, std::string& out, size_t n)
{
    static const char words[] = "the error file %s not found GetProcAddress kernel32.dll msvcrt "
                                "std::vector<int> operator new(unsigned long) Invalid argument ";
    // Starts at a random point in the phrase and wraps; sizeof - 1 leaves out the terminating NUL.
    size_t at = random() % (sizeof words - 1);
    for (size_t i = 0; i < n; ++i)
        out += words[(at + i) % (sizeof words - 1)];
}

inline void AppendShiftJis(std::mt19937_64& random, std::string& out, size_t chars)
{
    // One character in eight is printable ASCII 0x20 to 0x7E; the rest pair a lead 0x82 to 0x89
    // with a trail 0x40 to 0xFB, moving 0x7F to 0x80 since Shift-JIS has no 0x7F trail. Pairs are
    // not checked as assigned.
    for (size_t i = 0; i < chars; ++i) {
        uint64_t r = random();
        if ((r & 7) == 0) {
            out += static_cast<char>(0x20 + (r >> 8) % 0x5F);
            continue;
        }
        uint8_t lead = static_cast<uint8_t>(0x82 + (r >> 8) % 8);
        uint8_t trail = static_cast<uint8_t>(0x40 + (r >> 16) % 0xBC);
        if (trail == 0x7F)
            trail = 0x80;
        out += static_cast<char>(lead);
        out += static_cast<char>(trail);
    }
}

// A character of Japanese text: ASCII, hiragana, katakana or a kanji of
// the first JIS level, as a code point (only assigned ones).
inline uint32_t JapaneseCodePoint(std::mt19937_64& random)
{
    uint64_t r = random();
    // ASCII 1 in 8, 0x3041 to 0x3093 3 in 8, 0x30A1 to 0x30F6 1 in 8, and 0x4E00 to 0x9DFF 3 in 8;
    // every value is below 0xD800, so each takes one UTF-16 unit and at most three UTF-8 bytes.
    switch (r % 8) {
    case 0: return 0x20 + (r >> 8) % 0x5F;
    case 1: case 2: case 3: return 0x3041 + (r >> 8) % 0x53;
    case 4: return 0x30A1 + (r >> 8) % 0x56;
    default: return 0x4E00 + (r >> 8) % 0x5000;
    }
}

inline void AppendUtf16Le(std::mt19937_64& random, std::string& out, size_t chars)
{
    for (size_t i = 0; i < chars; ++i) {
        uint32_t cp = JapaneseCodePoint(random);
        // Low byte first; a single unit suffices because every code point is below 0x10000.
        out += static_cast<char>(cp & 0xFF);
        out += static_cast<char>(cp >> 8);
    }
}

inline void AppendUtf8(std::mt19937_64& random, std::string& out, size_t chars)
{
    for (size_t i = 0; i < chars; ++i) {
        uint32_t cp = JapaneseCodePoint(random);
        // Only the one- and three-byte forms are needed, as each code point is ASCII or from
        // 0x3041 up.
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
}

// JIS X 0208 rows: hiragana (0xA4), katakana (0xA5), level-1 kanji (0xB0-0xCE).
inline void AppendEucJp(std::mt19937_64& random, std::string& out, size_t chars)
{
    for (size_t i = 0; i < chars; ++i) {
        uint64_t r = random();
        switch (r % 8) {
        case 0: out += static_cast<char>(0x20 + (r >> 8) % 0x5F); continue;
        // Cells: hiragana A1 to F3, katakana A1 to F6; kanji take a lead B0 to CE and a trail A1
        // to FE.
        case 1: case 2: case 3: out += '\xA4'; out += static_cast<char>(0xA1 + (r >> 8) % 0x53); continue;
        case 4: out += '\xA5'; out += static_cast<char>(0xA1 + (r >> 8) % 0x56); continue;
        default:
            out += static_cast<char>(0xB0 + (r >> 8) % 0x1F);
            out += static_cast<char>(0xA1 + (r >> 16) % 0x5E);
        }
    }
}

// Chunks: 1 in 8 NUL padding of 16 to 527 bytes, 1 in 8 an ASCII string of 4 to 43 bytes and a
// NUL, else 64 to 1087 code bytes. No chunk exceeds 4096, so the reserve avoids reallocation
// before the trim.
inline std::string Executable(size_t size, uint64_t seed = 1)
{
    std::mt19937_64 random(seed);
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        switch (random() % 8) {
        case 0: out.append(16 + random() % 512, '\0'); break;
        case 1: AppendAscii(random, out, 4 + random() % 40); out += '\0'; break;
        default: AppendCode(random, out, 64 + random() % 1024); break;
        }
    }
    out.resize(size);
    return out;
}

inline std::string Random(size_t size, uint64_t seed = 2)
{
    std::mt19937_64 random(seed);
    std::string out(size, '\0');
    // Each 64-bit draw gives eight bytes, lowest first; the last draw is cut short when size is
    // not a multiple of 8.
    for (size_t i = 0; i < size; i += 8) {
        uint64_t r = random();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            out[i + j] = static_cast<char>(r >> (8 * j));
    }
    return out;
}

// Machine code with text of one encoding in it: strings NUL-terminated
// (two NULs for UTF-16) or ending a line, between padding and code.
template <class Append>
std::string TextInNoise(size_t size, uint64_t seed, int terminator, Append append)
{
    std::mt19937_64 random(seed);
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        // 1 in 4 code, 1 in 4 NUL padding, else 8 to 127 characters ended by NUL or LF; with
        // terminator 2 a second NUL completes the UTF-16 unit.
        switch (random() % 4) {
        case 0: AppendCode(random, out, 32 + random() % 256); break;
        case 1: out.append(4 + random() % 64, '\0'); break;
        default:
            append(random, out, 8 + random() % 120);
            out += random() % 2 ? '\0' : '\n';
            if (terminator == 2)
                out += '\0'; // the unit's high byte
            break;
        }
    }
    // The trim may cut the last chunk, even in the middle of a character.
    out.resize(size);
    return out;
}

// Each profile has its own seed, so the same size always gives the same bytes.
inline std::string JapaneseInNoise(size_t size) { return TextInNoise(size, 3, 1, AppendShiftJis); }
inline std::string Utf16LeInNoise(size_t size) { return TextInNoise(size, 4, 2, AppendUtf16Le); }
inline std::string Utf8InNoise(size_t size) { return TextInNoise(size, 5, 1, AppendUtf8); }
inline std::string EucJpInNoise(size_t size) { return TextInNoise(size, 6, 1, AppendEucJp); }

inline constexpr std::string_view ProfileNames[] = {"exe", "random", "sjis", "utf16le", "utf8", "eucjp"};

// An unknown name gives an empty string, which callers take as the sign of a bad name.
inline std::string Profile(std::string_view name, size_t size)
{
    if (name == "exe")
        return Executable(size);
    if (name == "random")
        return Random(size);
    if (name == "sjis")
        return JapaneseInNoise(size);
    if (name == "utf16le")
        return Utf16LeInNoise(size);
    if (name == "utf8")
        return Utf8InNoise(size);
    if (name == "eucjp")
        return EucJpInNoise(size);
    return {};
}

} // namespace hiromoji::bench
