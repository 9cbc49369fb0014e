/*
 * Turns tool descriptors into the list a client receives, filling in what only the project knows:
 * its repos, columns and declared fields. list_facts gathers these from the context, and listed
 * writes them into each tool's input schema before wrapping it with name and description. The
 * overload that takes a context does both in one call.
 */
#include "mcp/listing.h"

#include "mcp/board.h"
#include "mcp/tool.h"

namespace mcp {

namespace {

// "This project declares: PR (URL, per repo), Owner (text)." from `project.json` "fields".
std::string fields_note(const Ctx& ctx) {
  std::vector<std::string> entries;
  auto project = read_shared(ctx, "project.json");
  if (project && (**project).is_object() && (**project).contains("fields") && (**project)["fields"].is_array()) {
    for (const auto& field : (**project)["fields"]) {
      bool url = field.is_object() && field.contains("kind") && field["kind"] == "url";
      bool per_repo = field.is_object() && field.contains("perRepo") && field["perRepo"] == true;
      std::string entry =
          board::text(field, "name") + " (" + (url ? "URL" : "text") + (per_repo ? ", per repo" : "") + ")";
      // A field with an empty name gives " (text)", which begins with a blank and is left out.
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

std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
  return out;
}

// A tool without a declared row counts as not limited, so it is offered all repos.
bool writable_only(std::string_view tool) {
  const Declared* row = declared(tool);
  return row && row->writable_repos;
}

// A repo list that cannot be read stays empty instead of failing the call, and listed then leaves
// the repo properties as they are.
ListFacts list_facts(const Ctx& ctx) {
  ListFacts facts;
  if (auto all = repo_names(ctx)) facts.repos = std::move(*all);
  if (auto writable = writable_repo_names(ctx)) facts.writable_repos = std::move(*writable);
  facts.columns = columns(ctx);
  facts.fields_note = fields_note(ctx);
  return facts;
}

Json listed(Role role, std::vector<schema::Tool> tools, const ListFacts& facts) {
  Json list = Json::array();
  for (auto& tool : tools) {
    Json schema = std::move(tool.input_schema);
    // This refers into schema, so every change through it must be done before schema is moved into
    // the entry below.
    Json& props = schema["properties"];
    const auto& names = writable_only(tool.name) ? facts.writable_repos : facts.repos;
    // An empty enum would allow no value at all, so without names none is set.
    if (!names.empty()) {
      if (props.contains("repos") && props["repos"].is_object()) {
        Json& repos = props["repos"];
        repos["items"] = Json{{"type", "string"}, {"enum", names}};
        repos["description"] = description_of(repos) + " Available: " + joined(names, ", ") + ".";
      }
      if (props.contains("repo") && props["repo"].is_object()) props["repo"]["enum"] = names;
    }
    if (props.contains("fields") && props["fields"].is_object())
      props["fields"]["description"] = description_of(props["fields"]) + " " + facts.fields_note;
    if (props.contains("column") && props["column"].is_object()) {
      Json& column = props["column"];
      // When column takes several values the enum belongs on the items; on the array itself it
      // would be compared with the whole array.
      if (column.contains("type") && column["type"] == "array") {
        if (!column.contains("items") || !column["items"].is_object()) column["items"] = Json::object();
        column["items"]["enum"] = facts.columns;
      } else {
        column["enum"] = facts.columns;
      }
    }
    Json entry = {{"name", tool.name}, {"description", tool.description}, {"inputSchema", std::move(schema)}};
    if (role == Role::action) entry["_meta"] = Json{{"anthropic/alwaysLoad", true}};
    list.push_back(std::move(entry));
  }
  return Json{{"tools", std::move(list)}};
}

Json listed(const Ctx& ctx, std::vector<schema::Tool> tools) {
  return listed(ctx.role, std::move(tools), list_facts(ctx));
}

}  // namespace mcp
