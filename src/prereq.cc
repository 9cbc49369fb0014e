/*
 * Asks the programs on this machine for their versions and puts the answers in one JSON object.
 * `versions` probes the agents, tmux and git, then adds PATH and the package-manager family found
 * in an os-release text, all inside the callback given to `env::holding`. A program that gives no
 * usable answer shows as null and does not fail the rest.
 */
#include "prereq.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "agents/agents.h"
#include "commands.h"
#include "env.h"
#include "environment.h"
#include "tmux.h"
#include "utf8.h"

namespace prereq {

namespace {

// The first line that starts with the key and "=", its value without surrounding double quotes.
std::string os_value(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // The "=" must follow the key directly: looking for ID, the line "ID_LIKE=debian" is passed
    // over because "_" comes next.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      std::string_view v = line.substr(key.size() + 1);
      if (!v.empty() && v.back() == '\r') v.remove_suffix(1);
      // The length check keeps a lone quote from being taken as both the opening and the closing
      // one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {};
}

std::optional<std::string> family(std::string_view word) {
  if (word == "debian" || word == "ubuntu") return "apt";
  if (word == "fedora" || word == "centos" || word == "rhel") return "dnf";
  if (word == "arch") return "pacman";
  return std::nullopt;
}

json login_answer(agents::Login l) {
  if (l == agents::Login::yes) return true;
  if (l == agents::Login::no) return false;
  return nullptr;
}

}  // namespace

Probed probe(std::string_view program, std::string_view arg) {
  auto ran = agents::ask({std::string(program), std::string(arg)});
  if (!ran || ran->code != 0 || ran->signal != 0) return std::nullopt;
  return utf8::lossy(ran->out);
}

std::optional<std::string> installer(std::string_view os_release) {
  // With ID=foo and ID_LIKE="bar ubuntu", neither "foo" nor "bar" names a family, so "ubuntu"
  // decides and the answer is "apt".
  for (const char* key : {"ID", "ID_LIKE"}) {
    std::istringstream words(os_value(os_release, key));
    std::string word;
    while (words >> word) {
      if (auto f = family(word)) return f;
    }
  }
  return std::nullopt;
}

std::optional<std::string> installer_of(const std::filesystem::path& os_release) {
  std::ifstream in(os_release, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  return installer(text.str());
}

json versions(bool readopt, bool login, const std::filesystem::path& os_release, std::string_view only) {
  json found;
  env::holding(readopt, [&](const env::Adopted& unanswered) {
    json by_id = json::object();
    for (const auto& a : agents::AGENTS) {
      if (!only.empty() && a.id != only) continue;
      Probed version = probe(a.program, "--version");
      json entry{{"version", version ? json(*version) : json()}, {"loggedIn", nullptr}};
      // The login is asked only of an agent that gave its version; otherwise it stays null, as it
      // does for an undecided login.
      if (login && version) entry["loggedIn"] = login_answer(a.logged_in());
      by_id[std::string(a.id)] = std::move(entry);
    }
    // An ordered object keeps insertion order, so the entries are inserted again by sorted id.
    std::vector<std::string> ids;
    for (const auto& [id, _] : by_id.items()) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    json sorted = json::object();
    for (const auto& id : ids) sorted[id] = by_id[id];

    auto tmux = tmux::binary();
    Probed tmux_version = tmux ? probe(tmux->string(), "-V") : std::nullopt;
    Probed git = probe("git", "--version");
    std::string path;
    {
      // `getenv` returns a pointer into the environment itself, so the text is copied while the
      // lock keeps it from changing.
      std::lock_guard hold(environment::lock());
      const char* p = std::getenv("PATH");
      path = p ? utf8::lossy(p) : "";
    }
    auto family = installer_of(os_release);
    // Without a tmux, `tmuxPath` carries the error text, so only a non-null `tmux` shows that one
    // answered.
    found = json{
        {"tmux", tmux_version ? json(*tmux_version) : json()},
        {"tmuxPath", tmux ? utf8::lossy(tmux->string()) : tmux.error()},
        {"git", git ? json(*git) : json()},
        {"agents", std::move(sorted)},
        {"path", path},
        {"unanswered", unanswered ? json(*unanswered) : json()},
        {"os", "linux"},
        {"installer", family ? json(*family) : json()},
    };
  });
  return found;
}

}  // namespace prereq
