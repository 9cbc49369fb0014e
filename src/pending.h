/*
 * Makes folders below the data root and hands out the path of a project's event log, and finds and
 * signals processes by running `pgrep` and `kill`. The path helpers return errors to the caller.
 */
#pragma once
/// Stand-ins for the data-home and process helpers until their own modules land; removed then.

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "child.h"
#include "paths.h"

namespace pending {

namespace fs = std::filesystem;

inline Result<fs::path> ensured(std::initializer_list<std::string> parts) {
  auto root = paths::root();
  if (!root) return Err(root.error());
  fs::path p = *root;
  for (auto& part : parts) p /= part;
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return Err(paths::sys_error(p, ec.value()));
  return p;
}

inline Result<fs::path> event_log(const std::string& project, const std::string& log) {
  // Checked before `ensured` runs, so a refused id never becomes a folder on the disk.
  auto p = paths::name("project id", project);
  if (!p) return Err(p.error());
  auto dir = ensured({"projects", project, "events"});
  if (!dir) return Err(dir.error());
  auto l = paths::name("log name", log);
  if (!l) return Err(l.error());
  return *dir / (log + ".jsonl");
}

// Depth first, children before their parent, `pid` itself left out: for 10 > 11 > 12 the result is
// 12, 11. Empty when `pgrep` cannot be run.
inline std::vector<std::string> descendants(const std::string& pid) {
  std::vector<std::string> out;
  auto ran = child::run({.argv = {"pgrep", "-P", pid}});
  if (!ran) return out;
  std::istringstream words(ran->out);
  for (std::string kid; words >> kid;) {
    for (auto& d : descendants(kid)) out.push_back(d);
    out.push_back(kid);
  }
  return out;
}

inline void signal(const std::string& sig, const std::vector<std::string>& pids) {
  // The "--" ends the options, so a negative number is taken as a process group.
  std::vector<std::string> argv = {"kill", sig, "--"};
  argv.insert(argv.end(), pids.begin(), pids.end());
  (void)child::run({.argv = argv});
}

}  // namespace pending
