#pragma once
/// The task tools' declarations, and the builders other descriptors share for task and review
/// tools: the get_diff and add_review_comment schemas, and the "links" and "fields" properties.

#include <cstdint>
#include <string_view>

#include "mcp/schema.h"
#include "mcp/tool.h"

namespace mcp::schema {

/// The paragraph on a task's attention values that ends the list_tasks and get_task texts.
extern const std::string_view ATTENTION_TEXT;
/// What the fields property of create_task and set_task_fields says before the server adds the
/// project's fields.
extern const std::string_view FIELDS_TEXT;

/// The input schema of get_diff; `with_id` adds the card id for a role without a card of its own.
Json diffing(bool with_id);
/// The input schema of add_review_comment; `with_id` as for `diffing`.
Json commenting(bool with_id);
/// A "links" property with that description.
Json links(std::string_view description);
/// A "fields" property with that description.
Json card_fields(std::string_view description);

}  // namespace mcp::schema

/// The task tools.
namespace mcp::tasks::tool {

extern const Declared list_tasks, get_task, selected_task, show_task, create_task, complete, reply, name_chat,
    update_task, move_task, reorder_task, delete_task, reset_task;

}  // namespace mcp::tasks::tool
