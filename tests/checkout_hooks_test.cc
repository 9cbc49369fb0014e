/*
 * Builds real git repos in temp folders and checks that checkout_hooks::read reports the right
 * hooks folder and the hooks in it. Each table row gives a shell script that arranges the repo,
 * then the folder and hooks expected. The hooks come back as JSON with Base64 data, which the loop
 * flattens to one string per hook.
 */
#include "checkout_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.h"
#include "procs.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;

// With -e the script stops at its first failing simple command instead of going on with a
// half-arranged repo. A failure is recorded, not fatal: the caller carries on with an empty
// string.
std::string sh(const fs::path& dir, const std::string& script) {
  auto r = procs::run({.argv = {"sh", "-ec", script}, .dir = dir});
  EXPECT_TRUE(r && r->code == 0) << script << "\n" << (r ? r->err : r.error());
  return r ? r->out : "";
}

struct Case {
  const char* name;
  /// Run in the checkout after `git init`.
  const char* arrange;
  /// The hooks folder, relative to the temp folder.
  const char* folder;
  /// "<name>:<executable>:<text>" for each hook read, in git's hook order.
  std::vector<std::string> hooks;
};

TEST(CheckoutHooks, TheFolderTheCheckoutResolvesAndTheHooksInIt) {
  const std::vector<Case> cases = {
      {"the repo's own hooks; samples and other files skipped, a hook not executable kept as such",
       "printf 'one' > .git/hooks/post-merge; chmod +x .git/hooks/post-merge; printf 'two' > .git/hooks/pre-push;"
       "printf 'no' > .git/hooks/notes.txt",
       "repo/.git/hooks",
       {"post-merge:1:one", "pre-push:0:two"}},
      {"a relative core.hooksPath, read at the top of the working tree",
       "mkdir -p .githooks sub; printf 'x' > .githooks/post-checkout; chmod +x .githooks/post-checkout;"
       "git config core.hooksPath .githooks",
       "repo/.githooks",
       {"post-checkout:1:x"}},
      {"an absolute core.hooksPath, and a hook that is a link to a script, followed as git follows it",
       "mkdir -p ../elsewhere; printf 'y' > ../script; chmod +x ../script; ln -s ../script ../elsewhere/pre-commit;"
       "git config core.hooksPath \"$(cd .. && pwd)/elsewhere\"",
       "elsewhere",
       {"pre-commit:1:y"}},
      {"a folder that is not there has no hooks", "git config core.hooksPath /nowhere/at/all", "/nowhere/at/all", {}},
  };
  for (const auto& c : cases) {
    // A fresh folder per row, because the scripts also write beside the repo, as with ../script
    // and ../elsewhere.
    testkit::TempDir tmp;
    sh(tmp.path(), "git init -q -b main repo");
    sh(tmp.path() / "repo", c.arrange);
    // Read from a folder below the top, as a card's path inside the checkout would be.
    fs::create_directories(tmp.path() / "repo" / "sub");
    // A relative core.hooksPath shows the difference here: resolved against the folder passed in,
    // .githooks would give repo/sub/.githooks instead of repo/.githooks.
    auto got = checkout_hooks::read(tmp.path() / "repo" / "sub");
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    fs::path want = std::string(c.folder).front() == '/' ? fs::path(c.folder) : tmp.path() / c.folder;
    // weakly_canonical resolves links in the temp path but accepts missing parts, which the
    // /nowhere/at/all row needs.
    EXPECT_EQ((*got)["folder"].get<std::string>(), fs::weakly_canonical(want).string()) << c.name;
    std::vector<std::string> hooks;
    // Data that does not decode becomes "?", so it shows up as a mismatch in the comparison below.
    for (const auto& h : (*got)["hooks"])
      hooks.push_back(h["name"].get<std::string>() + ":" + (h["executable"].get<bool>() ? "1" : "0") + ":" +
                      base64::decode(h["data"].get<std::string>()).value_or("?"));
    EXPECT_EQ(hooks, c.hooks) << c.name;
  }
}

TEST(CheckoutHooks, AFolderThatIsNoRepoIsAnError) {
  testkit::TempDir tmp;
  auto got = checkout_hooks::read(tmp.path());
  ASSERT_FALSE(got);
  // rfind from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(got.error().rfind("git: ", 0), 0u) << got.error();
}

TEST(CheckoutHooks, OnlyTheNamesGitRuns) {
  for (auto name : {"pre-commit", "post-merge", "reference-transaction", "pre-push"})
    EXPECT_TRUE(checkout_hooks::hook_name(name));
  for (auto name : {"pre-commit.sample", "README", "", "hooks"}) EXPECT_FALSE(checkout_hooks::hook_name(name));
}

}  // namespace
