#include "Cp932.h"

#include "Encodings.h"
#include "Iconv.h"

#include "hiromoji/Scan.h"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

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

// The pairs, lead by lead: the half with the higher leads (from 0xE0, the
// end of `index`) is read on a thread of its own.
std::optional<Cp932Points> ReadPoints()
{
    std::string low, high, singles;
    std::vector<int> index;
    for (int lead = 0x81; lead <= 0xFC; ++lead)
        for (int trail = 0x40; trail <= 0xFC; ++trail)
            if (IsLeadByte(static_cast<uint8_t>(lead)) && IsTrailByte(static_cast<uint8_t>(trail))) {
                (lead < 0xE0 ? low : high) += {static_cast<char>(lead), static_cast<char>(trail)};
                index.push_back(lead << 8 | trail);
            }
    auto later = std::async(std::launch::async, [&] { return IconvCodePoints("CP932", high, 2); });
    for (int b = 0; b < 256; ++b)
        if (SingleText(b))
            singles += static_cast<char>(b);
    const auto first = IconvCodePoints("CP932", low, 2), single = IconvCodePoints("CP932", singles, 1);
    const auto second = later.get();
    if (!first || !second || !single)
        return std::nullopt;
    Cp932Points points;
    points.Byte.fill(-1);
    for (size_t i = 0; i < index.size(); ++i)
        points.High[index[i] - 0x8000] = i < first->size() ? (*first)[i] : (*second)[i - first->size()];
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

// Room for the texts at once (most are three bytes): each growth would
// move all made so far into memory touched for the first time.
void PairTexts::Reserve(size_t texts)
{
    Starts.reserve(texts + 2);
    Bytes.reserve(3 * texts);
}

void PairTexts::Set(size_t pair, std::string_view utf8)
{
    if (utf8.empty())
        return;
    if (Starts.size() - 1 > UINT16_MAX)
        throw std::logic_error("Cp932: more pair texts than a number holds");
    Numbers[pair] = static_cast<uint16_t>(Starts.size() - 1);
    Bytes.append(utf8);
    Starts.push_back(static_cast<uint32_t>(Bytes.size()));
}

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
    table.PairUtf8.Reserve(static_cast<size_t>(std::count_if(points->High.begin(), points->High.end(),
                                                             [](int32_t cp) { return cp != -1; })));
    table.Assigned.assign(65536, false);
    for (uint32_t code = 0x8000; code < 65536; ++code) {
        const int32_t cp = points->Pair(code);
        if (cp == -1)
            continue;
        const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code)};
        std::string utf8 = Utf8Of(cp, converter, pair, 2);
        table.Assigned[code] = !utf8.empty() && !PrivateUse(utf8);
        table.PairUtf8.Set(code, utf8);
    }
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        table.ByteUtf8[b] = Utf8Of(points->Byte[b], converter, &byte, 1);
    }
    return table;
}

} // namespace hiromoji
