#pragma once
/// Prerequisite probes: the raw facts of what cards need on this machine (the shipped tmux, git, each
/// agent CLI's version and login), answered by `versions` for the web interface to judge.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace commands {
class Table;
}

namespace prereq {

using json = nlohmann::ordered_json;

/// A program's standard output when it started and exited 0 (invalid bytes replaced, not trimmed),
/// else nothing.
using Probed = std::optional<std::string>;

/// Runs the program with standard input empty and the agents' time limit.
Probed probe(std::string_view program, std::string_view arg);

/// The package-manager family ("apt", "dnf" or "pacman") an os-release text names by ID, then
/// ID_LIKE; nothing when no word names one.
std::optional<std::string> installer(std::string_view os_release);

/// `installer` of the file at the path (an unreadable file counts as empty).
std::optional<std::string> installer_of(const std::filesystem::path& os_release);

/// The result of `versions` (`prereq::Found`), keys in their fixed order; `os_release` is the file
/// the package-manager family is read from. With `only` set, that agent alone is probed (a card's
/// start asks about its own agent, and each probe starts a program).
json versions(bool readopt, bool login, const std::filesystem::path& os_release = "/etc/os-release",
              std::string_view only = {});

/// `versions`.
void register_commands(commands::Table& t);

}  // namespace prereq
