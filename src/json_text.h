#pragma once
/// Reading JSON text that comes from outside (agents, pages, files): any input gives a value or a
/// sentence, never an exception or a crash.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace json_text {

/// Deeper nesting than this is refused before parsing: the library copies, prints and compares
/// values recursively, so a value a few tens of thousands deep overflows the stack.
inline constexpr std::size_t kMaxDepth = 512;

/// Parses one whole JSON text. The error is the reader's sentence (it names line and column), with
/// any quoted input cut short; numbers beyond a double and nesting beyond `kMaxDepth` are errors.
Result<nlohmann::ordered_json> parse(std::string_view text);

/// `parse`, with every error as a discarded value (`is_discarded()`).
nlohmann::ordered_json parse_or_discarded(std::string_view text);

/// Two-space indent, a blank after each colon, no newline at the end. Text that is not UTF-8 is
/// written with replacement characters.
std::string pretty(const nlohmann::ordered_json& value);

}  // namespace json_text
