/*
 * Reads the billing switch afresh from the settings file on each call, and gathers the variable
 * names to keep out of child environments into one list that is built once.
 */
#include "levers.h"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "files.h"
#include "json_text.h"
#include "paths.h"

namespace levers {

std::span<const std::string_view> withheld() {
  // Built on the first call and kept for the life of the process, so the returned span stays
  // valid. The last list repeats three earlier names: 18 entries give 15.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (auto list : {std::span<const std::string_view>(kClaudeVars), std::span<const std::string_view>(kCodexVars),
                      std::span<const std::string_view>(kGrokVars), std::span<const std::string_view>(kAgyVars),
                      std::span<const std::string_view>(kOpencodeVars)})
      for (auto name : list)
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    return out;
  }();
  return names;
}

Result<bool> passed() {
  auto root = paths::root();
  if (!root) return Err(root.error());
  auto file = *root / "active.json";
  auto text = files::read(file);
  if (!text) return Err(text.error());
  if (!*text) return false;  // no settings file: billing is off
  // Text that does not parse is an error, not "off"; a value such as "true" in quotes is no
  // boolean and reads as false.
  auto parsed = json_text::parse(**text);
  if (!parsed) return Err(file.string() + ": " + parsed.error());
  const auto& doc = *parsed;
  if (doc.is_object()) {
    auto it = doc.find("passLevers");
    if (it != doc.end() && it->is_boolean()) return it->get<bool>();
  }
  return false;
}

}  // namespace levers
