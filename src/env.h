#pragma once
/// Login-shell PATH adoption: the app takes the PATH the user's login shell sets up, so every child
/// (tmux, git, agent CLIs, hooks) finds the user's tools even when started from a desktop menu.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace env {

/// Why the login shell's PATH was not taken.
struct Unanswered {
  std::string shell;
  bool timed_out = false;
};

/// Outcome of the last adoption: none when the login shell's PATH was taken.
using Adopted = std::optional<Unanswered>;

/// Printed by the shell right before its PATH.
inline constexpr std::string_view kMarker = "__morvex_path__:";
/// How long the login shell may take to answer.
inline constexpr std::chrono::milliseconds kLimit{3000};

/// Asks the login shell (`SHELL`) for its PATH, merges it with the inherited one and the fixed
/// folders, sets the result as this process's PATH, stores the outcome and answers it. Concurrent
/// calls run one after the other.
Adopted adopt();

/// Holds the stored outcome's lock while it adopts again (when `readopt`) and then runs `then` with
/// the outcome, so probes that report it run one after another and never beside an adoption.
void holding(bool readopt, const std::function<void(const Adopted&)>& then);

/// Runs `adopt` on a thread of its own, so the window is built while the login shell answers;
/// commands and child starts wait for it (see `environment::await_settled`), and so does `adopted`.
void adopt_in_background();

/// The outcome of the latest `adopt` (none before the first).
Adopted adopted();

/// `base` with each folder appended unless an equal entry (compared as paths) is already there.
std::string appended(std::string_view base, const std::vector<std::string>& folders);

/// What the login shell answered.
struct FromShell {
  std::optional<std::string> path;  // the login PATH when it gave one
  Adopted unanswered;               // otherwise why not
};

/// Runs `<shell> -l -i -c 'echo "<marker>$PATH"'` in a session of its own with empty input; when
/// it has not ended within `limit` its process group is killed.
FromShell from_shell(const std::string& shell, std::chrono::milliseconds limit = kLimit);

/// {"shell", "timedOut"}, as the prerequisite result shows it.
void to_json(nlohmann::ordered_json& j, const Unanswered& u);

}  // namespace env
