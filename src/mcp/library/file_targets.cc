/*
 * Checks that a named file exists in one of the project's repos at its default branch, and asks
 * the app to open it. The checks go from cheap to costly: the path and line range first, then the
 * repo's folder, then git for the branch and the file. show_file sends its event only after all of
 * them pass.
 */
#include "mcp/library/file_targets.h"

#include <system_error>

#include "mcp/action/action.h"
#include "mcp/board.h"
#include "mcp/content.h"
#include "mcp/readers.h"
#include "mcp/text.h"
#include "refname.h"

namespace mcp::files {

namespace {

constexpr const char* kNameIt = "Name the file, relative to the repo — e.g. src/review.ts.";
constexpr const char* kAbsolute = " is an absolute path. Name the file relative to the repo — e.g. src/review.ts.";
constexpr const char* kLineFrom1 = "line is the line to scroll to, counted from 1.";
constexpr const char* kEndNeedsLine = "endLine ends a range, so it needs a line for the range to start at.";
constexpr const char* kNothingThere =
    ", and there is nothing there. The pane reads the repo off disk, so nothing can be opened until the path is "
    "corrected.";
constexpr const char* kNoTree =
    ". The pane reads each repo at its default branch, so there is no tree to open the file in.";
constexpr const char* kFolder = ". The pane opens a file.";
constexpr const char* kNotOnBranch =
    ". The pane reads the repo at that branch, and your worktree can hold a file the branch does not.";

std::string trimmed(std::string_view text) {
  // The prefix is removed as often as it occurs: "././src/a.ts" becomes "src/a.ts", and "./" alone
  // becomes empty, which checked refuses as no name.
  std::string s(trim(text));
  while (s.starts_with("./")) s.erase(0, 2);
  return s;
}

}  // namespace

Result<std::string> checked(const Ctx& ctx, const Target& target) {
  auto repo = repo_named(ctx, target.repo);
  if (!repo) return Err(repo.error());
  std::string path = trimmed(target.path);
  if (path.empty()) return Err(kNameIt);
  if (path.starts_with("/")) return Err(path + kAbsolute);
  if (target.line && *target.line < 1) return Err(kLineFrom1);
  if (target.endLine) {
    if (!target.line) return Err(kEndNeedsLine);
    // Equal numbers are allowed and mean a range of one line.
    if (*target.endLine < *target.line)
      return Err("endLine is " + std::to_string(*target.endLine) + " and line is " + std::to_string(*target.line) +
                 ". A range runs forwards.");
  }
  std::string folder = board::text(*repo, "path");
  std::error_code ec;
  // The error_code form makes a folder that cannot be examined count as not there instead of
  // throwing.
  if (folder.empty() || !fs::is_directory(folder, ec))
    return Err(target.repo + " is registered at " + folder + kNothingThere);
  std::string branch = board::text(*repo, "defaultBranch");
  std::string no_branch = target.repo + " has no branch " + branch + kNoTree;
  // A value git could read as an option, or one that is no branch at all, never reaches git.
  if (!refname::check("The branch", branch)) return Err(no_branch);
  // The ^{commit} suffix makes git resolve the name down to a commit, so a name leading to
  // anything else fails. A nonzero exit code is read as a missing branch.
  auto commit = action::git(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", branch + "^{commit}"});
  if (!commit) return Err(commit.error());
  if (commit->code != 0) return Err(no_branch);
  // git prints the object's type: blob for a file, tree for a folder. For a path the branch lacks
  // it prints nothing to stdout, so the type is empty and the last refusal answers.
  auto kind = action::git(folder, {"cat-file", "-t", "--end-of-options", branch + ":" + path});
  if (!kind) return Err(kind.error());
  std::string type(trim(kind->stdout_text));
  if (type == "blob") return path;
  if (type == "tree") return Err(path + " is a folder in " + target.repo + " at " + branch + kFolder);
  return Err("No " + path + " in " + target.repo + " at " + branch + kNotOnBranch);
}

Result<Json> show_file(Ctx& ctx, const Json& args) {
  auto target = decode<Target>(args);
  if (!target) return Err(target.error());
  auto path = checked(ctx, *target);
  if (!path) return Err(path.error());
  // The event carries the normalised path from checked, and line fields only when they were given.
  Json event = {{"type", "file"}, {"repo", target->repo}, {"path", *path}};
  if (target->line) event["line"] = *target->line;
  if (target->endLine) event["endLine"] = *target->endLine;
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"asked", target->repo + ":" + *path}, {"note", "Opening it is asked for. " + std::string(PICKED_UP)}};
}

}  // namespace mcp::files
