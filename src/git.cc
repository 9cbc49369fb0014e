#include "git.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "commands.h"
#include "procs.h"
#include "utf8.h"

namespace git {

namespace {

constexpr std::string_view kEmpty = "git is not given an empty command";
constexpr std::string_view kConfigReads = "git config only reads here";
constexpr std::string_view kResetForm = "git reset takes --hard or --keep and one ref here";
constexpr std::string_view kGrepForm = "git grep takes known flags, -e and one word here";

// The one setting a caller may pass: file names printed as they are, not C-quoted, so "café.txt"
// reads as itself. It runs nothing.
constexpr std::string_view kQuotePathOff = "core.quotePath=false";

// The merge folder pins a relative core.hooksPath to the person's own checkout, so git runs the hooks
// that checkout holds and never the ones a card's branch brings in. Only an absolute folder.
constexpr std::string_view kHooksPath = "core.hooksPath=/";

// The merge queue names git's own pack programs, over a receivepack or uploadpack in the repo's shared config.
constexpr std::string_view kOwnReceivePack = "--receive-pack=git-receive-pack";
constexpr std::string_view kOwnUploadPack = "--upload-pack=git-upload-pack";

std::string not_given(std::string_view arg) { return "git is not given " + std::string(arg); }
std::string not_run(std::string_view arg) { return "git " + std::string(arg) + " is not one the app runs"; }

constexpr std::array<std::string_view, 28> kSubcommands = {
    "add",      "diff",      "grep",       "init",       "push",         "show",         "fetch",
    "merge",    "reset",     "branch",     "commit",     "config",       "rebase",       "remote",
    "status",   "switch",    "ls-tree",    "cat-file",   "checkout",     "ls-files",     "rev-list",
    "worktree", "rev-parse", "merge-base", "merge-tree", "symbolic-ref", "check-ignore", "for-each-ref"};

// Options that name a program for git to run or a template of hooks, and `--output`, which writes
// a file anywhere. git takes any unique abbreviation of a long option ("--ex" is "--exec" to
// rebase), so every prefix of these is refused too.
constexpr std::array<std::string_view, 5> kRefusedLong = {"--exec", "--upload-pack", "--receive-pack", "--template",
                                                          "--output"};

constexpr std::array<std::string_view, 8> kGrepFlags = {"-n", "-z",         "-w",          "-F",
                                                        "-I", "--no-color", "--no-column", "--untracked"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool refused(std::string_view sub, std::string_view arg) {
  if (starts_with(arg, "--")) {
    std::string_view name = arg.substr(0, arg.find('='));
    if (name.size() <= 2) return false;  // "--" ends the options
    return std::any_of(kRefusedLong.begin(), kRefusedLong.end(),
                       [&](std::string_view opt) { return starts_with(opt, name); });
  }
  if (!starts_with(arg, "-")) return false;
  // "-x" alone or with its command attached; rebase also takes it inside a cluster such as "-ix".
  if (starts_with(arg, "-x")) return true;
  return sub == "rebase" && arg.find('x') != std::string_view::npos;
}

bool config_reads(const std::vector<std::string>& rest) {
  if (rest.size() > 1) return false;
  if (rest.empty()) return true;
  const std::string& a = rest.front();
  // Listing, or one key; "-e", "--edit" and the "edit" verb of newer git open an editor.
  if (a == "-l" || a == "--list") return true;
  return !starts_with(a, "-") && a != "edit";
}

bool grep_form(const std::vector<std::string>& rest) {
  std::size_t i = 0;
  while (i < rest.size() && std::find(kGrepFlags.begin(), kGrepFlags.end(), rest[i]) != kGrepFlags.end()) ++i;
  std::size_t left = rest.size() - i;
  if (left < 2 || rest[i] != "-e") return false;
  if (left == 2) return true;
  if (starts_with(rest[i + 2], "-")) return false;
  return left == 3 || (left == 4 && rest[i + 3] == "--");
}

}  // namespace

Result<Ok> check(const std::vector<std::string>& args) {
  std::size_t i = 0;
  for (;;) {
    if (i < args.size() && args[i] == "--no-optional-locks") {
      ++i;
    } else if (i + 1 < args.size() && args[i] == "-c" &&
               (args[i + 1] == kQuotePathOff ||
                (starts_with(args[i + 1], kHooksPath) && args[i + 1].find("/../") == std::string::npos))) {
      i += 2;
    } else {
      break;
    }
  }
  if (i == args.size()) return Err(std::string(kEmpty));
  const std::string& sub = args[i];
  if (starts_with(sub, "-")) return Err(not_given(sub));
  if (std::find(kSubcommands.begin(), kSubcommands.end(), sub) == kSubcommands.end()) return Err(not_run(sub));
  std::vector<std::string> rest(args.begin() + static_cast<long>(i) + 1, args.end());
  for (const auto& a : rest) {
    // After a bare "--" git reads only paths: a file named "-x.txt" is no option.
    if (a == "--") break;
    if ((sub == "push" && a == kOwnReceivePack) || (sub == "fetch" && a == kOwnUploadPack)) continue;
    if (refused(sub, a)) return Err(not_given(a));
  }
  if (sub == "config" && !config_reads(rest)) return Err(std::string(kConfigReads));
  if (sub == "reset" &&
      !(rest.size() == 2 && (rest[0] == "--hard" || rest[0] == "--keep") && !starts_with(rest[1], "-")))
    return Err(std::string(kResetForm));
  if (sub == "grep" && !grep_form(rest)) return Err(std::string(kGrepForm));
  return Ok{};
}

Result<Ran> run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                std::chrono::milliseconds limit) {
  if (auto ok = check(args); !ok) return Err(ok.error());
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // `commit` without -m, `rebase -i` or `merge --edit` would otherwise open the user's editor and
  // wait for ever; "false" makes them fail at once instead. An empty GIT_ASKPASS runs no helper and
  // also keeps git from falling back to core.askPass or SSH_ASKPASS; ssh itself is told never to ask.
  // The app's reads (status above all) run beside merges and the agents' own commits in the same
  // checkouts: without optional locks they never hold index.lock and make those fail.
  auto r = procs::run({.argv = std::move(argv),
                       .env = {{"GIT_TERMINAL_PROMPT", "0"},
                               {"GIT_OPTIONAL_LOCKS", "0"},
                               {"GIT_EDITOR", "false"},
                               {"GIT_SEQUENCE_EDITOR", "false"},
                               {"GIT_ASKPASS", ""},
                               {"SSH_ASKPASS_REQUIRE", "never"}},
                       .limit = limit,
                       .own_session = true});
  if (!r) return Err(r.error());
  if (r->timed_out) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    if (minutes > 0) return Err("git: did not finish in " + std::to_string(minutes) + " minutes");
    return Err("git: did not finish in " + std::to_string(limit.count()) + " ms");
  }
  return Ran{r->signal ? 1 : r->code, utf8::made_valid(std::move(r->out)), utf8::made_valid(std::move(r->err))};
}

std::string distinct(std::string listing) {
  std::string_view all(listing);
  auto each = [&](auto&& take) {
    for (std::size_t from = 0; from < all.size();) {
      std::size_t end = std::min(all.find('\0', from), all.size());
      if (!take(all.substr(from, end - from))) return;
      from = end + 1;
    }
  };
  // In ascending order neither a repeat nor an empty piece can hide: one comparison of neighbours each.
  bool sorted = all.empty() || all.back() == '\0';
  std::string_view last;
  bool any = false;
  each([&](std::string_view piece) {
    if (piece.empty() || (any && !(last < piece))) sorted = false;
    last = piece;
    any = true;
    return sorted;
  });
  if (sorted) return listing;
  std::unordered_set<std::string_view> seen;
  std::string out;
  out.reserve(listing.size());
  each([&](std::string_view piece) {
    if (!piece.empty() && seen.insert(piece).second) {
      out.append(piece);
      out += '\0';
    }
    return true;
  });
  return out;
}

void to_json(nlohmann::ordered_json& j, const Ran& r) {
  j = nlohmann::ordered_json{{"code", r.code}, {"stdout", r.stdout_text}, {"stderr", r.stderr_text}};
}

nlohmann::ordered_json to_json(Ran&& r) {
  // A listing of a large tree runs to megabytes: the texts are moved in, and the three keys have their room
  // before the first goes in, since a growing key list copies its values.
  auto j = nlohmann::ordered_json::object();
  j.get_ref<nlohmann::ordered_json::object_t&>().reserve(3);
  j["code"] = r.code;
  j["stdout"] = std::move(r.stdout_text);
  j["stderr"] = std::move(r.stderr_text);
  return j;
}

}  // namespace git
