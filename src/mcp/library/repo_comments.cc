/*
 * Reads and adds comments pinned to a line of a repo file by that line's exact text, and works out
 * where the line sits at the branch tip. Both tools call `tip` first, so the repo, its folder and
 * the branch are settled before `at_tip` asks git for a file. Reading loads the stored JSON, finds
 * each position again with `line_now` and writes nothing back; adding matches the quote and emits
 * an event instead of editing the comments file. `holder` goes from a comment id back to a repo
 * and branch by walking the folders under `comments`.
 */
#include "mcp/library/repo_comments.h"

#include <sys/stat.h>

#include <map>
#include <vector>

#include "mcp/action/action.h"
#include "mcp/board.h"
#include "mcp/content.h"
#include "mcp/readers.h"
#include "mcp/text.h"
#include "refname.h"
#include "utf8.h"

namespace mcp::repo_comments {

namespace {

constexpr const char* kEmpty = "A comment with nothing in it says nothing.";
constexpr const char* kNoLine =
    "`. Copy the whole line rather than retyping it — a quote that is off by a space matches nothing.";
constexpr const char* kLandsTail = ". Resolving it and removing it are the human's.";

// Turns a repo or branch name into a single path component. "%" is escaped as well as "/", so two
// names never share a file: "a/b" becomes "a%2Fb", while a branch really called "a%2Fb" becomes
// "a%252Fb".
std::string encoded(std::string_view part) {
  std::string out;
  for (char c : part) {
    if (c == '%')
      out += "%25";
    else if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

// Trimmed, with every leading "./" taken off.
std::string normalised(std::string_view path) {
  // "././src/a.cc" comes out as "src/a.cc"; "../a" and "a/./b" stay as they are.
  std::string s(trim(path));
  while (s.starts_with("./")) s.erase(0, 2);
  return s;
}

// 1-based numbers of the lines reading exactly `context`; lines split at "\n", a "\r" before it
// dropped, no empty line after a final newline.
std::vector<std::size_t> lines_reading(std::string_view text, std::string_view context) {
  std::vector<std::size_t> found;
  std::size_t start = 0, number = 0;
  // Stops once `start` reaches the size, so an empty text has no lines and "a\r\nb\na\n" read for
  // "a" gives 1 and 3.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    // The whole line has to be equal, indentation and trailing blanks included.
    if (line == context) found.push_back(number);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

std::string numbers(const std::vector<std::size_t>& lines) {
  std::string out;
  for (std::size_t n : lines) out += (out.empty() ? "" : ", ") + std::to_string(n);
  return out;
}

}  // namespace

fs::path file(const Ctx& ctx, std::string_view repo, std::string_view branch) {
  return ctx.project / "comments" / encoded(repo) / (encoded(branch) + ".json");
}

Result<Tip> tip(const Ctx& ctx, std::string_view repo, const std::optional<std::string>& branch) {
  auto record = repo_named(ctx, repo);
  if (!record) return Err(record.error());
  Tip t{board::text(*record, "path"), std::string(branch ? trim(*branch) : std::string_view())};
  // A branch left out and one made only of blanks both end up here.
  if (t.branch.empty()) t.branch = board::text(*record, "defaultBranch");
  std::error_code ec;
  if (t.folder.empty() || !fs::is_directory(t.folder, ec))
    return Err(std::string(repo) + " is registered at " + t.folder.string() + ", and there is nothing there.");
  std::string no_branch = std::string(repo) + " has no branch " + t.branch + ".";
  // A branch git could read as an option, or one that is no branch at all, never reaches git.
  if (!refname::check("The branch", t.branch)) return Err(no_branch);
  // "^{commit}" makes git follow a tag to its commit and refuse a name that leads to anything
  // else. Failing to run git is reported as its own error below; only a nonzero exit means there
  // is no such branch.
  auto commit = action::git(t.folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", t.branch + "^{commit}"});
  if (!commit) return Err(commit.error());
  if (commit->code != 0) return Err(no_branch);
  return t;
}

Result<std::optional<std::string>> at_tip(const fs::path& folder, std::string_view branch, std::string_view path) {
  // "branch:path" reads the committed file, so uncommitted edits in the folder don't count. Any
  // nonzero exit is taken as "no such file", which is why the branch has to go through `tip`
  // first: a bad one would look like a missing file here.
  auto shown = action::git(folder, {"show", "--end-of-options", std::string(branch) + ":" + std::string(path)});
  if (!shown) return Err(shown.error());
  if (shown->code != 0) return std::optional<std::string>();
  return std::optional<std::string>(std::move(shown->stdout_text));
}

std::optional<std::size_t> line_now(std::string_view text, std::string_view context, std::size_t recorded) {
  std::optional<std::size_t> best;
  // Takes the smaller from the larger, because an unsigned difference would wrap below zero.
  auto distance = [&](std::size_t n) { return n > recorded ? n - recorded : recorded - n; };
  for (std::size_t n : lines_reading(text, context)) {
    // The strict comparison keeps the earlier line on a tie: matches at 4 and 10 with 7 recorded
    // are both 3 away, and 4 stays.
    if (!best || distance(n) < distance(*best)) best = n;
  }
  return best;
}

// Stops at the first comment with the id. A folder or file that fails to read ends the search with
// an error, so it can't pass for an unknown id.
Result<std::optional<Holder>> holder(const Ctx& ctx, std::string_view id) {
  fs::path root = ctx.project / "comments";
  struct stat st;
  // A link in place of a folder is none of the project's comments.
  if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::optional<Holder>();
  auto repos = entries(ctx.project, root);
  if (!repos) return Err(repos.error());
  for (const auto& repo : *repos) {
    fs::path dir = root / repo;
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    auto files = entries(ctx.project, dir);
    if (!files) return Err(files.error());
    for (const auto& name : *files) {
      if (fs::path(name).extension() != ".json") continue;
      auto comments = read_comments(ctx.project, dir / name);
      if (!comments) return Err(comments.error());
      for (const auto& c : *comments) {
        if (!c.is_object() || board::text(c, "id") != id) continue;
        // The names come from the comment's anchor, not from the folder and file, so the escaping
        // never has to be undone.
        Json anchor = c.contains("anchor") ? c["anchor"] : Json::object();
        return std::optional<Holder>(Holder{board::text(anchor, "repo"), board::text(anchor, "branch")});
      }
    }
  }
  return std::optional<Holder>();
}

Result<Json> get_repo_comments(Ctx& ctx, const Json& args) {
  auto a = decode<ReadArgs>(args);
  if (!a) return Err(a.error());
  auto t = tip(ctx, a->repo, a->branch);
  if (!t) return Err(t.error());
  std::optional<std::string> filter;
  // Only the requested path is normalised; stored paths are compared as they are, and
  // `add_repo_comment` sends them already normalised.
  if (a->path) filter = normalised(*a->path);
  auto comments = read_comments(ctx.project, file(ctx, a->repo, t->branch));
  if (!comments) return Err(comments.error());

  std::map<std::string, std::optional<std::string>> texts;  // read once per path
  Json kept = Json::array();
  for (auto& comment : *comments) {
    Json anchor = comment.is_object() && comment.contains("anchor") ? comment["anchor"] : Json::object();
    std::string path = board::text(anchor, "path");
    if (filter && path != *filter) continue;
    if (!comment.is_object()) {
      // Nothing to hang a line on: kept as it is.
      kept.push_back(std::move(comment));
      continue;
    }
    auto seen = texts.find(path);
    if (seen == texts.end()) {
      auto text = at_tip(t->folder, t->branch, path);
      if (!text) return Err(text.error());
      // A missing file is remembered too, as an empty value, so git is asked once per path either
      // way.
      seen = texts.emplace(path, std::move(*text)).first;
    }
    std::size_t recorded = 1;
    if (anchor.is_object() && anchor.contains("line") && anchor["line"].is_number_integer()) {
      auto line = anchor["line"].get<std::int64_t>();
      if (line >= 0) recorded = static_cast<std::size_t>(line);
    }
    // Stays null when the file is gone from the tip or no line reads the quote; the comment is
    // returned all the same.
    Json now = nullptr;
    if (seen->second) {
      if (auto line = line_now(*seen->second, board::text(anchor, "context"), recorded)) now = *line;
    }
    comment["lineNow"] = now;
    kept.push_back(std::move(comment));
  }
  return Json{{"repo", a->repo}, {"branch", t->branch}, {"comments", std::move(kept)}};
}

Result<Json> add_repo_comment(Ctx& ctx, const Json& args) {
  auto a = decode<AddArgs>(args);
  if (!a) return Err(a.error());
  // Trimming is only for this test; the body is sent as written.
  if (trim(a->body).empty()) return Err(kEmpty);
  auto t = tip(ctx, a->repo, a->branch);
  if (!t) return Err(t.error());
  std::string path = normalised(a->path);
  auto text = at_tip(t->folder, t->branch, path);
  if (!text) return Err(text.error());
  if (!*text) return Err("No " + path + " in " + a->repo + " at " + t->branch + ".");
  auto lines = lines_reading(**text, a->context);
  if (lines.empty()) return Err(path + " at " + t->branch + " has no line reading `" + a->context + kNoLine);
  // A single match is used whatever `line` says. With matches at 12 and 40, `line` has to be one
  // of the two: 13 is refused with both numbers listed, not moved to the nearest.
  std::size_t line = lines.front();
  if (lines.size() > 1) {
    bool named = a->line && std::find(lines.begin(), lines.end(), *a->line) != lines.end();
    if (!named)
      return Err(path + " has " + std::to_string(lines.size()) + " lines reading `" + a->context + "` — " +
                 numbers(lines) + ". Pass line with the one you mean.");
    line = static_cast<std::size_t>(*a->line);
  }
  // Minted here so the answer can give the id the event carries. The answer is built only after
  // the emit succeeds.
  std::string id = mint();
  Json event = {
      {"type", "repoComment"},
      {"id", id},
      {"anchor", {{"repo", a->repo}, {"branch", t->branch}, {"path", path}, {"line", line}, {"context", a->context}}},
      {"body", a->body}};
  if (auto sent = ctx.emit(std::move(event)); !sent) return Err(sent.error());
  return Json{{"comment", id},
              {"note", std::string(written_to_log) + " It lands in Files mode on " + path + ":" + std::to_string(line) +
                           kLandsTail}};
}

}  // namespace mcp::repo_comments
