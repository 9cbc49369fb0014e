/*
 * Runs the server's request handling in process: one JSON request goes in, and the reply is
 * compared with the expected text. The context decides most results, since its role, task and
 * notes choose the tools, project.json fills in their schemas, and the turn file says when
 * per-turn state is dropped. Each test therefore sets up a Server with its own temporary project
 * and changes its context between calls. The later tests call the listing, content and call
 * functions directly.
 */
#include "mcp/serve.h"

#include <gtest/gtest.h>

#include "mcp/call.h"
#include "mcp/schema.h"
#include "support/temp.h"

namespace {

namespace fs = std::filesystem;
using mcp::Json;
using mcp::schema::Tool;

// A context over a fresh temporary directory. It lives as long as the Server does, so state left
// by one call is seen by the next call on the same Server.
struct Server {
  testkit::TempDir dir;
  mcp::Ctx ctx;
  Server() {
    ctx.project = dir.path();
    ctx.events = dir.path() / "events";
  }
  // The response line to one request line, or "" when there is none.
  std::string answer(const std::string& line) {
    // The line has to be valid JSON, as parsing happens here and not in handle. What handle must
    // cope with is valid JSON of the wrong shape, such as a bare 5 or an array.
    auto reply = mcp::handle(ctx, Json::parse(line));
    return reply ? mcp::compact(*reply) : "";
  }
};

TEST(Handle, Requests) {
  struct Case {
    const char* request;
    const char* response;
  };
  // The version sent to initialize comes back unchanged, even as the number 3; without usable
  // params it is 2024-11-05. A missing id silences ping and the notification, but initialize and
  // tools/call still answer with a null id. An id of another type, such as 1.5 or an object, is
  // returned as it came. A method that is not a string is reported as an unknown method with an
  // empty name.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"c","version":"0"}}})",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},"serverInfo":{"name":"morvex","version":"1"}}})"},
      {R"({"id":2,"method":"initialize"})",
       R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"morvex","version":"1"}}})"},
      {R"({"id":3,"method":"initialize","params":{"protocolVersion":3}})",
       R"({"jsonrpc":"2.0","id":3,"result":{"protocolVersion":3,"capabilities":{"tools":{}},"serverInfo":{"name":"morvex","version":"1"}}})"},
      {R"({"method":"initialize","params":[1]})",
       R"({"jsonrpc":"2.0","id":null,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"morvex","version":"1"}}})"},
      {R"({"id":7,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Unknown method ping"}})"},
      {R"({"id":"x-1","method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":"x-1","error":{"code":-32601,"message":"Unknown method resources/list"}})"},
      {R"({"id":1.5,"method":"prompts/list"})",
       R"({"jsonrpc":"2.0","id":1.5,"error":{"code":-32601,"message":"Unknown method prompts/list"}})"},
      {R"({"id":{"a":1},"method":5})",
       R"({"jsonrpc":"2.0","id":{"a":1},"error":{"code":-32601,"message":"Unknown method "}})"},
      {R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {R"({"id":null,"method":"ping"})", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])", ""},
      {"5", ""},
      {R"({"id":4,"method":"tools/list"})", R"({"jsonrpc":"2.0","id":4,"result":{"tools":[]}})"},
      {R"({"id":5,"method":"tools/call"})",
       R"({"jsonrpc":"2.0","id":5,"result":{"isError":true,"content":[{"type":"text","text":"No such tool."}]}})"},
      {R"({"method":"tools/call","params":{"name":7}})",
       R"({"jsonrpc":"2.0","id":null,"result":{"isError":true,"content":[{"type":"text","text":"No such tool."}]}})"},
  };
  Server s;
  s.ctx.role = mcp::Role::action;  // an action run without a card: no tools at all
  for (const auto& c : cases) EXPECT_EQ(s.answer(c.request), c.response) << c.request;
}

// Reads the tool names out of a parsed tools/list reply, in the order they were sent.
std::vector<std::string> names(const Json& list) {
  std::vector<std::string> out;
  for (const auto& t : list["result"]["tools"]) out.push_back(t["name"]);
  return out;
}

// The role lists' own order is checked with the descriptors; here, which list a server serves.
std::vector<std::string> tool_names(const std::vector<mcp::schema::Tool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

// Takes the list by value, so the copy can grow while the caller's list stays as it was.
std::vector<std::string> with(std::vector<std::string> list, const std::string& last) {
  list.push_back(last);
  return list;
}

TEST(Handle, RoleDecidesTheList) {
  struct Case {
    mcp::Role role;
    const char* task;
    bool notes;
    std::vector<std::string> tools;
  };
  // For an action, the task brings the action tools and the notes bring remember, each without the
  // other; with both, remember comes last. Card and assistant lists stay the same even when notes
  // are set.
  const Case cases[] = {
      {mcp::Role::action, "", false, {}},
      {mcp::Role::action, "", true, {"remember"}},
      {mcp::Role::action, "c1", true, with(tool_names(mcp::schema::action_tools()), "remember")},
      {mcp::Role::card, "c1", true, tool_names(mcp::schema::task_tools())},
      {mcp::Role::assistant, "", true, tool_names(mcp::schema::assistant_tools())},
  };
  for (const auto& c : cases) {
    Server s;
    s.ctx.role = c.role;
    s.ctx.task = c.task;
    if (c.notes) s.ctx.notes = "actions/lint.notes.md";
    Json list = Json::parse(s.answer(R"({"id":1,"method":"tools/list"})"));
    EXPECT_EQ(names(list), c.tools);
    for (const auto& t : list["result"]["tools"]) {
      // Only tools served to an action carry _meta; for the other roles the key must be absent,
      // not merely empty.
      EXPECT_EQ(t.contains("_meta"), c.role == mcp::Role::action);
      if (c.role == mcp::Role::action) {
        EXPECT_EQ(t["_meta"].dump(), R"({"anthropic/alwaysLoad":true})");
      }
    }
  }
}

TEST(Handle, CallsGoThroughTheRoleGate) {
  // The role is left at its default for the first call. Notes are set, so the refusal cannot come
  // from their absence.
  Server s;
  s.ctx.notes = "actions/lint.notes.md";
  const char* call = R"({"id":9,"method":"tools/call","params":{"name":"remember","arguments":{"notes":"x"}}})";
  EXPECT_EQ(s.answer(call),
            R"({"jsonrpc":"2.0","id":9,"result":{"isError":true,"content":[{"type":"text","text":"No such tool."}]}})")
      << "the dispatcher knows remember, but a card agent is not shown it";
  // The refusal has to come before any file work, so no actions directory may appear under the
  // project.
  EXPECT_FALSE(fs::exists(s.dir.path() / "actions"));

  // Same server, same request: the role is the one thing that changes, so it alone explains the
  // different answer.
  s.ctx.role = mcp::Role::action;
  // The tool's result is printed as indented JSON and then carried as a string, which is why its
  // line breaks and quotes are escaped in the reply.
  EXPECT_EQ(
      s.answer(call),
      R"({"jsonrpc":"2.0","id":9,"result":{"content":[{"type":"text","text":"{\n  \"saved\": 1,\n  \"note\": \"Saved. The next run starts with these notes, and they replace what was kept before.\"\n}"}]}})");
  // Arguments that are not an object count as empty, so the error comes from the tool itself and
  // not from the gate. The last value is just a string that happens to spell the field's name.
  for (const char* args : {"null", "[1]", "\"notes\""}) {
    std::string req =
        std::string(R"({"id":10,"method":"tools/call","params":{"name":"remember","arguments":)") + args + "}}";
    EXPECT_EQ(
        s.answer(req),
        R"({"jsonrpc":"2.0","id":10,"result":{"isError":true,"content":[{"type":"text","text":"missing field `notes`"}]}})")
        << args << " runs the tool with {}";
  }
}

// An ordinary value becomes one text item holding its indented JSON, in which empty arrays and
// objects stay on one line. A value under __content is passed on as the content itself. A plain
// string keeps its JSON quotes, and é is not turned into an escape.
TEST(Handle, Content) {
  EXPECT_EQ(mcp::content(Json{{"a", 1}, {"b", Json::array()}, {"c", Json::object()}}).dump(),
            R"([{"type":"text","text":"{\n  \"a\": 1,\n  \"b\": [],\n  \"c\": {}\n}"}])");
  // The outermost braces after the key make an array, the next pair the one object in it, and the
  // innermost the key and value pairs.
  EXPECT_EQ(mcp::content(Json{{"__content", {{{"type", "image"}, {"data", "AA=="}}}}}).dump(),
            R"([{"type":"image","data":"AA=="}])");
  EXPECT_EQ(mcp::content(Json("é")).dump(), R"([{"type":"text","text":"\"é\""}])");
}

// Descriptors that carry the four properties the project fills in.
std::vector<Tool> sample_tools() {
  auto tool = [](const char* name, const char* props) {
    return Tool{name, "d", Json{{"type", "object"}, {"properties", Json::parse(props)}}};
  };
  // The samples differ in ways that matter to the filling: an array or a single string, with or
  // without a description, repos without items, a repo nested one level down, and no properties at
  // all.
  return {
      tool(
          "create_task",
          R"({"repos": {"type": "array", "items": {"type": "string"}, "description": "Repos."}, "fields": {"type": "object", "description": "Values."}})"),
      tool(
          "list_tasks",
          R"({"column": {"type": "array", "items": {"type": "string"}}, "repos": {"type": "array", "items": {"type": "string"}}})"),
      tool("move_task", R"({"column": {"type": "string", "description": "Where."}})"),
      tool("get_diff", R"({"repo": {"type": "string", "description": "Which."}})"),
      tool("set_action",
           R"({"repos": {"type": "array"}, "nested": {"type": "object", "properties": {"repo": {"type": "string"}}}})"),
      tool("get_project", R"({})"),
  };
}

TEST(Listed, FillsInWhatTheProjectKnows) {
  Server s;
  // Web is read-only, qa is placed after review, and two fields are unusable: one has no name and
  // the other's name starts with a space.
  testkit::write_file(s.dir.path() / "project.json", R"({
    "repos": [{"name": "api"}, {"name": "web", "readOnly": true}],
    "columns": [{"id": "qa", "name": "QA", "after": "review"}],
    "fields": [{"name": "PR", "kind": "url", "perRepo": true}, {"name": "Owner"}, {"kind": "url"}, {"name": " lead"}]})");
  Json tools = mcp::listed(s.ctx, sample_tools())["tools"];
  const char* columns = R"(["backlog","ready","development","review","qa","approved","done"])";
  // Tools that write offer api alone, because web is read-only. PR shows its kind and that it is
  // per repo, Owner has no kind and is shown as text, and the two unusable fields are left out.
  EXPECT_EQ(
      tools[0].dump(),
      R"({"name":"create_task","description":"d","inputSchema":{"type":"object","properties":{"repos":{"type":"array","items":{"type":"string","enum":["api"]},"description":"Repos. Available: api."},"fields":{"type":"object","description":"Values. This project declares: PR (URL, per repo), Owner (text)."}}}})");
  // Listing only reads, so web is offered too. For an array the enum goes inside items. With no
  // description to add to, the new text stands alone and keeps its leading space.
  EXPECT_EQ(
      tools[1]["inputSchema"]["properties"].dump(),
      std::string(R"({"column":{"type":"array","items":{"type":"string","enum":)") + columns +
          R"(}},"repos":{"type":"array","items":{"type":"string","enum":["api","web"]},"description":" Available: api, web."}})");
  // For a single string the enum sits on the property itself, after the description.
  EXPECT_EQ(tools[2]["inputSchema"]["properties"].dump(),
            std::string(R"({"column":{"type":"string","description":"Where.","enum":)") + columns + "}}");
  EXPECT_EQ(tools[3]["inputSchema"]["properties"].dump(),
            R"({"repo":{"type":"string","description":"Which.","enum":["api","web"]}})");
  // The sample's repos had no items, so they are created with a string type to hold the enum.
  EXPECT_EQ(
      tools[4]["inputSchema"]["properties"].dump(),
      R"({"repos":{"type":"array","items":{"type":"string","enum":["api"]},"description":" Available: api."},"nested":{"type":"object","properties":{"repo":{"type":"string"}}}})")
      << "only top-level properties are filled";
  EXPECT_EQ(tools[5].dump(),
            R"({"name":"get_project","description":"d","inputSchema":{"type":"object","properties":{}}})");
}

TEST(Listed, WithoutProjectValues) {
  Server s;
  // No project.json: repo properties stay as built, no fields, the fixed columns.
  Json tools = mcp::listed(s.ctx, sample_tools())["tools"];
  EXPECT_EQ(
      tools[0]["inputSchema"]["properties"].dump(),
      R"({"repos":{"type":"array","items":{"type":"string"},"description":"Repos."},"fields":{"type":"object","description":"Values. This project declares no fields yet."}})");
  // The fixed columns are the seven of the test above without the project's own qa.
  EXPECT_EQ(tools[2]["inputSchema"]["properties"]["column"]["enum"].size(), 6u);
  EXPECT_FALSE(tools[3]["inputSchema"]["properties"]["repo"].contains("enum"));

  // Every repo read-only: the writable list is empty, so create_task's stays as built.
  testkit::write_file(s.dir.path() / "project.json",
                      R"({"repos": [{"name": "api", "readOnly": true}], "fields": "x"})");
  // The same context is used again after the file was written, so the listing must pick up
  // project.json now and not reuse its earlier result.
  tools = mcp::listed(s.ctx, sample_tools())["tools"];
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["repos"].dump(),
            R"({"type":"array","items":{"type":"string"},"description":"Repos."})");
  // Fields given as a string instead of a list count as none declared.
  EXPECT_EQ(tools[0]["inputSchema"]["properties"]["fields"]["description"],
            "Values. This project declares no fields yet.");
  // Read tools still offer a read-only repo, although the writable list is empty.
  EXPECT_EQ(tools[3]["inputSchema"]["properties"]["repo"]["enum"].dump(), R"(["api"])");
}

// The server sends tools/list from text made at build time: it must be, byte for byte, the list
// built from the descriptors, for every role and whatever the project names.
TEST(Listed, BuildTimeTextIsTheBuiltList) {
  struct Project {
    const char* name;
    const char* json;  // nullptr: no project.json
  };
  // The full project uses names with quotes, backslashes, a line break and non-ASCII characters,
  // since names spliced into ready-made text must be escaped just as dump would do it. One of its
  // columns has no name, and the broken project is not valid JSON.
  const Project projects[] = {
      {"none", nullptr},
      {"full", R"({"repos": [{"name": "api"}, {"name": "we\"b\\ \u00e9\u2028"}, {"name": "tools", "readOnly": true}],
                   "columns": [{"id": "qa", "name": "QA", "after": "review"}, {"id": "x\"y", "after": "backlog"}],
                   "fields": [{"name": "PR", "kind": "url", "perRepo": true}, {"name": "O\"wn\ner"}]})"},
      {"read-only", R"({"repos": [{"name": "docs", "readOnly": true}], "fields": "x"})"},
      {"broken", "{"},
  };
  struct Role {
    mcp::Role role;
    const char* task;
    bool notes;
  };
  // Four projects, seven role settings and three ids make 84 combinations. They include a card
  // with no task and an action with task and notes set separately and together.
  const Role roles[] = {{mcp::Role::assistant, "", false},    {mcp::Role::card, "c0000001", false},
                        {mcp::Role::card, "", true},          {mcp::Role::action, "", false},
                        {mcp::Role::action, "", true},        {mcp::Role::action, "c0000001", false},
                        {mcp::Role::action, "c0000001", true}};
  const Json ids[] = {1, "two", nullptr};
  for (const auto& project : projects) {
    // A new directory for each project keeps one project.json from reaching the next case.
    Server s;
    if (project.json) testkit::write_file(s.dir.path() / "project.json", project.json);
    for (const auto& role : roles) {
      s.ctx.role = role.role;
      s.ctx.task = role.task;
      s.ctx.notes = role.notes ? std::optional<fs::path>(s.dir.path() / "notes.md") : std::nullopt;
      for (const auto& id : ids) {
        Json request = {{"jsonrpc", "2.0"}, {"method", "tools/list"}};
        // A null id stands for a request without one, so the text built for null must equal the
        // reply to a request that has no id key.
        if (!id.is_null()) request["id"] = id;
        std::string built = s.answer(request.dump());
        SCOPED_TRACE(std::string(project.name) + ", role " + std::to_string(static_cast<int>(role.role)) + ", task '" +
                     role.task + "', notes " + std::to_string(role.notes) + ", id " + id.dump());
        EXPECT_EQ(mcp::tools_list_answer(s.ctx, id), built);
        // Dereferencing means that a reply is expected for each combination, also when the request
        // has no id.
        EXPECT_EQ(*mcp::handle_text(s.ctx, request), built);
      }
    }
  }
}

// Before a call, the content of the turn file is compared with turn_seen. If it differs, the
// review comments, written tiles and submitted flag are dropped and the new content is remembered.
// The steps build on each other: each starts from the turn_seen the previous one left.
TEST(Call, TurnFileStartsANewTurn) {
  Server s;
  s.ctx.role = mcp::Role::action;
  s.ctx.turn = s.dir.path() / "turn";
  // Fills the three things a new turn clears. It has to run again after each clearing, or the next
  // check would pass on state that was already empty.
  auto remember_some_state = [&] {
    s.ctx.review_comments = {"k1"};
    s.ctx.written_tiles = {"t"};
    s.ctx.review_submitted = true;
  };
  // The tool does not exist, so a change in state can only come from the turn check and not from a
  // tool's work.
  auto call = [&] { return mcp::call(s.ctx, "no_tool", Json::object()); };

  remember_some_state();
  EXPECT_EQ(call().error(), "No such tool.");
  EXPECT_EQ(s.ctx.review_comments.size(), 1u) << "no file, and none before: the same turn";

  testkit::write_file(*s.ctx.turn, "uuid-1");
  call();
  EXPECT_TRUE(s.ctx.review_comments.empty());
  EXPECT_TRUE(s.ctx.written_tiles.empty());
  EXPECT_FALSE(s.ctx.review_submitted);
  EXPECT_EQ(s.ctx.turn_seen, "uuid-1");

  remember_some_state();
  testkit::write_file(*s.ctx.turn, "uuid-1");
  call();
  EXPECT_EQ(s.ctx.review_comments.size(), 1u) << "rewritten with the same content: the same turn";

  // The state is still filled from the step before, and turn_seen is still uuid-1, so going from a
  // file to none is a change.
  fs::remove(*s.ctx.turn);
  call();
  EXPECT_TRUE(s.ctx.review_comments.empty()) << "a file that went away starts a new turn";
  EXPECT_EQ(s.ctx.turn_seen, std::nullopt);

  // A directory exists but cannot be read as a file, so this is a failed read and not a missing
  // file, which would give no error.
  fs::create_directories(*s.ctx.turn);
  remember_some_state();
  auto r = call();
  ASSERT_FALSE(r);
  // The read error is returned in place of "No such tool.", which shows that the turn file is read
  // before the tool is looked up.
  EXPECT_EQ(r.error(), s.ctx.turn->string() + ": Is a directory (os error 21)");
  EXPECT_EQ(s.ctx.review_comments.size(), 1u) << "a failed read leaves the state as it is";
}

}  // namespace
