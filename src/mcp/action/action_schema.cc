/*
 * Builds what callers are shown for each action tool, a description and a schema of its arguments,
 * and ties both to the code that runs. Where a schema is derived, it names the same argument
 * struct that the handler decodes. The constants at the end join a tool's name to its handler and
 * its view functions, with a separate slot for each kind of caller. The descriptions state rules
 * that the handlers enforce, so a change on one side needs a matching change on the other.
 */
#include "mcp/action/action_schema.h"

#include "mcp/action/action.h"
#include "mcp/args.h"
#include "mcp/tasks/task_schema.h"

namespace mcp::schema {

namespace {

constexpr std::string_view kLinksName =
    "The file, by the name list_pages or list_sketches gives, or a document's name. Not its title.";

// Saving replaces the notes and does not add to them: a caller with three saved facts that sends
// one new fact is left with one. That is why the text asks for every fact each time.
constexpr std::string_view kRemember =
    "Keep notes that the next run of this action starts with, so it need not find the same facts again. "
    "Notes are for facts that stay valid from run to run: user ids, account names, project keys, which repo "
    "or endpoint is the one that answers. Not for this run's findings, nor for how the run went. A call "
    "replaces the whole notes text, so pass every fact still worth keeping, trusted old ones included. An "
    "empty text clears the notes. Never put a secret in them: no token, password, key or credential. Saved "
    "notes can be stale: when a saved fact turns out wrong, find it out afresh and save corrected notes.";

// Covers uncommitted work and the since argument, while the assistant's version stops at the last
// commit. The flag passed to diffing() differs between the two in the same way, so keep text and
// flag in step.
Shown action_get_diff() {
  return {
      "Returns what this card has changed, per repo: everything against the branch it forked from, committed or "
      "not, which is exactly what the human sees in the review pane. Read it before commenting: the lines you "
      "quote have to be lines that are in it. It defaults to every repo the card spans. On a later round the "
      "earlier rounds already passed most of this: read their comments with get_task first, then pass since as "
      "\"last-review\" to read only what changed since the last round. On a first review, leave since out.",
      diffing(false)};
}

Shown action_add_review_comment() {
  return {
      "Files a review comment on this card, anchored to a line of its diff. The comment shows, unsent, in the "
      "human's review pane beside the ones the human wrote; the human keeps the ones they agree with and drops "
      "the rest, and nothing here reaches the card's own agent. Say what to change and why, one comment per thing "
      "worth changing. A card in Done takes no new comments, so the call is refused there.",
      commenting(false)};
}

// Each limit in this text has its own refusal in the handler: a comment that is not on this card,
// one that is not from an agent, and one filed in this turn. The ids come from get_task, so that
// call has to be made first.
Shown resolve_review_comment_view() {
  return {
      "Resolves a review comment from an earlier round that is now fixed. It is for a later round: read the "
      "earlier comments with get_task, check each against get_diff with since \"last-review\", and resolve "
      "the ones the card's agent fixed. Only a comment an agent filed (marked \"from\": \"agent\") on this card "
      "can be resolved. The human's own comments are theirs to resolve, and so are the ones you filed in this "
      "turn. Your reason goes under the comment as your reply, and the human can reopen the "
      "comment. Resolving files nothing, so a round that only resolves still leaves the card clean.",
      derived<action::ResolveArgs>(
          {{"comment", property("string", "The comment's id, as get_task lists it.")},
           {"reason", property("string",
                               "What you checked and why it is fixed, in a sentence or two. Name "
                               "the change that fixed it.")}},
          {"comment", "reason"})};
}

// Takes no arguments because the handler works from the ids kept in the turn's context. The caller
// cannot pick which comments go, and a second call after a successful one is refused.
Shown submit_review_view() {
  return {
      "Sends the review you filed to this card's agent and returns the card to Development. Call it once you have "
      "filed every comment you mean to file: it is the \"Submit Review\" button the human presses, pressed from "
      "here, and the card's agent answers each comment and signals when it is done. It sends the comments you "
      "filed in this turn and nothing else: the human reads the same pane and may have drafts of their own "
      "waiting in it, and those stay where they are. When there is nothing to fix, file nothing and call nothing: "
      "that is how such a review ends.",
      derived<action::Empty>(Json::object())};
}

// The name is the key: starting dev twice leaves one window, running the second line. Once the
// request is logged, the handler reports started, exited, asked for when no answer came in time,
// or an error.
Shown run_in_window_view() {
  return {
      "Starts a shell line that keeps running after this turn ends: a dev server, a watcher, anything that does "
      "not exit. Nothing you start yourself survives: the turn is a child process, and its background shells are "
      "killed when it ends, whatever you do with \"&\" or \"nohup\". The line runs where this turn runs, in a "
      "tmux window on Morvex's tmux server, and nowhere else; it is not a way to run commands somewhere of your "
      "choosing, and there is no output to read back. Starting the same window name again replaces what is in "
      "the window, so a second run is a restart rather than a second server fighting the first for the port. "
      "Morvex runs the line and the call waits until it has: a line that cannot start comes back as an error "
      "with what it printed, so fix it and call again.",
      derived<action::WindowArgs>(
          {{"command", property("string",
                                "The shell line, run from the root of the worktree this turn runs "
                                "in — e.g. npm run dev.")},
           {"name", property("string",
                             "What to call the window. It is the identity: the human reads it on the "
                             "card and starting it again replaces it. Name it after what runs in it, "
                             "e.g. dev.")}})};
}

// Shares FieldsArgs with card_set_task_fields but shows all four properties. Any one of them alone
// makes a valid call, and the handler refuses a call with none. Ticket and feature may be passed
// empty to clear them; a base may not, so its description offers no such thing.
Shown action_set_task_fields() {
  return {
      "Writes the ticket key, the feature, the base branch or the project's fields onto this card. These and no "
      "others: everything else on the card is either what you were told to do or something git has already cut. "
      "The project's fields are labels: the pull request a command opened, a preview link. Use it when the turn "
      "produced one of them (a ticket you filed, a branch you were asked to land on), so the card carries it and "
      "the human does not have to copy it out of your reply. Labels and fields are written; nothing is asked. A "
      "base changes where the work lands, and so does a ticket or feature that gives a started card another "
      "ticket branch: those are put to the human in the assistant dock, and nothing moves until they say yes. On "
      "a card that has already started, a base moves where the work lands and leaves the fork point alone, so the "
      "card keeps the diff it has. An empty ticket clears the key, and an empty feature clears the feature.",
      derived<action::FieldsArgs>(
          {{"ticket", property("string",
                               "The issue key this card is about, e.g. VUD-4625. Pass it empty to "
                               "clear it.")},
           {"feature", property("string",
                                "The feature this card belongs to, e.g. Product import. Pass it "
                                "empty to clear it.")},
           {"base", property("string",
                             "The branch the card lands on, one for every repo it spans. On a "
                             "started card this is the target and not the fork point.")},
           {"fields", card_fields(FIELDS_TEXT)}})};
}

// The list replaces the card's links: with two files linked, sending one new name leaves just that
// one. To add a link, the caller has to send the old names along with it.
Shown set_task_links_view() {
  Json links_property = links(
      "The documents, pages and sketches this card is about. Send the whole list every time; "
      "an empty one clears it. Each file once.");
  // Swaps only the name's description and keeps the rest of what links() built. Writing through []
  // creates missing keys and does not fail, so if links() changed its shape, this would quietly
  // add a stray entry and leave the old description in place.
  links_property["items"]["properties"]["name"]["description"] = kLinksName;
  return {
      "Links this card to the documents, pages and sketches it is about; the card shows each one, and its agent "
      "reads them. Use it when the turn made a page or a sketch for this card, so the human does not have to link "
      "it by hand. A page or a sketch you wrote in this turn can be linked straight away. Each file has to be one "
      "the project has. Links are labels, so this writes in any column and nothing is asked. It sets this card's "
      "links and no other card's.",
      derived<action::LinksArgs>({{"links", links_property}})};
}

// There are three outcomes, not two: yes, no, and no verdict when the tool is never called. The
// handler does not block a second call; it appends another event, and the later one counts.
Shown decide_view() {
  return {
      "Answers the yes-or-no question this action was asked: is the ticket in the right column, has the pull "
      "request been approved, is the changelog written. Call it when the prompt asks such a question. Your reply "
      "is prose, and nothing reads a verdict out of prose; this call is the answer itself, and it lands on the "
      "run's record. Say what you checked in because: that sentence is all the human reads to find out why the "
      "answer is what it is, and a no needs it most. Calling it again changes the answer: the last answer is the "
      "one that is kept. Left uncalled, the run records no verdict, which is not the same as answering no.",
      derived<action::DecideArgs>(
          {{"open", property("boolean", "The answer. True is yes — what you were asked about holds.")},
           {"because", property("string",
                                "What you checked and what you found, in a sentence or two. Name "
                                "the thing you looked at, so the human can go and look at it "
                                "themselves.")}},
          {"because"})};
}

// Kept apart from decide so that a no is not mistaken for a breakdown. A pull request found to be
// unapproved is a decide with open false; a pull request that could not be reached is a fail.
Shown fail_view() {
  return {
      "Call fail when you could not do what the action asks; the run then ends as failed, with your reason on the "
      "card. Ending the turn does not say it: a turn that stops and explains in its reply still reads as a "
      "success, and nothing reads a failure out of prose. It is not decide: a no from decide answers the question "
      "that was asked, while fail says the work could not be done at all (a command that errored, a merge that "
      "did not go through, a thing you were told to check and could not reach). It cannot be taken back.",
      derived<action::FailArgs>({{"because", property("string",
                                                      "What you could not do and why, in a sentence or two. It is what "
                                                      "the card shows as the failure.")}},
                                {"because"})};
}

// Shows fields alone, since the handler refuses labels from any role but an action run. The struct
// still accepts ticket, feature and base, so the check in set_task_fields is what enforces the
// limit, not this schema.
Shown card_set_task_fields() {
  return {
      "Writes project fields onto your own card, such as the pull request you opened or a preview link. The "
      "card shows each value, and a command can read it. Fields are labels: writing them works in any column and "
      "asks nobody. Only this card's fields are set, never another card's.",
      derived<action::FieldsArgs>({{"fields", card_fields(FIELDS_TEXT)}}, {"fields"})};
}

Shown assistant_get_diff() {
  return {
      "Shows what one card has changed, per repo: what is committed on its branch, against the branch it forked "
      "from. Read it before commenting: the lines a comment quotes have to be lines that are in it. It stops at "
      "the last commit, which is all you see of a card; uncommitted work belongs to the review pane, and a card "
      "in Review has committed its work. It defaults to every repo the card spans.",
      diffing(true)};
}

// Runs the same handler as the action's version. The event names the card whenever that differs
// from the log it is written to, so one log can hold comments for many cards.
Shown assistant_add_review_comment() {
  return {
      "Files a review comment on a card, anchored to a line of the card's diff. The comment lands, unsent, in the "
      "human's review pane beside their own; they keep the ones they agree with and drop "
      "the rest, and nothing here reaches the card's own agent. Say what to change and why; one comment per "
      "thing worth changing. A card in Done takes no new comments, so the call is refused there; Approved and the "
      "columns after it still take comments. It files rather than proposing: a comment the human can drop is "
      "itself the confirmation, so asking first would put the same question twice.",
      commenting(true)};
}

// kRemember is a string_view, which does not turn into a std::string by itself, hence the explicit
// conversion.
Shown remember_view() {
  return {std::string(kRemember),
          derived<action::RememberArgs>(
              {{"notes", property("string", "The whole notes text, in Markdown. Short lines, one fact each.")}})};
}

}  // namespace

}  // namespace mcp::schema

namespace mcp::action::tool {

using namespace schema;

// The slots are the name, the handler, then the views for a card's agent, an action run and the
// assistant. A null or omitted slot gives that caller no view. The action:: prefix is needed: in
// this namespace the bare name get_diff already means the constant being defined.
const Declared get_diff = {"get_diff", action::get_diff, nullptr, action_get_diff, assistant_get_diff};
const Declared add_review_comment = {"add_review_comment", action::add_review_comment, nullptr,
                                     action_add_review_comment, assistant_add_review_comment};
const Declared resolve_review_comment = {"resolve_review_comment", action::resolve_review_comment, nullptr,
                                         resolve_review_comment_view};
const Declared submit_review = {"submit_review", action::submit_review, nullptr, submit_review_view};
const Declared run_in_window = {"run_in_window", action::run_in_window, nullptr, run_in_window_view};
// The one entry with a view for the card's agent. Both callers reach the same handler, which tells
// them apart by ctx.role.
const Declared set_task_fields = {"set_task_fields", action::set_task_fields, card_set_task_fields,
                                  action_set_task_fields};
const Declared set_task_links = {"set_task_links", action::set_task_links, nullptr, set_task_links_view};
// decide and fail read their names back from these constants as event types, so the string is also
// what lands in the log. A namespace-scope const is private to its file unless declared extern
// first, so that use depends on a header declaration.
const Declared decide = {"decide", action::decide, nullptr, decide_view};
const Declared fail = {"fail", action::fail, nullptr, fail_view};
const Declared remember = {"remember", action::remember, nullptr, remember_view};

}  // namespace mcp::action::tool
