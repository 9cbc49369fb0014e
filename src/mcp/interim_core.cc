// Stand-in bodies for the MCP server core; removed when the core lands.
#include "mcp/interim_core.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>

#include "paths.h"

namespace mcp {

// The assistant, and any role without a task, shares assistant.jsonl. Otherwise the task becomes a
// file name, so paths::name has to accept it first; a task "ab12" then logs to ab12.jsonl.
Result<fs::path> Ctx::log_path() const {
  if (role == Role::assistant || task.empty()) return events / "assistant.jsonl";
  auto id = paths::name("card id", task);
  if (!id) return Err(id.error());
  return events / (task + ".jsonl");
}

// Wraps the event as {"at": seconds since the epoch, "morvex": event} and appends it to the log as
// one line. A set `tab` overwrites a `tab` the event already holds.
Result<Ok> Ctx::emit(Json event) const {
  if (event.is_object() && tab) event["tab"] = *tab;
  auto log = log_path();
  if (!log) return Err(log.error());
  Json line = Json::object();
  line["at"] = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  line["morvex"] = std::move(event);
  // dump without an indent escapes line breaks inside strings, so the one added here is the only
  // one and each event stays on its own line.
  std::string text = line.dump() + "\n";
  int fd = ::open(log->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Err(paths::sys_error(*log, errno));
  // One write for the whole line, with O_APPEND placing it at the end of the file as it is at that
  // moment.
  ssize_t n = ::write(fd, text.data(), text.size());
  // Saved before close, which may change errno. A short write sets no errno, so it is reported as
  // EIO below.
  int err = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) return Err(paths::sys_error(*log, n < 0 ? err : EIO));
  return Ok{};
}

// Uses the low 32 bits of one draw, lowest digit first: bits ending in 0x1234abcd give "dcba4321".
// Nothing checks the id against earlier ones.
std::string mint() {
  static std::mt19937_64 gen{std::random_device{}()};
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  auto bits = gen();
  for (int i = 0; i < 8; ++i) id += hex[(bits >> (4 * i)) & 0xf];
  return id;
}

// Returns as soon as the line is in the log; no answer is waited for, so the status is fixed.
Result<Json> propose(const Ctx& ctx, std::string_view tool, Json args, std::string_view asked) {
  std::string id = mint();
  if (auto sent = ctx.emit({{"type", "propose"}, {"id", id}, {"tool", tool}, {"args", std::move(args)}}); !sent) {
    return Err(sent.error());
  }
  return Json{{"proposal", id}, {"status", "waiting for the human"}, {"asked", asked}, {"note", "Written to the log."}};
}

// "a-1" and "a-" pass; "", "-a" and "A" do not, as a hyphen may not come first and capitals are
// refused.
bool is_slug(std::string_view text) {
  if (text.empty()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (i > 0 && c == '-'))) return false;
  }
  return true;
}

// Turns the library's parse exception into an error result, so callers test a value and need no
// try block.
Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    return Err(e.what());
  }
}

// Only a missing file gives none; other failures to open or read are errors.
Result<std::optional<std::string>> read_if_exists(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Err(paths::sys_error(path, errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal broke into the read before any bytes came, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return Err(paths::sys_error(path, err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(text));
}

// Here a missing file is an error, unlike in read_if_exists.
Result<Json> read_json_file(const fs::path& path) {
  auto text = read_if_exists(path);
  if (!text) return Err(text.error());
  if (!*text) return Err(paths::sys_error(path, ENOENT));
  auto v = parse(**text);
  if (!v) return Err(path.string() + ": " + v.error());
  return v;
}

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\n\r\f\v";
  auto first = s.find_first_not_of(blanks);
  // Blank or empty text has to leave here, since the length below needs a real first position. For
  // "  ab " first is 2 and last is 3, giving length 2.
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Counts the bytes that do not continue a UTF-8 sequence, so "é", two bytes long, counts as 1.
std::size_t chars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

Result<Json> read_json(const Ctx& ctx, std::string_view name) { return read_json_file(ctx.project / name); }

Result<Json> repos(const Ctx& ctx) {
  auto p = read_json(ctx, "project.json");
  if (!p) return Err(p.error());
  if (!p->is_object() || !p->contains("repos") || !(*p)["repos"].is_array()) return Err("This project names no repos.");
  return (*p)["repos"];
}

// A repo without a string `name` still adds an empty string to the list.
static Result<std::vector<std::string>> names_of(const Ctx& ctx, bool writable_only) {
  auto list = repos(ctx);
  if (!list) return Err(list.error());
  std::vector<std::string> names;
  for (const auto& repo : *list) {
    if (writable_only && repo.is_object() && repo.contains("readOnly") && board::truthy(repo["readOnly"])) continue;
    names.push_back(board::text(repo, "name"));
  }
  return names;
}

Result<std::vector<std::string>> repo_names(const Ctx& ctx) { return names_of(ctx, false); }
Result<std::vector<std::string>> writable_repo_names(const Ctx& ctx) { return names_of(ctx, true); }

// Cannot fail: a project file that is missing, broken or without `columns` gives the built-in
// order.
std::vector<std::string> columns(const Ctx& ctx) {
  auto project = read_json(ctx, "project.json");
  if (!project || !project->is_object() || !project->contains("columns")) return board::order(Json::array());
  return board::order((*project)["columns"]);
}

namespace board {

// Null is false, and so are empty arrays and objects, unlike in JavaScript.
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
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

// Puts custom columns behind their anchor among the built-in ones: {"id": "qa", "after": "review"}
// lands between review and approved. Only backlog, review and approved serve as anchors, so a
// custom column naming another is left out.
std::vector<std::string> order(const Json& customs) {
  std::vector<std::string> ids;
  auto add = [&](const std::string& id) {
    // The first place an id gets is the one it keeps, so a repeated id is not listed twice.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  auto after = [&](std::string_view anchor) {
    if (!customs.is_array()) return;
    for (const auto& c : customs)
      if (text(c, "after") == anchor) add(text(c, "id"));
  };
  add("backlog");
  after("backlog");
  for (const char* id : {"ready", "development", "review"}) add(id);
  after("review");
  add("approved");
  after("approved");
  add("done");
  return ids;
}

}  // namespace board
}  // namespace mcp
