#pragma once
/// The card tools that write: filing a new card, signalling completion, replying to a review
/// comment, and naming the assistant's chat.

#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/board.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/text.h"
#include "result.h"

namespace mcp::tasks {

Result<Json> create_task(Ctx& ctx, const CreateArgs& args);
Result<Json> complete(Ctx& ctx, const CompleteArgs& args);
Result<Json> reply(Ctx& ctx, const ReplyArgs& args);
Result<Json> name_chat(Ctx& ctx, const ChatName& args);

// The tools as the dispatcher calls them: the arguments object is decoded first.
Result<Json> create_task(Ctx& ctx, const Json& args);
Result<Json> complete(Ctx& ctx, const Json& args);
Result<Json> reply(Ctx& ctx, const Json& args);
Result<Json> name_chat(Ctx& ctx, const Json& args);

/// Checks that a card may work in the given repos: each is the project's, none read-only. The
/// project's writable repo names, or the refusal.
Result<std::vector<std::string>> work_repos(const Ctx& ctx, const std::vector<std::string>& given);
/// Every id names a card of the board or one still coming from the log.
Result<Ok> all_known(const Ctx& ctx, const std::vector<std::string>& ids);
/// The action Ready's gate runs, when its gate is an action; "" otherwise.
std::string ready_gate_runs(const Json& project);

}  // namespace mcp::tasks
