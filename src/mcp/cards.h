#pragma once
/// Pure functions on board values (cards, columns, names) that the MCP tools share.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/board.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/text.h"

namespace mcp::board {

/// A copy of the member when it is an array, else an empty array.
Json list(const Json& object, std::string_view key);
/// The string items of the member when it is an array.
std::vector<std::string> strings(const Json& object, std::string_view key);
/// null -> "", a string unchanged, anything else its compact JSON text.
std::string as_text(const Json& value);

/// Whether the member is set (`truthy`); false when missing.
bool truthy(const Json& object, std::string_view key);

/// The branch the card's work in `repo` merges into: its target, else its base.
std::optional<std::string> target_of(const Json& card, std::string_view repo);
/// The card ran at some point: `started` or `ranAt` is set.
bool ever_started(const Json& card);
/// The card ran and its run has ended.
bool landed(const Json& card);
/// Each name in double quotes, joined by ", ".
std::string quoted(const std::vector<std::string>& names);

/// The card a "create" event files, as the board will show it until the app reads it.
Json as_card(const Json& event);
/// The id a new column of that name gets, given the ids already taken.
std::string would_be(std::string_view name, const std::vector<std::string>& taken);

/// A card's list row.
Json brief(const Json& card);
/// Whether a card matches a search text (trimmed, case ignored).
bool matches(const Json& card, std::string_view query);

/// Texts joined by `sep`.
std::string join(const std::vector<std::string>& items, std::string_view sep);

}  // namespace mcp::board
