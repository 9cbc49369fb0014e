#include "levers.h"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "paths.h"

namespace levers {

Result<bool> passed() {
  auto root = paths::root();
  if (!root) return Err(root.error());
  auto file = *root / "active.json";
  struct stat meta;
  if (::stat(file.c_str(), &meta) != 0) return false;  // no settings file: billing is off
  std::ifstream in(file, std::ios::binary);
  if (!in) return Err(paths::sys_error(file, errno));
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) return Err(paths::sys_error(file, errno));
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.str());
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
