#include "git.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

#include "agents/agents.h"
#include "commands.h"
#include "environment.h"
#include "paths.h"
#include "procs.h"
#include "text.h"
#include "utf8.h"

namespace git {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmpty = "git is not given an empty command";
constexpr std::string_view kConfigReads = "git config only reads here";
constexpr std::string_view kResetForm = "git reset takes --hard or --keep and one ref here";
constexpr std::string_view kGrepForm = "git grep takes known flags, -e and one word here";

// The one setting a caller may pass: file names printed as they are, not C-quoted, so "café.txt"
// reads as itself. It runs nothing.
constexpr std::string_view kQuotePathOff = "core.quotePath=false";

// The folder of hooks the person approved for a repo. Only an absolute folder; the run takes it only from the
// state root's store and runs no hooks otherwise.
constexpr std::string_view kHooksPath = "core.hooksPath=/";

// git's own pack programs, over a receivepack or uploadpack in the repo's shared config. The runner names them
// itself; a caller that still does is taken.
constexpr std::string_view kOwnReceivePack = "--receive-pack=git-receive-pack";
constexpr std::string_view kOwnUploadPack = "--upload-pack=git-upload-pack";

// A folder that holds no hooks: git looks for "/dev/null/<hook>" and finds none.
constexpr std::string_view kNoHooks = "/dev/null";

// git's own three-way text merge, in place of a merge driver the repository names.
constexpr std::string_view kTextMerge = "git merge-file --marker-size=%L %A %O %B";

std::string not_given(std::string_view arg) { return "git is not given " + std::string(arg); }
std::string not_run(std::string_view arg) { return "git " + std::string(arg) + " is not one the app runs"; }

constexpr std::array<std::string_view, 28> kSubcommands = {
    "add",      "diff",      "grep",       "init",       "push",         "show",         "fetch",
    "merge",    "reset",     "branch",     "commit",     "config",       "rebase",       "remote",
    "status",   "switch",    "ls-tree",    "cat-file",   "checkout",     "ls-files",     "rev-list",
    "worktree", "rev-parse", "merge-base", "merge-tree", "symbolic-ref", "check-ignore", "for-each-ref"};

// Options that name a program for git to run or a template of hooks, `--output`, which writes a file
// anywhere, those that run the external diff, textconv or filter drivers the repository's config and
// attributes name (the pins turn them off), and those that sign or verify signatures through gpg.program.
// git takes any unique abbreviation of a long option ("--ex" is "--exec" to rebase), so every prefix of
// these is refused too.
constexpr std::array<std::string_view, 12> kRefusedLong = {
    "--exec",     "--upload-pack", "--receive-pack", "--template",          "--output",         "--ext-diff",
    "--textconv", "--filters",     "--gpg-sign",     "--verify-signatures", "--show-signature", "--signed"};

// Options of their own that begin a refused one (diff's --text, rev-parse's --verify, rev-list's --filter).
// cat-file has none of them: there they abbreviate --textconv and --filters.
constexpr std::array<std::string_view, 3> kOwnOptions = {"--text", "--verify", "--filter"};

// What fetch and push take before the URL: none names a program, another repository, a remote's config
// or more refs than the refspecs given (no --all, --mirror, --tags for push, no -u, which writes config).
constexpr std::array<std::string_view, 15> kFetchFlags = {"--prune",       "-p",
                                                          "--quiet",       "-q",
                                                          "--verbose",     "-v",
                                                          "--force",       "-f",
                                                          "--atomic",      "--dry-run",
                                                          "--no-tags",     "--no-write-fetch-head",
                                                          "--no-progress", "--no-recurse-submodules",
                                                          kOwnUploadPack};
constexpr std::array<std::string_view, 14> kPushFlags = {"--force",
                                                         "-f",
                                                         "--force-with-lease",
                                                         "--atomic",
                                                         "--dry-run",
                                                         "-n",
                                                         "--quiet",
                                                         "-q",
                                                         "--verbose",
                                                         "-v",
                                                         "--porcelain",
                                                         "--no-progress",
                                                         "--no-recurse-submodules",
                                                         kOwnReceivePack};

constexpr std::array<std::string_view, 8> kGrepFlags = {"-n", "-z",         "-w",          "-F",
                                                        "-I", "--no-color", "--no-column", "--untracked"};

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool refused(std::string_view sub, std::string_view arg) {
  if (starts_with(arg, "--")) {
    std::string_view name = arg.substr(0, arg.find('='));
    if (name.size() <= 2) return false;  // "--" ends the options
    if (sub != "cat-file" && listed(kOwnOptions, name)) return false;
    return std::any_of(kRefusedLong.begin(), kRefusedLong.end(),
                       [&](std::string_view opt) { return starts_with(opt, name); });
  }
  if (!starts_with(arg, "-")) return false;
  // "-x" alone or with its command attached; rebase also takes it inside a cluster such as "-ix".
  if (starts_with(arg, "-x")) return true;
  if (sub == "rebase" && arg.find('x') != std::string_view::npos) return true;
  // "-S<key>" signs a commit, alone or inside a cluster such as "-aS".
  return (sub == "commit" || sub == "merge" || sub == "rebase") && arg.find('S') != std::string_view::npos;
}

bool transfers(std::string_view sub) { return sub == "fetch" || sub == "push"; }

// Where the repository argument of a fetch or push is in `rest` (the arguments after the subcommand).
std::size_t destination_at(const std::vector<std::string>& rest) {
  std::size_t i = 0;
  while (i < rest.size() && rest[i] != "--end-of-options" && starts_with(rest[i], "-")) ++i;
  if (i < rest.size() && rest[i] == "--end-of-options") ++i;
  return i;
}

Result<Ok> transfer_form(std::string_view sub, const std::vector<std::string>& rest) {
  const std::string form = "git " + std::string(sub) + " takes known flags, a URL or path and refspecs here";
  std::size_t at = destination_at(rest);
  for (std::size_t i = 0; i < at; ++i) {
    std::string_view a = rest[i];
    bool known =
        a == "--end-of-options" ||
        (sub == "fetch" ? listed(kFetchFlags, a) : listed(kPushFlags, a) || starts_with(a, "--force-with-lease="));
    if (!known) return Err(form);
  }
  if (at == rest.size()) return Err(form);
  const std::string& where = rest[at];
  // A name would be looked up in the repository's config (its url, pushurl, push refspecs).
  if (where.find_first_of(":/") == std::string::npos)
    return Err("git " + std::string(sub) + " takes a URL or path here, not the remote name " + where);
  if (starts_with(where, "-") || where.find('\n') != std::string::npos) return Err(form);
  std::size_t refspecs = rest.size() - at - 1;
  if (sub == "push" && refspecs == 0) return Err(form);
  for (std::size_t i = at + 1; i < rest.size(); ++i) {
    std::string_view r = rest[i];
    // ":" alone pushes every branch both sides have.
    if (r.empty() || starts_with(r, "-") || r == ":" || r == "+:") return Err(form);
  }
  return Ok{};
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

bool hooks_option(std::string_view arg) {
  return starts_with(arg, kHooksPath) && arg.find("/../") == std::string_view::npos;
}

// Where the subcommand is: after the options taken before it.
std::size_t subcommand_at(const std::vector<std::string>& args) {
  std::size_t i = 0;
  for (;;) {
    if (i < args.size() && args[i] == "--no-optional-locks") {
      ++i;
    } else if (i + 1 < args.size() && args[i] == "-c" && (args[i + 1] == kQuotePathOff || hooks_option(args[i + 1]))) {
      i += 2;
    } else {
      return i;
    }
  }
}

// Subcommands that read no file contents (so no filter or merge driver) and reach no remote: their pins need
// no config.
constexpr std::array<std::string_view, 12> kNoContents = {"init",       "config",       "remote",       "branch",
                                                          "ls-tree",    "cat-file",     "rev-list",     "rev-parse",
                                                          "merge-base", "symbolic-ref", "check-ignore", "for-each-ref"};

bool persons(const Setting& s) { return s.scope == "system" || s.scope == "global" || s.scope == "command"; }

// "<section>.<subsection>.<name>" split at its first and last dot; nullopt without a subsection.
struct Key {
  std::string_view section, sub, name;
};
std::optional<Key> split_key(std::string_view key) {
  auto first = key.find('.');
  auto last = key.rfind('.');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  return Key{key.substr(0, first), key.substr(first + 1, last - first - 1), key.substr(last + 1)};
}

// The pins built up for one call, numbered after the person's own GIT_CONFIG_COUNT entries.
class Pins {
 public:
  explicit Pins(const Environment& env) {
    auto count = env("GIT_CONFIG_COUNT");
    if (count && !count->empty() && count->size() < 6 && count->find_first_not_of("0123456789") == std::string::npos)
      first_ = std::stoul(*count);
  }
  void add(std::string key, std::string value) { pins_.emplace_back(std::move(key), std::move(value)); }
  void into(std::vector<std::pair<std::string, std::string>>& env) const {
    for (std::size_t i = 0; i < pins_.size(); ++i) {
      env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(first_ + i), pins_[i].first);
      env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(first_ + i), pins_[i].second);
    }
    env.emplace_back("GIT_CONFIG_COUNT", std::to_string(first_ + pins_.size()));
  }

 private:
  std::size_t first_ = 0;
  std::vector<std::pair<std::string, std::string>> pins_;
};

// The person's last value of `key`, if their own config sets it.
std::optional<std::string> persons_value(const std::vector<Setting>& config, std::string_view key) {
  std::optional<std::string> found;
  for (const auto& s : config)
    if (persons(s) && s.key == key) found = s.value.value_or("");
  return found;
}

// Every driver of `section` ("filter", "merge") that the repository's config names, each once, in order.
std::vector<std::string> repo_drivers(const std::vector<Setting>& config, std::string_view section) {
  std::vector<std::string> names;
  for (const auto& s : config) {
    auto k = split_key(s.key);
    if (persons(s) || !k || k->section != section) continue;
    if (std::find(names.begin(), names.end(), k->sub) == names.end()) names.emplace_back(k->sub);
  }
  return names;
}

bool is_helper(std::string_view key) {
  if (key == "credential.helper") return true;
  auto k = split_key(key);
  return k && k->section == "credential" && k->name == "helper";
}

// Filter and merge drivers, credential helpers: what the repository's config names goes back to the person's own.
void pin_drivers(Pins& pins, const std::vector<Setting>& config) {
  for (const auto& x : repo_drivers(config, "filter")) {
    for (std::string_view part : {"clean", "smudge", "process"}) {
      std::string key = "filter." + x + "." + std::string(part);
      pins.add(key, persons_value(config, key).value_or(""));
    }
    // A required filter with no command would fail the call.
    std::string key = "filter." + x + ".required";
    pins.add(key, persons_value(config, key).value_or("false"));
  }
  for (const auto& x : repo_drivers(config, "merge")) {
    std::string key = "merge." + x + ".driver";
    // An empty driver would be run as a command of its own and fail the merge.
    pins.add(key, persons_value(config, key).value_or(std::string(kTextMerge)));
  }
  bool repo_helper =
      std::any_of(config.begin(), config.end(), [](const Setting& s) { return !persons(s) && is_helper(s.key); });
  if (repo_helper) {
    // An empty helper clears the list git has gathered so far; the person's own come back in their order.
    pins.add("credential.helper", "");
    for (const auto& s : config)
      if (persons(s) && is_helper(s.key)) pins.add(s.key, s.value.value_or(""));
  }
}

// ssh as the person's environment gives it, else the person's own core.sshCommand, else plain ssh.
void pin_ssh(Pins& pins, const std::vector<Setting>& config, const Environment& env) {
  if (env("GIT_SSH_COMMAND")) return;  // it wins over every config
  if (auto ssh = env("GIT_SSH")) {
    pins.add("core.sshCommand", agents::shquote(*ssh));
    return;
  }
  pins.add("core.sshCommand", persons_value(config, "core.sshcommand").value_or("ssh"));
}

// `commit` without -m, `rebase -i` or `merge --edit` would otherwise open the user's editor and
// wait for ever; "false" makes them fail at once instead. An empty GIT_ASKPASS runs no helper and
// also keeps git from falling back to core.askPass or SSH_ASKPASS; ssh itself is told never to ask.
// The app's reads (status above all) run beside merges and the agents' own commits in the same
// checkouts: without optional locks they never hold index.lock and make those fail.
std::vector<std::pair<std::string, std::string>> guards() {
  return {{"GIT_TERMINAL_PROMPT", "0"},     {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_EDITOR", "false"},
          {"GIT_SEQUENCE_EDITOR", "false"}, {"GIT_ASKPASS", ""},         {"SSH_ASKPASS_REQUIRE", "never"}};
}

}  // namespace

std::vector<Setting> settings(std::string_view listing) {
  std::vector<Setting> out;
  std::size_t from = 0;
  auto piece = [&]() -> std::optional<std::string_view> {
    if (from >= listing.size()) return std::nullopt;
    std::size_t end = std::min(listing.find('\0', from), listing.size());
    std::string_view p = listing.substr(from, end - from);
    from = end + 1;
    return p;
  };
  while (auto scope = piece()) {
    auto entry = piece();
    if (!entry) break;
    Setting s{std::string(*scope), {}, std::nullopt};
    auto nl = entry->find('\n');
    s.key = std::string(entry->substr(0, nl));
    if (nl != std::string_view::npos) s.value = std::string(entry->substr(nl + 1));
    out.push_back(std::move(s));
  }
  return out;
}

bool reads_config(const std::vector<std::string>& args) {
  std::size_t i = subcommand_at(args);
  return i < args.size() && !listed(kNoContents, args[i]);
}

Call pinned(const std::vector<std::string>& args, const std::vector<Setting>& config, const Environment& env,
            std::string_view hooks, std::string_view alias) {
  Call call{{}, guards()};
  std::size_t at = subcommand_at(args);
  // The caller's hooks folder is the pinned one below (a -c would come after the pins and win).
  for (std::size_t i = 0; i < at; ++i) {
    if (args[i] == "-c" && hooks_option(args[i + 1])) {
      ++i;
      continue;
    }
    call.args.push_back(args[i]);
  }
  if (at == args.size()) return call;
  const std::string& sub = args[at];
  call.args.push_back(sub);

  Pins pins(env);
  pins.add("core.fsmonitor", "false");
  pins.add("core.hooksPath", std::string(hooks));
  pins.add("core.alternateRefsCommand", "true");  // run for an alternate object store named in .git
  pins.add("commit.gpgSign", "false");
  pins.add("tag.gpgSign", "false");
  pins.add("push.gpgSign", "false");
  pins.add("merge.verifySignatures", "false");
  pins.add("log.showSignature", "false");
  pins.add("protocol.ext.allow", "never");
  pin_drivers(pins, config);

  std::vector<std::string> rest(args.begin() + static_cast<long>(at) + 1, args.end());
  if (sub == "diff" || sub == "show") {
    call.args.insert(call.args.end(), {"--no-ext-diff", "--no-textconv"});
  } else if (transfers(sub)) {
    pin_ssh(pins, config, env);
    bool proxy = std::any_of(config.begin(), config.end(),
                             [](const Setting& s) { return !persons(s) && s.key == "core.gitproxy"; });
    // The first core.gitProxy that matches wins, so no pin can beat the repository's: an empty
    // GIT_PROXY_COMMAND, read before any config, connects directly.
    if (proxy && !env("GIT_PROXY_COMMAND")) call.env.emplace_back("GIT_PROXY_COMMAND", "");
    std::size_t where = destination_at(rest);
    if (where < rest.size()) {
      // The longest insteadOf wins, and nothing in the repository can name the alias.
      pins.add("url." + rest[where] + ".insteadOf", std::string(alias));
      pins.add("url." + rest[where] + ".pushInsteadOf", std::string(alias));
      rest[where] = std::string(alias);
    }
    call.args.emplace_back(sub == "fetch" ? kOwnUploadPack : kOwnReceivePack);
    call.args.emplace_back("--no-recurse-submodules");
  }
  call.args.insert(call.args.end(), rest.begin(), rest.end());
  pins.into(call.env);
  return call;
}

std::string hooks_folder(const std::vector<std::string>& args) {
  std::optional<std::string> asked;
  for (std::size_t i = 0, at = subcommand_at(args); i + 1 < at; ++i)
    if (args[i] == "-c" && hooks_option(args[i + 1])) asked = args[++i].substr(kHooksPath.size() - 1);
  if (!asked) return std::string(kNoHooks);
  auto root = paths::root();
  if (!root) return std::string(kNoHooks);
  std::error_code ec;
  fs::path store = fs::canonical(*root / "hooks", ec);
  if (ec) return std::string(kNoHooks);
  std::string given = *asked;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  // The folder as given is its own canonical form: no "." or ".." to climb with, no link to leave the store by.
  fs::path real = fs::canonical(given, ec);
  if (ec || real.string() != given) return std::string(kNoHooks);
  auto [s, r] = std::mismatch(store.begin(), store.end(), real.begin(), real.end());
  if (s != store.end() || r == real.end() || !fs::is_directory(real, ec)) return std::string(kNoHooks);
  return real.string();
}

Result<Ok> check(const std::vector<std::string>& args) {
  std::size_t i = subcommand_at(args);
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
  if (transfers(sub)) return transfer_form(sub, rest);
  return Ok{};
}

namespace {

std::string alias() { return "morvex-origin-" + text::random_hex(8) + ":"; }

Result<procs::Output> start(const std::filesystem::path& dir, Call call, std::chrono::milliseconds limit) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), std::make_move_iterator(call.args.begin()), std::make_move_iterator(call.args.end()));
  auto r = procs::run({.argv = std::move(argv), .env = std::move(call.env), .limit = limit, .own_session = true});
  if (!r) return Err(r.error());
  if (r->timed_out) {
    auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    if (minutes > 0) return Err("git: did not finish in " + std::to_string(minutes) + " minutes");
    return Err("git: did not finish in " + std::to_string(limit.count()) + " ms");
  }
  return r;
}

Ran ran(procs::Output&& r) {
  return Ran{r.signal ? 1 : r.code, utf8::made_valid(std::move(r.out)), utf8::made_valid(std::move(r.err))};
}

}  // namespace

Result<Ran> run(const std::filesystem::path& dir, const std::vector<std::string>& args,
                std::chrono::milliseconds limit) {
  if (auto ok = check(args); !ok) return Err(ok.error());
  Environment env = [](const char* name) { return environment::var(name); };
  std::vector<Setting> config;
  if (reads_config(args)) {
    // Listing the config runs no program; it is read unpinned, so it shows what the repository and the person set.
    auto listed = start(dir, {{"config", "--list", "--show-scope", "-z"}, guards()}, limit);
    if (!listed) return Err(listed.error());
    if (listed->code != 0 || listed->signal) return ran(std::move(*listed));
    config = settings(listed->out);
  }
  auto r = start(dir, pinned(args, config, env, hooks_folder(args), alias()), limit);
  if (!r) return Err(r.error());
  return ran(std::move(*r));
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
