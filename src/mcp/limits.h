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

/// The longest request line the server reads: a document, page or tile of 2 MB written with the
/// worst JSON escaping fits with room to spare. A longer line is dropped as it arrives, never held.
inline constexpr std::size_t kRequestLine = std::size_t(16) << 20;

/// The most one answer carries, as `get_file` does: a file read for an answer (a sketch, a comments
/// file) past this is refused by its size before it is parsed.
inline constexpr std::size_t kAnswer = std::size_t(16) << 20;

/// The most comments an agent may leave on one document or sketch, and the most boxes, arrows and
/// regions a sketch it draws may hold: a few times what anyone draws or reads.
inline constexpr std::size_t kComments = 1000;
inline constexpr std::size_t kBoxes = 5000;
inline constexpr std::size_t kArrows = 10000;
inline constexpr std::size_t kRegions = 1000;

/// The sentence refusing the line's first value over its limit, or nothing when all fit.
std::optional<std::string> over(const Json& event);

}  // namespace mcp::limits
