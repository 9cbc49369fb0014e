#pragma once
/// UTF-8 checks for texts that come from the file system (paths, file contents).

#include <string>
#include <string_view>

namespace utf8 {

/// Whether `bytes` is well-formed UTF-8.
bool valid(std::string_view bytes);

/// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace utf8
