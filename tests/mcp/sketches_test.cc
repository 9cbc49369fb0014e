/*
 * Checks the sketch functions by the exact JSON, refusal text and log lines they produce. A test
 * puts sketch, comment, document and page files into a project folder, calls a function in sk with
 * the fixture's ctx, then compares the returned value or error, and often the newest line of the
 * log. An accepted drawing, edit or comment shows up as a log line and not as a changed file, so a
 * test that needs the next state on disk writes it itself. The ctx also remembers what was drawn
 * this turn, so the order of calls on one fixture matters until clear_turn is called.
 */
#include "mcp/sketches/sketches.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

#include "mcp/limits.h"
#include "mcp/project_fixture.h"
#include "support/temp.h"

namespace {

using fixture::card;
using fixture::Project;
using mcp::Json;
namespace sk = mcp::sketches;

// The value with every number as floating point, so dumps compare key order alone.
Json floats(Json v) {
  // A whole number dumps as 1 and a floating point one as 1.0, so without this step two dumps
  // could differ in number type while their keys stand in the same order.
  if (v.is_number()) return v.get<double>();
  // Lists and objects are rebuilt item by item, through however many levels they nest. The
  // argument is a copy, so the caller's value keeps its own number types.
  if (v.is_structured())
    for (auto& item : v) item = floats(item);
  return v;
}

// The validator and the op trial against the cases both sides share.
TEST(SketchCases, TheServerSide) {
  // The path starts from the source folder given by the build, so the test finds the cases
  // whatever directory it is run from.
  Json cases =
      Json::parse(testkit::read_file(std::filesystem::path(MORVEX_SOURCE_DIR) / "tests/fixtures/sketch_cases.json"));
  Project p;
  // A case's expected value holds either an error or a result. The ASSERT lines return from this
  // lambda alone, so a failing case is reported and the loops below go on to the next one.
  auto expect = [](const Result<Json>& got, const Json& want, const std::string& name) {
    if (want.contains("error")) {
      ASSERT_FALSE(got.ok()) << name << ": " << (got.ok() ? got->dump() : "");
      EXPECT_EQ(got.error(), want["error"].get<std::string>()) << name;
    } else {
      ASSERT_TRUE(got.ok()) << name << ": " << got.error();
      EXPECT_EQ(*got, want["result"]) << name << "\n got " << got->dump();
      // The comparison above is of values. This one is of text, which also fails when the same
      // keys come out in another order, for example label before id.
      EXPECT_EQ(floats(*got).dump(), floats(want["result"]).dump()) << name << ": the key order";
    }
  };
  for (const auto& c : cases["validate"]) {
    // The raw sketch first goes through parts, the reader for sketch files, so these cases cover
    // that reading as well as the validator behind it.
    expect(sk::checked(p.ctx, sk::parts("s", c["sketch"])), c["mcp"], c["name"]);
  }
  for (const auto& c : cases["ops"]) {
    // A case that is only about its ops leaves out the sketch and starts from the shared base. One
    // that needs a special starting picture brings its own.
    const Json& sketch = c.contains("sketch") ? c["sketch"] : cases["base"];
    expect(sk::edited(p.ctx, "s", sketch, c["ops"].get<std::vector<Json>>()), c["mcp"], c["name"]);
  }
}

// The validator hands back coordinates as floating point even when the file wrote them as whole
// numbers.
TEST(SketchCases, PositionsAreFloatingPoint) {
  Project p;
  // Here x is written as the integer 1 while y is already 2.5. That is why the check below looks
  // at x: y would pass without any conversion.
  Json file = {{"nodes", {{{"id", "a"}, {"label", "A"}}}}, {"positions", {{"a", {{"x", 1}, {"y", 2.5}}}}}};
  auto got = sk::checked(p.ctx, sk::parts("s", file));
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE((*got)["positions"]["a"]["x"].is_number_float());
  // Parts of a file read missing or mistyped lists as empty, and a title that is not text as "".
  sk::SetArgs parts = sk::parts("n", {{"title", 5}, {"nodes", "x"}, {"positions", {1}}});
  EXPECT_EQ(parts.title, "");
  EXPECT_TRUE(parts.nodes.empty());
  // The positions went in as a list. They come back as an empty object, so code that looks up a
  // box by id always has an object to look in.
  EXPECT_EQ(parts.positions.value, Json::object());
}

// A project ready for sketch calls. It waits for nobody and holds one card, and each test adds the
// sketch files it needs.
struct Sketches : Project {
  explicit Sketches(mcp::Role role = mcp::Role::assistant) : Project("", role) {
    // With a wait of zero a call returns at once. Any longer wait would be spent in full, since no
    // app is running to answer.
    ctx.proposal_wait = std::chrono::milliseconds(0);
    ctx.new_file_wait = std::chrono::milliseconds(0);
    // This card is the real target of the task link in the link test. An id that is not here, such
    // as c9999999, is refused there.
    write("board.json", {{"tasks", {card("c0000001", "Mine", "development")}}});
  }
  // Writes the file directly, as if the app had saved it. No tool is involved, so the log stays as
  // it was and the test decides the rev.
  void sketch(const std::string& name, Json value) const { write("sketches/" + name + ".json", value); }
  // Two boxes, web and api, and one arrow from web to api. The arrow's direction matters to the
  // comment test, which asks for the reverse one and is refused.
  static Json flow(std::int64_t rev = 2) {
    Json j = Json::parse(R"({"version": 1, "name": "flow", "title": "Order flow", "rev": 0,
      "nodes": [{"id": "web", "label": "Web"}, {"id": "api", "label": "API"}],
      "edges": [{"from": "web", "to": "api"}], "groups": [], "positions": {}})");
    // The key is already in the text above, so this replaces its value and leaves its place among
    // the keys alone.
    j["rev"] = rev;
    return j;
  }
};

// The note beside the link lets a test tell a dropped link from a dropped data object.
Json link_box(Json link) { return Json{{"id", "x"}, {"label", "X"}, {"data", {{"link", link}, {"note", 1}}}}; }

// A link must have the right shape and its target must exist. The two failures have different
// openings, "is not a link" for the shape and "cannot be opened" for the target.
TEST(SketchLinks, EachKindIsCheckedAndNormalised) {
  Sketches s;
  // One sketch, one document and one page exist, so each "It has:" list in the refusals below
  // holds a single name: plan, spec or home.
  s.sketch("plan", {{"title", "Plan"}});
  s.touch("docs/spec.md");
  s.touch("pages/home.html");
  const std::string cannot = "The link on box x cannot be opened. ";
  const std::string not_link =
      "The link on box x is not a link. It takes one key: task for a card's id, file for { repo, path, line, endLine "
      "}, document, page or sketch for a name.";
  struct Case {
    const char* name;
    Json link;
    std::string want;  // the normalised link as JSON text, or the refusal
  };
  // The shape is judged before any lookup: two keys are refused although both the card and the
  // page exist. A file link with no path has an allowed key, so it gets the "cannot be opened"
  // opening followed by the complaint about the missing field.
  const Case cases[] = {
      {"a card", {{"task", "c0000001"}}, R"({"task":"c0000001"})"},
      {"a sketch", {{"sketch", "plan"}}, R"({"sketch":"plan"})"},
      {"a document", {{"document", "spec"}}, R"({"document":"spec"})"},
      {"a page", {{"page", "home"}}, R"({"page":"home"})"},
      {"a missing sketch", {{"sketch", "gone"}}, cannot + "This project has no sketch called gone. It has: plan."},
      {"a missing document",
       {{"document", "gone"}},
       cannot + "This project has no document called gone. It has: spec."},
      {"two keys", {{"task", "c0000001"}, {"page", "home"}}, not_link},
      {"a task that is a number", {{"task", 5}}, not_link},
      {"an unknown key", {{"url", "http://x"}}, not_link},
      {"a list", Json::array({"task"}), not_link},
      {"a file target without path", {{"file", {{"repo", "web"}}}}, cannot + "missing field `path`."},
  };
  for (const auto& c : cases) {
    auto got = sk::link(s.ctx, c.link, "x");
    // One string stands for either outcome, so a link that is wrongly accepted shows its JSON
    // beside the refusal that was expected.
    EXPECT_EQ(got ? got->dump() : got.error(), c.want) << c.name;
  }
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // error begins with that sentence and leaves the rest unpinned.
  EXPECT_EQ(sk::link(s.ctx, {{"task", "c9999999"}}, "x").error().rfind(cannot, 0), 0u);
  // A sketch drawn earlier this turn is there for a link.
  s.ctx.drawn.push_back({"fresh", std::nullopt});
  // No file called fresh was written, so the entry in ctx.drawn is what makes this link pass.
  EXPECT_TRUE(sk::link(s.ctx, {{"sketch", "fresh"}}, "x").ok());

  // The validator checks links; the op trial ignores a dead link already in the file.
  auto checked = sk::checked(s.ctx, sk::parts("s", {{"nodes", {link_box({{"document", "gone"}})}}}));
  EXPECT_EQ(checked.error(), cannot + "This project has no document called gone. It has: spec.");
  // The box's link names a document that does not exist, as happens when a document is removed
  // after the sketch was saved.
  Json with_dead = {{"title", "T"}, {"nodes", {link_box({{"document", "gone"}})}}};
  auto edited = sk::edited(s.ctx, "s", with_dead, {{{"op", "update_node"}, {"id", "x"}, {"label", "Y"}}});
  ASSERT_TRUE(edited.ok()) << edited.error();
  // The op changed the label and did not mention the link. The dead link is gone from the result
  // and the note beside it stays, so an unrelated edit is not blocked by it.
  EXPECT_EQ((*edited)["nodes"][0]["data"], Json({{"note", 1}}));
  auto relinked = sk::edited(s.ctx, "s", with_dead,
                             {{{"op", "update_node"}, {"id", "x"}, {"data", {{"link", {{"page", "nope"}}}}}}});
  // A link that an op brings in is checked. The refusal opens with the op's index, counted from 0,
  // and its kind, so the sender can tell which op in a longer list failed.
  EXPECT_EQ(relinked.error(), "op 0 (update_node): " + cannot + "This project has no page called nope. It has: home.");
}

TEST(SketchTools, ListAndGet) {
  Sketches s;
  // A project with no sketches gives an empty list and a count of 0, not an error.
  EXPECT_EQ(sk::list_sketches(s.ctx, mcp::Empty{})->dump(), R"({"count":0,"sketches":[]})");
  // The titles are picked to show the sort. Case is ignored, since by bytes "Beta" would come
  // before "alpha". The two titles that then tie are ordered by name, a before b. The title 7 is
  // not text, so it reads as "" and d comes first.
  s.sketch("b", {{"title", "beta"}});
  s.sketch("a", {{"title", "Beta"}});
  s.sketch("c", {{"title", "alpha"}});
  s.sketch("d", {{"title", 7}});
  // Neither a file of another type nor the comments folder counts as a sketch, so the count below
  // stays at 4.
  testkit::write_file(s.ctx.project / "sketches/notes.txt", "x");
  std::filesystem::create_directories(s.ctx.project / "sketches/comments");
  EXPECT_EQ(
      sk::list_sketches(s.ctx, mcp::Empty{})->dump(),
      R"({"count":4,"sketches":[{"name":"d","title":""},{"name":"c","title":"alpha"},{"name":"a","title":"Beta"},{"name":"b","title":"beta"}]})");

  s.sketch("flow", Sketches::flow());
  // Comments live in a file of the same name under sketches/comments, and get_sketch adds them to
  // the sketch it returns.
  s.write("sketches/comments/flow.json", {{"comments", {{{"id", "1a2b3c4d"}, {"body", "Why?"}}}}});
  auto got = sk::get_sketch(s.ctx, mcp::NameArg{"flow"});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)["rev"], 2);
  EXPECT_EQ((*got)["comments"][0]["id"], "1a2b3c4d");
  // The file's own keys still come first, so adding the comments did not reorder the sketch.
  EXPECT_EQ(got->items().begin().key(), "version");
  // With no comments file the key is still present, holding an empty list, so a reader need not
  // test for it.
  EXPECT_EQ(sk::get_sketch(s.ctx, mcp::NameArg{"a"})->at("comments"), Json::array());
  EXPECT_EQ(sk::get_sketch(s.ctx, mcp::NameArg{"nope"}).error(),
            "This project has no sketch called nope. It has: a, b, c, d, flow.");
  // The project does have a board.json one level above the sketches folder. The name is treated as
  // an unknown sketch and is not followed as a path.
  EXPECT_EQ(
      sk::get_sketch(s.ctx, mcp::NameArg{"../board"}).error().rfind("This project has no sketch called ../board.", 0),
      0u);

  // This is valid JSON of the wrong kind, so it gets past the parser and meets the check that a
  // sketch is an object.
  testkit::write_file(s.ctx.project / "sketches/bad.json", "[1]");
  std::string path = (s.ctx.project / "sketches/bad.json").string();
  EXPECT_EQ(sk::get_sketch(s.ctx, mcp::NameArg{"bad"}).error(), path + ": a sketch is an object, and this is not one.");
  // One such file fails the whole list. The error carries its path, so it can be found among the
  // others.
  EXPECT_EQ(sk::list_sketches(s.ctx, mcp::Empty{}).error(), path + ": a sketch is an object, and this is not one.");
  // A comments file that does not parse fails the read. Returning the sketch with an empty list
  // would hide that there are comments. The test pins the path and leaves the reason after it
  // open.
  testkit::write_file(s.ctx.project / "sketches/comments/a.json", "{");
  EXPECT_EQ(sk::get_sketch(s.ctx, mcp::NameArg{"a"})
                .error()
                .rfind((s.ctx.project / "sketches/comments/a.json").string() + ": ", 0),
            0u);
}

TEST(SketchTools, SetSketchRefusals) {
  Sketches s;
  s.sketch("flow", Sketches::flow(3));
  // Starts from a name and title that suit a new sketch, applies the case's change, and returns
  // the result or the refusal as text.
  auto set = [&](std::function<void(sk::SetArgs&)> change) {
    sk::SetArgs a;
    a.name = "fresh";
    a.title = "Fresh";
    if (change) change(a);
    // Counted just before the call, so the comparison after a refusal covers this one call.
    std::size_t before = s.lines();
    auto r = sk::set_sketch(s.ctx, a);
    if (!r) {
      EXPECT_EQ(s.lines(), before) << "a refusal filed something";
    }
    return r ? r->dump() : r.error();
  };
  struct Case {
    const char* name;
    std::function<void(sk::SetArgs&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"a name that is not a slug", [](auto& a) { a.name = "My Flow"; },
       "`My Flow` cannot name a sketch. A name is lower-case letters, digits and dashes, starting with a letter or a "
       "digit — it is what the file is called."},
      {"a blank title", [](auto& a) { a.title = " \n"; }, "A sketch needs a title. It is what the rail calls it."},
      {"content before the file",
       [](auto& a) {
         // Two things are wrong here: the box has no label, and rev 9 is passed for a sketch that
         // does not exist. The label is what gets reported, so the content is judged before the
         // file is looked up.
         a.nodes = {Json{{"id", "a"}}};
         a.rev = 9;
       },
       "`nodes[0].label` is missing: it must be a string."},
      {"a new name with a rev", [](auto& a) { a.rev = 0; },
       "This project has no sketch called fresh. It has: flow. Leave rev out to draw a new one."},
      {"an existing sketch without rev", [](auto& a) { a.name = "flow"; },
       "This project already has a sketch called flow, at rev 3. Read it with get_sketch and pass the rev you read, so "
       "a write cannot land on a drawing in progress."},
      {"an old rev",
       [](auto& a) {
         // The file is at rev 3. A matching rev shows that the caller read the current picture, so
         // 2 is refused and the newer drawing is not overwritten.
         a.name = "flow";
         a.rev = 2;
       },
       "flow is at rev 3, and this was drawn on rev 2. Somebody has drawn on it since. Read it again and build your "
       "changes on what is there now."},
  };
  for (const auto& c : cases) EXPECT_EQ(set(c.change), c.want) << c.name;
}

// A new name is filed straight away, while drawing over an existing sketch becomes a proposal.
// Both are then remembered for the rest of the turn.
TEST(SketchTools, SetSketchFilesNewAndProposesRedraw) {
  Sketches s;
  s.sketch("flow", Sketches::flow(3));
  sk::SetArgs fresh;
  fresh.name = "api";
  fresh.title = "API";
  // The shape key is not among those a box keeps, so the logged box has just its id and label.
  fresh.nodes = {Json{{"id", "api"}, {"label", "API"}, {"shape", "round"}}};
  // There is no box called ghost, so its position is dropped. The position of api stays, and its 1
  // and 2 are logged as 1.0 and 2.0.
  fresh.positions.value = {{"api", {{"x", 1}, {"y", 2}}}, {"ghost", {{"x", 0}, {"y", 0}}}};
  auto r = sk::set_sketch(s.ctx, fresh);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["status"], "filed");
  Json event = s.logged().back();
  EXPECT_EQ(event["type"], "sketch");
  EXPECT_EQ(
      event["sketch"].dump(),
      R"({"name":"api","title":"API","nodes":[{"id":"api","label":"API"}],"edges":[],"groups":[],"positions":{"api":{"x":1.0,"y":2.0}}})");
  // This turn: not readable yet, but it can be shown and commented on, and not drawn again.
  EXPECT_EQ(sk::get_sketch(s.ctx, mcp::NameArg{"api"}).error(), "This project has no sketch called api. It has: flow.");
  EXPECT_TRUE(sk::show_sketch(s.ctx, mcp::NameArg{"api"}).ok());
  // The box is called api like the sketch it is in. The sketch has no file yet, and the comment is
  // accepted all the same.
  sk::CommentArgs on_box{"api", "api", std::nullopt, std::nullopt, "Why here?"};
  EXPECT_TRUE(sk::add_sketch_comment(s.ctx, on_box).ok());
  // The same arguments were accepted above and there is still no file called api, so this refusal
  // comes from the memory of the turn.
  EXPECT_EQ(sk::set_sketch(s.ctx, fresh).error(),
            "You already drew api this turn. The app has not written it yet, so this cannot read what you drew and "
            "would replace it unseen. Send the whole picture in one call.");

  sk::SetArgs redraw;
  redraw.name = "flow";
  redraw.title = "Flow v2";
  // Equal to the file's rev, so the redraw is let through to become a proposal.
  redraw.rev = 3;
  auto proposed = sk::set_sketch(s.ctx, redraw);
  ASSERT_TRUE(proposed.ok()) << proposed.error();
  // The question uses the title the human knows, from the file, and not the new "Flow v2".
  EXPECT_EQ((*proposed)["asked"], "Draw over the Order flow sketch.");
  event = s.logged().back();
  EXPECT_EQ(event["tool"], "set_sketch");
  // The lists the caller left out are filed as empty ones, so the proposal states the whole
  // picture that would replace the old one.
  EXPECT_EQ(event["args"].dump(),
            R"({"sketch":{"name":"flow","title":"Flow v2","nodes":[],"edges":[],"groups":[],"positions":{},"rev":3}})");
  // Rev 3 is still right, because the proposed redraw has not touched the file. The refusal is
  // therefore about the turn, and the same edit succeeds once the turn is cleared.
  sk::EditArgs edit{"flow", 3, {Json{{"op", "set_title"}, {"title", "x"}}}};
  EXPECT_EQ(sk::edit_sketch(s.ctx, edit).error(),
            "You already drew flow this turn. The app has not written it yet, so these ops would land on a picture you "
            "cannot read. Send every change in one call.");
  // A new turn forgets.
  s.ctx.clear_turn();
  EXPECT_TRUE(sk::edit_sketch(s.ctx, edit).ok());
}

TEST(SketchTools, EditSketch) {
  Sketches s;
  s.sketch("flow", Sketches::flow(5));
  // Clears the turn first so that each call is judged by itself. Otherwise a sketch drawn by an
  // earlier call could be the reason for a later refusal.
  auto edit = [&](std::string name, std::int64_t rev, std::vector<Json> ops) {
    s.ctx.clear_turn();
    std::size_t before = s.lines();
    auto r = sk::edit_sketch(s.ctx, sk::EditArgs{std::move(name), rev, std::move(ops)});
    if (!r) {
      EXPECT_EQ(s.lines(), before) << "a refusal filed something";
    }
    return r ? r->dump() : r.error();
  };
  Json add = {{"op", "add_node"}, {"id", "db"}, {"label", "DB"}};
  // The ops are empty here too, so this also shows that an unknown sketch is reported before the
  // lack of ops.
  EXPECT_EQ(edit("nope", 5, {}), "This project has no sketch called nope. It has: flow. set_sketch draws a new one.");
  EXPECT_EQ(edit("flow", 5, {}), "There are no ops, so there is nothing to change.");
  EXPECT_EQ(
      edit("flow", 4, {add}),
      "flow is at rev 5, and these ops were made on rev 4. Somebody has drawn on it since. Read it again and build "
      "your changes on what is there now.");
  // The box db is added by no op in this call, so the arrow has no end to attach to. The next call
  // puts add_node first and passes, since an op sees the result of those before it.
  EXPECT_EQ(edit("flow", 5, {{{"op", "add_edge"}, {"from", "api"}, {"to", "db"}}}),
            "op 0 (add_edge): there is no node `db`. Add it first, or check the id.");
  auto ok = edit("flow", 5, {add, {{"op", "add_edge"}, {"from", "api"}, {"to", "db"}}});
  EXPECT_NE(ok.find(R"("asked":"Change the Order flow sketch.")"), std::string::npos) << ok;
  Json event = s.logged().back();
  // The log carries the ops as they were sent, together with the title and the rev, and not the
  // picture they would produce.
  EXPECT_EQ(
      event["args"].dump(),
      R"({"name":"flow","title":"Order flow","rev":5,"ops":[{"op":"add_node","id":"db","label":"DB"},{"op":"add_edge","from":"api","to":"db"}]})");
  // The op itself is fine. What fails is the box already in the file, which has no label, and the
  // refusal says so in place of blaming the op.
  s.sketch("broken", {{"title", "B"}, {"rev", 1}, {"nodes", {{{"id", "a"}}}}});
  EXPECT_EQ(
      edit("broken", 1, {add}),
      "The broken file does not read as a sketch, so no op can land on it. `nodes[0].label` is missing: it must be "
      "a string.");
}

// A comment is anchored to the whole sketch, one box or one arrow, and a reply is anchored to a
// comment.
TEST(SketchTools, Comments) {
  Sketches s;
  s.sketch("flow", Sketches::flow());
  s.sketch("empty", {{"name", "empty"}, {"title", "E"}});
  // Returns the anchor that was logged, or the refusal, and checks that a refusal logs nothing.
  auto comment = [&](std::string sketch, mcp::Text node, mcp::Text from, mcp::Text to, std::string body = "Hm") {
    std::size_t before = s.lines();
    auto r = sk::add_sketch_comment(s.ctx, sk::CommentArgs{std::move(sketch), node, from, to, std::move(body)});
    if (!r) {
      EXPECT_EQ(s.lines(), before);
      return r.error();
    }
    Json e = s.logged().back();
    // The id handed back must be the one in the log, or the caller could not refer to its comment
    // later.
    EXPECT_EQ((*r)["comment"], e["id"]);
    return e["anchor"].dump();
  };
  EXPECT_EQ(comment("flow", std::nullopt, std::nullopt, std::nullopt), R"({"kind":"sketch"})");
  // A blank node counts as none given, so this falls back to the whole sketch. In the edge case
  // below, a node of "" likewise does not clash with from and to.
  EXPECT_EQ(comment("flow", "  ", std::nullopt, std::nullopt), R"({"kind":"sketch"})");
  EXPECT_EQ(comment("flow", "api", std::nullopt, std::nullopt), R"({"kind":"node","id":"api"})");
  EXPECT_EQ(comment("flow", "", "web", "api"), R"({"kind":"edge","from":"web","to":"api"})");
  EXPECT_EQ(comment("flow", "api", "web", "api"),
            "A comment is on one thing. Name node for a box, from and to for an arrow, or none of the three for the "
            "whole sketch.");
  EXPECT_EQ(comment("flow", std::nullopt, "web", std::nullopt),
            "An arrow is a pair of boxes, so name both from and to.");
  EXPECT_EQ(comment("flow", "db", std::nullopt, std::nullopt), "flow has no box called db. Its boxes are: web, api.");
  EXPECT_EQ(
      comment("flow", std::nullopt, "api", "web"),
      "flow has no arrow from api to web. An arrow is named the way it is drawn, so the other way round is another "
      "arrow. Its boxes are: web, api.");
  EXPECT_EQ(comment("empty", "x", std::nullopt, std::nullopt), "empty has no box called x. It has none.");
  EXPECT_EQ(comment("nope", std::nullopt, std::nullopt, std::nullopt),
            "This project has no sketch called nope. It has: empty, flow.");
  EXPECT_EQ(comment("flow", std::nullopt, std::nullopt, std::nullopt, " \t"),
            "A comment with nothing in it says nothing.");

  // The refused calls logged nothing, so the newest line is still the arrow comment made well
  // above.
  Json last = s.logged().back();
  EXPECT_EQ(last["type"], "sketchComment");
  EXPECT_EQ(last["sketch"], "flow");

  // Replies find their sketch by the comment's id alone.
  auto reply = [&](std::string id, std::string body = "Yes") {
    auto r = sk::reply_to_sketch_comment(s.ctx, sk::ReplyArgs{std::move(id), std::move(body)});
    if (!r) return r.error();
    Json line = s.logged().back();
    // The reply's own id is new each time, so its form is checked here and it is removed before
    // the rest of the line is compared exactly.
    if (!testkit::is_minted(line.value("id", ""))) return "no id: " + line.dump();
    line.erase("id");
    return line.dump();
  };
  const std::string none =
      "Nothing said about this project's sketches has the id 1a2b3c4d. get_sketch hands back a sketch's comments, each "
      "with the id this takes.";
  // No comments file exists yet. The blanks around the id are trimmed, which shows in the refusal
  // quoting it without them.
  EXPECT_EQ(reply(" 1a2b3c4d "), none);
  s.write("sketches/comments/empty.json", {{"comments", Json::array()}});
  s.write("sketches/comments/flow.json", {{"comments", {{{"id", "1a2b3c4d"}, {"body", "Why?"}}}}});
  // The search goes past the empty comments file to the one that holds the id, and the sketch's
  // name comes from there.
  EXPECT_EQ(reply(" 1a2b3c4d "), R"({"type":"sketchReply","comment":"1a2b3c4d","sketch":"flow","body":"Yes"})");
  EXPECT_EQ(reply("1a2b3c4d", ""), "A reply with nothing in it says nothing.");
  EXPECT_EQ(reply("ffffffff"),
            "Nothing said about this project's sketches has the id ffffffff. get_sketch hands "
            "back a sketch's comments, each with the id this takes.");
  testkit::write_file(s.ctx.project / "sketches/comments/zz.json", "nope");
  // The id was not found, but one file could not be read and might hold it. So the read failure is
  // reported, not the sentence saying that nothing has this id.
  EXPECT_EQ(reply("ffffffff").rfind((s.ctx.project / "sketches/comments/zz.json").string() + ": ", 0), 0u);
}

// What an agent may draw is bounded: boxes, arrows and regions, the comments it leaves, and a file
// is read for an answer or an edit only up to what one answer carries.
TEST(SketchTools, Bounds) {
  Sketches s;
  auto many = [](std::size_t n, auto make) {
    std::vector<Json> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(make(i));
    return out;
  };
  auto box = [](std::size_t i) { return Json{{"id", "b" + std::to_string(i)}, {"label", "B"}}; };
  // Arrows fan out from b0, and arrow i ends at box i + 1. With 5000 boxes, b0 to b4999, that
  // gives 4999 arrows whose ends all exist.
  auto arrow = [](std::size_t i) { return Json{{"from", "b0"}, {"to", "b" + std::to_string(i + 1)}}; };
  auto region = [](std::size_t i) { return Json{{"id", "r" + std::to_string(i)}, {"label", "R"}}; };
  // In the arrow case there are just two boxes, so most of the 10001 arrows point at boxes that do
  // not exist. The refusal is still about the count, so the bounds come before the check of arrow
  // ends.
  struct Case {
    const char* what;
    std::size_t boxes, arrows, regions;
    std::string refusal;
  } cases[] = {
      {"within every bound", 5000, 4999, 1000, ""},
      {"a box more", 5001, 0, 0, "This sketch has 5001 boxes, and a sketch holds at most 5000"},
      {"an arrow more", 2, 10001, 0, "This sketch has 10001 arrows, and a sketch holds at most 10000"},
      {"a region more", 0, 0, 1001, "This sketch has 1001 regions, and a sketch holds at most 1000"},
  };
  for (const auto& c : cases) {
    sk::SetArgs args;
    args.name = "big";
    args.title = "Big";
    args.nodes = many(c.boxes, box);
    args.edges = many(c.arrows, arrow);
    args.groups = many(c.regions, region);
    auto r = sk::checked(s.ctx, args);
    if (c.refusal.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r ? "" : r.error(),
                c.refusal + ". Split it into sketches of a part each, linked from one that shows the whole.")
          << c.what;
    }
  }

  // An edit may not take a sketch past the bound either.
  Json full = Sketches::flow(1);
  // Exactly at the bound, so the single add_node below makes 5001.
  full["nodes"] = many(5000, box);
  // The flow's arrow joins web and api, which the new boxes replaced. Left in place, it would make
  // the file fail for another reason.
  full["edges"] = Json::array();
  s.sketch("full", full);
  auto edited =
      sk::edit_sketch(s.ctx, sk::EditArgs{"full", 1, {{{"op", "add_node"}, {"id", "one-more"}, {"label", "M"}}}});
  EXPECT_EQ(
      edited ? "" : edited.error(),
      "This sketch has 5001 boxes, and a sketch holds at most 5000. Split it into sketches of a part each, linked "
      "from one that shows the whole.");

  // Files past one answer are refused by their size, unread (sparse here: nothing is written).
  const auto huge = s.ctx.project / "sketches/huge.json";
  testkit::write_file(huge, "{}");
  // One byte past the limit is the smallest size that is refused.
  std::filesystem::resize_file(huge, mcp::limits::kAnswer + 1);
  EXPECT_EQ(sk::get_sketch(s.ctx, mcp::NameArg{"huge"}).error(), huge.string() + ": larger than 16 MiB");
  EXPECT_EQ(sk::edit_sketch(s.ctx, sk::EditArgs{"huge", 0, {{{"op", "set_title"}, {"title", "x"}}}}).error(),
            huge.string() + ": larger than 16 MiB");
  // The sketch called full is small enough to read by itself, so here it is the size of its
  // comments that refuses the answer.
  const auto said = s.ctx.project / "sketches/comments/full.json";
  testkit::write_file(said, "{}");
  std::filesystem::resize_file(said, mcp::limits::kAnswer + 1);
  EXPECT_EQ(sk::get_sketch(s.ctx, mcp::NameArg{"full"}).error(), said.string() + ": larger than 16 MiB");

  // The thousandth comment is the last an agent leaves; replies still go to a comment of a full sketch.
  Json comments = Json::array();
  // Ids c0 to c998, which is 999 comments and leaves room for one.
  for (int i = 0; i < 999; ++i) comments.push_back({{"id", "c" + std::to_string(i)}, {"body", "x"}});
  s.sketch("flow", Sketches::flow());
  s.write("sketches/comments/flow.json", {{"comments", comments}});
  auto comment = [&] {
    return sk::add_sketch_comment(s.ctx, sk::CommentArgs{"flow", std::nullopt, std::nullopt, std::nullopt, "Hm"});
  };
  EXPECT_TRUE(comment());
  // The accepted comment went to the log and not to this file, so the test adds a thousandth by
  // hand.
  comments.push_back({{"id", "c999"}, {"body", "x"}});
  s.write("sketches/comments/flow.json", {{"comments", comments}});
  EXPECT_EQ(
      comment().error(),
      "flow already holds 1000 comments, the most an agent may leave on one sketch. Reply to one of them instead.");

  // A comment is found past files that cannot be read (the oversized one above, and broken ones).
  for (int i = 0; i < 20; ++i)
    testkit::write_file(s.ctx.project / ("sketches/comments/x" + std::to_string(i) + ".json"), "{");
  // The id c999 is in flow's file, so the reply succeeds although other comment files cannot be
  // read. Those failures matter when no readable file has the id.
  auto reply = sk::reply_to_sketch_comment(s.ctx, sk::ReplyArgs{"c999", "Yes"});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["sketch"], "flow");
}

// Showing a sketch logs a request and returns. The note tells the caller that nothing here reports
// whether the app has opened it.
TEST(SketchTools, ShowSketch) {
  Sketches s;
  s.sketch("flow", Sketches::flow());
  auto r = sk::show_sketch(s.ctx, mcp::NameArg{"flow"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(
      r->dump(),
      R"({"asked":"flow","note":"Opening it is asked for. The app picks it up from the log. Nothing here can tell you when it does, or whether it already has."})");
  EXPECT_EQ(s.logged().back().dump(), R"({"type":"drawing","name":"flow"})");
  EXPECT_EQ(sk::show_sketch(s.ctx, mcp::NameArg{"nope"}).error(),
            "This project has no sketch called nope. It has: flow.");
}

}  // namespace
