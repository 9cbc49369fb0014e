/*
 * Pins how board data read from a project folder turns into column orders, repo lists and plain
 * answers. The file-based tests write a file into a temporary folder and call the reader again on
 * the same context, so each call has to see the file as it is now. Column and active-project reads
 * fall back to a default when the file is missing or broken, while repo and raw JSON reads return
 * an error whose text is compared.
 */
#include "mcp/board.h"

#include <gtest/gtest.h>

#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;
using Strings = std::vector<std::string>;

// Starts with an empty folder, so a test that has not called write yet is exercising the
// missing-file case.
struct Project {
  testkit::TempDir dir;
  mcp::Ctx ctx;
  Project() { ctx.project = dir.path(); }
  void write(const char* name, const std::string& text) { testkit::write_file(dir.path() / name, text); }
};

TEST(Board, ColumnOrder) {
  struct Case {
    const char* what;
    const char* customs;
    Strings ids;
  };
  // In the last case the second "qa" is dropped, so the column stays after backlog. The custom
  // "done" takes its place there too, and the fixed "done" no longer appears at the end.
  const Case cases[] = {
      {"fixed only", "[]", {"backlog", "ready", "development", "review", "approved", "done"}},
      {"not a list", "{}", {"backlog", "ready", "development", "review", "approved", "done"}},
      {"each after its anchor, in list order",
       R"([{"id": "qa", "after": "review"}, {"id": "triage", "after": "backlog"}, {"id": "ship", "after": "approved"}, {"id": "qa2", "after": "review"}])",
       {"backlog", "triage", "ready", "development", "review", "qa", "qa2", "approved", "ship", "done"}},
      {"other anchors are left out",
       R"([{"id": "x", "after": "ready"}, {"id": "y"}])",
       {"backlog", "ready", "development", "review", "approved", "done"}},
      {"repeats keep their first place",
       R"([{"id": "qa", "after": "backlog"}, {"id": "qa", "after": "review"}, {"id": "done", "after": "backlog"}])",
       {"backlog", "qa", "done", "ready", "development", "review", "approved"}},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::board::order(Json::parse(c.customs)), c.ids) << c.what;
}

TEST(Board, ColumnsReadTheProject) {
  Project p;
  EXPECT_EQ(mcp::columns(p.ctx).size(), 6u) << "no project.json: the fixed columns";
  p.write("project.json", "not json");
  EXPECT_EQ(mcp::columns(p.ctx).size(), 6u);
  p.write("project.json", R"({"columns": [{"id": "qa", "name": "QA", "after": "review"}]})");
  EXPECT_EQ(mcp::columns(p.ctx), (Strings{"backlog", "ready", "development", "review", "qa", "approved", "done"}));
}

TEST(Board, RepoNames) {
  Project p;
  auto missing = mcp::repo_names(p.ctx);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (p.dir.path() / "project.json").string() + ": No such file or directory (os error 2)");

  p.write("project.json", "{\"repos\": [}");
  auto bad = mcp::repo_names(p.ctx);
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves the rest of the parser's message free.
  EXPECT_EQ(bad.error().rfind((p.dir.path() / "project.json").string() + ": parse error at line 1", 0), 0u)
      << bad.error();
  // 1e400 is well-formed JSON but beyond a double's range of about 1.8e308, so the whole file is
  // refused although its repos list is fine.
  p.write("project.json", R"({"repos": [], "n": 1e400})");
  bad = mcp::repo_names(p.ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (p.dir.path() / "project.json").string() + ": number overflow parsing '1e400'");

  for (const char* no_repos : {"{}", R"({"repos": {}})", "[]"}) {
    p.write("project.json", no_repos);
    auto r = mcp::repo_names(p.ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "This project names no repos.") << no_repos;
  }

  // The entry without a name yields "" in its place instead of being skipped.
  p.write("project.json", R"({"repos": [
    {"name": "api"}, {"name": "web", "readOnly": true}, {"path": "/x"}, {"name": "docs", "readOnly": "yes"},
    {"name": "ops", "readOnly": ""}, {"name": "lib", "readOnly": 0}, {"name": "old", "readOnly": 1}, {"name": "n", "readOnly": null}]})");
  EXPECT_EQ(*mcp::repo_names(p.ctx), (Strings{"api", "web", "", "docs", "ops", "lib", "old", "n"}));
  // readOnly counts by truthiness: true, "yes" and 1 remove web, docs and old, while "", 0, null
  // and a missing key leave the repo writable. Eight names become five.
  EXPECT_EQ(*mcp::writable_repo_names(p.ctx), (Strings{"api", "", "ops", "lib", "n"}));
}

TEST(Board, ReadJson) {
  Project p;
  p.write("board.json", R"({"b": 1, "a": 2})");
  auto board = mcp::read_json(p.ctx, "board.json");
  ASSERT_TRUE(board);
  EXPECT_EQ(board->dump(), R"({"b":1,"a":2})") << "key order is kept";
  auto missing = mcp::read_json(p.ctx, "attention.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (p.dir.path() / "attention.json").string() + ": No such file or directory (os error 2)");
}

TEST(Board, Active) {
  testkit::TempDir root;
  EXPECT_EQ(mcp::board::active(root.path()), Json::object());
  testkit::write_file(root.path() / "active.json", "{broken");
  EXPECT_EQ(mcp::board::active(root.path()), Json::object());
  testkit::write_file(root.path() / "active.json", R"({"activeProjectId": "p1", "zoom": 1})");
  EXPECT_EQ(mcp::board::text(mcp::board::active(root.path()), "activeProjectId"), "p1");
}

TEST(Board, Truthy) {
  // A list or object is set as soon as it has an entry, whatever that entry holds, so [0] passes.
  for (const char* set : {"true", "1", "-2", "0.5", "\"x\"", "[0]", "{\"a\": null}"})
    EXPECT_TRUE(mcp::board::truthy(Json::parse(set))) << set;
  for (const char* unset : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"})
    EXPECT_FALSE(mcp::board::truthy(Json::parse(unset))) << unset;
}

}  // namespace
