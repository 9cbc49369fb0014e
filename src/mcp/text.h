#pragma once
/// UTF-8 text helpers for what agents send: trimming and counting as people count.

#include <cstddef>
#include <string>
#include <string_view>

namespace mcp {

/// The text without Unicode white space at either end.
std::string_view trim(std::string_view text);

/// The words of the text (split at runs of Unicode white space) joined by single blanks.
std::string collapse(std::string_view text);

/// The number of Unicode scalar values (code points) in well-formed UTF-8.
std::size_t chars(std::string_view text);

}  // namespace mcp
