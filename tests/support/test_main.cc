// gtest main: every test process runs with HOME, MORVEX_HOME, XDG_RUNTIME_DIR and TMUX_TMPDIR in a
// fresh temporary folder, so no test can touch the user's real state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  static testkit::TempDir sandbox("morvex-test");
  auto sub = [&](const char* name) {
    auto p = sandbox.path() / name;
    std::filesystem::create_directories(p);
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  };
  setenv("HOME", sub("home").c_str(), 1);
  setenv("MORVEX_HOME", sub("state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", sub("run").c_str(), 1);
  setenv("TMUX_TMPDIR", sub("tmux").c_str(), 1);
  return RUN_ALL_TESTS();
}
