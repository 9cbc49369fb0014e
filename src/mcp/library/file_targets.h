#pragma once
/// File targets: a file, and optionally a line range, in one of the project's repos as its
/// default branch has it. show_file puts one on the human's screen; sketch box links check theirs
/// the same way. (The file is named apart from the core's files.h, which it would shadow in the
/// quoted includes of this folder.)

#include <string>

#include "mcp/args.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::files {

/// The target's path, normalised, when the repo is there and its default branch has that file;
/// else the sentence that says what is wrong.
Result<std::string> checked(const Ctx& ctx, const Target& target);

/// Asks the app to open the file in Files mode.
Result<Json> show_file(Ctx& ctx, const Json& args);

}  // namespace mcp::files
