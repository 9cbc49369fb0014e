#pragma once
/// The tools of an action run on a card: reading the card's diff, review rounds, the run's
/// verdict or failure, writing the card's fields and links, a window for a long-running line, and
/// the notes kept for the next run. The assistant shares get_diff and add_review_comment, a card's
/// agent set_task_fields. Nothing here changes a project file but the notes: each tool reads,
/// checks and appends one event line that the app applies.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::action {

/// Most characters a notes file keeps.
inline constexpr std::size_t notes_limit = 4000;

/// The card a card-scoped tool is about: the assistant names it by `id` (trimmed); every other
/// role has its own card from `MORVEX_TASK`, and `id` is ignored.
Result<Json> about(const Ctx& ctx, const std::optional<std::string>& id);

/// The card of `MORVEX_TASK`, for the tools that only ever act on their own card.
Result<Json> own_card(const Ctx& ctx);

/// `git -C <dir> <args>` through the guarded runner, the only way this process runs git: output
/// as text (invalid UTF-8 replaced), exit code 1 for a signal; "git: <system error>" when git
/// cannot be started, or the guard's refusal.
Result<::git::Ran> git(const std::filesystem::path& dir, const std::vector<std::string>& args);

/// A whole number from an integer, a float (cut toward zero, saturating) or a string holding
/// only a signed decimal integer; nothing for anything else.
std::optional<std::int64_t> number(const Json& value);

/// Where a diff since a review round starts, and what the agent should know about it.
struct Since {
  std::string base;
  std::optional<std::string> note;
};

/// One repo's diff of a card: {"base", "diff", "note"?}. `committed_only` leaves out the
/// worktree's edits and new files; `round` is the commit the last review round was sent at.
Result<Json> repo_diff(const Ctx& ctx, const Json& card, const std::string& repo, bool committed_only,
                       const std::optional<std::string>& round);

/// The base of a diff since the round sent at `commit`, given the base found so far.
Result<Since> after_review(const std::filesystem::path& worktree, const std::string& commit, const std::string& base);

// The tools as the dispatcher calls them: the arguments object is decoded first.
Result<Json> get_diff(Ctx& ctx, const Json& args);
Result<Json> add_review_comment(Ctx& ctx, const Json& args);
Result<Json> submit_review(Ctx& ctx, const Json& args);
Result<Json> resolve_review_comment(Ctx& ctx, const Json& args);
Result<Json> decide(Ctx& ctx, const Json& args);
Result<Json> fail(Ctx& ctx, const Json& args);
Result<Json> set_task_fields(Ctx& ctx, const Json& args);
Result<Json> set_task_links(Ctx& ctx, const Json& args);
Result<Json> run_in_window(Ctx& ctx, const Json& args);
/// Saves (or, given blank notes, clears) the notes file named by `MORVEX_NOTES`.
Result<Json> remember(Ctx& ctx, const Json& args);

}  // namespace mcp::action
