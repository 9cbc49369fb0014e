#pragma once
/// UTF-8 checks for bytes that come from the system (paths, environment, program output).

#include <string>
#include <string_view>

namespace utf8 {

/// Whether the bytes are well-formed UTF-8.
bool valid(std::string_view bytes);

/// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace utf8
