/*
 * Runs the tools that read, write and comment on a project's documents, and the one that adds
 * notes, against a project folder on disk. A call through run() comes back as text, either JSON or
 * the refusal, and logged() shows the events it filed. Nothing plays the app's part here, so a
 * filed document or note does not reach its file; only the log and the turn's own record hold it.
 * That is why several tests make a second call in the same turn. Docs sets up the project, and
 * Commenting and Noting add a helper for one tool each.
 */
#include "mcp/library/documents.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mcp/content.h"
#include "mcp/limits.h"
#include "mcp/project_fixture.h"

namespace {

namespace fs = std::filesystem;
using fixture::Project;
using mcp::Json;
using namespace std::chrono_literals;

// An assistant's project whose new-file requests and proposals nobody answers.
struct Docs : Project {
  // Only a card gets a task id. An assistant's is empty, which sends its events to the assistant's
  // log.
  explicit Docs(mcp::Role role = mcp::Role::assistant) : Project(role == mcp::Role::card ? "c0000001" : "", role) {
    // With no app to answer, a call would sit out its full wait, by default 5 seconds for a new
    // file and 2 for a proposal. Zero makes it return at once with the unanswered result.
    ctx.new_file_wait = 0ms;
    ctx.proposal_wait = 0ms;
  }
  // Writes the file straight into the project and past the tools, so the document exists on disk
  // without counting as written this turn.
  void doc(const std::string& name, const std::string& text) const {
    testkit::write_file(ctx.project / "docs" / (name + ".md"), text);
  }
};

// A heading is a single # at the very start of the first non-blank line, then a blank, then some
// text. Trailing blanks and a carriage return are cut off. If that line does not qualify, later
// lines are not tried, so "Plain first line\n# Later" has none.
TEST(Heading, FirstNonBlankLine) {
  struct Case {
    const char* text;
    const char* heading;  // nullptr: none
  } cases[] = {
      {"# Plan\nbody", "Plan"},
      {"\n  \r\n# Plan\r\n", "Plan"},
      {"#\tWord   \n", "Word"},
      {"#Plan", nullptr},
      {"## Plan", nullptr},
      {"  # Plan", nullptr},
      {"#   \nlater", nullptr},
      {"Plain first line\n# Later", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto h = mcp::documents::heading(c.text);
    if (c.heading)
      EXPECT_EQ(h.value_or("<none>"), c.heading) << c.text;
    else
      EXPECT_FALSE(h) << c.text;
  }
  // A document without a heading is titled by its name, and a second-level heading does not count
  // as one.
  EXPECT_EQ(mcp::documents::title_of("plan", "## Two"), "plan");
}

// Edits run in order, each on the text the one before it left. From "abc\nx x", b to Q gives
// "aQc\nx x", and then aQ, which was not in the original, matches once and gives "zc\nx x". The
// old text must match exactly once at that moment, and edits are numbered from 0 in the refusals.
TEST(Edited, TheEditRule) {
  using mcp::Edit;
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    const char* result;  // or the refusal
  } cases[] = {
      {"none", {}, "No edits, so nothing changes."},
      {"one", {{"b", "B"}}, "aBc\nx x"},
      {"made by an earlier edit", {{"b", "Q"}, {"aQ", "z"}}, "zc\nx x"},
      {"empty old", {{"a", "b"}, {"", "y"}}, "Edit 1 has no old text. Quote the text it replaces."},
      {"no match",
       {{"q", "r"}},
       "Edit 0, counted from 0, matches 0 times. Its old text has to match exactly once, on the text as the edits "
       "before "
       "it left it. Copy it from get_document exactly, whitespace included."},
      {"two matches",
       {{"a", "a"}, {"x", "y"}},
       "Edit 1, counted from 0, matches 2 times. Its old text has to match exactly once, on the text as the edits "
       "before "
       "it left it. Quote more of the text around it."},
  };
  for (const auto& c : cases) {
    // The last argument is the name of the reading tool, which the refusal for no match tells the
    // caller to copy from. The result and the refusal are compared as one string, so a wrong
    // outcome prints its text.
    auto r = mcp::documents::edited("abc\nx x", c.edits, "get_document");
    EXPECT_EQ(r ? *r : r.error(), c.result) << c.name;
  }
}

// Titles are compared in lower case, so "Alpha" and "alpha" tie and the names b and c decide. The
// file d has no heading and sorts by its name, after "beta".
TEST(ListDocuments, ByLowerCasedTitleThenName) {
  Docs d;
  EXPECT_EQ(d.run(mcp::documents::list_documents, Json::object()), R"({"count":0,"documents":[]})");
  d.doc("a", "# beta\n");
  d.doc("b", "# Alpha\n");
  d.doc("c", "# alpha\n");
  d.doc("d", "no heading");
  // The comments folder lies inside docs but is not a document, so the count stays at 4.
  fs::create_directories(d.ctx.project / "docs" / "comments");
  EXPECT_EQ(d.run(mcp::documents::list_documents, Json::object()),
            R"({"count":4,"documents":[{"name":"b","title":"Alpha"},{"name":"c","title":"alpha"},)"
            R"({"name":"a","title":"beta"},{"name":"d","title":"d"}]})");
}

TEST(GetDocument, TextRevTitleAndComments) {
  Docs d;
  d.doc("plan", "# Plan\r\nabc");
  testkit::write_file(d.ctx.project / "docs/comments/plan.json", R"({"comments": [{"id": "a1b2c3d4"}]})");
  Json got = Json::parse(d.run(mcp::documents::get_document, {{"name", "plan"}}));
  // The text comes back with its carriage return, since edits must quote it exactly, while the
  // title has it removed. The comments are passed on as their file holds them.
  EXPECT_EQ(got.dump(), R"({"name":"plan","title":"Plan","rev":"c416676aa3056719","text":"# Plan\r\nabc",)"
                        R"("comments":[{"id":"a1b2c3d4"}]})");

  // Every shared rev case read back as a document.
  Json cases = Json::parse(testkit::read_file(fs::path(MORVEX_SOURCE_DIR) / "tests/fixtures/rev_cases.json"));
  for (const auto& c : cases) {
    // The same file is rewritten for each case, so the rev has to follow the text alone and not
    // the name or an earlier reading.
    d.doc("case", c["text"].get<std::string>());
    EXPECT_EQ(Json::parse(d.run(mcp::documents::get_document, {{"name", "case"}}))["rev"], c["rev"]) << c["name"];
  }

  // The byte \xe9 followed by a newline is not valid UTF-8. The document is refused whole, with
  // its path, and not returned with characters replaced.
  d.doc("latin", "# Caf\xe9\n");
  EXPECT_EQ(d.run(mcp::documents::get_document, {{"name", "latin"}}),
            (d.ctx.project / "docs/latin.md").string() + ": stream did not contain valid UTF-8");
  EXPECT_EQ(d.run(mcp::documents::get_document, {{"name", "Plan"}}),
            "This project has no document called Plan. It has: case, latin, plan.");
  // A path in place of a name gets the same answer as any unknown name, and no file outside docs
  // is read.
  EXPECT_EQ(d.run(mcp::documents::get_document, {{"name", "../x"}}),
            "This project has no document called ../x. It has: case, latin, plan.");
}

// The rev says which text the writer has seen. A name that is not there must come without one, and
// an existing document needs its current one. Each wrong pairing has its own refusal, and so does
// a rev that no longer matches.
TEST(SetDocument, Refusals) {
  Docs d;
  d.doc("plan", "# Plan\r\nabc");
  struct Case {
    const char* name;
    Json args;
    const char* refusal;
  } cases[] = {
      {"decoder", {{"name", "x"}}, "missing field `text`"},
      {"bad name",
       {{"name", "My Doc"}, {"text", "x"}},
       "`My Doc` cannot name a document. A name is lower-case letters, digits and dashes, starting with a letter or a "
       "digit — it is what the file is called, and it has to be a name that would work in a repo."},
      {"blank", {{"name", "new"}, {"text", " \n\t"}}, "A document with nothing in it says nothing."},
      {"rev for a new one",
       {{"name", "new"}, {"text", "x"}, {"rev", "0000000000000000"}},
       "This project has no document called new. It has: plan. Leave rev out to write a new one."},
      {"no rev over one",
       {{"name", "plan"}, {"text", "x"}},
       "This project already has a document called plan, at rev c416676aa3056719. Read it with get_document and pass "
       "the rev you read, so a write cannot land on prose somebody is in the middle of."},
      {"stale rev",
       {{"name", "plan"}, {"text", "x"}, {"rev", "1a47e90bff614254"}},
       "plan is at rev c416676aa3056719, and this was written on rev 1a47e90bff614254. Somebody has typed in it since. "
       "Read it again and build your changes on what is there now."},
  };
  for (const auto& c : cases) EXPECT_EQ(d.run(mcp::documents::set_document, c.args), c.refusal) << c.name;
  // A refused call leaves no record of a write, so a corrected call for the same name can follow
  // in the same turn.
  EXPECT_TRUE(d.ctx.written_documents.empty());
}

// A document is bounded like a page: 2097152 bytes pass, one more is refused before anything is filed,
// whether it is written whole or made by edits.
TEST(SetDocument, SizeBound) {
  const std::string refusal =
      "This document is 2097153 bytes, and a document holds at most 2097152. Split it into several documents, or leave "
      "out what a reader does not need.";
  // "# Big\n" is 6 bytes, so this fills the document to exactly the limit of 2097152 bytes.
  std::string most = "# Big\n" + std::string(mcp::documents::MAX_BYTES - 6, 'x');
  ASSERT_EQ(most.size(), mcp::documents::MAX_BYTES);
  {
    // This project has a scope of its own because the accepted write marks "big" as written this
    // turn, which would block the edit tested below.
    Docs d;
    EXPECT_EQ(d.run(mcp::documents::set_document, {{"name", "big"}, {"text", most + "y"}}), refusal);
    EXPECT_FALSE(std::filesystem::exists(d.log()));
    EXPECT_EQ(Json::parse(d.run(mcp::documents::set_document, {{"name", "big"}, {"text", most}}))["status"], "filed");
  }
  Docs d;
  d.doc("big", most);
  std::string rev = mcp::rev_of(most);
  // The edit swaps 6 bytes for the 7 of "# Big!\n", taking the document from 2097152 to 2097153
  // bytes. The bound applies to the edited result, not to the size of the edit.
  EXPECT_EQ(d.run(mcp::documents::edit_document,
                  {{"name", "big"}, {"rev", rev}, {"edits", {{{"old", "# Big\n"}, {"new", "# Big!\n"}}}}}),
            refusal);
  EXPECT_FALSE(std::filesystem::exists(d.log()));
}

TEST(SetDocument, NewIsFiledOnceAndKnownThisTurn) {
  Docs d;
  Json filed = Json::parse(d.run(mcp::documents::set_document, {{"name", "notes"}, {"text", "# Notes\nx"}}));
  EXPECT_EQ(filed["status"], "filed");
  EXPECT_EQ(filed["note"],
            "Filed to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it "
            "already has. It writes a document this project did not have, so nothing is asked.");
  Json request = d.logged().back();
  EXPECT_EQ(request["type"], "document");
  EXPECT_EQ(request["document"].dump(), R"({"name":"notes","text":"# Notes\nx"})");

  // The file is not on disk yet, so there is no rev to compare, and a second write would replace
  // text that nobody could have read back. The turn's record of written names is what stops it.
  EXPECT_EQ(d.run(mcp::documents::set_document, {{"name", "notes"}, {"text", "again"}}),
            "You already wrote notes this turn. The app has not written it yet, so this cannot read what you wrote and "
            "would replace it unseen. Make the whole change in one call.");
  // known() answers with a refusal, or with nothing when the name is fine. A document filed
  // earlier in the turn passes although its file does not exist.
  EXPECT_FALSE(mcp::documents::known(d.ctx, "notes"));
  EXPECT_EQ(Json::parse(d.run(mcp::documents::show_document, {{"name", "notes"}}))["asked"], "notes");
  EXPECT_EQ(d.logged().back().dump(), R"({"type":"page","name":"notes"})");

  // The name was known only through the turn's record. Once that is cleared and the docs folder is
  // still empty, the document is unknown again.
  d.ctx.clear_turn();
  EXPECT_EQ(mcp::documents::known(d.ctx, "notes").value_or(""),
            "This project has no document called notes. It has none.");
}

TEST(SetDocument, AProposalRecordsTheNameWhateverTheAnswer) {
  Docs d;
  d.doc("plan", "# Plan\r\nabc");
  // Writing over existing text needs the human's consent, so a matching rev leads to a proposal
  // and not to a filed document. The wait is zero, so the answer is that it is still pending. The
  // question names the document by its title, Plan, and not by its file name.
  Json r = Json::parse(
      d.run(mcp::documents::set_document, {{"name", "plan"}, {"text", "# Plan\nnew"}, {"rev", "c416676aa3056719"}}));
  EXPECT_EQ(r["status"], "waiting for the human");
  EXPECT_EQ(r["asked"], "Write over the Plan document.");
  Json proposal = d.logged().back();
  EXPECT_EQ(proposal["tool"], "set_document");
  EXPECT_EQ(proposal["args"].dump(), R"({"document":{"name":"plan","text":"# Plan\nnew","rev":"c416676aa3056719"}})");
  EXPECT_EQ(d.ctx.written_documents.size(), 1u);

  // A proposal that could not even be filed still counts as this turn's write.
  Docs broken;
  broken.doc("plan", "# Plan\r\nabc");
  broken.ctx.events = broken.ctx.project / "no-such-folder";
  // Called directly, because run() would fold success and failure into text. The events folder
  // does not exist, so the proposal cannot be written.
  EXPECT_FALSE(
      mcp::documents::set_document(broken.ctx, {{"name", "plan"}, {"text", "y"}, {"rev", "c416676aa3056719"}}));
  EXPECT_EQ(broken.ctx.written_documents.size(), 1u);
}

TEST(EditDocument, ChecksAndProposal) {
  Docs d;
  d.doc("plan", "# Plan\nstep\nstep\n");
  std::string rev = mcp::rev_of("# Plan\nstep\nstep\n");
  // Builds the list of edits from pairs of old and new text. Unless another rev is passed in, it
  // uses the current one, so a test can concentrate on the edits.
  auto edit = [&](std::vector<std::pair<std::string, std::string>> pairs, std::string at = "") {
    Json edits = Json::array();
    for (auto& [o, n] : pairs) edits.push_back({{"old", o}, {"new", n}});
    return d.run(mcp::documents::edit_document, {{"name", "plan"}, {"rev", at.empty() ? rev : at}, {"edits", edits}});
  };
  EXPECT_EQ(edit({{"# ", ""}}),
            "These edits take away the `# ` heading the document opens with. That heading is its title, and there is "
            "nowhere else to keep one. Keep a `# ` heading on the first line.");
  // This result has no heading either, but the check for an empty document answers first.
  EXPECT_EQ(edit({{"# Plan\nstep\nstep\n", " "}}), "These edits leave a document with nothing in it.");
  EXPECT_EQ(edit({{"step", "x"}}),
            "Edit 0, counted from 0, matches 2 times. Its old text has to match exactly once, on the text as the edits "
            "before it left it. Quote more of the text around it.");
  // "x" is nowhere in the document, yet the rev is what gets reported: it is compared before any
  // edit is tried.
  EXPECT_EQ(edit({{"x", "y"}}, "0000000000000000").rfind("plan is at rev " + rev + ", and this was written on rev", 0),
            0u);
  // The list of edits is empty too, but whether the document exists is settled first.
  EXPECT_EQ(d.run(mcp::documents::edit_document, {{"name", "nope"}, {"rev", rev}, {"edits", Json::array()}}),
            "This project has no document called nope. It has: plan. edit_document changes a document that is there. "
            "set_document makes a new one.");

  // "step" alone matches twice, but "step\nstep" matches once and is accepted. The refusals before
  // this did not count as writes, or this call would be turned away.
  Json r = Json::parse(edit({{"# Plan", "# The plan"}, {"step\nstep", "one\ntwo"}}));
  EXPECT_EQ(r["asked"], "Change the Plan document.");
  // The proposal carries the complete new text as well as the edits behind it, together with the
  // rev they were made on.
  EXPECT_EQ(d.logged().back()["args"].dump(),
            R"({"document":{"name":"plan","text":"# The plan\none\ntwo\n","rev":")" + rev +
                R"("},"edits":[{"old":"# Plan","new":"# The plan"},{"old":"step\nstep","new":"one\ntwo"}]})");
  // "one" exists only in the proposed text, not on disk. The refusal still speaks of the earlier
  // write, so that check runs before the edits are matched.
  EXPECT_EQ(edit({{"one", "1"}}).rfind("You already wrote plan this turn.", 0), 0u);
}

// The document "d" has `x` on lines 3 and 9, and "ab" twice on line 5.
struct Commenting : Docs {
  Commenting() { doc("d", "# D\n\nx\n\nab ab\nxy\n\n\nx\n"); }
  // Returns the anchor that was filed, or the refusal. The two are told apart by the first
  // character, because a successful answer is a JSON object.
  std::string comment(Json args) {
    args["document"] = "d";
    args["body"] = "Hm.";
    auto r = run(mcp::documents::add_document_comment, args);
    if (r.front() != '{') return r;
    return logged().back()["anchor"].dump();
  }
};

// A context is first compared with whole lines and only then looked for inside the text, so "xy"
// is a line though it could also be a span. With one candidate, a given line number does not
// matter; with several, it must name one of them.
TEST(AddDocumentComment, Anchors) {
  Commenting c;
  struct Case {
    const char* name;
    Json args;
    const char* anchor;  // or the refusal
  } cases[] = {
      {"whole document", Json::object(), R"({"kind":"document"})"},
      {"blank context", {{"context", "  "}}, R"({"kind":"document"})"},
      {"line alone",
       {{"line", 3}},
       "A line number says where and not what, and a document moves under its comments. Pass context with the line's "
       "own text to pin one to a line, or neither to say something about the whole document."},
      {"whole line twice, line given", {{"context", "x"}, {"line", 9}}, R"({"kind":"line","context":"x","line":9})"},
      {"whole line twice, another line",
       {{"context", "x"}, {"line", 4}},
       "d has 2 lines reading `x` — 3, 9. Pass line with the one you mean."},
      {"one whole line wins over spans", {{"context", "xy"}}, R"({"kind":"line","context":"xy","line":6})"},
      {"twice on one line is one span", {{"context", "ab"}}, R"({"kind":"span","context":"ab","line":5})"},
      {"span over lines", {{"context", "ab\nxy"}, {"line", 1}}, R"({"kind":"span","context":"ab\nxy","line":5})"},
      {"span in two places",
       {{"context", "\nx"}},
       "d holds `\nx` in 3 places, starting on lines 2, 5, 8. Pass line with the one where the place you mean starts."},
      {"nothing",
       {{"context", "zz"}},
       "d has nothing reading `zz` — no line, and no part of one. Copy it out of get_document rather than retyping it "
       "— a quote that is off by a space matches nothing."},
  };
  for (const auto& k : cases) EXPECT_EQ(c.comment(k.args), k.anchor) << k.name;
  EXPECT_EQ(c.run(mcp::documents::add_document_comment, {{"document", "d"}, {"body", " "}}),
            "A comment with nothing in it says nothing.");
  EXPECT_EQ(c.run(mcp::documents::add_document_comment, {{"document", "e"}, {"body", "x"}}),
            "This project has no document called e. It has: d.");
}

TEST(AddDocumentComment, TheEventAndADocumentFiledThisTurn) {
  Docs d;
  d.run(mcp::documents::set_document, {{"name", "fresh"}, {"text", "# Fresh\nonly here\n"}});
  Json r = Json::parse(d.run(mcp::documents::add_document_comment,
                             {{"document", "fresh"}, {"context", "only here"}, {"body", " Why? "}}));
  Json e = d.logged().back();
  // The id is minted anew, so it is taken from the answer, which must give the same one as the
  // event. The body keeps its outer spaces, although a body of blanks alone is refused.
  EXPECT_EQ(e.dump(), Json({{"type", "documentComment"},
                            {"id", r["comment"]},
                            {"document", "fresh"},
                            {"anchor", {{"kind", "line"}, {"context", "only here"}, {"line", 2}}},
                            {"body", " Why? "}})
                          .dump());
  EXPECT_EQ(
      r["note"],
      "Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it "
      "already has. It lands on the document, read the moment it does — there is nothing to send. Resolving it "
      "and removing it are the human's.");
}

TEST(ReplyToDocumentComment, FindsTheDocument) {
  Docs d;
  EXPECT_EQ(d.run(mcp::documents::reply_to_document_comment, {{"comment", "a1"}, {"body", "ok"}}),
            "Nothing said about this project's documents has the id a1. get_document hands back a document's comments, "
            "each with the id this takes.");
  testkit::write_file(d.ctx.project / "docs/comments/plan.json", R"({"comments": [{"id": "a1", "resolved": true}]})");
  // The call names no document; the id, with its outer spaces cut off, is searched for in the
  // comments files, and the file's name gives the document. A resolved comment can still be
  // replied to.
  Json r = Json::parse(d.run(mcp::documents::reply_to_document_comment, {{"comment", " a1 "}, {"body", "Done."}}));
  EXPECT_EQ(r["document"], "plan");
  // Each reply line carries an id of its own, so the app applies it once however often it reads the line.
  Json line = d.logged().back();
  ASSERT_TRUE(testkit::is_minted(line.value("id", ""))) << line.dump();
  line.erase("id");
  EXPECT_EQ(line.dump(), R"({"type":"documentReply","comment":"a1","document":"plan","body":"Done."})");
  d.run(mcp::documents::reply_to_document_comment, {{"comment", "a1"}, {"body", "Done."}});
  // Two identical replies are two separate events, so their ids must differ or the second would
  // pass for a repeat of the first.
  EXPECT_NE(d.logged().back()["id"], d.logged()[d.logged().size() - 2]["id"]);
  EXPECT_EQ(d.run(mcp::documents::reply_to_document_comment, {{"comment", "a1"}, {"body", "\n"}}),
            "A reply with nothing in it says nothing.");
}

// The comments an agent may leave on a document are bounded, a comments file past one answer is
// refused unread, and a reply finds its comment past files that cannot be read.
TEST(DocumentComments, Bounds) {
  Docs d;
  d.doc("plan", "# Plan\n");
  Json comments = Json::array();
  // With 999 comments one more is allowed. That one goes only to the log, and the file is then
  // written again with 1000, where the next is refused.
  for (int i = 0; i < 999; ++i) comments.push_back({{"id", "c" + std::to_string(i)}, {"body", "x"}});
  d.write("docs/comments/plan.json", {{"comments", comments}});
  EXPECT_EQ(
      Json::parse(d.run(mcp::documents::add_document_comment, {{"document", "plan"}, {"body", "Hm"}}))["document"],
      "plan");
  comments.push_back({{"id", "c999"}, {"body", "x"}});
  d.write("docs/comments/plan.json", {{"comments", comments}});
  EXPECT_EQ(
      d.run(mcp::documents::add_document_comment, {{"document", "plan"}, {"body", "Hm"}}),
      "plan already holds 1000 comments, the most an agent may leave on one document. Reply to one of them instead.");

  d.doc("big", "# Big\n");
  const auto huge = d.ctx.project / "docs/comments/big.json";
  testkit::write_file(huge, "{}");
  std::filesystem::resize_file(huge, mcp::limits::kAnswer + 1);  // sparse: nothing is written
  EXPECT_EQ(d.run(mcp::documents::get_document, {{"name", "big"}}), huge.string() + ": larger than 16 MiB");
  // A lone brace is not valid JSON. Twenty such files beside the right one make it likely that the
  // search meets some of them first, and it has to go on to plan.json.
  for (int i = 0; i < 20; ++i)
    testkit::write_file(d.ctx.project / ("docs/comments/x" + std::to_string(i) + ".json"), "{");
  EXPECT_EQ(
      Json::parse(d.run(mcp::documents::reply_to_document_comment, {{"comment", "c999"}, {"body", "Yes"}}))["document"],
      "plan");
  // Nowhere to be found: the first file that could not be read says why.
  std::string unread = d.run(mcp::documents::reply_to_document_comment, {{"comment", "zzz"}, {"body", "Yes"}});
  // Only the folder is compared, because which unreadable file is met first depends on the order
  // in which the folder is listed.
  EXPECT_EQ(unread.rfind((d.ctx.project / "docs/comments/").string(), 0), 0u) << unread;
}

// A card's agent with the notes file `notes`.
struct Noting : Docs {
  // The card role gives the session the task c0000001, which signs its notes. Without text no
  // notes file is made, so the tool starts from nothing.
  explicit Noting(const std::string& notes = "") : Docs(mcp::Role::card) {
    if (!notes.empty()) testkit::write_file(ctx.project / "notes.md", notes);
  }
  // Returns the line that was added, with its card and date, or the refusal.
  std::string note(const std::string& text) {
    auto r = run(mcp::documents::add_note, {{"text", text}});
    return r.front() == '{' ? Json::parse(r)["added"].get<std::string>() : r;
  }
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(AddNote, LimitsAndDuplicates) {
  std::string today = *mcp::documents::today();
  // Each é is two bytes in UTF-8, so this is 400 bytes but 200 characters, and a limit counted in
  // bytes would refuse it.
  std::string e200 = repeat("\xc3\xa9", 200);
  {
    Noting n;
    EXPECT_EQ(n.note(e200), "- " + e200 + " (card c0000001, " + today + ")") << "200 code points pass";
    EXPECT_EQ(
        n.note(e200 + "x"),
        "This note is 201 characters. A note holds 200 at most, because long notes go unread. Say the trap and what "
        "to do instead, and nothing else.");
  }
  struct Case {
    const char* name;
    const char* text;
    const char* refusal;
  } cases[] = {
      {"empty", "  ", "A note with nothing in it says nothing."},
      {"two lines", "a\nb", "A note is one line. Write the trap in one sentence."},
  };
  // Each case gets a project of its own, so no case can use up the two notes a card may write.
  for (const auto& c : cases) EXPECT_EQ(Noting().note(c.text), c.refusal) << c.name;

  // The comparison leaves out the dash, the author and date, and the blanks around the new text. A
  // note a human wrote therefore counts as a duplicate too, and the answer shows the notes as they
  // stand.
  Noting human("# Agent notes\n\n- Use make -j2 (human, 2025-01-02)\n");
  EXPECT_EQ(human.note(" Use make -j2 "),
            "The notes already say this. Nothing was added.\n\n# Agent notes\n\n- Use make -j2 (human, 2025-01-02)\n");

  // Only the two lines signed by this session's card count towards its two. The one from c9 does
  // not.
  Noting full(
      "# Agent notes\n\n- a (card c0000001, 2025-01-01)\n- b (card c0000001, 2025-01-01)\n- c (card c9, 2025-01-01)\n");
  EXPECT_EQ(full.note("third"),
            "This card has written 2 notes, and a card writes 2 at most, so one card cannot fill the file. Nothing was "
            "added.");

  // The file holds 15 + 3950 + 1 = 3966 characters. The new line adds 2 for the dash and blank, 60
  // for the text, 28 for the card and date and 1 for the newline, which makes 4057.
  Noting big("# Agent notes\n\n" + repeat("y", 3950) + "\n");
  EXPECT_EQ(big.note(repeat("z", 60)).rfind("The notes would be 4057 characters, and they hold 4000 at most.", 0), 0u);

  Noting no_card;
  no_card.ctx.task = "";
  EXPECT_EQ(no_card.note("x"), "A note carries the card it came from, and this session has no card.");
}

// Notes filed earlier in the turn are joined to the file's text before each check, so the limits
// and the duplicate check hold although notes.md has not changed. The file here ends without a
// newline, and one is put in before the first new note.
TEST(AddNote, TheTurnsNotesCountBeforeTheAppAppliesThem) {
  Noting n("# Agent notes\n\n- Old (human, 2025-01-02)");
  std::string today = *mcp::documents::today();
  std::string first = n.note("Tests need TZ=UTC.");
  Json second = Json::parse(n.run(mcp::documents::add_note, {{"text", "The sandbox blocks port 80."}}));
  EXPECT_EQ(second["notes"], "# Agent notes\n\n- Old (human, 2025-01-02)\n" + first +
                                 "\n- The sandbox blocks port 80. (card c0000001, " + today + ")\n");
  EXPECT_EQ(second["length"], mcp::chars(second["notes"].get<std::string>()));
  EXPECT_EQ(second["budget"], 4000);
  // The event carries only the added line, not the notes as a whole, which appear in the answer
  // alone.
  EXPECT_EQ(n.logged().back().dump(), Json({{"type", "note"}, {"line", second["added"]}}).dump());
  // The card has already used both its notes, but the duplicate check comes first, so a repeat is
  // told that the notes say it already.
  EXPECT_EQ(n.note("Tests need TZ=UTC.").rfind("The notes already say this.", 0), 0u);
  EXPECT_EQ(n.note("A third one").rfind("This card has written 2 notes", 0), 0u);
}

}  // namespace
