#pragma once
/// The sketch tools' declarations (each role's view of get, set and edit is worded for it), and
/// the builders that describe the sketch model in JSON Schema.

#include <string_view>
#include <vector>

#include "mcp/schema.h"
#include "mcp/tool.h"

namespace mcp::schema {

/// A box's (and a region's) id, as the schemas describe it.
extern const std::string_view BOX_ID_TEXT;
extern const std::string_view LINE_TEXT;
extern const std::string_view HEADS_TEXT;
/// set_sketch is for a new sketch or a full redraw.
extern const std::string_view REDRAW_TEXT;
/// What a write tool says about waiting for the app (begins with a blank).
extern const std::string_view WRITE_WAIT_TEXT;
/// The sentence edit_sketch's description ends with; the action run's list cuts it off.
extern const std::string_view EDIT_PROPOSES_TEXT;

/// The colour property of the thing named by `what` ("the box").
Json color(std::string_view what);
/// A string property with the given words.
Json arrow_style(const std::vector<std::string_view>& values, std::string_view description);
/// The same for edit ops, where null puts the default back.
Json clearable_arrow_style(const std::vector<std::string_view>& values, std::string_view description);
/// A box's link.
Json link();
/// The four sketch properties: nodes, edges, groups, positions.
Json drawing();

}  // namespace mcp::schema

namespace mcp::sketches::tool {

extern const Declared list_sketches, get_sketch, set_sketch, edit_sketch, show_sketch, add_sketch_comment,
    reply_to_sketch_comment;

}  // namespace mcp::sketches::tool
