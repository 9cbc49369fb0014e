#include "paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace paths {

std::string sys_error(const fs::path& path, int err) {
  return path.string() + ": " + std::error_code(err, std::generic_category()).message();
}

Result<fs::path> home() {
  const char* h = std::getenv("HOME");
  if (!h) return Err("HOME is not set");
  return fs::path(h);
}

Result<fs::path> root() {
  const char* env = std::getenv("MORVEX_HOME");
  if (env && *env) {
    fs::path dir(env);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(sys_error(dir, ec.value()));
    fs::path canonical = fs::canonical(dir, ec);
    if (ec) return Err(sys_error(dir, ec.value()));
    return canonical;
  }
  auto h = home();
  if (!h) return Err(h.error());
  return *h / ".morvex";
}

Result<std::string> name(std::string_view what, std::string_view text) {
  auto bad = [&] { return Err("not a " + std::string(what) + ": " + std::string(text)); };
  if (text.empty() || text.front() == '-' || text.find("..") != std::string_view::npos) return bad();
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
    if (!ok) return bad();
  }
  return std::string(text);
}

Result<Ok> env_name(std::string_view text) {
  auto bad = [&] { return Err("not an environment variable name: " + std::string(text)); };
  if (text.empty()) return bad();
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!(letter || (i > 0 && digit))) return bad();
  }
  return Ok{};
}

}  // namespace paths
