/*
 * Drives the project tools end to end as the assistant: arguments go in as JSON text, and what
 * comes out is either a refusal sentence or a proposal in the log. Assistant supplies the project;
 * refusal and filed run a tool and report one side each, and refuses runs a table of refusals. An
 * accepted call leaves an open proposal in the log that later calls on the same Assistant weigh,
 * so the order of calls within a test matters. The last tests feed filed arguments to recheck,
 * which judges them against the project file without those proposals.
 */
#include "mcp/project/project_tools.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "mcp/project_fixture.h"

namespace {

using namespace std::chrono_literals;
using fixture::Project;
using mcp::Json;

using Tool = Result<Json> (*)(mcp::Ctx&, const Json&);

// The assistant on a project with repos web, api (read-only) and tools; actions Lint (a command
// that exits), Serve (one that does not), Triage (a prompt that needs no worktree) and Ship (a
// merge); columns triage (before Ready), qa (after Review) and staging (after Approved).
// Nobody answers its proposals.
struct Assistant : Project {
  // An empty task with the assistant role makes the context that of the project's assistant rather
  // than of a card's agent. The zero wait lets a filing tool return without holding the test up
  // for an answer.
  Assistant() : Project("", mcp::Role::assistant) {
    ctx.proposal_wait = 0ms;
    write("project.json", Json::parse(R"({
      "name": "Shop",
      "repos": [
        {"name": "web", "path": "/src/web"},
        {"name": "api", "path": "/src/api", "readOnly": true},
        {"name": "tools", "path": "/src/tools"}
      ],
      "actions": [
        {"kind": "command", "name": "Lint", "command": "make lint", "exits": true},
        {"kind": "command", "name": "Serve", "command": "make serve"},
        {"kind": "prompt", "name": "Triage", "prompt": "Sort it.", "needsWorktree": false},
        {"kind": "merge", "name": "Ship", "merge": "main"}
      ],
      "columns": [
        {"id": "triage", "name": "Triage", "after": "backlog"},
        {"id": "qa", "name": "QA", "after": "review", "runs": "Lint"},
        {"id": "staging", "name": "Staging", "after": "approved"}
      ],
      "approvedGate": "action",
      "approvedGateRuns": "Lint"
    })"));
    // The board starts without cards, so rules about started or resident cards stay out of the way
    // until a test writes its own.
    write("board.json", {{"tasks", Json::array()}});
  }

  // The tool's refusal, or "" when it filed a proposal.
  std::string refusal(Tool tool, const char* args) {
    // An accepted call is not a dry run. It files its proposal, which stays open; that is why
    // tests use an expected "" as a way to set up state for the next call.
    auto r = tool(ctx, Json::parse(args));
    return r ? "" : r.error();
  }
  // The proposal the tool filed last: {"tool", "args"} and the summary it asked.
  std::pair<Json, std::string> filed(Tool tool, const char* args) {
    auto r = tool(ctx, Json::parse(args));
    EXPECT_TRUE(r) << args << ": " << (r ? "" : r.error());
    // Ends early on a refusal, since the result has no value to read and the log may be empty. The
    // failure has been recorded by then, with the arguments and the sentence.
    if (!r) return {};
    auto lines = logged();
    // Takes the newest log line, so the proposal must be the last thing the tool logs. The id is
    // left out of the returned value because tests compare the rest exactly.
    Json last = lines.back();
    return {{{"tool", last["tool"]}, {"args", last["args"]}}, (*r)["asked"].get<std::string>()};
  }
};

// Holds bare pointers. Literals are fine, and text built with c_str() works as long as the string
// is a temporary of the same refuses call, which lives until that statement ends.
struct Case {
  const char* args;
  const char* want;
};

// Cases run in order on one Assistant. A case that is wrongly accepted shows as "" against its
// sentence and also leaves a proposal behind, which may change later rows; read the first failure
// first. Tests add a check that the log is empty after the table.
void refuses(Assistant& a, Tool tool, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(a.refusal(tool, c.args), c.want) << c.args;
}

TEST(ProjectRecords, DecoderSentences) {
  Assistant a;
  using namespace mcp::project;
  // Null counts as not given for an optional field, so an object of nulls gets the same answer as
  // an empty one. The numbers show two stages: 2.5 and 18446744073709551615, which is above the
  // largest i64, fail while decoding, whereas -1 decodes and is then refused by the rule. Fields
  // are taken in the caller's order, so colour before a bad name reports the unknown key, and the
  // reverse order reports the type.
  refuses(
      a, update_project,
      {{R"({})",
        "Nothing to change. Pass at least one of name, ticketBranch, ticketBranches, ticketUrl, "
        "assistantInstructions, taskInstructions, assistantAllow, reviewRuns, readyGate, readyGateRuns, "
        "approvedGate, approvedGateRuns, maxConcurrent."},
       {R"({"name": null, "maxConcurrent": null})",
        "Nothing to change. Pass at least one of name, ticketBranch, ticketBranches, ticketUrl, "
        "assistantInstructions, taskInstructions, assistantAllow, reviewRuns, readyGate, readyGateRuns, "
        "approvedGate, approvedGateRuns, maxConcurrent."},
       {R"({"maxConcurrent": 2.5})", "invalid type: floating point `2.5`, expected i64"},
       {R"({"maxConcurrent": 18446744073709551615})", "invalid value: integer `18446744073709551615`, expected i64"},
       {R"({"maxConcurrent": -1})", "At least one session, or nothing in Ready would ever start."},
       {R"({"colour": 1, "name": 3})",
        "unknown field `colour`, expected one of `name`, `ticketBranch`, `ticketBranches`, `ticketUrl`, "
        "`assistantInstructions`, `taskInstructions`, `assistantAllow`, `reviewRuns`, `readyGate`, "
        "`readyGateRuns`, `approvedGate`, `approvedGateRuns`, `maxConcurrent`"},
       {R"({"name": 3, "colour": 1})", "invalid type: integer `3`, expected a string"}});
  // The wording depends on how many keys the record has: two are joined by "or", a longer list
  // follows "one of", and a single key stands alone, as remove_repo shows below.
  refuses(a, add_repo,
          {{R"({"path": "/", "nick": "x"})", "unknown field `nick`, expected `path` or `name`"},
           {R"({"name": "x"})", "missing field `path`"}});
  refuses(a, update_repo,
          {{R"({"repo": "web", "readOnly": "yes"})", "invalid type: string \"yes\", expected a boolean"},
           {R"({"repo": "web", "branch": "x"})",
            "unknown field `branch`, expected one of `repo`, `path`, `defaultBranch`, `setup`, `readOnly`, "
            "`displayName`, `position`"}});
  refuses(a, remove_repo, {{R"({"name": "api"})", "unknown field `name`, expected `repo`"}});
  // An action words a stray key in its own way, "An action has no color to it.", but a missing
  // name is reported before unknown keys are. Inside keepScript the ordinary decoder sentence
  // returns. A bare string or an array is not accepted in place of an object.
  refuses(a, set_action,
          {{R"({"color": "red", "name": "X", "kind": "merge"})", "An action has no color to it."},
           {R"({"a": 1, "b": 2})", "missing field `name`"},
           {R"({"name": "X", "kind": "prompt", "prompt": "p", "keepScript": {"repo": "web", "win": true}})",
            "unknown field `win`, expected `repo` or `window`"},
           {R"({"name": "X", "kind": "prompt", "prompt": "p", "keepScript": "web"})",
            "invalid type: string \"web\", expected struct KeepScriptArgs"},
           {R"(["X", "merge"])", "invalid type: sequence, expected struct ActionArgs"}});
  refuses(a, delete_action, {{R"({"id": "x"})", "unknown field `id`, expected `name`"}});
  refuses(a, set_column,
          {{R"({"id": "qa", "name": "QA"})", "missing field `after`"},
           {R"({"name": "QA", "after": "review", "colour": "red"})",
            "unknown field `colour`, expected one of `name`, `after`, `id`, `gate`, `gateRuns`, `runs`, `position`"}});
  // Null is a type error here, unlike in update_project, because id is required and has no "not
  // given" state.
  refuses(a, delete_column, {{R"({"id": null})", "invalid type: null, expected a string"}});
  // None of the refused calls may have left a trace, for a line in the log would be shown to the
  // human as a proposal.
  EXPECT_TRUE(a.logged().empty());
}

TEST(UpdateProject, Refusals) {
  Assistant a;
  // Texts are trimmed before they are judged, so a blank name is an empty one, and T-1 appears
  // without its blanks. A no-break space inside a branch counts as a space. An empty ticketBranch
  // would be valid, which is why the sentences offer it as the way to turn the feature off. For
  // ticketUrl only {ticket} counts as the placeholder. Approved's gate is an action in the file,
  // so approvedGateRuns alone is enough to have Serve checked as its gate.
  refuses(
      a, mcp::project::update_project,
      {{R"({"name": "  "})", "A project needs a name. It is what its tab shows."},
       {R"({"ticketBranch": "feature/x"})",
        "A ticket branch pattern has to contain {ticket} or {feature}, or every card would name the same branch. "
        "Pass an empty string to turn ticket branches off."},
       {R"({"ticketBranch": "-{ticket}"})",
        "The ticket branch pattern `-{ticket}` cannot name a git branch: it starts with \"-\"."},
       {R"({"ticketBranch": "f/{feature}..{ticket}"})",
        "The ticket branch pattern `f/{feature}..{ticket}` cannot name a git branch: it holds \"..\"."},
       {R"({"ticketBranches": "x"})",
        "ticketBranches is an object from ticket key to branch, e.g. {\"VUD-3900\": "
        "\"feature/VUD-3900-rework-product-import\"}."},
       {R"({"ticketBranches": {}})", "Name at least one ticket key. An empty branch removes that key."},
       {R"({"ticketBranches": {" ": "x"}})", "A mapped ticket needs a key."},
       {R"({"ticketBranches": {" T-1 ": 5}})", "T-1 maps to a branch name, as a string."},
       {R"({"ticketBranches": {"T-1": " feature/a b "}})",
        "\"feature/a b\" has a space in it, and a branch name cannot."},
       {"{\"ticketBranches\": {\"T-1\": \"feature/a\u00a0b\"}}",
        "\"feature/a\u00a0b\" has a space in it, and a branch name cannot."},
       {R"({"ticketBranches": {"T-1": "a..b"}})",
        "The branch of T-1 `a..b` cannot name a git branch: it holds \"..\"."},
       {R"({"ticketUrl": "https://t/{feature}"})",
        "A ticket link pattern has to contain {ticket}, or every ticket would open the same page. Pass an empty "
        "string to turn ticket links off."},
       {R"({"assistantAllow": "mcp__jira__*"})",
        "assistantAllow is a list of patterns, one per entry, not one string."},
       {R"({"reviewRuns": "Nope"})", "This project has no action called Nope. It has: Lint, Serve, Triage, Ship."},
       {R"({"readyGate": "None"})", "No gate called None. They are: user, none, action."},
       {R"({"readyGate": "action"})", "This gate runs an action and names none."},
       {R"({"readyGate": "action", "readyGateRuns": "Lint"})",
        "Lint is a command. A gate before Ready needs a prompt that needs no worktree."},
       {R"({"approvedGateRuns": "Serve"})", "Serve runs a line that never exits, so the move could never complete."},
       {R"({"maxConcurrent": 0})", "At least one session, or nothing in Ready would ever start."}});
  EXPECT_TRUE(a.logged().empty());
}

TEST(UpdateProject, FilesTheCheckedFields) {
  Assistant a;
  auto [one, asked] = a.filed(mcp::project::update_project, R"({"name": "  New  "})");
  // The filed value is the trimmed one, so what the human confirms is exactly what was checked.
  EXPECT_EQ(one["args"], (Json{{"fields", {{"name", "New"}}}}));
  EXPECT_EQ(asked, "Change name on this project.");

  // Keys are given out of order and values with stray blanks, to show what the tool makes of them.
  // The gate passes since Triage is a prompt that needs no worktree and the project has a column
  // before Ready.
  auto [all, asked_all] = a.filed(mcp::project::update_project, R"({
    "maxConcurrent": 2, "assistantAllow": [" mcp__jira__* ", "", 7], "ticketBranch": "",
    "ticketBranches": {" T-1 ": " feature/T-1 ", "T-2": ""}, "readyGate": "action", "readyGateRuns": " Triage ",
    "name": "Shop 2", "taskInstructions": "  Run tests.  "})");
  // Compared as text because key order matters: fields follow the record's order, not the
  // caller's. The allow list loses its empty entry and the number 7. Two empty strings stay, since
  // they carry meaning: ticketBranch is turned off and T-2's mapping is removed.
  EXPECT_EQ(all["args"]["fields"].dump(),
            R"({"name":"Shop 2","ticketBranch":"","ticketBranches":{"T-1":"feature/T-1","T-2":""},)"
            R"("taskInstructions":"Run tests.","assistantAllow":["mcp__jira__*"],"readyGate":"action",)"
            R"("readyGateRuns":"Triage","maxConcurrent":2})");
  // The summary lists the changed fields alphabetically, unlike the filed record.
  EXPECT_EQ(asked_all,
            "Change assistantAllow, maxConcurrent, name, readyGate, readyGateRuns, taskInstructions, ticketBranch, "
            "ticketBranches on this project.");

  // The gate pair reads the other half from the file: Approved's stored gate is an action.
  auto [runs, asked_runs] = a.filed(mcp::project::update_project, R"({"approvedGateRuns": "Triage"})");
  // The stored half is used for the check but not filed, so the proposal doesn't claim a change to
  // approvedGate that nobody asked for.
  EXPECT_EQ(runs["args"], (Json{{"fields", {{"approvedGateRuns", "Triage"}}}}));
}

TEST(UpdateProject, ReadyGateNeedsAColumnBeforeReady) {
  Assistant a;
  Json p = Json::parse(testkit::read_file(a.ctx.project / "project.json"));
  // Removes triage, the one column that follows backlog. The remaining two come after Review and
  // Approved and can't stand guard before Ready.
  p["columns"].erase(0);
  a.write("project.json", p);
  // The same arguments are used twice, so the changed answer can come only from the column
  // proposed between the two calls.
  constexpr const char* kNone = R"({"readyGate": "none"})";
  EXPECT_EQ(a.refusal(mcp::project::update_project, kNone),
            "Ready's gate can only be none or action once the project has a column before Ready. Otherwise Backlog "
            "would drain on its own.");
  // A column proposed earlier in the turn guards Ready.
  ASSERT_EQ(a.refusal(mcp::project::set_column, R"({"name": "Inbox", "after": "backlog"})"), "");
  EXPECT_EQ(a.refusal(mcp::project::update_project, kNone), "");
}

TEST(RepoTools, Refusals) {
  Assistant a;
  // Login and Pay have started, one with true and one with 1, and both count as having a worktree
  // on tools. Ran has a ranAt but never started, so it does not hold web back.
  a.write("board.json",
          {{"tasks",
            {{{"id", "c1"}, {"title", "Login"}, {"column", "qa"}, {"repos", {"tools"}}, {"started", true}},
             {{"id", "c2"}, {"title", "Pay"}, {"column", "qa"}, {"repos", {"tools"}}, {"started", 1}},
             {{"id", "c3"}, {"title", "Ran"}, {"column", "qa"}, {"repos", {"web"}}, {"ranAt", 5}}}}});
  std::string dir = a.dir.path().string();
  // The path is tidied before it is looked up, so the sentence shows /src/web for "  /src//web/.
  // ". The name cases use / as a folder that exists, to get past the path check. A name is trimmed
  // before it is compared, so " web " clashes with web.
  refuses(a, mcp::project::add_repo,
          {{R"({"path": "/nowhere/at/all"})", "No directory at /nowhere/at/all."},
           {R"({"path": "  /src//web/. "})", "No directory at /src/web."},
           {R"({"path": "/", "name": ".."})",
            "\"..\" cannot be a repo's name: it becomes a folder of each card's work, so it cannot be \".\" or \"..\", "
            "or hold \"/\"."},
           {R"({"path": "/", "name": " web "})", "Another repo on this project is already called web."}});
  // Positions run from 1 to the number of repos, three here, because the repo being moved is one
  // of them. Naming the repo alone is not a change, and a default branch can be replaced but not
  // blanked.
  refuses(a, mcp::project::update_repo,
          {{R"({"repo": "nope", "setup": ""})", "This project has no repo called nope. It has: web, api, tools"},
           {R"({"repo": "web", "path": "/nowhere"})", "No directory at /nowhere."},
           {R"({"repo": "web", "defaultBranch": " "})", "A repo forks its cards from a branch, so it needs one named."},
           {R"({"repo": "web", "defaultBranch": "--mirror"})",
            "The default branch `--mirror` cannot name a git branch: it starts with \"-\"."},
           {R"({"repo": "web", "position": 0})", "This project has 3 repos, so position must be 1 to 3."},
           {R"({"repo": "web", "position": 4})", "This project has 3 repos, so position must be 1 to 3."},
           {R"({"repo": "web"})",
            "Nothing to change. Pass at least one of path, defaultBranch, setup, readOnly, displayName, position."}});
  // Both started cards are named in the sentence, so the reader knows what to finish before the
  // repo can go.
  refuses(a, mcp::project::remove_repo,
          {{R"({"repo": "nope"})", "This project has no repo called nope. It has: web, api, tools"},
           {R"({"repo": "tools"})",
            "tools has worktrees on it \u2014 Login, Pay. Dropping it from the project would strand them. Take those "
            "cards to Done first."}});
  EXPECT_TRUE(a.logged().empty());

  // A card that only ran an action has no worktree to strand.
  auto [dropped, asked_drop] = a.filed(mcp::project::remove_repo, R"({"repo": "web"})");
  EXPECT_EQ(asked_drop, "Drop web from this project.");
  auto [moved, asked_move] =
      a.filed(mcp::project::update_repo, R"({"repo": "web", "position": 3, "setup": " npm ci ", "readOnly": false})");
  // The position is filed beside fields, not among them, and the summary calls it "merge order"
  // after the sorted field names. A readOnly of false is kept, since it is a value and not an
  // absence.
  EXPECT_EQ(moved["args"].dump(), R"({"repo":"web","fields":{"setup":"npm ci","readOnly":false},"position":3})");
  EXPECT_EQ(asked_move, "Change readOnly, setup, merge order on web.");
  // The doubled slash and the dot at the end are tidied away, so the filed path equals dir. The
  // built text is a temporary that lives until the call returns, which is as long as filed needs
  // the pointer.
  auto [added, asked_add] =
      a.filed(mcp::project::add_repo, (R"({"path": ")" + dir + R"(//.", "name": " Lib "})").c_str());
  EXPECT_EQ(added["args"], (Json{{"path", dir}, {"name", "Lib"}}));
  EXPECT_EQ(asked_add, "Register " + dir + " as Lib on this project.");
}

TEST(RepoTools, LastWritableAndOnlyRepo) {
  Assistant a;
  a.write(
      "project.json",
      Json::parse(R"({"repos": [{"name": "web", "path": "/w"}, {"name": "api", "path": "/a", "readOnly": true}]})"));
  // Two repos are registered, but api is read-only, so web is the one place work can go. The rule
  // counts writable repos, not all of them.
  EXPECT_EQ(a.refusal(mcp::project::update_repo, R"({"repo": "web", "readOnly": true})"),
            "web is the only repo cards can work in on this project, so making it read-only would leave nowhere to "
            "file work.");
  // Opening the read-only one passes even when it is not the last.
  EXPECT_EQ(a.refusal(mcp::project::update_repo, R"({"repo": "api", "readOnly": false})"), "");
  a.write("project.json", Json::parse(R"({"repos": [{"name": "web", "path": "/w"}]})"));
  // With a single repo the sentence is about the project having none left. When others remain but
  // are read-only, remove_repo gives a different reason.
  EXPECT_EQ(a.refusal(mcp::project::remove_repo, R"({"repo": "web"})"),
            "web is the only repo on this project, and a project without one has nothing to file work against. Add "
            "another before dropping it.");
}

TEST(RepoTools, Expanded) {
  // getenv returns null for an unset variable, and building a std::string from null is undefined;
  // an empty string takes its place.
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    const char* in;
    std::string want;
  };
  // Blanks around the path, doubled slashes, single dots and a trailing slash go, while .. stays
  // because resolving it by text could be wrong across a symbolic link. A tilde is expanded alone
  // or before a slash; ~x/y is left as it is. A relative path is tidied here and refused later by
  // the repo tools.
  const Case cases[] = {
      {"  /a//b/./c/  ", "/a/b/c"},
      {"/a/../b", "/a/../b"},
      {"~", home},
      {"~/x//y", home + "/x/y"},
      {"~x/y", "~x/y"},
      {"rel/./p", "rel/p"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::project::expanded(c.in), c.want) << c.in;
}

TEST(SetAction, Refusals) {
  Assistant a;
  // The first failing check decides the sentence, and the name comes before the kind. Keys that
  // don't belong to a kind are refused for being present, whatever their value: an empty prompt,
  // exits false, empty params and an empty keepScript all count. The last rows show the position
  // range: four actions are stored, so a new one may take 1 to 5, while Lint, already among them,
  // may take 1 to 4.
  refuses(
      a, mcp::project::set_action,
      {
          {R"({"name": " ", "kind": "nope"})", "An action needs a label. It is the button."},
          {R"({"name": "X", "kind": "Merge"})", "No kind called Merge. They are: merge, command, prompt."},
          {R"({"name": "X", "kind": "command", "command": "make", "prompt": ""})",
           "A command action has no prompt to it."},
          {R"({"name": "X", "kind": "prompt", "merge": "m", "command": "c"})",
           "A prompt action has no merge or command to it."},
          {R"({"name": "X", "kind": "merge", "merge": " "})", "A merge action needs the branch it merges into."},
          {R"({"name": "X", "kind": "command"})", "A command action needs the line it runs."},
          {R"({"name": "X", "kind": "prompt", "prompt": ""})", "A prompt action needs the prompt it sends."},
          {R"({"name": "X", "kind": "merge", "merge": "-x"})",
           "The branch to merge into `-x` cannot name a git branch: it starts with \"-\"."},
          {R"({"name": "X", "kind": "command", "command": "c", "repos": ["web"]})",
           "Only a merge runs in more than one repo. A command runs in one worktree, so leave repos out of it. Name it "
           "with "
           "repo."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "repos": ["web"]})",
           "Only a merge runs in more than one repo. A prompt runs in one worktree, so leave repos out of it."},
          {R"({"name": "X", "kind": "merge", "merge": "m", "repos": []})",
           "A merge with no repos merges nothing. Leave repos out for all of them."},
          {R"({"name": "X", "kind": "merge", "merge": "m", "repos": ["web", "x", "y"]})",
           "This project has no repo called x, y. It has: web, api, tools"},
          {R"({"name": "X", "kind": "merge", "merge": "m", "repos": ["api", "web"]})",
           "api is read-only on this project. A read-only repo is registered for reading, never for a branch, a "
           "worktree "
           "or a merge. Work can happen in: web, tools."},
          {R"({"name": "X", "kind": "merge", "merge": "m", "repo": "web"})",
           "Only a command names one repo to run in. A merge has none, so leave repo out of it. Name them with repos."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "repo": "web"})",
           "Only a command names one repo to run in. A prompt has none, so leave repo out of it."},
          {R"({"name": "X", "kind": "command", "command": "c", "repo": "api"})",
           "api is read-only on this project. A read-only repo is registered for reading, never for a branch, a "
           "worktree "
           "or a merge. Work can happen in: web, tools."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "exits": false})",
           "Only a command runs a line that can exit. A prompt has none, so leave exits out of it."},
          {R"({"name": "X", "kind": "merge", "merge": "m", "params": []})",
           "A merge has no text to read a parameter out of, so leave params out of it."},
          {R"({"name": "X", "kind": "command", "command": "c $V", "params": ["V"]})",
           "Each param is an object with a name, and optionally a default."},
          {R"({"name": "X", "kind": "command", "command": "c $V", "params": [{"name": "1V"}]})",
           "\u201c1V\u201d cannot be a shell variable. A param's name starts with a letter or an underscore and holds "
           "letters, digits and underscores."},
          {R"({"name": "X", "kind": "command", "command": "c $V", "params": [{}]})",
           "\u201c\u201d cannot be a shell variable. A param's name starts with a letter or an underscore and holds "
           "letters, digits and underscores."},
          {R"({"name": "X", "kind": "command", "command": "c $V", "params": [{"name": "V"}, {"name": " V "}]})",
           "V is named twice. Two params under one name are one variable."},
          {R"({"name": "X", "kind": "prompt", "prompt": "use $Versions", "params": [{"name": "Version"}]})",
           "The prompt never reads Version. Write ${Version} where the value goes."},
          {R"({"name": "X", "kind": "merge", "merge": "m", "once": "ticket"})",
           "A merge already runs once per target, so leave once out of it."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "once": "card"})",
           "No once called card. There is one: ticket."},
          {R"({"name": "X", "kind": "merge", "merge": "m", "queue": "repo"})",
           "A merge already runs one at a time per action, so leave queue out of it."},
          {R"({"name": "X", "kind": "command", "command": "c", "queue": "repo"})",
           "One at a time needs exits. A window has no end for the next run to wait on."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "queue": "all"})",
           "No queue called all. There is one: repo."},
          {R"({"name": "X", "kind": "command", "command": "c", "keepScript": {}})",
           "Only a prompt keeps a script. A command runs without a turn, so leave keepScript out of it."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "needsWorktree": false, "keepScript": {}})",
           "Keep as script needs a worktree. A script cannot read the card the way a turn does."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "keepScript": {"repo": "nope"}})",
           "This project has no repo called nope."},
          {R"({"name": "X", "kind": "command", "command": "c", "from": "dev"})",
           "Only a merge merges a branch. A command has none to name, so leave from out of it."},
          {R"({"name": "X", "kind": "merge", "merge": "m", "from": " dev"})",
           "The branch to merge from ` dev` cannot name a git branch: it holds a blank."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "check": "make"})",
           "Only a merge pushes, so only a merge checks before it does. Leave check out of a prompt."},
          {R"({"name": "X", "kind": "command", "command": "c", "askOnConflict": false})",
           "Only a merge conflicts, so only a merge asks on a conflict. Leave askOnConflict out of a command."},
          {R"({"name": "X", "kind": "command", "command": "c", "model": "m"})",
           "Only a prompt takes a turn. A command runs without one, so leave model out of it."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "agent": "Claude"})",
           "No agent called Claude. They are: claude, codex, grok, agy, opencode."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "answers": "verdict"})",
           "No answer called verdict. They are: comments, decide."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "maxRounds": 0})",
           "At least one round, or the action could never send what it files."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "showIn": ["qa", "ready-ish", "nowhere"]})",
           "This board has nowhere called ready-ish, nowhere. It has: backlog, triage, ready, development, review, qa, "
           "approved, staging, done, project."},
          {R"({"name": "X", "kind": "command", "command": "c", "newTab": true})",
           "Only a prompt opens a conversation. A command runs without one, so leave newTab out of it."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "showIn": ["qa"], "newTab": true})",
           "newTab opens an assistant tab, and only a press on the project asks the assistant. Put project in showIn, "
           "or "
           "leave newTab out."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "position": 6})",
           "This project has 4 actions, so position must be 1 to 5."},
          {R"({"name": "Lint", "kind": "command", "command": "c", "exits": true, "position": 5})",
           "This project has 4 actions, so position must be 1 to 4."},
          {R"({"name": "X", "kind": "prompt", "prompt": "p", "position": 0})",
           "This project has 4 actions, so position must be 1 to 5."},
      });
  // One empty log covers the whole table: a single accepted row would leave a line here.
  EXPECT_TRUE(a.logged().empty());
}

TEST(SetAction, GatesAndColumnsItServes) {
  // The tool replaces the whole record, so a key left out of an edit is lost. Each edit below
  // omits or changes something that a gate or a column depends on.
  Assistant a;
  // Approved's gate runs Lint: an edit that stops it exiting is refused.
  EXPECT_EQ(a.refusal(mcp::project::set_action, R"({"name": "Lint", "kind": "command", "command": "make lint"})"),
            "Lint runs a line that never exits, so the move into Approved could never complete.");
  // A gate before Ready (Ready's, proposed this turn) on Triage needs a prompt that needs no worktree.
  ASSERT_EQ(a.refusal(mcp::project::update_project, R"({"readyGate": "action", "readyGateRuns": "Triage"})"), "");
  // Leaving needsWorktree out makes Triage need a worktree again. The sentence first names the
  // gate that uses the action, since the caller edited the action and may not know who runs it.
  EXPECT_EQ(
      a.refusal(mcp::project::set_action, R"({"name": "Triage", "kind": "prompt", "prompt": "Sort."})"),
      "The gate into Ready runs Triage. Triage needs a worktree. A gate before Ready needs a prompt that needs no "
      "worktree.");
  // A column before Ready (proposed this turn) that runs Sort.
  ASSERT_EQ(a.refusal(mcp::project::set_action,
                      R"({"name": "Sort", "kind": "prompt", "prompt": "Sort.", "needsWorktree": false})"),
            "");
  // Inbox exists only as a proposal, as does Sort. The column is accepted because the proposed
  // action can already be found, and it then binds later edits of Sort.
  ASSERT_EQ(a.refusal(mcp::project::set_column, R"({"name": "Inbox", "after": "backlog", "runs": "Sort"})"), "");
  // The new version exits and would do as an ordinary gate, but a column before Ready takes only a
  // prompt, so the change of kind is what is refused.
  EXPECT_EQ(
      a.refusal(mcp::project::set_action, R"({"name": "Sort", "kind": "command", "command": "sort", "exits": true})"),
      "Inbox runs Sort. Sort is a command. A column before Ready runs only a prompt that needs no worktree.");
}

TEST(SetAction, FilesTheRecordInItsOrder) {
  Assistant a;
  // All optional keys a prompt can take are given in nearly reversed order, with blanks to trim.
  // newTab is accepted because showIn holds project, and position 5 is the place after the four
  // stored actions.
  auto [prompt, asked] = a.filed(mcp::project::set_action, R"({
    "newTab": true, "showIn": ["project", "qa"], "maxRounds": 2, "answers": "comments", "model": "opus",
    "agent": "codex", "needsWorktree": true, "keepScript": {"repo": " web ", "window": false}, "queue": "repo",
    "once": "ticket", "params": [{"name": " Version ", "default": "1.0"}, {"name": "_n", "default": null}],
    "prompt": "  Release ${Version} as $_n.  ", "kind": "prompt", "name": "  Release  ", "position": 5})");
  // Values that equal the default are dropped: window false from keepScript and a null default
  // from the second param. needsWorktree true is written out all the same. The position is filed
  // beside the action and not as part of it.
  EXPECT_EQ(prompt["args"].dump(),
            R"({"action":{"kind":"prompt","name":"Release","prompt":"Release ${Version} as $_n.",)"
            R"("params":[{"name":"Version","default":"1.0"},{"name":"_n"}],"once":"ticket","queue":"repo",)"
            R"("keepScript":{"repo":"web"},"needsWorktree":true,"agent":"codex","model":"opus","answers":"comments",)"
            R"("maxRounds":2,"showIn":["project","qa"],"newTab":true},"position":5})");
  // The summary says Add for a name the project doesn't have, and Change for one it has, as Ship
  // shows next.
  EXPECT_EQ(asked, "Add the Release button.");

  auto [merge, asked_merge] = a.filed(mcp::project::set_action, R"({
    "name": "Ship", "kind": "merge", "merge": " release/1 ", "repos": ["tools", "web"], "from": "dev",
    "check": "  ", "askOnConflict": true, "showIn": []})");
  // A blank check counts as none and is left out, while an empty showIn is kept: an empty list of
  // places is a choice and differs from not giving one. The repos stay in the order the caller
  // named them, not the project's.
  EXPECT_EQ(merge["args"].dump(),
            R"({"action":{"kind":"merge","name":"Ship","merge":"release/1","repos":["tools","web"],"from":"dev",)"
            R"("askOnConflict":true,"showIn":[]}})");
  EXPECT_EQ(asked_merge, "Change the Ship button.");

  auto [command, asked_command] =
      a.filed(mcp::project::set_action,
              R"({"name": "Test", "kind": "command", "command": "make test", "exits": false, "repo": "tools"})");
  // exits false is left out of the record, as a command without the key is already taken not to
  // exit. A reader of the record must therefore treat absence as false.
  EXPECT_EQ(command["args"].dump(),
            R"({"action":{"kind":"command","name":"Test","command":"make test","repo":"tools"}})");
}

TEST(DeleteAction, GatesStopIt) {
  Assistant a;
  // Unlike set_action, this tool looks the name up as given, so " Lint" finds nothing and its
  // blank shows as a double space in the sentence. QA also runs Lint as a column, yet the refusal
  // names just the gate into Approved: what holds an action back is a gate, not a column that runs
  // it.
  refuses(a, mcp::project::delete_action,
          {{R"({"name": "Nope"})", "This project has no action called Nope. It has: Lint, Serve, Triage, Ship."},
           {R"({"name": " Lint"})", "This project has no action called  Lint. It has: Lint, Serve, Triage, Ship."},
           {R"({"name": "Lint"})", "The gate into Approved runs Lint. Gate it on something else first."}});
  // Gates proposed this turn hold it too; a proposal that moves Approved's gate elsewhere lets go of it.
  ASSERT_EQ(a.refusal(mcp::project::set_column,
                      R"({"id": "qa", "name": "QA", "after": "review", "gate": "action", "gateRuns": "Lint"})"),
            "");
  ASSERT_EQ(a.refusal(mcp::project::set_column,
                      R"({"name": "UAT", "after": "review", "gate": "action", "gateRuns": "Lint"})"),
            "");
  // Gates are listed with Approved first and then the columns in board order. UAT has no id yet
  // and is named by its label. Several gates switch the sentence to the plural.
  EXPECT_EQ(a.refusal(mcp::project::delete_action, R"({"name": "Lint"})"),
            "The gates into Approved, QA, UAT run Lint. Gate them on something else first.");
  // The stored project.json still says Lint for Approved. The open proposal overrides it, so the
  // next refusal names the two columns alone.
  ASSERT_EQ(a.refusal(mcp::project::update_project, R"({"approvedGate": "none"})"), "");
  EXPECT_EQ(a.refusal(mcp::project::delete_action, R"({"name": "Lint"})"),
            "The gates into QA, UAT run Lint. Gate them on something else first.");

  Assistant empty;
  // With no actions at all the sentence ends in "It has none." instead of an empty list.
  empty.write("project.json", Json::parse(R"({"repos": [{"name": "web"}]})"));
  EXPECT_EQ(empty.refusal(mcp::project::delete_action, R"({"name": "Lint"})"),
            "This project has no action called Lint. It has none.");
}

TEST(SetColumn, Refusals) {
  Assistant a;
  // Login has started and Pay merely ran an action. Both count as started for this tool, whereas
  // remove_repo looks at the first kind only, because a run leaves no worktree.
  Json started = {{"id", "c1"}, {"title", "Login"}, {"column", "qa"}, {"repos", {"web"}}, {"started", true}};
  Json ran = {{"id", "c2"}, {"title", "Pay"}, {"column", "qa"}, {"repos", {"web"}}, {"ranAt", 3}};
  a.write("board.json", {{"tasks", {started, ran}}});
  // One column follows Review, so a new one may take position 1 or 2, while QA itself may take 1
  // only. The tool refuses what lies outside, though columns_after underneath would clamp it. A
  // gate or an action is judged by the slot the column goes to: Lint is fine after Review and
  // refused after backlog. A user gate is refused for the column that comes first after Approved,
  // whether new or stored.
  refuses(
      a, mcp::project::set_column,
      {
          {R"({"name": "  ", "after": "review"})", "A column needs a label. It is the header the board draws."},
          {R"({"name": "X", "after": "ready"})",
           "No slot called ready. A column follows backlog, review or approved. Ready and Development each carry "
           "machinery "
           "keyed to their place in the order, so no column follows either one."},
          {R"({"name": "X", "after": "development"})",
           "No slot called development. A column follows backlog, review or approved. Ready and Development each carry "
           "machinery keyed to their place in the order, so no column follows either one."},
          {R"({"name": "X", "after": "review", "id": "nope"})",
           "This project has no column called nope. It names: triage, qa, staging."},
          {R"({"name": "X", "after": "review", "position": 3})",
           "This project names 1 column after Review, so position must be 1 to 2."},
          {R"({"name": "QA", "id": "qa", "after": "review", "position": 2})",
           "This project names 1 column after Review, so position must be 1 to 1."},
          {R"({"name": "X", "after": "review", "gate": "User"})", "No gate called User. They are: user, none, action."},
          {R"({"name": "X", "after": "review", "gate": "action"})", "The gate into X runs an action and names none."},
          {R"({"name": "X", "after": "review", "gate": "action", "gateRuns": "Serve"})",
           "Serve runs a line that never exits, so the move into X could never complete."},
          {R"({"name": "X", "after": "review", "runs": "Nope"})",
           "This project has no action called Nope. It has: Lint, Serve, Triage, Ship."},
          {R"({"name": "X", "after": "backlog", "runs": "Lint"})",
           "Lint is a command. A column before Ready runs only a prompt that needs no worktree."},
          {R"({"name": "X", "after": "backlog", "gate": "action", "gateRuns": "Lint"})",
           "Lint is a command. A gate before Ready needs a prompt that needs no worktree."},
          {R"({"name": "QA", "id": "qa", "after": "backlog"})",
           "QA holds Login, Pay, which have started. A card that started cannot sit before Ready."},
          {R"({"name": "First", "after": "approved", "position": 1, "gate": "user"})",
           "The Approved queue drains into First, and a user gate there has nobody in front of it to be the user. Gate "
           "it "
           "on an action, or on nothing."},
          {R"({"name": "Staging", "id": "staging", "after": "approved", "gate": "user"})",
           "The Approved queue drains into Staging, and a user gate there has nobody in front of it to be the user. "
           "Gate "
           "it on an action, or on nothing."},
      });
  EXPECT_TRUE(a.logged().empty());

  // A second column with a user gate, then the first moved away: the queue would stop at the second.
  ASSERT_EQ(a.refusal(mcp::project::set_column, R"({"name": "Prod", "after": "approved", "gate": "user"})"), "");
  // The refused move files nothing, so Staging still stands after Approved for the rest of the
  // test. Had it been accepted, Prod would be first with its user gate, though Prod itself was not
  // touched.
  EXPECT_EQ(a.refusal(mcp::project::set_column, R"({"name": "Staging", "id": "staging", "after": "review"})"),
            "The Approved queue would drain into Prod, and a user gate there has nobody in front of it to be the user. "
            "Gate Prod on an action, or on nothing, first.");

  // The last column before Ready cannot leave while Ready's gate needs it.
  ASSERT_EQ(a.refusal(mcp::project::update_project, R"({"readyGate": "none"})"), "");
  // Triage is the one column before Ready. Moving it after Review would leave a Ready gate of none
  // with nothing ahead of it, and the gate comes from the proposal just filed, not from the file.
  EXPECT_EQ(a.refusal(mcp::project::set_column, R"({"name": "Triage", "id": "triage", "after": "review"})"),
            "Ready's gate is none, and that needs a column before Ready. Set Ready's gate to user first.");
}

TEST(SetColumn, FilesTheRecord) {
  Assistant a;
  // Each text has blanks around it, and the keys are reversed. A runs of blanks alone counts as
  // not given and is missing from the filed column.
  auto [made, asked] = a.filed(
      mcp::project::set_column,
      R"({"position": 1, "runs": " ", "gateRuns": " Lint ", "gate": " action ", "after": " review ", "name": " UAT "})");
  EXPECT_EQ(made["args"].dump(),
            R"({"column":{"name":"UAT","after":"review","gate":"action","gateRuns":"Lint"},"position":1})");
  EXPECT_EQ(asked, "Add the UAT column.");
  // The id is trimmed here, unlike in delete_column. An id marks the call as a change to that
  // column, and the summary uses the new label, Inbox. Running Triage is allowed before Ready
  // since it needs no worktree.
  auto [renamed, asked_rename] =
      a.filed(mcp::project::set_column, R"({"id": " triage ", "name": "Inbox", "after": "backlog", "runs": "Triage"})");
  EXPECT_EQ(renamed["args"].dump(), R"({"column":{"id":"triage","name":"Inbox","after":"backlog","runs":"Triage"}})");
  EXPECT_EQ(asked_rename, "Change the Inbox column.");
}

TEST(DeleteColumn, Refusals) {
  Assistant a;
  // The card has neither started nor run anything. For deletion its presence is enough, because
  // any card in the column would lose its place.
  a.write("board.json", {{"tasks", {{{"id", "c1"}, {"title", "Login"}, {"column", "qa"}}}}});
  // The id is matched as given, so " qa" is unknown and shows with a double space.
  refuses(a, mcp::project::delete_column,
          {{R"({"id": " qa"})", "This project has no column called  qa. It names: triage, qa, staging."},
           {R"({"id": "qa"})", "1 card is in QA \u2014 Login. Move it out first."}});
  a.write("board.json", {{"tasks",
                          {{{"id", "c1"}, {"title", "Login"}, {"column", "qa"}},
                           {{"id", "c2"}, {"title", "Search"}, {"column", "qa"}}}}});
  // Two cards change the verb, the noun and the closing pronoun, so both forms are fixed by a
  // test.
  EXPECT_EQ(a.refusal(mcp::project::delete_column, R"({"id": "qa"})"),
            "2 cards are in QA \u2014 Login, Search. Move them out first.");

  // Staging holds no gate; behind it a user-gated column would take the queue.
  ASSERT_EQ(a.refusal(mcp::project::set_column, R"({"name": "Prod", "after": "approved", "gate": "user"})"), "");
  // Staging is empty and could go on its own account. The refusal looks at the columns that would
  // remain, where Prod would come first with its user gate.
  EXPECT_EQ(a.refusal(mcp::project::delete_column, R"({"id": "staging"})"),
            "The Approved queue would drain into Prod, and a user gate there has nobody in front of it to be the user. "
            "Gate Prod on an action, or on nothing, first.");
  ASSERT_EQ(a.refusal(mcp::project::update_project, R"({"readyGate": "none"})"), "");
  // The same guard as for moving the column away: deleting triage would leave nothing before Ready
  // while the proposed gate is none.
  EXPECT_EQ(a.refusal(mcp::project::delete_column, R"({"id": "triage"})"),
            "Ready's gate is none, and that needs a column before Ready. Set Ready's gate to user first.");

  // A second Assistant has its own folder and log, so neither the cards in QA nor the open
  // proposals above apply to it.
  Assistant b;
  auto [gone, asked] = b.filed(mcp::project::delete_column, R"({"id": "qa"})");
  EXPECT_EQ(gone["args"], (Json{{"id", "qa"}}));
  EXPECT_EQ(asked, "Remove the QA column.");
  // A project without a columns key has just the built-in ones, which can't be deleted, and the
  // sentence says that it names none of its own.
  b.write("project.json", Json::parse(R"({"repos": [{"name": "web"}]})"));
  EXPECT_EQ(b.refusal(mcp::project::delete_column, R"({"id": "qa"})"),
            "This project has no column called qa. It names none of its own.");
}

TEST(GetProject, View) {
  Assistant a;
  auto view = mcp::project::get_project(a.ctx, Json::object());
  ASSERT_TRUE(view) << view.error();
  // The project's columns are woven in behind the anchor each one names: triage after backlog, qa
  // after review, staging after approved.
  EXPECT_EQ((*view)["columnOrder"],
            Json::parse(R"(["backlog","triage","ready","development","review","qa","approved","staging","done"])"));
  // None of these fields is in the file, so the view fills them in: 3 sessions, empty lists, null
  // for ticketUrl and an empty string for readyGate. A reader sees each key whether or not it is
  // set.
  EXPECT_EQ((*view)["maxConcurrent"], 3);
  EXPECT_EQ((*view)["problems"], Json::array());
  EXPECT_EQ((*view)["assistantAllow"], Json::array());
  EXPECT_EQ((*view)["ticketUrl"], nullptr);
  EXPECT_EQ((*view)["readyGate"], "");

  // Edits the stored file directly, since the tools would refuse most of these values. get_project
  // has to report such a project rather than fail on it, because a file can be written by other
  // means.
  Json p = Json::parse(testkit::read_file(a.ctx.project / "project.json"));
  p["columns"][0]["runs"] = "Lint";
  p["columns"][0]["gate"] = "action";
  p["columns"][0]["gateRuns"] = "Triage2";
  p["columns"][1]["runs"] = "Gone";
  p["columns"][2]["gate"] = "user";
  p["columns"].push_back({{"id", "later"}, {"after", "approved"}, {"gate", "action"}, {"gateRuns", "Serve"}});
  p["columns"].push_back({{"id", "nowhere"}, {"after", "ready"}, {"runs", "Gone"}});
  p["readyGate"] = "action";
  p["readyGateRuns"] = "Lint";
  p["reviewRuns"] = "Serve";
  p["approvedGateRuns"] = "";
  a.write("project.json", p);
  view = mcp::project::get_project(a.ctx, Json::object());
  ASSERT_TRUE(view) << view.error();
  // Problems follow the board from left to right, and a column's runs comes before its gate. The
  // column nowhere is anchored after ready and yields no entry, although its action doesn't exist.
  // reviewRuns of Serve yields none either, since a line that never exits is a problem for a gate,
  // not for a run. The column later has no name and is called by its id.
  EXPECT_EQ((*view)["problems"], Json::parse(R"([
    "Triage runs Lint. Lint is a command. A column before Ready runs only a prompt that needs no worktree.",
    "The gate into Triage runs Triage2, and the project has no action of that name.",
    "The gate into Ready runs Lint. Lint is a command. A gate before Ready needs a prompt that needs no worktree.",
    "QA runs Gone, and the project has no action of that name.",
    "The gate into Approved runs an action and names none.",
    "The Approved queue drains into Staging, and a user gate there has nobody in front of it to be the user. Every card it merges stops in Approved.",
    "Serve runs a line that never exits, so the move into later could never complete."
  ])"));

  // The file parses, but a project without a repos list isn't one the view can describe, so the
  // tool gives a sentence instead of a view.
  testkit::write_file(a.ctx.project / "project.json", R"({"name": "x"})");
  EXPECT_EQ(mcp::project::get_project(a.ctx, Json::object()).error(), "This project names no repos.");
}

TEST(RepoTools, OneRepoOnePlaceAndFullPaths) {
  Assistant a;
  std::string dir = a.dir.path().string();
  // web's path is stored with a trailing slash, so the clash below is found only if both sides are
  // tidied before they are compared.
  a.write("project.json",
          Json{{"repos", {{{"name", "web"}, {"path", dir + "/"}}, {{"name", "api"}, {"path", "/src/api"}}}}});
  // The app probes a path from its own folder: a relative one would name another place there.
  auto was = std::filesystem::current_path();
  // The working folder belongs to the whole process. It is moved so that rel-dir really exists
  // from here; the refusal is then about the form of the path and not about a folder that can't be
  // found.
  std::filesystem::current_path(a.dir.path());
  std::filesystem::create_directories("rel-dir");
  // The second case uses the free name "again", so the clash is on the folder alone.
  refuses(a, mcp::project::add_repo,
          {{R"({"path": "rel-dir"})", "rel-dir is not a full path. Name the folder from / or from ~/."},
           {(R"({"path": ")" + dir + R"(//", "name": "again"})").c_str(),
            "That repo is already registered on this project."}});
  // A leading ./ is tidied away first, so the sentence speaks of rel-dir. The other case points
  // api at web's folder, which is a clash between two different repos.
  refuses(
      a, mcp::project::update_repo,
      {{R"({"repo": "api", "path": "./rel-dir"})", "rel-dir is not a full path. Name the folder from / or from ~/."},
       {(R"({"repo": "api", "path": ")" + dir + R"("})").c_str(), "That repo is already registered on this project."}});
  // Put back before the test ends, because the temporary folder is removed with the Assistant and
  // later tests would otherwise run from a folder that is gone.
  std::filesystem::current_path(was);
  // Repointing a repo at its own folder is no clash.
  EXPECT_EQ(a.refusal(mcp::project::update_repo, (R"({"repo": "web", "path": ")" + dir + R"("})").c_str()), "");
  // Dropping the last writable repo leaves only repos nobody may work in.
  a.write(
      "project.json",
      Json::parse(R"({"repos": [{"name": "web", "path": "/w"}, {"name": "api", "path": "/a", "readOnly": true}]})"));
  EXPECT_EQ(a.refusal(mcp::project::remove_repo, R"({"repo": "web"})"),
            "web is the only repo cards can work in, so this would leave nowhere to file work.");
  // Dropping the read-only repo passes: web stays writable, and the project keeps a repo.
  EXPECT_EQ(a.refusal(mcp::project::remove_repo, R"({"repo": "api"})"), "");
}

// The app's re-check of filed lines: the args mapped back to the tool's record, checked on the
// project as it is; what it would file, or the sentence.
TEST(Recheck, AnswersWhatTheToolWouldFileNow) {
  Assistant a;
  // Turns off the use of the agent's own log, so open proposals don't count and the arguments are
  // judged on the files alone.
  a.ctx.own_log = false;
  // Folds both outcomes into one text, so a row can expect either the record that would be filed
  // or the refusal sentence.
  auto recheck = [&](const char* tool, const char* args) {
    auto r = mcp::project::recheck(a.ctx, tool, Json::parse(args));
    return r ? r->dump() : r.error();
  };
  struct Row {
    const char* tool;
    const char* args;
    // Empty means that some decoder sentence about an unknown or missing field is expected. The
    // full text would repeat a record's whole key list, which other tests spell out.
    std::string want;
  };
  // Filed arguments are nested, with fields, action or column holding the record and position
  // beside it, while the tools take one flat object. recheck flattens them, runs the checks and
  // nests the outcome again, so a valid row comes back unchanged. A key that belongs outside is
  // refused inside, or a repo within fields could name a different target than the one beside it.
  // Built-in ids such as ready are no columns of the project and can't be changed or deleted.
  const Row rows[] = {
      // What the tools file passes as it stands.
      {"update_project", R"({"fields": {"name": "Store", "maxConcurrent": 2}})",
       R"({"fields":{"name":"Store","maxConcurrent":2}})"},
      {"update_repo", R"({"repo": "web", "fields": {"setup": "npm ci"}, "position": 2})",
       R"({"repo":"web","fields":{"setup":"npm ci"},"position":2})"},
      {"remove_repo", R"({"repo": "tools"})", R"({"repo":"tools"})"},
      {"set_action",
       R"({"action": {"kind": "command", "name": "Test", "command": "make test", "exits": true}, "position": 1})",
       R"({"action":{"kind":"command","name":"Test","command":"make test","exits":true},"position":1})"},
      {"delete_action", R"({"name": "Ship"})", R"({"name":"Ship"})"},
      {"set_column", R"({"column": {"name": "Plan", "after": "backlog"}, "position": 1})",
       R"({"column":{"name":"Plan","after":"backlog"},"position":1})"},
      {"delete_column", R"({"id": "qa"})", R"({"id":"qa"})"},
      // Forged lines get the tool's own sentence.
      {"update_project", R"({"fields": {"maxConcurrent": 0}})",
       "At least one session, or nothing in Ready would ever start."},
      {"update_project", R"({"fields": {"maxConcurrent": "5"}})", "invalid type: string \"5\", expected i64"},
      {"update_project", R"({"fields": {"readyGate": "None"}})", "No gate called None. They are: user, none, action."},
      {"update_project", R"({"fields": {"colour": "red"}})", ""},
      {"update_project", R"({"fields": {}, "more": 1})", ""},
      {"update_project", R"({"name": "x"})", ""},
      {"update_repo", R"({"repo": "web", "fields": {"defaultBranch": "--mirror"}})",
       "The default branch `--mirror` cannot name a git branch: it starts with \"-\"."},
      {"update_repo", R"({"repo": "../x", "fields": {"setup": "x"}})",
       "This project has no repo called ../x. It has: web, api, tools"},
      {"update_repo", R"({"repo": "web", "fields": {"repo": "api"}})", "repo goes beside fields, not inside it."},
      {"update_repo", R"({"repo": "web", "fields": {}})",
       "Nothing to change. Pass at least one of path, defaultBranch, setup, readOnly, displayName, position."},
      {"add_repo", R"({"path": "/", "name": "../x"})",
       "\"../x\" cannot be a repo's name: it becomes a folder of each card's work, so it cannot be \".\" or \"..\", or "
       "hold \"/\"."},
      {"set_action",
       R"({"action": {"kind": "command", "name": "T", "command": "echo $1x", "params": [{"name": "1x"}]}})",
       "\u201c1x\u201d cannot be a shell variable. A param's name starts with a letter or an underscore and holds "
       "letters, "
       "digits and underscores."},
      {"set_action", R"({"action": {"kind": "merge", "name": "S", "merge": "main", "position": 1}})",
       "position goes beside action, not inside it."},
      {"set_column", R"({"column": {"id": "ready", "name": "Ready", "after": "backlog"}})",
       "This project has no column called ready. It names: triage, qa, staging."},
      {"delete_column", R"({"id": "ready"})",
       "This project has no column called ready. It names: triage, qa, staging."},
      {"move_task", R"({})", "Morvex does not know the tool move_task. Nothing changed."},
  };
  for (const auto& row : rows) {
    std::string got = recheck(row.tool, row.args);
    if (row.want.empty()) {
      // Either start is accepted, since a wrongly nested line can fail on the stray key or on the
      // one that isn't there.
      EXPECT_TRUE(got.starts_with("unknown field") || got.starts_with("missing field")) << row.args << ": " << got;
    } else {
      EXPECT_EQ(got, row.want) << row.tool << " " << row.args;
    }
  }
  // Cards in a column stop its deletion, as they stop the tool.
  a.write("board.json", {{"tasks", {{{"id", "c1"}, {"title", "Login"}, {"column", "qa"}}}}});
  // The same arguments passed in the table above, when the board was empty. The answer depends on
  // the cards at the time of the recheck, not on when the proposal was filed.
  EXPECT_EQ(recheck("delete_column", R"({"id": "qa"})"), "1 card is in QA \u2014 Login. Move it out first.");
}

TEST(Recheck, WeighsTheProjectAsItIsNotTheOpenProposals) {
  Assistant a;
  // An open set_column before Ready lets the tool file Ready's gate of none.
  auto plan = a.filed(mcp::project::set_column, R"({"name": "Plan", "after": "backlog"})");
  // Empties the stored columns, so that Plan, which exists only as a proposal, is the one column
  // before Ready. The lambda reads the file and returns the changed copy, which write then puts in
  // its place.
  a.write("project.json", [&] {
    Json p = Json::parse(testkit::read_file(a.ctx.project / "project.json"));
    p["columns"] = Json::array();
    return p;
  }());
  EXPECT_EQ(a.refusal(mcp::project::update_project, R"({"readyGate": "none"})"), "");
  // Applied first, the same change finds no column before Ready.
  a.ctx.own_log = false;
  auto r = mcp::project::recheck(a.ctx, "update_project", Json::parse(R"({"fields": {"readyGate": "none"}})"));
  // The error is read next, and there is one only if the recheck refused, so a success must stop
  // the test here.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Ready's gate can only be none or action once the project has a column before Ready. Otherwise Backlog "
            "would drain on its own.");
}

}  // namespace
