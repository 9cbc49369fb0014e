#pragma once
/// Descriptors of the project assistant's dashboard tools.

#include <string_view>

#include "mcp/schema.h"

namespace mcp::schema {

/// How a tile is drawn and what it may do: the middle of set_tile's description.
extern const std::string_view TILE_GUIDE;

Tool list_tiles();
Tool get_tile();
Tool set_tile();
Tool edit_tile();
Tool remove_tile();
/// Its recipe's "agent" enum follows the agent registry at each call.
Tool set_tile_recipe();

}  // namespace mcp::schema
