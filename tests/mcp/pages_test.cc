/*
 * Exercises the page tools from the HTML scanner upwards: scanning finds the title and data-ids,
 * the checks build on that, and the tools list, read, write, edit, comment on and show pages. A
 * tool's answer comes back as text, which is JSON on success and a plain sentence on refusal, so
 * the tests either parse it or compare it whole. Writes are not expected on disk; they are read
 * back from the last line of the log. The context remembers which pages were written this turn,
 * which blocks a second write and lets a comment refer to a page that is only filed.
 */
#include "mcp/library/pages.h"

#include <gtest/gtest.h>

#include <chrono>

#include "mcp/content.h"
#include "mcp/project_fixture.h"

namespace {

namespace fs = std::filesystem;
using fixture::Project;
using mcp::Json;
using namespace std::chrono_literals;

struct Pages : Project {
  // Both waits are zero because no app is running here to pick up a filed page or answer a
  // proposal.
  explicit Pages(mcp::Role role = mcp::Role::assistant) : Project("", role) {
    ctx.new_file_wait = 0ms;
    ctx.proposal_wait = 0ms;
  }
  // Writes straight to disk without going through set_page, so a test can plant a page the checks
  // would refuse, such as one with no title.
  void page(const std::string& name, const std::string& html) const {
    testkit::write_file(ctx.project / "pages" / (name + ".html"), html);
  }
};

// The brackets keep an empty id visible: one empty id gives [], while no ids at all give an empty
// string.
std::string ids_of(std::string_view html) {
  std::string out;
  for (const auto& id : mcp::pages::scan(html).ids) out += "[" + id + "]";
  return out;
}

TEST(Scan, IdsAndTitle) {
  // Ids count only on real opening tags. Those inside script, style, textarea, comments,
  // declarations and closing tags are skipped, and a < that no letter follows is plain text. An
  // unquoted value runs to the next space or >, so data-id=a/> yields a/ with the slash. Input
  // that ends inside a tag, a quoted value or a title still yields what was read so far.
  struct Case {
    const char* html;
    const char* ids;
    // A blank title is passed over in favour of a later one, and runs of white space shrink to one
    // space. Entities stay as written, so &amp; is not decoded.
    const char* title;  // nullptr: none
  } cases[] = {
      {"<title>   </title><title>Plan</title>", "", "Plan"},
      {"<TITLE>A\n  b</TITLE>", "", "A b"},
      {"<title> </title>", "", nullptr},
      {"<div data-id=a><p DATA-ID='b' data-id = \"c d\"></p></div>", "[a][b][c d]", nullptr},
      {"<div data-id>", "[]", nullptr},
      {"<script>x='<p data-id=\"s\">'</script><style>/* <i data-id=t> */</style>", "", nullptr},
      {"<textarea><b data-id=u></TEXTAREA><b data-id=v>", "[v]", nullptr},
      {"<!-- <b data-id=w> --><b data-id=x>", "[x]", nullptr},
      {"<!DOCTYPE html><?xml data-id=p?></div data-id=q><b data-id=y>", "[y]", nullptr},
      {"a < b <3 <b data-id=z>", "[z]", nullptr},
      {"<title>T &amp; <b></title><b data-id=&quot;>", "[&quot;]", "T &amp; <b>"},
      {"<b data-id=\"open", "[open]", nullptr},
      {"<b data-id=x", "[x]", nullptr},
      {"<title>Never closed", "", "Never closed"},
      {"<p data-id=a/><p data-id=b/>", "[a/][b/]", nullptr},
  };
  for (const auto& c : cases) {
    auto r = mcp::pages::scan(c.html);
    EXPECT_EQ(ids_of(c.html), c.ids) << c.html;
    // The fallback text makes a missing title show up as an ordinary mismatch instead of reading
    // an empty optional.
    if (c.title)
      EXPECT_EQ(r.title.value_or("<none>"), c.title) << c.html;
    else
      EXPECT_FALSE(r.title) << c.html;
  }
}

TEST(Checked, RulesInOrder) {
  std::string head = "<title>T</title>";
  // Sized so that head and pad together are exactly MAX_BYTES: the head is 16 bytes, which leaves
  // 2097136 spaces. One more space must then fail.
  std::string pad(mcp::pages::MAX_BYTES - head.size(), ' ');
  // The slug case holds A twice and is still told about slugs, so the shape of an id is checked
  // before repeats. Bad slugs are listed once per occurrence, whereas repeated ids are named once
  // each, however often they occur: x is there three times and y twice, and the answer is x, y.
  struct Case {
    const char* name;
    std::string html;
    const char* problem;  // nullptr: passes
  } cases[] = {
      {"exactly the limit", head + pad, nullptr},
      {"one byte more", head + pad + " ",
       "This page is 2097153 bytes, and a page holds at most 2097152. One that big is carrying an image or a font it "
       "should not. Draw it with CSS or SVG, or leave it out."},
      {"no title", "<p data-id=a>",
       "This page has no <title>. The title is what the rail calls it, and there is nowhere else to keep one. Put a "
       "<title> in the <head>."},
      {"only a blank title", "<title> </title>",
       "This page has no <title>. The title is what the rail calls it, and there is nowhere else to keep one. Put a "
       "<title> in the <head>."},
      {"slugs, with repeats", head + "<div data-id=\"A\"><p data-id=\"A\"><i data-id>",
       "A data-id is a slug — lower-case letters, digits and dashes, starting with a letter or a digit. These are not: "
       "`A`, `A`, ``."},
      {"used twice", head + "<p data-id=\"x\"><p data-id=\"y\"><p data-id=\"x\"><p data-id=\"x\"><p data-id=\"y\">",
       "A data-id is used once per file, because a comment holds on to it. Used more than once: x, y."},
      {"fine", head + "<p data-id=a><p data-id=b-2>", nullptr},
  };
  for (const auto& c : cases) {
    auto problem = mcp::pages::checked(c.html);
    if (c.problem)
      EXPECT_EQ(problem.value_or("<passes>"), c.problem) << c.name;
    else
      EXPECT_FALSE(problem) << c.name << ": " << *problem;
  }
  // The size counts bytes: 2-byte characters reach it at half the character count.
  std::string wide;
  // Each round adds one character of two bytes, giving 2097152 bytes from 1048576 characters. With
  // the 16 bytes of the head that is the 2097168 in the message, though the character count is far
  // below the limit.
  for (std::size_t i = 0; i < mcp::pages::MAX_BYTES / 2; ++i) wide += "\xc3\xa9";
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
  // page that passed would give an empty string and fail it.
  EXPECT_EQ(mcp::pages::checked(head + wide).value_or("").rfind("This page is 2097168 bytes", 0), 0u);
}

TEST(ListPages, NamesTitlesAndWhatIsNotAPage) {
  Pages p;
  EXPECT_EQ(p.run(mcp::pages::list_pages, Json::object()), R"({"count":0,"pages":[]})");
  p.page("b", "<title>beta</title>");
  p.page("a", "<title>Alpha</title>");
  p.page("c", "no title");
  // Neither of these may be counted: one has another extension, and the other is a directory whose
  // name ends like a page's.
  testkit::write_file(p.ctx.project / "pages/notes.txt", "x");
  fs::create_directories(p.ctx.project / "pages/old.html");
  // Page c has no title and falls back to its name. The order is a, b, c although b was written
  // first.
  EXPECT_EQ(
      p.run(mcp::pages::list_pages, Json::object()),
      R"({"count":3,"pages":[{"name":"a","title":"Alpha"},{"name":"b","title":"beta"},{"name":"c","title":"c"}]})");
}

TEST(GetPage, WholePage) {
  Pages p;
  p.page("home", "<title>Home</title><p data-id=hero><p data-id=cta>");
  // The comments value is an object where a list belongs. The page must still be readable, with no
  // comments, instead of the whole call failing.
  testkit::write_file(p.ctx.project / "pages/comments/home.json", R"({"comments": {"not": "a list"}})");
  Json got = Json::parse(p.run(mcp::pages::get_page, {{"name", "home"}}));
  EXPECT_EQ(got["title"], "Home");
  EXPECT_EQ(got["ids"].dump(), R"(["hero","cta"])");
  EXPECT_EQ(got["comments"].dump(), "[]");
  EXPECT_EQ(got["rev"], mcp::rev_of("<title>Home</title><p data-id=hero><p data-id=cta>"));
  // The name must match in case too. Simply opening the file would not ensure that on a file
  // system that ignores case.
  EXPECT_EQ(p.run(mcp::pages::get_page, {{"name", "Home"}}), "This project has no page called Home. It has: home.");
}

TEST(SetPage, Refusals) {
  Pages p;
  p.page("home", "<title>Home</title>");
  // The true rev of home, used in the expected messages and also passed for a page that does not
  // exist, where even a real rev is refused.
  std::string rev = mcp::rev_of("<title>Home</title>");
  struct Case {
    const char* name;
    Json args;
    std::string refusal;
  } cases[] = {
      {"bad name",
       {{"name", "-x"}, {"html", "<title>x</title>"}},
       "`-x` cannot name a page. A name is lower-case letters, digits and dashes, starting with a letter or a digit — "
       "it is what the file is called."},
      {"blank", {{"name", "x"}, {"html", "\n"}}, "A page with nothing in it shows nothing."},
      {"checked",
       {{"name", "x"}, {"html", "<p>"}},
       "This page has no <title>. The title is what the rail calls it, and there is nowhere else to keep one. Put a "
       "<title> in the <head>."},
      {"rev for a new one",
       {{"name", "x"}, {"html", "<title>x</title>"}, {"rev", rev}},
       "This project has no page called x. It has: home. Leave rev out to draw a new one."},
      {"no rev",
       {{"name", "home"}, {"html", "<title>x</title>"}},
       "This project already has a page called home, at rev " + rev +
           ". Read it with get_page and pass the rev you read."},
      {"stale",
       {{"name", "home"}, {"html", "<title>x</title>"}, {"rev", "0000000000000000"}},
       "home is at rev " + rev +
           ", and this was drawn on rev 0000000000000000. The file has moved since. Read it again and draw from what "
           "is there now."},
  };
  // One project serves all the cases. Replacing a page takes the rev that was read, and both the
  // missing and the stale rev are answered with the current one, so the caller can recover.
  for (const auto& c : cases) EXPECT_EQ(p.run(mcp::pages::set_page, c.args), c.refusal) << c.name;
  // A refused write must not count as this turn's write, or the corrected retry would be turned
  // away.
  EXPECT_TRUE(p.ctx.written_pages.empty());
}

TEST(SetPage, NewPageFiledOnceThenCommentedAgainstTheFiledHtml) {
  // The two roles differ only in the closing sentence of the note, which says where the page turns
  // up.
  for (auto [role, place] : {std::pair{mcp::Role::assistant, "The app opens it."},
                             std::pair{mcp::Role::action, "It lands in the Library."}}) {
    // A new project per role, since the page counts as written once the first pass has filed it.
    Pages p(role);
    if (role == mcp::Role::action) p.ctx.task = "c0000001";
    Json r = Json::parse(p.run(mcp::pages::set_page, {{"name", "new"}, {"html", "<title>N</title><b data-id=b>"}}));
    EXPECT_EQ(r["status"], "filed");
    EXPECT_EQ(r["note"].get<std::string>(),
              "Filed to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether "
              "it already has. It writes a page this project did not have, so nothing is asked. " +
                  std::string(place));
    EXPECT_EQ(p.logged().back()["design"].dump(), R"({"name":"new","html":"<title>N</title><b data-id=b>"})");
    // No file called new exists on disk at this point, so the refusal has to come from what the
    // context remembers.
    EXPECT_EQ(p.run(mcp::pages::set_page, {{"name", "new"}, {"html", "<title>N</title>"}})
                  .rfind("You already wrote new this turn.", 0),
              0u);
    // The ids offered come from the filed HTML, the only place this page exists so far.
    EXPECT_EQ(p.run(mcp::pages::add_page_comment, {{"name", "new"}, {"id", "c"}, {"body", "x"}}),
              "new has no element with data-id c. It has: b.");
    // Spaces around the id are trimmed before the lookup, and the trimmed form is what gets
    // logged.
    p.run(mcp::pages::add_page_comment, {{"name", "new"}, {"id", "  b  "}, {"body", "x"}});
    EXPECT_EQ(p.logged().back()["anchor"].dump(), R"({"kind":"id","id":"b"})");
  }
}

TEST(EditPage, ProposesTheCheckedResult) {
  Pages p;
  std::string html = "<title>Home</title><p data-id=a>hi</p>";
  p.page("home", html);
  std::string rev = mcp::rev_of(html);
  // Sends one replacement against the rev taken at the start. That rev stays valid throughout,
  // because proposals do not change the file here.
  auto edit = [&](const std::string& old, const std::string& now) {
    return p.run(mcp::pages::edit_page,
                 {{"name", "home"}, {"rev", rev}, {"edits", Json::array({{{"old", old}, {"new", now}}})}});
  };
  // The old text matches and the new text is fine alone, but the result holds data-id a twice. The
  // checks therefore have to run on the page as edited, not on the edit.
  EXPECT_EQ(edit("hi", "<i data-id=a>"),
            "A data-id is used once per file, because a comment holds on to it. Used more than once: a.");
  EXPECT_EQ(edit(html, " "), "These edits leave a page with nothing in it.");
  EXPECT_EQ(edit("zz", "y"),
            "Edit 0, counted from 0, matches 0 times. Its old text has to match exactly once, on the text as the edits "
            "before it left it. Copy it from get_page exactly, whitespace included.");
  // The missing page is reported even though the list of edits is empty.
  EXPECT_EQ(
      p.run(mcp::pages::edit_page, {{"name", "gone"}, {"rev", rev}, {"edits", Json::array()}}),
      "This project has no page called gone. It has: home. edit_page changes a page that is there. set_page makes "
      "a new one.");
  Json r = Json::parse(edit("hi", "hello"));
  // The question uses the page's title, Home, and not its name, home.
  EXPECT_EQ(r["asked"], "Change the Home page.");
  EXPECT_FALSE(r.contains("rev")) << "only an applied proposal carries the new rev";
  // The proposal carries the whole edited page and the rev it was based on, not the list of edits.
  EXPECT_EQ(p.logged().back()["args"].dump(),
            R"({"page":{"name":"home","html":"<title>Home</title><p data-id=a>hello</p>","rev":")" + rev + R"("}})");
  // The file on disk still says hi, so hello would match 0 times. Getting the turn refusal instead
  // shows that it is checked before the edits are applied.
  EXPECT_EQ(edit("hello", "x").rfind("You already wrote home this turn.", 0), 0u);
}

TEST(PageComments, AnchorsAndReplies) {
  Pages p;
  p.page("bare", "<title>Bare</title>");
  EXPECT_EQ(
      p.run(mcp::pages::add_page_comment, {{"name", "bare"}, {"id", "x"}, {"body", "b"}}),
      "bare has no element with data-id x. It has no data-ids at all. Leave id out to comment on the whole page.");
  Json r = Json::parse(p.run(mcp::pages::add_page_comment, {{"name", "bare"}, {"id", ""}, {"body", " b "}}));
  // The logged id is the one handed back to the caller, so a later reply can name it. The body
  // keeps its outer spaces, unlike an id, although a body of nothing but spaces is refused.
  EXPECT_EQ(p.logged().back().dump(), Json({{"type", "designComment"},
                                            {"id", r["comment"]},
                                            {"design", "bare"},
                                            {"anchor", {{"kind", "page"}}},
                                            {"body", " b "}})
                                          .dump());
  EXPECT_EQ(p.run(mcp::pages::add_page_comment, {{"name", "BARE"}, {"body", "b"}}),
            "This project has no page called BARE. It has: bare.");
  EXPECT_EQ(p.run(mcp::pages::add_page_comment, {{"name", "bare"}, {"body", "  "}}),
            "A comment with nothing in it says nothing.");

  // The comments file is named after its page. The reply below gives only c1, and the page it
  // belongs to has to be found from that.
  testkit::write_file(p.ctx.project / "pages/comments/bare.json", R"({"comments": [{"id": "c1", "replies": []}]})");
  EXPECT_EQ(Json::parse(p.run(mcp::pages::reply_to_page_comment, {{"comment", "c1"}, {"body", "ok"}}))["page"], "bare");
  Json line = p.logged().back();
  // The reply's id is new on each run, so only its form is checked. It is then removed so that the
  // rest of the line can be compared exactly.
  ASSERT_TRUE(testkit::is_minted(line.value("id", ""))) << line.dump();
  line.erase("id");
  EXPECT_EQ(line.dump(), R"({"type":"designReply","comment":"c1","design":"bare","body":"ok"})");
  EXPECT_EQ(
      p.run(mcp::pages::reply_to_page_comment, {{"comment", "c2"}, {"body", "ok"}}),
      "Nothing said about this project's pages has the id c2. get_page hands back a page's comments, each with the "
      "id this takes.");
}

TEST(ShowPage, KnownThenScreenEvent) {
  Pages p;
  EXPECT_EQ(p.run(mcp::pages::show_page, {{"name", "x"}}), "This project has no page called x. It has none.");
  p.page("x", "<title>X</title>");
  Json r = Json::parse(p.run(mcp::pages::show_page, {{"name", "x"}}));
  // The answer and the logged event both carry the page's name x, not its title X.
  EXPECT_EQ(r["asked"], "x");
  EXPECT_EQ(p.logged().back().dump(), R"({"type":"screen","name":"x"})");
}

}  // namespace
