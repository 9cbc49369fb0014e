#pragma once
/// Reading and replacing a whole file, with the error as "<path>: <system error>".

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "result.h"

namespace files {

/// The file's bytes; none when it does not exist.
Result<std::optional<std::string>> read(const std::filesystem::path& path);

/// Replaces the file's content whole through a temporary file beside it renamed over it, so a
/// reader sees the old text or the new, never a part. Through a symbolic link its target is
/// replaced and the link stays; an existing file keeps its mode, a new one gets `mode` (less the
/// umask). The parent folder must exist.
Result<Ok> replace(const std::filesystem::path& path, std::string_view text, mode_t mode = 0666);

}  // namespace files
