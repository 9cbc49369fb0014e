/*
 * Reads a project's JSON files and answers small questions from them: its repos, their names and
 * the order of its columns. Project files go through read_shared, which keeps one process-wide
 * table of parses by path and hands out shared immutable values. read_json copies out of it, and
 * the repo queries build on that copy, while columns reads the shared parse directly. The `board`
 * helpers answer a value of the wrong type with an empty or false result instead of an error.
 */
#include "mcp/board.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace mcp {

namespace board {

Json active(const fs::path& root) {
  auto value = read_json_file(root / "active.json");
  if (!value || !value->is_object()) return Json::object();
  return *value;
}

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Floats are tested before is_number, which is true for them as well: read as an integer, 0.5
  // would become 0 and count as not set.
  if (v.is_number_float()) return v.get<double>() != 0;
  if (v.is_number()) return v.get<std::int64_t>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

std::string text(const Json& object, std::string_view key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

std::vector<std::string> order(const Json& customs) {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  // With {"id": "qa", "after": "review"} the result is backlog, ready, development, review, qa,
  // approved, done. Customs sharing an anchor keep their order in the file.
  auto after = [&](std::string_view anchor) {
    if (!customs.is_array()) return;
    for (const auto& c : customs)
      if (text(c, "after") == anchor) add(text(c, "id"));
  };
  add("backlog");
  after("backlog");
  add("ready");
  add("development");
  add("review");
  after("review");
  add("approved");
  after("approved");
  add("done");
  return ids;
}

}  // namespace board

namespace {

// A file as last parsed, and what identified it then. A write that keeps the size within one
// clock tick still replaces the file by rename, which gives it a new inode.
struct Parsed {
  dev_t dev;
  ino_t ino;
  off_t size;
  struct timespec mtime;
  std::shared_ptr<const Json> value;
};

bool same(const Parsed& p, const struct stat& st) {
  return p.dev == st.st_dev && p.ino == st.st_ino && p.size == st.st_size && p.mtime.tv_sec == st.st_mtim.tv_sec &&
         p.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

}  // namespace

Result<std::shared_ptr<const Json>> read_shared(const Ctx& ctx, std::string_view name) {
  // A running server answers many calls on one board: it parses the board again only when it changed.
  static std::mutex lock;
  static std::map<std::filesystem::path, Parsed> parsed;
  const auto path = ctx.project / name;
  struct stat st;
  // Without a regular file to identify, nothing is cached; the plain read supplies the error or
  // the value.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    auto value = read_json_file(path);
    if (!value) return Err(value.error());
    return std::make_shared<const Json>(std::move(*value));
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    auto hit = parsed.find(path);
    if (hit != parsed.end() && same(hit->second, st)) return hit->second.value;
  }
  // Read and parsed with the lock released, so a slow file does not hold up other calls. Two
  // threads may parse the same file at once; the later store replaces the earlier, and each result
  // stays alive through its own pointer.
  auto value = read_json_file(path);
  if (!value) return Err(value.error());
  auto shared = std::make_shared<const Json>(std::move(*value));
  std::lock_guard<std::mutex> hold(lock);
  // Filed under what was seen before the read: a change during the read is seen as a change next time.
  parsed[path] = Parsed{st.st_dev, st.st_ino, st.st_size, st.st_mtim, shared};
  return shared;
}

Result<Json> read_json(const Ctx& ctx, std::string_view name) {
  auto shared = read_shared(ctx, name);
  if (!shared) return Err(shared.error());
  // A deep copy, so a caller may change its result without touching the parse that others share.
  return **shared;
}

Result<Json> repos(const Ctx& ctx) {
  auto project = read_json(ctx, "project.json");
  if (!project) return Err(project.error());
  auto it = project->is_object() ? project->find("repos") : project->end();
  if (it == project->end() || !it->is_array()) return Err("This project names no repos.");
  return *it;
}

namespace {

Result<std::vector<std::string>> names_of(const Ctx& ctx, bool writable_only) {
  auto list = repos(ctx);
  if (!list) return Err(list.error());
  std::vector<std::string> names;
  for (const auto& repo : *list) {
    // A record that is not an object skips this test and is listed with an empty name. Dropping
    // read-only repos means positions here need not match those in repos().
    if (writable_only && repo.is_object() && repo.contains("readOnly") && board::truthy(repo["readOnly"])) continue;
    names.push_back(board::text(repo, "name"));
  }
  return names;
}

}  // namespace

Result<std::vector<std::string>> repo_names(const Ctx& ctx) { return names_of(ctx, false); }

Result<std::vector<std::string>> writable_repo_names(const Ctx& ctx) { return names_of(ctx, true); }

std::vector<std::string> columns(const Ctx& ctx) {
  auto project = read_shared(ctx, "project.json");
  if (!project || !(**project).is_object()) return board::order(Json::array());
  auto it = (**project).find("columns");
  return board::order(it == (**project).end() ? Json::array() : *it);
}

}  // namespace mcp
