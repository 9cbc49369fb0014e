// Card sessions held on the shared socket: which agents work, and stopping this state root's own.
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <sstream>

#include "paths.h"
#include "session.h"
#include "text.h"
#include "tmux.h"

namespace tmux {

namespace {

// The card id of a card session's name; none for the shared sessions and foreign names.
std::optional<std::string> card_of(const std::string& name) {
  if (name.rfind("morvex-", 0) != 0 || name == "morvex-shell" || name == "morvex-actions") return std::nullopt;
  return name.substr(7);
}

// A path compared part by part: repeated and trailing separators do not count.
fs::path plain(const fs::path& p) {
  fs::path out;
  for (const auto& part : p.lexically_normal()) {
    if (!part.empty()) out /= part;
  }
  return out;
}

// Session names with their creation times (seconds); a name listed twice keeps its last time.
Result<std::map<std::string, std::uint64_t>> created_times() {
  auto ran = tmux_on({"list-sessions", "-F", "#{session_name} #{session_created}"});
  if (!ran) return Err(ran.error());
  std::map<std::string, std::uint64_t> out;
  if (ran->code != 0) {
    if (no_server(ran->err)) return out;
    return Err(listing_error(ran->err));
  }
  std::istringstream lines(ran->out);
  for (std::string raw; std::getline(lines, raw);) {
    std::string line = text::trim_ascii(raw);
    auto blank = line.find_last_of(" \t");
    if (blank == std::string::npos) continue;
    std::string_view time = std::string_view(line).substr(blank + 1);
    if (!time.empty() && time.front() == '+') time.remove_prefix(1);
    std::uint64_t at = 0;
    auto [end, ec] = std::from_chars(time.data(), time.data() + time.size(), at);
    if (time.empty() || ec != std::errc() || end != time.data() + time.size()) continue;
    out[text::trim_ascii(line.substr(0, blank))] = at;
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>> events_of(const std::string& session_name) {
  auto ran = tmux_on({"show-environment", "-t", "=" + session_name, "MORVEX_EVENTS"});
  if (!ran) return Err(ran.error());
  if (ran->code != 0) return std::optional<std::string>();
  std::string out = text::trim_ascii(ran->out);
  constexpr std::string_view kKey = "MORVEX_EVENTS=";
  if (out.rfind(kKey, 0) != 0 || out.size() == kKey.size()) return std::optional<std::string>();
  return std::optional<std::string>(out.substr(kKey.size()));
}

Result<std::set<std::string>> working(const std::set<std::string>& skip) {
  auto held = sessions_held();
  if (!held) return Err(held.error());
  std::set<std::string> out;
  // The creation times are listed only once a session needs them.
  std::optional<std::map<std::string, std::uint64_t>> created;
  for (const auto& h : *held) {
    if (!h.live) continue;
    auto card = card_of(h.name);
    if (!card || skip.count(*card)) continue;
    if (!created) {
      auto listed = created_times();
      if (!listed) return Err(listed.error());
      created = std::move(*listed);
    }
    auto events = events_of(h.name);
    if (!events) return Err(events.error());
    if (!*events) continue;
    // The id becomes part of a path: a session named by something else is not a card's.
    if (!paths::name("card id", *card)) continue;
    auto newest = session::newest(fs::path(**events) / (*card + ".jsonl"));
    if (!newest) return Err(newest.error());
    auto at = created->find(h.name);
    std::uint64_t since = at == created->end() ? 0 : at->second;
    bool idle = *newest && (*newest)->state == session::State::idle && (*newest)->at >= since;
    if (!idle) out.insert(*card);
  }
  return out;
}

Result<Ok> stop_all() {
  auto root = paths::root();
  if (!root) return Err(root.error());
  fs::path mine = plain(*root);
  auto held = sessions_held();
  if (!held) return Err(held.error());
  for (const auto& h : *held) {
    if (!h.live) continue;
    auto card = card_of(h.name);
    if (!card) continue;
    auto events = events_of(h.name);
    if (!events) return Err(events.error());
    if (!*events) continue;
    fs::path owner = plain(**events).parent_path().parent_path().parent_path();
    if (owner != mine) continue;
    auto ended = kill_session(*card);
    if (!ended) return Err(ended.error());
  }
  return Ok{};
}

}  // namespace tmux

namespace session {

Result<std::size_t> working_elsewhere(const std::vector<std::string>& known) {
  // A known card never counts here: its session is not asked about at all.
  auto cards = tmux::working(std::set<std::string>(known.begin(), known.end()));
  if (!cards) return Err(cards.error());
  return cards->size();
}

}  // namespace session
