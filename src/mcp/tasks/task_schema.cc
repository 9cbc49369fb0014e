/*
 * Builds the descriptions and JSON schemas under which the task tools are shown, and ties each
 * tool name to its handler. Text constants feed small schema builders, view functions join a
 * description to a schema made by derived for the handler's argument struct, and the Declared
 * records at the end point to those views. A record has separate places for the card agent, an
 * action and the assistant, so one handler can be presented in different words to each, or not at
 * all. The texts state rules that other code carries out, so a change in behaviour has to be
 * followed here.
 */
#include "mcp/tasks/task_schema.h"

#include <string>

#include "mcp/args.h"
#include "mcp/tasks/task_tools.h"
#include "mcp/tasks/task_views.h"
#include "mcp/tool.h"

namespace mcp::schema {

// Joined to the end of the list_tasks text and of the card's and the assistant's get_task texts.
// There is no separator at the join, so the text in front has to end in a space.
const std::string_view ATTENTION_TEXT =
    "Each task carries attention: \"attention\" is true while the app shows the card with its amber "
    "border, meaning someone must act on it. \"attentionReason\" names the cause in one word: "
    "\"waiting\", \"blocked\", \"idle\", \"untrusted\", \"died\", \"review\", \"stuck\", \"failed\", "
    "\"changed\" or \"gated\". \"attentionSince\" is when the card turned amber. On a task that needs "
    "nobody, both are null. The app writes them from its last view, so they may be stale while it is not "
    "running.";

// Describes the two value shapes that card_fields accepts. The rules on declared names and on how
// a URL starts exist here in words alone: the schema lets any name and any string through, so they
// have to be checked when the call is handled.
const std::string_view FIELDS_TEXT =
    "The card's fields, keyed by name, as in {\"PR\": \"https://…\"}. A per-repo field takes one value per repo, as "
    "in {\"PR\": {\"web\": \"https://…\"}}; a plain string works on a card with one repo. An empty value clears the "
    "field. Each name has to be a field the project declares, and a URL field takes only an address that starts "
    "with \"http://\" or \"https://\". A field left out keeps its value. get_task lists every field and its value.";

namespace {

// The ticket, feature, base and target texts together describe one order for the branch a card
// merges into: target first, then base, then the ticket branch. A change to that order has to be
// made in all four.
constexpr std::string_view kTicket =
    "The ticket the work belongs to, e.g. \"PROJ-123\"; pass it whenever you were given one. On a "
    "project that names its ticket branches, it also sets the branch the card merges into, unless a base "
    "or a target is passed. The card still forks from the repo's default branch, unless that ticket "
    "branch exists already or a base is passed.";
// The request to keep the board's spelling matters because list_tasks matches a feature by exact
// name: cards filed under "Product import" and "product import" would not be listed together.
constexpr std::string_view kFeature =
    "The feature the work belongs to, e.g. \"Product import\"; features group tickets. On a project "
    "whose ticket branch pattern contains \"{feature}\", it also forms part of the branch the card "
    "merges into, unless a base or a target is passed; elsewhere it is only a label. Keep to the "
    "spelling the board already has; list_tasks returns each card's feature.";
// A base sets both ends, the fork and the merge. That is what makes continuing a pull request work
// with this one argument.
constexpr std::string_view kBase =
    "The branch every repo on the card forks from and merges back into; it beats the ticket branch for both. Left "
    "out, the card forks from each repo's default branch, or from the ticket branch where that one already exists. To "
    "continue an open pull request, set the base to the pull request's source branch: the card forks from it, and "
    "Approved merges back into it.";
// Moves the merge end alone. With base main and target release, the card forks from main and lands
// on release; with the target empty it lands on main again.
constexpr std::string_view kTarget =
    "The branch every repo on this card merges into. It beats the base and the ticket branch. Pass it to fork from "
    "one branch and land on another. Empty means the card lands where it forks.";
// update_task refuses a list that would make cards wait on each other in a circle, because a card
// held in Ready this way would wait forever.
constexpr std::string_view kStartsAfter =
    "Card IDs that must finish first. This card waits in Ready until they merge into its base or reach Done, and "
    "forks from that base. Set it where this card builds on another card's work.";
constexpr std::string_view kLinks =
    "Documents, pages, sketches and files this project has that the card is about. The card shows each one, and its "
    "agent reads them with get_task. Each file once.";
constexpr std::string_view kRepos = "Which of this project's repos the work touches. Defaults to all of them.";
constexpr std::string_view kTitle = "One line. It becomes the card title.";

// The part of get_task's text that the card agent sees before the attention paragraph.
constexpr std::string_view kCardGetTask =
    "Returns everything the board knows about one task, including each repo's merge state, the branch "
    "each repo forked from and the branch it merges back into. It also reports when the task entered "
    "each column and who moved it there, and when each repo merged. It is the tool for explaining why a "
    "task has not moved. Its links name the documents, pages, sketches and files the human attached to "
    "the card; read each with get_document, get_page, get_sketch or get_file (a plan is a document). "
    "Without an id it answers about this session's task. ";
// Differs from the card's version in that it has no sentence about leaving out the id, because the
// assistant has to pass one. The closing space separates it from the attention paragraph.
constexpr std::string_view kAssistantGetTask =
    "Everything the board knows about one task: the per-repo merge state, the branch each repo forked from, and the "
    "branch each repo merges back into. It also gives when the task entered each column and who moved it there, and "
    "when each repo merged. Use it to answer why a card has not moved. Its links name the documents, pages, sketches "
    "and files linked to the card. It is the board's record plus what is committed on the branch, never a task's "
    "working tree, which only the review pane sees. ";

// The doubled braces around type make an object with one member. With single braces, the two
// strings would become an array and the schema would be wrong.
Json string_list(std::string_view description) {
  return Json{{"type", "array"}, {"items", {{"type", "string"}}}, {"description", description}};
}

// Used for card ids, which get no description of their own. Where leaving the id out means
// something, the tool's description says so.
Json bare_string() { return Json{{"type", "string"}}; }

// The properties both create_task descriptors share, with the body and start texts of each.
Json create_properties(std::string_view body, std::string_view start) {
  // Only body and start vary, because starting means different things: the card agent queues the
  // new card in Ready, while the assistant proposes a move that the human confirms. The other
  // texts are read by both, so their wording has to fit either reader.
  return Json{{"title", property("string", kTitle)},
              {"body", property("string", body)},
              {"repos", string_list(kRepos)},
              {"ticket", property("string", kTicket)},
              {"feature", property("string", kFeature)},
              {"base", property("string", kBase)},
              {"target", property("string", kTarget)},
              {"startsAfter", string_list(kStartsAfter)},
              {"links", links(kLinks)},
              {"fields", card_fields(FIELDS_TEXT)},
              {"start", property("boolean", start)}};
}

}  // namespace

namespace {

Shown list_tasks_view() {
  // The cap is written into the text from the constant the tools share, in the description and
  // again under limit, so the numbers shown follow it when it changes.
  std::string cap = std::to_string(tasks::LIST_TASKS_CAP);
  std::string description =
      "Lists the board's tasks in board order: Backlog first, Done last, and within a column in the human's own "
      "ordering, which puts the column's most important card at its top. The filters are a set of columns, a set of "
      "repos, one feature, one ticket and a text search, in any combination. Archived cards, the ones the human took "
      "out of Done, are left out unless you ask for them; each task's \"archivedAt\" tells when it was archived. At "
      "most " +
      cap +
      " tasks come back, and \"count\" reports how many matched the filters, so a count larger than the cap means "
      "the answer was cut short. A full board is too large for one turn, so narrow the list with column, repos or q. "
      "Asking for a higher limit does not lift the cap. " +
      std::string(ATTENTION_TEXT);
  // The filters differ in how they match, and the texts have to say so: feature and ticket compare
  // exactly and treat an empty value as "has none", q looks for a substring regardless of case,
  // and repos matches a card that touches any one of the names. Leaving feature out and passing it
  // empty are therefore two different requests.
  Json props = {
      {"column", string_list("The columns to list, in any order. Leave it out for all of them. Name the ones you want "
                             "— there is no way to ask for every column but one, and Done is usually the one you "
                             "mean.")},
      {"repos", string_list("Repos, by exact name. A card matches when it touches any repo named. Leave it out for "
                            "every card. Use it to find the cards on a repo before it is removed.")},
      {"feature", property("string",
                           "A feature, by exact name. A card matches when its feature is exactly this. "
                           "Empty lists the cards with no feature. A name no card has lists nothing.")},
      {"ticket", property("string",
                          "A ticket, by exact key, e.g. PROJ-123. A card matches when its ticket is exactly "
                          "this. Empty lists the cards with no ticket. A key no card has lists nothing.")},
      {"q", property("string",
                     "A substring, compared without regard to case with each task's title, body, feature, "
                     "ticket and id. It is the way to learn whether something is filed already, instead of "
                     "reading the whole board. For the cards of one feature or ticket use feature or "
                     "ticket, which compare exactly.")},
      {"limit",
       property("integer", "How many tasks to answer with, at most. Defaults to " + cap +
                               ", taken from the top in board order. A larger number still answers with " + cap + ".")},
      {"archived", property("boolean",
                            "Include the cards the human archived out of Done. Off by default, because an "
                            "archived card is one they decided they were finished reading. Turn it on to "
                            "search the whole history of the board.")},
  };
  return {description, derived<tasks::ListArgs>(std::move(props))};
}

}  // namespace

// One builder for two kinds of caller. Without with_id the schema has no id property, which suits
// a caller that already has a card; with it, the caller has to say which card is meant.
Json diffing(bool with_id) {
  // The schema for since is written out by hand because it takes two types, a word such as
  // "last-review" or a round number, and therefore needs an array under type.
  Json props = {
      {"repo", property("string", "Which repo, by name. Defaults to all of the card's.")},
      {"since", Json{{"type", {"string", "integer"}},
                     {"description",
                      "\"last-review\" limits the diff to what changed after the most recent review round was sent. A "
                      "round number is accepted too, though only the latest round is kept. Without it the whole diff "
                      "against the fork point comes back; for a card that has had no round sent, the whole diff comes "
                      "back with a remark saying so."}}},
  };
  if (!with_id) return derived<action::DiffArgs>(props);
  props["id"] = property("string", "The card, by id.");
  return derived<action::DiffArgs>(props, {"id"});
}

// Uses the same with_id switch as diffing. A comment is placed by context and line together: the
// quote finds the line, and the number chooses between identical lines or takes over when the
// quote matches nothing. Their two texts explain one procedure and should be changed together.
Json commenting(bool with_id) {
  // The quote is asked for without its leading "+" or "-", so a diff line "+return x;" is passed
  // as "return x;". For a removed line the number comes from the old file, since the line has no
  // number in the new one.
  Json props = {
      {"repo", property("string",
                        "Which of the card's repos the file is in. One review spans them all, so a bare path "
                        "would be ambiguous.")},
      {"file", property("string", "The file, as the diff names it — relative to the repo, e.g. src/review.ts.")},
      {"context", property("string",
                           "The commented source line, verbatim as in the diff, minus its leading \"+\" or "
                           "\"-\". The quote, not a line number, identifies the comment: numbers shift as "
                           "the file is edited, while the quote stays. Copy it rather than retyping it, "
                           "because a quote that differs by a single word matches no line.")},
      {"line", property("integer",
                        "The line's number as the diff gives it: its new-file number, or its old-file "
                        "number for a \"-\" line. The number does not identify the comment; it tells "
                        "identical lines apart, so that a comment meant for, say, the third identical "
                        "closing brace of a file is placed on that brace. Pass it even when you had to "
                        "count it from the \"@@\" header: if the quote matches nothing, the number is what "
                        "still places the comment.")},
      {"body", property("string", "What should change here, and why.")},
  };
  if (!with_id) return derived<action::CommentArgs>(props);
  props["id"] = property("string", "The card, by id.");
  return derived<action::CommentArgs>(props, {"id"});
}

// A link is a pair of kind and name, because names come from separate lists for documents, pages,
// sketches and files, and a name alone would not say which list it belongs to. An entry looks like
// {"kind": "page", "name": "intro"}.
Json links(std::string_view description) {
  // The enum has five kinds although there are four list tools: a plan is listed among the
  // documents, and its kind records that the card is built from it.
  Json kind = {{"type", "string"},
               {"enum", {"plan", "document", "page", "sketch", "file"}},
               {"description", "What the file is. A plan is a document that the card is built from."}};
  Json name = property("string",
                       "The file, by the name list_documents, list_pages, list_sketches or list_files "
                       "gives. Not its title.");
  return Json{{"type", "array"},
              {"description", description},
              {"items", object({{"kind", kind}, {"name", name}}, {"kind", "name"})}};
}

// Field names are declared by each project and cannot be listed here, so the schema leaves the
// names open and limits just the values.
Json card_fields(std::string_view description) {
  // A value is either a string or a flat object of strings keyed by repo. {"Size": "L"} and
  // {"Size": {"web": "L"}} both fit, while {"Size": 3} fits neither form. Numbers have to be sent
  // as strings.
  Json value = {
      {"anyOf", {{{"type", "string"}}, {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}}}};
  return Json{{"type", "object"}, {"description", description}, {"additionalProperties", value}};
}

namespace {

// Leans on how an agent behaves at the end of a turn: it has to make the call, not just say it is
// done, and commit first, since the review works from the card's branch. The text promises that an
// empty call still moves the card, so the parts of the note have to remain optional.
constexpr std::string_view kComplete =
    "Signals that the task is finished and moves the card to Review; apart from a person dragging the card, "
    "nothing else does that. It is for the normal end of a task, once the requested work is done, not for "
    "exceptional situations. Saying in your reply that you are done moves nothing, so make the call in that same "
    "turn. Commit your work to the card's branch before calling, and neither push nor merge. A review round "
    "closes the same way, once every comment has its answer. On every round, pass a note for the reviewer: the "
    "review pane shows it above the diff, and every round keeps its own note. Every part of the note is "
    "optional; even a call with none of them moves the card.";
// Works with the complete text: replies answer the comments one by one, and complete then closes
// the round. Both texts have to keep that order, or an agent may stop after replying and leave the
// card where it is.
constexpr std::string_view kReply =
    "Answers one review comment. Every comment gets a reply, the ones you act on and the ones you decide not to: "
    "a comment without a reply looks unanswered, and disagreeing is a valid reply. The human sees your reply "
    "under the comment. Replying neither resolves the comment nor moves anything; complete is what ends the "
    "round.";
// Warns that the answer can be out of date, because the board keeps naming the last open card
// after the app has quit.
constexpr std::string_view kSelectedTask =
    "Returns the task the human has open in the app right now: the card they clicked, with its diff and terminal "
    "on their screen. Use it when the human says \"this task\" or \"the one I am looking at\" and might mean a "
    "task other than your own. It gives the same detail as get_task, plus whether that task is yours. It is "
    "current only while the app runs; after the app was quit, the board names the last card that was open.";
constexpr std::string_view kCardCreateTask =
    "Adds a new task to the board. It is for filing work when you are told to: a ticket to break down, or a bug "
    "you met outside the scope of the change you were asked for. The card goes to Backlog unless you ask for it "
    "to start.";
// Has no attention paragraph and no closing space, since action_get_task shows it alone.
constexpr std::string_view kActionGetTask =
    "Returns the card this action was run against: what it was asked to do, which repos it spans, which column "
    "it is in, and the review comments already on it. It defaults to that card, the only one you have business "
    "with.";
// Separates filing from starting: the card is created directly, while start goes through the same
// kind of proposal as move_task. A caller therefore has to read the status in the answer before it
// says the card has started.
constexpr std::string_view kAssistantCreateTask =
    "Files a new card in Backlog. Read the repos first and write the body for whoever picks it up cold: the "
    "file, the function, what to change. Filing is free; scheduling is not, so start proposes the move that "
    "starts the card, the same proposal move_task makes. The answer carries that move's status.";
// Says outright that nothing is proposed, because the assistant otherwise learns that changes wait
// for the human.
constexpr std::string_view kShowTask =
    "Opens a card in the app exactly as clicking it does: that card's diff and terminal, on the human's screen. "
    "Use it when the human asks to see one. It changes what is on screen, not the board, so it runs free: "
    "nothing is proposed.";
// The app keeps the first name a chat gets, so the text asks for the call at the end of the first
// reply, when the topic is known. A second call would have no effect.
constexpr std::string_view kNameChat =
    "Names the chat you are in after its topic, in two to six words, such as \"Split TRL-412 into cards\" or "
    "\"Why is a7e2 stuck in Approved\". Call it once, at the end of your first reply in a conversation. The app "
    "takes the first name a chat gets and ignores the rest, and a chat whose name the human has changed keeps "
    "that name. It changes a label and not the board, so it runs free.";

// The three properties are the parts of the reviewer's note. summary asks for what this round
// changed, because each round keeps its own note and a repeat of the whole history would hide the
// new part.
Shown complete_view() {
  return {
      std::string(kComplete),
      derived<tasks::CompleteArgs>(
          {{"summary", property("string", "What changed, in a few lines. On a later round, what this round changed.")},
           {"howToTest", property("string", "Steps to check it by hand.")},
           {"risks", property("string", "What you were unsure about, or skipped.")}})};
}

// The comment is named by id, not by file and line, so a reply still finds it after the agent's
// own edits have shifted the lines.
Shown reply_view() {
  return {std::string(kReply),
          derived<tasks::ReplyArgs>(
              {{"comment", property("string", "The comment's id, as the review names it above the comment.")},
               {"body", property("string", "What you did, or why you disagree. Newlines are fine.")}})};
}

// Uses IdArg, where the id may be left out and the session's own task is meant. The assistant's
// version uses RequiredId instead.
Shown card_get_task() {
  return {std::string(kCardGetTask) + std::string(ATTENTION_TEXT), derived<tasks::IdArg>({{"id", bare_string()}})};
}

// Takes the same arguments as the card's version, but a missing id stands for the card the action
// was run against.
Shown action_get_task() { return {std::string(kActionGetTask), derived<tasks::IdArg>({{"id", bare_string()}})}; }

// The assistant has no card of its own, so it always names one.
Shown assistant_get_task() {
  return {std::string(kAssistantGetTask) + std::string(ATTENTION_TEXT),
          derived<tasks::RequiredId>({{"id", bare_string()}})};
}

// The tool takes no arguments. An explicit empty object is passed because a default-constructed
// Json would be null, not an object without properties.
Shown selected_task_view() { return {std::string(kSelectedTask), derived<tasks::Empty>(Json::object())}; }

// Offers the shared properties and nothing more. Its start text tells the agent to leave the card
// in Backlog unless asked, which keeps work filed in passing from being queued by itself.
Shown card_create_task() {
  return {std::string(kCardCreateTask), derived<tasks::CreateArgs>(create_properties(
                                            "The opening prompt for whoever picks it up. Say what you saw and where.",
                                            "Queue it in Ready instead of Backlog. Leave it out unless asked to."))};
}

Shown assistant_create_task() {
  // The start text names Ready for a card with startsAfter, because such a card has to wait there
  // for the others before it can go on to Development.
  Json props = create_properties(
      "The opening prompt for whoever picks it up. Say what to change and where. Markdown — it is shown drawn on the "
      "card's Task tab.",
      "Also propose a move to Development, or to Ready when it has startsAfter. The human confirms it the way they "
      "confirm move_task. Set it when the human asked to start the card.");
  // Offered to the assistant and not to the card agent. The comment belongs to one branch of one
  // repo, so the text asks for base and repos to match it; otherwise the card would fork from code
  // the comment was not written on.
  props["repoComment"] = property(
      "string",
      "The id of the Files mode comment the card is filed from, as get_repo_comments names it. The app resolves that "
      "comment once the card is on the board, and keeps this card's id on it. Set base to the comment's branch and "
      "repos to its repo.");
  return {std::string(kAssistantCreateTask), derived<tasks::CreateArgs>(std::move(props))};
}

Shown show_task_view() { return {std::string(kShowTask), derived<tasks::RequiredId>({{"id", bare_string()}})}; }

// The length limit is given with the title, in characters, while the description asks for two to
// six words. A name has to meet both.
Shown name_chat_view() {
  return {std::string(kNameChat),
          derived<tasks::ChatName>(
              {{"title", property("string", "The name, 48 characters at most. No quotes and no full stop.")}})};
}

}  // namespace

}  // namespace mcp::schema

namespace mcp::tasks::tool {

using namespace schema;

// The fields run: name, handler, then the views for the card agent, an action and the assistant.
// The handler is written with tasks:: because the constant being declared has the same name and
// would hide the function.
const Declared list_tasks = {"list_tasks", tasks::list_tasks, list_tasks_view, nullptr, list_tasks_view};
// Fills all three places with different views over one handler. The optional id in the first two
// and the required one in the third therefore reach the same code.
const Declared get_task = {"get_task", tasks::get_task, card_get_task, action_get_task, assistant_get_task};
const Declared selected_task = {"selected_task", tasks::selected_task, selected_task_view};
// The null entries leave this tool without a view for the card agent and for actions. Just the
// assistant is shown it, and the same goes for name_chat.
const Declared show_task = {"show_task", tasks::show_task, nullptr, nullptr, show_task_view};
// An action gets no view of this tool, so it is not offered a way to file cards. The two remaining
// views share their properties through create_properties.
const Declared create_task = {"create_task", tasks::create_task,    card_create_task,
                              nullptr,       assistant_create_task, true};
// Shown to the card agent alone, like selected_task and reply: finishing a task and answering its
// review belong to the agent that works on the card.
const Declared complete = {"complete", tasks::complete, complete_view};
const Declared reply = {"reply", tasks::reply, reply_view};
const Declared name_chat = {"name_chat", tasks::name_chat, nullptr, nullptr, name_chat_view};

}  // namespace mcp::tasks::tool
