#pragma once
/// The dashboard's tiles (`dashboard/<name>.html`, rules in `dashboard/tiles.json`) for the
/// project assistant: read directly, written only through "tile" and "tileRules" event lines and
/// the remove_tile proposal. One write per tile per turn.

#include <string>
#include <string_view>
#include <vector>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::tiles {

/// How many bytes of a tile's last data get_tile hands back whole.
inline constexpr std::size_t LAST_DATA_BYTES = 20000;

/// The tiles in grid order: the entries of tiles.json whose name has HTML (first of a name wins),
/// then the other HTML names, sorted, each as {"name"}. Entries are as stored.
Result<Json> tile_list(const Ctx& ctx);

/// The ids of the agents a prompt recipe may name: those with a headless turn, in registry order.
std::vector<std::string> recipe_agents();

/// Tools.
Result<Json> list_tiles(Ctx& ctx, const Json& args);
Result<Json> get_tile(Ctx& ctx, const Json& args);
Result<Json> set_tile(Ctx& ctx, const Json& args);
Result<Json> edit_tile(Ctx& ctx, const Json& args);
Result<Json> remove_tile(Ctx& ctx, const Json& args);
Result<Json> set_tile_recipe(Ctx& ctx, const Json& args);

}  // namespace mcp::tiles
