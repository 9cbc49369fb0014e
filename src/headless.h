#pragma once
/// Headless agent turns: agent programs run as plain child processes (prompt actions, tile
/// recipes, the project assistant), each in a process group of its own, their output lines
/// streamed to the windows as events.
///
/// Events: `claude:<id>` (a standard-output line), `claude:<id>:err` (a standard-error line),
/// `claude:<id>:exit` ({code, error}, last), and `turns` (null) when a prompt-action turn starts or
/// ends.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agents.h"
#include "result.h"

namespace commands {
class Table;
}

namespace headless {

/// What a prompt-action turn runs for: the card (empty for a project action) and the action.
struct Turn {
  std::string card;
  std::string action;
  bool operator==(const Turn&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Turn& t);

struct Input;

/// One running turn.
struct Kid {
  std::optional<Turn> turn;        // none for an assistant turn
  std::shared_ptr<Input> stdin;    // kept open for `claude_write`; none when input was given at start
  std::shared_ptr<Input> feeding;  // the start input still being written, if any
  int group = 0;                   // its process group (the process's own id)
};

/// The running turns by id, behind one lock.
class Kids {
 public:
  /// The records of the running prompt-action turns, in no particular order.
  std::vector<Turn> turns();
  /// How many turns run (assistant turns included).
  std::size_t size();

 private:
  friend struct Registry;
  std::mutex lock_;
  std::map<std::string, Kid> kids_;
};

/// The process's table of running turns.
Kids& kids();

/// What one start needs besides the spawn.
struct Start {
  std::string id;
  const agents::Agent* agent = nullptr;
  agents::Spawn spawn;
  std::optional<Turn> turn;
  std::string cwd;
  agents::Pairs env;
  /// Keep standard input open for later writes when the spawn gives none (the Claude assistant);
  /// otherwise such a turn reads the null device.
  bool open_input = false;
};

/// Starts the turn's process and its reader; an error text when nothing was started.
Result<Ok> start(Kids& kids, Start s);

/// Body of `assistant`.
Result<Ok> assistant(const std::string& id, const std::string& agent, const std::string& cwd, agents::Pairs env,
                     agents::Talk talk);
/// Body of `action_turn`.
Result<Ok> action_turn(const std::string& id, const std::string& agent, const std::string& cwd, agents::Pairs env,
                       const agents::Chore& chore, const Turn& turn);
/// Queues `data` for the turn's standard input, in order; never waits for the process to read.
Result<Ok> claude_write(const std::string& id, const std::string& data);
/// Kills the turn's process group; an unknown id does nothing.
void claude_kill(const std::string& id);
/// Kills every running turn and waits a little for their readers; called once as the app exits.
void reap();

/// `assistant`, `action_turn`, `claude_write`, `claude_kill`, `turns_running`.
void register_commands(commands::Table& t);

}  // namespace headless
