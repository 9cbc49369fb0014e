#pragma once
/// Base64 (standard alphabet, padded): how bytes cross the JSON bridge.

#include <optional>
#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);

/// The bytes, or nothing when `text` is not padded standard Base64.
std::optional<std::string> decode(std::string_view text);

}  // namespace base64
