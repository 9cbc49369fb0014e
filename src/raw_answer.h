#pragma once
/// Answers carried partly as raw bytes: a caller names top-level texts of a command's answer (a listing of
/// 100,000 paths runs to megabytes), and morvex-ctl sends those texts' bytes as they are after the JSON line
/// instead of escaping them into it. Every other answer, and every caller that names none, stays JSON text. The
/// app's bridge carries them in its JSON text: handed to the page as a string argument, that was measured as
/// cheap as fetching the bytes from the scheme.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace raw_answer {

/// The request key naming the texts: a list of member names of the answer record.
inline constexpr std::string_view kKey = "raw";
/// The refusal of a "raw" that is not a list of texts.
inline constexpr std::string_view kNotNames = "\"raw\" is not a list of texts";

/// The texts taken out of an answer, in the order asked for, each with its member name.
using Taken = std::vector<std::pair<std::string, std::string>>;

/// The names of a request's "raw" value; missing or null names none.
Result<std::vector<std::string>> names(const nlohmann::ordered_json* value);

/// Takes each named text member out of the answer record `value` (moved, not copied), made well-formed UTF-8 as
/// the JSON text would have carried it. A name that is not a text member of an object stays where it is.
Taken take(nlohmann::ordered_json& value, const std::vector<std::string>& names);

/// {"<name>": <byte count>, …} in the order of `taken`: what a reader needs to cut the bytes apart.
nlohmann::ordered_json counts(const Taken& taken);

/// `line` (an answer record) as one JSON line with "raw" set to `counts(taken)`, followed by every taken text's
/// bytes in that order and nothing else. Without taken texts it is the plain JSON line.
std::string framed(nlohmann::ordered_json line, Taken&& taken);

}  // namespace raw_answer
