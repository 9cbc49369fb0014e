/*
 * Decides whether a window may call a plug-in command and which scopes bound that call. parse
 * turns the configuration into a table, fixed keeps the compiled-in one, and Authority combines it
 * with grants added while the program runs. The table is not changed after construction and is
 * read without a lock; added capabilities are under lock_, and granted folders and files under
 * fs_lock_. No method holds both locks at once. Files granted by allow_read and allow_write stay
 * out of check and are asked for through may_read and may_write.
 */
#include "plugins/permissions.h"

#include <cstdio>
#include <cstdlib>

#include "environment.h"
#include "paths.h"
#include "plugins/glob.h"
#include "utf8.h"

// config/permissions.json, compiled in by the build.
extern const char kPermissionsJson[];

namespace permissions {
namespace stdfs = std::filesystem;

namespace {

constexpr const char* kPrefix = "plugin:";

// A missing list stays empty, while an entry with neither key fails the whole scope. If an entry
// has both keys, "path" wins. Values of the wrong type throw, and parse turns that into an error.
Result<scope::Scope> parse_scope(const json& j) {
  scope::Scope s;
  for (const char* list : {"allow", "deny"}) {
    if (!j.contains(list)) continue;
    for (const auto& e : j.at(list)) {
      scope::Entry entry;
      if (e.contains("path")) {
        entry.kind = scope::Entry::path;
        entry.pattern = e.at("path").get<std::string>();
      } else if (e.contains("url")) {
        entry.kind = scope::Entry::url;
        entry.pattern = e.at("url").get<std::string>();
      } else {
        return Err("scope entry without path or url: " + e.dump());
      }
      (std::string_view(list) == "allow" ? s.allow : s.deny).push_back(std::move(entry));
    }
  }
  return s;
}

// "plugin:fs|exists" -> "fs"; "" for a program command.
std::string_view plugin_of(std::string_view command) {
  // 7 is the length of kPrefix; the two must change together.
  if (command.substr(0, 7) != kPrefix) return {};
  command.remove_prefix(7);
  return command.substr(0, command.find('|'));
}

// One matching pattern is enough, and an empty list matches no window. Case counts here, unlike in
// the glob defaults, so "Main" does not match "main".
bool label_matches(const std::vector<std::string>& patterns, const std::string& label) {
  glob::Options exact;
  exact.fold_case = false;
  for (const auto& p : patterns)
    if (glob::match(p, label, exact)) return true;
  return false;
}

bool grant_matches(const Grant& g, const Caller& caller) {
  return (caller.local || !g.local_only) && label_matches(g.windows, caller.window);
}

}  // namespace

// The pointers lead into this object's own `scopes`, so the Allowed must outlive the list and stay
// unchanged while it is used.
std::vector<const scope::Scope*> Allowed::list() const {
  std::vector<const scope::Scope*> out;
  for (const auto& s : scopes) out.push_back(&s);
  return out;
}

// Under "windows", {"main": {"fs": ["exists"]}} becomes a grant for "main" under the key
// "plugin:fs|exists". Several windows naming the same operation add separate grants under one key.
Result<PermissionTable> parse(const json& config) {
  PermissionTable t;
  try {
    for (const auto& [id, p] : config.at("catalogue").items()) {
      Permission perm{id, p.value("description", ""), {}, {}};
      for (const auto& c : p.value("commands", json::array())) perm.allow.push_back(kPrefix + c.get<std::string>());
      t.catalogue.emplace(id, std::move(perm));
    }
    for (const auto& [plugin, s] : config.at("global").items()) {
      auto parsed = parse_scope(s);
      if (!parsed) return Err(parsed.error());
      t.global_scopes.emplace(plugin, std::move(*parsed));
    }
    std::uint64_t next_scope = 1;
    for (const auto& [label, facilities] : config.at("windows").items()) {
      for (const auto& [facility, ops] : facilities.items()) {
        // "scoped" is not a facility name: its entries are objects holding a full "command" plus
        // their own allow and deny lists. Each gets a fresh id, stored both in command_scopes and
        // in the grant, which is how check finds the scope again.
        if (facility == "scoped") {
          for (const auto& entry : ops) {
            auto parsed = parse_scope(entry);
            if (!parsed) return Err(parsed.error());
            std::uint64_t id = next_scope++;
            t.command_scopes.emplace(id, std::move(*parsed));
            t.allowed[kPrefix + entry.at("command").get<std::string>()].push_back(Grant{{label}, {}, true, id});
          }
          continue;
        }
        for (const auto& op : ops)
          t.allowed[kPrefix + facility + "|" + op.get<std::string>()].push_back(Grant{{label}, {}, true, {}});
      }
    }
  } catch (const json::exception& e) {
    // Missing sections and wrong types surface as exceptions from at() and get(); they become an
    // ordinary error here.
    return Err(std::string("broken permission table: ") + e.what());
  }
  return t;
}

// Built once on first use, even when threads race to it; the reference stays valid for the rest of
// the process.
const PermissionTable& fixed() {
  static const PermissionTable table = [] {
    auto t = parse(json::parse(kPermissionsJson));
    if (!t) {
      // Only a broken build gets here.
      std::fprintf(stderr, "%s\n", t.error().c_str());
      std::abort();
    }
    return std::move(*t);
  }();
  return table;
}

std::string refusal(const Caller& caller, std::string_view command) {
  if (!caller.local) return std::string(command) + " not allowed from a page that is not the app's own";
  return std::string(command) + " not allowed on window \"" + caller.window + "\"";
}

Authority::Authority(PermissionTable table) : table_(std::move(table)) {}

// A matching denial ends the check before any grant is looked at. Otherwise a fixed grant or an
// added capability must permit the command, and scopes are gathered along the way. They are copied
// into the result, so callers can use them after the locks are released.
Result<Allowed> Authority::check(const Caller& caller, std::string_view command) const {
  std::string_view plugin = plugin_of(command);
  if (plugin.empty()) return Allowed{};  // a program command: every page of ours may call it
  const std::string name(command);
  if (auto d = table_.denied.find(name); d != table_.denied.end())
    for (const auto& g : d->second)
      if (grant_matches(g, caller)) return Err(refusal(caller, command));

  Allowed allowed;
  bool granted = false;
  if (auto a = table_.allowed.find(name); a != table_.allowed.end()) {
    for (const auto& g : a->second) {
      if (!grant_matches(g, caller)) continue;
      granted = true;
      if (g.scope) allowed.scopes.push_back(table_.command_scopes.at(*g.scope));
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& added : added_) {
      const Capability& c = added.capability;
      if ((!caller.local && c.local_only) || !label_matches(c.windows, caller.window)) continue;
      for (const auto& cmd : added.commands)
        if (cmd == name) granted = true;
      // A scope-only permission of a plug-in widens that plug-in's scope.
      for (const auto& p : c.permissions)
        if (std::string_view(p).substr(0, p.find(':')) == plugin) {
          // Pushed once per capability, even if several of its permissions name the plug-in:
          // "fs:scope" is cut at the colon to "fs". `granted` is left alone, so a scope by itself
          // permits no command.
          allowed.scopes.push_back(c.scope);
          break;
        }
    }
  }
  if (!granted) return Err(refusal(caller, command));
  // The plug-in's global scope and the folders from allow_dir join only after a grant was found;
  // they bound a permitted call and never permit one.
  if (auto g = table_.global_scopes.find(std::string(plugin)); g != table_.global_scopes.end())
    allowed.scopes.push_back(g->second);
  if (plugin == "fs") {
    std::lock_guard<std::mutex> hold(fs_lock_);
    if (!dirs_.allow.empty()) allowed.scopes.push_back(dirs_);
  }
  return allowed;
}

// Permission ids are resolved to commands before the lock is taken, so an unknown id fails with
// the earlier capabilities untouched.
Result<Ok> Authority::add_capability(Capability capability) {
  Added added{std::move(capability), {}};
  for (const auto& id : added.capability.permissions) {
    auto p = table_.catalogue.find(id);
    if (p == table_.catalogue.end()) return Err("Permission " + id + " not found");
    added.commands.insert(added.commands.end(), p->second.allow.begin(), p->second.allow.end());
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (auto& a : added_)
    if (a.capability.identifier == added.capability.identifier) {
      a = std::move(added);
      return Ok{};
    }
  added_.push_back(std::move(added));
  return Ok{};
}

// The path is made canonical first, so the folder must exist and the patterns name its real
// location, not a link to it.
Result<Ok> Authority::allow_dir(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path dir = stdfs::canonical(path, ec);
  if (ec) return Err(paths::sys_error(path, ec.value()));
  // Its one caller grants a repository's .git folder; never a whole disk or an arbitrary folder.
  bool git = dir.filename() == ".git" && stdfs::is_directory(dir, ec) && stdfs::is_regular_file(dir / "HEAD", ec) &&
             stdfs::is_directory(dir / "objects", ec) && stdfs::is_directory(dir / "refs", ec);
  if (!git) return Err(kNotGitDir + path.string());
  std::string escaped = glob::escape(dir.string());
  std::lock_guard<std::mutex> hold(fs_lock_);
  // Both patterns are pushed under one hold of the lock, so finding the first means the second is
  // there too. Repeated calls therefore do not grow the list.
  for (const auto& e : dirs_.allow)
    if (e.pattern == escaped) return Ok{};
  dirs_.allow.push_back({scope::Entry::path, escaped});
  dirs_.allow.push_back({scope::Entry::path, escaped + "/**"});
  return Ok{};
}

Result<Ok> Authority::allow_read(const stdfs::path& path) {
  std::error_code ec;
  stdfs::path file = stdfs::canonical(path, ec);
  if (ec) return Err(paths::sys_error(path, ec.value()));
  // A folder or device is refused with EINVAL, since the grant is for a single file.
  if (!stdfs::is_regular_file(file, ec)) return Err(paths::sys_error(path, EINVAL));
  // Literal: the chosen name's glob characters grant nothing more.
  std::string escaped = glob::escape(file.string());
  std::lock_guard<std::mutex> hold(fs_lock_);
  for (const auto& e : chosen_.allow)
    if (e.pattern == escaped) return Ok{};
  chosen_.allow.push_back({scope::Entry::path, escaped});
  return Ok{};
}

// `real` must already be resolved: the stored patterns come from canonical paths, so a path
// through a link would not match.
bool Authority::may_read(const std::string& real) const {
  std::lock_guard<std::mutex> hold(fs_lock_);
  return !chosen_.allow.empty() && scope::allows_real({&chosen_}, real, true);
}

Result<Ok> Authority::allow_write(const stdfs::path& path) {
  std::error_code ec;
  // The file may not exist yet: its folder is made real, the name kept as chosen.
  stdfs::path dir = stdfs::canonical(path.parent_path(), ec);
  if (ec) return Err(paths::sys_error(path, ec.value()));
  // A path ending in "/" has no file name, and "." or ".." would name a folder. Otherwise, if
  // "/link" leads to "/data", "/link/new.txt" is stored as "/data/new.txt".
  if (!path.has_filename() || path.filename() == "." || path.filename() == "..")
    return Err(paths::sys_error(path, EINVAL));
  std::string escaped = glob::escape((dir / path.filename()).string());
  std::lock_guard<std::mutex> hold(fs_lock_);
  for (const auto& e : saved_.allow)
    if (e.pattern == escaped) return Ok{};
  saved_.allow.push_back({scope::Entry::path, escaped});
  return Ok{};
}

// Looks only at saved_, so a file granted for reading is not writable through that grant.
bool Authority::may_write(const std::string& real) const {
  std::lock_guard<std::mutex> hold(fs_lock_);
  return !saved_.allow.empty() && scope::allows_real({&saved_}, real, true);
}

Authority& authority() {
  static Authority a(fixed());
  return a;
}

// Answers null when the variable is unset, empty or not UTF-8, and grants nothing then. Otherwise
// the root and everything below it join the "fs" scope of both windows. The fixed identifier makes
// a second call replace the first grant instead of adding another.
Result<json> morvex_home(Authority& authority) {
  auto env = environment::var("MORVEX_HOME");
  // A value that is not text names no root: the default one is already in the fixed scope.
  if (!env || env->empty() || !utf8::valid(*env)) return json(nullptr);
  auto root = paths::root();
  if (!root) return Err(root.error());
  const std::string raw = root->string();
  const std::string text = utf8::lossy(raw);
  std::string escaped = glob::escape(text);
  Capability c{"morvex-home", {"main", "panel"}, true, {"fs:scope"}, {}};
  c.scope.allow = {{scope::Entry::path, escaped}, {scope::Entry::path, escaped + "/**"}};
  auto added = authority.add_capability(std::move(c));
  if (!added) return Err(added.error());
  if (!utf8::valid(raw)) return Err(std::string(paths::kNotUtf8Path) + text);
  return json(text);
}

}  // namespace permissions
