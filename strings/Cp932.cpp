#include "Cp932.h"

#include "Encodings.h"
#include "Iconv.h"

#include "hiromoji/Scan.h"

#include <memory>

namespace hiromoji {

namespace {

// The user-defined area maps into the private use area: not an assigned character.
bool PrivateUse(const std::string& utf8)
{
    return utf8.size() == 3 && static_cast<uint8_t>(utf8[0]) == 0xEE;
}

std::string Utf8Of(uint32_t cp)
{
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

bool SingleText(int b) { return b == 0x09 || (b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF); }

std::optional<Cp932Points> ReadPoints()
{
    std::string pairs, singles;
    std::vector<int> index;
    for (int lead = 0x81; lead <= 0xFC; ++lead)
        for (int trail = 0x40; trail <= 0xFC; ++trail)
            if (IsLeadByte(static_cast<uint8_t>(lead)) && IsTrailByte(static_cast<uint8_t>(trail))) {
                pairs += {static_cast<char>(lead), static_cast<char>(trail)};
                index.push_back(lead << 8 | trail);
            }
    for (int b = 0; b < 256; ++b)
        if (SingleText(b))
            singles += static_cast<char>(b);
    const auto pair = IconvCodePoints("CP932", pairs, 2), single = IconvCodePoints("CP932", singles, 1);
    if (!pair || !single)
        return std::nullopt;
    Cp932Points points;
    points.Pair.assign(65536, -1);
    points.Byte.fill(-1);
    for (size_t i = 0; i < index.size(); ++i)
        points.Pair[index[i]] = (*pair)[i];
    for (size_t b = 0, i = 0; b < 256; ++b)
        if (SingleText(static_cast<int>(b)))
            points.Byte[b] = (*single)[i++];
    return points;
}

// The UTF-8 iconv gives for one code point, or for bytes that give other
// than one, by converting them alone.
std::string Utf8Of(int32_t cp, std::unique_ptr<Converter>& converter, const char* bytes, size_t n)
{
    if (cp == -2) {
        if (!converter)
            converter = std::make_unique<Converter>("CP932");
        return converter->Convert(bytes, n);
    }
    return cp < 0 ? std::string() : Utf8Of(static_cast<uint32_t>(cp));
}

} // namespace

const std::optional<Cp932Points>& LoadCp932Points()
{
    static const std::optional<Cp932Points> points = ReadPoints();
    return points;
}

std::optional<Cp932> LoadCp932()
{
    const std::optional<Cp932Points>& points = LoadCp932Points();
    if (!points)
        return std::nullopt;
    std::unique_ptr<Converter> converter; // opened only if some bytes need it
    Cp932 table;
    table.Assigned.assign(65536, false);
    table.PairUtf8.assign(65536, std::string());
    for (int code = 0; code < 65536; ++code) {
        const int32_t cp = points->Pair[code];
        if (cp == -1)
            continue;
        const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
        std::string utf8 = Utf8Of(cp, converter, pair, 2);
        table.Assigned[code] = !utf8.empty() && !PrivateUse(utf8);
        table.PairUtf8[code] = std::move(utf8);
    }
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        table.ByteUtf8[b] = Utf8Of(points->Byte[b], converter, &byte, 1);
    }
    return table;
}

} // namespace hiromoji
