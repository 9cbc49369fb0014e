#pragma once
/// Temporary folders and small file helpers for tests.

#include <filesystem>
#include <string>

namespace testkit {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "morvex");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

/// Writes `text` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& text);

/// The build folder (where `morvex`, `morvex-ctl` and `morvex-tmux` are).
std::filesystem::path build_dir();

/// True for an id as the MCP server mints them: 8 lower-case hex digits.
inline bool is_minted(const std::string& id) {
  return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace testkit
