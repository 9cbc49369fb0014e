#pragma once
/// What the project tools' checks share: the refusals that name what the project has, and the
/// small readings of its values.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/cards.h"
#include "mcp/json.h"
#include "mcp/readers.h"
#include "mcp/text.h"
#include "refname.h"
#include "result.h"

namespace mcp::project::detail {

inline constexpr const char* kGates = "They are: user, none, action.";

inline bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

inline std::string trimmed(std::string_view text) { return std::string(mcp::trim(text)); }

inline std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

inline const Json* named(const Json& actions, std::string_view name) {
  for (const auto& a : actions)
    if (board::text(a, "name") == name) return &a;
  return nullptr;
}

inline std::vector<std::string> names_of(const Json& actions) {
  std::vector<std::string> names;
  for (const auto& a : actions) names.push_back(board::text(a, "name"));
  return names;
}

inline std::string no_action(std::string_view name, const std::vector<std::string>& names) {
  std::string head = "This project has no action called " + std::string(name) + ".";
  return head + (names.empty() ? " It has none." : " It has: " + board::join(names, ", ") + ".");
}

// Branch values reach git when the app applies them: refuse what git would refuse, and anything
// that could pass for an option.
inline Result<Ok> branch_ok(std::string_view what, std::string_view value) { return refname::check(what, value); }

inline std::string sorted_keys(const Json& fields) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : fields.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return board::join(keys, ", ");
}

inline Json stored_columns(const Json& project) { return board::list(project, "columns"); }

}  // namespace mcp::project::detail
