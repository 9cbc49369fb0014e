#pragma once
/// Descriptors of the Library tools: the shared document, page and file builders (their
/// descriptions carry the assistant's wording), the texts the write tools share, the card agent's
/// and the action run's replacements, and the assistant's own document, page, Library,
/// repo-comment and show_file tools.

#include <string_view>

#include "mcp/schema.h"

namespace mcp::schema {

/// The page guide of set_page.
extern const std::string_view PAGE_TEXT;
/// The edit guide of edit_page (ends with a blank).
extern const std::string_view PAGE_EDIT_TEXT;
/// An action run's writes land in the Library.
extern const std::string_view LIBRARY_TEXT;
/// An action run's proposals go to the human as a question.
extern const std::string_view QUESTION_TEXT;

/// Shared builders, as the assistant sees them.
Tool list_documents();
Tool get_document();
Tool list_pages();
Tool get_page();
Tool set_page();
Tool edit_page();
Tool list_files();
Tool get_file();

/// The card agent's.
Tool card_get_document();
Tool add_note();
Tool card_get_page();

/// The action run's.
Tool action_get_page();
Tool action_set_page();
Tool action_edit_page();

/// The assistant's own.
Tool show_file();
Tool show_document();
Tool add_document_comment();
Tool reply_to_document_comment();
Tool set_document();
Tool edit_document();
Tool show_page();
Tool add_page_comment();
Tool reply_to_page_comment();
Tool get_library();
Tool edit_library();
Tool get_repo_comments();
Tool add_repo_comment();

}  // namespace mcp::schema
