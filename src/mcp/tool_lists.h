#pragma once
/// Each role's "tools/list" entries as compact JSON text, made at build time from the descriptors
/// by `gen/tool_lists.cc` (through `listed`), so a start builds no descriptor. What the project
/// knows is put in at the holes when the list is sent.

#include <span>
#include <string_view>

namespace mcp::tool_lists {

/// What goes where a piece is a hole; `text` pieces are sent as they are.
enum class Hole : unsigned char {
  text,
  names,         // the repo names as a JSON list
  names_joined,  // the repo names joined by ", ", escaped as inside a JSON string
  columns,       // the column ids as a JSON list
  fields_note,   // the declared-fields sentence, escaped as inside a JSON string
};

struct Piece {
  Hole hole;
  std::string_view text;
};

/// One tool's entry: `bare` when its repo list is empty, `named` otherwise (the same pieces for a
/// tool without repo properties).
struct Entry {
  std::string_view name;
  std::span<const Piece> bare;
  std::span<const Piece> named;
};

/// The lists the roles are made of.
enum class List : unsigned char { assistant, card, action, notes };

std::span<const Entry> entries(List list);

}  // namespace mcp::tool_lists
