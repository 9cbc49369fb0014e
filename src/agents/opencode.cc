#include "agents/opencode.h"

#include <cstdint>
#include <sstream>
#include <utility>

#include "utf8.h"

namespace agents::opencode {

namespace {

constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
    {"dispose", "SessionEnd"},
    {"session.idle", "Stop"},
    {"session.error", "StopFailure"},
    {"morvex.started", "SessionStart"},
    {"session.status", "UserPromptSubmit"},
    {"permission.asked", "Notification"},
    {"permission.replied", "UserPromptSubmit"},
    {"tool.execute.after", "PostToolUse"},
};

// The number standing right before the first word that begins with `label`, on the first line
// that has such a word.
std::optional<std::uint64_t> count(const std::string& text, std::string_view label) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string before, word;
    bool has_before = false;
    while (words >> word) {
      if (word.starts_with(label)) {
        if (!has_before) break;
        std::string_view n(before);
        if (!n.empty() && n.front() == '+') n.remove_prefix(1);
        if (n.empty() || n.size() > 10) break;
        std::uint64_t v = 0;
        bool digits = true;
        for (char c : n) {
          if (c < '0' || c > '9') digits = false;
          else v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!digits || v > 4294967295ULL) break;
        return v;
      }
      before = word;
      has_before = true;
    }
  }
  return std::nullopt;
}

}  // namespace

Login logged_in() {
  auto ran = probe("opencode", "providers", "list");
  if (!ran) return Login::unknown;
  std::string text = utf8::lossy(ran->out);
  auto credentials = count(text, "credential");
  if (!credentials) return Login::unknown;
  auto sum = *credentials + count(text, "environment").value_or(0);
  return sum > 0 ? Login::yes : Login::no;
}

std::optional<std::string> models() {
  auto listed = ask({"opencode", "models"});
  if (!listed || listed->code != 0 || listed->signal != 0) return std::nullopt;
  std::string models = utf8::lossy(listed->out);
  auto config = ask({"opencode", "debug", "config"});
  if (config && config->code == 0 && config->signal == 0) {
    auto doc = json::parse(utf8::lossy(config->out), nullptr, false);
    if (doc.is_object() && doc.contains("model") && doc["model"].is_string())
      return "default: " + doc["model"].get<std::string>() + "\n" + models;
  }
  return models;
}

Result<Launch> card(const Card&) { return Err("this build cannot start OpenCode on a card yet"); }

Result<Spawn> turn(Pairs&, const Chore&) { return Err("this build cannot run OpenCode turns yet"); }

std::string_view event(std::string_view name) {
  for (auto [from, to] : kEvents) {
    if (name == from) return to;
  }
  return name;
}

}  // namespace agents::opencode
