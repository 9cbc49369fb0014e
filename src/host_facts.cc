#include "host_facts.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "agents/agents.h"
#include "commands.h"
#include "files.h"
#include "paths.h"
#include "utf8.h"

// The packager overwrites the NULs after the prefix with the package kind. Kept in the read-only data
// of every binary that carries the command table, so `bundle_kind` can read it back.
extern "C" __attribute__((used, visibility("hidden"))) const char morvex_bundle_stamp[] =
    "MORVEX-BUNDLE-KIND:\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0";

namespace host {
namespace {

constexpr std::string_view kStampPrefix = "MORVEX-BUNDLE-KIND:";
constexpr std::size_t kStampSlot = 16;

std::mutex program_lock;
std::optional<fs::path>& program_override() {
  static std::optional<fs::path> program;
  return program;
}

// An os-release value: unquoted, or in single or double quotes (backslash escapes inside double).
std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    v = v.substr(1, v.size() - 2);
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// A file's text, or "" when it cannot be read.
std::string read_text(const char* path) {
  auto text = files::read(path);
  return text && *text ? std::move(**text) : std::string();
}

Result<fs::path> running_executable() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Err(paths::sys_error("/proc/self/exe", errno));
  return fs::path(std::string(buf, n));
}

}  // namespace

std::pair<std::string, std::string> os_release(std::string_view text) {
  std::string name, version;
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    std::string_view key(line.data(), eq);
    std::string value = unquote(std::string_view(line).substr(eq + 1));
    if (key == "NAME") name = value;
    if (key == "VERSION_ID") version = value;
  }
  if (name.empty()) name = "Linux";
  if (version.empty()) version = "Unknown";
  return {name, version};
}

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loongarch64";
#else
  return "unknown";
#endif
}

json machine_os() {
  std::string text = read_text("/etc/os-release");
  if (text.empty()) text = read_text("/usr/lib/os-release");
  auto [name, version] = os_release(text);
  return json{{"name", name}, {"version", version}, {"arch", build_arch()}};
}

std::optional<std::string> bundle_kind_of(std::string_view slot) {
  std::string kind(slot.substr(0, slot.find('\0')));
  for (const char* known : {"deb", "rpm", "appimage", "msi", "nsis"})
    if (kind == known) return kind;
  return std::nullopt;
}

std::optional<std::string> bundle_kind() {
  // Read through a volatile pointer: the compiler must not fold the unstamped bytes into the code.
  const volatile char* p = morvex_bundle_stamp + kStampPrefix.size();
  std::string slot;
  for (std::size_t i = 0; i < kStampSlot; ++i) slot += p[i];
  return bundle_kind_of(slot);
}

std::optional<fs::path> appimage_of(const fs::path& exe, const char* appimage, const fs::path& tmp) {
  if (!appimage || !*appimage) return std::nullopt;
  // An AppImage runs from its mount "<tmp>/.mount_<name>…"; anywhere else the variable is not ours.
  std::string mount = (tmp / ".mount_").string();
  if (exe.string().compare(0, mount.size(), mount) != 0) return std::nullopt;
  return fs::path(appimage);
}

void set_program(fs::path program) {
  std::lock_guard hold(program_lock);
  program_override() = std::move(program);
}

Result<std::string> mcp_server() {
  fs::path path;
  {
    std::lock_guard hold(program_lock);
    if (program_override()) path = *program_override();
  }
  if (path.empty()) {
    auto exe = running_executable();
    if (!exe) return Err(exe.error());
    const char* tmp = std::getenv("TMPDIR");
    path = appimage_of(*exe, std::getenv("APPIMAGE"), tmp && *tmp ? tmp : "/tmp").value_or(*exe);
  }
  std::string text = path.string();
  if (!utf8::valid(text)) return Err(std::string(paths::kNotUtf8Path) + utf8::lossy(text));
  return text;
}

std::vector<std::string> billing_env() {
  std::vector<std::string> set;
  for (const auto& agent : agents::AGENTS) {
    for (auto var : agent.billing) {
      std::string name(var);
      const char* value = std::getenv(name.c_str());
      if (value && *value && utf8::valid(value)) set.push_back(name);
    }
  }
  return set;
}

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  using commands::Runs;
  t.add("machine_os", Runs::main, [](Args&) -> Reply { return machine_os(); });
  t.add("bundle_kind", Runs::main, [](Args&) -> Reply {
    auto kind = bundle_kind();
    return kind ? json(*kind) : json();
  });
  t.add("mcp_server", Runs::main, [](Args&) -> Reply {
    auto path = mcp_server();
    if (!path) return Err(path.error());
    return json(*path);
  });
  t.add("billing_env", Runs::main, [](Args&) -> Reply { return json(billing_env()); });
  // Agents live in the private tmux server and outlive the app.
  t.add("owns_agents", Runs::main, [](Args&) -> Reply { return json(false); });
  // No count of agents running elsewhere on the machine is kept here.
  t.add("machine_agents", Runs::worker, [](Args&) -> Reply { return json(); });
}

}  // namespace host
