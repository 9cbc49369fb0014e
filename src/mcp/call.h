#pragma once
/// The tool dispatcher: forgets the last turn's state when a new turn has begun, then runs the
/// tool by its exact name. Role checks happen before (serve.cc): this accepts any known name.

#include <string_view>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp {

/// A tool's body: decodes `args` into its record first, then gives a result value or the one
/// sentence the agent reads. Each is named once, in its `Declared` row (tool.h).
using Handler = Result<Json> (*)(Ctx& ctx, const Json& args);

/// Text for a name no handler answers to.
inline constexpr const char* no_such_tool = "No such tool.";

/// Runs tool `name` with its arguments object.
Result<Json> call(Ctx& ctx, std::string_view name, const Json& args);

}  // namespace mcp
