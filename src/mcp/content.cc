#include "mcp/content.h"

#include <algorithm>

#include "mcp/cards.h"
#include "mcp/json.h"

namespace mcp {

namespace {

// Names of the regular, non-hidden files in `<project>/<folder>` ending in `ext` (without it), sorted.
std::vector<std::string> names_in(const Ctx& ctx, const char* folder, std::string_view ext) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(ctx.project / folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string file = it->path().filename().string();
    if (file.empty() || file[0] == '.' || !it->is_regular_file(ec)) continue;
    if (file.size() <= ext.size() || file.compare(file.size() - ext.size(), ext.size(), ext) != 0) continue;
    names.push_back(file.substr(0, file.size() - ext.size()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> known_in(const Ctx& ctx, const char* folder, std::string_view ext, const char* kind,
                                    std::string_view name, bool name_ok) {
  if (name_ok) {
    std::error_code ec;
    if (fs::is_regular_file(ctx.project / folder / (std::string(name) + std::string(ext)), ec)) return std::nullopt;
  }
  auto names = names_in(ctx, folder, ext);
  std::string refusal = "This project has no " + std::string(kind) + " called " + std::string(name) + ".";
  return refusal + (names.empty() ? " It has none." : " It has: " + board::join(names, ", ") + ".");
}

// A library file name stays one plain file name inside `files`.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// What this turn wrote or proposed counts as there before the app has written it.
template <class List>
bool this_turn(const List& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.name == name) return true;
  }
  return false;
}

}  // namespace

namespace documents {
std::optional<std::string> known(const Ctx& ctx, std::string_view name) {
  if (this_turn(ctx.written_documents, name)) return std::nullopt;
  return known_in(ctx, "docs", ".md", "document", name, is_slug(name));
}
}  // namespace documents

namespace pages {
std::optional<std::string> known(const Ctx& ctx, std::string_view name) {
  if (this_turn(ctx.written_pages, name)) return std::nullopt;
  return known_in(ctx, "pages", ".html", "page", name, is_slug(name));
}
}  // namespace pages

namespace library_files {
std::optional<std::string> known(const Ctx& ctx, std::string_view name) {
  return known_in(ctx, "files", "", "file", name, plain_file_name(name));
}
}  // namespace library_files

namespace repo_comments {

Result<std::optional<Holder>> holder(const Ctx& ctx, std::string_view id) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator repo(ctx.project / "comments", ec), end; !ec && repo != end; repo.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator f(repo->path(), inner); !inner && f != end; f.increment(inner)) {
      if (f->path().extension() == ".json") files.push_back(f->path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    auto parsed = read_json_file(file);
    if (!parsed) return Err(parsed.error());
    for (const auto& c : board::list(*parsed, "comments")) {
      if (board::text(c, "id") != id) continue;
      Json anchor = c.is_object() ? c.value("anchor", Json::object()) : Json::object();
      return std::optional<Holder>(Holder{board::text(anchor, "repo"), board::text(anchor, "branch")});
    }
  }
  return std::optional<Holder>();
}

}  // namespace repo_comments

}  // namespace mcp
