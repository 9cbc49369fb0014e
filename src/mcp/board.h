#pragma once
/// Read-only views of a project's files for the MCP tools. A file is parsed again only when its
/// inode, size or modification time changed, so answers reflect the files as they are now.
/// Errors are "<path>: <error>" texts.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp {

/// The named file of the project folder, parsed.
Result<Json> read_json(const Ctx& ctx, std::string_view name);

/// `read_json` without the copy: the parse itself, shared until the file changes.
Result<std::shared_ptr<const Json>> read_shared(const Ctx& ctx, std::string_view name);

/// The repo records of `project.json`; "This project names no repos." when "repos" is not a list.
Result<Json> repos(const Ctx& ctx);

/// Every repo's "name" in file order (empty for a repo without a text name).
Result<std::vector<std::string>> repo_names(const Ctx& ctx);

/// The names of the repos whose "readOnly" is not set.
Result<std::vector<std::string>> writable_repo_names(const Ctx& ctx);

/// Every column id in board order; the six fixed ones when `project.json` cannot be read.
std::vector<std::string> columns(const Ctx& ctx);

namespace board {

/// The fixed columns in board order.
inline constexpr std::string_view fixed_columns[] = {"backlog", "ready", "development", "review", "approved", "done"};

/// The parsed `active.json` of the state root; an empty object when it cannot be read.
Json active(const fs::path& root);

/// Set: true, a non-zero number, or a non-empty text, list or object.
bool truthy(const Json& value);

/// The member as text when it is a string, else empty.
std::string text(const Json& object, std::string_view key);

/// Column ids in board order for the project's own column records: each sits after its anchor
/// ("backlog", "review" or "approved"); others are left out, repeats keep their first place.
std::vector<std::string> order(const Json& customs);

}  // namespace board

}  // namespace mcp
