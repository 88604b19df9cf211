#include "Cp932.h"

#include "hiromoji/Scan.h"

#include <iconv.h>

namespace hiromoji {

namespace {

class Converter {
public:
    Converter() : Handle(iconv_open("UTF-8", "CP932")) {}
    ~Converter()
    {
        if (Ok())
            iconv_close(Handle);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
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

// The user-defined area maps into the private use area: not an assigned character.
bool PrivateUse(const std::string& utf8)
{
    return utf8.size() == 3 && static_cast<uint8_t>(utf8[0]) == 0xEE;
}

} // namespace

std::optional<Cp932> LoadCp932()
{
    Converter converter;
    if (!converter.Ok())
        return std::nullopt;
    Cp932 table;
    table.Assigned.assign(65536, false);
    table.PairUtf8.assign(65536, std::string());
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLeadByte(static_cast<uint8_t>(lead)))
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (!IsTrailByte(static_cast<uint8_t>(trail)))
                continue;
            const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            std::string utf8 = converter.Convert(pair, 2);
            table.Assigned[lead << 8 | trail] = !utf8.empty() && !PrivateUse(utf8);
            table.PairUtf8[lead << 8 | trail] = std::move(utf8);
        }
    }
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        if (b == 0x09 || (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF))
            table.ByteUtf8[b] = converter.Convert(&byte, 1);
    }
    return table;
}

} // namespace hiromoji
