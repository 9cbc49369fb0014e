#pragma once
/// The state root and the rules for names that become path parts or tmux names.

#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace paths {

namespace fs = std::filesystem;

/// `MORVEX_HOME` (created, made canonical) when set and non-empty, else `$HOME/.morvex`.
Result<fs::path> root();

/// The value of `HOME`.
Result<fs::path> home();

/// Checks an id (project, card, log, window): "not a <what>: <text>" when it breaks the rule.
Result<std::string> name(std::string_view what, std::string_view text);

/// Checks an environment variable name.
Result<Ok> env_name(std::string_view text);

/// "<path>: <system error>", the shape of every wrapped operating-system error.
std::string sys_error(const fs::path& path, int err);

}  // namespace paths
