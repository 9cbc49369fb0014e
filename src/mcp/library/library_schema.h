#pragma once
/// The Library tools' declarations: documents, notes, pages, uploaded files, the Library's
/// folders, repo comments, show_file and the dashboard's tiles; and the texts the write tools share.

#include <string_view>

#include "mcp/tool.h"

namespace mcp::schema {

/// The page guide of set_page.
extern const std::string_view PAGE_TEXT;
/// The edit guide of edit_page (ends with a blank).
extern const std::string_view PAGE_EDIT_TEXT;
/// An action run's writes land in the Library.
extern const std::string_view LIBRARY_TEXT;
/// An action run's proposals go to the human as a question.
extern const std::string_view QUESTION_TEXT;

}  // namespace mcp::schema

namespace mcp::library::tool {

extern const Declared list_documents, get_document, show_document, set_document, edit_document, add_document_comment,
    reply_to_document_comment, add_note, list_pages, get_page, show_page, set_page, edit_page, add_page_comment,
    reply_to_page_comment, list_files, get_file, show_file, get_library, edit_library, get_repo_comments,
    add_repo_comment, list_tiles, get_tile, set_tile, edit_tile, remove_tile, set_tile_recipe;

}  // namespace mcp::library::tool
