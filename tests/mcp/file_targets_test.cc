/*
 * Checks that show_file turns down a target with the exact text the caller sees. Each row is a
 * JSON target and its expected refusal, run against one project whose repo folders are missing.
 * The rows about path and line numbers name web, so they also show that these checks come before
 * the look at the disk.
 */
#include "mcp/library/file_targets.h"

#include <gtest/gtest.h>

#include "mcp/project_fixture.h"

namespace {

using fixture::Project;
using mcp::Json;

// The checks made before git runs; the repo folders of the standard project do not exist.
TEST(FileTarget, ChecksBeforeGit) {
  Project p("", mcp::Role::assistant);
  p.write("project.json", fixture::standard_project());
  struct Case {
    const char* name;
    const char* target;
    const char* refusal;
  } cases[] = {
      {"unknown repo", R"({"repo": "app", "path": "a"})",
       "This project has no repo called app. It has: web, api, tools"},
      {"only ./", R"({"repo": "web", "path": " ./ "})", "Name the file, relative to the repo — e.g. src/review.ts."},
      {"absolute", R"({"repo": "web", "path": "/etc/passwd"})",
       "/etc/passwd is an absolute path. Name the file relative to the repo — e.g. src/review.ts."},
      {"line 0", R"({"repo": "web", "path": "a", "line": 0})", "line is the line to scroll to, counted from 1."},
      {"backwards", R"({"repo": "web", "path": "a", "line": 5, "endLine": 3})",
       "endLine is 3 and line is 5. A range runs forwards."},
      {"end alone", R"({"repo": "web", "path": "a", "endLine": 3})",
       "endLine ends a range, so it needs a line for the range to start at."},
      {"folder gone", R"({"repo": "web", "path": "./././a", "line": 5, "endLine": 5})",
       "web is registered at /src/web, and there is nothing there. The pane reads the repo off disk, so nothing can be "
       "opened until the path is corrected."},
      {"extra key", R"({"repo": "web", "path": "a", "column": 1})",
       "unknown field `column`, expected one of `repo`, `path`, `line`, `endLine`"},
  };
  for (const auto& c : cases) {
    auto r = mcp::files::show_file(p.ctx, Json::parse(c.target));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.refusal) << c.name;
  }
}

}  // namespace
