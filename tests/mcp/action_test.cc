#include "mcp/action.h"

#include <gtest/gtest.h>

#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;

struct ActionRun {
  testkit::TempDir dir;
  mcp::Ctx ctx;
  explicit ActionRun(const char* notes) {
    ctx.project = dir.path();
    ctx.role = mcp::Role::action;
    if (notes) ctx.notes = notes;
  }
  Result<Json> remember(const std::string& notes) { return mcp::action::remember(ctx, Json{{"notes", notes}}); }
};

TEST(Remember, Saves) {
  ActionRun run("actions/lint.notes.md");
  auto r = run.remember("  user id: 42\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"saved":11,"note":"Saved. The next run starts with these notes, and they replace what was kept before."})");
  EXPECT_EQ(testkit::read_file(run.dir.path() / "actions/lint.notes.md"), "user id: 42\n");
  EXPECT_FALSE(fs::exists(run.dir.path() / "actions/lint.notes.md.part"));

  // Counted in characters, not bytes: 4000 is kept, 4001 is refused and the old notes stay.
  std::string most;
  for (int i = 0; i < 4000; ++i) most += "é";
  r = run.remember(most);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["saved"], 4000);
  r = run.remember(most + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "These notes are 4001 characters, and the most kept is 4000. Keep the facts the next run needs, one short line each.");
  EXPECT_EQ(testkit::read_file(run.dir.path() / "actions/lint.notes.md"), most + "\n");
}

TEST(Remember, BlankNotesClear) {
  ActionRun run("dashboard/sales-2.notes.md");
  testkit::write_file(run.dir.path() / "dashboard/sales-2.notes.md", "old\n");
  for (int i = 0; i < 2; ++i) {  // a second clear finds nothing, and that is fine
    auto r = run.remember(" \n\t ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"cleared":true,"note":"The notes are cleared. The next run starts with none."})");
    EXPECT_FALSE(fs::exists(run.dir.path() / "dashboard/sales-2.notes.md"));
  }
}

TEST(Remember, Refusals) {
  struct Case {
    const char* notes_path;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {nullptr, Json{{"notes", "x"}}, "This turn keeps no notes. Only a prompt action or a prompt tile does."},
      {"actions/lint.notes.md", Json::object(), "missing field `notes`"},
      {nullptr, Json{{"note", "x"}}, "unknown field `note`, expected `notes`"},
      {"notes/lint.notes.md", Json{{"notes", "x"}}, "notes/lint.notes.md is not a notes file Morvex keeps."},
      {"actions/Lint.notes.md", Json{{"notes", "x"}}, "actions/Lint.notes.md is not a notes file Morvex keeps."},
      {"actions/.notes.md", Json{{"notes", "x"}}, "actions/.notes.md is not a notes file Morvex keeps."},
      {"actions/../x.notes.md", Json{{"notes", "x"}}, "actions/../x.notes.md is not a notes file Morvex keeps."},
      {"actions/a/b.notes.md", Json{{"notes", "x"}}, "actions/a/b.notes.md is not a notes file Morvex keeps."},
      {"actions/lint.md", Json{{"notes", "x"}}, "actions/lint.md is not a notes file Morvex keeps."},
      {"/actions/lint.notes.md", Json{{"notes", "x"}}, "/actions/lint.notes.md is not a notes file Morvex keeps."},
  };
  for (const auto& c : cases) {
    ActionRun run(c.notes_path);
    auto r = mcp::action::remember(run.ctx, c.args);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::is_empty(run.dir.path())) << c.error;
  }
}

TEST(Remember, FileErrorsNameThePath) {
  ActionRun run("actions/lint.notes.md");
  testkit::write_file(run.dir.path() / "actions", "a file where the folder should be");
  auto r = run.remember("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (run.dir.path() / "actions").string() + ": Not a directory (os error 20)");
}

}  // namespace
