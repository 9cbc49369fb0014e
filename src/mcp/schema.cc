#include "mcp/schema.h"

#include "mcp/project_schema.h"
#include "mcp/schema_proposals.h"
#include "mcp/sketch_schema.h"
#include "mcp/task_schema.h"

namespace mcp::schema {

Json object(Json properties, const std::vector<std::string>& required) {
  Json s = {{"type", "object"}, {"properties", properties.is_object() ? std::move(properties) : Json::object()}};
  if (!required.empty()) s["required"] = required;
  return s;
}

Json property(std::string_view type, std::string_view description) {
  return Json{{"type", type}, {"description", description}};
}

Tool remember() {
  return {"remember",
          "Keep notes that the next run of this action starts with, so it need not find the same facts again. "
          "Notes are for facts that stay valid from run to run: user ids, account names, project keys, which repo "
          "or endpoint is the one that answers. Not for this run's findings, nor for how the run went. A call "
          "replaces the whole notes text, so pass every fact still worth keeping, trusted old ones included. An "
          "empty text clears the notes. Never put a secret in them: no token, password, key or credential. Saved "
          "notes can be stale: when a saved fact turns out wrong, find it out afresh and save corrected notes.",
          object({{"notes", property("string", "The whole notes text, in Markdown. Short lines, one fact each.")}},
                 {"notes"})};
}

std::vector<Tool> task_tools() {
  return {complete(), reply(), list_tasks(), card_get_task(), selected_task(), card_create_task(), list_sketches(),
          card_get_sketch()};
}

std::vector<Tool> action_tools() {
  return {action_get_task(), list_sketches(), action_get_sketch(), action_set_sketch(), action_edit_sketch()};
}

std::vector<Tool> assistant_tools() {
  return {
      list_tasks(),
      assistant_get_task(),
      get_project(),
      assistant_create_task(),
      show_task(),
      update_task(),
      reorder_task(),
      move_task(),
      delete_task(),
      reset_task(),
      update_project(),
      add_repo(),
      update_repo(),
      remove_repo(),
      set_action(),
      delete_action(),
      set_column(),
      delete_column(),
      list_sketches(),
      get_sketch(),
      show_sketch(),
      set_sketch(),
      edit_sketch(),
      add_sketch_comment(),
      reply_to_sketch_comment(),
      name_chat(),
  };
}

std::vector<Tool> tools(const Ctx& ctx) {
  switch (ctx.role) {
    case Role::assistant: return assistant_tools();
    case Role::action: {
      std::vector<Tool> list = ctx.task.empty() ? std::vector<Tool>() : action_tools();
      if (ctx.notes) list.push_back(remember());
      return list;
    }
    case Role::card: break;
  }
  return task_tools();
}

}  // namespace mcp::schema
