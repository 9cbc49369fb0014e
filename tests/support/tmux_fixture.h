#pragma once
/// A private tmux server and state root per test; the server is killed when the test ends.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp.h"
#include "tmux.h"

namespace testkit {

/// Polls until `done` holds or `limit` passes; answers whether it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

/// Running processes, children of `parent`, whose command line holds `text`.
inline std::vector<int> children_running(int parent, const std::string& text) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    std::string cmdline = read_file(e.path() / "cmdline");
    if (ppid == parent && state != "Z" && cmdline.find(text) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

/// Whether the process runs (a zombie, which nobody may reap in a container, does not).
inline bool alive(int pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

/// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("mt");  // short: the socket path has a length limit
    std::filesystem::create_directories(dir_->path() / "tmux");
    tmpdir_ = std::make_unique<ScopedEnv>("TMUX_TMPDIR", (dir_->path() / "tmux").string());
    home_ = std::make_unique<ScopedEnv>("MORVEX_HOME", (dir_->path() / "state").string());
  }
  void TearDown() override {
    (void)tmux::tmux_on({"kill-server"});
    home_.reset();
    tmpdir_.reset();
    dir_.reset();
  }
  const std::filesystem::path& dir() const { return dir_->path(); }
  std::filesystem::path state() const { return dir_->path() / "state"; }

  /// Runs tmux on the private server and fails the test when it does not exit 0; answers its output.
  std::string must(const std::vector<std::string>& args) {
    auto ran = tmux::tmux_on(args);
    EXPECT_TRUE(ran) << ran.error();
    if (!ran) return "";
    auto out = tmux::expect(args.front(), *ran);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : "";
  }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ScopedEnv> tmpdir_, home_;
};

}  // namespace testkit
