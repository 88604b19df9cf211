// What the fuzz targets share: a failing input, printed ready to paste.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace hiromoji::fuzz {

inline void PrintLiteral(const uint8_t* data, size_t n)
{
    std::fprintf(stderr, "input as a C++ byte literal:\nstd::string(\"");
    for (size_t i = 0; i < n; ++i)
        std::fprintf(stderr, "\\x%02X", data[i]);
    std::fprintf(stderr, "\", %zu)\n", n);
}

} // namespace hiromoji::fuzz
