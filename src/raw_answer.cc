#include "raw_answer.h"

#include "utf8.h"

namespace raw_answer {

using json = nlohmann::ordered_json;

Result<std::vector<std::string>> names(const json* value) {
  std::vector<std::string> out;
  if (!value || value->is_null()) return out;
  if (!value->is_array()) return Err(std::string(kNotNames));
  for (const auto& name : *value) {
    if (!name.is_string()) return Err(std::string(kNotNames));
    out.push_back(name.get<std::string>());
  }
  return out;
}

Taken take(json& value, const std::vector<std::string>& names) {
  Taken taken;
  if (!value.is_object()) return taken;
  for (const auto& name : names) {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) continue;
    // The JSON text would have replaced what is not UTF-8; the reader decodes these bytes as UTF-8, so they must
    // come out the same.
    std::string text = utf8::made_valid(std::move(it->get_ref<std::string&>()));
    value.erase(it);
    taken.emplace_back(name, std::move(text));
  }
  return taken;
}

json counts(const Taken& taken) {
  json out = json::object();
  for (const auto& [name, text] : taken) out[name] = text.size();
  return out;
}

std::string framed(json line, Taken&& taken) {
  if (!taken.empty()) line[std::string(kKey)] = counts(taken);
  std::string out = line.dump(-1, ' ', false, json::error_handler_t::replace);
  out += '\n';
  std::size_t size = out.size();
  for (const auto& part : taken) size += part.second.size();
  out.reserve(size);
  for (auto& part : taken) {
    out += part.second;
    std::string().swap(part.second);  // a listing's bytes are not held twice longer than they must be
  }
  return out;
}

}  // namespace raw_answer
