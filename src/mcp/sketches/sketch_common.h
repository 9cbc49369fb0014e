/*
 * Helpers that look into JSON of unknown shape and build the sentences of a refusal. `has` is the
 * base: it is false for a value that is not an object, so `text` and `finite_xy` can be handed a
 * list, a number or null. `text` gives an empty string for an absent field and an ill-typed one
 * alike; code that must tell them apart asks `has` first and answers with `missing` or `wrong`.
 */
#pragma once
/// What the sketch files share: peeking at a record's fields, and the words every refusal is made of.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/ctx.h"
#include "mcp/json.h"
#include "result.h"

namespace mcp::sketches::detail {

inline constexpr std::string_view kXY = "{ x, y } with both finite numbers";

inline std::string s(std::string_view v) { return std::string(v); }

inline std::string tick(std::string_view v) { return "`" + s(v) + "`"; }

inline std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a list";
  return "an object";
}

inline std::string missing(std::string_view field, std::string_view expected) {
  return tick(field) + " is missing: it must be " + s(expected) + ".";
}

inline std::string wrong(std::string_view field, std::string_view expected, const Json& value) {
  // Names the kind of the value, not the value itself: 7 gives "not a number", and an unknown word
  // gives "not a string".
  return tick(field) + " must be " + s(expected) + ", not " + kind_of(value) + ".";
}

template <std::size_t N>
std::string one_of(const std::array<std::string_view, N>& words) {
  std::string out = "one of ";
  for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + tick(words[i]);
  return out;
}

template <std::size_t N>
bool in(const std::array<std::string_view, N>& words, const Json& v) {
  return v.is_string() && std::find(words.begin(), words.end(), v.get<std::string>()) != words.end();
}

inline bool has(const Json& object, std::string_view key) { return object.is_object() && object.contains(key); }

inline std::string text(const Json& object, std::string_view key) {
  return has(object, key) && object.at(key).is_string() ? object.at(key).get<std::string>() : "";
}

inline bool finite_xy(const Json& v) {
  // The tests run in this order so that the number is read only once it is known to be there and
  // to be a number.
  auto finite = [&](const char* k) { return has(v, k) && v.at(k).is_number() && std::isfinite(v.at(k).get<double>()); };
  return v.is_object() && finite("x") && finite("y");
}

// Call only after `finite_xy` has held, since both keys are read without a check. Whole numbers
// become doubles and other keys are dropped.
inline Json xy(const Json& v) { return Json{{"x", v.at("x").get<double>()}, {"y", v.at("y").get<double>()}}; }

/// A box's new data, with its link checked and normalised.
Result<Json> linked(const Ctx& ctx, Json data, std::string_view box);

}  // namespace mcp::sketches::detail
