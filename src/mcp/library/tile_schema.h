#pragma once
/// The words of the dashboard tools (their declarations are with the Library's, in library_schema.h).

#include <string_view>

namespace mcp::schema {

/// How a tile is drawn and what it may do: the middle of set_tile's description.
extern const std::string_view TILE_GUIDE;

}  // namespace mcp::schema
