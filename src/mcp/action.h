#pragma once
/// Tools an action run uses to report on its card and keep notes for its next run.

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::action {

/// Most characters a notes file keeps.
inline constexpr std::size_t notes_limit = 4000;

/// Saves (or, given blank notes, clears) the notes file named by `MORVEX_NOTES`.
Result<Json> remember(Ctx& ctx, const Json& args);

}  // namespace mcp::action
