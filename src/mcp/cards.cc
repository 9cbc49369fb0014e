/*
 * Reads cards, which are loose JSON objects, and derives what the tools show or decide from them:
 * branches, run state, list rows, search hits and new column ids. The lower helpers `list`,
 * `strings`, `text` and `truthy` absorb missing keys and wrong types, so the functions above them
 * need few checks of their own. Nothing here changes its input or keeps state; results are fresh
 * values.
 */
#include "mcp/cards.h"

#include <algorithm>

#include "utf8.h"

namespace mcp::board {

Json list(const Json& object, std::string_view key) {
  if (!object.is_object()) return Json::array();
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : Json::array();
}

std::vector<std::string> strings(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  // Items that are not strings are dropped, so ["a", 1, "b"] gives two entries and positions may
  // shift.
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

// The target wins over the base, but an empty target counts as none: with "" under targetByRepo
// and "main" under baseByRepo for the repo, the answer is "main".
std::optional<std::string> target_of(const Json& card, std::string_view repo) {
  for (const char* key : {"targetByRepo", "baseByRepo"}) {
    auto branch = text(card.is_object() && card.contains(key) ? card[key] : Json(), repo);
    if (!branch.empty()) return branch;
  }
  return std::nullopt;
}

bool ever_started(const Json& card) { return truthy(card, "started") || truthy(card, "ranAt"); }

// Amounts to `ranAt` set and `started` not set: a card that never ran is not landed, nor is one
// still marked as started.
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
  // Just the boolean true counts; 1 or "true" leaves the card in the backlog.
  card["column"] = event.is_object() && event.value("start", Json()) == Json(true) ? "ready" : "backlog";
  for (const char* key : {"ticket", "feature", "startsAfter"}) {
    if (truthy(event, key)) card[key] = event[key];
  }
  return card;
}

// Runs of other characters become one dash and the ends are trimmed: "QA & Test!" gives "qa-test",
// or "qa-test-2" if that is taken. Bytes above ASCII count as separators, so a name made only of
// them falls back to "column".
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
    // The contains test must come first, since indexing a const object with a missing key is
    // undefined. A key present with null stays null and does not get the fallback.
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
  // Query and card texts are both lowered, so case does not matter; a blank query matches every
  // card. Members that are not strings, such as a numeric ticket, are not searched.
  std::string q = utf8::lower(mcp::trim(query));
  if (q.empty()) return true;
  for (const char* key : {"title", "body", "feature", "ticket", "id"}) {
    if (utf8::lower(text(card, key)).find(q) != std::string::npos) return true;
  }
  return false;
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
