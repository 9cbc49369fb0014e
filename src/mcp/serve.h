#pragma once
/// The MCP server of one agent: JSON-RPC 2.0 over stdin/stdout, one request per line in, at most
/// one compact response line out, strictly in order, until stdin closes.

#include <optional>
#include <string>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/listing.h"
#include "mcp/schema.h"

namespace mcp {

/// Serves until standard input closes; an error text when the server cannot start or its
/// input or output fails ("stdin: ...", "stdout: ...").
std::optional<std::string> serve();

/// Answers one parsed request: "initialize", "tools/list" and "tools/call"; any other method
/// with an id gets -32601; notifications, batches and the like get nothing.
std::optional<Json> handle(Ctx& ctx, const Json& request);

/// `handle`'s answer as the line sent; "tools/list" answers from the text made at build time.
std::optional<std::string> handle_text(Ctx& ctx, const Json& request);

/// The whole "tools/list" response for the role, as `handle` builds it, from the build-time text.
std::string tools_list_answer(const Ctx& ctx, const Json& id);

/// The "content" of a tool's successful result: the value of its "__content" key when it has one
/// (a tool's own content items, such as images), else one text item with the result pretty-printed.
Json content(const Json& result);

/// A tool's failure: a result marked "isError" with the message as its one text item.
Json refused(const Json& id, const std::string& message);

}  // namespace mcp
