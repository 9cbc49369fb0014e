/*
 * Keeps or clears the notes a run leaves for the next one. `remember` decodes the arguments,
 * checks the path from the context, then the length of the text, and touches the disk only after
 * all of these pass.
 */
#include "mcp/action.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "mcp/args.h"
#include "mcp/text.h"
#include "files.h"
#include "paths.h"

namespace mcp::action {

namespace {

constexpr const char* no_notes = "This turn keeps no notes. Only a prompt action or a prompt tile does.";
constexpr const char* not_notes_file = " is not a notes file Morvex keeps.";
constexpr const char* saved_note = "Saved. The next run starts with these notes, and they replace what was kept before.";
constexpr const char* cleared_note = "The notes are cleared. The next run starts with none.";

// "actions/<name>.notes.md" or "dashboard/<name>.notes.md", the name a content name.
bool kept_notes_path(const std::string& path) {
  auto slash = path.find('/');
  // Exactly one of two folders must come before the first slash, so an absolute path, whose folder
  // part is empty, is refused.
  if (slash == std::string::npos) return false;
  std::string folder = path.substr(0, slash), rest = path.substr(slash + 1);
  static constexpr std::string_view suffix = ".notes.md";
  if (folder != "actions" && folder != "dashboard") return false;
  // The size test refuses a bare ".notes.md", which would leave no name to check.
  if (rest.size() <= suffix.size() || !rest.ends_with(suffix)) return false;
  return is_slug(std::string_view(rest).substr(0, rest.size() - suffix.size()));
}

}  // namespace

Result<Json> remember(Ctx& ctx, const Json& args) {
  auto a = decode<RememberArgs>(args);
  if (!a) return Err(a.error());
  if (!ctx.notes) return Err(no_notes);
  std::string rel = ctx.notes->string();
  if (!kept_notes_path(rel)) return Err(rel + not_notes_file);
  std::string text(trim(a->notes));
  // Counted after trimming and before the final newline is added, so blank space around the notes
  // does not use up the limit.
  std::size_t count = chars(text);
  if (count > notes_limit)
    return Err("These notes are " + std::to_string(count) +
               " characters, and the most kept is 4000. Keep the facts the next run needs, one short line each.");
  fs::path file = ctx.project / *ctx.notes;
  // Handled before the folder is created, so clearing notes that were never kept leaves nothing
  // behind. A file already gone counts as cleared.
  if (text.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Err(paths::sys_error(file, ec.value()));
    return Json{{"cleared", true}, {"note", cleared_note}};
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return Err(paths::sys_error(file.parent_path(), ec.value()));
  // Replaced whole, so the app never reads half the notes.
  if (auto wrote = ::files::replace(file, text + "\n"); !wrote) return Err(wrote.error());
  return Json{{"saved", count}, {"note", saved_note}};
}

}  // namespace mcp::action
