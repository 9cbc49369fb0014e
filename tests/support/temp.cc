/*
 * Gives tests scratch folders that last as long as their TempDir, and reads or writes whole files
 * as raw bytes.
 */
#include "support/temp.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testkit {

TempDir::TempDir(const std::string& prefix) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so the string must be writable and afterwards holds the
  // real path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // With an error code, a failed removal cannot throw from the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Opening truncates, so earlier content is replaced.
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::filesystem::path build_dir() { return MORVEX_BUILD_DIR; }

}  // namespace testkit
