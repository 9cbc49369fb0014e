#include "mcp/call.h"

#include "mcp/action.h"
#include "mcp/documents.h"
#include "mcp/file_targets.h"
#include "mcp/library.h"
#include "mcp/library_files.h"
#include "mcp/pages.h"
#include "mcp/project_tools.h"
#include "mcp/repo_comments.h"
#include "mcp/tiles.h"
#include "mcp/tool.h"
#include "files.h"

namespace mcp {

namespace {

struct Entry {
  std::string_view name;
  Handler handler;
};

// The tools not declared in rows yet, by exact name.
constexpr Entry handlers[] = {
    {"get_diff", action::get_diff},
    {"add_review_comment", action::add_review_comment},
    {"resolve_review_comment", action::resolve_review_comment},
    {"submit_review", action::submit_review},
    {"run_in_window", action::run_in_window},
    {"set_task_fields", action::set_task_fields},
    {"set_task_links", action::set_task_links},
    {"decide", action::decide},
    {"fail", action::fail},
    {"remember", action::remember},
    {"get_project", project::get_project},
    {"update_project", project::update_project},
    {"add_repo", project::add_repo},
    {"update_repo", project::update_repo},
    {"remove_repo", project::remove_repo},
    {"set_action", project::set_action},
    {"delete_action", project::delete_action},
    {"set_column", project::set_column},
    {"delete_column", project::delete_column},
    {"show_file", files::show_file},
    {"list_documents", documents::list_documents},
    {"get_document", documents::get_document},
    {"show_document", documents::show_document},
    {"set_document", documents::set_document},
    {"edit_document", documents::edit_document},
    {"add_document_comment", documents::add_document_comment},
    {"reply_to_document_comment", documents::reply_to_document_comment},
    {"add_note", documents::add_note},
    {"list_pages", pages::list_pages},
    {"get_page", pages::get_page},
    {"show_page", pages::show_page},
    {"set_page", pages::set_page},
    {"edit_page", pages::edit_page},
    {"add_page_comment", pages::add_page_comment},
    {"reply_to_page_comment", pages::reply_to_page_comment},
    {"list_files", library_files::list_files},
    {"get_file", library_files::get_file},
    {"get_library", library::get_library},
    {"edit_library", library::edit_library},
    {"get_repo_comments", repo_comments::get_repo_comments},
    {"add_repo_comment", repo_comments::add_repo_comment},
    {"list_tiles", tiles::list_tiles},
    {"get_tile", tiles::get_tile},
    {"set_tile", tiles::set_tile},
    {"edit_tile", tiles::edit_tile},
    {"remove_tile", tiles::remove_tile},
    {"set_tile_recipe", tiles::set_tile_recipe},
};

// A new turn (the turn file's content changed, or it appeared or went) clears the per-turn state.
Result<Ok> check_turn(Ctx& ctx) {
  if (!ctx.turn) return Ok{};
  auto content = ::files::read(*ctx.turn);
  if (!content) return Err(content.error());
  if (*content != ctx.turn_seen) {
    ctx.turn_seen = std::move(*content);
    ctx.clear_turn();
  }
  return Ok{};
}

}  // namespace

Result<Json> call(Ctx& ctx, std::string_view name, const Json& args) {
  if (auto turn = check_turn(ctx); !turn) return Err(turn.error());
  if (const Declared* tool = declared(name)) return tool->handler(ctx, args);
  for (const auto& entry : handlers)
    if (entry.name == name) return entry.handler(ctx, args);
  return Err(no_such_tool);
}

}  // namespace mcp
