#pragma once
/// Reading and writing whole files, with the error as "<path>: <system error>".

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace files {

/// The most bytes `read` takes from one file unless told otherwise. Anything an agent can put in
/// the project folder is read through here, and a link to a huge file must not exhaust memory.
inline constexpr std::size_t kReadLimit = std::size_t(64) << 20;
/// No cap: for readers whose files only the app writes and that may grow large (card logs).
inline constexpr std::size_t kNoLimit = SIZE_MAX;

/// The file's bytes; none when it does not exist. Only a regular file is read, opened without
/// waiting (a FIFO would block the open and every read): anything else fails with
/// "<path>: not a regular file" (a folder with the system's "is a directory"), and a file of more
/// than `limit` bytes with "<path>: larger than <limit>".
Result<std::optional<std::string>> read(const std::filesystem::path& path, std::size_t limit = kReadLimit);

/// The bytes of the file open as `fd` (shown as `path` in errors), with the checks of `read`.
Result<std::string> read_fd(int fd, const std::filesystem::path& path, std::size_t limit);

/// A byte count as errors show it: "64 MiB", "1 GiB", else "<n> bytes".
std::string size_text(std::size_t bytes);

/// Writes all of `data` to `fd`; false with errno set when a write fails.
bool write_all(int fd, std::string_view data);

/// Appends `text` to the file open as `fd` (with O_APPEND; shown as `path` in errors) in one write,
/// taking turns with the other appenders through `flock` (a lock held for long is not waited for).
/// Only a regular file is written. Lines (text ending in a newline) first end an unterminated last
/// line, which a writer killed partway left: glued to it, the new line would be lost with it.
Result<Ok> append_lines(int fd, const std::filesystem::path& path, std::string_view text);

/// Replaces the file's content whole: written to a new file beside it, synced to the disk, then
/// renamed over it, so a reader sees the old text or the new and a power cut never leaves an empty
/// file. Through a symbolic link its target is replaced and the link stays; an existing file keeps
/// its mode, a new one gets `mode` (less the umask). The parent folder must exist.
/// With `Link::replace` a symbolic link at `path` is itself replaced by the new file, not followed.
enum class Link { follow, replace };
Result<Ok> replace(const std::filesystem::path& path, std::string_view text, mode_t mode = 0666,
                   Link link = Link::follow);

/// `replace` of the entry `name` of the folder open as `dir` (shown as `path`), a link there replaced,
/// never followed, so a write lands in that very folder.
Result<Ok> replace_at(int dir, const std::string& name, std::string_view text, const std::filesystem::path& path,
                      mode_t mode = 0666);

/// How long a temporary file of `replace` may sit unchanged before it counts as left by a writer
/// that died: MCP servers write with `replace` and may be mid-write while the app starts.
inline constexpr std::chrono::seconds kTempGrace{60};

/// Removes the temporary files that whole-file writes leave only when they are cut short, in the
/// state root `root`, never following a link: the page's "<name>.<8 hex>.tmp" last changed before
/// `started` (only the app writes them, and this one started then), and `replace`'s
/// ".<name>.<digits>.tmp" once unchanged for `grace`. Only those beside a file the app writes whole
/// go: the root's own, and in each project the known files of its own folders (board, Library
/// content, comments, tiles, actions), never `files/`, a worktree or a scratch folder. Also the
/// ".adding-*" copies of Library files that a stop cut short, last changed before `started`.
/// Failures are ignored. Answers how many were removed.
std::size_t sweep_temps(const std::filesystem::path& root, std::filesystem::file_time_type started,
                        std::chrono::seconds grace = kTempGrace);

}  // namespace files
