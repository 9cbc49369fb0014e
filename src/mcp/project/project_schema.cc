/*
 * Declares the nine project tools as data: a name, the function that handles the call, and a view
 * that yields the description and argument schema a model reads. The prose sits in constants, and
 * each view pairs it with a property map, handing that map to derived together with the struct for
 * the same arguments. The Declared objects at the end tie views to handlers. Prose here enforces
 * nothing: for columns and repos the check functions hold the rules, so a rule changed there needs
 * its wording changed here.
 */
#include "mcp/project/project_schema.h"

#include <string>

#include "agents/agents.h"
#include "mcp/action/action_schema.h"
#include "mcp/project/project_tools.h"

namespace mcp::schema {

namespace {

// Added to the description of the eight tools that file a proposal; get_project only reads and
// goes without. Those eight texts end in a space so that this sentence joins on cleanly.
constexpr const char* kProposes = "Proposes; the human confirms.";

// A bare type with no description, for places where the enclosing node does the explaining: the
// items of a string list and the values of the ticketBranches map.
Json type(std::string_view name) { return Json{{"type", name}}; }

// Builds a property limited to fixed words, in the order given. The description is optional, as
// for kind in set_action, and when it is empty the key is left out rather than written as an empty
// string.
Json with_enum(std::string_view name, std::initializer_list<std::string_view> values,
               std::string_view description = {}) {
  // Creating enum as an array up front keeps it a list even if no values are passed.
  Json p = {{"type", name}, {"enum", Json::array()}};
  for (auto v : values) p["enum"].push_back(v);
  if (!description.empty()) p["description"] = description;
  return p;
}

// The description belongs to the list as a whole; the items carry only their type.
Json strings(std::string_view description = {}) {
  Json p = {{"type", "array"}, {"items", type("string")}};
  if (!description.empty()) p["description"] = description;
  return p;
}

// Shared by update_repo and remove_repo so that both describe the argument alike. It means the
// repo's fixed name, not the label that displayName sets.
Json which_repo() { return property("string", "Which repo, by name."); }

//@get_project
constexpr const char* kGetProject =
    "Gives the project as it is set up: its repos (each with its name, the label the app shows if one is set, its "
    "path and its default branch), its buttons, its own columns, what Review runs, what opens the way into Ready and "
    "into Approved, how a ticket key becomes a branch and a link, both instruction paragraphs, the tools its agents "
    "may call beyond Morvex's, and how many sessions run at once. It also lists problems: a column or a gate that "
    "names an action the project does not have, a user gate on the column the Approved queue drains into, and a "
    "Ready gate that cannot work before a card starts. Read it before writing a task body: naming the file and the "
    "function is what saves the review round-trip.";

//@update_project
constexpr const char* kUpdateProject =
    "Changes the project's own settings: its name; how a ticket key becomes a branch and a link; the house-"
    "conventions paragraph added to your own instructions and the one added to every card agent's; the tools this "
    "project's agents may use beyond Morvex's; the action Review runs on arrival; what lets cards into Ready and "
    "into Approved; and how many task sessions run at once. Read get_project first: every field you pass replaces "
    "the stored value. ";

// Under "feature/{ticket}" a card with the key VUD-3900 gets feature/VUD-3900. A card with no key
// cannot fill the token, so it gets no branch from the pattern and lands where it forks.
constexpr const char* kTicketBranch =
    "The pattern that turns a card into a branch name, such as \"feature/{ticket}\" or "
    "\"feature/{feature}/{ticket}\". \"{ticket}\" is the card's ticket key (\"{key}\" is an older name for it), and "
    "\"{feature}\" the card's feature, slugified. The pattern must include \"{ticket}\" or \"{feature}\". A card "
    "lacking a token the pattern uses lands where it forks. Empty switches ticket branches off; a ticket key is then "
    "only a label.";

// The exception to the rule in the tool's own description that a passed field replaces the stored
// value, so the text has to say so itself. With A-1 and A-2 stored, passing A-2 with an empty
// branch deletes A-2 and leaves A-1 alone.
constexpr const char* kTicketBranches =
    "Branch names per ticket key, for the keys the pattern would name wrongly, for example {\"VUD-3900\": "
    "\"feature/VUD-3900-rework-product-import\"}. A mapped key takes precedence over ticketBranch and needs no "
    "pattern to work. Unlike every other field it is merged, not replaced: pass only the keys to change, and the "
    "keys you leave out keep their branches. An empty branch deletes that key. Cards that exist stay where they "
    "landed; the mapping applies to cards filed after it and to keys typed onto a card after it.";

// Unlike in ticketBranch, "{feature}" cannot stand in for "{ticket}" here: a page belongs to one
// ticket, and only the key can pick it out.
constexpr const char* kTicketUrl =
    "A ticket page's address, such as \"https://tracker.example.com/browse/{ticket}\". It must include \"{ticket}\" "
    "(\"{key}\" is an older name); \"{feature}\" means nothing here. A ticket key on a card then opens that page in "
    "the browser. Empty switches ticket links off.";

// Kept apart from taskInstructions because the readers differ: this text reaches the assistant the
// human talks to, the other reaches card agents. The timing is given per agent, so that the
// assistant can tell the human when a change will show.
constexpr const char* kAssistantInstructions =
    "The project's own conventions, added to your instructions under a heading of their own. A Claude Code assistant "
    "works with the copy it had when its conversation started, so a change takes effect in the next conversation. A "
    "Codex assistant rereads them on every turn, so a change takes effect on the next turn. An empty value removes "
    "them.";

// Each session keeps the copy it was launched with, so after an edit two cards of one project can
// work under different text until the older one is launched again.
constexpr const char* kTaskInstructions =
    "The project's conventions for each card's own agent, added to Morvex's task protocol under a heading of their "
    "own. They are neither your instructions nor a card's brief: they reach every card of the project, so keep them "
    "to what the repo's \"CLAUDE.md\" does not already say. A session that is already running keeps the copy it "
    "started with, so a change takes effect at the next launch. An empty value removes them.";

// Because the list is replaced whole, adding a pattern means passing the stored ones as well: with
// a and b stored, passing only c leaves c alone. The schema checks only that the items are
// strings, not that a pattern matches a real tool.
constexpr const char* kAssistantAllow =
    "Tool-name patterns that this project's Claude Code agents may call beyond Morvex's own tools, for example "
    "\"mcp__jira__*\". Three kinds of agent are affected: a Claude Code assistant picks the list up at its next "
    "session, never during the current one; a Claude Code card agent stops asking about those tools; and a Claude "
    "Code prompt action becomes able to call them at all. Nothing can ask for permission in the assistant's session "
    "or in a prompt action's, so there a tool that is not on the list is denied when called. Codex agents do not "
    "read the list: Codex loads none of the human's MCP servers, so there is nothing to grant. Grok Build and "
    "Antigravity prompt actions do not read it either; they call every tool they have without asking. The list you "
    "pass replaces the stored one, and an empty list withdraws every pattern. The only tools Morvex denies a Claude "
    "Code assistant are \"Edit\", \"Write\" and \"NotebookEdit\", which is file-system access. An MCP tool that "
    "writes to an outside service is not covered by that denial, so asking for such a tool asks for everything it "
    "can do. Propose a change only when the human asked for the tool, never to extend your own reach.";

// A plain string rather than an enum, because action names belong to each project and may come
// from a proposal that is still open, so no fixed list could hold them.
constexpr const char* kReviewRuns =
    "Names one of the project's actions, run whenever a card arrives in Review, whether by the card's own completion "
    "signal or because a human dragged it there. Review is the only one of the six fixed columns that runs "
    "anything: a card arrives there finished, and what fits then is a review. The run does not move the card, and "
    "the card's agent stays up alongside it. The name must be an action the project has, or one an open set_action "
    "proposal would create, so the button and the row that runs it can go out in the same turn. An empty value "
    "means Review runs nothing.";

// Works as a pair with readyGateRuns: this key picks the mode, the other names the action. The
// need for a column before Ready is guarded from the other side too: the column checks call
// leaves_ready_unguarded when a column in the backlog slot is changed or removed.
constexpr const char* kReadyGate =
    "Decides what lets a card into Ready; it is consulted when a card leaves Backlog or a column before Ready. "
    "\"user\": a person moves the card in, which is also what an absent key means. \"none\": a card comes in by "
    "itself. \"action\": the action readyGateRuns names runs, and the card comes in where that run says yes. "
    "\"none\" and \"action\" need a column before Ready, since otherwise Backlog would empty itself.";

// Both conditions follow from the card's state. Before Ready it has no branch or worktree for a
// turn to run in, and no diff to leave comments on, so an explicit answer is the only one it can
// get.
constexpr const char* kReadyGateRuns =
    "Names the project's action that runs as Ready's gate. It must be a prompt action with needsWorktree false "
    "that answers with \"decide\", because the card has not started yet. It has no effect unless readyGate is "
    "\"action\".";

// The words are the same as for readyGate, but "none" weighs more here: what follows entry is the
// merge, so no person stands between a card in Review and its merge.
constexpr const char* kApprovedGate =
    "Decides what lets a card into Approved; it is consulted before the card enters. \"user\": only a person moves "
    "a card in, which is what every board does and what an absent key means. \"none\": the card that is next in "
    "line comes in by itself, so Approved approves automatically and nobody reads the diff first. \"action\": the "
    "action approvedGateRuns names runs, and the card comes in where that run comes back clean. Approved is the "
    "only one of the six fixed columns worth gating: it is a merge queue, and what would run on arrival is the "
    "merge.";

// Take one action that serves as both review and gate, on a clean card. It files no comments,
// which counts as a yes under "comments"; under "decide" the same silence is a refusal, and the
// card could not get in.
constexpr const char* kApprovedGateRuns =
    "Names the project's action that runs as Approved's gate. It must be an action the project has, or one an open "
    "set_action proposal would create, and it has no effect unless approvedGate is \"action\". A prompt gate "
    "answers through what it filed or through the call it makes; a command gate must be one that exits, or the "
    "move could never finish. When it names the same action as reviewRuns, that action needs answers set to "
    "\"comments\": the loop is then a review, and a review that files nothing on a clean card would otherwise "
    "refuse the very gate it should open.";

// Example: with a cap of 3 and two agents running on another board, one card in this project's
// Ready can start and the next one waits, even though this board runs only one.
constexpr const char* kMaxConcurrent =
    "The number of agents that run at once on this machine. It is machine-wide, not per project: every project "
    "counts against it, so a card in Ready here waits while another board uses the slots. Cards moved to Ready "
    "beyond the cap wait there until a slot is free.";

//@add_repo
constexpr const char* kAddRepo =
    "Registers a git repository with the project, so that cards can be filed against it. Pass a directory, not a "
    "branch: the app works out the repository's root and the branch cards fork from. The new repo goes to the end "
    "of the merge order. The read-only copy you grep includes it only after the conversation restarts. ";

//@update_repo
constexpr const char* kUpdateRepo =
    "Repoints a repo that moved on disk, corrects the branch its cards fork from, sets the line that prepares a "
    "fresh worktree of it, gives it a label for the human, or moves it in the merge order. Cards refer to repos by "
    "name, so repointing leaves every card intact; the name itself never changes. To rename a repo, set "
    "displayName: read get_project for the repo's name, and pass that name as repo with the new label, for example "
    "repo \"zurozu-frontend\" with displayName \"zuvoridi-frontend\". Cards and worktrees go on using the name, "
    "and the app shows the label. Do not suggest removing the repo and registering it again. Cards already created "
    "keep the base they recorded; a new default branch only affects cards made afterwards. ";

// check_update_repo trims the line and files an empty result as it is, which is how a setup line
// gets cleared. The line belongs to the repo, so a card that spans two repos gets each repo's own
// line in that repo's worktree.
constexpr const char* kSetup =
    "The shell line that makes a fresh worktree of this repo buildable, for example \"npm install\" or \"bundle "
    "install\". It runs once in every worktree before that card's agent starts, and a card whose setup fails does "
    "not start. An empty value means nothing runs.";

// check_update_repo refuses true when this repo is the only name among the writable ones;
// check_remove_repo applies the same test to dropping it. With api writable and web read-only,
// true on api is refused and false on web is accepted.
constexpr const char* kReadOnly =
    "true keeps the repo readable but closes it to new cards and actions; cards that already exist go on using it. "
    "false opens it to new work again. The project must keep one writable repo, so true is refused for the last "
    "one.";

//@remove_repo
constexpr const char* kRemoveRepo =
    "Unregisters a repo from the project. Refused while any started card has a worktree in it: a worktree is found "
    "by looking its repo up by name, so removing the repo would strand it. ";

//@set_action
constexpr const char* kSetAction =
    "Makes or changes a button on cards, on the project, or both. A merge merges the card's branch into a branch you "
    "name; a command runs a shell line in one of the card's worktrees; a prompt sends one headless turn there. A "
    "command or a prompt can ask for values first with params: a command's values reach the line as shell "
    "variables, and a prompt's go into the sentence. showIn says where the button is drawn. The project's own run "
    "of each kind is its own thing: a command runs in the project's own worktree, a merge merges the branch that "
    "from names, and a prompt is a message to the project assistant. Setting a label that already exists edits that "
    "button; renaming one means deleting it and making another, because a merge's own worktree is named after the "
    "label. ";

// The reminder about edits matters for gates: a command filed again without exits counts as a line
// with no end to wait for, and a move that waits on it could not finish.
constexpr const char* kExits =
    "For a \"command\" only. true marks a line that ends on its own, such as a test suite or a lint: Morvex waits "
    "for it and records the code it exits with. Only such a line can be a column's gate. Leave it out for a line "
    "that runs until somebody stops it, such as a dev server. The tool writes the whole action, so an edit to a "
    "command that has exits has to pass it again.";

// Easy to confuse with repos, which belongs to a merge and takes a list. Both sit in one schema
// and their types do not tie them to a kind, so each description opens with the kind it is for.
constexpr const char* kRepo =
    "For a \"command\" only: the repo whose worktree the line runs in, the card's worktree on a card and the "
    "project's own worktree on the project. Left out, the line runs in the first repo. A card that does not span "
    "it draws no button.";

// With the line "deploy $Version" and the value "1.2; ls", sh expands the variable after it has
// split the line into commands, so the semicolon stays part of the text. A prompt is plain text,
// where the value simply takes the placeholder's place.
constexpr const char* kParams =
    "For \"command\" and \"prompt\". Values the human types into a form before the button runs. Write \"$Version\", "
    "or its braced form, in the text where the value goes. A command's value reaches the line as a shell variable of "
    "that name: the line keeps the placeholder, sh expands it, and a value holding a semicolon stays a value. A "
    "prompt has no shell, so Morvex puts the value into the sentence before the agent reads it. A param the text "
    "never reads is refused. Leave it out for a button that runs on one click.";

// The order is what makes a failure harmless to others: the line runs after the merge lands and
// before the push, so the target can still be put back locally. Once pushed, the merge would
// already be shared.
constexpr const char* kCheck =
    "For a \"merge\" only: a shell line that has to pass before Morvex pushes, such as \"mvn -o test-compile\". It "
    "runs where the merge ran, after the merge lands. A line that fails pushes nothing and puts the target back "
    "where it was. An agent resolving a conflict for this merge is told to run it, and may. Left out, Morvex pushes "
    "as soon as git takes the merge.";

// The push stays with Morvex even when an agent resolves the conflict, so the result is still
// checked before it leaves the machine.
constexpr const char* kAskOnConflict =
    "For a \"merge\" only. true hands a conflict to an agent without the human pressing \"Ask agent\": the same turn "
    "the button starts, once per run. Morvex checks the result and pushes it; the agent never pushes. Other "
    "failures still wait for the press. Left out, a conflict too waits for the press.";

// Example: three cards of one ticket arrive while a run for that ticket is going. Only the last to
// wait gets a run afterwards, so the ticket sees two runs rather than four.
constexpr const char* kOnce =
    "For \"command\" and \"prompt\". \"ticket\" makes the run a column names happen once per ticket. A card whose "
    "ticket already ran it on the same tip of the branch it lands on skips it, and says so on the card. A card that "
    "arrives while a run for its ticket is going waits, and the last one to wait gets one run when that run ends. A "
    "new commit on that branch runs it again. Review's reviewRuns and a button press always run. A card with no "
    "ticket runs on every arrival. A gate that reads a skipped run refuses. Left out, the action runs on every "
    "arrival.";

// Differs from once in what happens to the extra runs: once drops repeats for a ticket, while
// queue keeps each run and lines them up. Runs in different repos still overlap, because the turn
// is held per repo.
constexpr const char* kQueue =
    "For \"command\" and \"prompt\". \"repo\" runs this action one at a time per repo: a run waits while another run "
    "of it is going in the same repo, and waiting runs start in arrival order. A failed run hands the turn on. A "
    "command needs exits with it, because a window has no end to wait for. The wait is on the line's exit, so a "
    "line that starts a pipeline has to poll it until it ends. Left out, runs overlap.";

// Describes the nested keepScript object as a whole. Three presses cost one turn instead of three
// if the script is approved after the first press and does not fail later.
constexpr const char* kKeepScript =
    "For a \"prompt\" only, and not with needsWorktree false. Keeps the prompt as a script: the first run is a turn "
    "that writes a script, and once the human approves it, later runs execute it with no turn. A failed script "
    "gets one fix turn. Editing the prompt throws the script away. Left out, every run is a turn.";

// A worktree exists only once a card has started, so the default cannot serve a card before Ready.
// That is why readyGateRuns and the actions of a column in the backlog slot require false here.
constexpr const char* kNeedsWorktree =
    "For a \"prompt\" only. false makes the prompt about the card rather than about the code: the turn runs in the "
    "project's own worktree, and the button reaches a card that never started. Left out, the turn runs in the "
    "card's own worktree.";

// A free string, since each agent has its own model names and the schema has no list to check
// against. The value only makes sense together with agent, so the two have to be changed together.
constexpr const char* kModel =
    "For a \"prompt\" only: the model the turn runs, in its agent's own words: an alias or a full model id for "
    "Claude Code, a slug for Codex, a name from \"grok models\" for Grok Build, a slug from \"agy models\" for "
    "Antigravity. Left out, the turn runs whatever the human's own CLI is set to.";

// The two words differ for a turn that files nothing and makes no call: "comments" reads it as
// clean and opens the gate, "decide" reads it as no answer and refuses.
constexpr const char* kAnswers =
    "For a \"prompt\" only: how this turn answers a gate. \"comments\" derives the answer: the turn filed review "
    "comments or it did not, which is the rule a review is under. \"decide\" is the explicit call, and the only "
    "answer a check with no diff behind it can give. Left out, the answer is \"decide\": it is what every prompt "
    "written before this key answers with, and the safe way round, because a turn that answers neither refuses the "
    "gate rather than waving the card through.";

// Bounds a loop: the review sends comments, the card's agent works on them, the card comes back to
// Review and the action runs again. Without a cap, a reviewer that finds something each time would
// keep the card circling.
constexpr const char* kMaxRounds =
    "For a \"prompt\" only: how many rounds of review this action may send on one card before it stops. At the cap "
    "the comments stay unsent in the review pane and the card stays in Review; a person's own hand starts the count "
    "over. The cap sits on the action rather than on the project, so two review actions on one board each have "
    "their own. Left out, the cap is three.";

// Matters because a project prompt is a message to the assistant: without it, two presses made in
// the same selected tab become turns of one conversation.
constexpr const char* kNewTab =
    "For a \"prompt\" with \"project\" in showIn only. true makes each press on the project open a new assistant "
    "tab, named after the start of the prompt, and run there. A \"Discuss\" button wants this, so that each press "
    "is its own conversation. A card's run ignores it. Left out, the run goes to the selected tab.";

//@delete_action
constexpr const char* kDeleteAction =
    "Removes a button on cards or the project. What it has already run stays recorded on the cards it ran against, "
    "and a column that runs it stops running it. Refused while a gate runs it: gate that column on something else "
    "first. ";

//@set_column
constexpr const char* kSetColumn =
    "Makes or changes a column of the project's own, drawn between Backlog and Ready, between Review and Approved, "
    "or between Approved and Done. A column before Ready is a planning stage for cards that never started. A column "
    "is a stage the human keeps explaining, such as work merged to a test branch and being tried, or a pull request "
    "open and being read. Neither of those is Review, because nobody is reading the diff, and neither is Approved, "
    "because Approved is a merge queue. A card in such a column keeps its branch and its worktrees and has no agent, "
    "so it costs nothing under the session cap. Cards move in and out by hand unless the column gates itself or the "
    "Approved queue drains into it. Pass id to change a column the project has; a rename is free and moves no card. "
    "Leave id out to make one; the app gives it an id when the human says yes. The tool writes the whole column, so "
    "read get_project first. An edit that moves the first column after approved out of first place, by position or "
    "by after, is refused where the column behind it has a user gate: the Approved queue would drain into it, and "
    "nobody is in front of the queue to be the user. ";

// check_set_column enforces these limits: it accepts only the three slots and, for a column moving
// to "backlog", asks started_in whether any of its cards has started. Its unfit_before_ready calls
// cover the actions such a column names.
constexpr const char* kAfter =
    "Which of the six fixed columns this column follows. Not \"ready\" and not \"development\": both carry machinery "
    "keyed to their place in the order. \"backlog\" puts the column between Backlog and Ready; cards there have "
    "never started, so they have no branch, worktree or session, and such a column's runs and gateRuns have to name "
    "a prompt with needsWorktree false, a gateRuns prompt one that answers with \"decide\". A column that holds a "
    "started card cannot move there. The first column after \"approved\" is where the Approved queue puts a card "
    "once every repo has merged.";

// A written "user" and a missing gate both leave the move to a person, but they are filed
// differently: check_set_column puts the key in the record only when it was passed. The refusal
// after approved concerns the written one, so leaving gate out is not the same as writing "user".
constexpr const char* kGate =
    "What opens the way into this column, read before the card enters. \"user\" is a person putting the card there "
    "and nothing else, which is also what an absent gate means. \"none\" lets a card that is next in line come in "
    "on its own. \"action\" runs what gateRuns names and lets the card in where that run comes back clean. A written "
    "\"user\" on the first column after approved is refused: the Approved queue drains into it, and nobody is in "
    "front of the queue to be the user.";

// check_set_column hands gate and gateRuns to gate_reason together, since neither can be judged
// alone. A non-empty name is filed even when the gate is not "action".
constexpr const char* kGateRuns =
    "The name of one of the project's actions, run as this column's gate. It has to name an action the project has, "
    "or one an open set_action proposal would give it. It means nothing unless gate is \"action\". A command gate "
    "has to be one that exits, or the move could never complete.";

// By the time this run starts the card is already in the column, so a failed run cannot keep it
// out; only gateRuns can do that.
constexpr const char* kRuns =
    "The name of one of the project's actions, run every time a card arrives in this column. It has to name an "
    "action the project has, or one an open set_action proposal would give it. The run moves no card; that is the "
    "whole difference from a gate, which is read before the card enters. Empty means the column runs nothing.";

// Counted within one slot, not across the board: position 1 after "review" and position 1 after
// "approved" are two different places. When after changes too, the position refers to the new
// slot.
constexpr const char* kColumnPosition =
    "The column's place among the columns in the same slot, counted from the one nearest Backlog, Review or "
    "Approved; 1 is first. Left out, a new column goes last in its slot and an existing one stays where it is. "
    "Moving the first column after approved further down is refused where the column that takes first place has a "
    "user gate. Moving the last column before Ready out of that slot is refused while Ready's gate is none or "
    "action.";

//@delete_column
constexpr const char* kDeleteColumn =
    "Removes a column of the project's own. Refused while a card sits in it, because the card would be in a column "
    "the board cannot draw. Refused too where the Approved queue would then drain into a column with a user gate, "
    "because nobody is in front of the queue to be the user, and for the last column before Ready while Ready's gate "
    "is none or action. Buttons that name the column keep their toggle, so putting the column back brings them "
    "back. ";

// The agent ids that can take a headless turn, read from the registry each time.
Json turn_agents() {
  // Agents whose turn is unset are left out, so set_action does not offer a program that cannot
  // take a prompt. A registry entry that has one appears here without an edit to this file.
  Json ids = Json::array();
  for (const auto& a : agents::AGENTS)
    if (a.turn) ids.push_back(std::string(a.id));
  return ids;
}

// The call takes no arguments, hence the Empty type and the empty property map. It files nothing
// for the human to confirm, so kProposes is not added.
Shown get_project_view() { return {kGetProject, derived<project::Empty>(Json::object())}; }

Shown update_project_view() {
  // The keys are the argument names a caller sends, so they have to stay in step with the fields
  // of ProjectArgs. ticketBranches is spelled out by hand because its keys are ticket keys nobody
  // can list in advance: additionalProperties accepts any key while still requiring each branch to
  // be a string.
  Json properties = {
      {"name", property("string", "What the project's tab shows.")},
      {"ticketBranch", property("string", kTicketBranch)},
      {"ticketBranches",
       Json{{"type", "object"}, {"additionalProperties", type("string")}, {"description", kTicketBranches}}},
      {"ticketUrl", property("string", kTicketUrl)},
      {"assistantInstructions", property("string", kAssistantInstructions)},
      {"taskInstructions", property("string", kTaskInstructions)},
      {"assistantAllow", strings(kAssistantAllow)},
      {"reviewRuns", property("string", kReviewRuns)},
      {"readyGate", with_enum("string", {"user", "none", "action"}, kReadyGate)},
      {"readyGateRuns", property("string", kReadyGateRuns)},
      {"approvedGate", with_enum("string", {"user", "none", "action"}, kApprovedGate)},
      {"approvedGateRuns", property("string", kApprovedGateRuns)},
      {"maxConcurrent", property("integer", kMaxConcurrent)},
  };
  // The std::string is needed because C++ cannot add two char pointers. The map is moved since it
  // is not used again.
  return {std::string(kUpdateProject) + kProposes, derived<project::ProjectArgs>(std::move(properties))};
}

Shown add_repo_view() {
  // check_add_repo is stricter than these two lines: the path must start with "/" once ~ is
  // expanded and must be an existing directory, and the name must be usable as a single folder
  // name that no other repo on the project has.
  return {std::string(kAddRepo) + kProposes,
          derived<project::AddRepoArgs>(
              {{"path", property("string", "Where the repo is on disk. ~ is expanded.")},
               {"name", property("string", "What cards call it. Defaults to the repository's own directory name.")}})};
}

Shown update_repo_view() {
  // The keys from path to displayName are settings, which check_update_repo gathers under fields.
  // position is a place in the list, so it is filed beside them and must lie between 1 and the
  // number of repos.
  Json properties = {
      {"repo", which_repo()},
      {"path", property("string", "Where it is now. Its default branch is resolved again from there.")},
      {"defaultBranch", property("string", "Where cards on it fork from.")},
      {"setup", property("string", kSetup)},
      {"readOnly", property("boolean", kReadOnly)},
      {"displayName",
       property("string",
                "What the app shows for this repo. Only the label changes: cards, actions, worktrees and "
                "every tool argument keep the name. Empty clears it, and the name shows again.")},
      {"position", property("integer", "Its place in the merge order a card takes at creation. 1 merges first.")},
  };
  return {std::string(kUpdateRepo) + kProposes, derived<project::UpdateRepoArgs>(std::move(properties))};
}

Shown remove_repo_view() {
  // The name is all the caller gives. Whether the repo can go is decided by check_remove_repo from
  // the project's repos and its started cards.
  return {std::string(kRemoveRepo) + kProposes, derived<project::RepoArg>({{"repo", which_repo()}})};
}

Shown set_action_view() {
  // Only name is required, because a missing default has a meaning of its own: a button press can
  // ask the human, while a column's arrival has nobody to ask. The limits on the name's characters
  // are those of a shell variable, which is what a command's param becomes.
  Json param = object({{"name", property("string",
                                         "What the text reads it by, and what the form's input says. It starts with a "
                                         "letter or an underscore and holds letters, digits and underscores.")},
                       {"default", property("string",
                                            "What the form starts with. A param with no default is one a column's "
                                            "arrival cannot fill, so a triggered run stops rather than guessing.")}},
                      {"name"});
  // Nothing in it is required, so an empty object is valid and asks for a kept script with the
  // defaults: the first repo, waiting for the exit. additionalProperties false makes a misspelt
  // key fail validation instead of being passed over.
  Json keep = {{"type", "object"},
               {"properties",
                {{"repo", property("string", "The repo the script runs in. Leave it out for the first.")},
                 {"window", property("boolean",
                                     "true runs a script that never exits in a window. Leave it out to wait for the "
                                     "exit.")}}},
               {"additionalProperties", false},
               {"description", kKeepScript}};
  // The three kinds share one flat map, and the schema does not say which keys go with which kind;
  // only the descriptions do, so a new key needs its kind in its text. once and queue are enums of
  // a single word, which names the scope of the rule, a ticket or a repo. The second value of
  // answers is taken from the decide tool's own name, so renaming that tool changes the value,
  // while prose that quotes "decide" has to be edited by hand.
  Json properties = {
      {"name", property("string", "The button's label, and the project's own word for what it does.")},
      {"kind", with_enum("string", {"merge", "command", "prompt"})},
      {"merge", property("string",
                         "merge only: the branch the card's branch is merged into. It need not exist yet \u2014 the "
                         "first run cuts it.")},
      {"command", property("string",
                           "command only: the shell line. A line without exits runs in a tmux window of its own, so a "
                           "line that never exits has somewhere to live.")},
      {"exits", property("boolean", kExits)},
      {"prompt", property("string",
                          "prompt only: the sentence handed to an agent of its own, one headless turn in the card's "
                          "worktree.")},
      {"repos", strings("merge only: which repos it merges in, and the order they merge. Leave it out for every repo "
                        "on the project.")},
      {"repo", property("string", kRepo)},
      {"params", Json{{"type", "array"}, {"items", param}, {"description", kParams}}},
      {"showIn", strings("Where the button is drawn \u2014 the ids of the columns whose cards carry it, and project "
                         "for a button of the project's own that no card is involved in. Leave it out for every column "
                         "and not the project.")},
      {"from", property("string",
                        "merge only: the branch the project's own run merges, because the project has no branch of its "
                        "own the way a card does. Leave it out and the button does nothing on the project.")},
      {"check", property("string", kCheck)},
      {"askOnConflict", property("boolean", kAskOnConflict)},
      {"once", with_enum("string", {"ticket"}, kOnce)},
      {"queue", with_enum("string", {"repo"}, kQueue)},
      {"keepScript", keep},
      {"needsWorktree", property("boolean", kNeedsWorktree)},
      {"agent", Json{{"type", "string"},
                     {"enum", turn_agents()},
                     {"description", "prompt only: which program takes the turn. Leave it out for Claude Code."}}},
      {"model", property("string", kModel)},
      {"answers", with_enum("string", {"comments", action::tool::decide.name}, kAnswers)},
      {"maxRounds", property("integer", kMaxRounds)},
      {"newTab", property("boolean", kNewTab)},
      {"position", property("integer", "Where the button sits among the others. 1 is first.")},
  };
  return {std::string(kSetAction) + kProposes, derived<project::ActionArgs>(std::move(properties))};
}

Shown delete_action_view() {
  // An action is identified by its label, the same key set_action uses to find the button to edit,
  // so there is no separate id to pass.
  return {std::string(kDeleteAction) + kProposes,
          derived<project::NameArg>({{"name", property("string", "The button's label.")}})};
}

Shown set_column_view() {
  // The words offered for after and gate have to match the comparisons in check_set_column: one
  // added only here would be offered to the caller and then refused. id decides between the two
  // uses of the tool, changing a column when present and adding one when absent.
  Json properties = {
      {"name", property("string", "The header the board draws, and the project's own word for the stage.")},
      {"after", with_enum("string", {"backlog", "review", "approved"}, kAfter)},
      {"id", property("string",
                      "Which column to change, for one the project already has. Leave it out to make one \u2014 the id "
                      "is the identity and the app writes it on apply, which is what makes a rename free.")},
      {"gate", with_enum("string", {"user", "none", "action"}, kGate)},
      {"gateRuns", property("string", kGateRuns)},
      {"runs", property("string", kRuns)},
      {"position", property("integer", kColumnPosition)},
  };
  return {std::string(kSetColumn) + kProposes, derived<project::ColumnArgs>(std::move(properties))};
}

Shown delete_column_view() {
  // Takes the id where delete_action takes a label, because a column can be renamed freely and
  // only its id stays the same.
  return {std::string(kDeleteColumn) + kProposes,
          derived<project::IdArg>({{"id", property("string", "Which column, by id.")}})};
}

}  // namespace

}  // namespace mcp::schema

namespace mcp::project::tool {

using namespace schema;

// Inside this namespace a bare get_project already means the object being defined, so the handler
// has to be written with project:: in front. The same holds for the entries below. Each view is
// passed as a function and not called here, so its schema is built only on request, and
// set_action's list of agents is read from the registry at that time.
const Declared get_project = {"get_project", project::get_project, nullptr, nullptr, get_project_view};
const Declared update_project = {"update_project", project::update_project, nullptr, nullptr, update_project_view};
const Declared add_repo = {"add_repo", project::add_repo, nullptr, nullptr, add_repo_view};
const Declared update_repo = {"update_repo", project::update_repo, nullptr, nullptr, update_repo_view};
const Declared remove_repo = {"remove_repo", project::remove_repo, nullptr, nullptr, remove_repo_view};
// The one entry that sets the last field; the others leave it at its default, so a new tool copied
// from this line would take the flag along.
const Declared set_action = {"set_action", project::set_action, nullptr, nullptr, set_action_view, true};
const Declared delete_action = {"delete_action", project::delete_action, nullptr, nullptr, delete_action_view};
const Declared set_column = {"set_column", project::set_column, nullptr, nullptr, set_column_view};
const Declared delete_column = {"delete_column", project::delete_column, nullptr, nullptr, delete_column_view};

}  // namespace mcp::project::tool
