#include "mcp/serve.h"

namespace mcp {

std::optional<std::string> serve() { return std::string("the MCP server is not part of this build yet"); }

}  // namespace mcp
