/*
 * These tests drive the repo comment tools against a real git repository and a throwaway project:
 * how a comment is stored per repo and branch, found again in changed text, added, and traced by
 * its id. Reading goes through a comments file under the project and then the branch's text, which
 * gives each comment a current line. Adding goes the other way: the quoted line is looked up
 * first, and only a match appends an event to the log. The git-backed tests share one fixture
 * whose line numbers the expected values depend on.
 */
#include "mcp/library/repo_comments.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "mcp/project_fixture.h"

namespace {

using fixture::Project;
using mcp::Json;

// A real repo "web" on branch main with src/a.ts, plus a branch release/2.0 where the file moved
// lines around; the project registers it.
struct RepoProject {
  Project p{"", mcp::Role::assistant};
  std::filesystem::path repo;

  // The order matters: release/2.0 starts from main's commit, and main is checked out again at the
  // end. The working tree therefore holds main's src/a.ts, so a read at release/2.0 gives the
  // expected lines only if it takes the text from that branch.
  RepoProject() {
    repo = p.dir.path() / "web";
    std::filesystem::create_directories(repo / "src");
    git("init -q -b main");
    // On main "x" stands twice, at 3 and 9, and "const x = 1;" once, at 10: one ambiguous quote
    // and one unique quote for the adding test.
    write("src/a.ts", lines(20, {{10, "const x = 1;"}, {3, "x"}, {9, "x"}}));
    write("src/crlf.ts", "one\r\ntwo\r\nthree\r\n");
    git("add -A");
    git("commit -q -m one");
    git("checkout -q -b release/2.0");
    write("src/a.ts", lines(20, {{14, "const x = 1;"}, {8, "twin"}, {12, "twin"}}));
    git("commit -q -am two");
    git("checkout -q main");
    p.write("project.json", Json{{"repos", {{{"name", "web"}, {"path", repo.string()}, {"defaultBranch", "main"}}}}});
  }

  // `count` lines "line <n>", with some replaced.
  static std::string lines(int count, std::map<int, std::string> set) {
    std::string out;
    // The count check comes first because set[n] would insert an empty string for a missing n.
    for (int n = 1; n <= count; ++n) out += (set.count(n) ? set[n] : "line " + std::to_string(n)) + "\n";
    return out;
  }
  void write(const std::string& path, const std::string& text) const { testkit::write_file(repo / path, text); }
  // The identity is passed on the command line so that commits work on a machine with no git user
  // configured. The arguments reach the shell unquoted. ASSERT_EQ needs a function returning void,
  // so it can stand here but not in the constructor.
  void git(const std::string& args) const {
    std::string cmd = "git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // A comments file of repo web at `branch`, as the app writes it.
  void comments(const std::string& file, const Json& list) const {
    // The caller passes the file name already encoded, such as release%2F2.0.json; a plain slash
    // would make a subfolder.
    p.write("comments/web/" + file, Json{{"comments", list}});
  }
};

Json comment(const std::string& id, const std::string& path, int line, const std::string& context,
             const std::string& branch = "release/2.0") {
  return Json{{"id", id},
              {"anchor", {{"repo", "web"}, {"branch", branch}, {"path", path}, {"line", line}, {"context", context}}},
              {"body", "Look"}};
}

TEST(RepoComments, FileNamesEncodeSlashAndPercent) {
  Project p;
  EXPECT_EQ(mcp::repo_comments::file(p.ctx, "web", "release/2.0"), p.ctx.project / "comments/web/release%2F2.0.json");
  // The percent sign has to be encoded as well, or a branch "a%2Fb" and a branch "a/b" would share
  // one file. Here "50%/x" becomes "50%25%2Fx".
  EXPECT_EQ(mcp::repo_comments::file(p.ctx, "a%b/c", "50%/x"), p.ctx.project / "comments/a%25b%2Fc/50%25%2Fx.json");
}

// The recorded line only chooses between lines that read exactly like the quote. With q at 1 and 4
// and 3 recorded, the distances are 2 and 1, so 4 wins; with no matching line there is no answer,
// however close the old line is.
TEST(RepoComments, LineNowFollowsTheQuote) {
  struct Case {
    const char* name;
    const char* text;
    const char* context;
    std::size_t recorded;
    std::optional<std::size_t> now;
  } cases[] = {
      {"moved down", "a\nb\nc\nq\n", "q", 1, 4},
      {"nearest twin", "q\nx\nq\n", "q", 2, 1},  // a tie takes the smaller
      {"nearest after", "q\nx\nx\nq\n", "q", 3, 4},
      {"typed over", "a\nb\n", "q", 1, std::nullopt},
      {"crlf", "a\r\nq\r\n", "q", 1, 2},
      {"no empty last line", "a\n", "", 2, std::nullopt},
      {"an empty line inside", "a\n\nb", "", 1, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::repo_comments::line_now(c.text, c.context, c.recorded), c.now) << c.name;
}

TEST(RepoComments, ReadAtABranch) {
  RepoProject r;
  // The four cases in order: moved from 10 to 14, tied twins giving 8, a file the branch lacks,
  // and a quote no line carries. The last two stay in the list with a null lineNow.
  r.comments("release%2F2.0.json",
             {comment("k1", "src/a.ts", 10, "const x = 1;"), comment("k2", "src/a.ts", 10, "twin"),
              comment("k3", "src/gone.ts", 2, "line 2"), comment("k4", "src/a.ts", 5, "typed over")});
  auto got = mcp::repo_comments::get_repo_comments(r.p.ctx, Json{{"repo", "web"}, {"branch", " release/2.0 "}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["repo"], "web");
  EXPECT_EQ((*got)["branch"], "release/2.0");
  std::vector<Json> now;
  for (const auto& c : (*got)["comments"]) now.push_back(c["lineNow"]);
  EXPECT_EQ(now, (std::vector<Json>{14, 8, nullptr, nullptr}));
  EXPECT_EQ((*got)["comments"][0].back(), 14) << "lineNow comes after the comment's keys";

  // The path filter is trimmed and loses its "./" before it is compared. A comment on a missing
  // file can still be asked for.
  auto filtered = mcp::repo_comments::get_repo_comments(
      r.p.ctx, Json{{"repo", "web"}, {"branch", "release/2.0"}, {"path", " ./src/gone.ts"}});
  ASSERT_TRUE(filtered) << filtered.error();
  ASSERT_EQ((*filtered)["comments"].size(), 1u);
  EXPECT_EQ((*filtered)["comments"][0]["id"], "k3");

  // No branch: the default one, whose file has no comments yet.
  auto main = mcp::repo_comments::get_repo_comments(r.p.ctx, Json{{"repo", "web"}, {"branch", ""}});
  ASSERT_TRUE(main) << main.error();
  EXPECT_EQ(main->dump(), R"({"repo":"web","branch":"main","comments":[]})");
}

TEST(RepoComments, Refusals) {
  RepoProject r;
  testkit::write_file(r.p.ctx.project / "comments/web/main.json", "{");
  struct Case {
    const char* name;
    Json args;
    std::string refusal;
  } cases[] = {
      {"unknown repo", {{"repo", "app"}}, "This project has no repo called app. It has: web"},
      {"no branch", {{"repo", "web"}, {"branch", "nope"}}, "web has no branch nope."},
      {"an option", {{"repo", "web"}, {"branch", "-x"}}, "web has no branch -x."},
      {"broken file", {{"repo", "web"}}, (r.p.ctx.project / "comments/web/main.json").string() + ": "},
  };
  for (const auto& c : cases) {
    auto got = mcp::repo_comments::get_repo_comments(r.p.ctx, c.args);
    ASSERT_FALSE(got) << c.name;
    // Only the start is compared, since the parser's own message follows the path of the broken
    // file.
    EXPECT_EQ(got.error().substr(0, c.refusal.size()), c.refusal) << c.name;
  }
  // A branch that could be an option never reaches git: with no git to run, the answer is the same.
  const char* path = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  auto dash = mcp::repo_comments::add_repo_comment(
      r.p.ctx, Json{{"repo", "web"}, {"branch", "-x"}, {"path", "src/a.ts"}, {"context", "x"}, {"body", "b"}});
  // Restored before the assertion, because a failed ASSERT leaves the test at once and later tests
  // need git on the PATH.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(dash);
  EXPECT_EQ(dash.error(), "web has no branch -x.");

  r.p.write("project.json", Json{{"repos", {{{"name", "web"}, {"path", "/nowhere/web"}}}}});
  auto moved = mcp::repo_comments::get_repo_comments(r.p.ctx, Json{{"repo", "web"}});
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "web is registered at /nowhere/web, and there is nothing there.");
}

TEST(RepoComments, AddAnchorsOnTheQuotedLine) {
  RepoProject r;
  struct Case {
    const char* name;
    Json args;
    std::string refusal;  // empty: the comment lands on `line`
    std::size_t line;
  } cases[] = {
      {"once, a wrong line ignored", {{"path", "./src/a.ts"}, {"context", "const x = 1;"}, {"line", 3}}, "", 10},
      {"twice, no line",
       {{"path", "src/a.ts"}, {"context", "x"}},
       "src/a.ts has 2 lines reading `x` — 3, 9. Pass line with the one you mean.",
       0},
      {"twice, a line that is neither",
       {{"path", "src/a.ts"}, {"context", "x"}, {"line", 4}},
       "src/a.ts has 2 lines reading `x` — 3, 9. Pass line with the one you mean.",
       0},
      {"twice, the line named", {{"path", "src/a.ts"}, {"context", "x"}, {"line", 9}}, "", 9},
      {"crlf", {{"path", "src/crlf.ts"}, {"context", "two"}}, "", 2},
      {"not quoted exactly",
       {{"path", "src/a.ts"}, {"context", " x"}},
       "src/a.ts at main has no line reading ` x`. Copy the whole line rather than retyping it — a quote that is off "
       "by "
       "a space matches nothing.",
       0},
      {"no such file", {{"path", "src/b.ts"}, {"context", "x"}}, "No src/b.ts in web at main.", 0},
      {"blank body",
       {{"path", "src/a.ts"}, {"context", "x"}, {"body", " \n"}},
       "A comment with nothing in it says nothing.",
       0},
  };
  for (auto& c : cases) {
    c.args["repo"] = "web";
    // Only a missing body is filled in, so the blank one reaches the tool as written.
    if (!c.args.contains("body")) c.args["body"] = "Rename it.";
    auto before = r.p.lines();
    auto got = mcp::repo_comments::add_repo_comment(r.p.ctx, c.args);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    auto events = r.p.logged();
    // One accepted call appends exactly one event, and its id is the one handed back to the
    // caller.
    ASSERT_EQ(events.size(), before + 1) << c.name;
    const Json& e = events.back();
    EXPECT_EQ(e["type"], "repoComment");
    EXPECT_EQ(e["id"], (*got)["comment"]);
    EXPECT_EQ(e["anchor"]["line"], c.line) << c.name;
    EXPECT_EQ(e["anchor"]["branch"], "main");
    EXPECT_EQ((*got)["note"],
              "Written to the log. The app picks it up from the log. Nothing here can tell you when it "
              "does, or whether it already has. It lands in Files mode on " +
                  e["anchor"]["path"].get<std::string>() + ":" + std::to_string(c.line) +
                  ". Resolving it and removing it are the human's.");
  }
  auto last = r.p.logged().back();
  std::vector<std::string> keys;
  for (const auto& [k, v] : last["anchor"].items()) keys.push_back(k);
  // Keys are compared as a list, so their order in the logged anchor is checked too.
  EXPECT_EQ(keys, (std::vector<std::string>{"repo", "branch", "path", "line", "context"}));
}

TEST(RepoComments, Holder) {
  Project p;
  // Finding no holder is a success with an empty optional, distinct from an error.
  EXPECT_EQ(*mcp::repo_comments::holder(p.ctx, "k1"), std::nullopt);
  p.write("comments/web/feature%2Fx.json",
          {{"comments", {{{"id", "k1"}, {"anchor", {{"repo", "web"}, {"branch", "feature/x"}, {"line", 3}}}}}}});
  auto h = mcp::repo_comments::holder(p.ctx, "k1");
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->repo, "web");
  EXPECT_EQ((*h)->branch, "feature/x");
  EXPECT_EQ(*mcp::repo_comments::holder(p.ctx, "k2"), std::nullopt);
  testkit::write_file(p.ctx.project / "comments/api/main.json", "{");
  // With one file unreadable, k2 might be in it, so the search reports an error instead of saying
  // that nobody holds it.
  EXPECT_FALSE(mcp::repo_comments::holder(p.ctx, "k2"));
}

}  // namespace
