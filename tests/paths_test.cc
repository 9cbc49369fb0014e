/*
 * Exercises the functions that turn ids into paths under the state root, and those that create,
 * measure and remove folders there. The early tests cover the naming rules and the exact error
 * texts. The middle ones cover how the root is chosen from the environment and which calls create
 * folders. The rest work on a card's work folder and check that neither links nor odd entries lead
 * a removal outside it. Two fixtures support them: one saves and restores the environment, the
 * other gives each test its own card folder plus an outside folder that has to survive.
 */
#include "paths.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using testkit::write_file;

// The cases are shared with the web side's id check.
TEST(Paths, IdRule) {
  auto table = nlohmann::json::parse(testkit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/ids.json"));
  // Guards against a fixture that has lost its cases, with which the loop would pass without
  // checking anything.
  ASSERT_GT(table["cases"].size(), 10u);
  for (const auto& c : table["cases"]) {
    const std::string text = c["id"];
    // The first argument is only the noun for the error text: "card id" gives "not a card id:
    // ...".
    auto r = paths::name("card id", text);
    EXPECT_EQ(r.ok(), c["ok"].get<bool>()) << c["id"].dump();
    if (r) {
      EXPECT_EQ(*r, text);
    } else {
      EXPECT_EQ(r.error(), "not a card id: " + text);
    }
  }
}

TEST(Paths, PathPartRule) {
  // A path part is looser than an id: a leading dot or dash passes here, while ".git" is refused
  // as a card id and "-p" as a project id further down.
  for (const char* ok : {"api", "my repo", "café", ".hidden", "a..b", "-x"}) {
    auto r = paths::part("repo name", ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(*r, ok);
  }
  // The explicit length keeps the NUL inside the string. Built from a plain literal it would end
  // at "a", which is a valid part.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("/a"),
                          std::string("a\0b", 3)}) {
    auto r = paths::part("repo name", bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "not a repo name: " + bad);
  }
}

TEST(Paths, EnvNameRule) {
  EXPECT_TRUE(paths::env_name("MORVEX_FIELD_X1"));
  EXPECT_TRUE(paths::env_name("_a"));
  EXPECT_EQ(paths::env_name("1A").error(), "not an environment variable name: 1A");
  EXPECT_FALSE(paths::env_name(""));
  EXPECT_FALSE(paths::env_name("A-B"));
}

TEST(Paths, SystemErrorsNameThePathAndTheOsError) {
  EXPECT_EQ(paths::sys_error("/x/y", ENOENT), "/x/y: No such file or directory (os error 2)");
}

/// Runs the body with MORVEX_HOME (and HOME) set as given, restoring both after.
class RootEnv : public ::testing::Test {
 protected:
  // Copies the values, since the pointers from getenv may not survive a later setenv. Both
  // variables must be set beforehand, because a std::string cannot be built from null.
  void SetUp() override {
    saved_home_ = std::getenv("HOME");
    saved_root_ = std::getenv("MORVEX_HOME");
  }
  // Runs after a failed ASSERT as well, so later tests that call paths::root() do not inherit a
  // changed environment.
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    setenv("MORVEX_HOME", saved_root_.c_str(), 1);
  }
  testkit::TempDir tmp_;

 private:
  std::string saved_home_, saved_root_;
};

TEST_F(RootEnv, RootIsTheCanonicalMorvexHomeCreatedWithItsParents) {
  fs::create_directories(tmp_.path() / "real");
  fs::create_directory_symlink(tmp_.path() / "real", tmp_.path() / "link");
  // Neither a, b nor c exists yet, and the path goes through a link. The result must have the link
  // resolved and the ".." folded away: link/a/../b/c becomes real/b/c.
  setenv("MORVEX_HOME", (tmp_.path() / "link" / "a" / ".." / "b" / "c").c_str(), 1);
  auto root = paths::root();
  ASSERT_TRUE(root) << root.error();
  // The temporary folder may itself lie behind a link, so the expected path is made canonical too.
  EXPECT_EQ(*root, fs::canonical(tmp_.path()) / "real" / "b" / "c");
  EXPECT_TRUE(fs::is_directory(*root));
}

TEST_F(RootEnv, EmptyOrInvalidMorvexHomeFallsBackToHomeWithoutCreatingIt) {
  setenv("HOME", tmp_.path().c_str(), 1);
  // The second value is not valid UTF-8 and is treated like an empty one.
  for (const char* value : {"", "\xff\xfe"}) {
    setenv("MORVEX_HOME", value, 1);
    auto root = paths::root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, tmp_.path() / ".morvex");
    EXPECT_FALSE(fs::exists(*root));
  }
  unsetenv("MORVEX_HOME");
  EXPECT_EQ(*paths::root(), tmp_.path() / ".morvex");
  // MORVEX_HOME is already unset here, so with HOME gone as well there is nothing left to derive a
  // root from.
  unsetenv("HOME");
  EXPECT_EQ(paths::root().error(), "HOME is not set");
  EXPECT_EQ(paths::home().error(), "HOME is not set");
}

TEST_F(RootEnv, RootThatCannotBeCreatedIsASystemError) {
  // A plain file stands where a parent folder is needed. The error names the whole requested path,
  // not the file in the way.
  write_file(tmp_.path() / "file", "x");
  setenv("MORVEX_HOME", (tmp_.path() / "file" / "sub").c_str(), 1);
  auto root = paths::root();
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), (tmp_.path() / "file" / "sub").string() + ": Not a directory (os error 20)");
}

TEST(Paths, EnsuredCreatesTheFolder) {
  auto dir = paths::ensured({"projects", "p1", "answers"});
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, *paths::root() / "projects" / "p1" / "answers");
  EXPECT_TRUE(fs::is_directory(*dir));
}

TEST(Paths, EventLogMakesItsFolderButNotTheFile) {
  // The project folder has to exist first: event_log adds only the events folder below it, as the
  // case of the missing project shows.
  fs::create_directories(*paths::root() / "projects" / "proj");
  auto log = paths::event_log("proj", "c1");
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(*log, *paths::root() / "projects" / "proj" / "events" / "c1.jsonl");
  EXPECT_TRUE(fs::is_directory(log->parent_path()));
  EXPECT_FALSE(fs::exists(*log));
  EXPECT_TRUE(paths::event_log("proj", "c2")) << "a folder already there is no fault";
  // A project whose folder is gone (deleted while a session ended) gets no folder back.
  auto gone = paths::event_log("gone", "c1");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().find("No such file or directory"), std::string::npos) << gone.error();
  EXPECT_FALSE(fs::exists(*paths::root() / "projects" / "gone"));
  EXPECT_EQ(paths::event_log("../x", "c1").error(), "not a project id: ../x");
  EXPECT_EQ(paths::event_log("proj", "a/b").error(), "not a log name: a/b");
}

TEST(Paths, WorkDirChecksProjectThenCardAndCreatesNothing) {
  auto dir = paths::work_dir("proj", "card-1");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, *paths::root() / "projects" / "proj" / "work" / "card-1");
  EXPECT_FALSE(fs::exists(*dir));
  // Both ids are bad here, so the error naming the project shows that it is checked first.
  EXPECT_EQ(paths::work_dir("-p", "..").error(), "not a project id: -p");
  EXPECT_EQ(paths::work_dir("p", "..").error(), "not a card id: ..");
}

/// A card's work folder under the test's state root, with a folder outside it that must survive.
class WorkFolder : public ::testing::Test {
 protected:
  // The counter gives each test its own folder, card1, card2 and so on, under one shared project.
  // work_dir only computes the path; the folder comes into being when a test writes a file into
  // it.
  void SetUp() override {
    static int n = 0;
    card_ = "card" + std::to_string(++n);
    work_ = *paths::work_dir("proj", card_);
    write_file(outside_.path() / "keep.txt", "keep");
  }
  fs::path work_;
  std::string card_;
  testkit::TempDir outside_;
};

TEST_F(WorkFolder, WorkSizeCountsFilesAndLinksByTheirOwnSize) {
  write_file(work_ / "a.txt", "12345");
  write_file(work_ / "repo" / "b.txt", "123");
  write_file(outside_.path() / "big", std::string(10000, 'x'));
  std::string target = (outside_.path() / "big").string();
  fs::create_symlink(target, work_ / "link");
  auto size = paths::work_size("proj", card_);
  ASSERT_TRUE(size) << size.error();
  // A link counts as the length of its target text, not the 10000 bytes it leads to, and folders
  // add nothing: 5 + 3 + the length of the target path.
  EXPECT_EQ(*size, 5u + 3u + target.size());

  auto missing = paths::work_size("proj", "nothing-here");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            (work_.parent_path() / "nothing-here").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(paths::work_size("proj", "a/b").error(), "not a card id: a/b");
}

TEST_F(WorkFolder, RemoveAllTakesLinksNotWhatTheyPointAt) {
  write_file(work_ / "repo" / "f.txt", "x");
  fs::create_directory_symlink(outside_.path(), work_ / "out");
  fs::create_directory_symlink(outside_.path(), work_ / "repo" / "deeper");
  // No list at all means the whole tree goes, unlike an empty list, which removes just the folder
  // and only if nothing is in it.
  ASSERT_TRUE(paths::remove_work("proj", card_, std::nullopt));
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_)));
  EXPECT_EQ(testkit::read_file(outside_.path() / "keep.txt"), "keep");
}

TEST_F(WorkFolder, EmptyListRemovesOnlyAnEmptyFolder) {
  write_file(work_ / "f", "x");
  auto r = paths::remove_work("proj", card_, std::vector<std::string>{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), work_.string() + ": Directory not empty (os error 39)");
  fs::remove(work_ / "f");
  EXPECT_TRUE(paths::remove_work("proj", card_, std::vector<std::string>{}));
  EXPECT_FALSE(fs::exists(work_));
}

TEST_F(WorkFolder, ListedEntriesGoInOrderThenTheFolder) {
  write_file(work_ / "repo" / "a" / "f.txt", "x");
  write_file(work_ / ".setup-repo", "");
  fs::create_directory_symlink(outside_.path(), work_ / "out");
  // Each folder comes after its contents, because a listed folder must be empty when its turn
  // comes. Doubled slashes, an inner "." and a trailing slash are accepted, and out is removed as
  // a link, leaving its target alone.
  std::vector<std::string> only = {"repo//a/./f.txt", "repo/a/", "repo", ".setup-repo", "out"};
  auto r = paths::remove_work("proj", card_, only);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(fs::exists(work_));
  EXPECT_EQ(testkit::read_file(outside_.path() / "keep.txt"), "keep");
}

TEST_F(WorkFolder, EntriesOutsideTheFolderAreRefused) {
  write_file(work_ / "f", "x");
  fs::create_directory_symlink(outside_.path(), work_ / "out");
  // Beyond the plain escapes, this covers paths through a link (out/keep.txt), through a file
  // (f/g) and through a missing folder (missing/f). A leading "./" is refused although an inner
  // one is accepted.
  for (std::string entry : {"../x", "/etc", "", ".", "./f", "a/../f", "out/keep.txt", "f/g", "missing/f", "//"}) {
    auto r = paths::remove_work("proj", card_, std::vector<std::string>{entry});
    ASSERT_FALSE(r) << entry;
    EXPECT_EQ(r.error(), "not inside " + work_.string() + ": " + entry);
  }
  EXPECT_EQ(testkit::read_file(outside_.path() / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(work_ / "f"));
}

TEST_F(WorkFolder, AFileInASubFolderGoesButTheFolderStays) {
  write_file(work_ / "sub" / "f", "x");
  // Only the file is listed, so sub is still there when the card folder itself is to be removed,
  // and that last step fails.
  auto r = paths::remove_work("proj", card_, std::vector<std::string>{"sub/f"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), work_.string() + ": Directory not empty (os error 39)");
  EXPECT_FALSE(fs::exists(work_ / "sub" / "f"));
  EXPECT_TRUE(fs::is_directory(work_ / "sub"));
}

TEST_F(WorkFolder, ANonEmptyListedFolderStopsTheCommand) {
  write_file(work_ / "sub" / "f", "x");
  write_file(work_ / "g", "x");
  // Entries are handled one by one with no rollback: g is already gone when sub fails, and the
  // third entry is not reached.
  auto r = paths::remove_work("proj", card_, std::vector<std::string>{"g", "sub", "never"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (work_ / "sub").string() + ": Directory not empty (os error 39)");
  EXPECT_FALSE(fs::exists(work_ / "g"));
  auto missing = paths::remove_work("proj", card_, std::vector<std::string>{"nope"});
  EXPECT_EQ(missing.error(), (work_ / "nope").string() + ": No such file or directory (os error 2)");
}

TEST_F(WorkFolder, TheDotIdIsRefusedAndEveryCardFolderStays) {
  write_file(work_ / "f", "x");
  // An id of "." or an empty one would resolve to the work folder that holds every card, so it
  // must be refused both with and without a list.
  for (const char* card : {".", ".git", "..", ""}) {
    for (auto only : {std::optional<std::vector<std::string>>{}, std::optional<std::vector<std::string>>{{"f"}}}) {
      auto r = paths::remove_work("proj", card, only);
      ASSERT_FALSE(r) << card;
      EXPECT_EQ(r.error(), std::string("not a card id: ") + card);
    }
    EXPECT_EQ(paths::work_size("proj", card).error(), std::string("not a card id: ") + card);
  }
  EXPECT_TRUE(fs::exists(work_ / "f"));
}

// A link anywhere between the root and the card folder (here `work` itself) is never followed.
TEST_F(WorkFolder, ALinkAboveTheCardFolderIsRefused) {
  const fs::path project = *paths::root() / "projects" / "linked";
  // The linked folder really contains card/f, so following the link would find something to
  // measure and delete. The refusal therefore comes from the link and not from a missing folder.
  write_file(outside_.path() / "card" / "f", "x");
  fs::create_directories(project);
  fs::create_directory_symlink(outside_.path(), project / "work");
  const std::string refused = (project / "work").string() + ": Not a directory (os error 20)";
  for (auto only : {std::optional<std::vector<std::string>>{}, std::optional<std::vector<std::string>>{{"f"}}}) {
    auto r = paths::remove_work("linked", "card", only);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), refused);
  }
  EXPECT_EQ(paths::work_size("linked", "card").error(), refused);
  EXPECT_EQ(testkit::read_file(outside_.path() / "card" / "f"), "x");
  EXPECT_EQ(testkit::read_file(outside_.path() / "keep.txt"), "keep");
}

}  // namespace
