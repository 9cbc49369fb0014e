/*
 * Holds the words and argument schemas that agents are shown for the Library's tools, and the
 * table that binds each tool name to its handler. A view function builds a fresh description and
 * schema on every call. Where another caller may do less, a second function takes the first one's
 * result and replaces only the description, so the arguments stay the same for both. The table at
 * the end stores the functions themselves, not their results, with a separate slot for each kind
 * of caller and nullptr where that caller has no view. The texts state rules that the handlers
 * carry out, so a change in a handler's behaviour or limits has to be repeated here by hand.
 */
#include "mcp/library/library_schema.h"

#include <string>

#include "mcp/args.h"
#include "mcp/library/documents.h"
#include "mcp/library/file_targets.h"
#include "mcp/library/library.h"
#include "mcp/library/library_files.h"
#include "mcp/library/pages.h"
#include "mcp/library/repo_comments.h"
#include "mcp/sketches/sketch_schema.h"

namespace mcp::schema {

// Shared by the assistant's and the action run's set_page texts, so both get the same rules on
// what a page is. It ends without a space, so whatever is joined after it has to begin with one.
// The view points at a string literal, which lives as long as the program, so it can be used from
// any function without a copy.
const std::string_view PAGE_TEXT =
    "A page is anything that reads better rendered than as prose: a screen, a report, a dashboard, a comparison. A "
    "request for a design, a mockup, a screen or a UI is a page, not a sketch: a sketch says what goes where, a page "
    "says what something looks like. A page is one self-contained HTML file: styles and scripts inline, fonts and "
    "images inline or as \"data:\" URLs. The page has no network: nothing it links to from outside loads, and a script "
    "in it cannot fetch, so gather the data first (from the board, the repo, the tools you have) and put it into the "
    "file. For a screen, copy what you need from the repo's own styles into the file; nothing in the page may point "
    "back at the repo. Scripts run in a sandbox, so a menu can open, a tab can switch and a chart can draw. Put a "
    "\"data-id\" on each element worth a comment and keep it across rewrites, because a comment pins to it; an element "
    "without one is pinned by its path through the HTML, and a rewrite that moves things around loses that pin. This "
    "writes the whole file: what you send is what the page becomes. It is for a new page or a full rewrite; to change "
    "part of a page that is there, use edit_page.";

// Unlike PAGE_TEXT this ends with a space, and both texts built on it join the next sentence
// directly; dropping the space would run two sentences together. By the rules it states, on a file
// holding "a b" the edits a→b and then b→c fail: the first leaves "b b", so the second matches
// twice, is named as edit 1, and neither is applied.
const std::string_view PAGE_EDIT_TEXT =
    "Changes part of a page that is there without sending the rest of it: each edit swaps one exact piece of the file "
    "for another. It is for a change to a few elements; set_page is for a new page or a full rewrite. The edits apply "
    "in order, each on the result of the one before. An edit's old text has to match exactly once, so quote enough "
    "around it to be unique. A refused edit is named by its place in the list, counted from 0, with how often it "
    "matched. All of the edits apply, or none do. The result is checked as set_page checks a page. ";

// Joined into the action run's two page-writing texts. It has no space at either end, so the joins
// there supply them.
const std::string_view LIBRARY_TEXT =
    "It lands in the project's Library, never in a repo. The repo you read may be a read-only copy, and nothing here "
    "lands in a commit.";

// Tells the action run that its turn will be over before the human answers, which is why the model
// is asked to put the request in its reply. The assistant's texts speak of proposing and auto mode
// instead; keep the two wordings apart.
const std::string_view QUESTION_TEXT =
    "The app puts it to the human as a question in the assistant dock. Their answer does not reach this turn, so say "
    "in your reply what you asked for.";

namespace {

// For tools that need a document that exists already. set_document has its own wording, because it
// may be given a name that list_documents does not have yet. The name and the title are easily
// confused: a file merge-queue.md whose heading reads "The merge queue" is named merge-queue.
constexpr const char* kDocumentName =
    "Which document, by the name list_documents gives. It is the file's name without the .md, not the title.";
// The page counterpart, used by the tools that read, show, edit or comment on an existing page.
// set_page words its name separately, since there the name may be a new one.
constexpr const char* kPageName =
    "Which page, by the name list_pages gives. It is the file's name without the .html, not the title.";
constexpr const char* kTileName =
    "Which tile, by the name list_tiles gives. It is the file's name without the .html, not the title.";
// Shared by the tools that start a comment on a document, a page or a repo line, so a change of
// wording reaches all three.
constexpr const char* kSayBody = "What you want to say about it. Newlines are fine.";
// Shared by the two reply tools, where "it" is the comment being answered rather than the document
// or page.
constexpr const char* kReplyBody = "What you have to say about it. Newlines are fine.";

// The schema of a call without arguments. It is derived from Empty, the same type list_files
// decodes its arguments into, so what the agent is told and what the handler accepts come from one
// definition.
Json no_properties() { return derived<Empty>(Json::object()); }

// {"type": "array", "description", "items"} of {old, new} edits; `old` says where the text comes from.
Json edits(std::string_view old_description) {
  // Both keys sit in one object per edit, for example {"old": "Draft", "new": "Final"}. An empty
  // "new" is a valid value that deletes the old text, so it must not be treated as a missing one.
  Json item = derived<Edit>({{"old", property("string", old_description)},
                             {"new", property("string", "What replaces it. Empty deletes it.")}});
  // The list's order carries meaning, since each edit works on the result of the one before; the
  // description says so to keep a model from sending them as an unordered set.
  return Json{{"type", "array"}, {"description", "The changes, in order."}, {"items", std::move(item)}};
}

// The old text for a page is the raw HTML of the file, not what the page looks like when rendered.
// edit_document passes its own wording, which speaks of the document instead.
constexpr const char* kFileOld = "Exact text from the file, whitespace included. It has to match once.";

// Two string_views cannot be joined with +, so each is copied into a string first. The result owns
// its text and does not depend on either argument afterwards.
std::string with(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

// ---- Shared document and page builders ---------------------------------------------------------

Shown list_documents_view() {
  return {
      "Lists the project's documents: the Markdown the human writes in the Library, one file each under the "
      "project. It gives name and title only: the name is what the other three document tools take, and the title "
      "is the document's first heading. Read it first, because nothing else here can name a document. Documents "
      "are the project's own prose, not a repo's: nothing here reads or writes code.",
      no_properties()};
}

// The assistant's version, which card_get_document starts from. It mentions the rev and the reply
// tool because the assistant has set_document, edit_document and reply_to_document_comment to use
// them with.
Shown get_document_view() {
  return {
      "Returns one document whole: its title, its Markdown, and the rev a write has to pass. Read it to answer a "
      "question about what the document says, and before set_document or edit_document writes over it. It also "
      "carries the comments on the document, each with the id reply_to_document_comment takes. The comments are "
      "not part of the document, and set_document does not take them back.",
      derived<documents::NameArg>({{"name", property("string", kDocumentName)}})};
}

// Nothing in this text depends on what the caller may do next, so the same view serves the card
// agent, the action run and the assistant. A sentence about writing or commenting added here would
// reach all three, though the card agent has no tool for either.
Shown list_pages_view() {
  return {
      "Lists the project's pages: the HTML the Library shows, one file each under the project — a screen, a "
      "report, a dashboard, a comparison. It gives name and title only: the name is what the other page tools "
      "take, and the title is the page's \"<title>\". Read it first, because nothing else here can name a page. "
      "Pages are the project's own and not a repo's: nothing here lands in a commit.",
      no_properties()};
}

// The base for both the card agent's and the action run's versions. Those replace the description
// and keep the schema, so an argument added here shows up for all three callers, while a new
// sentence has to be added to each text separately.
Shown get_page_view() {
  return {
      "Returns one page whole: its title, its HTML, the data-ids in it, and the rev a write has to pass. Read it "
      "before set_page or edit_page writes over the page. It also carries the comments on the page, each with its "
      "thread and the id reply_to_page_comment takes. A comment's anchor is the whole page, a data-id, or a path "
      "through the HTML for an element that has no data-id. The comments are not part of the page, and set_page "
      "does not take them back.",
      derived<pages::NameArg>({{"name", property("string", kPageName)}})};
}

// Serves new pages and full rewrites through one schema. Whether rev is needed depends on what is
// on disk at the time of the call, which a fixed schema cannot express, so the rule is given in
// words: a new name goes without a rev, an existing one needs it. The 2 MB limit is plain text as
// well and does not follow a change elsewhere.
Shown set_page_view() {
  Json props = {
      {"name", property("string",
                        "What the page is called on disk, and its identity. Lower-case letters, digits and dashes, "
                        "starting with a letter or a digit. A name this project does not have writes a new page; a "
                        "name it has writes over that one.")},
      {"html",
       property("string",
                "The whole page, one self-contained HTML file of at most 2 MB. It needs a <title>: that is what "
                "the rail calls it. Every data-id is a slug and used once.")},
      {"rev", property("string",
                       "The rev get_page gave you. Required when the page is already there, and refused when it is "
                       "not. The write fails if the file has moved past it. Read it again and write from what is "
                       "there now.")},
  };
  // The joins differ on purpose. PAGE_TEXT ends without a space, so the next piece starts with
  // one; WRITE_WAIT_TEXT is attached directly after "screen.", so it has to bring its own leading
  // space, and the sentence after it starts with one again.
  std::string description = "Write a page, or write over one. " + std::string(PAGE_TEXT) +
                            " A page this project does not have is written straight away and opens on the human's "
                            "screen." +
                            std::string(WRITE_WAIT_TEXT) + " One it has proposes. Auto mode covers that.";
  // The properties are moved in because they hold long texts and are not used again.
  return {description, derived<pages::SetArgs>(std::move(props))};
}

// Here rev is described without the exception set_page makes, because an edit works on a page that
// exists and so there is always a rev to pass. The limit of one write per turn is shared between
// the two tools: a set_page followed by an edit_page of the same page counts as two.
Shown edit_page_view() {
  Json props = {
      {"name", property("string", kPageName)},
      {"rev", property("string",
                       "The rev get_page gave you. The change is refused if the file has moved past it. Read it again "
                       "and build your edits on what is there now.")},
      {"edits", edits(kFileOld)},
  };
  // PAGE_EDIT_TEXT already ends with a space, so the second part starts with its first word.
  return {with(PAGE_EDIT_TEXT,
               "It proposes, and auto mode covers that. One write per page per turn, shared with set_page."),
          derived<pages::EditArgs>(std::move(props))};
}

// ---- Uploaded files --------------------------------------------------------------------------

Shown list_files_view() {
  // The title repeats the name because list_files fills both from the file name; an uploaded file
  // has no heading or title tag to read. Entries whose name starts with a dot and folders are left
  // out of the list by library_files::names, so an agent does not see them here.
  return {
      "Lists the project's files from disk: images, PDFs, CSVs and anything else the human added to the Library. "
      "It gives name, title and size: the name is the file's own name with its extension, and it is what get_file "
      "takes; the title is the same name. Only the human adds, renames or removes a file. The files are the "
      "project's own, not a repo's.",
      no_properties()};
}

Shown get_file_view() {
  // Derived from library_files::NameArg, the struct get_file decodes. pages is a string so that it
  // can hold a range, and it is meant for PDFs: get_file answers with an error when it comes with
  // an image, a text or a binary file, rather than ignoring it.
  Json props = {
      {"name", property("string", "Which file, by the name list_files gives, extension and all.")},
      {"pages", property("string",
                         "For a PDF only: one page or a range, such as \"3\" or \"10-20\". At most 20 pages. Leave it "
                         "out for pages 1-20.")},
  };
  // The order of the kinds follows from how get_file decides. It looks at the extension first, in
  // any letter case, so Scan.PDF goes to the PDF reader and a file named notes.png is handled as
  // an image whatever it holds. What remains is read as text, and the first block with a zero byte
  // or invalid UTF-8 makes it binary. A text too long for one answer is cut with a note, and an
  // image too large is left out with a sentence. The page, image and character limits are literal
  // numbers here.
  return {
      "Reads one file from the Library. A text file (a CSV, a log, a JSON file, source) comes back as its text. A "
      "PNG, JPEG, GIF or WebP comes back as an image you can look at. A PDF comes back as its text, with a marker "
      "before each page in the form \"--- page 3 / 12 ---\"; a scanned page has next to no text, so it comes back "
      "as its image, up to five images a call. One call reads at most 20 pages and about 100,000 characters; a "
      "longer PDF comes back as pages 1-20 and a line that says how to ask for the rest. An encrypted PDF is "
      "refused. Anything else comes back as its name and size only. A card body or a message can name a file as "
      "\"file:<name>\"; this is how you read it. Nothing here writes a file.",
      derived<library_files::NameArg>(std::move(props))};
}

// ---- The card agent's ------------------------------------------------------------------------

Shown card_get_document() {
  // Starts from the full view to keep its schema, then replaces the text. The rev is not mentioned
  // because a card agent cannot write the document. The closing sentence holds as long as the
  // document writing and commenting tools have nullptr in the card agent's slot of the table
  // below; giving one of them a card view means changing this text too.
  Shown t = get_document_view();
  t.description =
      "Returns one whole document: its title, its Markdown and its comments. A card body may refer to a document "
      "instead of copying it in; this is how you read it. Read it instead of guessing what it says. The comments are "
      "read-only for you: none of your tools writes a document or answers a comment.";
  return t;
}

// Only the card agent has a view of this tool. The limits of 200 characters a note, 2 notes a card
// and 4,000 characters a file are written out as text, and the first of them twice, in the
// description and in the property; both have to change together. The card's id and the date are
// added to the line by the tool, so they are not arguments.
Shown add_note_view() {
  return {
      "Appends one line to the project's shared notes, which every card's agent is handed at each launch and "
      "resume, whatever agent program it is. A note is only for a trap that cost you real time and will catch "
      "other cards too: a tool that fails here, a command the sandbox blocks, a false assumption the code "
      "suggests. Never a note on this card's own work, a summary of what you did, or advice any agent knows "
      "already; most cards add none. One line of at most 200 characters: the trap, then the way around it. The "
      "line goes at the end of the file, with this card's id and today's date. The notes are one Markdown file "
      "the human keeps, like a \"CLAUDE.md\" for the project. The file holds 4,000 characters in all, and one card "
      "adds no more than 2 notes. You can neither edit nor remove anything in it; trimming it is the human's job. "
      "A note the file already holds is refused, and so is one that would take the file past 4,000 characters. "
      "The answer is the whole file as it is now.",
      derived<documents::NoteArgs>({{"text", property("string",
                                                      "The note, one line of at most 200 characters. The "
                                                      "trap, then what to do instead.")}})};
}

// Same schema as get_page_view with a text for a reader who cannot write. It leaves out the rev,
// which is of no use without a write tool, and the reply ids, because the comments cannot be
// answered from a card.
Shown card_get_page() {
  Shown t = get_page_view();
  t.description =
      "Returns one whole page: its title, its HTML, the data-ids in it and its comments. A card body may refer to a "
      "page instead of copying it in; this is how you read it. A page may be a screen, a report or a comparison; "
      "where it is a screen, build to match its look. Its comments are read-only for you: none of your tools writes a "
      "page or answers a comment.";
  return t;
}

// ---- The action run's ------------------------------------------------------------------------

Shown action_get_page() {
  // Unlike the card agent's version this one keeps the sentence about the rev, because the action
  // run has set_page and edit_page and must pass it. The comments are called read-only because the
  // two page comment tools have no view for this run.
  Shown t = get_page_view();
  t.description =
      "Returns one page whole: its title, its HTML, the data-ids in it, and the rev a write has to pass. Read it "
      "before set_page or edit_page writes over the page. Its comments are read-only here, and set_page does not take "
      "them back.";
  return t;
}

// The arguments are those of set_page_view, and so is the handler; what differs is what happens to
// an existing page. A new page is written at once, while "One it has is not" leads into
// QUESTION_TEXT: the change becomes a question to the human.
Shown action_set_page() {
  Shown t = set_page_view();
  // PAGE_TEXT and LIBRARY_TEXT both end without a space, so one is put between each pair by hand.
  // WRITE_WAIT_TEXT again follows a full stop directly and has to start with its own space.
  t.description = "Write a page, or write over one. " + std::string(PAGE_TEXT) + " " + std::string(LIBRARY_TEXT) +
                  " A page this project does not have is written straight away." + std::string(WRITE_WAIT_TEXT) +
                  " One it has is not. " + std::string(QUESTION_TEXT);
  return t;
}

// The assistant's text is replaced rather than extended, since its words on proposing and auto
// mode do not fit a run that asks through the dock. Only the first join has no space of its own,
// because PAGE_EDIT_TEXT ends with one.
Shown action_edit_page() {
  Shown t = edit_page_view();
  t.description = std::string(PAGE_EDIT_TEXT) + std::string(LIBRARY_TEXT) + " " + std::string(QUESTION_TEXT) +
                  " One write per page per turn, shared with set_page.";
  return t;
}

// ---- The assistant's own ---------------------------------------------------------------------

Shown get_library_view() {
  // Takes no arguments, as the layout is returned in one piece. The empty text stands for the top
  // level, both in what this returns and in the folder edit_library takes, so an item's folder can
  // be passed back unchanged.
  return {
      "Returns the Library as the human sees it: its folders, and every document, sketch and page with the folder "
      "it sits in. An item at the top has the folder \"\" (the empty text). A folder is a path of names joined by "
      "\"/\", such as \"Design/Screens\". It also gives the rev edit_library has to pass. Read it before you "
      "organize the Library.",
      no_properties()};
}

Shown edit_library_view() {
  // The schema of one entry in moves. Kind and name are both needed, because the layout keys
  // places as "<kind>:<name>": a page and a document may both be called home and are kept apart as
  // page:home and document:home. The local variable has the name of std::move, which stays usable
  // below because it is written with its namespace.
  Json move = derived<library::Move>(
      {{"kind", Json{{"type", "string"}, {"enum", {"document", "sketch", "page", "file"}}}},
       {"name", property("string", "The item's name, as get_library gives it. Not its title.")},
       {"folder", property("string",
                           "The folder it goes in, as a path. \"\" is the top. It has to be a folder "
                           "the Library has, or one this call makes.")}});
  // Folders are listed apart from moves so that an empty folder can be made and a move can point
  // at a folder made in the same call. The folders above a new one need not be sent:
  // Design/Screens brings Design with it. The rev covers the folder layout, so it comes from
  // get_library and not from a document or page.
  Json props = {
      {"rev", property("string",
                       "The rev get_library gave you. The edit is refused if the folders have changed since — somebody "
                       "arranged them by hand. Read it again and build on what is there.")},
      {"folders", Json{{"type", "array"},
                       {"items", {{"type", "string"}}},
                       {"description",
                        "Folders to make, each a path of names joined by /, such as Design or Design/Screens. The "
                        "folders above one are made too. One that is there already is left as it is."}}},
      {"moves", Json{{"type", "array"}, {"description", "Where each item goes. Each item once."}, {"items", move}}},
  };
  // One call for the whole batch means one rev to check and one question for the human. Split into
  // several calls, the later ones would carry a rev from before the first change.
  return {
      "Makes folders in the Library and puts items in them, all in one call. Use it when the human asks to "
      "organize, sort, group or tidy the files in the Library. Read get_library first, pick folders from what the "
      "items are about, and send every folder and every move together. A folder is a label: a move renames no "
      "file, so every card's link, every sketch box's link and every tool still find the item by its name. Folders "
      "the Library already has stay, and an item you do not move stays where it is. One call per turn. It "
      "proposes; auto mode covers it, and otherwise the human answers once for the whole batch.",
      derived<library::EditArgs>(std::move(props))};
}

// Two of the three arguments may be left out, and both defaults widen the answer or fall back: no
// path gives every file, no branch gives the repo's default one.
Shown get_repo_comments_view() {
  Json props = {
      {"repo", property("string", "Which of this project's repos.")},
      {"branch", property("string", "Which branch. Leave it out for the repo's default branch.")},
      {"path",
       property("string", "Only the comments on this file, relative to the repo. Leave it out for every file.")},
  };
  return {
      "Returns what the human said about a repo's files in Files mode, at one branch. Files mode browses a repo "
      "with no card open, and a comment there is a note that something ought to change. Each comment names its "
      "path, the line's own text and the line it was written on; \"lineNow\" is where that text is at the branch "
      "tip now, or null where the line was typed over. A comment with a card is settled, and \"card\" is that "
      "card's id. When the human sends comments here, file a card for each with create_task and pass the "
      "comment's id as repoComment.",
      derived<repo_comments::ReadArgs>(std::move(props))};
}

Shown add_repo_comment_view() {
  Json props = {
      {"repo", property("string", "Which of this project's repos.")},
      {"branch", property("string", "Which branch. Leave it out for the repo's default branch.")},
      {"path", property("string", "The file, relative to the repo — e.g. src/review.ts.")},
      {"context", property("string",
                           "The whole line, exactly as the branch has it. This is the anchor: the branch moves under "
                           "its comments, so the line is looked for again on every read. Copy it rather than retyping "
                           "it.")},
      {"line", property("integer",
                        "The line's number, counted from 1. Only needed when two lines read the same, and the refusal "
                        "says so.")},
      {"body", property("string", kSayBody)},
  };
  return {
      "Says something about one line of a repo's file, at a branch. The comment lands in Files mode beside that "
      "line, where the human can turn it into a card. It is for pointing at code that needs a change nobody has "
      "asked for yet. It runs rather than proposes; resolving and removing the comment are the human's.",
      derived<repo_comments::AddArgs>(std::move(props))};
}

Shown show_file_view() {
  Json props = {
      {"repo", property("string", "Which of this project's repos the file is in.")},
      {"path", property("string", "The file, relative to the repo — e.g. src/review.ts.")},
      {"line",
       property("integer", "The line to put on screen, counted from 1. Leave it out to open the file at the top.")},
      {"endLine", property("integer",
                           "The last line of the range that starts at line. The two and everything between them are "
                           "highlighted. Leave it out to scroll to line and highlight nothing.")},
  };
  // The last sentence is needed because the agent reads from a worktree and the pane from the
  // default branch. A file the agent has just found may not exist on that branch, and then the
  // call is refused.
  return {
      "Opens a file on the human's screen: Files mode, that repo, that file, scrolled to the lines you name. Use "
      "it when the human asks to see code: a request such as \"show me the method where the user is saved\" ends "
      "with the file open at that method, not with a path typed into the dock. Finding the method is your work "
      "(you read every repo); this only puts the result in front of the human. A range is highlighted; a line on "
      "its own is only scrolled to. It changes what is on screen, not the board, so it runs free: nothing is "
      "proposed. The pane reads the repo at its default branch, and your worktree can hold a file that branch has "
      "not got, so a path missing on that branch is refused rather than opened empty.",
      derived<files::Target>(std::move(props))};
}

// Takes the same argument type as get_document, so one name works for reading and for showing.
// Nothing is changed on the board, which is why no approval is asked and no rev is needed.
Shown show_document_view() {
  return {
      "Opens a document in the app, on the human's screen: the Library, with that document picked in the "
      "Library's tree, in whatever folder it sits. Use it when the human asks to read one: a request such as "
      "\"show me the merge queue write-up\" ends with the prose in front of them rather than with a name typed "
      "into the dock. It changes what is on screen and not the board, so it runs free. A document written earlier "
      "in the same turn can be shown, because the app reads the log in order. A set_document that wrote a "
      "document the project did not have already opens it, so this is for a document that is there.",
      derived<documents::NameArg>({{"name", property("string", kDocumentName)}})};
}

Shown add_document_comment_view() {
  Json props = {
      {"document", property("string", kDocumentName)},
      {"context", property("string",
                           "The text the comment is about, quoted exactly as get_document gives it. A whole line pins "
                           "the comment to that line; anything else pins it to that passage: part of a line, or text "
                           "that runs across lines, newlines included. The quote is what identifies the comment: a "
                           "document is edited under its comments and every edit above a comment moves the line it "
                           "points at, so the quote is looked for again each time the document is drawn. Copy it "
                           "rather than retyping it: a quote that is off by a space matches nothing. Leave it out for "
                           "a comment on the whole document.")},
      {"line", property("integer",
                        "The number of that line, counted from 1, or of the line a passage starts on. It does not "
                        "identify the comment; it tells apart two places that hold the same quote, so that a comment "
                        "on the second of two identical headings lands on that one. Only needed when the quote is not "
                        "unique, and the refusal says so when it is not.")},
      {"body", property("string", kSayBody)},
  };
  // No rev is asked for, since a comment is kept apart from the document's text and cannot
  // overwrite what somebody typed. For the same reason a rewrite leaves comments in place, and one
  // whose line is gone is kept as orphaned rather than removed.
  return {
      "Says something about a document: about the whole of it, about one of its lines, or about a passage of its "
      "text. It is for remarks about the prose rather than about the conversation: a paragraph you would write "
      "differently, a decision the document does not record, a phrase you disagree with. The anchor is context, "
      "the document's own words; without context the comment is on the document as a whole. The comment lands on "
      "the document and is read the moment it does: there is no unsent state and nothing to submit, because the "
      "dock already is the conversation. What you say is not part of the document: set_document never carries a "
      "comment and never takes one away, so a rewritten document keeps every comment on it. A comment whose line "
      "has been typed over since is left orphaned and stays, because somebody wrote it. Resolving a comment and "
      "removing one are the human's.",
      derived<documents::CommentArgs>(std::move(props))};
}

// The id comes without the document's name, so it alone has to identify the comment. Resolving is
// not offered, because the text leaves that to the human.
Shown reply_to_document_comment_view() {
  return {
      "Answers one comment on a document: one the human wrote, or one of your own that the human has replied to. "
      "get_document hands back a document's comments, each with the id this takes. The reply is shown under the "
      "comment. It neither resolves nor removes the comment; both are the human's.",
      derived<documents::ReplyArgs>({{"comment", property("string", "The comment's id, as get_document names it.")},
                                     {"body", property("string", kReplyBody)}})};
}

// As with set_page, rev is required for a document that exists and refused for a new one, and the
// words carry that rule because the schema cannot. The title has no argument of its own: it is
// taken from the first heading, so a text without one leaves the document without a title.
Shown set_document_view() {
  Json props = {
      {"name", property("string",
                        "What the document is called on disk, and its identity: lower-case letters, digits and "
                        "dashes, starting with a letter or a digit. The file is that name plus \".md\", so the name "
                        "has to be one that would work in a repo. A name the project does not have writes a new "
                        "document; a name it has writes over that one.")},
      {"text", property("string",
                        "The whole document, in Markdown. Open it with a `# ` heading: that heading is its title, and "
                        "there is nowhere else to keep one.")},
      {"rev", property("string",
                       "The rev get_document gave you. Required when the document is already there, and refused when "
                       "it is not. The write fails if the file has moved past it: somebody has typed in it since, and "
                       "the write would land on top of them. Read it again and build your changes on what is there "
                       "now.")},
  };
  // The outcome depends on whether the name exists: a new document is written at once, an existing
  // one becomes a proposal because its old prose would be lost. "filed" is not a failure; the
  // write may still happen, so the caller cannot take it as a reason to send the text again. The
  // wait is worded in full here, so a change to WRITE_WAIT_TEXT does not reach this description.
  return {
      "Writes a document, or writes over one, as a whole: what you send is what the document becomes. It is for a "
      "new document or a full rewrite; to change part of a document that is there, use edit_document. Use it when "
      "the human asks for something to be written down (a design talked through in the dock, notes on what you "
      "read, a plan), because a document in the Library is one the human keeps and edits. The text is Markdown, "
      "and its first heading is what the rail calls it, so start with one. A document the project does not have "
      "is written straight away; writing one takes nothing away, and the human can delete it in the rail. The "
      "call waits for the app and says whether it wrote the document: \"written\", or an error that says why. "
      "When no answer comes in time it says \"filed\", and the app may then still write it or refuse it. Over a "
      "document the project has, it proposes, because the prose that was in it is gone and nothing brings it "
      "back. It is not a repo file: nothing written here lands in a commit.",
      derived<documents::SetArgs>(std::move(props))};
}

// The old text is quoted from the document's Markdown, so kFileOld, which speaks of a file, is not
// used. rev has no exception for new documents, as there has to be a text to edit.
Shown edit_document_view() {
  Json props = {
      {"name", property("string", kDocumentName)},
      {"rev", property("string",
                       "The rev get_document gave you. The change is refused if the file has moved past it — somebody "
                       "has typed in it since. Read it again and build your edits on what is there now.")},
      {"edits", edits("Exact text from the document, whitespace included. It has to match once.")},
  };
  // Worded separately from PAGE_EDIT_TEXT though the edit rules are the same, because the rule on
  // the opening heading applies to documents alone. A change to how edits are matched or counted
  // has to be made in both texts.
  return {
      "Changes part of a document that is there without sending the rest of it; each edit swaps one exact piece "
      "of the text for another. It is for a fix to a line or a paragraph; set_document is for a new document or a "
      "full rewrite. The edits apply in order, each on the result of the one before. An edit's old text has to "
      "match exactly once, so quote enough around it to make it unique. A refused edit is named by its place in "
      "the list, counted from 0, together with how many times it matched. All the edits apply or none do. The "
      "result keeps the `# ` heading the document opens with. It always proposes, because a person wrote the "
      "document; the human sees only the passages that change. One write per document per turn, shared with "
      "set_document.",
      derived<documents::EditArgs>(std::move(props))};
}

// For a page that is already there; after a set_page that created one, a call to this would open
// it a second time.
Shown show_page_view() {
  return {
      "Opens a page in the app, on the human's screen: the Library, with that page picked in its tree. Use it "
      "when the human asks to see one. It changes what is on screen and not the board, so it runs free. A page "
      "written earlier in the same turn can be shown, because the app reads the log in order. A set_page that "
      "wrote a page the project did not have already opens it, so this is for a page that is there.",
      derived<pages::NameArg>({{"name", property("string", kPageName)}})};
}

// An element can be named here by its data-id only. The paths get_page describes are anchors a
// comment may have, but this schema offers no argument for one, so an element without a data-id
// can only be covered by a comment on the whole page.
Shown add_page_comment_view() {
  Json props = {
      {"name", property("string", kPageName)},
      {"id", property("string",
                      "The data-id of the element this is about. get_page names them. Leave it out for a comment on "
                      "the whole page.")},
      {"body", property("string", kSayBody)},
  };
  return {
      "Says something about a page: about the whole of it, or about one element by its data-id. It is for remarks "
      "about the page rather than about the conversation: a state you left out, a choice you are unsure of. The "
      "comment lands on the page and is read the moment it does; there is nothing to send. What you say is not "
      "part of the page: set_page never carries a comment and never takes one away. Resolving a comment and "
      "removing one are the human's.",
      derived<pages::CommentArgs>(std::move(props))};
}

// Works as the document reply does, with the id from get_page. The two tools are separate because
// each takes ids from its own reading tool.
Shown reply_to_page_comment_view() {
  return {
      "Answers one comment on a page: one the human wrote, or one of your own that the human has replied to. "
      "get_page hands back a page's comments, each with the id this takes. The reply is shown under the comment. "
      "It neither resolves nor removes the comment; both are the human's.",
      derived<pages::ReplyArgs>({{"comment", property("string", "The comment's id, as get_page names it.")},
                                 {"body", property("string", kReplyBody)}})};
}

}  // namespace

}  // namespace mcp::schema

namespace mcp::library::tool {

using namespace schema;

// The values are the tool's name, its handler and then three views: the card agent's, the action
// run's and the assistant's. nullptr means that caller has no view of the tool. The order matters,
// since the three have the same type and swapped ones would still compile. The view functions are
// in an unnamed namespace inside mcp::schema, and the using-directive above makes them visible
// here.
const Declared list_documents = {"list_documents", documents::list_documents, list_documents_view, nullptr,
                                 list_documents_view};
// The card agent and the assistant share the handler and differ in the text alone, so limits on
// what a card may do come from the tools it lacks, not from this one.
const Declared get_document = {"get_document", documents::get_document, card_get_document, nullptr, get_document_view};
const Declared show_document = {"show_document", documents::show_document, nullptr, nullptr, show_document_view};
// The empty first slot is what makes card_get_document's statement true that no tool of a card
// writes a document.
const Declared set_document = {"set_document", documents::set_document, nullptr, nullptr, set_document_view};
const Declared edit_document = {"edit_document", documents::edit_document, nullptr, nullptr, edit_document_view};
const Declared add_document_comment = {"add_document_comment", documents::add_document_comment, nullptr, nullptr,
                                       add_document_comment_view};
const Declared reply_to_document_comment = {"reply_to_document_comment", documents::reply_to_document_comment, nullptr,
                                            nullptr, reply_to_document_comment_view};
// Stops after the card agent's view, which leaves the remaining two slots at their defaults.
const Declared add_note = {"add_note", documents::add_note, add_note_view};
const Declared list_pages = {"list_pages", pages::list_pages, list_pages_view, list_pages_view, list_pages_view};
// The one tool with a different text for each of the three callers, since what they may do with
// the page differs: build from it, write it, or write and comment.
const Declared get_page = {"get_page", pages::get_page, card_get_page, action_get_page, get_page_view};
const Declared show_page = {"show_page", pages::show_page, nullptr, nullptr, show_page_view};
// Open to the action run as well as the assistant, through one handler. The texts promise
// different outcomes for an existing page, a question or a proposal, so a change to either path
// has to be checked against both views.
const Declared set_page = {"set_page", pages::set_page, nullptr, action_set_page, set_page_view};
const Declared edit_page = {"edit_page", pages::edit_page, nullptr, action_edit_page, edit_page_view};
const Declared add_page_comment = {"add_page_comment", pages::add_page_comment, nullptr, nullptr,
                                   add_page_comment_view};
const Declared reply_to_page_comment = {"reply_to_page_comment", pages::reply_to_page_comment, nullptr, nullptr,
                                        reply_to_page_comment_view};
// The action run has no view of the two file tools, while the card agent gets the assistant's text
// unchanged, as reading is all these tools do for either of them.
const Declared list_files = {"list_files", library_files::list_files, list_files_view, nullptr, list_files_view};
const Declared get_file = {"get_file", library_files::get_file, get_file_view, nullptr, get_file_view};
const Declared show_file = {"show_file", files::show_file, nullptr, nullptr, show_file_view};
const Declared get_library = {"get_library", library::get_library, nullptr, nullptr, get_library_view};
// Offered to the assistant alone, together with get_library, which supplies the rev it needs; a
// caller given one without the other could not use it.
const Declared edit_library = {"edit_library", library::edit_library, nullptr, nullptr, edit_library_view};
const Declared get_repo_comments = {"get_repo_comments", repo_comments::get_repo_comments, nullptr, nullptr,
                                    get_repo_comments_view};
const Declared add_repo_comment = {"add_repo_comment", repo_comments::add_repo_comment, nullptr, nullptr,
                                   add_repo_comment_view};

}  // namespace mcp::library::tool
