/*
 * Runs the request loop: each line from standard input is checked for size, UTF-8 and JSON in that
 * order, answered through `handle_text`, and the reply written in full before the next line is
 * read. `handle_text` answers "tools/list" by joining ready-made text pieces and passes other
 * requests to `handle`, which runs tools through `tool_result`. The lists from `role_lists` decide
 * both what an agent is shown and which names it may call, so the two cannot drift apart. One
 * `Ctx`, read once from the environment, is shared by all requests.
 */
#include "mcp/serve.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "line_reader.h"
#include "mcp/board.h"
#include "mcp/call.h"
#include "mcp/limits.h"
#include "mcp/listing.h"
#include "mcp/schema.h"
#include "mcp/text.h"
#include "mcp/tool_lists.h"
#include "utf8.h"

namespace mcp {

namespace {

// Used only when "initialize" names no version; otherwise the client's own value is sent back
// unchanged.
constexpr const char* default_protocol = "2024-11-05";
constexpr const char* kTooLongMiddle = " bytes, more than the ";
constexpr const char* kTooLongTail =
    " one request may hold, so it was not read. A document, page or tile holds at most 2097152 bytes: send less in "
    "one call.";

std::string sys_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Json response(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

Json error(const Json& id, int code, const std::string& message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// The lists the role is shown, in order: `schema::tools` made into text at build time.
std::vector<std::span<const tool_lists::Entry>> role_lists(const Ctx& ctx) {
  using tool_lists::List, tool_lists::entries;
  switch (ctx.role) {
    case Role::assistant:
      return {entries(List::assistant)};
    // A run with neither a card nor notes gets no list at all, so it is shown no tools and each
    // call it makes is refused.
    case Role::action: {
      std::vector<std::span<const tool_lists::Entry>> lists;
      if (!ctx.task.empty()) lists.push_back(entries(List::action));
      if (ctx.notes) lists.push_back(entries(List::notes));
      return lists;
    }
    case Role::card:
      break;
  }
  return {entries(List::card)};
}

// `text` as the inside of a JSON string, escaped as the writer escapes it.
std::string escaped(const std::string& text) {
  // The writer puts one quote at each end, so cutting a character from both leaves the escaped
  // inside: a"b is written as "a\"b" and comes back as a\"b.
  std::string quoted = compact(Json(text));
  return quoted.substr(1, quoted.size() - 2);
}

Json tool_result(const Json& id, Ctx& ctx, const Json& params) {
  // A missing name, or one that is not a string, becomes empty and then has to pass the same list
  // check as a real one.
  std::string name = params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
  bool listed = false;
  // This is the gate: a name outside the role's lists is refused here and never reaches `call`.
  for (const auto& list : role_lists(ctx))
    for (const auto& entry : list) listed = listed || entry.name == name;
  if (!listed) return refused(id, no_such_tool);
  // Arguments that are absent or not an object become an empty object, so a tool can count on
  // getting an object.
  Json args = params.contains("arguments") && params["arguments"].is_object() ? params["arguments"] : Json::object();
  Result<Json> outcome = Err("");
  try {
    outcome = call(ctx, name, args);
  } catch (const std::exception& e) {
    // A fault in one tool must not take the agent's whole connection down.
    outcome = Err(e.what());
  }
  if (!outcome) return refused(id, outcome.error());
  return response(id, {{"content", content(*outcome)}});
}

// Writes all of `text` to standard output.
std::optional<std::string> put(const std::string& text) {
  // One write may take only part of the text, so the loop goes on from `done`: if 4096 of 10000
  // bytes are taken, the next write starts at byte 4096. A write interrupted by a signal is tried
  // again without moving on.
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "stdout: " + sys_text(errno);
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::string tools_list_answer(const Ctx& ctx, const Json& id) {
  ListFacts facts = list_facts(ctx);
  struct Filled {
    std::string names, names_joined;
  };
  // Makes the two forms a description needs: for repos a and b, the JSON list ["a","b"] and the
  // words a, b escaped to stand inside a string that is already open.
  auto fill = [](const std::vector<std::string>& names) {
    return Filled{compact(Json(names)), escaped(joined(names, ", "))};
  };
  const Filled all = fill(facts.repos), writable = fill(facts.writable_repos);
  const std::string columns = compact(Json(facts.columns)), note = escaped(facts.fields_note);
  std::string out = "{\"jsonrpc\":\"2.0\",\"id\":" + compact(id) + ",\"result\":{\"tools\":[";
  // Lives outside both loops so that the comma rule holds across lists: the first tool of a second
  // list still gets its comma, and an empty first list leaves no stray one.
  bool first = true;
  for (const auto& list : role_lists(ctx)) {
    for (const auto& entry : list) {
      if (!first) out += ',';
      first = false;
      bool w = writable_only(entry.name);
      const Filled& names = w ? writable : all;
      // Each tool is judged by the repos it can use. With repos a and b and none writable, a
      // writable-only tool is sent its `bare` pieces while the others are sent their `named`
      // pieces with a and b filled in.
      bool none = (w ? facts.writable_repos : facts.repos).empty();
      for (const auto& piece : none ? entry.bare : entry.named) {
        switch (piece.hole) {
          case tool_lists::Hole::text:
            out += piece.text;
            break;
          case tool_lists::Hole::names:
            out += names.names;
            break;
          case tool_lists::Hole::names_joined:
            out += names.names_joined;
            break;
          case tool_lists::Hole::columns:
            out += columns;
            break;
          case tool_lists::Hole::fields_note:
            out += note;
            break;
        }
      }
    }
  }
  return out + "]}}";
}

Json content(const Json& result) {
  if (result.is_object() && result.contains("__content")) return result["__content"];
  return Json::array({{{"type", "text"}, {"text", pretty(result)}}});
}

Json refused(const Json& id, const std::string& message) {
  return response(id, {{"isError", true}, {"content", Json::array({{{"type", "text"}, {"text", message}}})}});
}

std::optional<Json> handle(Ctx& ctx, const Json& request) {
  // Members are read in place: a request may carry megabytes.
  static const Json none, no_params = Json::object();
  // Gives a reference to a static null for an absent key or a request that is not an object. A
  // batch therefore has a null id and no method, and falls through to the silent return below.
  auto member = [&](const char* key) -> const Json& {
    if (!request.is_object()) return none;
    auto it = request.find(key);
    return it == request.end() ? none : *it;
  };
  const Json& id = member("id");
  const Json& method_value = member("method");
  std::string method = method_value.is_string() ? method_value.get<std::string>() : "";
  const Json& params = member("params").is_object() ? member("params") : no_params;

  if (method == "initialize") {
    Json version = params.contains("protocolVersion") ? params["protocolVersion"] : Json(default_protocol);
    return response(id, {{"protocolVersion", std::move(version)},
                         {"capabilities", {{"tools", Json::object()}}},
                         {"serverInfo", {{"name", "morvex"}, {"version", "1"}}}});
  }
  if (method == "tools/list") return response(id, listed(ctx, schema::tools(ctx)));
  if (method == "tools/call") return tool_result(id, ctx, params);
  // Checked only after the three known methods, so those are answered even without an id. An
  // unknown method with an absent or null id counts as a notification and gets no reply.
  if (id.is_null()) return std::nullopt;
  return error(id, -32601, "Unknown method " + method);
}

std::optional<std::string> handle_text(Ctx& ctx, const Json& request) {
  if (request.is_object()) {
    auto method = request.find("method");
    if (method != request.end() && *method == "tools/list") {
      // An absent id becomes null, which is what `handle` would have put in the response.
      auto id = request.find("id");
      return tools_list_answer(ctx, id == request.end() ? Json() : *id);
    }
  }
  auto reply = handle(ctx, request);
  if (!reply) return std::nullopt;
  return compact(*reply);
}

std::optional<std::string> serve() {
  auto ctx = Ctx::from_env();
  if (!ctx) return ctx.error();
  // A closed reader becomes a write error, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);

  LineReader input(STDIN_FILENO, limits::kRequestLine);
  while (true) {
    auto next = input.next();
    if (!next) return "stdin: " + next.error();
    // There are two layers: a failed read is the error above, while an empty value here is the end
    // of input and stops the server without an error text.
    if (!*next) break;
    // Has to come before the line is used: a non-zero size means the line was over the limit and
    // its content was not kept. The loop answers and carries on with the next request.
    if (std::size_t size = input.dropped()) {
      // Its id was never read: the refusal goes out as a request error without one.
      std::string message = "This request is " + std::to_string(size) + kTooLongMiddle +
                            std::to_string(limits::kRequestLine) + kTooLongTail;
      if (auto err = put(compact(error(nullptr, -32600, message)) + "\n")) return err;
      continue;
    }
    std::string_view line = **next;
    // Bad UTF-8 ends the server, unlike bad JSON, which is answered with -32700 and leaves the
    // loop running.
    if (!utf8::valid(line)) return std::string("stdin: stream did not contain valid UTF-8");
    std::string_view text = trim(line);
    if (text.empty()) continue;
    std::optional<std::string> reply;
    if (auto request = parse(text)) {
      // A notification gives no answer, so `reply` stays empty and nothing is written for that
      // line.
      if (auto answer = handle_text(*ctx, *request)) reply = std::move(*answer);
    } else {
      reply = compact(error(nullptr, -32700, request.error()));
    }
    if (!reply) continue;
    if (auto err = put(*reply + "\n")) return err;
  }
  return std::nullopt;
}

}  // namespace mcp
