/*
 * Supplies what the card tools share and keeps a run's notes. `about` and `own_card` settle which
 * card a call concerns, `number` reads a loosely typed whole number, and `git` passes a command to
 * the runner; `get_diff` builds on these. `remember` stands apart: it checks the notes path and
 * length first, then works on the file through an opened folder.
 */
#include "mcp/action/action.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "mcp/args.h"
#include "mcp/inside.h"
#include "mcp/readers.h"
#include "mcp/text.h"
#include "files.h"
#include "paths.h"

namespace mcp::action {

namespace {

constexpr const char* kNameTheCard = "Name the card by id. You have no card of your own to fall back on.";
constexpr const char* kNoCard = "This is not running against a card, so there is none to read.";

constexpr const char* no_notes = "This turn keeps no notes. Only a prompt action or a prompt tile does.";
constexpr const char* not_notes_file = " is not a notes file Morvex keeps.";
constexpr const char* saved_note =
    "Saved. The next run starts with these notes, and they replace what was kept before.";
constexpr const char* cleared_note = "The notes are cleared. The next run starts with none.";

// "actions/<name>.notes.md" or "dashboard/<name>.notes.md", the name a content name.
bool kept_notes_path(const std::string& path) {
  auto slash = path.find('/');
  if (slash == std::string::npos) return false;
  std::string folder = path.substr(0, slash), rest = path.substr(slash + 1);
  static constexpr std::string_view suffix = ".notes.md";
  if (folder != "actions" && folder != "dashboard") return false;
  // A bare ".notes.md" is refused here, as no name would be left for the slug check.
  if (rest.size() <= suffix.size() || !rest.ends_with(suffix)) return false;
  return is_slug(std::string_view(rest).substr(0, rest.size() - suffix.size()));
}

}  // namespace

Result<Json> about(const Ctx& ctx, const std::optional<std::string>& id) {
  if (ctx.role == Role::assistant) {
    // A missing id and a blank one are treated alike: the assistant gets an error, not a default
    // card.
    std::string named(trim(id.value_or("")));
    if (named.empty()) return Err(kNameTheCard);
    return on_board(ctx, named);
  }
  return own_card(ctx);
}

Result<Json> own_card(const Ctx& ctx) {
  if (ctx.task.empty()) return Err(kNoCard);
  return on_board(ctx, ctx.task);
}

// Text and JSON numbers differ at the edges: a string out of range gives nothing, while a number
// out of range is pulled to the nearest limit. The string "1.5" gives nothing, the float 1.5 gives
// 1.
std::optional<std::int64_t> number(const Json& value) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (value.is_string()) {
    std::string_view text = trim(value.get_ref<const std::string&>());
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
      negative = text.front() == '-';
      text.remove_prefix(1);
    }
    // A sign with no digits after it is no number.
    if (text.empty()) return std::nullopt;
    // Gathered as a negative number, which reaches one further than a positive one.
    std::int64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      int digit = c - '0';
      // Tests before multiplying, as signed overflow is undefined. At n = -922337203685477580 a
      // digit 8 still fits and gives the minimum; for 9 the bound is -922337203685477579, so it is
      // refused.
      if (n < (Limits::min() + digit) / 10) return std::nullopt;
      n = n * 10 - digit;
    }
    if (negative) return n;
    // "9223372036854775808" without a minus gathers to the minimum, which has no positive
    // counterpart, so negating it would overflow.
    if (n == Limits::min()) return std::nullopt;
    return -n;
  }
  // Must come before the integer test, which is true for unsigned values too and would convert a
  // large one without the cap.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(Limits::max()) ? Limits::max() : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (std::isnan(d)) return 0;
    // Both bounds are 2^63, which a double holds exactly, unlike the largest int64. Casting a
    // value outside the range is undefined, so NaN and the two ends are settled before the cast.
    if (d >= 9223372036854775808.0) return Limits::max();
    if (d <= -9223372036854775808.0) return Limits::min();
    return static_cast<std::int64_t>(d);  // cut toward zero
  }
  return std::nullopt;
}

// A git that ran and exited nonzero is still a value, not an error: callers read `code`, for
// instance as the answer to an ancestor test.
Result<::git::Ran> git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  return ::git::run(dir, args);
}

Result<Json> remember(Ctx& ctx, const Json& args) {
  auto a = decode<RememberArgs>(args);
  if (!a) return Err(a.error());
  if (!ctx.notes) return Err(no_notes);
  std::string rel = ctx.notes->string();
  if (!kept_notes_path(rel)) return Err(rel + not_notes_file);
  std::string text(trim(a->notes));
  std::size_t count = chars(text);
  if (count > notes_limit)
    return Err("These notes are " + std::to_string(count) +
               " characters, and the most kept is 4000. Keep the facts the next run needs, one short line each.");
  fs::path file = ctx.project / *ctx.notes;
  // Only the last part of the path, because the calls below name the file relative to the opened
  // folder.
  std::string name = file.filename().string();
  // The notes folder is entered without following a link, and the file is removed or replaced
  // there, never written through one.
  if (text.empty()) {
    auto dir = inside::folder(ctx.project, file.parent_path());
    if (!dir) return Err(dir.error());
    // No folder means no notes, so clearing succeeds without creating one; a file already gone
    // counts as cleared too.
    if (*dir && ::unlinkat((*dir)->get(), name.c_str(), 0) != 0 && errno != ENOENT)
      return Err(paths::sys_error(file, errno));
    return Json{{"cleared", true}, {"note", cleared_note}};
  }
  // The folder is created first and then opened anew, so the write goes to the folder actually
  // opened. An empty project path stands for the current directory.
  auto made =
      paths::make_inside(ctx.project.empty() ? fs::path(".") : ctx.project, file.parent_path().filename().string());
  if (!made) return Err(made.error());
  auto dir = inside::folder(ctx.project, file.parent_path());
  if (!dir) return Err(dir.error());
  // Unlike when clearing, a folder absent at this point is an error, since there is nowhere to
  // write.
  if (!*dir) return Err(paths::sys_error(file.parent_path(), ENOENT));
  // Replaced whole, so the app never reads half the notes.
  if (auto wrote = ::files::replace_at((*dir)->get(), name, text + "\n", file); !wrote) return Err(wrote.error());
  return Json{{"saved", count}, {"note", saved_note}};
}

}  // namespace mcp::action
