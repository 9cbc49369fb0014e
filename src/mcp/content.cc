/*
 * Reads the project's content files and folders and turns them into fingerprints, texts, name
 * lists and comment lists, reaching the disk through `inside`. A read can end in an error, in an
 * empty optional for a missing file, or in a value. `read_present` and `read_json_in` turn the
 * missing case into an error, while `read_comments` turns it into an empty list. The Shelf methods
 * only build paths from `folder` and `ext` and hand them to these free functions. `titled_list`
 * reaches items through the functions it is given.
 */
#include "mcp/content.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "mcp/cards.h"
#include "mcp/inside.h"
#include "mcp/json.h"
#include "mcp/limits.h"
#include "paths.h"
#include "utf8.h"

namespace mcp {

namespace {

constexpr const char* not_utf8 = "stream did not contain valid UTF-8";

// Each byte is mixed in before the multiplication, and the product wraps modulo 2^32 by unsigned
// arithmetic. The loop takes `unsigned char` so that bytes from 0x80 up are not sign-extended into
// the high bits.
std::uint32_t fnv1a(std::string_view bytes, std::uint32_t basis) {
  std::uint32_t h = basis;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

// Goes from the top four bits down and keeps leading zeros, so the width is fixed at eight digits:
// 0x1f gives "0000001f".
void hex8(std::string& out, std::uint32_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4) out += digits[(v >> shift) & 0xf];
}

}  // namespace

std::string rev_of(std::string_view text) {
  std::string rev;
  rev.reserve(16);
  // The order of the two halves is part of the result. An empty text leaves both bases unchanged
  // and gives "811c9dc59dc5811c".
  hex8(rev, fnv1a(text, 0x811c9dc5u));
  hex8(rev, fnv1a(text, 0x9dc5811cu));
  return rev;
}

Result<std::optional<std::string>> read_text(const fs::path& project, const fs::path& path) {
  auto text = inside::read(project, path);
  if (!text) return Err(text.error());
  // A missing file skips this check and is returned as the empty optional, so callers must test
  // both the result and the optional inside it.
  if (*text && !utf8::valid(**text)) return Err(path.string() + ": " + not_utf8);
  return text;
}

Result<std::string> read_present(const fs::path& project, const fs::path& path) {
  auto text = read_text(project, path);
  if (!text) return Err(text.error());
  // The read itself succeeded here with nothing to return, so the error has to be made from
  // ENOENT.
  if (!*text) return Err(paths::sys_error(path, ENOENT));
  return std::move(**text);
}

bool present(const fs::path& project, const fs::path& path) { return inside::present(project, path); }

Result<std::vector<std::string>> entries(const fs::path& project, const fs::path& dir) {
  auto held = inside::folder(project, dir);
  if (!held) return Err(held.error());
  if (!*held) return std::vector<std::string>();
  // `held` stays in scope until the listing is done, because the descriptor passed here is
  // borrowed from it.
  return inside::names((*held)->get(), dir);
}

Result<std::vector<std::string>> names_in(const fs::path& project, const fs::path& dir, std::string_view ext) {
  auto all = entries(project, dir);
  if (!all) return Err(all.error());
  std::vector<std::string> names;
  for (std::string_view file : *all) {
    if (file.size() < ext.size() || !file.ends_with(ext)) continue;
    // A link that leads out of the folder is none of its items.
    auto fd = inside::open(project, dir / std::string(file), O_PATH);
    if (!fd) continue;
    struct stat st;
    // Only an entry shown to be a folder is dropped here. One that has vanished since the listing,
    // or whose fstat fails, keeps its name. O_PATH needs no read permission on the file, so an
    // unreadable file is listed too.
    if (*fd && ::fstat((*fd)->get(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // The suffix is cut from the raw bytes first and the rest made valid UTF-8 afterwards. A name
    // with invalid bytes is therefore changed and may no longer lead back to its file.
    names.push_back(utf8::lossy(file.substr(0, file.size() - ext.size())));
  }
  // Sorting comes after that conversion, so the order holds for the names as returned.
  std::sort(names.begin(), names.end());
  return names;
}

Result<Json> read_json_in(const fs::path& project, const fs::path& path) {
  auto text = inside::read(project, path);
  if (!text) return Err(text.error());
  if (!*text) return Err(paths::sys_error(path, ENOENT));
  // The bytes come straight from `inside::read`, without the UTF-8 check of `read_text`; what is
  // not JSON is reported with the parser's own error.
  auto value = parse(**text);
  if (!value) return Err(path.string() + ": " + value.error());
  return value;
}

Result<Json> read_comments(const fs::path& project, const fs::path& path) {
  // Bounded as an answer: a file no agent could have filled is refused before it is parsed.
  auto text = inside::read(project, path, limits::kAnswer);
  if (!text) return Err(text.error());
  if (!*text) return Json::array();
  auto file = parse(**text);
  if (!file) return Err(path.string() + ": " + file.error());
  if (!file->is_object()) return Json::array();
  auto it = file->find("comments");
  if (it == file->end() || !it->is_array()) return Json::array();
  return *it;
}

Result<std::optional<std::string>> comment_holder(const fs::path& project, const fs::path& dir, std::string_view id) {
  auto all = entries(project, dir);
  if (!all) return Err(all.error());
  // The size test below leaves out a file called just ".json", which would name no item; "a.json",
  // six bytes long, is the shortest that passes.
  std::vector<std::string> files;
  for (auto& file : *all)
    if (file.size() > 5 && file.ends_with(".json")) files.push_back(std::move(file));
  std::optional<std::string> unread;
  for (const auto& file : files) {
    auto comments = read_comments(project, dir / file);
    // One broken file does not hide the comments of every other: it is told only when the id is nowhere.
    if (!comments) {
      if (!unread) unread = comments.error();
      continue;
    }
    for (const auto& c : *comments) {
      // The tests run from left to right for a reason: `c` is const, so indexing it needs an
      // object that has the key, and `get` throws on a value that is not a string.
      if (c.is_object() && c.contains("id") && c["id"].is_string() && c["id"].get<std::string>() == id)
        return std::optional<std::string>(utf8::lossy(std::string_view(file).substr(0, file.size() - 5)));
    }
  }
  // An unread file might hold the id, so answering "none" would claim more than is known.
  if (unread) return Err(*unread);
  return std::optional<std::string>();
}

namespace {

constexpr const char* kTwiceTail =
    " this turn. The app has not written it yet, so this cannot read what you wrote and would replace it unseen. Make "
    "the whole change in one call.";

// [{"name", "title"}, ...] sorted by lower-cased title; equal titles keep the order given.
Json by_title(const std::vector<std::pair<std::string, std::string>>& rows) {
  // Pairs each lowered title with its row index, so lowering happens once per row and the original
  // spelling can be found again. "Zoo" and "apple" come out as "apple", "Zoo", though plain byte
  // order would put "Z" first.
  std::vector<std::pair<std::string, std::size_t>> keys;
  for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(utf8::lower(rows[i].second), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json list = Json::array();
  for (const auto& k : keys) list.push_back({{"name", rows[k.second].first}, {"title", rows[k.second].second}});
  return list;
}

}  // namespace

fs::path Shelf::file(const Ctx& ctx, std::string_view name) const {
  // The name is joined as given; `known` applies the slug rule before it calls this.
  return ctx.project / folder / (std::string(name) + std::string(ext));
}

Result<std::vector<std::string>> Shelf::names(const Ctx& ctx) const {
  // The "comments" folder kept beside the items is not listed as one, since `names_in` passes over
  // folders.
  return names_in(ctx.project, ctx.project / folder, ext);
}

Result<std::string> Shelf::read(const Ctx& ctx, std::string_view name) const {
  return read_present(ctx.project, file(ctx, name));
}

Result<Json> Shelf::comments(const Ctx& ctx, std::string_view name) const {
  return read_comments(ctx.project, ctx.project / folder / "comments" / (std::string(name) + ".json"));
}

std::string Shelf::no_such(const Ctx& ctx, std::string_view name) const {
  auto all = names(ctx);
  std::string out = "This project has no " + std::string(kind) + " called " + std::string(name) + ".";
  if (!all || all->empty()) return out + " It has none.";
  return out + " It has: " + board::join(*all, ", ") + ".";
}

bool Shelf::written_now(const Ctx& ctx, std::string_view name) const {
  // `written` is a pointer to a member of Ctx, so each shelf looks in its own list.
  const auto& list = ctx.*written;
  return std::any_of(list.begin(), list.end(), [&](const Written& w) { return w.name == name; });
}

std::optional<std::string> Shelf::known(const Ctx& ctx, std::string_view name) const {
  // Asked before the disk, because an item written this turn may not have a file until the app
  // handles it.
  if (written_now(ctx, name)) return std::nullopt;
  // The slug test must stay first: it keeps a name such as "../x" from being looked up as a path.
  if (is_slug(name) && present(ctx.project, file(ctx, name))) return std::nullopt;
  return no_such(ctx, name);
}

std::string Shelf::twice(std::string_view name) { return "You already wrote " + std::string(name) + kTwiceTail; }

Result<Json> titled_list(const Ctx& ctx, std::string_view key, Result<std::vector<std::string>> (*names)(const Ctx&),
                         Result<std::string> (*read)(const Ctx&, std::string_view),
                         std::string (*title)(std::string_view name, std::string_view text)) {
  auto all = names(ctx);
  if (!all) return Err(all.error());
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& name : *all) {
    auto text = read(ctx, name);
    // One failed read gives up the whole list, so an item that disappears after the listing can
    // fail the call.
    if (!text) return Err(text.error());
    rows.emplace_back(name, title(name, *text));
  }
  return Json{{"count", rows.size()}, {std::string(key), by_title(rows)}};
}

}  // namespace mcp
