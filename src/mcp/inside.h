#pragma once
/// Project files opened as the window's file plug-in lets them be: below the project folder no link
/// is followed out of the folder that holds the file, so an agent that plants a link in its project
/// cannot make the server read, write or remove anything elsewhere.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files.h"
#include "result.h"

namespace mcp::inside {

namespace fs = std::filesystem;

/// An open descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  /// Hands the descriptor over: the caller closes it.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

/// "forbidden path: <path>": the file plug-in's refusal, said for a link that leads out.
std::string forbidden(const fs::path& path);

/// Opens `path`, which lies below the folder `project` (the app's, taken as given; an empty one is
/// the working folder), with `flags` (and `mode` when creating). The folders between are entered
/// only when none is a link; a link at the end is followed only while it stays in its folder
/// (none at all with O_NOFOLLOW in `flags`). None when it or a folder on the way is missing;
/// `forbidden` for a link out or a path not below `project`; else "<path>: <system error>".
Result<std::optional<Fd>> open(const fs::path& project, const fs::path& path, int flags, mode_t mode = 0);

/// The folder `dir` below `project`, open for listing: none when missing, `forbidden` when it or a
/// folder on the way is a link.
Result<std::optional<Fd>> folder(const fs::path& project, const fs::path& dir);

/// The names in the folder open as `dir` ("." and ".." aside), in the order it gives them; errors
/// are shown with `shown`.
Result<std::vector<std::string>> names(int dir, const fs::path& shown);

/// The bytes of the file at `path` below `project`, with the checks of `files::read`; none when missing.
Result<std::optional<std::string>> read(const fs::path& project, const fs::path& path,
                                        std::size_t limit = ::files::kReadLimit);

/// Whether a file or folder is at `path` below `project` that may be read there (a link out is nothing).
bool present(const fs::path& project, const fs::path& path);

}  // namespace mcp::inside
