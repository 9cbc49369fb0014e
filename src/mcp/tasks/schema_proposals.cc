/*
 * Describes five card tools to the agent: changing, moving, reordering, deleting and resetting.
 * Each view function joins a description with the shared closing sentence and pairs it with an
 * input schema built on the tool's argument struct. The Declared constants at the end tie a tool's
 * name to its handler and its view. Nothing here enforces the rules the texts state, so a change
 * in what a handler does needs the matching sentence changed as well.
 */
#include "mcp/args.h"
#include "mcp/tasks/task_proposals.h"
#include "mcp/tasks/task_schema.h"
#include "mcp/tool.h"

namespace mcp::schema {

namespace {

// Ends every description in this group. The texts it is added to finish with a blank, which keeps
// the sentences apart.
constexpr const char* kProposes = "Proposes; the human confirms.";

// The smallest schema, without a description: type("string") gives {"type": "string"}.
Json type(std::string_view name) { return Json{{"type", name}}; }

// Without a description the key is left out altogether, not sent empty: string_list() gives
// {"type": "array", "items": {"type": "string"}}.
Json string_list(std::string_view description = {}) {
  Json p = {{"type", "array"}, {"items", type("string")}};
  if (!description.empty()) p["description"] = description;
  return p;
}

//@update_task
constexpr const char* kUpdateTask =
    "Change the repos or the branch of a card that has never run: once an agent has been launched, the card's repos "
    "hold worktrees and its branch is cut in git. The body can be set until the card lands; on a started card the "
    "new body shows as changed, and its agent keeps the body it was given until the human presses \"Send to agent\" "
    "— this tool sends the agent nothing. A card that has landed keeps its body as the record of what it was told. "
    "The title, the ticket and the feature label the card and can be set at any time. The base and the target say "
    "where the card's work lands; they can be set until the card lands, after which the card keeps the branch its "
    "work merged into. On a card that has run, pass the title, body, ticket, feature, base and target on their own. "
    "Pass id for one card or tasks for several; a list takes only base, target, ticket, feature and repos, because "
    "the title, body, branch, startsAfter and links are one card's own. Links label the card and can be set at any "
    "time. It takes a list so that one sentence costs one confirmation: ten prompts for one instruction is how a "
    "confirmation stops being read. ";

//@branch
constexpr const char* kBranch =
    "The editable half of the branch name, for example \"fix-login\". Pass the slug only: the app slugifies what you "
    "send and puts \"morvex/<card id>-\" in front of it, because the id is the only thing that keeps two cards with "
    "the same name off one branch.";

//@base
constexpr const char* kBase =
    "The branch every repo on the card merges back into and, on a card that has not run, forks from. On a card that "
    "has not run it leaves alone a target somebody typed; pass target to move that. To continue an open PR, set it "
    "to the PR's source branch. On a started card it moves only where the work lands: the worktree is already cut, "
    "so where it forked from stays put and the diff is unchanged. The branch is cut from that fork point if git does "
    "not have it. A repo the card has already merged in keeps the branch it landed on, and the result says which. A "
    "card whose worktrees are gone keeps its base outright, since there is nothing left to point anywhere.";

//@target
constexpr const char* kTarget =
    "The branch every repo on the card merges into. It beats the base and the ticket, and it never moves where the "
    "card forks from. Use it to land a card somewhere its ticket or its base does not say. Empty puts the card back "
    "on the branch it forked from. On a started card the branch is cut from the fork point if git does not have it. "
    "A repo the card has already merged in keeps the branch it landed on, and the result says which.";

//@ticket
constexpr const char* kTicket =
    "The ticket the card belongs to, for example \"PROJ-123\". On a project that names ticket branches, a new key "
    "also points the card at that branch to merge into, unless the same call passes a base or a target. The same "
    "key sent again moves nothing. Where the card forked from does not move: the worktree is cut there, and the "
    "diff is read from it.";

//@feature
constexpr const char* kFeature =
    "The feature the card belongs to, for example \"Product import\". On a project whose ticket branch pattern "
    "contains \"{feature}\", a new feature also points the card at the branch that pattern makes, unless the same "
    "call passes a base or a target. On a started card that branch is cut if git does not have it. The same feature "
    "sent again moves nothing. Elsewhere it is a label. Empty clears it.";

//@startsAfter
constexpr const char* kStartsAfter =
    "Card IDs that must finish first; the card waits in Ready until they merge into its base or reach Done. Send "
    "the whole list every time; an empty list clears it. Refused on a card that has run, and refused where the card "
    "named already starts after this one.";

// Worded as a replacement, like startsAfter above: an agent that wants to add a third link has to
// send the two already there along with it.
constexpr const char* kUpdateLinks =
    "The documents, pages, sketches and files this card is about. Send the whole list every time; an empty one "
    "clears it. A label, so it can be set in any column. One card at a time.";
// Follows FIELDS_TEXT, hence the leading blank. That text serves other tools too, so what is
// particular to update_task belongs in this tail.
constexpr const char* kUpdateFieldsTail = " Labels, so they can be set in any column. One card at a time.";

// Keeps the tool to order within a column; changing the column is left to move_task.
constexpr const char* kReorderTask =
    "Move a card up or down within its own column. Board order is the human's priority order, so this is how \"put "
    "the auth work at the top\" is done. ";

//@move_task
constexpr const char* kMoveTask =
    "Move one or more cards into one column, only on the human's instruction: you have no view of your own on where "
    "a card belongs. It takes a list so that one instruction needs one confirmation; a prompt per card (ten prompts "
    "for one instruction) teaches the human to stop reading them. A card whose agent is working is left out, since "
    "moving it would end its turn. A started card is left out when the column lies before Ready. The answer "
    "names the cards left out in \"left\" and the reasons in \"leftBecause\". When every card is left out, the "
    "call is refused. ";

// Gives the reason with the limit, so that the agent can explain a refusal. Read with the
// reset_task text, there is still a way for a card that has run: a reset puts it back in Backlog,
// where deleting applies.
constexpr const char* kDeleteTask =
    "Remove a card from Backlog. Anywhere else a card owns a branch, a worktree or a session, and deleting it would "
    "strand them. ";

//@reset_task
constexpr const char* kResetTask =
    "Put a card that has run back the way it was filed, from whichever column it is in. It tears down what deleting "
    "the card would, but keeps the card: its session is killed, its worktrees and branch are force-removed, and its "
    "event log, hook file and review comments are deleted with them. The card keeps its id, title, body, ticket, "
    "repos and branches, loses everything it gained by running, and ends up unstarted at the top of Backlog. It is "
    "the way out for a card no button can fix, such as a session aimed at the wrong project or an agent in a folder "
    "it should never have seen. It throws away uncommitted work and unmerged commits, so ask for it only when the "
    "human has told you to. Refused for a card that has never run. ";

// Shared by delete_task and reset_task. A property added here shows up in both, so an option for
// one of them needs a schema of its own.
Json id_only() { return derived<tasks::RequiredId>({{"id", type("string")}}); }

// The keys are the names an agent sends, so they have to agree with the fields of UpdateArgs. id
// and tasks are alternatives, which the schema wording has to say in prose. Title and body carry a
// bare type because the tool's description already covers when they may be set; branch, base and
// target have long texts because their effect depends on whether the card has started.
Shown update_task_view() {
  Json properties = {
      {"id", property("string", "The one card to edit. Leave it out when you pass tasks.")},
      {"tasks", string_list("Card IDs, for the same base, target, ticket, feature or repos on every one. Leave id out "
                            "when you pass it. Refused with title, body, branch or startsAfter.")},
      {"title", type("string")},
      {"body", type("string")},
      {"repos", string_list("Which of this project's repos the work touches.")},
      {"branch", property("string", kBranch)},
      {"base", property("string", kBase)},
      {"target", property("string", kTarget)},
      {"ticket", property("string", kTicket)},
      {"feature", property("string", kFeature)},
      {"startsAfter", string_list(kStartsAfter)},
      {"links", links(kUpdateLinks)},
      {"fields", card_fields(std::string(FIELDS_TEXT) + kUpdateFieldsTail)},
  };
  // The first text is turned into a std::string because two C string pointers cannot be added. The
  // properties are moved, as this is their last use.
  return {std::string(kUpdateTask) + kProposes, derived<tasks::UpdateArgs>(std::move(properties))};
}

// There is no column among the arguments, since the card stays in its own. Positions count from 1,
// so 3 asks for the third place from the top.
Shown reorder_task_view() {
  return {std::string(kReorderTask) + kProposes,
          derived<tasks::ReorderArgs>(
              {{"id", type("string")}, {"position", property("integer", "1 is the top of the column.")}})};
}

// Takes a list even for a single card, unlike update_task with its separate id: one card is sent
// as a list of one. That keeps an instruction about ten cards to one confirmation.
Shown move_task_view() {
  return {std::string(kMoveTask) + kProposes,
          derived<tasks::MoveArgs>({{"tasks", string_list()}, {"column", type("string")}})};
}

// Takes one id and no list, so each deletion is a proposal of its own.
Shown delete_task_view() { return {std::string(kDeleteTask) + kProposes, id_only()}; }

// Has the same schema as delete_task but reaches much further, and the description alone tells
// them apart. It is where the agent learns that uncommitted work and unmerged commits are lost, so
// it has to keep up with whatever a reset tears down.
Shown reset_task_view() { return {std::string(kResetTask) + kProposes, id_only()}; }

}  // namespace

}  // namespace mcp::schema

namespace mcp::tasks::tool {

using namespace schema;

// The tasks:: prefix is needed: inside its own initialiser the bare name would mean this constant
// and not the handler. The view is named without being called here. Of the five entries, this is
// the one that sets the last value; the others leave it at its default. A const at namespace scope
// stays private to its file unless an extern declaration comes first, so each entry also needs one
// in an included header.
const Declared update_task = {"update_task", tasks::update_task, nullptr, nullptr, update_task_view, true};
// The view is found through the using directive above; it sits in an unnamed namespace, so no
// other file can reach it by name.
const Declared move_task = {"move_task", tasks::move_task, nullptr, nullptr, move_task_view};
const Declared reorder_task = {"reorder_task", tasks::reorder_task, nullptr, nullptr, reorder_task_view};
const Declared delete_task = {"delete_task", tasks::delete_task, nullptr, nullptr, delete_task_view};
const Declared reset_task = {"reset_task", tasks::reset_task, nullptr, nullptr, reset_task_view};

}  // namespace mcp::tasks::tool
