#pragma once
/// The project's pages (`pages/<name>.html`) for agents: listing, reading, opening, writing through
/// new-file requests and proposals, and comments; the page scanner and the page check, which the
/// tile tools apply to tiles as well.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::pages {

/// The most bytes a page (or a tile) may have.
inline constexpr std::size_t MAX_BYTES = 2097152;

/// What one pass over a page's HTML finds.
struct Read {
  std::vector<std::string> ids;  // every data-id in document order, repeats kept
  std::optional<std::string> title;
};

/// `<project>/pages/<name>.html`.
fs::path file(const Ctx& ctx, std::string_view name);
/// The page names, sorted by bytes.
Result<std::vector<std::string>> names(const Ctx& ctx);
/// The page's text.
Result<std::string> read(const Ctx& ctx, std::string_view name);
/// Its comments as stored.
Result<Json> comments(const Ctx& ctx, std::string_view name);
/// The data-ids and the first non-blank `<title>`, outside scripts, styles, text areas and comments.
Read scan(std::string_view html);
/// The title, else the name.
std::string title_of(std::string_view name, std::string_view html);
/// "This project has no page called <name>. It has: …" (or "It has none.").
std::string no_such(const Ctx& ctx, std::string_view name);
/// Nothing when the page is on disk or this turn wrote it, else `no_such`.
std::optional<std::string> known(const Ctx& ctx, std::string_view name);
/// Nothing when the HTML is a page the app can keep (size, title, data-ids), else why not.
std::optional<std::string> checked(std::string_view html);
/// Nothing when `rev` is the current HTML's, else the sentence that says the file moved.
std::optional<std::string> fresh(std::string_view name, std::string_view current, std::string_view rev);
/// The edit rule, then the page check on the result.
Result<std::string> edited(std::string_view html, const std::vector<Edit>& edits, std::string_view reading_tool);

/// Tools.
Result<Json> list_pages(Ctx& ctx, const Json& args);
Result<Json> get_page(Ctx& ctx, const Json& args);
Result<Json> show_page(Ctx& ctx, const Json& args);
Result<Json> set_page(Ctx& ctx, const Json& args);
Result<Json> edit_page(Ctx& ctx, const Json& args);
Result<Json> add_page_comment(Ctx& ctx, const Json& args);
Result<Json> reply_to_page_comment(Ctx& ctx, const Json& args);

}  // namespace mcp::pages
