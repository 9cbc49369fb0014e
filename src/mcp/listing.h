#pragma once
/// The "tools/list" result as built from the descriptors: what only the project knows (repo names,
/// column ids, declared fields) filled into top-level properties named "repos", "repo", "column"
/// and "fields". The server answers from the same result made into text at build time
/// (`tool_lists.h`); this builder makes that text and checks it.

#include <string>
#include <string_view>
#include <vector>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/schema.h"

namespace mcp {

/// What a listing takes from the project.
struct ListFacts {
  std::vector<std::string> repos;           // every repo's name
  std::vector<std::string> writable_repos;  // the repos not marked read-only
  std::vector<std::string> columns;         // column ids in board order
  std::string fields_note;                  // the sentence naming the declared fields
};

/// The facts read from the project now.
ListFacts list_facts(const Ctx& ctx);

/// Tools whose "repos" or "repo" offer only the writable repos.
bool writable_only(std::string_view tool);

/// `items` joined with `sep`.
std::string joined(const std::vector<std::string>& items, const char* sep);

/// The result for the role (an action run's entries carry "_meta") with these facts.
Json listed(Role role, std::vector<schema::Tool> tools, const ListFacts& facts);

/// The result as the project is now. Reads the project afresh on every call.
Json listed(const Ctx& ctx, std::vector<schema::Tool> tools);

}  // namespace mcp
