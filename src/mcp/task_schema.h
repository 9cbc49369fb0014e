#pragma once
/// Descriptors of the card tools, and the builders the role lists share for task and review
/// tools: list_tasks, the get_diff and add_review_comment schemas, and the "links" and "fields"
/// properties.

#include <cstdint>
#include <string_view>

#include "mcp/schema.h"

namespace mcp::schema {

/// The paragraph on a task's attention values that ends the list_tasks and get_task texts.
extern const std::string_view ATTENTION_TEXT;
/// What the fields property of create_task and set_task_fields says before the server adds the
/// project's fields.
extern const std::string_view FIELDS_TEXT;

/// The whole list_tasks descriptor (the same in every list that has it).
Tool list_tasks();
/// The input schema of get_diff; `with_id` adds the card id for a role without a card of its own.
Json diffing(bool with_id);
/// The input schema of add_review_comment; `with_id` as for `diffing`.
Json commenting(bool with_id);
/// A "links" property with that description.
Json links(std::string_view description);
/// A "fields" property with that description.
Json card_fields(std::string_view description);

/// Card agent's descriptors.
Tool complete();
Tool reply();
Tool card_get_task();
Tool selected_task();
Tool card_create_task();

/// Action run's get_task.
Tool action_get_task();

/// Project assistant's descriptors.
Tool assistant_get_task();
Tool assistant_create_task();
Tool show_task();
Tool name_chat();

}  // namespace mcp::schema
