#include "levers.h"

#include <nlohmann/json.hpp>

#include "files.h"
#include "json_text.h"
#include "paths.h"

namespace levers {

Result<bool> passed() {
  auto root = paths::root();
  if (!root) return Err(root.error());
  auto file = *root / "active.json";
  auto text = files::read(file);
  if (!text) return Err(text.error());
  if (!*text) return false;  // no settings file: billing is off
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
