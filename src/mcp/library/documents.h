#pragma once
/// The project's documents (`docs/<name>.md`) for agents: listing, reading, opening, writing
/// through new-file requests and proposals, comments, and the shared agent notes. One write per
/// document per turn; the edit rule here is shared by pages and tiles.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::documents {

/// The most bytes an agent may write into a document, as for a page: every write of it is also one
/// line of the log the app reads.
inline constexpr std::size_t MAX_BYTES = 2097152;

/// The refusal of a text over `MAX_BYTES`, or nothing.
std::optional<std::string> oversized(std::string_view text);

/// `<project>/docs/<name>.md`.
fs::path file(const Ctx& ctx, std::string_view name);
/// The document names, sorted by bytes.
Result<std::vector<std::string>> names(const Ctx& ctx);
/// The document's text.
Result<std::string> read(const Ctx& ctx, std::string_view name);
/// Its comments as stored.
Result<Json> comments(const Ctx& ctx, std::string_view name);
/// The `# ` heading of the first non-blank line, or none.
std::optional<std::string> heading(std::string_view text);
/// The heading, else the name.
std::string title_of(std::string_view name, std::string_view text);
/// "This project has no document called <name>. It has: …" (or "It has none.").
std::string no_such(const Ctx& ctx, std::string_view name);
/// Nothing when the document is on disk or this turn wrote it, else `no_such`.
std::optional<std::string> known(const Ctx& ctx, std::string_view name);
/// The text after the edits, each matching exactly once on the text the ones before left, or
/// the refusal, which names `reading_tool` as where to copy from.
Result<std::string> edited(std::string_view text, const std::vector<Edit>& edits, std::string_view reading_tool);

/// The UTC date as YYYY-MM-DD.
Result<std::string> today();
/// `text` with `line` and a newline appended, after a newline when `text` lacks one at its end.
std::string appended(std::string_view text, std::string_view line);

/// Tools.
Result<Json> list_documents(Ctx& ctx, const Json& args);
Result<Json> get_document(Ctx& ctx, const Json& args);
Result<Json> show_document(Ctx& ctx, const Json& args);
Result<Json> set_document(Ctx& ctx, const Json& args);
Result<Json> edit_document(Ctx& ctx, const Json& args);
Result<Json> add_document_comment(Ctx& ctx, const Json& args);
Result<Json> reply_to_document_comment(Ctx& ctx, const Json& args);
Result<Json> add_note(Ctx& ctx, const Json& args);

}  // namespace mcp::documents
