#pragma once
/// The card tools that change existing cards: moving, editing, reordering, deleting and resetting.
/// None writes the board: each checks the request against the project's files, refuses what the
/// card engine could not or should not do, and files a proposal of its own name.

#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::tasks {

Result<Json> move_task(Ctx& ctx, const MoveArgs& args);
Result<Json> update_task(Ctx& ctx, const UpdateArgs& args);
Result<Json> reorder_task(Ctx& ctx, const ReorderArgs& args);
Result<Json> delete_task(Ctx& ctx, const RequiredId& args);
Result<Json> reset_task(Ctx& ctx, const RequiredId& args);

// The tools as the dispatcher calls them: the arguments object is decoded first.
Result<Json> move_task(Ctx& ctx, const Json& args);
Result<Json> update_task(Ctx& ctx, const Json& args);
Result<Json> reorder_task(Ctx& ctx, const Json& args);
Result<Json> delete_task(Ctx& ctx, const Json& args);
Result<Json> reset_task(Ctx& ctx, const Json& args);

/// The ids of the cards that wait on `id`, directly or through others, `id` itself included.
std::vector<std::string> waiters_on(std::string_view id, const Json& cards);

/// The card's repos, in its order, that merged somewhere other than `branch`.
std::vector<std::string> merged_elsewhere(const Json& card, std::string_view branch);

}  // namespace mcp::tasks
