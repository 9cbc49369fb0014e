/*
 * Checks the tools an action run works with: notes kept for the next run, guarded git, lenient
 * numbers, and the card tools for reviews, verdicts, fields, links and windows. The card tools
 * answer the caller and append a line to an event log, which the tests read back through
 * `logged()`. The context carries the role, which decides whose card is meant and what may be
 * written. It also holds the review comments filed so far and whether the round was sent, so the
 * order of calls within a turn matters.
 */
#include "mcp/action/action.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mcp/call.h"
#include "mcp/project_fixture.h"
#include "mcp/serve.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;

// A context with an empty project folder and no board, which is enough for `remember`. A null path
// leaves `ctx.notes` unset, which stands for a turn that keeps no notes.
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
  // Surrounding blanks are dropped before counting, so "user id: 42" gives 11. The newline that
  // ends the file is added afterwards and is not part of the count.
  auto r = run.remember("  user id: 42\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"saved":11,"note":"Saved. The next run starts with these notes, and they replace what was kept before."})");
  EXPECT_EQ(testkit::read_file(run.dir.path() / "actions/lint.notes.md"), "user id: 42\n");
  // No partial file may remain next to the notes once the save has succeeded.
  EXPECT_FALSE(fs::exists(run.dir.path() / "actions/lint.notes.md.part"));

  // Counted in characters, not bytes: 4000 is kept, 4001 is refused and the old notes stay.
  std::string most;
  // Each "é" takes two bytes in UTF-8, so this text is 8000 bytes long and still within the limit
  // of 4000 characters.
  for (int i = 0; i < 4000; ++i) most += "é";
  r = run.remember(most);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["saved"], 4000);
  r = run.remember(most + "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "These notes are 4001 characters, and the most kept is 4000. Keep the facts the next run needs, one short "
            "line each.");
  EXPECT_EQ(testkit::read_file(run.dir.path() / "actions/lint.notes.md"), most + "\n");
}

TEST(Remember, BlankNotesClear) {
  ActionRun run("dashboard/sales-2.notes.md");
  testkit::write_file(run.dir.path() / "dashboard/sales-2.notes.md", "old\n");
  for (int i = 0; i < 2; ++i) {  // a second clear finds nothing, and that is fine
    auto r = run.remember(" \n\t ");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(), R"({"cleared":true,"note":"The notes are cleared. The next run starts with none."})");
    // Clearing removes the file and does not leave an empty one behind.
    EXPECT_FALSE(fs::exists(run.dir.path() / "dashboard/sales-2.notes.md"));
  }
}

TEST(Remember, Refusals) {
  // The arguments are checked before the turn: a misspelt field is reported even where no notes
  // are kept. The path must then be relative, lie directly in a known folder, and have a name
  // before `.notes.md`. An upper-case letter, a step up with `..` or a further folder is refused.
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
    // A refusal comes before any folder is made, so even an empty `actions` would fail here.
    EXPECT_TRUE(fs::is_empty(run.dir.path())) << c.error;
  }
}

TEST(Remember, FileErrorsNameThePath) {
  ActionRun run("actions/lint.notes.md");
  // A plain file stands where the folder has to be, so the save fails in the file system and not
  // in the checks on the path. The error names the folder, followed by the system's own text and
  // number.
  testkit::write_file(run.dir.path() / "actions", "a file where the folder should be");
  auto r = run.remember("x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (run.dir.path() / "actions").string() + ": Not a directory (os error 20)");
}

}  // namespace

TEST(Git, RunsThroughTheGuard) {
  testkit::TempDir dir;
  auto ran = mcp::action::git(dir.path(), {"init", "-q"});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->code, 0);
  // A new repository has no commit, so `HEAD` does not resolve and git exits with 1, printing
  // nothing because of `--quiet`.
  auto head = mcp::action::git(dir.path(), {"rev-parse", "--verify", "--quiet", "HEAD"});
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(head->code, 1);  // a failing git is a result, not an error

  // `--output` makes `git diff` write to a file of the caller's choosing. It is refused by name as
  // an error, so there is no exit code to look at.
  auto refused = mcp::action::git(dir.path(), {"diff", "--output=/tmp/x"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "git is not given --output=/tmp/x");
}

TEST(Number, ReadsWholeNumbersLeniently) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // Text and numbers follow different rules. Text may have blanks around it, a single sign and
  // leading zeros, but must be a whole number that fits 64 bits, or it gives nothing. A JSON
  // number is always accepted: fractions are cut towards zero, so -3.9 gives -3, and values out of
  // range stop at the nearest bound, so 1e30 gives the maximum. NaN gives 0. Both need handling
  // before a cast, since casting a double that does not fit is undefined in C++.
  struct Case {
    Json value;
    std::optional<std::int64_t> n;
  };
  const Case cases[] = {
      {"12", 12},
      {" +12\n", 12},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"--1", std::nullopt},
      {12, 12},
      {-7, -7},
      {3.0, 3},
      {3.9, 3},
      {-3.9, -3},
      {1e30, max},
      {-1e30, min},
      {std::numeric_limits<std::uint64_t>::max(), max},
      {Json(std::nan("")), 0},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({1}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::action::number(c.value), c.n) << c.value.dump();
}

using fixture::card;
using fixture::Project;

// A card "Fix login" on web and api, with a human's and two agents' comments.
struct OnCard : Project {
  // By default an action run on card `c1`. An empty task gives a turn without a card, and an id
  // that is not on the board gives one whose card cannot be found.
  explicit OnCard(mcp::Role role = mcp::Role::action, std::string task = "c1") : Project(std::move(task), role) {
    write("project.json", fixture::standard_project());
    Json c1 = card("c1", "Fix login", "review", {"web", "api"});
    // One comment for each way a resolve can go: `h1` belongs to the human, `a1` is an agent's and
    // still open, `a2` is already resolved.
    c1["draft"] = Json::parse(R"([{"id": "h1", "from": "you", "body": "Rename"},
                                  {"id": "a1", "from": "agent", "body": "Typo"},
                                  {"id": "a2", "from": "agent", "body": "Old", "resolved": true}])");
    // `d1` is in Done, for the cases where a finished card must be turned away.
    write("board.json", {{"tasks", {c1, card("d1", "Shipped", "done")}}});
  }
  // The tool's result or its refusal; a refusal must have written nothing.
  Result<Json> call(const std::string& tool, const Json& args) {
    std::size_t before = lines();
    auto r = mcp::call(ctx, tool, args);
    if (!r) {
      EXPECT_EQ(lines(), before) << tool << " refused but wrote: " << r.error();
    }
    return r;
  }
  // Gives back text in either case, so a call that was wrongly accepted shows its result in the
  // failed comparison.
  std::string refusal(const std::string& tool, const Json& args) {
    auto r = call(tool, args);
    return r ? "accepted: " + r->dump() : r.error();
  }
};

TEST(About, WhichCard) {
  // The assistant has no card of its own, so it must name one. A blank id is treated like a
  // missing one.
  OnCard assistant(mcp::Role::assistant, "");
  EXPECT_EQ(assistant.refusal("get_diff", {{"id", " \t"}}),
            "Name the card by id. You have no card of your own to fall back on.");
  EXPECT_EQ(assistant.refusal("get_diff", Json::object()),
            "Name the card by id. You have no card of your own to fall back on.");
  // The id is trimmed before the lookup.
  auto named = mcp::action::about(assistant.ctx, " c1 ");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ((*named)["title"], "Fix login");

  OnCard cardless(mcp::Role::action, "");
  EXPECT_EQ(cardless.refusal("get_diff", Json::object()),
            "This is not running against a card, so there is none to read.");
  OnCard run;
  // An action run stays on its own card: it asks for `d1` and still gets `c1`, without an error.
  auto own = mcp::action::about(run.ctx, "d1");
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ((*own)["id"], "c1");
  OnCard stranger(mcp::Role::action, "zz");
  EXPECT_EQ(stranger.refusal("decide", {{"open", false}, {"because", "x"}}),
            "No card with ID zz exists on this board.");
}

TEST(ReviewTools, CommentRefusalsInOrder) {
  OnCard run;
  Json ok = {{"repo", "web"}, {"file", "a.ts"}, {"context", "x = 1"}, {"line", 3}, {"body", "Why?"}};
  // Starts from arguments that are valid and changes one, so each refusal can only come from that
  // key.
  auto with = [&](const char* key, Json value) {
    Json a = ok;
    a[key] = std::move(value);
    return a;
  };
  // The repository name is compared exactly, so " web" is refused although "web" is on the card.
  // Context and body are refused when nothing but blanks is in them. `false` and "12a" are values
  // that `number` gives nothing for.
  struct Case {
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {with("repo", "tools"), "Fix login does not span tools. It spans: web, api"},
      {with("repo", " web"), "Fix login does not span  web. It spans: web, api"},
      {with("context", " \n"),
       "A comment is anchored by the line it quotes, so it needs one. Copy the line out of get_diff without the "
       "leading + "
       "or -."},
      {with("body", "  "), "A comment with nothing in it says nothing."},
      {with("line", false),
       "line is the number the diff shows for the quoted line — count it from the @@ header if you have to."},
      {with("line", "12a"),
       "line is the number the diff shows for the quoted line — count it from the @@ header if you have to."},
  };
  for (const auto& c : cases) EXPECT_EQ(run.refusal("add_review_comment", c.args), c.error) << c.args.dump();
  // Refused comments must not count towards the round that `submit_review` sends.
  EXPECT_TRUE(run.ctx.review_comments.empty());

  // Done is refused before any argument is looked at.
  OnCard assistant(mcp::Role::assistant, "");
  Json blank = with("body", "");
  blank["id"] = "d1";
  EXPECT_EQ(assistant.refusal("add_review_comment", blank),
            "Shipped is in Done. Its worktree is gone. Reopen it first, or file a new card.");
}

TEST(ReviewTools, CommentLines) {
  OnCard run;
  // The run names `d1`, but the comment goes to `c1`. The line number given as "12" is logged as
  // the number 12, while file, context and body keep their surrounding blanks, since the quoted
  // line has to be found again as it stands.
  auto r = run.call(
      "add_review_comment",
      {{"id", "d1"}, {"repo", "api"}, {"file", " b.ts "}, {"context", " y "}, {"line", "12"}, {"body", " Fix "}});
  ASSERT_TRUE(r) << r.error();
  // The id is new for each comment, so it is taken from the reply and put into the expected texts.
  std::string id = (*r)["comment"];
  EXPECT_EQ(
      r->dump(),
      R"({"comment":")" + id +
          R"(","task":"c1","status":"open","note":"Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it already has. It lands in the review pane unsent. Whether it reaches the card's agent is the human's to decide."})");
  EXPECT_EQ(run.logged().back().dump(),
            R"({"type":"comment","id":")" + id +
                R"(","repo":"api","file":" b.ts ","context":" y ","line":12,"body":" Fix "})");
  // The context remembers the id. Later calls in the turn use this list to send the round and to
  // recognise the turn's own comments.
  EXPECT_EQ(run.ctx.review_comments, std::vector<std::string>{id});

  // The assistant's log serves every card, so its line names the card.
  OnCard assistant(mcp::Role::assistant, "");
  r = assistant.call("add_review_comment",
                     {{"id", "c1"}, {"repo", "web"}, {"file", "a"}, {"context", "x"}, {"line", 2.0}, {"body", "b"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(assistant.logged().back()["task"], "c1");
  EXPECT_EQ(assistant.logged().back()["line"], 2);
}

TEST(ReviewTools, SubmitAndResolve) {
  OnCard run;
  // With no comment filed there is no round, so this is refused before anything is written.
  EXPECT_EQ(run.refusal("submit_review", Json::object()),
            "You have filed no review comments this turn, so there is no round to send. File them with "
            "add_review_comment first. A review with nothing to say says nothing.");
  Json comment = {{"repo", "web"}, {"file", "a"}, {"context", "x"}, {"line", 1}, {"body", "b"}};
  // The same comment filed twice is not merged: each call adds its own id, and the round below
  // counts 2.
  ASSERT_TRUE(run.call("add_review_comment", comment));
  ASSERT_TRUE(run.call("add_review_comment", comment));
  auto sent = run.call("submit_review", Json::object());
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["comments"], 2);
  // The log line carries the ids alone, because the texts were logged when the comments were
  // filed. Sending does not empty the list.
  EXPECT_EQ(run.logged().back(), (Json{{"type", "submit"}, {"comments", run.ctx.review_comments}}));
  // Filed after the round: kept in the list, but the round has gone.
  ASSERT_TRUE(run.call("add_review_comment", comment));
  EXPECT_EQ(run.ctx.review_comments.size(), 3u);
  EXPECT_EQ(run.refusal("submit_review", Json::object()),
            "This turn has already sent its review. A round goes once, and the card is on its way back to Development "
            "with it.");
  // All 3 comments count here, the one filed after the round included. Only approval clashes with
  // them, which is why the case passes `open` as true.
  EXPECT_EQ(run.refusal("decide", {{"open", true}, {"because", "Fine."}}),
            "You have filed 3 review comments on this card, so you have already said it is not clean. Send them with "
            "submit_review. A yes from the same turn would say both things at once, and the app would have to pick "
            "one.");

  // The turn's own comments are in the log and not yet on the board, which still lists `h1`, `a1`
  // and `a2`. They must be looked for in the context first, or the answer would be that the card
  // has no such comment.
  std::string own = run.ctx.review_comments[0];
  struct Case {
    Json args;
    std::string error;
  };
  // The rows follow the checks: a blank id, a blank reason, a comment of this turn, an unknown id,
  // the human's comment, and one already resolved.
  const Case cases[] = {
      {{{"comment", " "}, {"reason", "x"}}, "Name the comment by its id. get_task lists the card's comments."},
      {{{"comment", "a1"}, {"reason", "\t"}},
       "Say why it is fixed. The reason goes under the comment as your reply, and it is the whole of what the human "
       "reads to find out why the comment closed."},
      {{{"comment", own}, {"reason", "x"}},
       "You filed " + own +
           " this turn. A turn does not resolve its own comments. Leave it open for the card's agent."},
      {{{"comment", "zz"}, {"reason", "x"}},
       "Fix login has no comment zz. Only a comment on this card can be resolved from here."},
      {{{"comment", "h1"}, {"reason", "x"}},
       "h1 is the human's comment. Only the human resolves their own review notes. Leave it open, and say in your "
       "reply "
       "that you think it is fixed."},
      {{{"comment", "a2"}, {"reason", "x"}}, "a2 is already resolved."},
  };
  for (const auto& c : cases) EXPECT_EQ(run.refusal("resolve_review_comment", c.args), c.error);
  // The id is trimmed to find the comment and logged trimmed, but the reason is logged as given. A
  // round that has been sent does not stop the turn from resolving older comments.
  auto resolved = run.call("resolve_review_comment", {{"comment", " a1 "}, {"reason", " Fixed. "}});
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)["comment"], "a1");
  EXPECT_EQ(run.logged().back().dump(), R"({"type":"resolve","comment":"a1","reason":" Fixed. "})");
}

TEST(ReviewTools, AFailedWriteLeavesTheTurnAsItWas) {
  OnCard run;
  // With the folder of the event log gone, the append fails although the arguments are valid.
  std::filesystem::remove_all(run.ctx.events);
  auto r =
      run.call("add_review_comment", {{"repo", "web"}, {"file", "a"}, {"context", "x"}, {"line", 1}, {"body", "b"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("c1.jsonl: No such file or directory"), std::string::npos) << r.error();
  // The id may enter the list only after its line is written. Otherwise a later round would send a
  // comment that the log does not hold.
  EXPECT_TRUE(run.ctx.review_comments.empty());
  // An id is put in by hand so that the call gets past the check for an empty round and reaches
  // the failing write. The flag must stay unset, or a second try would be told that the review had
  // already gone.
  run.ctx.review_comments = {"abcd1234"};
  ASSERT_FALSE(run.call("submit_review", Json::object()));
  EXPECT_FALSE(run.ctx.review_submitted);
}

TEST(Verdicts, DecideAndFail) {
  OnCard run;
  // A reason of blanks alone is as good as none, for a verdict as for a failure.
  EXPECT_EQ(run.refusal("decide", {{"open", true}, {"because", " "}}),
            "Say why. The reason is the whole of what the human reads to find out what you checked, and a verdict "
            "without one is nothing they can act on.");
  EXPECT_EQ(run.refusal("fail", {{"because", ""}}),
            "Say why. The reason is what the card shows as the failure, and a failure with no reason is nothing the "
            "human can act on.");
  ASSERT_TRUE(run.call("decide", {{"open", true}, {"because", "Checked."}}));
  // A second verdict in the same turn is accepted and logged after the first, which stays in the
  // log.
  auto no = run.call("decide", {{"open", false}, {"because", " Not yet. "}});
  ASSERT_TRUE(no) << no.error();
  EXPECT_EQ((*no)["open"], false);
  auto failed = run.call("fail", {{"because", "npm test errored"}});
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ((*failed)["failed"], true);
  auto lines = run.logged();
  // The two refusals above left no line, so the three accepted calls are all there is, in the
  // order they were made.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].dump(), R"({"type":"decide","open":true,"because":"Checked."})");
  EXPECT_EQ(lines[1].dump(), R"({"type":"decide","open":false,"because":" Not yet. "})");
  EXPECT_EQ(lines[2].dump(), R"({"type":"fail","because":"npm test errored"})");
}

TEST(CardFields, WhoMayWriteWhat) {
  OnCard agent(mcp::Role::card);
  Json pr = {{"PR", {{"web", "https://x/1"}}}};
  // A card's agent is refused as soon as any key but `fields` is present, even with an empty value
  // or next to valid fields. An action run may write more, but one bad value refuses the whole
  // call: "a..b" stops the valid `PR` beside it. A null base counts as not given, while a blank
  // one is an error.
  struct Case {
    mcp::Role role;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {mcp::Role::card, {{"base", "main"}}, "A card's agent writes the project's fields alone. Pass fields."},
      {mcp::Role::card,
       {{"base", "main"}, {"fields", pr}},
       "A card's agent writes the project's fields alone. Pass fields."},
      {mcp::Role::card, {{"ticket", ""}}, "A card's agent writes the project's fields alone. Pass fields."},
      {mcp::Role::card, Json::object(), "Nothing to write. Pass fields."},
      {mcp::Role::action,
       {{"base", nullptr}},
       "Nothing to write. Pass a ticket, a feature, a base, fields, or any of them."},
      {mcp::Role::action,
       {{"base", " "}},
       "A base is a branch name. Leave it out to say nothing about where the card lands."},
      {mcp::Role::action,
       {{"base", "--mirror"}},
       "The base `--mirror` cannot name a git branch: it starts with \"-\"."},
      {mcp::Role::action,
       {{"base", "a..b"}, {"fields", pr}},
       "The base `a..b` cannot name a git branch: it holds \"..\"."},
      {mcp::Role::action, {{"fields", {{"Owner", "x"}}}}, "Owner is not a field on this project. It has: PR, Due date"},
  };
  for (const auto& c : cases) {
    // A new project for each row, so nothing written for one role can affect the next.
    OnCard run(c.role);
    EXPECT_EQ(run.refusal("set_task_fields", c.args), c.error) << c.args.dump();
  }

  auto wrote = agent.call("set_task_fields", {{"fields", pr}});
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_EQ((*wrote)["wrote"], Json::array({"PR"}));
  // A field given per repository becomes one entry for each, with the repository named beside the
  // value.
  EXPECT_EQ(agent.logged().back().dump(),
            R"({"type":"fields","values":[{"field":"PR","value":"https://x/1","repo":"web"}]})");
}

// One table with the app, which reads a card log's fields line by the same rule.
TEST(CardFields, WhatEachWriterMaySetIsTheAppsTable) {
  auto table =
      Json::parse(testkit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/fields_writers.json"));
  // Each key has a value that would be accepted, so a refusal can only come from who the writer
  // is.
  const Json given = {{"ticket", "T-1"},
                      {"feature", "Import"},
                      {"base", "release/2"},
                      {"fields", {{"PR", {{"web", "https://x/1"}}}}},
                      {"links", Json::array()}};
  // An empty table would let the loop pass without testing anything.
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& c : table["cases"]) {
    // Any writer in the table other than "card" is played by an action run.
    OnCard run(c["writer"] == "card" ? mcp::Role::card : mcp::Role::action);
    Json args = Json::object();
    for (const auto& k : c["keys"]) args[k.get<std::string>()] = given[k.get<std::string>()];
    // Through the server's own door, which offers a role only its own tools.
    Json request = {
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", {{"name", args.contains("links") ? "set_task_links" : "set_task_fields"}, {"arguments", args}}}};
    std::size_t before = run.lines();
    auto reply = mcp::handle(run.ctx, request);
    ASSERT_TRUE(reply);
    // A refused tool call still gets a reply. It is marked by `isError`, and a reply without that
    // key counts as a success.
    bool refused = (*reply)["result"].value("isError", false);
    EXPECT_EQ(!refused, c["allowed"].get<bool>()) << c.dump() << " " << reply->dump();
    // The log must grow exactly when the call is allowed, so neither a silent write nor a silent
    // loss passes.
    EXPECT_EQ(run.lines() > before, !refused) << c.dump();
  }
}

TEST(CardFields, AnActionRunWritesLabelsAsGiven) {
  OnCard run;
  // An empty ticket is a value and is logged as one, unlike a blank base, which is refused.
  auto r = run.call("set_task_fields", {{"ticket", ""}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(run.logged().back().dump(), R"({"type":"fields","ticket":""})");
  // Field names are matched loosely: "due-date" finds "Due date", and the project's spelling goes
  // into the log. The feature loses its outer blanks, while the blank inside the ticket stays.
  r = run.call("set_task_fields", {{"ticket", "PROJ 123"},
                                   {"feature", " Import "},
                                   {"base", "release/2"},
                                   {"fields", {{"due-date", "Friday"}, {"PR", {{"api", "http://x"}}}}}});
  ASSERT_TRUE(r) << r.error();
  // The order is fixed for the card's own labels, base before feature before ticket, whatever
  // order they were passed in. The project's fields follow.
  EXPECT_EQ((*r)["wrote"], Json::array({"base", "feature", "ticket", "Due date", "PR"}));
  EXPECT_EQ(std::string((*r)["note"]),
            "Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether "
            "it already has. A base, or a ticket or feature that gives a started card another ticket branch, is put "
            "to the human in the assistant dock first, and their answer does not reach this turn. On a card that has "
            "started, a base moves where the work lands and leaves the fork point alone, so the diff stays what it "
            "was.");
  EXPECT_EQ(
      run.logged().back().dump(),
      R"({"type":"fields","ticket":"PROJ 123","feature":"Import","base":"release/2","values":[{"field":"Due date","value":"Friday"},{"field":"PR","value":"http://x","repo":"api"}]})");
}

TEST(CardFields, Links) {
  OnCard run;
  // A link is checked against the files in the project, so the page has to exist first. "nope" has
  // no file and is refused.
  run.touch("pages/plan-a.html");
  EXPECT_FALSE(run.call("set_task_links", {{"links", {{{"kind", "page"}, {"name", "nope"}}}}}));
  auto r = run.call("set_task_links", {{"links", {{{"kind", "page"}, {"name", "plan-a"}}}}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"task":"c1","links":[{"kind":"page","name":"plan-a"}],"note":"Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it already has."})");
  EXPECT_EQ(run.logged().back().dump(), R"({"type":"fields","links":[{"kind":"page","name":"plan-a"}]})");
  // An empty list is a valid request and is logged as such, not refused as having nothing to
  // write.
  ASSERT_TRUE(run.call("set_task_links", {{"links", Json::array()}}));
  EXPECT_EQ(run.logged().back().dump(), R"({"type":"fields","links":[]})");
}

TEST(Window, RefusalsAndNoAnswer) {
  OnCard run;
  EXPECT_EQ(run.refusal("run_in_window", {{"command", " "}, {"name", "dev"}}),
            "A window with no line in it does nothing.");
  EXPECT_EQ(run.refusal("run_in_window", {{"command", "npm run dev"}, {"name", ""}}),
            "The window needs a name. It is the window's identity: starting the same name again replaces what is in "
            "it, which is what makes a second run a restart.");
  // Nothing answers in this test, so the call waits for the whole time given. One second keeps the
  // test short, and the note reports the wait in seconds.
  run.ctx.window_wait = std::chrono::milliseconds(1000);
  auto r = run.call("run_in_window", {{"command", "npm run dev"}, {"name", "dev"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["window"], "dev");
  // No answer is not an error: the request is in the log, so the reply says only that the window
  // was asked for.
  EXPECT_EQ((*r)["status"], "asked for");
  EXPECT_EQ(std::string((*r)["note"]).substr(0, 74),
            "Written to the log. Morvex did not say within 1 seconds whether the line s");
  Json line = run.logged().back();
  EXPECT_EQ(line["type"], "window");
  // The `.gone` file left in `answers` carries the id of the logged request, so the two can be
  // matched.
  EXPECT_TRUE(std::filesystem::exists(run.ctx.project / "answers" / (line["id"].get<std::string>() + ".gone")));
}
