// Generated inputs for the benchmarks, fixed seed: executable-like bytes,
// random bytes, and Shift-JIS text inside binary noise.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace hiromoji::bench {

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
    size_t at = random() % (sizeof words - 1);
    for (size_t i = 0; i < n; ++i)
        out += words[(at + i) % (sizeof words - 1)];
}

inline void AppendShiftJis(std::mt19937_64& random, std::string& out, size_t chars)
{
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
    for (size_t i = 0; i < size; i += 8) {
        uint64_t r = random();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            out[i + j] = static_cast<char>(r >> (8 * j));
    }
    return out;
}

inline std::string JapaneseInNoise(size_t size, uint64_t seed = 3)
{
    std::mt19937_64 random(seed);
    std::string out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        switch (random() % 4) {
        case 0: AppendCode(random, out, 32 + random() % 256); break;
        case 1: out.append(4 + random() % 64, '\0'); break;
        default: AppendShiftJis(random, out, 8 + random() % 120); out += random() % 2 ? '\0' : '\n'; break;
        }
    }
    out.resize(size);
    return out;
}

inline std::string Profile(std::string_view name, size_t size)
{
    if (name == "exe")
        return Executable(size);
    if (name == "random")
        return Random(size);
    if (name == "sjis")
        return JapaneseInNoise(size);
    return {};
}

} // namespace hiromoji::bench
