#include "mcp/serve.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "line_reader.h"
#include "mcp/board.h"
#include "mcp/call.h"
#include "mcp/limits.h"
#include "mcp/schema.h"
#include "mcp/text.h"
#include "utf8.h"

namespace mcp {

namespace {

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

std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// "This project declares: PR (URL, per repo), Owner (text)." from `project.json` "fields".
std::string fields_note(const Ctx& ctx) {
  std::vector<std::string> entries;
  auto project = read_json(ctx, "project.json");
  if (project && project->is_object() && project->contains("fields") && (*project)["fields"].is_array()) {
    for (const auto& field : (*project)["fields"]) {
      bool url = field.is_object() && field.contains("kind") && field["kind"] == "url";
      bool per_repo = field.is_object() && field.contains("perRepo") && field["perRepo"] == true;
      std::string entry = board::text(field, "name") + " (" + (url ? "URL" : "text") + (per_repo ? ", per repo" : "") + ")";
      if (entry.front() != ' ') entries.push_back(entry);
    }
  }
  if (entries.empty()) return "This project declares no fields yet.";
  return "This project declares: " + joined(entries, ", ") + ".";
}

std::string description_of(const Json& property) {
  auto it = property.find("description");
  return it != property.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

Json listed(const Ctx& ctx, std::vector<schema::Tool> tools) {
  auto all = repo_names(ctx);
  auto writable = writable_repo_names(ctx);
  std::vector<std::string> all_names = all ? *all : std::vector<std::string>();
  std::vector<std::string> writable_names = writable ? *writable : std::vector<std::string>();
  std::vector<std::string> column_ids = columns(ctx);
  std::string note = fields_note(ctx);

  Json list = Json::array();
  for (auto& tool : tools) {
    Json schema = std::move(tool.input_schema);
    Json& props = schema["properties"];
    bool writable_only = tool.name == "create_task" || tool.name == "update_task" || tool.name == "set_action";
    const auto& names = writable_only ? writable_names : all_names;
    if (!names.empty()) {
      if (props.contains("repos") && props["repos"].is_object()) {
        Json& repos = props["repos"];
        repos["items"] = Json{{"type", "string"}, {"enum", names}};
        repos["description"] = description_of(repos) + " Available: " + joined(names, ", ") + ".";
      }
      if (props.contains("repo") && props["repo"].is_object()) props["repo"]["enum"] = names;
    }
    if (props.contains("fields") && props["fields"].is_object())
      props["fields"]["description"] = description_of(props["fields"]) + " " + note;
    if (props.contains("column") && props["column"].is_object()) {
      Json& column = props["column"];
      if (column.contains("type") && column["type"] == "array") {
        if (!column.contains("items") || !column["items"].is_object()) column["items"] = Json::object();
        column["items"]["enum"] = column_ids;
      } else {
        column["enum"] = column_ids;
      }
    }
    Json entry = {{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(schema)}};
    if (ctx.role == Role::action) entry["_meta"] = Json{{"anthropic/alwaysLoad", true}};
    list.push_back(std::move(entry));
  }
  return Json{{"tools", std::move(list)}};
}

namespace {

Json tool_result(const Json& id, Ctx& ctx, const Json& params) {
  std::string name = params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
  bool listed = false;
  for (const auto& tool : schema::tools(ctx)) listed = listed || tool.name == name;
  if (!listed) return refused(id, no_such_tool);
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
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return "stdout: " + sys_text(errno);
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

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
  if (id.is_null()) return std::nullopt;
  return error(id, -32601, "Unknown method " + method);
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
    if (!*next) break;
    if (std::size_t size = input.dropped()) {
      // Its id was never read: the refusal goes out as a request error without one.
      std::string message = "This request is " + std::to_string(size) + kTooLongMiddle +
                            std::to_string(limits::kRequestLine) + kTooLongTail;
      if (auto err = put(compact(error(nullptr, -32600, message)) + "\n")) return err;
      continue;
    }
    std::string_view line = **next;
    if (!utf8::valid(line)) return std::string("stdin: stream did not contain valid UTF-8");
    std::string_view text = trim(line);
    if (text.empty()) continue;
    std::optional<Json> reply;
    if (auto request = parse(text))
      reply = handle(*ctx, *request);
    else
      reply = error(nullptr, -32700, request.error());
    if (!reply) continue;
    if (auto err = put(compact(*reply) + "\n")) return err;
  }
  return std::nullopt;
}

}  // namespace mcp
