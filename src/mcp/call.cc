#include "mcp/call.h"

#include "mcp/tool.h"
#include "files.h"

namespace mcp {

namespace {

// A new turn (the turn file's content changed, or it appeared or went) clears the per-turn state.
Result<Ok> check_turn(Ctx& ctx) {
  if (!ctx.turn) return Ok{};
  auto content = ::files::read(*ctx.turn);
  if (!content) return Err(content.error());
  if (*content != ctx.turn_seen) {
    ctx.turn_seen = std::move(*content);
    ctx.clear_turn();
  }
  return Ok{};
}

}  // namespace

Result<Json> call(Ctx& ctx, std::string_view name, const Json& args) {
  if (auto turn = check_turn(ctx); !turn) return Err(turn.error());
  if (const Declared* tool = declared(name)) return tool->handler(ctx, args);
  return Err(no_such_tool);
}

}  // namespace mcp
