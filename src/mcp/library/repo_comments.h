#pragma once
/// Comments on lines of repo files made in Files mode, kept per repo and branch in
/// `comments/<repo>/<branch>.json` (the web interface writes them). The assistant reads them with
/// the line each quote sits on now, adds its own through an event line, and files cards from them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::repo_comments {

/// `<project>/comments/<repo>/<branch>.json`, each part with "%" as "%25", then "/" as "%2F".
fs::path file(const Ctx& ctx, std::string_view repo, std::string_view branch);

/// The repo's folder and the branch to read: `branch` trimmed, or the repo's default branch.
struct Tip {
  fs::path folder;
  std::string branch;
};
/// Fails when the repo is unknown or missing on disk, or the branch does not resolve to a commit.
Result<Tip> tip(const Ctx& ctx, std::string_view repo, const std::optional<std::string>& branch);

/// The file's text at the branch tip; none when the branch has no such file.
Result<std::optional<std::string>> at_tip(const fs::path& folder, std::string_view branch, std::string_view path);

/// Where a quoted line sits now: of the lines of `text` reading exactly `context`, the one nearest
/// `recorded` (the smaller on a tie); none when no line reads it.
std::optional<std::size_t> line_now(std::string_view text, std::string_view context, std::size_t recorded);

/// The repo and branch a Files mode comment is anchored on.
struct Holder {
  std::string repo;
  std::string branch;
};
/// The holder of the comment with that id; nothing when no comments file has it.
Result<std::optional<Holder>> holder(const Ctx& ctx, std::string_view id);

Result<Json> get_repo_comments(Ctx& ctx, const Json& args);
Result<Json> add_repo_comment(Ctx& ctx, const Json& args);

}  // namespace mcp::repo_comments
