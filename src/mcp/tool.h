#pragma once
/// One declaration per tool: its name, its handler, and what each role that has it is shown (its
/// description and input schema). The dispatcher, the role lists and the build-time listing all
/// read these rows; a role with no view of a tool neither sees nor calls it.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "mcp/call.h"
#include "mcp/ctx.h"
#include "mcp/decode.h"
#include "mcp/json.h"
#include "mcp/schema.h"

namespace mcp {

/// What one role is shown of a tool.
struct Shown {
  std::string description;
  Json input_schema;
};

using View = Shown (*)();

struct Declared {
  std::string_view name;
  Handler handler;
  View card = nullptr;
  View action = nullptr;
  View assistant = nullptr;
  /// Its "repos" or "repo" offer only the repos not marked read-only.
  bool writable_repos = false;
};

/// The role's view of the tool as a descriptor; throws when the role has none, which only a
/// wrong role list can cause.
schema::Tool shown(const Declared& tool, Role role);

/// The declared row of that name, or null.
const Declared* declared(std::string_view name);

/// An input schema whose properties are `described` (in that order), each a field of record R,
/// and whose "required" lists, in R's order, the described fields R requires plus those in
/// `asked`: fields the schema asks for that the handler reads with a default or refuses itself.
/// Throws when a property or an asked name is no field of R, so a schema cannot drift from what
/// the handler reads.
template <decoding::Record R>
Json derived(Json described, std::initializer_list<std::string_view> asked = {}) {
  std::vector<std::string_view> fields;
  std::vector<std::string> required;
  auto is_asked = [&](std::string_view name) {
    for (auto a : asked)
      if (a == name) return true;
    return false;
  };
  std::apply(
      [&](const auto&... field) {
        auto note = [&](std::string_view name, decoding::Presence presence) {
          fields.push_back(name);
          if ((presence == decoding::Presence::required || is_asked(name)) && described.contains(name))
            required.emplace_back(name);
        };
        // A record without fields folds over nothing.
        static_cast<void>(note);
        (note(field.name, field.presence), ...);
      },
      R::fields());
  auto known = [&](std::string_view name) {
    for (auto f : fields)
      if (f == name) return true;
    return false;
  };
  for (const auto& [key, value] : described.items())
    if (!known(key)) throw std::logic_error("property " + key + " is no field of " + std::string(R::record));
  for (auto a : asked)
    if (!known(a) || !described.contains(a))
      throw std::logic_error("asked " + std::string(a) + " is no described field of " + std::string(R::record));
  return schema::object(std::move(described), required);
}

}  // namespace mcp
