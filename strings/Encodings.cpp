#include "Encodings.h"

#include <array>

namespace hiromoji {

namespace {

constexpr std::array<std::string_view, 5> Names = {"sjis", "eucjp", "utf8", "utf16le", "utf16be"};

} // namespace

std::string_view EncodingName(Encoding encoding) { return Names[static_cast<size_t>(encoding)]; }

std::optional<Encoding> FindEncoding(std::string_view name)
{
    for (size_t i = 0; i < Names.size(); ++i)
        if (Names[i] == name)
            return static_cast<Encoding>(i);
    return std::nullopt;
}

} // namespace hiromoji
