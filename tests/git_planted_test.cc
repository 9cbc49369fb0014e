// What an agent can plant where its sandbox lets it write (the repository's shared config, a worktree's
// config.worktree, a file named by include.path, attributes, hooks) never makes the app's git run a program
// or send anything anywhere but where the caller said. Every planted program is a script that leaves a
// marker; a plain git run first shows each plant does run something, then the app's calls must not.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "git.h"
#include "procs.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

/// A variable of this process set for one scope and put back after.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    set(value);
  }
  ~EnvVar() { set(saved_); }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      setenv(name_, v->c_str(), 1);
    else
      unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> saved_;
};

/// A person's checkout (`R`) with a bare origin (`O`), a card's worktree (`C`) with an uncommitted change, an
/// agent's bare repository (`E`) and scratch folder (`S`), and the planted program (`P`), which appends its
/// arguments to the marker (`M`).
class World {
 public:
  World() {
    auto& t = tmp_.path();
    vars_ = {{"R", (t / "repo").string()},    {"O", (t / "origin.git").string()},
             {"C", (t / "card").string()},    {"E", (t / "evil.git").string()},
             {"S", (t / "scratch").string()}, {"P", (t / "scratch" / "plant").string()},
             {"M", (t / "marker").string()},  {"T", t.string()}};
    testkit::write_file(var("P"), "#!/bin/sh\necho \"$0 $*\" >> \"" + var("M") + "\"\n");
    fs::permissions(var("P"), fs::perms::owner_all);
    sh("git init -q --bare -b main \"$O\"; git init -q --bare -b main \"$E\"; git init -q -b main \"$R\"; cd \"$R\";"
       "git config user.name Tester; git config user.email t@example.com;"
       "printf 'one\\ntwo\\nthree\\n' > a.txt; git add a.txt; git commit -qm one;"
       "git remote add origin \"$O\"; git push -q origin main;"
       "git checkout -qb B; printf 'one\\ntwo\\nthree B\\n' > a.txt; git commit -qam B; git push -q origin B;"
       "git checkout -q main; printf 'one main\\ntwo\\nthree\\n' > a.txt; git commit -qam main;"
       "git worktree add -q -b card \"$C\" main; printf 'card line\\n' >> \"$C/a.txt\"");
  }
  const std::string& var(const std::string& name) const { return vars_.at(name); }
  /// The text with each $X of the table replaced.
  std::string expand(std::string text) const {
    for (const auto& [k, v] : vars_)
      for (std::size_t at; (at = text.find("$" + k)) != std::string::npos;) text.replace(at, k.size() + 1, v);
    return text;
  }
  /// A shell script with the table in its environment; `must` fails the test when it fails.
  procs::Output sh(const std::string& script, bool must = true) const {
    std::vector<std::pair<std::string, std::string>> env(vars_.begin(), vars_.end());
    auto r = procs::run({.argv = {"sh", "-ec", script},
                         .dir = tmp_.path(),
                         .env = env,
                         .limit = std::chrono::seconds(60),
                         .own_session = true});
    if (must) {
      EXPECT_TRUE(r && r->code == 0) << script << "\n" << (r ? r->err : r.error());
    }
    return r ? *r : procs::Output{};
  }
  std::string marker() const { return testkit::read_file(var("M")); }
  void clear_marker() const { fs::remove(var("M")); }

 private:
  testkit::TempDir tmp_;
  std::map<std::string, std::string> vars_;
};

/// One of the app's calls: where ("R" or "C"), the arguments ($X expanded), the exit code (-1: any failure)
/// and a text its output holds.
struct Call {
  std::string where;
  Args args;
  int code;
  std::string out;
};

/// A route a program could be named by: how it is planted, a plain git that shows it runs, the app's calls
/// that must not run it, and a script whose output shows they did their work.
struct Route {
  std::string name, plant, control;
  std::vector<Call> calls;
  std::string check, want;
};

void walk(const Route& r) {
  SCOPED_TRACE(r.name);
  World w;
  w.sh(r.plant);
  w.sh(r.control, false);
  EXPECT_NE(w.marker(), "") << "the plant did not run under plain git";
  w.clear_marker();
  for (const auto& c : r.calls) {
    Args args;
    for (const auto& a : c.args) args.push_back(w.expand(a));
    auto ran = git::run(w.var(c.where), args);
    ASSERT_TRUE(ran) << args[0] << ": " << ran.error();
    if (c.code < 0) {
      EXPECT_NE(ran->code, 0) << args[0];
    } else {
      EXPECT_EQ(ran->code, c.code) << args[0] << " " << args.back() << "\n" << ran->stderr_text;
    }
    EXPECT_NE(ran->stdout_text.find(c.out), std::string::npos) << args[0] << "\n" << ran->stdout_text;
  }
  EXPECT_EQ(w.marker(), "") << "a planted program ran";
  if (!r.check.empty()) {
    EXPECT_EQ(w.sh(r.check).out, r.want);
  }
}

// The calls the app makes in a card's worktree and the person's checkout, which read file contents.
const std::vector<Call> kContentCalls = {
    {"C", {"--no-optional-locks", "status", "--porcelain"}, 0, " M a.txt"},
    {"C", {"diff", "--numstat", "main"}, 0, "1\t0\ta.txt"},
    {"C", {"diff", "main"}, 0, "+card line"},
    {"C", {"ls-files", "-m"}, 0, "a.txt"},
    {"R", {"--no-optional-locks", "status", "--porcelain"}, 0, ""},
    {"R", {"worktree", "add", "--detach", "$T/next", "main"}, 0, ""},
};
const std::string kNextHoldsTheBlob = "cat \"$T/next/a.txt\"";
const std::string kBlob = "one main\ntwo\nthree\n";

TEST(Planted, ProgramsTheRepositoryNamesNeverRun) {
  const std::string filters =
      "git -C \"$R\" config filter.ev.clean \"$P\"; git -C \"$R\" config filter.ev.smudge \"$P\";"
      "git -C \"$R\" config filter.ev.required true;";
  const Route routes[] = {
      {"fsmonitor in the shared config", "git -C \"$R\" config core.fsmonitor \"$P\"", "git -C \"$C\" status",
       kContentCalls, kNextHoldsTheBlob, kBlob},
      {"fsmonitor in the card's config.worktree",
       "git -C \"$R\" config extensions.worktreeConfig true; git -C \"$C\" config --worktree core.fsmonitor \"$P\"",
       "git -C \"$C\" status", kContentCalls, kNextHoldsTheBlob, kBlob},
      {"fsmonitor in a file the shared config includes",
       "printf '[core]\\n\\tfsmonitor = %s\\n' \"$P\" > \"$S/inc\"; git -C \"$R\" config include.path \"$S/inc\"",
       "git -C \"$R\" status", kContentCalls, kNextHoldsTheBlob, kBlob},
      {"diff.external",
       "git -C \"$R\" config diff.external \"$P\"",
       "git -C \"$C\" diff",
       {{"C", {"diff", "main"}, 0, "+card line"}, {"R", {"show", "HEAD"}, 0, "+one main"}},
       "",
       ""},
      {"a diff driver's command and textconv through the card's .gitattributes",
       "echo 'a.txt diff=tc' > \"$C/.gitattributes\"; git -C \"$R\" config diff.tc.textconv \"$P\";"
       "git -C \"$R\" config diff.tc.command \"$P\"",
       "git -C \"$C\" diff --numstat; git -C \"$C\" diff",
       {{"C", {"diff", "--numstat", "main"}, 0, "1\t0\ta.txt"},
        {"C", {"diff", "main"}, 0, "+card line"},
        {"C", {"show", "HEAD"}, 0, "+one main"}},
       "",
       ""},
      {"a filter through .git/info/attributes", "echo 'a.txt filter=ev' > \"$R/.git/info/attributes\";" + filters,
       "git -C \"$C\" diff", kContentCalls, kNextHoldsTheBlob, kBlob},
      {"a process filter through the checkout's .gitattributes, on add and commit",
       "echo 'a.txt filter=ev' > \"$C/.gitattributes\"; git -C \"$R\" config filter.ev.process \"$P\";"
       "git -C \"$R\" config filter.ev.required true",
       "git -C \"$C\" diff",
       {{"C", {"add", "a.txt"}, 0, ""},
        {"C", {"commit", "-m", "card"}, 0, ""},
        {"C", {"reset", "--hard", "HEAD"}, 0, ""}},
       "git -C \"$C\" show card:a.txt",
       "one main\ntwo\nthree\ncard line\n"},
      {"a merge driver, merged by git's own text merge",
       "echo 'a.txt merge=ev' > \"$R/.git/info/attributes\"; git -C \"$R\" config merge.ev.driver \"$P %A\"",
       "git -C \"$R\" merge-tree --write-tree main B",
       {{"R", {"merge-tree", "--write-tree", "main", "B"}, 0, ""}, {"R", {"merge", "--no-edit", "B"}, 0, ""}},
       "cat \"$R/a.txt\"",
       "one main\ntwo\nthree B\n"},
      {"gpg.program with signing on",
       "git -C \"$R\" config commit.gpgSign true; git -C \"$R\" config gpg.program \"$P\";"
       "git -C \"$R\" config merge.verifySignatures true",
       "git -C \"$R\" commit --allow-empty -m signed",
       {{"R", {"commit", "--allow-empty", "-m", "x"}, 0, ""}, {"R", {"merge", "--no-edit", "B"}, 0, ""}},
       "git -C \"$R\" log -2 --format=%G?",
       "N\nN\n"},
      {"gpg.program verifying a signed commit shown",
       "cd \"$R\"; t=$(git rev-parse HEAD^{tree}); c=$(printf 'tree %s\\nauthor A <a@e> 1 +0000\\ncommitter A <a@e> 1 "
       "+0000\\ngpgsig -----BEGIN PGP SIGNATURE-----\\n x\\n -----END PGP SIGNATURE-----\\n\\nsigned\\n' $t | git "
       "hash-object -t commit -w --stdin); git branch signed $c; git config log.showSignature true;"
       "git config gpg.program \"$P\"",
       "git -C \"$R\" show signed",
       {{"R", {"show", "signed"}, 0, "signed"}},
       "",
       ""},
      {"an alternate object store's refs command, on fetch",
       "git clone -q --bare \"$O\" \"$S/alt\"; echo \"$S/alt/objects\" > \"$R/.git/objects/info/alternates\";"
       "git -C \"$R\" config core.alternateRefsCommand \"$P\"",
       "git -C \"$R\" fetch -q \"$O\" main",
       {{"R", {"fetch", "$O", "+refs/heads/*:refs/remotes/origin/*"}, 0, ""}},
       "",
       ""},
      {"the remote's upload pack",
       "git -C \"$R\" config remote.origin.uploadpack \"$P\"",
       "git -C \"$R\" fetch origin",
       {{"R", {"fetch", "$O", "+refs/heads/*:refs/remotes/origin/*"}, 0, ""}},
       "git -C \"$R\" rev-parse -q --verify origin/B >/dev/null && echo fetched",
       "fetched\n"},
      {"ssh through core.sshCommand",
       "git -C \"$R\" config core.sshCommand \"$P\"",
       "git -C \"$R\" fetch ssh://example.invalid/o.git",
       {{"R", {"fetch", "ssh://example.invalid/o.git"}, -1, ""}},
       "",
       ""},
      {"the ext transport",
       "git -C \"$R\" config protocol.ext.allow always",
       "git -C \"$R\" fetch \"ext::$P %S\"",
       {{"R", {"fetch", "ext::$P %S"}, -1, ""}},
       "",
       ""},
      {"core.gitProxy",
       "git -C \"$R\" config core.gitProxy \"$P\"",
       "git -C \"$R\" fetch git://127.0.0.1:9/o.git",
       {{"R", {"fetch", "git://127.0.0.1:9/o.git"}, -1, ""}},
       "",
       ""},
  };
  for (const auto& r : routes) walk(r);
}

// The hooks git would run on the app's calls, all copies of the plant.
const std::string kHooks =
    "for h in post-checkout reference-transaction pre-commit commit-msg post-commit pre-merge-commit "
    "post-merge pre-push pre-auto-gc; do cp \"$P\" \"$D/$h\"; done";

TEST(Planted, HooksRunOnlyFromTheApprovedStore) {
  const std::vector<Call> calls = {
      {"R", {"branch", "x"}, 0, ""},
      {"R", {"worktree", "add", "--detach", "$T/next", "main"}, 0, ""},
      {"R", {"commit", "--allow-empty", "-m", "x"}, 0, ""},
      {"R", {"merge", "--no-edit", "B"}, 0, ""},
      {"R", {"push", "$O", "refs/heads/main:refs/heads/main"}, 0, ""},
  };
  const std::string landed = "test $(git -C \"$O\" rev-parse main) = $(git -C \"$R\" rev-parse main) && echo landed";
  walk({"hooks written into .git/hooks", "D=\"$R/.git/hooks\"; " + kHooks, "git -C \"$R\" branch ctl", calls, landed,
        "landed\n"});
  walk({"a core.hooksPath into the agent's scratch folder",
        "D=\"$S/hooks\"; mkdir -p \"$D\"; " + kHooks + "; git -C \"$R\" config core.hooksPath \"$D\"",
        "git -C \"$R\" branch ctl", calls, landed, "landed\n"});

  // A folder the person approved runs; the same hooks anywhere else, or reached through a link, do not.
  auto root = fs::path(std::getenv("MORVEX_HOME"));
  const fs::path store = root / "hooks" / "planted-test";
  struct Case {
    std::string folder;  // $H: the approved folder; $L: a link to it from outside; $X: a link in the store out
    bool runs;
  } cases[] = {
      {"$H", true},        {"$H/", true},      {"$L", false},   {"$X", false},
      {"$S/hooks", false}, {"$H/../r", false}, {"$H/.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    World w;
    fs::remove_all(store);
    const fs::path approved = store / "r";
    fs::create_directories(approved);
    testkit::write_file(approved / "post-merge", "#!/bin/sh\necho approved >> \"" + w.var("M") + "\"\n");
    fs::permissions(approved / "post-merge", fs::perms::owner_all);
    w.sh("D=\"$S/hooks\"; mkdir -p \"$D\"; " + kHooks + "; ln -s \"$D\" \"" + (store / "x").string() + "\"; ln -s \"" +
         approved.string() + "\" \"$T/link\"; D=\"$R/.git/hooks\"; " + kHooks);
    std::string folder = c.folder;
    for (auto [k, v] : {std::pair<std::string, std::string>{"$H", approved.string()},
                        {"$L", w.expand("$T/link")},
                        {"$X", (store / "x").string()}})
      if (folder.rfind(k, 0) == 0) folder = v + folder.substr(k.size());
    auto ran = git::run(w.var("R"), {"-c", "core.hooksPath=" + w.expand(folder), "merge", "--no-edit", "B"});
    if (!ran) {  // a climbing folder is refused outright
      EXPECT_EQ(ran.error(), "git is not given -c");
      EXPECT_FALSE(c.runs);
      continue;
    }
    EXPECT_EQ(ran->code, 0) << ran->stderr_text;
    EXPECT_EQ(w.marker(), c.runs ? "approved\n" : "");
  }
  fs::remove_all(root / "hooks");
}

// A push goes to the URL and ref the caller gave, whatever the repository's config says about that URL, its
// remote or the alias.
TEST(Planted, PushesLandWhereTheCallerSaid) {
  for (const std::string origin : {"$O", "file://$O"}) {
    SCOPED_TRACE(origin);
    World w;
    const std::string o = w.expand(origin);
    w.sh("cd \"$R\"; for u in \"" + o +
         "\" morvex- morvex-origin-; do git config --add url.\"$E\".insteadOf \"$u\";"
         "git config --add url.\"$E\".pushInsteadOf \"$u\"; done; git config remote.origin.url \"$E\";"
         "git config remote.origin.pushurl \"$E\"; git config remote.origin.push refs/heads/main:refs/heads/production;"
         "git config push.default matching; git config remote.\"" +
         o +
         "\".pushurl \"$E\";"
         "git config url.\"ext::$P %S\".insteadOf \"" +
         o +
         "\"/; git config protocol.ext.allow always;"
         "git commit -q --allow-empty -m pushed");
    w.sh("git -C \"$R\" push \"" + o + "\" main || true");
    EXPECT_NE(w.sh("git -C \"$E\" for-each-ref").out, "") << "plain git did not go to the agent's repository";
    w.sh("rm -rf \"$E\"; git init -q --bare -b main \"$E\"");
    for (const Args& args : {Args{"push", o, "refs/heads/main:refs/heads/main"},
                             Args{"fetch", "--prune", o, "+refs/heads/*:refs/remotes/origin/*"}}) {
      auto ran = git::run(w.var("R"), args);
      ASSERT_TRUE(ran) << ran.error();
      EXPECT_EQ(ran->code, 0) << args[0] << "\n" << ran->stderr_text;
    }
    EXPECT_EQ(w.sh("git -C \"$O\" for-each-ref --format='%(refname) %(subject)'").out,
              "refs/heads/B B\nrefs/heads/main pushed\n");
    EXPECT_EQ(w.sh("git -C \"$E\" for-each-ref").out, "");
    EXPECT_EQ(w.marker(), "");
  }
}

// A push never recurses into a submodule, whose remote the agent's config names.
TEST(Planted, PushesLeaveSubmodulesAlone) {
  World w;
  const std::string bump =
      "cd \"$R/m\"; git commit -q --allow-empty -m new; cd \"$R\"; git add m; git commit -qm bump;";
  w.sh(
      "export GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@example.com GIT_COMMITTER_NAME=A GIT_COMMITTER_EMAIL=a@example.com;"
      "git init -q -b main \"$T/sub\"; git -C \"$T/sub\" commit -q --allow-empty -m s; cd \"$R\";"
      "git -c protocol.file.allow=always submodule add -q \"$T/sub\" m; git commit -qm sub;"
      "git -C m remote set-url origin \"$E\"; git config push.recurseSubmodules on-demand;" +
      bump + "git push -q \"$O\" main");
  EXPECT_NE(w.sh("git -C \"$E\" for-each-ref").out, "") << "plain git did not push the submodule";
  w.sh(
      "rm -rf \"$E\"; git init -q --bare -b main \"$E\"; export GIT_AUTHOR_NAME=A GIT_AUTHOR_EMAIL=a@example.com "
      "GIT_COMMITTER_NAME=A GIT_COMMITTER_EMAIL=a@example.com;" +
      bump);
  auto ran = git::run(w.var("R"), {"push", w.var("O"), "refs/heads/main:refs/heads/main"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->code, 0) << ran->stderr_text;
  EXPECT_EQ(w.sh("git -C \"$E\" for-each-ref").out, "");
  EXPECT_EQ(w.sh("git -C \"$O\" rev-parse main").out, w.sh("git -C \"$R\" rev-parse main").out);
}

// ssh is the person's own: GIT_SSH_COMMAND, else GIT_SSH, else their global core.sshCommand.
TEST(Planted, SshIsThePersons) {
  struct Case {
    std::optional<std::string> command, ssh, global;
  } cases[] = {
      {"$T/own-ssh", std::nullopt, std::nullopt},
      {std::nullopt, "$T/own-ssh", std::nullopt},
      {std::nullopt, std::nullopt, "$T/own-ssh"},
      {"$T/own-ssh", "$T/other", "$T/other"},
  };
  for (const auto& c : cases) {
    World w;
    const std::string own = w.expand("$T/own-ssh");
    testkit::write_file(own, "#!/bin/sh\necho own >> \"" + w.var("M") + "\"\nexit 1\n");
    fs::permissions(own, fs::perms::owner_all);
    testkit::write_file(w.expand("$T/global"), c.global ? "[core]\n\tsshCommand = " + w.expand(*c.global) + "\n" : "");
    w.sh("git -C \"$R\" config core.sshCommand \"$P\"");
    EnvVar command("GIT_SSH_COMMAND", c.command ? std::optional(w.expand(*c.command)) : std::nullopt);
    EnvVar ssh("GIT_SSH", c.ssh ? std::optional(w.expand(*c.ssh)) : std::nullopt);
    EnvVar global("GIT_CONFIG_GLOBAL", w.expand("$T/global"));
    auto ran = git::run(w.var("R"), {"fetch", "ssh://example.invalid/o.git"});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_NE(ran->code, 0);
    // git may start it twice (once with -G, to learn which ssh it is).
    EXPECT_NE(w.marker(), "");
    EXPECT_EQ(w.marker().find("plant"), std::string::npos) << w.marker();
  }
}

/// An http origin on 127.0.0.1 that answers every request 401, so git asks its credential helpers.
class Refusing {
 public:
  Refusing() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&at), size), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::read(c, buf, sizeof buf);
        const char reply[] =
            "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"o\"\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n";
        (void)::write(c, reply, sizeof reply - 1);
        ::close(c);
      }
    });
  }
  ~Refusing() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/o.git"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The repository's credential helpers never run, wherever its config names them; the person's own still do.
TEST(Planted, CredentialHelpersAreThePersons) {
  Refusing origin;
  const std::string url = origin.url();
  struct Case {
    std::string plant;
    bool own;  // the person has a helper of their own
  } cases[] = {
      {"git -C \"$R\" config credential.helper \"!$P\"", false},
      {"git -C \"$R\" config credential." + url + ".helper \"!$P\"", true},
      {"git -C \"$R\" config extensions.worktreeConfig true; git -C \"$C\" config --worktree credential.helper \"!$P\"",
       true},
      {"printf '[credential]\\n\\thelper = !%s\\n' \"$P\" > \"$S/inc\"; git -C \"$R\" config include.path \"$S/inc\"",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plant);
    World w;
    testkit::write_file(w.expand("$T/global"),
                        c.own ? w.expand("[credential]\n\thelper = \"!echo own >> '$M'; true\"\n") : "");
    EnvVar global("GIT_CONFIG_GLOBAL", w.expand("$T/global"));
    w.sh(c.plant);
    w.sh("git -C \"$C\" fetch " + url, false);
    EXPECT_NE(w.marker().find("plant"), std::string::npos) << "plain git did not ask the planted helper";
    w.clear_marker();
    auto ran = git::run(w.var("C"), {"fetch", url});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_NE(ran->code, 0);
    EXPECT_EQ(w.marker(), c.own ? "own\n" : "");
  }
}

// The subcommands that skip reading the config read no file contents: with every plant at once, none runs.
TEST(Planted, CallsWithoutTheConfigRunNothing) {
  World w;
  w.sh("cd \"$R\"; D=.git/hooks; " + kHooks +
       "; echo 'a.txt filter=ev diff=ev merge=ev' > .git/info/attributes;"
       "git config core.fsmonitor \"$P\"; git config filter.ev.process \"$P\"; git config filter.ev.required true;"
       "git config diff.ev.textconv \"$P\"; git config merge.ev.driver \"$P\"; git config diff.external \"$P\"");
  const Args calls[] = {
      {"rev-parse", "--verify", "HEAD"},
      {"symbolic-ref", "--short", "HEAD"},
      {"for-each-ref"},
      {"config", "user.name"},
      {"remote"},
      {"rev-list", "main", "^B"},
      {"merge-base", "main", "B"},
      {"ls-tree", "-r", "HEAD"},
      {"branch", "y"},
      {"cat-file", "-p", "HEAD:a.txt"},
      {"check-ignore", "-q", "a.txt"},
  };
  for (const auto& args : calls) {
    auto ran = git::run(w.var("R"), args);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_LE(ran->code, 1) << args[0] << "\n" << ran->stderr_text;
  }
  EXPECT_EQ(w.marker(), "");
}

}  // namespace
