/*
 * Checks the decoder that turns JSON arguments into typed records, mostly through the exact text
 * of its refusals. Each table row pairs an instantiation of message() with JSON source, and one
 * loop parses the source, decodes it and compares the answer. A message cannot show what a
 * successful decode stored, so FillsTheRecord and the repeated-key test read the record's members.
 * Collects is a record declared here, whose fields() tells the decoder how keys match members and
 * where keys it does not know go.
 */
#include "mcp/decode.h"

#include <gtest/gtest.h>

#include <functional>

#include "mcp/args.h"

namespace {

using mcp::Json;

// Decodes into R and answers the decoder's message, or "" when it decoded.
template <class R>
std::string message(const Json& args) {
  // The decoded record is dropped here. Tests that care about its contents call decode directly.
  auto r = mcp::decode<R>(args);
  return r ? "" : r.error();
}

// One row of the table. The record type is hidden inside the function object, so rows for
// different records can share one array and one loop.
struct Case {
  const char* what;
  std::function<std::string(const Json&)> decode;
  // Kept as source text because the way a number is written matters. 9223372036854775808 is one
  // above the i64 maximum but still fits an unsigned 64-bit integer, so it is refused as an
  // invalid value. 18446744073709551616 does not fit even that, so the parser makes it a floating
  // point number and it is refused as an invalid type.
  const char* args;
  // The whole message must match, down to the backquotes and the order of the field names, since
  // this text is what a caller has to correct its call from. An empty string means that decoding
  // must succeed.
  const char* expected;
};

// Decoding stops at the first problem, so each row has one message even where several things are
// wrong. For example, {"tasks": 5} also lacks column, but the type of tasks is what gets reported.
// Likewise {"links": [7]} names the bad link and not the missing title.
TEST(Decode, MessagesAgentsRead) {
  using namespace mcp;
  // Fields come in kinds that treat absence and null differently. An optional field accepts both.
  // A field with a default may be left out, but null is refused as a wrong type. A required field
  // refuses both, with a different message for each. A field that holds any JSON value accepts
  // null as a value, yet still has to be there if it is required. Nested records may also be
  // lists, filled in declaration order: ["document", "plan"] sets kind and then name, and a short
  // list passes only if the remaining fields can do without a value.
  const Case cases[] = {
      // Presence.
      {"all optional: {}", message<tasks::UpdateArgs>, "{}", ""},
      {"default: {}", message<action::FailArgs>, "{}", ""},
      {"missing required", message<sketches::EditArgs>, "{}", "missing field `name`"},
      {"first missing in declaration order", message<action::CommentArgs>, "{}", "missing field `repo`"},
      {"optional null is not given", message<tasks::IdArg>, R"({"id": null})", ""},
      {"required null", message<tasks::RequiredId>, R"({"id": null})", "invalid type: null, expected a string"},
      {"required absent", message<tasks::RequiredId>, "{}", "missing field `id`"},
      {"default null", message<action::ResolveArgs>, R"({"comment": null})", "invalid type: null, expected a string"},
      {"default list null", message<sketches::SetArgs>, R"({"name": "flow", "title": "Flow", "nodes": null})",
       "invalid type: null, expected a sequence"},
      {"JSON values take anything", message<tasks::ReplyArgs>, R"({"comment": 7, "body": {"text": "done"}})", ""},
      {"required JSON value may be null", message<tasks::ReplyArgs>, R"({"comment": null, "body": "x"})", ""},
      {"required JSON value absent", message<tasks::ReplyArgs>, R"({"body": "x"})", "missing field `comment`"},
      // Unknown keys.
      {"no fields", message<Empty>, R"({"x": 1})", "unknown field `x`, there are no fields"},
      {"one field", message<tasks::ChatName>, R"({"name": "api"})", "unknown field `name`, expected `title`"},
      {"two fields", message<tasks::MoveArgs>, R"({"task": "a"})",
       "unknown field `task`, expected `tasks` or `column`"},
      {"many fields", message<tasks::CreateArgs>, R"({"bogus": 1})",
       "unknown field `bogus`, expected one of `title`, `body`, `repos`, `ticket`, `feature`, `base`, `target`, "
       "`startsAfter`, `start`, `links`, `fields`, `repoComment`"},
      {"nested unknown", message<tasks::CreateArgs>,
       R"({"title": "t", "body": "b", "links": [{"kind": "document", "name": "plan", "note": "x"}]})",
       "unknown field `note`, expected `kind` or `name`"},
      {"key printed unescaped", message<Empty>, R"({"a\"b": 1})", "unknown field `a\"b`, there are no fields"},
      {"set_sketch takes no ops", message<sketches::SetArgs>, R"({"name": "flow", "title": "Flow", "ops": []})",
       "unknown field `ops`, expected one of `name`, `title`, `nodes`, `edges`, `groups`, `positions`, `rev`"},
      // Order of checks: entries in order, the missing check last.
      {"type before unknown", message<tasks::CreateArgs>, R"({"title": 5, "bogus": 1})",
       "invalid type: integer `5`, expected a string"},
      {"unknown before type", message<tasks::CreateArgs>, R"({"bogus": 1, "title": 5})",
       "unknown field `bogus`, expected one of `title`, `body`, `repos`, `ticket`, `feature`, `base`, `target`, "
       "`startsAfter`, `start`, `links`, `fields`, `repoComment`"},
      // Integers.
      {"float for i64", message<tasks::ReorderArgs>, R"({"id": "a", "position": 2.0})",
       "invalid type: floating point `2.0`, expected i64"},
      {"fraction for i64", message<tasks::ReorderArgs>, R"({"id": "a", "position": 1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {"bool for i64", message<tasks::ReorderArgs>, R"({"id": "a", "position": true})",
       "invalid type: boolean `true`, expected i64"},
      {"i64 overflow", message<tasks::ReorderArgs>, R"({"id": "a", "position": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 max", message<tasks::ReorderArgs>, R"({"id": "a", "position": 9223372036854775807})", ""},
      {"i64 min", message<tasks::ReorderArgs>, R"({"id": "a", "position": -9223372036854775808})", ""},
      {"beyond u64 is a float", message<tasks::ReorderArgs>, R"({"id": "a", "position": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {"negative usize", message<documents::CommentArgs>, R"({"document": "d", "body": "b", "line": -1})",
       "invalid value: integer `-1`, expected usize"},
      {"float usize", message<documents::CommentArgs>, R"({"document": "d", "body": "b", "line": 3.0})",
       "invalid type: floating point `3.0`, expected usize"},
      {"string usize", message<repo_comments::AddArgs>, R"({"line": "3"})",
       "invalid type: string \"3\", expected usize"},
      {"usize max", message<documents::CommentArgs>, R"({"document": "d", "body": "b", "line": 18446744073709551615})",
       ""},
      // Other types.
      {"bool", message<action::DecideArgs>, R"({"open": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"string holding a NUL", message<tasks::ChatName>, R"({"title": "a\u0000b"})",
       "invalid value: string \"a\\0b\", expected a string without a NUL character"},
      {"list item holding a NUL", message<tasks::MoveArgs>, R"({"tasks": ["a", "b\u0000"], "column": "x"})",
       "invalid value: string \"b\\0\", expected a string without a NUL character"},
      {"string given a list", message<tasks::ChatName>, R"({"title": ["a"]})",
       "invalid type: sequence, expected a string"},
      {"string given a map", message<tasks::ChatName>, R"({"title": {}})", "invalid type: map, expected a string"},
      {"string given false", message<tasks::ChatName>, R"({"title": false})",
       "invalid type: boolean `false`, expected a string"},
      {"sequence", message<tasks::MoveArgs>, R"({"tasks": 5})", "invalid type: integer `5`, expected a sequence"},
      {"sequence element", message<tasks::MoveArgs>, R"({"tasks": [1]})",
       "invalid type: integer `1`, expected a string"},
      {"empty sequence", message<tasks::MoveArgs>, R"({"tasks": [], "column": "ready"})", ""},
      {"map", message<sketches::SetArgs>, R"({"name": "n", "title": "t", "positions": []})",
       "invalid type: sequence, expected a map"},
      {"struct element", message<tasks::CreateArgs>, R"({"links": [7]})",
       "invalid type: integer `7`, expected struct LinkArg"},
      {"nested missing", message<tasks::CreateArgs>, R"({"links": [{"kind": "document"}]})", "missing field `name`"},
      // String descriptions escape what a reader could not see.
      {"escaped string", message<tasks::ReorderArgs>, R"({"id": "a", "position": "say \"hi\"\\\n\t\r\u001b"})",
       "invalid type: string \"say \\\"hi\\\"\\\\\\n\\t\\r\\u{1b}\", expected i64"},
      {"non-ASCII kept", message<tasks::ReorderArgs>, R"({"id": "a", "position": "née"})",
       "invalid type: string \"née\", expected i64"},
      // Sequence form of nested records.
      {"sequence form", message<tasks::CreateArgs>, R"({"title": "t", "body": "b", "links": [["document", "plan"]]})",
       ""},
      {"sequence too short", message<tasks::CreateArgs>, R"({"links": [["document"]]})",
       "invalid length 1, expected struct LinkArg with 2 elements"},
      {"sequence too long", message<tasks::CreateArgs>, R"({"links": [["document", "plan", "x"]]})",
       "invalid length 3, expected fewer elements in array"},
      {"sequence of one field", message<action::LinksArgs>, R"({"links": []})", ""},
      {"one element record", message<mcp::NameArg>, "[]", "invalid length 0, expected struct NameArg with 1 element"},
      {"sequence defaults fill in", message<library::EditArgs>, R"(["r1"])", ""},
      {"not an object or list", message<tasks::CreateArgs>, "5",
       "invalid type: integer `5`, expected struct CreateArgs"},
      {"edits as pairs", message<documents::EditArgs>,
       R"({"name": "n", "rev": "r", "edits": [["old text", "new text"]]})", ""},
      {"library move", message<library::EditArgs>, R"({"rev": "r", "moves": [{"kind": "document", "name": "n"}]})",
       "missing field `folder`"},
  };
  // Parsing happens outside the decoder, so a row whose source was not valid JSON would fail here
  // and not produce a decoder message. The row's description is printed on failure, because many
  // rows share a record type.
  for (const auto& c : cases) EXPECT_EQ(c.decode(Json::parse(c.args)), c.expected) << c.what;
}

// Covers what a successful decode stores: values in the right members, defaults where nothing was
// given, and null kept or dropped according to the kind of field.
TEST(Decode, FillsTheRecord) {
  // The links list mixes both spellings of a nested record, a positional list and an object, to
  // show that each element is decoded by its own form.
  auto create = mcp::decode<mcp::tasks::CreateArgs>(Json::parse(
      R"({"title": "T", "body": "B", "start": true, "links": [["document", "plan"], {"kind": "page", "name": "home"}], "fields": null, "ticket": null})"));
  ASSERT_TRUE(create) << create.error();
  EXPECT_EQ(create->title, "T");
  EXPECT_EQ(create->start, true);
  ASSERT_TRUE(create->links);
  ASSERT_EQ(create->links->size(), 2u);
  EXPECT_EQ((*create->links)[0].name, "plan");
  EXPECT_EQ((*create->links)[1].kind, "page");
  // There are two ways to be without a value: fields and ticket are given as null and repos is
  // left out. They end up the same.
  EXPECT_FALSE(create->fields_);
  EXPECT_FALSE(create->ticket);
  EXPECT_FALSE(create->repos);

  auto edit = mcp::decode<mcp::documents::EditArgs>(Json::parse(R"({"name": "n", "rev": "r", "edits": [["a", "b"]]})"));
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->edits[0].old, "a");
  // The pair fills the record in declaration order, old text first. The member is called new_text
  // because new is a C++ keyword, while the JSON key is plain new.
  EXPECT_EQ(edit->edits[0].new_text, "b");

  auto fail = mcp::decode<mcp::action::FailArgs>(Json::object());
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->because, "");

  auto reply = mcp::decode<mcp::tasks::ReplyArgs>(Json::parse(R"({"comment": null, "body": "x"})"));
  ASSERT_TRUE(reply);
  // Null counts as a given value here and is stored as JSON null, unlike the null ticket above,
  // which becomes no value at all.
  EXPECT_TRUE(reply->comment.is_null());

  auto sketch =
      mcp::decode<mcp::sketches::SetArgs>(Json::parse(R"({"name": "n", "title": "t", "positions": {"b": 1, "a": 2}})"));
  ASSERT_TRUE(sketch);
  // The map keeps its keys in the order they were written. Sorted keys would put "a" before "b".
  EXPECT_EQ(sketch->positions.value.dump(), R"({"b":1,"a":2})");
  EXPECT_TRUE(sketch->nodes.empty());
}

TEST(Decode, RepeatedKeyArrivesAsOneEntry) {
  // The reader keeps the first key's place and the last value, so a request never sees "duplicate field".
  auto move = mcp::decode<mcp::tasks::MoveArgs>(Json::parse(R"({"tasks": 1, "column": "x", "tasks": ["a"]})"));
  ASSERT_TRUE(move) << move.error();
  // Had the decoder seen the first value, 1, it would have refused it as an integer where a
  // sequence belongs. Success with {"a"} shows that only the last value arrived.
  EXPECT_EQ(move->tasks, std::vector<std::string>{"a"});
}

}  // namespace

namespace {

// A record that keeps unknown keys aside, as the action tool's arguments do.
struct Collects {
  std::string name;
  std::optional<bool> on;
  // Receives the keys that fields() does not name, with their values as they came and in their
  // original order.
  mcp::Map extra;
  // The name that refusals print, as in "expected struct Collects".
  static constexpr std::string_view record = "Collects";
  // Ties each JSON key to a member and says whether it must be present. The collecting entry has
  // no key of its own, and having one is what turns an unknown key from a refusal into a stored
  // value.
  static auto fields() {
    return std::tuple(mcp::required("name", &Collects::name), mcp::optional("on", &Collects::on),
                      mcp::collecting(&Collects::extra));
  }
};

TEST(Decode, CollectingFieldKeepsUnknownKeys) {
  auto r = mcp::decode<Collects>(Json::parse(R"({"color": "red", "name": "Lint", "size": 2})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Lint");
  EXPECT_EQ(r->extra.value.dump(), R"({"color":"red","size":2})");
  // A key the record does name is still checked against its type. A bad value for it is refused
  // and does not slip into extra.
  EXPECT_EQ(message<Collects>(Json::parse(R"({"on": 1})")), "invalid type: integer `1`, expected a boolean");
  // The unknown key is no longer an error, so decoding goes on to the check for missing fields and
  // reports name.
  EXPECT_EQ(message<Collects>(Json::parse(R"({"x": 1})")), "missing field `name`");
  // A record that collects has no list form: list items have no keys, so there would be nothing to
  // file extra values under.
  EXPECT_EQ(message<Collects>(Json::parse(R"(["Lint"])")), "invalid type: sequence, expected struct Collects");
}

}  // namespace
