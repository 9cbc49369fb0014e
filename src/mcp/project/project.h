#pragma once
/// The project rules the proposing tools share: whether a gate can run the action it names,
/// whether an action may run or gate before Ready, whether Ready is left unguarded, whether the
/// Approved queue would hand its cards to a gate nobody can open, and the read-only refusal.
/// Beside them, the project as this agent's open proposals would leave it, so that two proposals
/// of one turn are checked against each other rather than against a file not yet rewritten.
///
/// A rule answers nothing (fine) or the one sentence the calling tool refuses with. Operations
/// that read files answer the reader's sentence as their error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::project {

/// One gate as the project, with this agent's open proposals, would have it.
struct Gate {
  std::string label;  // "Ready", "Approved" or a column's label
  std::string gate;   // "user", "none", "action" or whatever the file holds
  std::string runs;
  bool before_ready = false;
};

using Why = std::optional<std::string>;

/// Only a gate of kind "action" can be wrong: it names no action, an unknown one, a command that
/// never exits, or a prompt that keeps a script and so cannot call decide. `place` is the label
/// the sentence names ("This gate" without one).
Why gate_reason(std::string_view gate, std::string_view runs, const Json& actions,
                std::optional<std::string_view> place = std::nullopt);

/// A card before Ready has no branch, worktree or session: only a prompt that needs no worktree
/// (and, for a gate, answers with decide) can serve it.
Why unfit_before_ready(const Json& action, bool as_gate);

/// Ready's gate of none or action needs a column before Ready; `columns` are the columns as they
/// would be after the change. Reads `project.json` and this agent's open `update_project` proposals.
Result<Why> leaves_ready_unguarded(const Ctx& ctx, const Json& columns);

/// The first column after Approved when its gate is exactly "user": the Approved queue stops there.
std::optional<Json> stopped_queue(const Json& columns);

/// The sentence when the change makes the Approved queue stop at a user gate it did not stop at.
Why hands_the_queue_over(const Json& before, const Json& after);

/// The refusal for naming read-only repos.
std::string read_only_refusal(const std::vector<std::string>& read_only, const std::vector<std::string>& writable);

/// Whether the text reads the variable: "$NAME" or "${NAME" not followed by a letter, digit or "_".
bool reads(std::string_view text, std::string_view name);

/// The records of the list whose text under `key` is not `value`.
Json without(const Json& list, std::string_view key, std::string_view value);

/// The column's name, else its id, else "".
std::string label_of(const Json& column);

/// Every column with `column` placed in its slot: at `position` (1 is first; clamped), else where
/// a column of its id stood, else last. Slots come backlog, review, approved, then the rest.
Json columns_after(const Json& columns, const Json& column, std::optional<std::int64_t> position = std::nullopt);

/// The titles, in board order, of the cards in that column that have ever started.
Result<std::vector<std::string>> started_in(const Ctx& ctx, std::string_view column_id);

/// The stored actions, plus those of this agent's open `set_action` proposals under new names,
/// less those of its open `delete_action` proposals.
Result<Json> actions_and_proposed(const Ctx& ctx);

/// The columns with this agent's open `set_column` and `delete_column` proposals applied in order.
Result<Json> columns_and_proposed(const Ctx& ctx, const Json& columns);

/// Every gate: Ready's and Approved's (stored, then one per open `update_project` proposal that
/// touches it), the stored columns', then those of open `set_column` proposals. Without
/// `with_current`, stored gates that an open proposal replaces are left out.
Result<std::vector<Gate>> gates_and_proposed(const Ctx& ctx, bool with_current);

}  // namespace mcp::project
