#include "mcp/readers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "mcp/content.h"
#include "mcp/library/documents.h"
#include "mcp/library/library_files.h"
#include "mcp/library/pages.h"
#include "mcp/project_fixture.h"
#include "mcp/sketches/sketches.h"
#include "mcp/tasks/task_views.h"
#include "paths.h"

namespace {

using fixture::card;
using fixture::Project;
using mcp::Json;
using Ids = std::vector<std::string>;

TEST(Readers, ColumnsInBoardOrder) {
  Project p;
  // Without project.json only the fixed columns exist; labels need no file.
  EXPECT_EQ(mcp::columns(p.ctx), (Ids{"backlog", "ready", "development", "review", "approved", "done"}));
  EXPECT_EQ(mcp::column_label(p.ctx, "development"), "Development");
  Json project = fixture::standard_project();
  project["columns"].push_back({{"id", "qa"}, {"name", "Second QA"}, {"after", "backlog"}});
  p.write("project.json", project);
  // "limbo" sits after "ready", which is no anchor: it is left out. "qa" keeps its first place.
  EXPECT_EQ(mcp::columns(p.ctx),
            (Ids{"backlog", "triage", "qa", "ready", "development", "review", "approved", "ship", "done"}));
  EXPECT_EQ(mcp::column_label(p.ctx, "qa"), "QA");
  EXPECT_EQ(mcp::column_label(p.ctx, "ship"), "ship");  // an empty name shows the id
  EXPECT_EQ(mcp::column_label(p.ctx, "gone"), "gone");
  testkit::write_file(p.ctx.project / "project.json", "{not json");
  EXPECT_EQ(mcp::columns(p.ctx).size(), 6u);
  EXPECT_EQ(mcp::column_label(p.ctx, "qa"), "qa");
}

TEST(Readers, ColumnsWithThisAgentsProposals) {
  Project p("", mcp::Role::assistant);
  p.write("project.json", fixture::standard_project());
  auto set_column = [](const std::string& id, Json column) {
    return Json{{"type", "propose"}, {"id", id}, {"tool", "set_column"}, {"args", {{"column", column}}}};
  };
  p.append_events({
      set_column("p1", {{"name", "Code Review!!"}, {"after", "review"}}),
      set_column("p2", {{"name", "code review"}, {"after", "backlog"}}),
      set_column("p3", {{"id", "qa"}, {"name", "QA two"}, {"after", "approved"}}),  // edits a column: no new id
      set_column("p4", {{"name", "Triage"}, {"after", "approved"}}),
      set_column("p5", {{"name", "Answered"}, {"after", "approved"}}),
      {{"type", "answer"}, {"proposal", "p5"}, {"ok", true}},
  });
  EXPECT_EQ(mcp::columns_with_proposed(p.ctx),
            (Ids{"backlog", "triage", "code-review-2", "ready", "development", "review", "qa", "code-review",
                 "approved", "ship", "triage-2", "done"}));
  // An unreadable log counts as no proposals; an unreadable project as no columns of its own.
  std::filesystem::remove(p.log());
  std::filesystem::create_directory(p.log());
  testkit::write_file(p.ctx.project / "project.json", "[");
  EXPECT_EQ(mcp::columns_with_proposed(p.ctx).size(), 6u);
}

TEST(Readers, OwnLinesAndOpenProposals) {
  Project p;
  EXPECT_EQ((*mcp::own_summary(p.ctx))->count, 0u);                    // no log yet
  p.append({R"({"at":1,"morvex":{"type":"answer","proposal":"a1"}})",  // answers a proposal filed later
            "", "not json", R"({"at":2,"agent":"claude","hook":{"hook_event_name":"Stop"}})",
            R"({"at":3,"morvex":{"type":"propose","id":"a1","tool":"delete_task","args":{"id":"x"}}})",
            R"({"at":4,"morvex":{"type":"propose","id":"a2","tool":"reset_task"}})",
            R"({"at":5,"morvex":{"type":"propose","id":"a3","tool":"delete_task","args":{"id":"y"}}})",
            R"({"at":6,"morvex":{"type":"answer","proposal":"a3","ok":false}})"});
  auto lines = mcp::own_summary(p.ctx);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ((*lines)->count, 7u);  // the empty line does not count
  auto open = mcp::open_proposals_of(p.ctx, {"delete_task", "reset_task"});
  ASSERT_TRUE(open) << open.error();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].id, "a1");
  EXPECT_EQ((*open)[0].args, Json({{"id", "x"}}));
  EXPECT_EQ((*open)[1].tool, "reset_task");
  EXPECT_TRUE((*open)[1].args.is_null());
  EXPECT_EQ(mcp::open_proposals(p.ctx, "reset_task")->size(), 1u);

  // A card id that would leave the events folder is refused before it becomes a path.
  p.ctx.task = "../../etc/passwd";
  EXPECT_EQ(mcp::own_summary(p.ctx).error(), "not a card id: ../../etc/passwd");
}

TEST(Readers, CardsStillComingFromTheLog) {
  Project p("c0000001");
  Json mine = card("c0000001", "Mine", "development");
  mine["consumedEvents"] = 2;
  Json board = {{"version", 2}, {"tasks", {mine, card("b0000001", "On board", "backlog")}}};
  p.write("board.json", board);
  auto create = [](const std::string& id, const std::string& title) {
    return Json{{"type", "create"}, {"id", id}, {"title", title}, {"body", ""}, {"repos", {"web"}}, {"start", false}};
  };
  p.append_events({create("f0000001", "Consumed"),
                   {{"type", "sent"}},
                   create("f0000002", "Fresh"),
                   create("b0000001", "Already on board")});
  auto coming = mcp::coming(p.ctx, board);
  ASSERT_TRUE(coming) << coming.error();
  ASSERT_EQ(coming->size(), 1u);
  EXPECT_EQ((*coming)[0]["id"], "f0000002");

  // A count past the end of the log means the log was cut back: it is read from its start.
  board["tasks"][0]["consumedEvents"] = 5;
  p.write("board.json", board);
  p.append({""});
  auto all = mcp::cards(p.ctx);
  ASSERT_TRUE(all) << all.error();
  Ids ids;
  for (const auto& c : *all) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (Ids{"c0000001", "b0000001", "f0000001", "f0000002"}));
  // Counts that are not whole non-negative numbers count as 0.
  for (Json count : {Json(-1), Json(1.0), Json("2")}) {
    board["tasks"][0]["consumedEvents"] = count;
    EXPECT_EQ(mcp::coming(p.ctx, board)->size(), 2u) << count.dump();
  }

  EXPECT_EQ((*mcp::find(p.ctx, "f0000002"))["title"], "Fresh");
  EXPECT_EQ(mcp::on_board(p.ctx, "f0000002").error(),
            "Task f0000002 is Fresh. It was filed to the log. The board has not read it yet. Try again in a moment.");
  EXPECT_EQ((*mcp::on_board(p.ctx, "b0000001"))["title"], "On board");
  EXPECT_EQ(mcp::find(p.ctx, "zzz").error(), "No card with ID zzz exists on this board.");
  EXPECT_EQ(mcp::on_board(p.ctx, "zzz").error(), "No card with ID zzz exists on this board.");
}

TEST(Readers, AssistantLogCountsFromTheAssistantRecord) {
  Project p("c0000001", mcp::Role::assistant);  // the assistant writes its own log whatever the card id
  Json board = {{"version", 2}, {"tasks", Json::array()}, {"assistant", {{"consumedEvents", 1}}}};
  p.append_events(
      {{{"type", "create"}, {"id", "a0000001"}}, {{"type", "create"}, {"id", "a0000002"}, {"start", true}}});
  EXPECT_EQ(p.log().filename(), "assistant.jsonl");
  auto coming = mcp::coming(p.ctx, board);
  ASSERT_EQ(coming->size(), 1u);
  EXPECT_EQ((*coming)[0]["column"], "ready");
}

// A running server reads its own log once: a later call parses only what was appended, so its cost
// follows the new lines, not the log's history. A log rewritten or cut back is read from its start.
TEST(Readers, TheOwnLogIsReadOnlyWhereItGrew) {
  Project p("", mcp::Role::assistant);
  Json board = {{"version", 2}, {"tasks", Json::array()}, {"assistant", {{"consumedEvents", 0}}}};
  auto propose = [](const std::string& id) {
    return Json{{"type", "propose"}, {"id", id}, {"tool", "set_column"}, {"args", {{"column", {{"name", id}}}}}};
  };
  auto answer = [](const std::string& id) { return Json{{"type", "answer"}, {"proposal", id}, {"ok", true}}; };
  auto create = [](const std::string& id) { return Json{{"type", "create"}, {"id", id}, {"title", id}}; };
  std::vector<Json> history;
  for (int i = 0; i < 300; ++i) {
    std::string id = "h" + std::to_string(i);
    history.push_back(propose(id));
    history.push_back(answer(id));
    history.push_back({{"type", "sent"}});
  }
  history.push_back(propose("kept"));  // filed long ago, put to the human, still open
  history.push_back(create("c0000001"));
  p.append_events(history);
  auto open_ids = [&] {
    std::vector<std::string> ids;
    auto open = mcp::open_proposals(p.ctx, "set_column");
    EXPECT_TRUE(open) << open.error();
    if (open)
      for (const auto& q : *open) ids.push_back(q.id);
    return ids;
  };
  auto coming_ids = [&] {
    std::vector<std::string> ids;
    auto coming = mcp::coming(p.ctx, board);
    EXPECT_TRUE(coming) << coming.error();
    if (coming)
      for (const auto& c : *coming) ids.push_back(c["id"]);
    return ids;
  };
  auto parsed_by = [](auto&& read) {
    std::size_t before = mcp::own_log::parsed_lines();
    read();
    return mcp::own_log::parsed_lines() - before;
  };
  std::vector<std::string> open;
  EXPECT_GE(parsed_by([&] { open = open_ids(); }), 600u);
  EXPECT_EQ(open, (Ids{"kept"}));

  p.append_events({propose("new"), {{"type", "sent"}}, create("c0000002")});
  board["assistant"]["consumedEvents"] = 902;  // the app has read up to the first card
  std::vector<std::string> coming;
  // The two new lines that may matter, then each answer's line read back: no history.
  EXPECT_LE(parsed_by([&] {
              open = open_ids();
              coming = coming_ids();
            }),
            5u);
  EXPECT_EQ(open, (Ids{"kept", "new"}));
  EXPECT_EQ(coming, (Ids{"c0000002"}));

  // A last line without its "\n" counts now and is read again once it is finished.
  testkit::write_file(p.log(),
                      testkit::read_file(p.log()) + R"({"at":1,"morvex":{"type":"answer","proposal":"kept"}})");
  EXPECT_EQ(open_ids(), (Ids{"new"}));
  p.append({""});
  EXPECT_EQ(open_ids(), (Ids{"new"}));
  EXPECT_EQ((*mcp::own_summary(p.ctx))->count, 906u);

  // Rewritten in place with other lines: "kept" becomes "gone" (its answer, the last line read,
  // with it) and "new" becomes "neo"; then cut back.
  std::string text = testkit::read_file(p.log());
  for (auto [from, to] : {std::pair{"\"kept\"", "\"gone\""}, std::pair{"\"new\"", "\"neo\""}})
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
      text.replace(at, std::string_view(from).size(), to);
  testkit::write_file(p.log(), text + "\n");
  EXPECT_EQ(open_ids(), (Ids{"neo"}));
  testkit::write_file(p.log(), "");
  p.append_events({propose("fresh")});
  EXPECT_EQ(open_ids(), (Ids{"fresh"}));
  board["assistant"]["consumedEvents"] = 0;
  EXPECT_TRUE(coming_ids().empty());
}

// Lines far past what the server writes count as lines and are never held whole: a log that one
// huge line made larger than any read limit still answers, and the proposals after it are open.
TEST(Readers, AnOversizedLineCountsAndSaysNothing) {
  Project p("", mcp::Role::assistant);
  std::string huge = R"({"at":1,"morvex":{"type":"propose","id":"big","tool":"set_column","args":{"pad":")" +
                     std::string(mcp::own_log::kLineLimit, 'x') + "\"}}}";
  p.append({huge});
  p.append_events({{{"type", "propose"}, {"id", "small"}, {"tool", "set_column"}, {"args", Json::object()}}});
  auto open = mcp::open_proposals(p.ctx, "set_column");
  ASSERT_TRUE(open) << open.error();
  ASSERT_EQ(open->size(), 1u);
  EXPECT_EQ((*open)[0].id, "small");
  EXPECT_EQ((*mcp::own_summary(p.ctx))->count, 2u);
}

// A running server keeps the parsed board, but every change on disk reaches the next call: one
// that keeps the size and the modification time (a rename brings a new inode), and in-place ones.
TEST(Readers, ABoardChangedOnDiskIsReadAgain) {
  Project p;
  const auto board = p.ctx.project / "board.json";
  auto title = [&] { return (*mcp::find(p.ctx, "t0000001"))["title"].get<std::string>(); };
  auto write_board = [&](const std::string& t) { p.write("board.json", {{"tasks", {card("t0000001", t, "ready")}}}); };
  auto mtime = [&] {
    struct stat st;
    EXPECT_EQ(stat(board.c_str(), &st), 0);
    return st.st_mtim;
  };
  auto set_mtime = [&](struct timespec t) {
    struct timespec both[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, board.c_str(), both, 0), 0);
  };
  write_board("aaaa");
  EXPECT_EQ(title(), "aaaa");
  EXPECT_EQ(title(), "aaaa");  // served again from the parse

  // Same size, same second and nanosecond: only the inode tells.
  const auto before = mtime();
  write_board("bbbb");
  set_mtime(before);
  EXPECT_EQ(title(), "bbbb");

  // Written in place: the size tells, or the modification time.
  std::string text = testkit::read_file(board);
  text.replace(text.find("bbbb"), 4, "cccccc");
  testkit::write_file(board, text);
  EXPECT_EQ(title(), "cccccc");
  text.replace(text.find("cccccc"), 6, "dddddd");
  const auto same_size = mtime();
  testkit::write_file(board, text);
  set_mtime({same_size.tv_sec + 1, same_size.tv_nsec});
  EXPECT_EQ(title(), "dddddd");

  // Gone, then broken: errors, never the old board.
  std::filesystem::remove(board);
  EXPECT_FALSE(mcp::find(p.ctx, "t0000001"));
  testkit::write_file(board, "{");
  EXPECT_FALSE(mcp::find(p.ctx, "t0000001"));
}

// The task list walks the shared parse: every caller sees the board as it is on disk, and a
// caller's list stays whole while the file is replaced under it.
TEST(Readers, TaskListsFollowTheBoard) {
  Project p;
  auto board_of = [](int generation, int count) {
    Json tasks = Json::array();
    for (int i = 0; i < count; ++i)
      tasks.push_back(card("t" + std::to_string(1000000 + i), "gen " + std::to_string(generation), "ready"));
    return Json{{"tasks", tasks}};
  };
  auto listed = [&] { return *mcp::tasks::list_tasks(p.ctx, Json::object()); };
  p.write("board.json", board_of(1, 3));
  EXPECT_EQ(listed()["count"], 3);
  auto first = mcp::read_tasks(p.ctx), again = mcp::read_tasks(p.ctx);
  EXPECT_EQ(first->get(), again->get()) << "the same parse, not a copy";
  p.write("board.json", board_of(2, 5));
  EXPECT_EQ(listed()["count"], 5);
  EXPECT_EQ(listed()["tasks"][0]["title"], "gen 2");
  EXPECT_EQ((**first)[0]["title"], "gen 1") << "a list already read stays as it was";

  // Readers on four threads while the board is replaced 40 times: each list is one board whole.
  p.write("board.json", board_of(9, 9 % 7 + 1));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        auto tasks = mcp::read_tasks(p.ctx);
        if (!tasks) continue;
        const Json& list = **tasks;
        std::string title = list.empty() ? "" : list[0]["title"].get<std::string>();
        int generation = std::stoi(title.substr(4));
        if (list.size() != static_cast<std::size_t>(generation % 7 + 1)) ++torn;
        for (const auto& c : list) torn += c["title"] != title;
        ++reads;
      }
    });
  }
  for (int g = 10; g < 50; ++g) {
    p.write("board.json", board_of(g, g % 7 + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(listed()["count"], 49 % 7 + 1);
  EXPECT_EQ(listed()["tasks"][0]["title"], "gen 49");
}

TEST(Readers, FileFailures) {
  Project p;
  std::string board = (p.ctx.project / "board.json").string();
  EXPECT_EQ(mcp::cards(p.ctx).error(), paths::sys_error(board, ENOENT));
  EXPECT_EQ(mcp::on_board(p.ctx, "x").error(), paths::sys_error(board, ENOENT));
  testkit::write_file(p.ctx.project / "board.json", "{\"tasks\": [}");
  EXPECT_EQ(mcp::read_tasks(p.ctx).error().rfind(board + ": ", 0), 0u);
  p.write("board.json", {{"version", 2}});
  EXPECT_EQ(**mcp::read_tasks(p.ctx), Json::array());

  EXPECT_EQ(*mcp::attention(p.ctx), Json::object());  // absent: nobody needs the human
  testkit::write_file(p.ctx.project / "attention.json", "nope");
  EXPECT_FALSE(mcp::attention(p.ctx));
  p.write("attention.json", {{"cards", {1, 2}}});
  EXPECT_EQ(*mcp::attention(p.ctx), Json::object());
  p.write("attention.json", {{"cards", {{"x", {{"reason", "idle"}}}}}});
  EXPECT_EQ((*mcp::attention(p.ctx))["x"]["reason"], "idle");

  std::filesystem::create_directories(p.log());  // a folder where the log should be
  EXPECT_FALSE(mcp::own_summary(p.ctx));
  EXPECT_FALSE(mcp::open_proposals(p.ctx, "delete_task"));
}

TEST(Readers, ReposAndActions) {
  Project p;
  p.write("project.json", {{"name", "x"}});
  EXPECT_EQ(mcp::repo_named(p.ctx, "web").error(), "This project names no repos.");
  EXPECT_EQ(*mcp::actions(p.ctx), Json::array());
  Json project = fixture::standard_project();
  project["repos"].push_back({{"name", "zero"}, {"readOnly", 0}});
  project["repos"].push_back({{"name", "yes"}, {"readOnly", "yes"}});
  project["actions"] = {{{"name", "Merge"}}, {{"kind", "command"}}};
  p.write("project.json", project);
  EXPECT_EQ(*mcp::repo_names(p.ctx), (Ids{"web", "api", "tools", "zero", "yes"}));
  EXPECT_EQ(*mcp::writable_repo_names(p.ctx), (Ids{"web", "tools", "zero"}));
  EXPECT_EQ((*mcp::repo_named(p.ctx, "api"))["path"], "/src/api");
  EXPECT_EQ(mcp::repo_named(p.ctx, "Web").error(),
            "This project has no repo called Web. It has: web, api, tools, zero, yes");
  EXPECT_EQ(*mcp::action_names(p.ctx), (Ids{"Merge", ""}));
}

TEST(Content, ExistenceChecksAndTheirRefusals) {
  Project p;
  EXPECT_EQ(*mcp::documents::known(p.ctx, "plan"), "This project has no document called plan. It has none.");
  p.touch("docs/plan.md");
  p.touch("docs/alpha.md");
  p.touch("docs/.hidden.md");  // listed as ".hidden", a name no tool accepts
  p.touch("pages/home.html");
  p.touch("sketches/flow.json");
  p.touch("files/report.pdf");
  EXPECT_EQ(mcp::documents::known(p.ctx, "plan"), std::nullopt);
  EXPECT_EQ(*mcp::documents::known(p.ctx, "nope"),
            "This project has no document called nope. It has: .hidden, alpha, plan.");
  EXPECT_EQ(*mcp::documents::known(p.ctx, "../docs/plan"),
            "This project has no document called ../docs/plan. It has: .hidden, alpha, plan.");
  EXPECT_EQ(mcp::pages::known(p.ctx, "home"), std::nullopt);
  EXPECT_EQ(*mcp::pages::known(p.ctx, "plan"), "This project has no page called plan. It has: home.");
  EXPECT_EQ(mcp::sketches::known(p.ctx, "flow"), std::nullopt);
  EXPECT_EQ(*mcp::sketches::known(p.ctx, "Flow"), "This project has no sketch called Flow. It has: flow.");
  EXPECT_EQ(mcp::library_files::known(p.ctx, "report.pdf"), std::nullopt);
  EXPECT_EQ(*mcp::library_files::known(p.ctx, "../project.json"),
            "This project has no file called ../project.json. It has: report.pdf.");
  p.touch("files/a\\b.txt");
  EXPECT_EQ(*mcp::library_files::known(p.ctx, "a\\b.txt"),
            "This project has no file called a\\b.txt. It has: a\\b.txt, report.pdf.");
  // What this turn wrote counts as there.
  p.ctx.written_documents.push_back({"draft", std::nullopt});
  p.ctx.drawn.push_back({"new-flow", std::nullopt});
  EXPECT_EQ(mcp::documents::known(p.ctx, "draft"), std::nullopt);
  EXPECT_EQ(mcp::sketches::known(p.ctx, "new-flow"), std::nullopt);
}

}  // namespace
