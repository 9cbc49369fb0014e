/*
 * Tests the rules that the project tools share, by calling them directly with columns, actions and
 * gates as Json. The first group needs no files; the later tests build a Project, write
 * project.json or board.json, and append propose and answer events to the agent's log. That log is
 * the state to watch: an open proposal counts as if it were already applied, and an answer with
 * its id takes it out again. Rules that read a file return a result that fails when the file can't
 * be parsed, which is distinct from an empty answer.
 */
#include "mcp/project/project.h"

#include <gtest/gtest.h>

#include "mcp/project_fixture.h"

namespace {

using fixture::Project;
using mcp::Json;
namespace project = mcp::project;

// Builds a prompt action that states nothing about worktrees, answers or scripts, so the defaults
// of the rules apply to it. Keys in extra are assigned last and replace a base key of the same
// name.
Json prompt(const std::string& name, Json extra = Json::object()) {
  Json a = {{"kind", "prompt"}, {"name", name}, {"prompt", "Look at it."}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// Without an exits key in extra this command counts as one that never exits, which is what makes
// it unfit for a gate.
Json command(const std::string& name, Json extra = Json::object()) {
  Json a = {{"kind", "command"}, {"name", name}, {"command", "make lint"}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// Builds the log event of a filed proposal. The id is what a later answer event names in its
// proposal member, so ids must differ within one log.
Json proposal(const std::string& id, const std::string& tool, const Json& args) {
  return {{"type", "propose"}, {"id", id}, {"tool", tool}, {"args", args}};
}

std::vector<std::string> ids(const Json& columns) {
  std::vector<std::string> out;
  for (const auto& c : columns) out.push_back(c.value("id", std::string("<none>")));
  return out;
}

TEST(ProjectRules, GateReason) {
  // The commands vary the exits value: only Lint's true counts as exiting, while an absent key, 0,
  // an empty string and false all mean it never does. The prompts vary keepScript: an empty object
  // already keeps a script, null does not, and answers of comments makes a kept script acceptable.
  const Json actions = Json::array({
      command("Lint", {{"exits", true}}),
      command("Serve"),
      command("Zero", {{"exits", 0}}),
      command("Blank", {{"exits", ""}}),
      command("Off", {{"exits", false}}),
      prompt("Keeper", {{"keepScript", Json::object()}}),
      prompt("Reviewer", {{"keepScript", {{"repo", "web"}}}, {"answers", "comments"}}),
      prompt("NullKeep", {{"keepScript", nullptr}}),
      {{"kind", "merge"}, {"name", "Ship"}, {"merge", "main"}},
  });
  struct Case {
    const char* gate;
    const char* runs;
    // The label of the column the gate leads into. It changes the wording as well as the start of
    // the sentence: without it the text reads "This gate" or "the move", with it "The gate into
    // QA" or "the move into QA".
    std::optional<std::string_view> place;
    std::optional<std::string> want;
  };
  // The runs name is looked at only for the exact gate "action": "none" with an unknown name
  // passes, and so does "Action" with a capital. Action names are matched by case too, so lint
  // does not find Lint. A merge is accepted as a gate.
  const Case cases[] = {
      {"user", "", std::nullopt, std::nullopt},
      {"none", "Nope", "QA", std::nullopt},
      {"Action", "", std::nullopt, std::nullopt},
      {"action", "", std::nullopt, "This gate runs an action and names none."},
      {"action", "", "QA", "The gate into QA runs an action and names none."},
      {"action", "Nope", std::nullopt, "This gate runs Nope, and the project has no action of that name."},
      {"action", "lint", "QA", "The gate into QA runs lint, and the project has no action of that name."},
      {"action", "Lint", "QA", std::nullopt},
      {"action", "Serve", std::nullopt, "Serve runs a line that never exits, so the move could never complete."},
      {"action", "Zero", "QA", "Zero runs a line that never exits, so the move into QA could never complete."},
      {"action", "Blank", "QA", "Blank runs a line that never exits, so the move into QA could never complete."},
      {"action", "Off", "QA", "Off runs a line that never exits, so the move into QA could never complete."},
      {"action", "Keeper", "QA",
       "Keeper keeps a script, and a script cannot call decide. Answer with comments, or leave keepScript out."},
      {"action", "Reviewer", "QA", std::nullopt},
      {"action", "NullKeep", "QA", std::nullopt},
      {"action", "Ship", "QA", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project::gate_reason(c.gate, c.runs, actions, c.place), c.want) << c.gate << " " << c.runs;
  }
}

TEST(ProjectRules, UnfitBeforeReady) {
  struct Case {
    Json action;
    bool as_gate;
    std::optional<std::string> want;
  };
  // A worktree is assumed unless needsWorktree is exactly false; absence, true and 0 all count as
  // needing one. An action without a kind is described as a merge. The answers check applies to
  // gates alone, so the same commenting prompt is refused with as_gate true and accepted with
  // false, where it merely runs in the column.
  const Case cases[] = {
      {{{"name", "Ship"}}, false, "Ship is a merge. A column before Ready runs only a prompt that needs no worktree."},
      {command("Lint"), true, "Lint is a command. A gate before Ready needs a prompt that needs no worktree."},
      {prompt("Triage"), false,
       "Triage needs a worktree. A column before Ready runs only a prompt that needs no worktree."},
      {prompt("Triage", {{"needsWorktree", true}}), true,
       "Triage needs a worktree. A gate before Ready needs a prompt that needs no worktree."},
      {prompt("Triage", {{"needsWorktree", 0}}), true,
       "Triage needs a worktree. A gate before Ready needs a prompt that needs no worktree."},
      {prompt("Triage", {{"needsWorktree", false}}), true, std::nullopt},
      {prompt("Triage", {{"needsWorktree", false}, {"answers", "comments"}}), true,
       "Triage answers with comments. A gate before Ready needs a prompt that answers with decide."},
      {prompt("Triage", {{"needsWorktree", false}, {"answers", "comments"}}), false, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(project::unfit_before_ready(c.action, c.as_gate), c.want) << c.action.dump();
}

TEST(ProjectRules, StoppedQueueAndHandingOver) {
  Json user_first = Json::parse(R"([{"id":"staging","name":"Staging","after":"approved","gate":"user"},
                                    {"id":"prod","after":"approved"}])");
  Json no_gate_first = Json::parse(R"([{"id":"qa","after":"review","gate":"user"},
                                       {"id":"staging","after":"approved"},
                                       {"id":"prod","after":"approved","gate":"user"}])");
  // The next line dereferences the result, so a failure has to end the test here.
  ASSERT_TRUE(project::stopped_queue(user_first));
  EXPECT_EQ(project::stopped_queue(user_first)->at("id"), "staging");
  // Only the first column after Approved counts, and only an explicit "user" stops the queue.
  EXPECT_FALSE(project::stopped_queue(no_gate_first));
  EXPECT_FALSE(project::stopped_queue(Json::array()));

  // The first argument is the list of columns before the change and the second the list after it.
  // A sentence results when the change puts a user gate at the head of the columns after Approved
  // and none stood there before.
  EXPECT_EQ(project::hands_the_queue_over(no_gate_first, user_first),
            "The Approved queue would drain into Staging, and a user gate there has nobody in front of it to be the "
            "user. Gate Staging on an action, or on nothing, first.");
  // A stop that was already there is not this change's doing.
  EXPECT_EQ(project::hands_the_queue_over(user_first, user_first), std::nullopt);
  EXPECT_EQ(project::hands_the_queue_over(user_first, no_gate_first), std::nullopt);
  // An empty name falls back to the id, so the sentence speaks of prod. An empty list before the
  // change counts as having no stop.
  Json unnamed = Json::parse(R"([{"id":"prod","name":"","after":"approved","gate":"user"}])");
  EXPECT_EQ(project::hands_the_queue_over(Json::array(), unnamed),
            "The Approved queue would drain into prod, and a user gate there has nobody in front of it to be the "
            "user. Gate prod on an action, or on nothing, first.");
}

TEST(ProjectRules, ReadOnlyRefusal) {
  // The read-only repos asked for come first, then the writable ones to offer instead. One name
  // takes "is" and several take "are"; with no writable repo the closing sentence says so in place
  // of an empty list.
  EXPECT_EQ(project::read_only_refusal({"api"}, {"web", "tools"}),
            "api is read-only on this project. A read-only repo is registered for reading, never for a branch, a "
            "worktree or a merge. Work can happen in: web, tools.");
  EXPECT_EQ(project::read_only_refusal({"api", "docs"}, {}),
            "api, docs are read-only on this project. A read-only repo is registered for reading, never for a branch, "
            "a worktree or a merge. This project has no writable repo.");
}

TEST(ProjectRules, Reads) {
  struct Case {
    const char* text;
    bool want;
  };
  // The name must follow a dollar sign directly, or a dollar sign and one brace, and must end
  // there: a letter, digit or underscore after it makes it another variable, as in $Versions or
  // ${Version_2}. The closing brace is not required, so ${Version counts. The scan goes on past a
  // near miss, which is how $Ver $Version-x is found.
  const Case cases[] = {
      {"deploy $Version", true},  {"deploy ${Version}", true},
      {"deploy ${Version", true}, {"v$Version.", true},
      {"$Version now", true},     {"$Versions", false},
      {"${Version_2}", false},    {"${Version1}", false},
      {"Version", false},         {"$ Version", false},
      {"$$Version", true},        {"${{Version}", false},
      {"$Ver $Version-x", true},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(project::reads(c.text, "Version"), c.want) << c.text;
}

TEST(ProjectRules, LabelOf) {
  EXPECT_EQ(project::label_of(Json{{"id", "qa"}, {"name", "QA"}}), "QA");
  EXPECT_EQ(project::label_of(Json{{"id", "qa"}, {"name", ""}}), "qa");
  // A name that is not a string is passed over like an empty one, so a malformed record still gets
  // a label. With neither name nor id the label is empty.
  EXPECT_EQ(project::label_of(Json{{"id", "qa"}, {"name", 7}}), "qa");
  EXPECT_EQ(project::label_of(Json::object()), "");
}

TEST(ProjectRules, ColumnsAfter) {
  // The slot after review holds qa, uat and pr, so positions 1 to 3 name places in it. Columns of
  // other slots are there to show that they keep their order, limbo included, whose anchor is not
  // one a column can be placed after.
  const Json columns = Json::parse(R"([
    {"id":"triage","after":"backlog"},
    {"id":"qa","after":"review"},{"id":"uat","after":"review"},{"id":"pr","after":"review"},
    {"id":"staging","after":"approved"},
    {"id":"limbo","after":"ready"}])");
  struct Case {
    const char* what;
    Json column;
    // Counted from 1 within the column's slot, not within the whole list. Values below 1 go first
    // and values past the end go last; no value means keep the place, or go last if the column is
    // new to the slot.
    std::optional<std::int64_t> position;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"new, last in its slot",
       {{"name", "X"}, {"after", "review"}},
       std::nullopt,
       {"triage", "qa", "uat", "pr", "<none>", "staging", "limbo"}},
      {"position 0 is first",
       {{"id", "new"}, {"after", "review"}},
       0,
       {"triage", "new", "qa", "uat", "pr", "staging", "limbo"}},
      {"negative is first",
       {{"id", "new"}, {"after", "review"}},
       -4,
       {"triage", "new", "qa", "uat", "pr", "staging", "limbo"}},
      {"beyond the slot is last",
       {{"id", "new"}, {"after", "review"}},
       99,
       {"triage", "qa", "uat", "pr", "new", "staging", "limbo"}},
      {"kept in place",
       {{"id", "uat"}, {"after", "review"}},
       std::nullopt,
       {"triage", "qa", "uat", "pr", "staging", "limbo"}},
      {"moved within the slot",
       {{"id", "pr"}, {"after", "review"}},
       1,
       {"triage", "pr", "qa", "uat", "staging", "limbo"}},
      {"moved to another slot",
       {{"id", "qa"}, {"after", "backlog"}},
       std::nullopt,
       {"triage", "qa", "uat", "pr", "staging", "limbo"}},
      {"moved first into another slot",
       {{"id", "staging"}, {"after", "backlog"}},
       1,
       {"staging", "triage", "qa", "uat", "pr", "limbo"}},
  };
  // Moving pr to position 1 takes it out first and puts it before qa, giving pr, qa, uat. Moving
  // qa to backlog leaves the ids in the same order, since the end of the backlog slot is where qa
  // already stood in the list.
  for (const auto& c : cases) EXPECT_EQ(ids(project::columns_after(columns, c.column, c.position)), c.want) << c.what;
  // The placed column is the record given, not the stored one.
  Json renamed = project::columns_after(columns, {{"id", "qa"}, {"name", "Tried"}, {"after", "review"}});
  EXPECT_EQ(renamed[1], (Json{{"id", "qa"}, {"name", "Tried"}, {"after", "review"}}));
  // A project without columns yields a null Json, which is treated as an empty list.
  EXPECT_EQ(ids(project::columns_after(Json(), {{"id", "a"}, {"after", "approved"}})), std::vector<std::string>{"a"});
}

TEST(ProjectRules, StartedIn) {
  // c1 counts because it started and c2 because it ran an action; c3 did neither, and c4 started
  // but sits in another column. Titles are returned rather than ids, since they end up in
  // sentences for a reader.
  Project p("", mcp::Role::assistant);
  Json a = fixture::card("c1", "Login", "qa");
  a["started"] = true;
  Json b = fixture::card("c2", "Search", "qa");
  b["ranAt"] = 5;
  Json c = fixture::card("c3", "Never", "qa");
  Json d = fixture::card("c4", "Elsewhere", "review");
  d["started"] = true;
  p.write("board.json", {{"tasks", {a, b, c, d}}});
  EXPECT_EQ(*project::started_in(p.ctx, "qa"), (std::vector<std::string>{"Login", "Search"}));
  EXPECT_TRUE(project::started_in(p.ctx, "backlog")->empty());
  // Cut-off JSON makes the result itself fail. A caller must not take that for an empty column, or
  // it would move or drop one that holds started cards.
  testkit::write_file(p.ctx.project / "board.json", "{");
  EXPECT_FALSE(project::started_in(p.ctx, "qa"));
}

TEST(ProjectRules, ActionsAndProposed) {
  Project p("", mcp::Role::assistant);
  p.write("project.json", {{"repos", Json::array()}, {"actions", {command("Lint", {{"exits", true}})}}});
  p.append_events({
      proposal("p1", "set_action", {{"action", prompt("Triage")}}),
      proposal("p2", "set_action", {{"action", prompt("Lint")}}),  // a change: the stored one stays in view
      proposal("p3", "set_action", {{"action", prompt("Gone")}}),
      proposal("p4", "delete_action", {{"name", "Gone"}}),
      proposal("p5", "set_action", {{"action", prompt("Answered")}}),
      {{"type", "answer"}, {"proposal", "p5"}, {"status", "refused"}},
  });
  // Traced through the log: p1 adds Triage, p2 leaves Lint as stored, p3 adds Gone and p4 removes
  // it, and p5 drops out because it was answered. Two actions remain, the stored one first.
  auto list = project::actions_and_proposed(p.ctx);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], command("Lint", {{"exits", true}}));
  EXPECT_EQ((*list)[1]["name"], "Triage");

  // A gate on an action proposed this turn passes; once its deletion is proposed it does not.
  EXPECT_EQ(project::gate_reason("action", "Triage", *list, "QA"), std::nullopt);
  p.append_events({proposal("p6", "delete_action", {{"name", "Triage"}})});
  EXPECT_EQ(project::gate_reason("action", "Triage", *project::actions_and_proposed(p.ctx), "QA"),
            "The gate into QA runs Triage, and the project has no action of that name.");

  testkit::write_file(p.ctx.project / "project.json", "nope");
  EXPECT_FALSE(project::actions_and_proposed(p.ctx));
}

TEST(ProjectRules, ColumnsAndProposed) {
  Project p("", mcp::Role::assistant);
  // The stored columns are handed in by the caller; the rule takes just the proposals from the
  // log.
  Json stored = Json::parse(R"([{"id":"qa","name":"QA","after":"review"},{"id":"uat","name":"UAT","after":"review"}])");
  p.append_events({
      proposal("p1", "set_column", {{"column", {{"name", "Triage"}, {"after", "backlog"}}}}),
      proposal("p2", "set_column",
               {{"column", {{"id", "uat"}, {"name", "UAT"}, {"after", "review"}}}, {"position", 1}}),
      proposal("p3", "delete_column", {{"id", "qa"}}),
      proposal("p4", "set_column", {{"column", {{"name", "Later"}, {"after", "approved"}}}, {"position", "2"}}),
  });
  auto list = project::columns_and_proposed(p.ctx, stored);
  ASSERT_TRUE(list) << list.error();
  // Proposals are applied in the order filed. Triage opens the backlog slot, uat moves ahead of
  // qa, and qa is then deleted. Later goes last after Approved, its position of "2" being text and
  // not a number. That leaves Triage, uat, Later, two of them without an id.
  EXPECT_EQ(ids(*list), (std::vector<std::string>{"<none>", "uat", "<none>"}));
  EXPECT_EQ((*list)[0]["name"], "Triage");
  EXPECT_EQ((*list)[2]["name"], "Later");
}

TEST(ProjectRules, GatesAndProposed) {
  Project p("", mcp::Role::assistant);
  p.write("project.json",
          Json::parse(R"({"repos":[],"readyGate":"none","approvedGate":"action","approvedGateRuns":"Lint",
    "columns":[{"id":"triage","name":"Triage","after":"backlog","gate":"action","gateRuns":"Sort"},
               {"id":"qa","name":"","after":"review"}]})"));
  // Flattens a gate to label:gate:runs, with :before added when it stands before Ready. An unset
  // gate leaves its parts empty, so qa:: is a column without one.
  auto labels = [](const std::vector<project::Gate>& gates) {
    std::vector<std::string> out;
    for (const auto& g : gates)
      out.push_back(g.label + ":" + g.gate + ":" + g.runs + (g.before_ready ? ":before" : ""));
    return out;
  };
  EXPECT_EQ(
      labels(*project::gates_and_proposed(p.ctx, true)),
      (std::vector<std::string>{"Ready:none::before", "Approved:action:Lint", "Triage:action:Sort:before", "qa::"}));

  p.append_events({
      proposal("p1", "update_project", {{"fields", {{"readyGateRuns", "Triage"}, {"readyGate", "action"}}}}),
      proposal("p2", "update_project", {{"fields", {{"name", "Other"}}}}),
      proposal("p3", "update_project", {{"fields", {{"approvedGateRuns", "Check"}}}}),
      proposal("p4", "set_column", {{"column", {{"id", "qa"}, {"name", "QA"}, {"after", "review"}, {"gate", "none"}}}}),
      proposal("p5", "set_column", {{"column", {{"name", "Prod"}, {"after", "approved"}, {"gate", "user"}}}}),
  });
  // With true, stored and proposed gates are both listed, each stored one ahead of its
  // replacement. p2 changes no gate and adds nothing. p3 names just the action to run, so its gate
  // word comes from the file, giving Approved:action:Check.
  EXPECT_EQ(labels(*project::gates_and_proposed(p.ctx, true)),
            (std::vector<std::string>{"Ready:none::before", "Ready:action:Triage:before", "Approved:action:Lint",
                                      "Approved:action:Check", "Triage:action:Sort:before",
                                      "qa::", "QA:none:", "Prod:user:"}));
  // With false, a proposal replaces the stored gate it changes: one entry per gate, as the project
  // would be once the open proposals are accepted. Untouched gates such as Triage's stay.
  EXPECT_EQ(labels(*project::gates_and_proposed(p.ctx, false)),
            (std::vector<std::string>{"Ready:action:Triage:before", "Approved:action:Check",
                                      "Triage:action:Sort:before", "QA:none:", "Prod:user:"}));
}

TEST(ProjectRules, LeavesReadyUnguarded) {
  Project p("", mcp::Role::assistant);
  p.write("project.json", {{"repos", Json::array()}, {"readyGate", "user"}});
  const Json before_ready = Json::parse(R"([{"id":"triage","after":"backlog"}])");
  const Json none_before = Json::parse(R"([{"id":"qa","after":"review"}])");
  // The result has two layers. The outer one fails when project.json can't be read, and the inner
  // optional is empty when Ready is fine with these columns. A gate of user needs no column before
  // Ready, so the check passes whatever the columns are.
  EXPECT_EQ(*project::leaves_ready_unguarded(p.ctx, none_before), std::nullopt);

  // A proposal of this turn counts, the last one filed winning; an answered one does not.
  p.append_events({proposal("p1", "update_project", {{"fields", {{"readyGate", "action"}}}})});
  EXPECT_EQ(*project::leaves_ready_unguarded(p.ctx, none_before),
            "Ready's gate is action, and that needs a column before Ready. Set Ready's gate to user first.");
  EXPECT_EQ(*project::leaves_ready_unguarded(p.ctx, before_ready), std::nullopt);
  // The answer closes p1, so the stored gate of user applies again and the same columns pass.
  p.append_events({{{"type", "answer"}, {"proposal", "p1"}, {"status", "refused"}}});
  EXPECT_EQ(*project::leaves_ready_unguarded(p.ctx, none_before), std::nullopt);

  p.write("project.json", {{"repos", Json::array()}, {"readyGate", "none"}});
  EXPECT_EQ(*project::leaves_ready_unguarded(p.ctx, Json::array()),
            "Ready's gate is none, and that needs a column before Ready. Set Ready's gate to user first.");
  testkit::write_file(p.ctx.project / "project.json", "[");
  EXPECT_FALSE(project::leaves_ready_unguarded(p.ctx, Json::array()));
}

}  // namespace
