// Code page 932 as the system's iconv knows it, read once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hiromoji {

struct Cp932 {
    // Indexed by lead << 8 | trail: the pair is an assigned character.
    std::vector<bool> Assigned;
    // UTF-8 of each pair and of each single byte; empty where nothing maps.
    std::vector<std::string> PairUtf8;
    std::array<std::string, 256> ByteUtf8;
};

// nullopt when the system has no CP932 converter.
std::optional<Cp932> LoadCp932();

// The code point of each pair (indexed lead << 8 | trail, for lead and
// trail bytes) and of each single byte (tab, printable ASCII, half-width
// katakana) as IconvCodePoints gives it: -1 where nothing maps, -2 where
// other than one code point does. Read once; nullopt without a converter.
struct Cp932Points {
    std::vector<int32_t> Pair;
    std::array<int32_t, 256> Byte;
};
const std::optional<Cp932Points>& LoadCp932Points();

// A pair that maps to one code point is an assigned character unless the
// code point is in the private use area (the user-defined area maps there).
constexpr bool Cp932Assigned(int32_t cp) { return cp >= 0 && !(cp >= 0xE000 && cp <= 0xEFFF); }

} // namespace hiromoji
