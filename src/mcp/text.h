#pragma once
/// The text helpers under the names the MCP tools call them by.

#include "../text.h"  // the native side's, not this file

namespace mcp {

using ::text::chars;
using ::text::collapse;
using ::text::trim;

}  // namespace mcp
