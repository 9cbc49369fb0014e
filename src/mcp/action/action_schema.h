#pragma once
/// The action-run tools' declarations: diffs and review rounds, the verdict and failure, the
/// card's fields and links, the window and the notes; with the assistant's views of get_diff and
/// add_review_comment and the card agent's of set_task_fields.

#include "mcp/tool.h"

namespace mcp::action::tool {

extern const Declared get_diff, add_review_comment, resolve_review_comment, submit_review, run_in_window,
    set_task_fields, set_task_links, decide, fail, remember;

}  // namespace mcp::action::tool
