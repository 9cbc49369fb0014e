#include "mcp/ctx.h"

#include <fcntl.h>

#include <cstdlib>

#include "files.h"
#include "log_key.h"
#include "text.h"
#include "mcp/board.h"
#include "mcp/inside.h"
#include "mcp/limits.h"
#include "mcp/text.h"
#include "paths.h"
#include "session.h"
#include "utf8.h"

namespace mcp {

namespace {

// A variable counts only when set to valid UTF-8.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> env_nonempty(const char* name) {
  auto v = env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

}  // namespace

Result<Ctx> Ctx::from_env() {
  auto root = paths::root();
  if (!root) return Err(root.error());
  Ctx ctx;
  ctx.root = *root;
  if (auto project = env_nonempty("MORVEX_PROJECT")) {
    ctx.project = *project;
  } else {
    // An id that breaks the id rule never becomes a path: it counts as no active project.
    std::string active = board::text(board::active(ctx.root), "activeProjectId");
    if (!active.empty() && paths::name("project id", active)) ctx.project = ctx.root / "projects" / active;
  }
  if (auto events = env_nonempty("MORVEX_EVENTS"))
    ctx.events = *events;
  else
    ctx.events = ctx.project / "events";
  auto role = env("MORVEX_ROLE");
  ctx.role = role == "assistant" ? Role::assistant : role == "action" ? Role::action : Role::card;
  ctx.task = env("MORVEX_TASK").value_or("");
  if (auto turn = env_nonempty("MORVEX_TURN")) ctx.turn = fs::path(*turn);
  ctx.tab = env_nonempty("MORVEX_TAB");
  if (auto notes = env_nonempty("MORVEX_NOTES")) ctx.notes = fs::path(*notes);
  if (auto key = env_nonempty(log_key::kVar)) ctx.sign_key = *key;
  // The programs this server runs (a PDF's reader) have no use for it.
  ::unsetenv(log_key::kVar);
  ctx.has_agent = [](const std::string& card) { return session::has_agent(card); };
  return ctx;
}

// The events folder as a path whose last part names it (a trailing "/" dropped).
fs::path ctx_events(const Ctx& ctx) { return ctx.events.has_filename() ? ctx.events : ctx.events.parent_path(); }

Result<fs::path> Ctx::log_path() const {
  fs::path events = ctx_events(*this);
  if (role == Role::assistant || task.empty()) return events / "assistant.jsonl";
  auto id = paths::name("card id", task);
  if (!id) return Err(id.error());
  return events / (task + ".jsonl");
}

namespace limits {

namespace {

struct Key {
  const char* key;
  std::size_t max;
};

// Keys outside this table (repos, args of a proposal, anchors) are checked where they are used.
constexpr Key kKeys[] = {
    {"title", kTitle},   {"id", kName},      {"feature", kName}, {"ticket", kName},    {"base", kName},
    {"target", kName},   {"comment", kName}, {"name", kName},    {"repo", kName},      {"file", kName},
    {"command", kValue}, {"body", kText},    {"summary", kText}, {"howToTest", kText}, {"risks", kText},
    {"because", kText},  {"reason", kText},  {"line", kText},
};

std::optional<std::string> too_long(const Json& holder, const char* key, std::size_t max, const std::string& what) {
  auto it = holder.find(key);
  if (it == holder.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() <= max || chars(text) <= max) return std::nullopt;
  return "The " + what + " is longer than " + std::to_string(max) + " characters.";
}

}  // namespace

std::optional<std::string> over(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  for (const auto& k : kKeys)
    if (auto said = too_long(event, k.key, k.max, k.key)) return said;
  if (auto values = event.find("values"); values != event.end() && values->is_array()) {
    for (const auto& v : *values) {
      if (!v.is_object()) continue;
      if (auto said = too_long(v, "field", kName, "field name")) return said;
      std::string field = v.contains("field") && v["field"].is_string() ? v["field"].get<std::string>() : "";
      if (auto said = too_long(v, "value", kValue, "value of " + field)) return said;
    }
  }
  if (auto links = event.find("links"); links != event.end() && links->is_array()) {
    for (const auto& l : *links) {
      if (!l.is_object()) continue;
      if (auto said = too_long(l, "kind", kName, "link kind")) return said;
      if (auto said = too_long(l, "name", kName, "link name")) return said;
    }
  }
  return std::nullopt;
}

}  // namespace limits

Result<Ok> Ctx::emit(Json event) const {
  if (auto said = limits::over(event)) return Err(*said);
  if (event.is_object() && tab) event["tab"] = *tab;
  auto log = log_path();
  if (!log) return Err(log.error());
  auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now.count() < 0) return Err("the system clock is set before 1970");
  Json line = Json::object();
  line["at"] = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  line["morvex"] = std::move(event);
  // The events folder and the log are opened below the folder that holds them without following a
  // link, so a link planted in the project never carries a line elsewhere. Without waiting: a FIFO
  // put in place of a log would block the open until a reader came.
  fs::path events = ctx_events(*this);
  auto open = [&](int mode) {
    return inside::open(events.parent_path(), *log, mode | O_APPEND | O_CREAT | O_NONBLOCK | O_NOFOLLOW, 0666);
  };
  auto fd = open(O_RDWR);
  if (!fd && errno == EACCES) fd = open(O_WRONLY);
  if (!fd) return Err(fd.error());
  if (!*fd) return Err(paths::sys_error(*log, ENOENT));
  std::string text = compact(line);
  if (!sign_key.empty()) text = log_key::signed_line(sign_key, text);
  return ::files::append_lines((*fd)->get(), *log, text + "\n");
}

void Ctx::clear_turn() {
  review_comments.clear();
  drawn.clear();
  written_documents.clear();
  written_pages.clear();
  written_tiles.clear();
  added_notes.clear();
  review_submitted = false;
  library_edited = false;
}

std::string mint() { return ::text::random_hex(4); }

std::string too_long(std::string_view kind, std::string_view name, std::size_t most) {
  return "A " + std::string(kind) + "'s name takes " + std::to_string(most) + " characters at most, and this one has " +
         std::to_string(name.size()) + ": it is what its files are called.";
}

bool is_slug(std::string_view text) {
  if (text.empty()) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(text.front())) return false;
  for (char c : text.substr(1))
    if (!lower_or_digit(c) && c != '-') return false;
  return true;
}

}  // namespace mcp
