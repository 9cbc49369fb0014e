#pragma once
/// The MCP side's readers of a project's files: board, attention, project record and this agent's
/// own log. A file is parsed again only when it changed (`read_shared`).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/board.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/own_log.h"
#include "mcp/text.h"
#include "result.h"

namespace mcp {

/// One proposal this agent filed that no answer line has closed yet.
struct Proposal {
  std::string id;
  std::string tool;
  Json args;
};

/// The name of this agent's own log: its card id, or "assistant".
std::string own_log_name(const Ctx& ctx);

/// `board.json` "tasks" (an empty array when missing or not an array), read in the shared parse:
/// a large board is not copied to be walked.
Result<std::shared_ptr<const Json>> read_tasks(const Ctx& ctx);
/// `attention.json` "cards"; an empty object when the file is absent.
Result<Json> attention(const Ctx& ctx);
/// The first repo named exactly `name`.
Result<Json> repo_named(const Ctx& ctx, std::string_view name);
/// `project.json` "actions" (an empty array when missing).
Result<Json> actions(const Ctx& ctx);
Result<std::vector<std::string>> action_names(const Ctx& ctx);

/// The own log summed up (`own_log`); empty for the app's re-check, which reads no log.
Result<std::shared_ptr<const own_log::Summary>> own_summary(const Ctx& ctx);
/// Proposals of those tools filed on the own log and not yet answered, in filing order.
Result<std::vector<Proposal>> open_proposals_of(const Ctx& ctx, const std::vector<std::string>& tools);
Result<std::vector<Proposal>> open_proposals(const Ctx& ctx, std::string_view tool);

/// The label a column shows.
std::string column_label(const Ctx& ctx, std::string_view id);
/// Column ids as they will be once this agent's open `set_column` proposals apply.
std::vector<std::string> columns_with_proposed(const Ctx& ctx);

/// Cards this agent filed on its log that `board` has not taken in yet.
Result<Json> coming(const Ctx& ctx, const Json& board);
/// Every card on the board in board order, then the cards still coming from the log.
Result<Json> cards(const Ctx& ctx);
/// A card of `cards` by id.
Result<Json> find(const Ctx& ctx, std::string_view id);
/// A card of `board.json` by id; a card still only on the log is refused with its own sentence.
Result<Json> on_board(const Ctx& ctx, std::string_view id);

}  // namespace mcp
