#pragma once
/// Reading and writing whole files, with the error as "<path>: <system error>".

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace files {

/// The file's bytes; none when it does not exist.
Result<std::optional<std::string>> read(const std::filesystem::path& path);

/// The bytes of the file open as `fd` (shown as `path` in errors).
Result<std::string> read_fd(int fd, const std::filesystem::path& path);

/// Writes all of `data` to `fd`; false with errno set when a write fails.
bool write_all(int fd, std::string_view data);

/// Replaces the file's content whole: written to a new file beside it, synced to the disk, then
/// renamed over it, so a reader sees the old text or the new and a power cut never leaves an empty
/// file. Through a symbolic link its target is replaced and the link stays; an existing file keeps
/// its mode, a new one gets `mode` (less the umask). The parent folder must exist.
Result<Ok> replace(const std::filesystem::path& path, std::string_view text, mode_t mode = 0666);

}  // namespace files
