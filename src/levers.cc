#include "levers.h"

#include <nlohmann/json.hpp>

#include "files.h"
#include "paths.h"

namespace levers {

Result<bool> passed() {
  auto root = paths::root();
  if (!root) return Err(root.error());
  auto file = *root / "active.json";
  auto text = files::read(file);
  if (!text) return Err(text.error());
  if (!*text) return false;  // no settings file: billing is off
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(**text);
  } catch (const nlohmann::json::parse_error& e) {
    return Err(file.string() + ": " + e.what());
  }
  if (doc.is_object()) {
    auto it = doc.find("passLevers");
    if (it != doc.end() && it->is_boolean()) return it->get<bool>();
  }
  return false;
}

}  // namespace levers
