// Code page 932 as the system's iconv knows it, read once at start-up.
#pragma once

#include "Strings.h"

#include <optional>

namespace hiromoji {

// nullopt when the system has no CP932 converter.
std::optional<Cp932> LoadCp932();

} // namespace hiromoji
