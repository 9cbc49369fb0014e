#pragma once
/// The Library's folders on the MCP side: `library.json` holds the folders and the folder each
/// document, sketch, page and uploaded file sits in. The assistant reads the layout with every
/// item and proposes folders and moves; the app is the file's only writer.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::library {

/// The folders (with their ancestors) and the places of items, keyed "<kind>:<name>".
struct Layout {
  std::set<std::string> folders;
  std::map<std::string, std::string> places;
};

/// `library.json`'s text; "" when the file is missing.
Result<std::string> raw(const Ctx& ctx);
/// Names joined by "/", none empty and none with white space at either end.
bool is_path(std::string_view path);
/// Every proper prefix of whole segments, then the path itself.
std::vector<std::string> with_ancestors(std::string_view path);
/// The normalised layout of a file's text; text that is not a JSON object gives the empty one.
Layout layout_of(std::string_view text);

Result<Json> get_library(Ctx& ctx, const Json& args);
Result<Json> edit_library(Ctx& ctx, const Json& args);

}  // namespace mcp::library
