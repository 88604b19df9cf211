// One character at a time through the system's iconv: how the string
// pipeline reads the tables of the legacy encodings at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <iconv.h>

namespace hiromoji {

class Converter {
public:
    // From `encoding` (an iconv name such as "CP932") to UTF-8.
    explicit Converter(const char* encoding) : Handle(iconv_open("UTF-8", encoding)) {}
    ~Converter()
    {
        if (Ok())
            iconv_close(Handle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // False when the system's iconv has no such converter.
    bool Ok() const { return Handle != reinterpret_cast<iconv_t>(-1); }

    // The UTF-8 of one character, or empty when it maps to nothing.
    std::string Convert(const char* bytes, size_t n)
    {
        iconv(Handle, nullptr, nullptr, nullptr, nullptr);
        char out[16];
        char* in = const_cast<char*>(bytes);
        char* at = out;
        size_t inLeft = n, outLeft = sizeof out;
        if (iconv(Handle, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
            return {};
        return std::string(out, static_cast<size_t>(at - out));
    }

private:
    iconv_t Handle;
};

// The code point of a UTF-8 text that holds exactly one character, or -1.
// It reads the lead's length only: a text that may be malformed is checked
// first.
inline int32_t SingleCodePoint(std::string_view utf8)
{
    auto byte = [&](size_t i) { return static_cast<uint8_t>(utf8[i]); };
    size_t n = utf8.size();
    if (n == 1 && byte(0) < 0x80)
        return byte(0);
    if (n == 2 && (byte(0) & 0xE0) == 0xC0)
        return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    if (n == 3 && (byte(0) & 0xF0) == 0xE0)
        return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    if (n == 4 && (byte(0) & 0xF8) == 0xF0)
        return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    return -1;
}

} // namespace hiromoji
