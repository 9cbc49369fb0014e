// get_diff: a card's diff per repo, whole or since the last review round, with the notes that
// say what the agent is looking at.

#include <algorithm>
#include <limits>

#include "mcp/action/action.h"
#include "mcp/args.h"
#include "mcp/cards.h"
#include "mcp/readers.h"
#include "mcp/tasks/task_views.h"
#include "paths.h"

namespace mcp::action {

namespace {

constexpr const char* kBadSince = "since is \"last-review\" or a round number.";
constexpr const char* kNoRound = "No review round has been sent on this card. This is the whole diff.";

// Every diff: no user's external diff program, no colour codes, names printed as they are.
const std::vector<std::string> kDiff = {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-color"};

std::vector<std::string> with(std::vector<std::string> head, std::initializer_list<std::string> tail) {
  head.insert(head.end(), tail);
  return head;
}

// The text of a JSON member when it is one, else "".
std::string text_at(const Json& object, std::string_view key) { return board::text(object, key); }

// Lines of git output, without their "\n" or "\r\n".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

std::string trimmed(const std::string& text) { return std::string(trim(text)); }

// The remote-tracking copy of branch `name` when the local branch is behind or equal to it, else
// `name` itself (a commit id, or a branch without a remote copy).
Result<std::string> newer_of(const fs::path& worktree, const std::string& name) {
  auto ran = git(worktree, {"merge-base", "--is-ancestor", "--end-of-options", "refs/heads/" + name,
                            "refs/remotes/origin/" + name});
  if (!ran) return Err(ran.error());
  return ran->code == 0 ? "refs/remotes/origin/" + name : name;
}

// When the card's branch merged the default branch in, a tree of the fork point merged with the
// newest default-branch commit it took, so those changes do not show as the card's own. `fork`
// otherwise, and whenever that merge conflicts.
Result<std::string> past_merges(const fs::path& worktree, const std::string& fork, const std::string& default_branch) {
  auto d = newer_of(worktree, default_branch);
  if (!d) return Err(d.error());
  auto own = git(worktree, {"rev-list", "--first-parent", "--end-of-options", *d, "^" + fork});
  if (!own) return Err(own.error());
  if (own->code != 0) return fork;
  std::vector<std::string> ours = lines_of(own->stdout_text);
  std::sort(ours.begin(), ours.end());

  auto merges = git(worktree, {"rev-list", "--merges", "--parents", fork + "..HEAD"});
  if (!merges) return Err(merges.error());
  std::vector<std::string> taken;
  for (const auto& line : lines_of(merges->stdout_text)) {
    std::size_t at = line.find(' ');  // the merge itself, then its parents
    if (at == std::string::npos) continue;
    at = line.find(' ', at + 1);  // past the first parent: the card's own line
    while (at != std::string::npos) {
      std::size_t end = line.find(' ', at + 1);
      std::string parent = line.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      if (!parent.empty() && std::binary_search(ours.begin(), ours.end(), parent) &&
          std::find(taken.begin(), taken.end(), parent) == taken.end())
        taken.push_back(parent);
      at = end;
    }
  }
  if (taken.empty()) return fork;

  std::vector<std::string> args = {"merge-base", "--independent"};
  args.insert(args.end(), taken.begin(), taken.end());
  auto newest = git(worktree, args);
  if (!newest) return Err(newest.error());
  std::vector<std::string> tips;
  for (auto& line : lines_of(newest->stdout_text))
    if (!line.empty()) tips.push_back(std::move(line));
  if (tips.size() != 1) return fork;

  auto tree = git(worktree, {"merge-tree", "--write-tree", fork, tips[0]});
  if (!tree) return Err(tree.error());
  auto first = lines_of(tree->stdout_text);
  if (tree->code != 0 || first.empty() || first[0].empty()) return fork;
  return first[0];
}

// The diff text from `base`: to HEAD, or to the worktree with every new file as a whole-file
// addition.
Result<std::string> diff_text(const fs::path& worktree, const std::string& base, bool committed_only) {
  if (committed_only) {
    auto ran = git(worktree, with(kDiff, {"--end-of-options", base, "HEAD"}));
    if (!ran) return Err(ran.error());
    return ran->stdout_text;
  }
  auto ran = git(worktree, with(kDiff, {"--end-of-options", base}));
  if (!ran) return Err(ran.error());
  std::string text = ran->stdout_text;
  // NUL-separated names come unquoted: "café.txt" or "a\"b" would otherwise be printed
  // C-quoted and name no file.
  auto listed = git(worktree, {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!listed) return Err(listed.error());
  const std::string& names = listed->stdout_text;
  for (std::size_t start = 0; start < names.size();) {
    std::size_t end = names.find('\0', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    auto added = git(worktree, with(kDiff, {"--no-index", "--", "/dev/null", name}));
    if (!added) return Err(added.error());
    text += added->stdout_text;
  }
  return text;
}

// The round recorded on the card: `reviewedAt.round` when it is a whole number that fits.
std::optional<std::int64_t> recorded_round(const Json& reviewed) {
  if (!reviewed.is_object()) return std::nullopt;
  auto it = reviewed.find("round");
  if (it == reviewed.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

Json member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

}  // namespace

Result<Since> after_review(const fs::path& worktree, const std::string& commit, const std::string& base) {
  auto known = git(worktree, {"cat-file", "-e", "--end-of-options", commit + "^{commit}"});
  if (!known) return Err(known.error());
  if (known->code != 0)
    return Since{base, "The last round was sent at " + commit + ", which git no longer has. This is the whole diff."};
  auto kept = git(worktree, {"merge-base", "--is-ancestor", "--end-of-options", commit, "HEAD"});
  if (!kept) return Err(kept.error());
  if (kept->code != 0)
    return Since{commit, "The branch was rewritten since the last round was sent at " + commit +
                             ". This diff may show changes the card did not make."};
  return Since{commit, std::nullopt};
}

Result<Json> repo_diff(const Ctx& ctx, const Json& card, const std::string& repo, bool committed_only,
                       const std::optional<std::string>& round) {
  std::string base = text_at(member(card, "baseByRepo"), repo);
  // Both become parts of a path: a card id by the id rule, a repo name as one plain part.
  auto id = paths::name("card id", text_at(card, "id"));
  if (!id) return Err(id.error());
  auto part = paths::part("repo name", repo);
  if (!part) return Err(part.error());
  fs::path worktree = ctx.project / "work" / *id / *part;

  std::error_code ec;
  if (!fs::is_directory(worktree, ec))
    return Json{{"base", base.empty() ? Json(nullptr) : Json(base)},
                {"diff", ""},
                {"note", "This card has no worktree in " + repo + "."}};
  if (base.empty())
    return Json{{"base", nullptr}, {"diff", ""}, {"note", "This card records no base for " + repo + "."}};

  std::string before = text_at(member(member(card, "landedByRepo"), repo), "before");
  auto from = newer_of(worktree, before.empty() ? base : before);
  if (!from) return Err(from.error());
  auto fork = git(worktree, {"merge-base", "--end-of-options", *from, "HEAD"});
  if (!fork) return Err(fork.error());
  if (fork->code != 0) {
    std::string said = trimmed(fork->stderr_text);
    return Json{
        {"base", base},
        {"diff", ""},
        {"note", "No merge base with " + base + " in " + repo + ": " + (said.empty() ? "git said nothing" : said)}};
  }
  std::string start = trimmed(fork->stdout_text);

  std::string default_branch;
  if (auto record = repo_named(ctx, repo)) default_branch = text_at(*record, "defaultBranch");
  if (!default_branch.empty() && board::target_of(card, repo) != default_branch) {
    auto merged = past_merges(worktree, start, default_branch);
    if (!merged) return Err(merged.error());
    start = *merged;
  }

  std::optional<std::string> note;
  if (round) {
    auto since = after_review(worktree, *round, start);
    if (!since) return Err(since.error());
    start = since->base;
    note = since->note;
  }
  auto text = diff_text(worktree, start, committed_only);
  if (!text) return Err(text.error());
  Json result = {{"base", base}, {"diff", *text}};
  if (note) result["note"] = *note;
  return result;
}

Result<Json> get_diff(Ctx& ctx, const Json& args) {
  auto a = decode<DiffArgs>(args);
  if (!a) return Err(a.error());
  auto card = about(ctx, a->id);
  if (!card) return Err(card.error());

  std::vector<std::string> spans = board::strings(*card, "repos");
  std::vector<std::string> wanted = a->repo ? std::vector<std::string>{*a->repo} : spans;
  std::vector<std::string> missing;
  for (const auto& r : wanted)
    if (std::find(spans.begin(), spans.end(), r) == spans.end()) missing.push_back(r);
  if (!missing.empty())
    return Err(text_at(*card, "title") + " does not span " + board::join(missing, ", ") +
               ". It spans: " + board::join(spans, ", "));

  Json reviewed = member(*card, "reviewedAt");
  std::optional<std::int64_t> round = recorded_round(reviewed);
  bool round_mode = false;
  if (a->since) {
    if (a->since->is_string() && a->since->get_ref<const std::string&>() == "last-review") {
      round_mode = round.has_value();
    } else {
      auto asked = number(*a->since);
      if (!asked) return Err(kBadSince);
      if (round && *asked != *round)
        return Err("Only the last round is kept, and that is round " + std::to_string(*round) +
                   ". Ask for it, or for the whole diff.");
      round_mode = round.has_value();
    }
  }

  bool committed_only = ctx.role == Role::assistant;
  Json repos = Json::object();
  for (const auto& r : wanted) {
    std::optional<std::string> commit;
    if (round_mode) {
      Json sha = member(member(reviewed, "shaByRepo"), r);
      if (sha.is_string()) commit = sha.get<std::string>();
    }
    auto one = repo_diff(ctx, *card, r, committed_only, commit);
    if (!one) return Err(one.error());
    if (round_mode && !commit && !one->contains("note"))
      (*one)["note"] = "The last round recorded no commit in " + r + ". This is the whole diff.";
    repos[r] = std::move(*one);
  }

  Json result = {{"task", text_at(*card, "id")}, {"repos", std::move(repos)}};
  if (a->since) {
    result["since"] = round ? Json(*round) : Json(nullptr);
    if (!round) result["note"] = kNoRound;
  }
  return result;
}

}  // namespace mcp::action
