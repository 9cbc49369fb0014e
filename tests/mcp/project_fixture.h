#pragma once
// A project folder in a temporary folder, with the context of an agent working on it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mcp/args.h"
#include "mcp/board.h"
#include "mcp/ctx.h"
#include "mcp/json.h"
#include "mcp/text.h"
#include "result.h"
#include "support/temp.h"

namespace fixture {

using mcp::Json;

struct Project {
  testkit::TempDir dir{"morvex-mcp"};
  mcp::Ctx ctx;

  explicit Project(std::string task = "c0000001", mcp::Role role = mcp::Role::card) {
    ctx.project = dir.path() / "project";
    ctx.events = ctx.project / "events";
    ctx.task = std::move(task);
    ctx.role = role;
    std::filesystem::create_directories(ctx.events);
  }

  // Replaced by rename, as the app writes every project file.
  void write(const std::string& name, const Json& value) const {
    const auto path = ctx.project / name;
    testkit::write_file(path.string() + ".new", value.dump(2) + "\n");
    std::filesystem::rename(path.string() + ".new", path);
  }
  void touch(const std::string& name) const { testkit::write_file(ctx.project / name, "x"); }

  std::filesystem::path log() const { return *ctx.log_path(); }
  // Appends raw lines to this agent's own log.
  void append(const std::vector<std::string>& lines) const {
    std::string text = testkit::read_file(log());
    for (const auto& l : lines) text += l + "\n";
    testkit::write_file(log(), text);
  }
  void append_events(const std::vector<Json>& events) const {
    std::vector<std::string> lines;
    for (const auto& e : events) lines.push_back(Json{{"at", 1700000000}, {"morvex", e}}.dump());
    append(lines);
  }
  // How many lines the own log holds (none before it exists).
  std::size_t lines() const { return std::filesystem::exists(log()) ? logged().size() : 0; }
  // Runs a tool; its refusal text, or the result as JSON text. A refusal must have logged nothing.
  std::string run(Result<Json> (*tool)(mcp::Ctx&, const Json&), const Json& args) {
    std::size_t before = lines();
    auto r = tool(ctx, args);
    if (!r) {
      EXPECT_EQ(lines(), before) << "a refusal filed something: " << r.error();
      return r.error();
    }
    return r->dump();
  }
  // The "morvex" member of every line of the own log.
  std::vector<Json> logged() const {
    std::vector<Json> out;
    std::string text = testkit::read_file(log());
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      auto line = Json::parse(text.substr(start, end - start));
      out.push_back(line["morvex"]);
      start = end + 1;
    }
    return out;
  }
};

// A card record with the keys most tests need.
inline Json card(const std::string& id, const std::string& title, const std::string& column,
                 std::vector<std::string> repos = {"web"}) {
  return Json{{"id", id},         {"title", title}, {"body", "Body of " + title},
              {"column", column}, {"repos", repos}, {"createdAt", "2025-01-31T09:05:00.000Z"}};
}

// project.json: repos web, api (read-only) and tools; two columns of the project's own, one with
// an anchor that places it nowhere; a per-repo url field and a text field.
inline Json standard_project() {
  return Json::parse(R"({
    "name": "Shop",
    "repos": [
      {"name": "web", "path": "/src/web", "defaultBranch": "main"},
      {"name": "api", "path": "/src/api", "readOnly": true},
      {"name": "tools", "path": "/src/tools", "readOnly": ""}
    ],
    "columns": [
      {"id": "qa", "name": "QA", "after": "review"},
      {"id": "triage", "name": "Triage", "after": "backlog"},
      {"id": "limbo", "name": "Limbo", "after": "ready"},
      {"id": "ship", "name": "", "after": "approved"}
    ],
    "fields": [
      {"name": "PR", "kind": "url", "perRepo": true},
      {"name": "Due date"}
    ]
  })");
}

}  // namespace fixture
