/*
 * Questions the permission authority built from the fixed table about windows, commands, paths and
 * URLs, using real folders and symbolic links. A question has two steps: check() answers window
 * and command with a list of scopes, then a scope function tests the path or URL against that
 * list, and admits() joins both for file commands. Run-time grants are tested by asking before the
 * granting call and again after it on the same Authority, so the order of those lines matters. The
 * tests share the process environment and real folders beneath HOME, MORVEX_HOME and the system's
 * temporary directory.
 */
#include "plugins/permissions.h"
#include "plugins/opener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "support/temp.h"

namespace {

namespace stdfs = std::filesystem;
using permissions::Authority;
using permissions::Caller;

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
 public:
  // The old value is copied before setenv runs, because the pointer from getenv refers to
  // environment storage that setenv may change.
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    // An empty old_ means the variable did not exist, so it is removed again. Setting it to ""
    // instead would leave it present, and getenv would then return a non-null pointer.
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Kept as a bare pointer, so the name must outlive the object; the uses here pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Whether `window` may call `command` on `path`: the grant and the file-access scopes together.
bool admits(const Authority& a, const std::string& window, const std::string& command, const stdfs::path& path) {
  // A refusal stops at the && below, so the list is read only from a successful result. The final
  // true selects the file-access rule, where wildcards match names that begin with a dot; the
  // opener test passes false.
  auto allowed = a.check(Caller{window, true}, command);
  return allowed && scope::allows_path(allowed->list(), path, true);
}

// HOME must be set, since a path cannot be built from a null pointer. It is read on each call, so
// an EnvVar in force changes the answer.
stdfs::path home() { return std::getenv("HOME"); }

// Lays out a repository's .git folder by hand, without running git. Parent folders are created as
// needed, so dir itself need not exist.
void make_repo(const stdfs::path& dir) {
  stdfs::create_directories(dir / ".git/objects");
  stdfs::create_directories(dir / ".git/refs/heads");
  testkit::write_file(dir / ".git/HEAD", "ref: refs/heads/main\n");
}

// Reads the table as data, without check(), so granting a window one more command or taking one
// away changes a number below. Commands are counted, not grants.
TEST(Permissions, GrantCountsPerWindow) {
  std::set<std::string> facilities[2];
  std::size_t counts[2] = {0, 0};
  const char* labels[2] = {"main", "panel"};
  for (const auto& [command, grants] : permissions::fixed().allowed) {
    for (int w = 0; w < 2; ++w) {
      // A grant counts for a window when its list holds exactly that one label; one naming both
      // windows would count for neither. The break makes a command with several grants for the
      // same window count once.
      for (const auto& g : grants)
        if (g.windows == std::vector<std::string>{labels[w]}) {
          ++counts[w];
          // "plugin:fs|write_file" gives "plugin:fs", and the set keeps it once however many fs
          // commands follow. A command without a bar would be kept whole, since substr accepts
          // npos as a length.
          facilities[w].insert(command.substr(0, command.find('|')));
          break;
        }
    }
  }
  EXPECT_EQ(counts[0], 124u);
  EXPECT_EQ(facilities[0].size(), 15u);
  EXPECT_EQ(counts[1], 13u);
  EXPECT_EQ(facilities[1].size(), 4u);
}

TEST(Permissions, WhoMayCallWhat) {
  Authority a(permissions::fixed());
  struct Case {
    const char* window;
    const char* command;
    bool allowed;
  } cases[] = {
      {"panel", "plugin:fs|write_file", true},
      {"panel", "plugin:fs|write_text_file", false},
      {"panel", "plugin:fs|rename", false},
      {"panel", "plugin:fs|read_text_file", false},
      {"panel", "plugin:window|start_dragging", true},
      {"main", "plugin:window|start_dragging", false},
      {"main", "plugin:window|hide", true},
      {"main", "plugin:window|show", false},
      {"main", "plugin:window|close", false},
      {"main", "plugin:fs|read", false},
      {"main", "plugin:fs|seek", false},
      {"main", "plugin:opener|open_path", true},
      {"panel", "plugin:opener|open_url", false},
      {"other", "plugin:fs|exists", false},
      {"", "plugin:path|join", false},
      // The program's own commands are not in the table.
      {"panel", "git_run", true},
      {"other", "allow_dir", true},
  };
  for (const auto& c : cases) {
    // This is the first step alone: no path is involved, so a true here says that the window has
    // the command, not that a given file is within reach.
    auto r = a.check(Caller{c.window, true}, c.command);
    EXPECT_EQ(r.ok(), c.allowed) << c.window << " " << c.command;
  }
  auto refused = a.check(Caller{"panel", true}, "plugin:fs|write_text_file");
  EXPECT_EQ(refused.error(), "plugin:fs|write_text_file not allowed on window \"panel\"");
  // "main" does hold this command, as the file scope test shows, so the refusal comes from the
  // false flag alone.
  auto remote = a.check(Caller{"main", false}, "plugin:fs|exists");
  EXPECT_EQ(remote.error(), "plugin:fs|exists not allowed from a page that is not the app's own");
}

// A false row can come from either step. "main" may call exists, so .morvexfoo is refused by its
// path, whereas "panel" has no read_text_file grant at all and would be refused before a path is
// looked at.
TEST(Permissions, FileScopeOfEachOperation) {
  Authority a(permissions::fixed());
  const stdfs::path h = home();
  struct Case {
    const char* window;
    const char* command;
    stdfs::path path;
    bool admitted;
  } cases[] = {
      {"main", "plugin:fs|read_text_file", h / ".morvex/settings/active.json", true},
      {"main", "plugin:fs|mkdir", h / ".morvex", true},
      {"main", "plugin:fs|read_dir", h / ".morvex", true},
      {"main", "plugin:fs|exists", h / ".morvexfoo", false},
      {"main", "plugin:fs|read_text_file", h / ".morvex/projects/p/.prompt", true},
      {"main", "plugin:fs|read_text_file", h / ".claude/projects/x/s.jsonl", true},
      // Listed to find a transcript folder whose long name Claude Code shortened.
      {"main", "plugin:fs|read_dir", h / ".claude/projects", true},
      {"main", "plugin:fs|read_dir", h / ".claude", false},
      {"main", "plugin:fs|read_text_file", stdfs::temp_directory_path() / "morvex-pages/a.html", true},
      {"main", "plugin:fs|read_text_file", stdfs::temp_directory_path() / "other.html", false},
      {"main", "plugin:fs|read_text_file", "/etc/hostname", false},
      {"main", "plugin:fs|read_text_file", "relative/path", false},
      // The agents' configuration files: tested and read as text from "main", nothing else.
      {"main", "plugin:fs|exists", h / ".claude.json", true},
      {"main", "plugin:fs|read_text_file", h / ".claude.json", true},
      {"main", "plugin:fs|read_file", h / ".claude.json", false},
      {"main", "plugin:fs|write_text_file", h / ".claude.json", false},
      {"main", "plugin:fs|read_text_file", h / ".codex/config.toml", true},
      {"main", "plugin:fs|read_text_file", h / ".grok/config.toml", true},
      {"main", "plugin:fs|read_text_file", h / ".claude/settings.json", true},
      {"panel", "plugin:fs|exists", h / ".claude.json", false},
      {"panel", "plugin:fs|write_file", h / ".morvex/projects/p/attachments/a.png", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(admits(a, c.window, c.command, c.path), c.admitted) << c.window << " " << c.command << " " << c.path;
}

TEST(Permissions, LinksAreCheckedByTheirTarget) {
  Authority a(permissions::fixed());
  const stdfs::path root = home() / ".morvex";
  stdfs::create_directories(root / "projects");
  // The links are made in the real home folder and outlast the test, and creating a link over an
  // existing name throws, so each is removed first. remove() deletes the link itself, not what it
  // points to.
  stdfs::remove(root / "link-to-etc");
  stdfs::create_directory_symlink("/etc", root / "link-to-etc");
  stdfs::remove(root / "hostname");
  stdfs::create_symlink("/etc/hostname", root / "hostname");
  stdfs::remove(root / "dangling");
  // The target does not exist, yet writing through the link would try to create it outside the
  // root, so the link's destination has to decide even when nothing is there.
  stdfs::create_symlink("/etc/morvex-does-not-exist", root / "dangling");
  // As text, each of these begins beneath the root. The last two also use "..": one steps back
  // over a folder that does not exist, the other leaves the root and comes back in before it
  // reaches the link.
  const stdfs::path refused[] = {
      root / "link-to-etc/newfile",
      root / "link-to-etc/hostname",
      root / "hostname",
      root / "dangling",
      root / "missing/../link-to-etc/x",
      root / "projects/../../.morvex/link-to-etc/passwd",
  };
  for (const auto& p : refused) EXPECT_FALSE(admits(a, "main", "plugin:fs|write_text_file", p)) << p;
  // The counterpart to the refusals: neither missing nor projects/new has to exist, and the path
  // ends inside the root, so an absent component is no ground for refusal by itself.
  EXPECT_TRUE(admits(a, "main", "plugin:fs|write_text_file", root / "missing/../projects/new"));
}

TEST(Permissions, HomeReachedThroughALinkStillMatches) {
  testkit::TempDir tmp;
  stdfs::create_directories(tmp.path() / "real/.morvex");
  stdfs::create_directory_symlink(tmp.path() / "real", tmp.path() / "home");
  // HOME must point at the link before fixed() runs, so that whichever step works out the home
  // folder sees the link and not its target.
  EnvVar h("HOME", (tmp.path() / "home").string());
  Authority a(permissions::fixed());
  EXPECT_TRUE(admits(a, "main", "plugin:fs|read_text_file", tmp.path() / "home/.morvex/x.json"));
  EXPECT_TRUE(admits(a, "main", "plugin:fs|read_text_file", tmp.path() / "real/.morvex/x.json"));
  // Inside the real home but outside .morvex: resolving the link must not widen the grant to the
  // whole folder.
  EXPECT_FALSE(admits(a, "main", "plugin:fs|read_text_file", tmp.path() / "real/other"));
}

TEST(Permissions, MorvexHomeGrantsOnlyThatFolder) {
  testkit::TempDir tmp;
  // Built while MORVEX_HOME does not yet name the test folder, so access to that folder can come
  // only from the morvex_home() call further down.
  Authority a(permissions::fixed());
  // Empty, or not valid text: no root is named, and nothing is granted.
  for (const char* value : {"", "/tmp/\xff\xfe"}) {
    // Scoped to the loop body, so the variable is restored before the next value is tried. Both
    // values give a successful result holding null, not an error.
    EnvVar unset("MORVEX_HOME", value);
    auto r = permissions::morvex_home(a);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->is_null()) << r->dump();
  }
  // The name holds glob characters on purpose. Used unescaped as a pattern, st[a]te* would match
  // state and stateX but not the folder's own name. The folder does not exist yet; the call
  // creates it.
  const stdfs::path root = tmp.path() / "st[a]te*";
  EnvVar env("MORVEX_HOME", root.string());
  EXPECT_FALSE(admits(a, "main", "plugin:fs|read_text_file", root / "x"));
  auto r = permissions::morvex_home(a);
  ASSERT_TRUE(r.ok()) << r.error();
  // The result is the resolved path, which can differ from the value set if the temporary
  // directory is itself reached through a link.
  EXPECT_EQ(*r, stdfs::canonical(root).string());
  EXPECT_TRUE(stdfs::is_directory(root));
  for (const char* w : {"main", "panel"}) {
    EXPECT_TRUE(admits(a, w, "plugin:fs|exists", root)) << w;
    EXPECT_TRUE(admits(a, w, "plugin:fs|exists", root / "projects/.git/x")) << w;
  }
  stdfs::create_directories(tmp.path() / "sta");
  const stdfs::path lookalikes[] = {tmp.path() / "sta/te", tmp.path() / "state", tmp.path() / "stateX",
                                    tmp.path() / "st[a]teXYZ/x"};
  // The last lookalike catches a half-done escape: with the brackets made literal but the star
  // left as a wildcard, st[a]teXYZ would match.
  for (const auto& p : lookalikes) EXPECT_FALSE(admits(a, "main", "plugin:fs|exists", p)) << p;
  // The default root stays granted, and another window gets nothing from the capability.
  EXPECT_TRUE(admits(a, "main", "plugin:fs|exists", home() / ".morvex/x"));
  EXPECT_FALSE(admits(a, "other", "plugin:fs|exists", root / "x"));
  // A second call leaves one grant in place.
  ASSERT_TRUE(permissions::morvex_home(a).ok());
  EXPECT_TRUE(admits(a, "panel", "plugin:fs|exists", root / "x"));
}

TEST(Permissions, AllowDirTakesOnlyARepositorysGitFolder) {
  testkit::TempDir tmp;
  Authority a(permissions::fixed());
  make_repo(tmp.path() / "repo");
  testkit::write_file(tmp.path() / "repo/src/main.cc", "int main() {}\n");
  // Has the right name but none of a repository's contents, so the refusal below shows that the
  // name .git is not enough.
  stdfs::create_directories(tmp.path() / "plain/.git");

  struct Refused {
    stdfs::path path;
    std::string error;
  } refused[] = {
      {"/", "not a repository's .git folder: /"},
      {tmp.path() / "repo", "not a repository's .git folder: " + (tmp.path() / "repo").string()},
      {tmp.path() / "plain/.git", "not a repository's .git folder: " + (tmp.path() / "plain/.git").string()},
      {tmp.path() / "missing/.git",
       (tmp.path() / "missing/.git").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& r : refused) {
    auto res = a.allow_dir(r.path);
    ASSERT_FALSE(res.ok()) << r.path;
    EXPECT_EQ(res.error(), r.error);
  }
  // Asked before the successful call, to show that the repository is outside the default grants
  // and that the refused calls left nothing behind for it.
  EXPECT_FALSE(admits(a, "main", "plugin:fs|read_text_file", tmp.path() / "repo/.git/HEAD"));
  ASSERT_TRUE(a.allow_dir(tmp.path() / "repo/.git").ok());
  EXPECT_TRUE(admits(a, "main", "plugin:fs|read_text_file", tmp.path() / "repo/.git/HEAD"));
  EXPECT_TRUE(admits(a, "main", "plugin:fs|watch", tmp.path() / "repo/.git"));
  EXPECT_TRUE(admits(a, "panel", "plugin:fs|exists", tmp.path() / "repo/.git/refs/heads/main"));
  EXPECT_FALSE(admits(a, "main", "plugin:fs|read_text_file", tmp.path() / "repo/src/main.cc"));
  EXPECT_FALSE(admits(a, "main", "plugin:fs|read_text_file", tmp.path() / "plain/.git/x"));
}

TEST(Permissions, SaveDialogGrantsWritingExactlyTheChosenFile) {
  testkit::TempDir tmp;
  Authority a(permissions::fixed());
  // The chosen name need not exist yet; its folder is taken as it really is.
  stdfs::create_directories(tmp.path() / "real");
  stdfs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  const stdfs::path real = stdfs::canonical(tmp.path() / "real");
  EXPECT_FALSE(a.may_write((real / "out[1].html").string()));
  // The grant is made through the link and asked for through the real folder, so it holds only if
  // the parent is resolved first. The file is absent, which is why the parent is what gets
  // resolved.
  ASSERT_TRUE(a.allow_write(tmp.path() / "link/out[1].html").ok());
  // Read as a pattern, out[1].html matches out1.html and not itself, so unescaped brackets would
  // fail this line as well as the next one.
  EXPECT_TRUE(a.may_write((real / "out[1].html").string()));
  // Literal: the name's glob characters grant nothing beside it; the folder and its other files stay out.
  EXPECT_FALSE(a.may_write((real / "out1.html").string()));
  EXPECT_FALSE(a.may_write((real / "other.html").string()));
  EXPECT_FALSE(a.may_write(real.string()));
  // Writing is not reading.
  EXPECT_FALSE(a.may_read((real / "out[1].html").string()));
  // With no parent folder to resolve, the call returns an error instead of granting the path as
  // written.
  EXPECT_FALSE(a.allow_write(tmp.path() / "missing/out.html").ok());
}

TEST(Permissions, OpenerScopes) {
  // MORVEX_HOME must already be set when this test starts: the table is built here, and the later
  // getenv result goes straight into a path, which cannot take null.
  Authority a(permissions::fixed());
  auto path_ok = [&](const stdfs::path& p) {
    auto allowed = a.check(Caller{"main", true}, "plugin:opener|open_path");
    return allowed && scope::allows_path(allowed->list(), p, false);
  };
  auto url_ok = [&](const std::string& u) {
    auto allowed = a.check(Caller{"main", true}, "plugin:opener|open_url");
    return allowed && scope::allows_url(allowed->list(), u);
  };
  // With MORVEX_HOME set the opener follows the real state root.
  const stdfs::path root = std::getenv("MORVEX_HOME");
  stdfs::create_directories(root / "projects/p1/files/sub");
  EXPECT_TRUE(path_ok(root / "projects/p1/files/report.pdf"));
  EXPECT_FALSE(path_ok(root / "projects/p1/files/sub/report.pdf"));
  EXPECT_FALSE(path_ok(root / "projects/p1/files/.hidden"));
  EXPECT_TRUE(path_ok(stdfs::temp_directory_path() / "morvex-pages/p.html"));
  EXPECT_FALSE(path_ok(stdfs::temp_directory_path() / "morvex-pages/.p.html"));
  EXPECT_FALSE(path_ok("/etc/passwd"));
  // What opens is where the one walk ended: a link in the scope to a file outside it is refused, one to a file
  // inside it opens that file.
  auto place = [&](const std::string& p) {
    auto allowed = a.check(Caller{"main", true}, "plugin:opener|open_path");
    return plugins::opener::place(allowed->list(), p);
  };
  // Made canonical so that the expected strings equal what place() returns even when the state
  // root is reached through a link.
  const stdfs::path files = stdfs::canonical(root / "projects/p1/files");
  testkit::write_file(files / "real.pdf", "%PDF");
  stdfs::create_symlink(files / "real.pdf", files / "alias.pdf");
  stdfs::create_symlink("/etc/passwd", files / "away.pdf");
  // The target's path comes back, not the alias, so what was checked is also what gets opened.
  EXPECT_EQ(*place((files / "alias.pdf").string()), (files / "real.pdf").string());
  // The message repeats the path that was asked for and does not reveal where the link leads.
  EXPECT_EQ(place((files / "away.pdf").string()).error(), "Not allowed to open path " + (files / "away.pdf").string());
  // The file exists under the state root, but a relative path is refused and not completed from
  // any folder.
  EXPECT_EQ(place("projects/p1/files/real.pdf").error(), "Not allowed to open path projects/p1/files/real.pdf");
  EXPECT_TRUE(url_ok("https://example.com/x"));
  EXPECT_TRUE(url_ok("mailto:a@b.c"));
  EXPECT_FALSE(url_ok("file:///etc/passwd"));
  EXPECT_FALSE(url_ok("ftp://example.com/x"));
}

}  // namespace
