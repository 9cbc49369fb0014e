#pragma once
/// The MCP server of one agent: JSON-RPC over stdin/stdout until stdin closes.

#include <optional>
#include <string>

namespace mcp {

/// Serves until standard input closes; an error text when the server cannot start.
std::optional<std::string> serve();

}  // namespace mcp
