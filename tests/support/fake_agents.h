#pragma once
/// The fake agent CLIs of tests/support/fake-agents on PATH for one test, and what they recorded.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace testkit {

/// Puts the fakes first on PATH and gives them a folder to record in (`FAKE_OUT`).
class FakeAgents {
 public:
  FakeAgents()
      : dir_("fake"),
        path_("PATH", std::string(MORVEX_SOURCE_DIR) + "/tests/support/fake-agents:" + std::getenv("PATH")),
        out_("FAKE_OUT", (dir_.path() / "out").string()) {}

  std::filesystem::path out() const { return dir_.path() / "out"; }
  /// A file the fake recorded ("" when it was not written).
  std::string recorded(const std::string& name) const { return read_file(out() / name); }
  /// The recorded arguments.
  std::vector<std::string> argv() const {
    std::vector<std::string> args;
    std::string all = recorded("argv");
    for (std::size_t at = 0, nul; (nul = all.find('\0', at)) != std::string::npos; at = nul + 1)
      args.push_back(all.substr(at, nul - at));
    return args;
  }
  /// A variable of the recorded environment; nothing when it was not set.
  std::optional<std::string> env(const std::string& name) const {
    std::string all = recorded("env");
    for (std::size_t at = 0, nul; (nul = all.find('\0', at)) != std::string::npos; at = nul + 1) {
      std::string entry = all.substr(at, nul - at);
      if (entry.starts_with(name + "=")) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
  }
  /// Clears what the last run recorded.
  void forget() const { std::filesystem::remove_all(out()); }

 private:
  TempDir dir_;
  ScopedEnv path_;
  ScopedEnv out_;
};

}  // namespace testkit
