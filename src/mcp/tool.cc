/*
 * Keeps a table of pointers to the tool declarations, finds a declaration by name, and builds the
 * descriptor a given role sees. A declaration holds one view function per role, null where the
 * role lacks the tool, and calling that view makes the description and schema. The table stores
 * addresses only, so it does not depend on the declarations having been initialised first.
 */
#include "mcp/tool.h"

#include "mcp/action/action_schema.h"
#include "mcp/library/library_schema.h"
#include "mcp/project/project_schema.h"
#include "mcp/sketches/sketch_schema.h"
#include "mcp/tasks/task_schema.h"

namespace mcp {

namespace {

// Every declared tool, whichever roles have it.
const Declared* const rows[] = {
    &tasks::tool::list_tasks,
    &tasks::tool::get_task,
    &tasks::tool::selected_task,
    &tasks::tool::show_task,
    &tasks::tool::create_task,
    &tasks::tool::complete,
    &tasks::tool::reply,
    &tasks::tool::name_chat,
    &tasks::tool::update_task,
    &tasks::tool::move_task,
    &tasks::tool::reorder_task,
    &tasks::tool::delete_task,
    &tasks::tool::reset_task,
    &sketches::tool::list_sketches,
    &sketches::tool::get_sketch,
    &sketches::tool::set_sketch,
    &sketches::tool::edit_sketch,
    &sketches::tool::show_sketch,
    &sketches::tool::add_sketch_comment,
    &sketches::tool::reply_to_sketch_comment,
    &action::tool::get_diff,
    &action::tool::add_review_comment,
    &action::tool::resolve_review_comment,
    &action::tool::submit_review,
    &action::tool::run_in_window,
    &action::tool::set_task_fields,
    &action::tool::set_task_links,
    &action::tool::decide,
    &action::tool::fail,
    &action::tool::remember,
    &project::tool::get_project,
    &project::tool::update_project,
    &project::tool::add_repo,
    &project::tool::update_repo,
    &project::tool::remove_repo,
    &project::tool::set_action,
    &project::tool::delete_action,
    &project::tool::set_column,
    &project::tool::delete_column,
    &library::tool::list_documents,
    &library::tool::get_document,
    &library::tool::show_document,
    &library::tool::set_document,
    &library::tool::edit_document,
    &library::tool::add_document_comment,
    &library::tool::reply_to_document_comment,
    &library::tool::add_note,
    &library::tool::list_pages,
    &library::tool::get_page,
    &library::tool::show_page,
    &library::tool::set_page,
    &library::tool::edit_page,
    &library::tool::add_page_comment,
    &library::tool::reply_to_page_comment,
    &library::tool::list_files,
    &library::tool::get_file,
    &library::tool::show_file,
    &library::tool::get_library,
    &library::tool::edit_library,
    &library::tool::get_repo_comments,
    &library::tool::add_repo_comment,
    &library::tool::list_tiles,
    &library::tool::get_tile,
    &library::tool::set_tile,
    &library::tool::edit_tile,
    &library::tool::remove_tile,
    &library::tool::set_tile_recipe,
};

}  // namespace

// Picks the view by role, with any role that is neither card nor action taking the assistant's,
// and builds the descriptor afresh at each call, which is why its parts can be moved out.
schema::Tool shown(const Declared& tool, Role role) {
  View view = role == Role::card ? tool.card : role == Role::action ? tool.action : tool.assistant;
  // Calling a null function pointer would be undefined behaviour, so the missing view has to be
  // caught before the call below.
  if (!view) throw std::logic_error(std::string(tool.name) + " is not shown to that role");
  Shown s = view();
  return {std::string(tool.name), std::move(s.description), std::move(s.input_schema)};
}

// Compares names row by row, so a tool is found only if it is listed in the table. The result
// points at the declaration itself, and the caller has to test it for null.
const Declared* declared(std::string_view name) {
  for (const Declared* row : rows)
    if (row->name == name) return row;
  return nullptr;
}

}  // namespace mcp
