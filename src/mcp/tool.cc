#include "mcp/tool.h"

#include "mcp/sketch_schema.h"
#include "mcp/task_schema.h"

namespace mcp {

namespace {

// Every declared tool, whichever roles have it.
const Declared* const rows[] = {
    &tasks::tool::list_tasks,   &tasks::tool::get_task,     &tasks::tool::selected_task, &tasks::tool::show_task,
    &tasks::tool::create_task,  &tasks::tool::complete,     &tasks::tool::reply,         &tasks::tool::name_chat,
    &tasks::tool::update_task,  &tasks::tool::move_task,    &tasks::tool::reorder_task,  &tasks::tool::delete_task,
    &tasks::tool::reset_task,
    &sketches::tool::list_sketches, &sketches::tool::get_sketch, &sketches::tool::set_sketch,
    &sketches::tool::edit_sketch, &sketches::tool::show_sketch, &sketches::tool::add_sketch_comment,
    &sketches::tool::reply_to_sketch_comment,
};

}  // namespace

schema::Tool shown(const Declared& tool, Role role) {
  View view = role == Role::card ? tool.card : role == Role::action ? tool.action : tool.assistant;
  if (!view) throw std::logic_error(std::string(tool.name) + " is not shown to that role");
  Shown s = view();
  return {std::string(tool.name), std::move(s.description), std::move(s.input_schema)};
}

const Declared* declared(std::string_view name) {
  for (const Declared* row : rows)
    if (row->name == name) return row;
  return nullptr;
}

}  // namespace mcp
