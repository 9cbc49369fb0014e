/*
 * Builds the tool list an agent is offered, chosen by its role and, for actions, by its context.
 * `tools` picks one of three role lists; each names rows declared in the tool headers, which
 * `shown_all` turns into descriptors through `shown` for that role. `object` and `property` are
 * small builders for the JSON Schema pieces of a descriptor.
 */
#include "mcp/schema.h"

#include <initializer_list>

#include "mcp/action/action_schema.h"
#include "mcp/library/library_schema.h"
#include "mcp/project/project_schema.h"
#include "mcp/sketches/sketch_schema.h"
#include "mcp/tasks/task_schema.h"
#include "mcp/tool.h"

namespace mcp::schema {

// Builds an object schema that is well formed even for empty input: a null `properties` becomes an
// empty object, and "required" is left out when no names are given. A tool without arguments thus
// gets just "type" and an empty "properties".
Json object(Json properties, const std::vector<std::string>& required) {
  Json s = {{"type", "object"}, {"properties", properties.is_object() ? std::move(properties) : Json::object()}};
  if (!required.empty()) s["required"] = required;
  return s;
}

Json property(std::string_view type, std::string_view description) {
  return Json{{"type", type}, {"description", description}};
}

namespace {

// The role's tools in the order it is shown them.
std::vector<Tool> shown_all(std::initializer_list<const Declared*> rows, Role role) {
  // Keeps the order of `rows`, so moving a row in a list below changes what the agent sees first.
  // The pointers are dereferenced unchecked and must not be null.
  std::vector<Tool> out;
  out.reserve(rows.size());
  for (const Declared* row : rows) out.push_back(shown(*row, role));
  return out;
}

namespace A = action::tool;
namespace L = library::tool;
namespace P = project::tool;
namespace S = sketches::tool;
namespace T = tasks::tool;

}  // namespace

// Kept out of `action_tools` because it depends on `ctx.notes`, not on the run having a card;
// `tools` appends it.
Tool remember() { return shown(A::remember, Role::action); }

std::vector<Tool> task_tools() {
  // A row may stand in several lists: `get_task` is in all three, passed to `shown` with a
  // different role each time. Adding a tool for one role therefore leaves the others unchanged.
  return shown_all({&T::complete, &T::reply, &T::list_tasks, &T::get_task, &T::selected_task, &T::create_task,
                    &A::set_task_fields, &L::list_documents, &L::get_document, &L::add_note, &S::list_sketches,
                    &S::get_sketch, &L::list_pages, &L::get_page, &L::list_files, &L::get_file},
                   Role::card);
}

std::vector<Tool> action_tools() {
  // Sketches and pages can be both read and changed here, whereas the card's list has just their
  // readers.
  return shown_all(
      {&T::get_task, &S::list_sketches, &S::get_sketch, &S::set_sketch, &S::edit_sketch, &L::list_pages, &L::get_page,
       &L::set_page, &L::edit_page, &A::get_diff, &A::add_review_comment, &A::resolve_review_comment, &A::submit_review,
       &A::run_in_window, &A::set_task_fields, &A::set_task_links, &A::decide, &A::fail},
      Role::action);
}

std::vector<Tool> assistant_tools() {
  // The one list with the project rows, so proposals to change settings, repos, buttons or columns
  // are offered to the assistant alone.
  return shown_all({&T::list_tasks,
                    &T::get_task,
                    &A::get_diff,
                    &P::get_project,
                    &T::create_task,
                    &A::add_review_comment,
                    &T::show_task,
                    &L::show_file,
                    &T::update_task,
                    &T::reorder_task,
                    &T::move_task,
                    &T::delete_task,
                    &T::reset_task,
                    &P::update_project,
                    &P::add_repo,
                    &P::update_repo,
                    &P::remove_repo,
                    &P::set_action,
                    &P::delete_action,
                    &P::set_column,
                    &P::delete_column,
                    &S::list_sketches,
                    &S::get_sketch,
                    &S::show_sketch,
                    &S::set_sketch,
                    &S::edit_sketch,
                    &S::add_sketch_comment,
                    &S::reply_to_sketch_comment,
                    &L::list_documents,
                    &L::get_document,
                    &L::show_document,
                    &L::add_document_comment,
                    &L::reply_to_document_comment,
                    &L::set_document,
                    &L::edit_document,
                    &L::list_pages,
                    &L::get_page,
                    &L::show_page,
                    &T::name_chat,
                    &L::set_page,
                    &L::edit_page,
                    &L::add_page_comment,
                    &L::reply_to_page_comment,
                    &L::list_files,
                    &L::get_file,
                    &L::get_library,
                    &L::edit_library,
                    &L::get_repo_comments,
                    &L::add_repo_comment,
                    &L::list_tiles,
                    &L::get_tile,
                    &L::set_tile,
                    &L::edit_tile,
                    &L::remove_tile,
                    &L::set_tile_recipe},
                   Role::assistant);
}

std::vector<Tool> tools(const Ctx& ctx) {
  switch (ctx.role) {
    case Role::assistant:
      return assistant_tools();
    case Role::action: {
      // Without a card an action run gets none of the card tools. Its list is then `remember`
      // alone when `ctx.notes` is set, and empty otherwise.
      std::vector<Tool> list = ctx.task.empty() ? std::vector<Tool>() : action_tools();
      if (ctx.notes) list.push_back(remember());
      return list;
    }
    case Role::card:
      // Leaves the switch for the shared return below, which also gives the function a result for
      // a value matching no case. With no default label, a compiler can warn when a new role is
      // not handled.
      break;
  }
  return task_tools();
}

}  // namespace mcp::schema
