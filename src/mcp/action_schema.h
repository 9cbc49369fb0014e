#pragma once
/// Descriptors of the action-run tools: diffs and review rounds, the verdict and failure, the
/// card's fields and links, and the window; with the assistant's get_diff and add_review_comment
/// and the card agent's set_task_fields.

#include "mcp/schema.h"

namespace mcp::schema {

/// Action run's descriptors.
Tool action_get_diff();
Tool action_add_review_comment();
Tool resolve_review_comment();
Tool submit_review();
Tool run_in_window();
Tool action_set_task_fields();
Tool set_task_links();
Tool decide();
Tool fail();

/// Card agent's set_task_fields: fields alone.
Tool card_set_task_fields();

/// Project assistant's descriptors, which name the card.
Tool assistant_get_diff();
Tool assistant_add_review_comment();

}  // namespace mcp::schema
