#include "Cp932.h"

#include "Iconv.h"

#include "hiromoji/Scan.h"

namespace hiromoji {

namespace {

// The user-defined area maps into the private use area: not an assigned character.
bool PrivateUse(const std::string& utf8)
{
    return utf8.size() == 3 && static_cast<uint8_t>(utf8[0]) == 0xEE;
}

} // namespace

std::optional<Cp932> LoadCp932()
{
    Converter converter("CP932");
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
