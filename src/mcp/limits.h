#pragma once
/// How much text one card-log line may carry into the board, per kind of value. The board refuses a
/// line over these limits (web/base/lineLimits.ts, same numbers); the server refuses it first so the
/// agent hears why. One huge value once froze the window at every start.

#include <cstddef>
#include <optional>
#include <string>

#include "mcp/json.h"

namespace mcp::limits {

inline constexpr std::size_t kTitle = 1000;
inline constexpr std::size_t kName = 256;
inline constexpr std::size_t kValue = 10000;
inline constexpr std::size_t kText = 100000;

/// The sentence refusing the line's first value over its limit, or nothing when all fit.
std::optional<std::string> over(const Json& event);

}  // namespace mcp::limits
