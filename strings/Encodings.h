// The encodings that Japanese text is stored in, by the names a user gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hiromoji {

enum class Encoding : uint8_t { Sjis, EucJp, Utf8, Utf16Le, Utf16Be };

std::string_view EncodingName(Encoding encoding);
std::optional<Encoding> FindEncoding(std::string_view name);

} // namespace hiromoji
