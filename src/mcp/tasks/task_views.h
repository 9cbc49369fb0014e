#pragma once
/// How agents see cards: the list row with attention, the full record of one card, the checks of
/// links and field values that every card-writing tool runs, and the read-only card tools.

#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/decode.h"
#include "mcp/board.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/text.h"
#include "result.h"

namespace mcp::tasks {

/// `row` with "attention", "attentionReason" and "attentionSince" appended.
Json attended(Json row, const Json& attention);
/// Everything the board knows about one card, from its record.
Json detail_of(const Ctx& ctx, const Json& card, const Json& attention);
/// The detailed record of a card on the board.
Result<Json> detailed(const Ctx& ctx, std::string_view id);
/// The summary of the card's latest action run, or null.
Json last_run(const Json& card);

/// `project.json` "fields"; empty when it cannot be read.
Json declared_fields(const Ctx& ctx);
/// The comparison key of a field name: "due date" and "Due-Date" both give DUE_DATE.
std::string field_key(std::string_view name);
/// The links to store, each {kind, name}, or the refusal.
Result<Json> checked_links(const Ctx& ctx, const std::vector<LinkArg>& links);
/// The field values to store, each {field, value, repo?}, or the refusal.
Result<Json> checked_values(const Ctx& ctx, const Json& fields, const std::vector<std::string>& repos);

Result<Json> list_tasks(const Ctx& ctx, const ListArgs& args);
/// The card named, or the agent's own card when no id is given; an action run's own card also
/// points at the agent comments of earlier rounds it has to check.
Result<Json> get_task(const Ctx& ctx, const IdArg& args);
Result<Json> selected_task(const Ctx& ctx, const Empty& args);
Result<Json> show_task(const Ctx& ctx, const RequiredId& args);

// The tools as the dispatcher calls them: the arguments object is decoded first.
Result<Json> list_tasks(Ctx& ctx, const Json& args);
Result<Json> get_task(Ctx& ctx, const Json& args);
Result<Json> selected_task(Ctx& ctx, const Json& args);
Result<Json> show_task(Ctx& ctx, const Json& args);

/// Runs a tool on its arguments object once they decode into its record.
template <class R, class C>
Result<Json> decoded(C& ctx, const Json& args, Result<Json> (*tool)(C&, const R&)) {
  auto record = decode<R>(args);
  if (!record) return Err(record.error());
  return tool(ctx, *record);
}

/// The most tasks one list_tasks call answers with (also its default).
inline constexpr std::int64_t LIST_TASKS_CAP = 50;

}  // namespace mcp::tasks
