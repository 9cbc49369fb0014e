/*
 * Exercises the git module at three depths. Tests on a temporary repository run the installed git,
 * tests on a fake git script show what is started and with which arguments, and the rest call the
 * argument, listing and config functions directly without starting a process. Most tests walk a
 * table of cases, so a new form is usually one more row. Environment variables changed with setenv
 * belong to the whole test process and are inherited by each git it starts, so a test has to put
 * them back before the next one runs.
 */
#include "git.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "commands.h"
#include "procs.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Runs a script through `sh -e`, so in a list such as `a; b; c` the first failing command ends it
// and the failure shows up here instead of later. The expectation is not fatal: the caller goes on
// with whatever was printed, or with an empty string if the shell could not be started. The output
// keeps its final newline.
std::string sh(const fs::path& dir, const std::string& script) {
  auto r = procs::run({.argv = {"sh", "-ec", script}, .dir = dir});
  EXPECT_TRUE(r && r->code == 0) << script << "\n" << (r ? r->err : r.error());
  return r ? r->out : "";
}

/// A repository with a commit on main, a branch B, and a local bare repository as origin.
class GitRepo : public ::testing::Test {
 protected:
  // One shell runs the whole script, so the `cd repo` holds for what follows. It ends on main,
  // with B one commit ahead and both branches pushed, so origin agrees with the local refs at the
  // start of each test. The name and email are set in the repository so that commits work on a
  // machine with no git identity. The untracked files are there for their names: a plain one, one
  // that starts with a dash and one outside ASCII.
  void SetUp() override {
    repo_ = tmp_.path() / "repo";
    sh(tmp_.path(),
       "git init -q --bare -b main origin.git; git init -q -b main repo; cd repo;"
       "git config user.name Tester; git config user.email t@example.com;"
       "echo hello > a.txt; echo world > b.txt; git add .; git commit -qm one;"
       "git remote add origin ../origin.git; git push -q origin main;"
       "git checkout -qb B; echo more >> a.txt; git commit -qam two; git push -q origin B;"
       "git checkout -q main; echo x > untracked.txt; echo y > ./-x.txt; echo z > café.txt");
  }
  testkit::TempDir tmp_;
  fs::path repo_;
};

TEST_F(GitRepo, FormsTheAppUsesRun) {
  // Taken before the amend, so this is the commit origin still holds for B. The amend then makes B
  // a sibling of that commit rather than a descendant, and a push of it is accepted only by force.
  // The lease names the old hash and therefore matches.
  std::string lease = sh(repo_, "git rev-parse B");
  // Drops the newline that rev-parse prints, which would otherwise become part of the
  // `--force-with-lease` argument.
  lease.pop_back();
  sh(repo_, "git checkout -q B; git commit -q --amend -m amended; git checkout -q main");
  struct Case {
    Args args;
    // A 1 is not always a failure: `diff --no-index` exits with 1 when the two files differ, and
    // `rev-parse --verify --quiet` does so when the name is unknown.
    int code;
    std::string out;  // expected within stdout
  };
  // The rows run in order on one repository, so a row sees what earlier ones did to refs and
  // files. Keep that in mind when adding one that changes state.
  const Case cases[] = {
      {{"--no-optional-locks", "status", "--porcelain"}, 0, "?? untracked.txt"},
      // After "--" come paths, whatever they look like.
      {{"diff", "--no-index", "--", "/dev/null", "-x.txt"}, 1, "+++ b/-x.txt"},
      {{"-c", "core.quotePath=false", "diff", "--no-index", "--", "/dev/null", "café.txt"}, 1, "+++ b/café.txt"},
      {{"ls-files", "--others", "--exclude-standard"}, 0, "untracked.txt"},
      {{"diff", "--no-index", "a.txt", "b.txt"}, 1, "+world"},
      {{"merge-tree", "--write-tree", "main", "B"}, 0, ""},
      {{"push", "--force-with-lease=B:" + lease, "--end-of-options", "../origin.git", "refs/heads/B:refs/heads/B"},
       0,
       ""},
      {{"for-each-ref", "--format=%(refname:short)", "--sort=-committerdate"}, 0, "origin/B"},
      {{"rev-parse", "--verify", "--quiet", "HEAD"}, 0, ""},
      {{"rev-parse", "--verify", "--quiet", "nope"}, 1, ""},
      {{"config", "user.name"}, 0, "Tester\n"},
      {{"config", "--list"}, 0, "user.email=t@example.com"},
      {{"grep", "-n", "-I", "-e", "hello", "HEAD", "--"}, 0, "HEAD:a.txt:1:hello"},
      {{"grep", "--untracked", "-e", "x"}, 0, "untracked.txt:x"},
      {{"reset", "--hard", "HEAD"}, 0, "HEAD is now at"},
      {{"diff", "HEAD", "B", "--", "a.txt"}, 0, "+more"},
      {{"show", "--end-of-options", "B:a.txt"}, 0, "hello\nmore\n"},
      {{"fetch", "--prune", "../origin.git", "+refs/heads/*:refs/remotes/origin/*"}, 0, ""},
      {{"fetch", "--upload-pack=git-upload-pack", "--end-of-options", "../origin.git"}, 0, ""},
      {{"push", "--receive-pack=git-receive-pack", "../origin.git", "refs/heads/main:refs/heads/main"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = git::run(repo_, c.args);
    // An empty result means git was refused, could not start or ran out of time. A non-zero exit
    // from git itself still gives a result, and its code is compared next.
    ASSERT_TRUE(r) << c.args[0] << ": " << r.error();
    EXPECT_EQ(r->code, c.code) << c.args[0] << " " << c.args.back() << "\n" << r->stderr_text;
    // Searching for an empty string succeeds at position 0, so rows with an empty `out` check the
    // exit code alone.
    EXPECT_NE(r->stdout_text.find(c.out), std::string::npos) << c.args[0] << "\n" << r->stdout_text;
  }
  // Reads the bare repository itself: the subject went from "two" to "amended", so the leased push
  // really replaced the commit there.
  EXPECT_EQ(sh(tmp_.path() / "origin.git", "git log -1 --format=%s B"), "amended\n");
}

TEST(Git, DistinctKeepsTheFirstOfEachPiece) {
  using namespace std::string_literals;
  // Pieces end in NUL, so the literals need the `s` suffix: it takes the length from the literal,
  // where a plain C string would stop at the first NUL. A piece that begins with a digit from 0 to
  // 7 cannot directly follow `\0` in a literal, because the digit would be read as part of the
  // octal escape.
  struct Case {
    std::string listing, want;
  } cases[] = {
      {""s, ""s},
      {"a\0b\0"s, "a\0b\0"s},
      {"a\0b"s, "a\0b\0"s},             // the last piece without its NUL
      {"a\0\0b\0"s, "a\0b\0"s},         // an empty piece
      {"a\0a\0b\0"s, "a\0b\0"s},        // a repeat beside its first
      {"b\0a\0b\0c\0"s, "b\0a\0c\0"s},  // out of order, the repeat apart from its first
      {"src/a\0src/b\0src-x\0src0\0"s, "src/a\0src/b\0src-x\0src0\0"s},
      {"\xc3\xa9\0\xee\x80\x80\0\xf0\x9f\x98\x80\0"s, "\xc3\xa9\0\xee\x80\x80\0\xf0\x9f\x98\x80\0"s},  // byte order
  };
  // Order is that of first appearance, not sorted: for b, a, b, c the second b is dropped and b,
  // a, c remains. Each piece that is kept gets its NUL, even where the input lacked the last one.
  for (const auto& c : cases) EXPECT_EQ(git::distinct(c.listing), c.want) << c.listing;
}

TEST_F(GitRepo, ARunAsksForEachListedPathOnce) {
  // A damaged tree that lists one path three times (mktree writes what it is given).
  std::string tree = sh(repo_, "b=$(git hash-object -w a.txt); printf '100644 blob %s\\ta\\n' $b $b $b | git mktree");
  // Without its newline the printed hash can be passed as the tree argument below.
  tree.pop_back();
  commands::Table t;
  git::register_commands(t);
  // Goes through the registered `git_run` command rather than calling git::run, so the JSON
  // argument names and the `stdout` key of the reply are tested too. Keys in `extra` are merged
  // over the common ones.
  auto listed = [&](const commands::json& extra) {
    commands::json args = {{"dir", repo_.string()},
                           {"args", {"ls-tree", "-r", "-z", "--name-only", "--end-of-options", tree}}};
    args.update(extra);
    auto r = commands::call_here(t, {.name = "git_run", .args = args});
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? (*r)["stdout"].get<std::string>() : "";
  };
  using namespace std::string_literals;
  // Shows first that the tree does list the path three times; without this the single entry
  // expected next would prove nothing.
  EXPECT_EQ(listed(commands::json::object()), "a\0a\0a\0"s);
  EXPECT_EQ(listed({{"distinct", true}}), "a\0"s);
}

// git never waits for a person: whatever editor the user set up, forms that would open one fail at once.
TEST_F(GitRepo, FormsThatWouldOpenAnEditorFailAtOnce) {
  const fs::path started = tmp_.path() / "editor-started";
  const fs::path editor = tmp_.path() / "editor";
  // An editor that gets opened gives itself away twice: it leaves the marker file, and it then
  // sleeps for 600 seconds, far beyond the time allowed below.
  testkit::write_file(editor, "#!/bin/sh\ntouch '" + started.string() + "'\nsleep 600\n");
  fs::permissions(editor, fs::perms::owner_all);
  // git picks its editor from several variables as well as from config, so each source is pointed
  // at the script and none is left to hide a gap.
  for (const char* var : {"EDITOR", "VISUAL", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR"}) setenv(var, editor.c_str(), 1);
  // The staged change gives `commit` something to record. With nothing staged it would fail for
  // that reason and never get as far as wanting a message.
  sh(repo_, "git config core.editor '" + editor.string() + "'; git config sequence.editor '" + editor.string() +
                "'; echo change >> a.txt; git add a.txt");
  const Args forms[] = {{"commit"}, {"rebase", "-i", "HEAD~1"}, {"merge", "--edit", "--no-ff", "B"}};
  auto began = std::chrono::steady_clock::now();
  for (const auto& args : forms) {
    auto r = git::run(repo_, args);
    ASSERT_TRUE(r) << args[0] << ": " << r.error();
    EXPECT_NE(r->code, 0) << args[0];
  }
  // Left set, these would point git in later tests at a script in a folder that is gone by then.
  for (const char* var : {"EDITOR", "VISUAL", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR"}) unsetenv(var);
  // Generous on a busy machine, yet far below any editor session.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
  EXPECT_FALSE(fs::exists(started));
  // Still the single commit from SetUp, so none of the forms got as far as recording one on main.
  EXPECT_EQ(sh(repo_, "git rev-list --count main"), "1\n");
}

// A status run beside a merge or an agent's commit in the same checkout must not take index.lock:
// git refreshes a stale index on status and writes it back unless optional locks are off.
TEST_F(GitRepo, AStatusNeverWritesTheIndex) {
  const fs::path index = repo_ / ".git" / "index";
  // Old timestamps no longer match those stored in the index, so status has to read the files
  // again and then has refreshed entries it would like to save. With matching times there would be
  // nothing to write and the test would pass for no reason.
  sh(repo_, "touch -d '2001-01-01' a.txt b.txt");
  struct stat before {};
  ASSERT_EQ(::stat(index.c_str(), &before), 0);
  // Neither form carries `--no-optional-locks`, so git::run itself has to see to it that the index
  // is left alone.
  for (const Args& args : {Args{"status", "--porcelain"}, Args{"status", "--porcelain", "--untracked-files=no"}}) {
    auto r = git::run(repo_, args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, 0);
  }
  struct stat after {};
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  // git writes a new index to index.lock and renames it into place, so a rewrite shows as a new
  // inode number. Comparing sizes or contents could miss one.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the index was written again";
  // The same status from a plain git does write it, so the case above shows something.
  sh(repo_, "git status --porcelain >/dev/null");
  ASSERT_EQ(::stat(index.c_str(), &after), 0);
  // This check has to stay last: the plain status refreshes the index, and after it the stale
  // entries that the runs above depend on are gone.
  EXPECT_NE(after.st_ino, before.st_ino);
}

// A git that hangs (here on a remote that never answers) is stopped at the limit with what it started.
TEST_F(GitRepo, AWedgedGitIsStoppedAtTheLimit) {
  // A remote that never answers: the "ssh" git starts waits; its name marks it for pgrep.
  const std::string tag = "morvex-wedged-" + std::to_string(::getpid());
  // The file is named after the tag, so the tag appears in the command line of the running script,
  // which is what `pgrep -f` matches. The process id in it keeps two runs of the tests on one
  // machine from finding each other's scripts.
  const fs::path ssh = tmp_.path() / tag;
  testkit::write_file(ssh, "#!/bin/sh\nsleep 600\n");
  fs::permissions(ssh, fs::perms::owner_all);
  // git starts this script in place of ssh, so the fetch never reaches the network and the host
  // name is never looked up.
  setenv("GIT_SSH_COMMAND", ssh.c_str(), 1);
  auto r = git::run(repo_, {"fetch", "ssh://example.invalid/repo.git"}, std::chrono::seconds(2));
  unsetenv("GIT_SSH_COMMAND");
  ASSERT_FALSE(r);
  // Running out of time is an error, not a result with an exit code, and the message gives the
  // limit in milliseconds: 2 seconds becomes 2000.
  EXPECT_EQ(r.error(), "git: did not finish in 2000 ms");
  std::string left = "?";
  // Stopped processes may take a moment to vanish, so this looks up to 50 times, 100 ms apart,
  // about 5 seconds in all, and ends as soon as pgrep prints nothing. Starting from "?" and
  // returning to it when pgrep cannot run keeps a broken check from passing as an empty answer.
  for (int i = 0; i < 50 && !left.empty(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto found = procs::run({.argv = {"pgrep", "-f", tag}});
    left = found ? found->out : "?";
  }
  EXPECT_EQ(left, "");
}

// The folder reaches git as the value of `-C`, so git is what finds it missing. The caller
// therefore gets a result with git's exit code and message, unlike the case where git cannot be
// started, which is an error.
TEST(Git, AMissingFolderIsGitsOwnFailure) {
  testkit::TempDir tmp;
  auto r = git::run(tmp.path() / "nowhere", {"status"});
  ASSERT_TRUE(r);
  EXPECT_NE(r->code, 0);
  EXPECT_NE(r->stderr_text.find("nowhere"), std::string::npos);
}

/// PATH leads to a fake git that records each start, so a refusal can be shown to run nothing.
class FakeGit : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_path_ = std::getenv("PATH");
    marker_ = tmp_.path() / "started";
    // The script appends its arguments to the marker, then prints the prompt setting and the
    // arguments on stdout and a byte that is not UTF-8 on stderr. The folder comes first as `-C
    // <dir>`, so `$3` is the command when no global option precedes it; for `show` the script
    // kills itself to stand for a git ended by a signal.
    testkit::write_file(tmp_.path() / "bin" / "git",
                        "#!/bin/sh\n"
                        "echo \"$@\" >> " +
                            marker_.string() +
                            "\n"
                            "printf '%s|%s\\n' \"$GIT_TERMINAL_PROMPT\" \"$*\"\n"
                            "printf 'bad \\377 byte' >&2\n"
                            "[ \"$3\" = show ] && kill -KILL $$\n"
                            "exit 0\n");
    fs::permissions(tmp_.path() / "bin" / "git", fs::perms::owner_all);
    // The fake's folder goes in front so that it is found before any installed git, and the old
    // PATH stays behind it for other programs.
    setenv("PATH", ((tmp_.path() / "bin").string() + ":" + saved_path_).c_str(), 1);
  }
  // Also undoes a test that replaces PATH altogether, as the one for a git that cannot start does.
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }
  testkit::TempDir tmp_;
  fs::path marker_;
  std::string saved_path_;
};

TEST_F(FakeGit, RefusedFormsRunNothing) {
  // These texts are compared in full, so a change of wording in the module has to be made here as
  // well.
  const std::string empty = "git is not given an empty command";
  const std::string config = "git config only reads here";
  const std::string reset = "git reset takes --hard or --keep and one ref here";
  const std::string grep = "git grep takes known flags, -e and one word here";
  const std::string fetch = "git fetch takes known flags, a URL or path and refspecs here";
  const std::string push = "git push takes known flags, a URL or path and refspecs here";
  struct Case {
    Args args;
    std::string error;
  };
  // git accepts a long option cut short and short options run together, so the check has to look
  // beyond exact spellings: `--ex` is refused like `--exec`, and `-ix` and `-aSkey` for the x and
  // S inside them. A `-c` passes only for certain settings: `core.quotePath=false` is accepted,
  // yet followed by nothing it counts as an empty command, and a second `-c` after it is judged by
  // itself. The pack options pass only with the command they belong to and the standard program
  // name, so `fetch --receive-pack=git-receive-pack` is refused while push may use it.
  const Case cases[] = {
      {{}, empty},
      {{"--no-optional-locks", "--no-optional-locks"}, empty},
      {{"-c", "a=b", "log"}, "git is not given -c"},
      {{"-c", "core.pager=touch x", "status"}, "git is not given -c"},
      {{"-c", "core.quotePath=false", "-c", "core.pager=touch x", "status"}, "git is not given -c"},
      {{"-c", "core.quotePath=false"}, empty},
      {{"-c", "core.hooksPath=.githooks", "merge", "x"}, "git is not given -c"},
      {{"-c", "core.hooksPath=/repo/../x", "merge", "x"}, "git is not given -c"},
      {{"-c", "remote.origin.receivepack=git-receive-pack", "push", "origin"}, "git is not given -c"},
      {{"push", "--receive-pack=git-receive-pack x", "origin"}, "git is not given --receive-pack=git-receive-pack x"},
      {{"fetch", "--receive-pack=git-receive-pack", "origin"}, "git is not given --receive-pack=git-receive-pack"},
      {{"push", "--upload-pack=git-upload-pack", "origin"}, "git is not given --upload-pack=git-upload-pack"},
      {{"--exec-path=/x", "status"}, "git is not given --exec-path=/x"},
      {{"log"}, "git log is not one the app runs"},
      {{"clone", "x"}, "git clone is not one the app runs"},
      {{"rebase", "-xtouch", "x"}, "git is not given -xtouch"},
      {{"rebase", "-x", "touch x", "main"}, "git is not given -x"},
      {{"rebase", "-ix", "touch x", "main"}, "git is not given -ix"},
      {{"rebase", "--exec", "touch x", "main"}, "git is not given --exec"},
      {{"rebase", "--exec=touch x", "main"}, "git is not given --exec=touch x"},
      {{"rebase", "--ex", "touch x", "main"}, "git is not given --ex"},
      {{"fetch", "--upl=x"}, "git is not given --upl=x"},
      {{"fetch", "--upload-pack=x", "origin"}, "git is not given --upload-pack=x"},
      {{"fetch", "origin", "--upload-pack", "x"}, "git is not given --upload-pack"},
      {{"push", "--receive-pack=x", "origin"}, "git is not given --receive-pack=x"},
      {{"push", "--rec=x", "origin"}, "git is not given --rec=x"},
      {{"push", "--exec=x", "origin"}, "git is not given --exec=x"},
      {{"init", "--template=/t"}, "git is not given --template=/t"},
      {{"init", "--temp", "/t"}, "git is not given --temp"},
      {{"diff", "--output=f"}, "git is not given --output=f"},
      {{"diff", "--output", "f"}, "git is not given --output"},
      {{"diff", "--outp=f"}, "git is not given --outp=f"},
      {{"diff", "--output=f", "--", "x"}, "git is not given --output=f"},
      {{"config", "-e"}, config},
      {{"config", "--edit"}, config},
      {{"config", "edit"}, config},
      {{"config", "--unset"}, config},
      {{"config", "user.name", "x"}, config},
      {{"config", "--unset", "user.name"}, config},
      {{"reset", "--soft", "HEAD"}, reset},
      {{"reset", "--hard"}, reset},
      {{"reset", "--hard", "-q"}, reset},
      {{"reset", "HEAD", "--hard"}, reset},
      {{"grep", "hello"}, grep},
      {{"grep", "-e"}, grep},
      {{"grep", "-O", "-e", "p"}, grep},
      {{"grep", "-e", "p", "HEAD", "x"}, grep},
      {{"grep", "-e", "p", "-q"}, grep},
      {{"grep", "-e", "p", "HEAD", "--", "x"}, grep},
      {{"grep", "-e", "p", "-xrm"}, "git is not given -xrm"},
      // External diffs, textconv and filters the repository names, signing and signature checks.
      {{"diff", "--ext-diff"}, "git is not given --ext-diff"},
      {{"show", "--ext", "HEAD"}, "git is not given --ext"},
      {{"diff", "--textconv"}, "git is not given --textconv"},
      {{"show", "--textc", "HEAD"}, "git is not given --textc"},
      {{"cat-file", "--filters", "HEAD:a"}, "git is not given --filters"},
      {{"cat-file", "--filter", "HEAD:a"}, "git is not given --filter"},
      {{"cat-file", "--text", "HEAD:a"}, "git is not given --text"},
      {{"cat-file", "--textconv", "HEAD:a"}, "git is not given --textconv"},
      {{"show", "--show-signature", "HEAD"}, "git is not given --show-signature"},
      {{"merge", "--verify-sig", "B"}, "git is not given --verify-sig"},
      {{"merge", "-S", "B"}, "git is not given -S"},
      {{"commit", "-aSkey", "-m", "x"}, "git is not given -aSkey"},
      {{"commit", "--gpg-sign=key", "-m", "x"}, "git is not given --gpg-sign=key"},
      {{"rebase", "-S", "main"}, "git is not given -S"},
      {{"push", "--signed", "/o.git", "main"}, "git is not given --signed"},
      // fetch and push: known flags, a URL or path, refspecs.
      {{"fetch", "--prune", "origin"}, "git fetch takes a URL or path here, not the remote name origin"},
      {{"push", "--end-of-options", "origin", "main"}, "git push takes a URL or path here, not the remote name origin"},
      {{"fetch"}, fetch},
      {{"fetch", "--prune"}, fetch},
      {{"fetch", "--set-upstream", "/o.git"}, fetch},
      {{"fetch", "--all"}, fetch},
      {{"fetch", "/o.git", "-f"}, fetch},
      {{"push", "/o.git"}, push},
      {{"push", "-u", "/o.git", "main"}, push},
      {{"push", "--set-upstream", "/o.git", "main"}, push},
      {{"push", "--repo=/x.git", "/o.git", "main"}, push},
      {{"push", "--mirror", "/o.git"}, push},
      {{"push", "--tags", "/o.git", "main"}, push},
      {{"push", "/o.git", ":"}, push},
      {{"push", "/o.git", "+:"}, push},
      {{"push", "-ufo", "/o.git", "main"}, push},
  };
  for (const auto& c : cases) {
    auto r = git::run(tmp_.path(), c.args);
    // The first row has no arguments, and back() on an empty vector is undefined, hence the test
    // before it.
    ASSERT_FALSE(r) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(r.error(), c.error);
  }
  // One look after the loop covers the whole table, since a single start would have created the
  // marker. Its contents are printed on failure and show which arguments got through.
  EXPECT_FALSE(fs::exists(marker_)) << testkit::read_file(marker_);

  // The same fake does run when the arguments pass.
  ASSERT_TRUE(git::run(tmp_.path(), {"rev-parse", "HEAD"}));
  EXPECT_TRUE(fs::exists(marker_));
}

TEST_F(FakeGit, RunsWithTheFolderFirstAndNeverPrompts) {
  auto r = git::run("/some dir", {"--no-optional-locks", "status"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->code, 0);
  // The 0 before the bar is GIT_TERMINAL_PROMPT as the child saw it. `-C` and the folder stand
  // ahead of the caller's own global options. The folder does not exist and the run still
  // succeeds, so git::run leaves entering it to git.
  EXPECT_EQ(r->stdout_text, "0|-C /some dir --no-optional-locks status\n");
  // The byte 0xFF is never valid in UTF-8 and comes back as U+FFFD, the three bytes EF BF BD. The
  // JSON library throws when it dumps invalid UTF-8, so the replacement has to happen before the
  // result is turned into JSON.
  EXPECT_EQ(r->stderr_text, "bad \xEF\xBF\xBD byte");
  // The ordered type keeps keys as they were inserted, so the comparison below also fixes their
  // order: code, stdout, stderr.
  nlohmann::ordered_json j = *r;
  EXPECT_EQ(j.dump(), R"({"code":0,"stdout":"0|-C /some dir --no-optional-locks status\n","stderr":"bad � byte"})");

  auto killed = git::run(tmp_.path(), {"show"});
  ASSERT_TRUE(killed);
  // A process ended by a signal has no exit code of its own; it is reported as 1, so callers that
  // test for non-zero see a failure.
  EXPECT_EQ(killed->code, 1);
}

TEST_F(FakeGit, GitThatCannotStart) {
  // The fake lies in `bin` below this folder, not in it, so no git is found on PATH at all.
  setenv("PATH", tmp_.path().c_str(), 1);
  auto r = git::run(tmp_.path(), {"status"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "git: No such file or directory (os error 2)");
}

}  // namespace

TEST(Git, CheckTakesTheFormsBesideTheRefusedOnes) {
  // Each form lies close to a refused one and marks where the line runs. An absolute hooks path
  // passes where a relative one or one with `..` does not; `../o.git` and `host:o.git` count as
  // addresses where the bare name `origin` does not; and the same option can pass in one command
  // and fail in another, as `--text` does in diff and cat-file.
  const Args forms[] = {
      {"diff", "--text", "HEAD"},                    // --text is diff's own, not --textconv cut short
      {"rev-parse", "--verify", "--quiet", "HEAD"},  // likewise --verify and --verify-signatures
      {"rev-list", "--filter=blob:none", "HEAD"},
      {"show", "-Sneedle", "HEAD"},  // -S is the pickaxe here, signing only in commit, merge and rebase
      {"commit", "--allow-empty", "-m", "init"},
      {"-c", "core.hooksPath=/state/hooks/p/r", "merge", "--no-edit", "B"},
      {"fetch", "file:///srv/o.git"},
      {"fetch", "-q", "--no-tags", "host:o.git", "refs/heads/a:refs/remotes/origin/a"},
      {"fetch", "--upload-pack=git-upload-pack", "--prune", "--end-of-options", "../o.git", "+refs/heads/*:refs/x/*"},
      {"push", "-f", "--force-with-lease", "--atomic", "/srv/o.git", "refs/heads/a:refs/heads/a"},
      {"push", "--force-with-lease=a:0123abc", "--end-of-options", "https://h.example/o.git", "a"},
  };
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds no error.
  for (const auto& args : forms) EXPECT_TRUE(git::check(args)) << args.back() << ": " << git::check(args).error();
}

/// The config pins of a call, in order, as git reads them after the person's own GIT_CONFIG_COUNT entries.
std::vector<std::pair<std::string, std::string>> pins_of(const git::Call& call) {
  std::map<std::string, std::string> env(call.env.begin(), call.env.end());
  std::vector<std::pair<std::string, std::string>> pins;
  // The count includes entries the person already had, so it can be larger than the number of pins
  // found here.
  int count = std::stoi(env.at("GIT_CONFIG_COUNT"));
  for (int i = 0; i < count; ++i) {
    auto key = env.find("GIT_CONFIG_KEY_" + std::to_string(i));
    // A number with no key in the call is one of the person's own entries, left to the inherited
    // environment, and is passed over. A key without its value makes at() throw and fails the
    // test.
    if (key != env.end()) pins.emplace_back(key->second, env.at("GIT_CONFIG_VALUE_" + std::to_string(i)));
  }
  return pins;
}

// Tells a variable the call leaves alone (nullopt) from one it sets to an empty string. For git
// the two differ, and the tests below rely on the distinction.
std::optional<std::string> var_of(const git::Call& call, const std::string& name) {
  for (const auto& [k, v] : call.env)
    if (k == name) return v;
  return std::nullopt;
}

// A lookup in the manner of getenv over a fixed map, which the closure owns. Cases built on it do
// not depend on the variables of the machine running the tests.
git::Environment environment(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Git, EveryCallCarriesThePins) {
  using Pins = std::vector<std::pair<std::string, std::string>>;
  const std::string alias = "morvex-origin-0123456789abcdef:";
  // The hooks folder is whatever the run found approved (see hooks_folder): here one from the store.
  const std::string hooks = "/state/hooks/p/r";
  // Nine pins that each call carries, in this order. The lists are compared as vectors, so a pin
  // added or moved in the module has to be added or moved here too.
  const Pins always = {
      {"core.fsmonitor", "false"},         {"core.hooksPath", hooks},      {"core.alternateRefsCommand", "true"},
      {"commit.gpgSign", "false"},         {"tag.gpgSign", "false"},       {"push.gpgSign", "false"},
      {"merge.verifySignatures", "false"}, {"log.showSignature", "false"}, {"protocol.ext.allow", "never"}};
  auto with = [&](Pins more) {
    Pins all = always;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The address in the arguments is replaced by the alias, and these pins make git turn it back:
  // it swaps a matching prefix for the URL, and as the alias is the whole address, exactly the URL
  // results. Both keys are set whether the command fetches or pushes.
  auto origin = [&](const std::string& url) {
    return Pins{{"url." + url + ".insteadOf", alias}, {"url." + url + ".pushInsteadOf", alias}};
  };
  struct Case {
    std::string name;
    Args args;
    // Settings as scope, key and value. The scope decides their fate: system and global ones are
    // the person's and are kept, local and worktree ones come from the repository and are
    // overridden.
    std::vector<git::Setting> config;
    std::map<std::string, std::string> env;
    Args want;
    Pins pins;
  };
  // A filter with any key set by the repository gets all four of its keys pinned, each to the
  // person's value or else to an empty one. In the worktree row `lfs` keeps the global `process`,
  // loses the local `clean` and has `required` set to false, while `evil` is emptied throughout. A
  // merge driver from the repository is replaced by plain `git merge-file`; the person's `mine`
  // needs no pin, and `merge.stat` is not a driver. A driver's name runs from the first dot to the
  // last, so `filter.a.b.clean` belongs to `a.b`.
  const Case cases[] = {
      {"status",
       {"--no-optional-locks", "status", "--porcelain"},
       {},
       {},
       {"--no-optional-locks", "status", "--porcelain"},
       always},
      {"diff runs no external diff or textconv",
       {"-c", "core.quotePath=false", "diff", "--numstat", "main"},
       {},
       {},
       {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv", "--numstat", "main"},
       always},
      {"show",
       {"show", "--end-of-options", "main:a"},
       {},
       {},
       {"show", "--no-ext-diff", "--no-textconv", "--end-of-options", "main:a"},
       always},
      {"commit", {"commit", "-m", "x"}, {}, {}, {"commit", "-m", "x"}, always},
      {"the caller's hooks option gives way to the pin, which a -c would beat",
       {"-c", "core.hooksPath=/state/hooks/p/r", "merge", "--no-edit", "B"},
       {},
       {},
       {"merge", "--no-edit", "B"},
       always},
      {"the repository's filter and merge drivers, not the person's",
       {"worktree", "add", "/w", "B"},
       {{"global", "filter.lfs.process", "git-lfs filter-process"},
        {"global", "merge.mine.driver", "my-merge %A %O %B"},
        {"local", "filter.evil.clean", "touch x"},
        {"worktree", "filter.evil.smudge", "touch x"},
        {"local", "filter.lfs.clean", "touch x"},
        {"local", "merge.theirs.driver", "touch x"},
        {"local", "merge.stat", "false"}},
       {},
       {"worktree", "add", "/w", "B"},
       with({{"filter.evil.clean", ""},
             {"filter.evil.smudge", ""},
             {"filter.evil.process", ""},
             {"filter.evil.required", "false"},
             {"filter.lfs.clean", ""},
             {"filter.lfs.smudge", ""},
             {"filter.lfs.process", "git-lfs filter-process"},
             {"filter.lfs.required", "false"},
             {"merge.theirs.driver", "git merge-file --marker-size=%L %A %O %B"}})},
      {"a driver name with dots",
       {"status"},
       {{"local", "filter.a.b.clean", "touch x"}},
       {},
       {"status"},
       with({{"filter.a.b.clean", ""},
             {"filter.a.b.smudge", ""},
             {"filter.a.b.process", ""},
             {"filter.a.b.required", "false"}})},
      {"fetch by URL through the alias, plain ssh",
       {"fetch", "--prune", "/srv/o.git", "refs/heads/*:refs/remotes/origin/*"},
       {{"local", "core.sshcommand", "touch x"}, {"local", "remote.origin.uploadpack", "touch x"}},
       {},
       {"fetch", "--upload-pack=git-upload-pack", "--no-recurse-submodules", "--prune", alias,
        "refs/heads/*:refs/remotes/origin/*"},
       with([&] {
         // The only ssh command configured is the repository's, so the pin falls back to plain
         // `ssh`. The repository's `uploadpack` is answered in the arguments instead, by an
         // explicit `--upload-pack`.
         Pins p = {{"core.sshCommand", "ssh"}};
         for (auto& x : origin("/srv/o.git")) p.push_back(x);
         return p;
       }())},
      {"push: the person's own ssh config and credential helpers, in their order",
       {"push", "--force-with-lease=a:1234", "--end-of-options", "https://h.example/o.git",
        "refs/heads/a:refs/heads/a"},
       {{"system", "credential.https://src.example.helper", "sys-helper"},
        {"global", "core.sshcommand", "ssh -i key"},
        {"global", "credential.helper", "store"},
        {"local", "credential.helper", "touch x"},
        {"local", "credential.https://h.example.helper", "touch x"},
        {"local", "core.sshcommand", "touch x"}},
       {},
       {"push", "--receive-pack=git-receive-pack", "--no-recurse-submodules", "--force-with-lease=a:1234",
        "--end-of-options", alias, "refs/heads/a:refs/heads/a"},
       with([&] {
         // An empty helper makes git forget the helpers it has gathered so far, so it must come
         // first. The person's system and global ones are then added again in the order they were
         // listed, and the two local ones stay out.
         Pins p = {{"credential.helper", ""},
                   {"credential.https://src.example.helper", "sys-helper"},
                   {"credential.helper", "store"},
                   {"core.sshCommand", "ssh -i key"}};
         for (auto& x : origin("https://h.example/o.git")) p.push_back(x);
         return p;
       }())},
      {"GIT_SSH_COMMAND wins by itself",
       {"fetch", "ssh://h/o.git"},
       {{"global", "core.sshcommand", "ssh -i key"}},
       {{"GIT_SSH_COMMAND", "my-ssh"}},
       {"fetch", "--upload-pack=git-upload-pack", "--no-recurse-submodules", alias},
       with(origin("ssh://h/o.git"))},
      {"GIT_SSH before any config",
       {"fetch", "h:o.git"},
       {{"global", "core.sshcommand", "ssh -i key"}},
       {{"GIT_SSH", "/opt/my ssh"}},
       {"fetch", "--upload-pack=git-upload-pack", "--no-recurse-submodules", alias},
       with([&] {
         // git prefers core.sshCommand to GIT_SSH, so the variable is carried over into the pin,
         // ahead of the global setting. A shell reads core.sshCommand whereas GIT_SSH is a bare
         // program path, so the path is quoted; unquoted, `/opt/my ssh` would split at the space.
         Pins p = {{"core.sshCommand", "'/opt/my ssh'"}};
         for (auto& x : origin("h:o.git")) p.push_back(x);
         return p;
       }())},
  };
  for (const auto& c : cases) {
    // Settings, environment, hooks folder and alias are all passed in, so the outcome depends on
    // the row alone and no git is started.
    auto call = git::pinned(c.args, c.config, environment(c.env), hooks, alias);
    EXPECT_EQ(call.args, c.want) << c.name;
    EXPECT_EQ(pins_of(call), c.pins) << c.name;
    // git never waits for a person, whatever the call.
    EXPECT_EQ(var_of(call, "GIT_TERMINAL_PROMPT"), "0") << c.name;
    // `false` exits with 1 at once, so a git that wants a message typed gives up straight away.
    EXPECT_EQ(var_of(call, "GIT_EDITOR"), "false") << c.name;
    // Empty is not the same as unset here: when the variable is unset git goes on to core.askPass
    // and SSH_ASKPASS, while an empty value ends that search without starting a program.
    EXPECT_EQ(var_of(call, "GIT_ASKPASS"), "") << c.name;
  }
}

TEST(Git, PinsComeAfterThePersonsOwnAndKeepTheirProxy) {
  // The person's GIT_CONFIG_COUNT entries stay first: the pins are numbered after them.
  auto call = git::pinned({"status"}, {}, environment({{"GIT_CONFIG_COUNT", "2"}}), "/dev/null", "a:");
  EXPECT_EQ(var_of(call, "GIT_CONFIG_KEY_2"), "core.fsmonitor");
  EXPECT_EQ(var_of(call, "GIT_CONFIG_KEY_0"), std::nullopt);
  // The person's 2 entries and the 9 pins make 11. The pins therefore take numbers 2 to 10, and
  // numbers 0 and 1 are not touched.
  EXPECT_EQ(var_of(call, "GIT_CONFIG_COUNT"), "11");

  // A core.gitProxy the repository names: git takes the first that matches, so the way round it is an empty
  // GIT_PROXY_COMMAND; one the person set is kept.
  const std::vector<git::Setting> proxied = {{"local", "core.gitproxy", "touch x"}};
  EXPECT_EQ(
      var_of(git::pinned({"fetch", "git://h/o"}, proxied, environment({}), "/dev/null", "a:"), "GIT_PROXY_COMMAND"),
      "");
  // No value in the call means the variable the person set is inherited by git unchanged.
  EXPECT_EQ(var_of(git::pinned({"fetch", "git://h/o"}, proxied, environment({{"GIT_PROXY_COMMAND", "mine"}}),
                               "/dev/null", "a:"),
                   "GIT_PROXY_COMMAND"),
            std::nullopt);
  // With no proxy in the config there is nothing to get round, so the variable is not set either.
  EXPECT_EQ(var_of(git::pinned({"fetch", "git://h/o"}, {}, environment({}), "/dev/null", "a:"), "GIT_PROXY_COMMAND"),
            std::nullopt);
}

TEST(Git, ConfigListingAndWhoReadsIt) {
  using namespace std::string_literals;
  // Fields come in pairs, a scope and then an entry, each ended by NUL. Within an entry the first
  // newline parts key from value and later ones belong to the value, as in `x.y.z`. `core.bare`
  // has no newline at all: it is a key given without a value, which is kept apart from an empty
  // one.
  auto got = git::settings("system\0core.a\n1\0local\0core.bare\0worktree\0x.y.z\nline one\nline two\0"s);
  // Fatal on purpose, since the lines below index three entries.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].scope, "system");
  EXPECT_EQ(got[0].key, "core.a");
  EXPECT_EQ(got[0].value, "1");
  EXPECT_EQ(got[1].key, "core.bare");
  EXPECT_EQ(got[1].value, std::nullopt);
  EXPECT_EQ(got[2].value, "line one\nline two");

  struct Case {
    Args args;
    bool reads;
  } cases[] = {
      {{"--no-optional-locks", "status"}, true},
      {{"diff"}, true},
      {{"ls-files"}, true},
      {{"worktree", "add", "w", "B"}, true},
      {{"merge-tree", "a", "b"}, true},
      {{"fetch", "/o"}, true},
      {{"rev-parse", "HEAD"}, false},
      {{"branch", "x"}, false},
      {{"cat-file", "-t", "x"}, false},
      {{"-c", "core.quotePath=false", "ls-tree", "HEAD"}, false},
  };
  // The answer goes by the command that follows any global options: `status` behind
  // `--no-optional-locks` gives true, and `ls-tree` behind a `-c` pair gives false.
  for (const auto& c : cases) EXPECT_EQ(git::reads_config(c.args), c.reads) << c.args.back();
}
