// Code page 932 as the system's iconv knows it, read once at start-up.
#pragma once

#include "ZeroedVector.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hiromoji {

// The UTF-8 of each pair, indexed lead << 8 | trail; empty where nothing
// maps. Most of the 65536 pairs map to nothing, so each text is kept once
// and a pair holds its number: 128 KiB for the numbers where 65536 strings
// took 2 MiB to build and to touch at start-up. The texts lie end to end
// in one string: about 30 KiB, where a string each took 300.
class PairTexts {
public:
    std::string_view operator[](size_t pair) const
    {
        const size_t n = Numbers[pair];
        return std::string_view(Bytes).substr(Starts[n], Starts[n + 1] - Starts[n]);
    }
    void Reserve(size_t texts);
    void Set(size_t pair, std::string_view utf8);

private:
    ZeroedVector<uint16_t> Numbers = ZeroedVector<uint16_t>(65536); // written for the pairs that map
    std::string Bytes;
    std::vector<uint32_t> Starts = {0, 0}; // text n is Bytes[Starts[n], Starts[n + 1]); number 0 is empty
};

struct Cp932 {
    // Indexed by lead << 8 | trail: the pair is an assigned character.
    std::vector<bool> Assigned;
    // UTF-8 of each pair and of each single byte; empty where nothing maps.
    PairTexts PairUtf8;
    std::array<std::string, 256> ByteUtf8;
    // By code point: the byte or pair it is written as (SjisCodes in
    // Printers.h), for text into Shift-JIS. Empty unless the loading made
    // it, beside the other tables, for a run that writes it.
    ZeroedVector<uint16_t> Codes;
};

// nullopt when the system has no CP932 converter.
std::optional<Cp932> LoadCp932();

// The code point of each pair (of a lead and a trail byte) and of each
// single byte (tab, printable ASCII, half-width katakana) as IconvCodePoints
// gives it: -1 where nothing maps, -2 where other than one code point does.
// Read once; nullopt without a converter.
struct Cp932Points {
    int32_t Pair(uint32_t code) const { return code >= 0x8000 ? High[code - 0x8000] : -1; }
    std::vector<int32_t> High = std::vector<int32_t>(0x8000, -1); // pairs, less 0x8000 (every lead is above)
    std::array<int32_t, 256> Byte;
};
const std::optional<Cp932Points>& LoadCp932Points();

// A pair that maps to one code point is an assigned character unless the
// code point is in the private use area (the user-defined area maps there).
constexpr bool Cp932Assigned(int32_t cp) { return cp >= 0 && !(cp >= 0xE000 && cp <= 0xEFFF); }

} // namespace hiromoji
