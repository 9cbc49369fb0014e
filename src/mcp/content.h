#pragma once
/// What every kind of Library content shares on the MCP side: the content revision `rev`, strict
/// reading of content files, folder listings and comments files. The tools never write any of
/// these files: the app does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/args.h"
#include "mcp/board.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/text.h"
#include "result.h"

namespace mcp {

/// The 16 lower-case hex digits fingerprinting a text's bytes: FNV-1a 32 with the standard basis,
/// then again with the basis's two halves swapped. The web computes the same.
std::string rev_of(std::string_view text);

// Every path below lies in the project folder `project` and is opened as `inside::open` opens it:
// a link out of its folder is no content of the project, and reading one fails with "forbidden path: <path>".

/// A content file's text, or none when it does not exist. A file that is not UTF-8 fails like
/// an unreadable one ("<path>: <error>"): its rev would describe bytes the agent never read.
Result<std::optional<std::string>> read_text(const fs::path& project, const fs::path& path);

/// A content file's text, as `read_text`; a missing file fails like any other.
Result<std::string> read_present(const fs::path& project, const fs::path& path);

/// Whether anything is at `path` (a failure to look counts as nothing).
bool present(const fs::path& project, const fs::path& path);

/// The names in `dir` ("." and ".." aside), in the order the folder gives them. A missing folder
/// has none; one that cannot be listed fails with "<path>: <error>".
Result<std::vector<std::string>> entries(const fs::path& project, const fs::path& dir);

/// The names of the entries of `dir` that are not folders and end in `ext`, without it, sorted
/// by bytes. A missing folder gives none; one that cannot be listed fails with "<path>: <error>".
Result<std::vector<std::string>> names_in(const fs::path& project, const fs::path& dir, std::string_view ext);

/// The JSON value of the file at `path`; a missing one fails like any other.
Result<Json> read_json_in(const fs::path& project, const fs::path& path);

/// The "comments" list of a comments file as stored: none when the file is missing or "comments"
/// is not a list; "<path>: <error>" when it cannot be read, is not JSON, or is larger than one
/// answer may carry (`limits::kAnswer`).
Result<Json> read_comments(const fs::path& project, const fs::path& path);

/// The comment with that top-level id among the comments files of `dir` ("<item>.json", in the
/// order the folder lists them): the item's name, or none. A file that cannot be read is passed
/// over; its sentence is the answer only when no other file holds the id.
Result<std::optional<std::string>> comment_holder(const fs::path& project, const fs::path& dir, std::string_view id);

/// A folder of Library items kept as `<folder>/<name><ext>`, with their comments in
/// `<folder>/comments/<name>.json`. Documents and pages are read alike and differ only in these.
struct Shelf {
  std::string_view folder;             // "docs"
  std::string_view ext;                // ".md"
  std::string_view kind;               // "document", as the sentences name one item
  std::vector<Written> Ctx::*written;  // what this turn wrote there

  /// `<project>/<folder>/<name><ext>`.
  fs::path file(const Ctx& ctx, std::string_view name) const;
  /// The item names, sorted by bytes.
  Result<std::vector<std::string>> names(const Ctx& ctx) const;
  /// The item's text.
  Result<std::string> read(const Ctx& ctx, std::string_view name) const;
  /// Its comments as stored.
  Result<Json> comments(const Ctx& ctx, std::string_view name) const;
  /// "This project has no <kind> called <name>. It has: …" (or "It has none.").
  std::string no_such(const Ctx& ctx, std::string_view name) const;
  /// Whether this turn wrote the item.
  bool written_now(const Ctx& ctx, std::string_view name) const;
  /// Nothing when the item is on disk or this turn wrote it, else `no_such`.
  std::optional<std::string> known(const Ctx& ctx, std::string_view name) const;
  /// The refusal of a second write in one turn.
  static std::string twice(std::string_view name);
};

/// "Written to the log. " or "Opening it is asked for. " followed by this: the tool only filed an
/// event line.
inline constexpr std::string_view PICKED_UP =
    "The app picks it up from the log. Nothing here can tell you when it does, or whether it already has.";

/// The list answer of a folder of items: {"count", <key>: [{"name", "title"}, ...]}, each item read and
/// titled, sorted by lower-cased title (equal titles keep the listed order);
/// the first failure to list or read is the answer.
Result<Json> titled_list(const Ctx& ctx, std::string_view key, Result<std::vector<std::string>> (*names)(const Ctx&),
                         Result<std::string> (*read)(const Ctx&, std::string_view),
                         std::string (*title)(std::string_view name, std::string_view text));

}  // namespace mcp
