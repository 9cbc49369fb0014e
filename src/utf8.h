#pragma once
/// UTF-8 checks for text that comes from the system (paths, environment values).

#include <string>
#include <string_view>

namespace utf8 {

/// Whether `text` is well-formed UTF-8.
bool valid(std::string_view text);

/// `text` with every ill-formed sequence (each maximal invalid part) replaced by U+FFFD.
std::string lossy(std::string_view text);

}  // namespace utf8
