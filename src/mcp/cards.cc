#include "mcp/cards.h"

#include <algorithm>
#include <locale>

#include "utf8.h"

namespace mcp::board {

Json list(const Json& object, std::string_view key) {
  if (!object.is_object()) return Json::array();
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : Json::array();
}

std::vector<std::string> strings(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  for (const auto& item : list(object, key)) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::string as_text(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

bool truthy(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(key);
  return it != object.end() && truthy(*it);
}

std::optional<std::string> target_of(const Json& card, std::string_view repo) {
  for (const char* key : {"targetByRepo", "baseByRepo"}) {
    auto branch = text(card.is_object() && card.contains(key) ? card[key] : Json(), repo);
    if (!branch.empty()) return branch;
  }
  return std::nullopt;
}

bool ever_started(const Json& card) { return truthy(card, "started") || truthy(card, "ranAt"); }

bool landed(const Json& card) { return ever_started(card) && !truthy(card, "started"); }

std::string quoted(const std::vector<std::string>& names) {
  std::vector<std::string> q;
  for (const auto& n : names) q.push_back("\"" + n + "\"");
  return join(q, ", ");
}

Json as_card(const Json& event) {
  Json card = Json::object();
  card["id"] = text(event, "id");
  card["title"] = text(event, "title");
  card["body"] = text(event, "body");
  card["repos"] = event.is_object() && event.contains("repos") ? event["repos"] : Json::array();
  card["column"] = event.is_object() && event.value("start", Json()) == Json(true) ? "ready" : "backlog";
  for (const char* key : {"ticket", "feature", "startsAfter"}) {
    if (truthy(event, key)) card[key] = event[key];
  }
  return card;
}

std::string would_be(std::string_view name, const std::vector<std::string>& taken) {
  std::string id;
  for (unsigned char c : name) {
    if (c < 0x80 && std::isalnum(c)) {
      id += static_cast<char>(std::tolower(c));
    } else if (id.empty() || id.back() != '-') {
      id += '-';
    }
  }
  auto first = id.find_first_not_of('-');
  id = first == std::string::npos ? "" : id.substr(first, id.find_last_not_of('-') - first + 1);
  if (id.empty()) id = "column";
  auto is_taken = [&](const std::string& s) { return std::find(taken.begin(), taken.end(), s) != taken.end(); };
  if (!is_taken(id)) return id;
  for (int n = 2;; ++n) {
    std::string next = id + "-" + std::to_string(n);
    if (!is_taken(next)) return next;
  }
}

Json brief(const Json& card) {
  auto copy = [&](const char* key, Json fallback) {
    return card.is_object() && card.contains(key) ? card[key] : fallback;
  };
  int open = 0;
  for (const auto& c : list(card, "draft")) {
    if (!truthy(c, "resolved")) ++open;
  }
  Json row = Json::object();
  row["id"] = text(card, "id");
  row["title"] = text(card, "title");
  row["column"] = text(card, "column");
  row["repos"] = copy("repos", Json::array());
  row["ticket"] = copy("ticket", nullptr);
  row["feature"] = copy("feature", nullptr);
  row["branch"] = copy("branch", nullptr);
  row["startsAfter"] = copy("startsAfter", Json::array());
  row["comments"] = open;
  row["lastActedAt"] = truthy(card, "lastActedAt") ? card["lastActedAt"] : copy("createdAt", nullptr);
  row["archivedAt"] = copy("archivedAt", nullptr);
  return row;
}

bool matches(const Json& card, std::string_view query) {
  std::string q = lower(mcp::trim(query));
  if (q.empty()) return true;
  for (const char* key : {"title", "body", "feature", "ticket", "id"}) {
    if (lower(text(card, key)).find(q) != std::string::npos) return true;
  }
  return false;
}

namespace {

// Decodes one UTF-8 sequence at s[i]; a malformed byte comes back as itself with length 1.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = s[i];
  std::size_t extra = c >= 0xF0 && c < 0xF8 ? 3 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xC0 && c < 0xE0 ? 1 : 0;
  len = 1;
  if (extra == 0 || i + extra >= s.size()) return c;
  char32_t cp = c & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    unsigned char cc = s[i + k];
    if ((cc & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = extra + 1;
  return cp;
}

// Unicode case mapping from the C.UTF-8 locale; null when the system lacks it (ASCII only then).
const std::ctype<wchar_t>* unicode_case() {
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      static std::locale loc("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(loc);
    } catch (const std::exception&) {
      return nullptr;
    }
  }();
  return facet;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* facet = unicode_case();
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(std::tolower(c));
      ++i;
      continue;
    }
    std::size_t len = 1;
    char32_t cp = decode(s, i, len);
    if (len == 1 || !facet) {
      out.append(s.substr(i, len));
    } else {
      utf8::append(static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(cp))), out);
    }
    i += len;
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

}  // namespace mcp::board
