#include "mcp/schema.h"

#include "mcp/action_schema.h"
#include "mcp/project_schema.h"
#include "mcp/library_schema.h"
#include "mcp/sketch_schema.h"
#include "mcp/task_schema.h"
#include "mcp/tile_schema.h"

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
  return {shown(tasks::tool::complete, Role::card),       shown(tasks::tool::reply, Role::card),
          shown(tasks::tool::list_tasks, Role::card), shown(tasks::tool::get_task, Role::card),
          shown(tasks::tool::selected_task, Role::card), shown(tasks::tool::create_task, Role::card),
          card_set_task_fields(),
          list_documents(), card_get_document(),
          add_note(),
          shown(sketches::tool::list_sketches, Role::card), shown(sketches::tool::get_sketch, Role::card),
          list_pages(),     card_get_page(),
          list_files(),     get_file()};
}

std::vector<Tool> action_tools() {
  return {shown(tasks::tool::get_task, Role::action),
          shown(sketches::tool::list_sketches, Role::action), shown(sketches::tool::get_sketch, Role::action),
          shown(sketches::tool::set_sketch, Role::action), shown(sketches::tool::edit_sketch, Role::action),
          list_pages(),     action_get_page(), action_set_page(), action_edit_page(),
          action_get_diff(), action_add_review_comment(), resolve_review_comment(), submit_review(),
          run_in_window(),  action_set_task_fields(), set_task_links(), decide(), fail()};
}

std::vector<Tool> assistant_tools() {
  return {
      shown(tasks::tool::list_tasks, Role::assistant),
      shown(tasks::tool::get_task, Role::assistant),
      assistant_get_diff(),
      get_project(),
      shown(tasks::tool::create_task, Role::assistant),
      assistant_add_review_comment(),
      shown(tasks::tool::show_task, Role::assistant),
      show_file(),
      shown(tasks::tool::update_task, Role::assistant),
      shown(tasks::tool::reorder_task, Role::assistant),
      shown(tasks::tool::move_task, Role::assistant),
      shown(tasks::tool::delete_task, Role::assistant),
      shown(tasks::tool::reset_task, Role::assistant),
      update_project(),
      add_repo(),
      update_repo(),
      remove_repo(),
      set_action(),
      delete_action(),
      set_column(),
      delete_column(),
      shown(sketches::tool::list_sketches, Role::assistant),
      shown(sketches::tool::get_sketch, Role::assistant),
      shown(sketches::tool::show_sketch, Role::assistant),
      shown(sketches::tool::set_sketch, Role::assistant),
      shown(sketches::tool::edit_sketch, Role::assistant),
      shown(sketches::tool::add_sketch_comment, Role::assistant),
      shown(sketches::tool::reply_to_sketch_comment, Role::assistant),
      list_documents(),
      get_document(),
      show_document(),
      add_document_comment(),
      reply_to_document_comment(),
      set_document(),
      edit_document(),
      list_pages(),
      get_page(),
      show_page(),
      shown(tasks::tool::name_chat, Role::assistant),
      set_page(),
      edit_page(),
      add_page_comment(),
      reply_to_page_comment(),
      list_files(),
      get_file(),
      get_library(),
      edit_library(),
      get_repo_comments(),
      add_repo_comment(),
      list_tiles(),
      get_tile(),
      set_tile(),
      edit_tile(),
      remove_tile(),
      set_tile_recipe(),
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
