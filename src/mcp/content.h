#pragma once
/// What the card tools ask of the Library, the sketches and the repo comments: whether a linked
/// item exists, and which repo and branch hold a Files mode comment. Plain file checks under the project folder; the owning modules take these
/// over with their per-turn knowledge.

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

namespace documents {
/// Nothing when the project has the document, else the refusal that names what it has.
std::optional<std::string> known(const Ctx& ctx, std::string_view name);
}
namespace pages {
std::optional<std::string> known(const Ctx& ctx, std::string_view name);
}
namespace library_files {
std::optional<std::string> known(const Ctx& ctx, std::string_view name);
}

namespace repo_comments {
/// The repo and branch a Files mode comment is anchored on.
struct Holder {
  std::string repo;
  std::string branch;
};
/// The holder of the comment with that id; nothing when no comments file has it.
Result<std::optional<Holder>> holder(const Ctx& ctx, std::string_view id);
}  // namespace repo_comments

}  // namespace mcp
