#pragma once
/// Descriptors of the sketch tools: the builders that describe the sketch model in JSON Schema,
/// the four shared tools (their descriptions carry the assistant's wording), the card agent's
/// and the action run's replacements, and the assistant's own show and comment tools.

#include <string_view>
#include <vector>

#include "mcp/schema.h"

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

/// Shared builders, as the assistant sees them.
Tool list_sketches();
Tool get_sketch();
Tool set_sketch();
Tool edit_sketch();

/// The card agent's.
Tool card_get_sketch();

/// The action run's.
Tool action_get_sketch();
Tool action_set_sketch();
Tool action_edit_sketch();

/// The assistant's own.
Tool show_sketch();
Tool add_sketch_comment();
Tool reply_to_sketch_comment();

}  // namespace mcp::schema
