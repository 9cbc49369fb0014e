#pragma once
/// Host facts: small questions about the machine and this copy of the app that only the native side
/// can answer (`machine_os`, `bundle_kind`, `mcp_server`, `billing_env`, `owns_agents`, `machine_agents`).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace commands {
class Table;
}

namespace host {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

/// {name, version, arch}: the operating system as os-release names it and the build's architecture.
json machine_os();

/// Reads an os-release file's text into {name, version} ("Linux" and "Unknown" when it cannot tell).
std::pair<std::string, std::string> os_release(std::string_view text);

/// The processor architecture this executable was built for ("x86_64", "aarch64", …).
std::string_view build_arch();

/// The package kind stamped into this binary by the packager, or none for an unstamped build.
std::optional<std::string> bundle_kind();

/// The kind a stamp slot names ("deb", "rpm", "appimage", "msi", "nsis"), or none.
std::optional<std::string> bundle_kind_of(std::string_view slot);

/// The path agents must run with "--mcp": the AppImage file when running from one, else this
/// executable (or the program set by `set_program`).
Result<std::string> mcp_server();

/// The AppImage to answer for `exe`: `appimage` only when `exe` runs from an AppImage mount under `tmp`.
std::optional<fs::path> appimage_of(const fs::path& exe, const char* appimage, const fs::path& tmp);

/// Makes `mcp_server` answer `program` instead of the running executable (morvex-ctl answers the
/// `morvex` beside it, since it cannot serve MCP itself).
void set_program(fs::path program);

/// Names of the agent API-key variables set to a non-empty UTF-8 value, in agent registry order.
std::vector<std::string> billing_env();

/// Adds the host facts commands.
void register_commands(commands::Table& t);

}  // namespace host
