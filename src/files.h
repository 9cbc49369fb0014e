#pragma once
/// Reading a whole file, with the error as "<path>: <system error>".

#include <filesystem>
#include <optional>
#include <string>

#include "result.h"

namespace files {

/// The file's bytes; none when it does not exist.
Result<std::optional<std::string>> read(const std::filesystem::path& path);

}  // namespace files
