// Code page 932 as the system's iconv knows it, read once at start-up.
#pragma once

#include <array>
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

} // namespace hiromoji
