#pragma once
/// The MCP server's context: who it serves, learned once from the `MORVEX_*` variables, plus the
/// per-turn memory of what this turn of the agent wrote, and the one writer of event lines.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json.h"
#include "result.h"

namespace mcp {

namespace fs = std::filesystem;

/// Which agent the server serves; decides its tool list.
enum class Role { card, assistant, action };

/// A document or page this turn wrote; `content` only when it was filed as new.
struct Written {
  std::string name;
  std::optional<std::string> content;
};

/// A sketch this turn wrote or proposed; `sketch` only when it was filed as new.
struct Drawn {
  std::string name;
  std::optional<Json> sketch;
};

/// The server's context, one per process, handed to every tool.
struct Ctx {
  fs::path root;     // state root
  fs::path project;  // project folder; empty when none is known (files then resolve from the working folder)
  fs::path events;   // events folder
  std::string task;  // card id, may be empty
  std::optional<fs::path> turn;
  std::optional<std::string> tab;
  std::optional<fs::path> notes;  // relative to the project folder
  /// The run's key of the assistant's log when this server writes it for the assistant (or a project's
  /// action): every line is signed with it. Empty for a card's agent.
  std::string sign_key;
  std::chrono::milliseconds window_wait{20000};
  std::chrono::milliseconds proposal_wait{2000};
  std::chrono::milliseconds new_file_wait{5000};
  /// Whether a card's agent session runs (`session::has_agent` from `from_env`). Replaceable so
  /// tools can be exercised without tmux.
  std::function<Result<bool>(const std::string& card)> has_agent;
  Role role = Role::card;
  /// False for the app's re-check of a filed proposal: it weighs the project as it is, so no log
  /// is read for this agent's open proposals or the cards it filed.
  bool own_log = true;

  // Per-turn state, cleared by the dispatcher when the turn file's content changes.
  std::optional<std::string> turn_seen;
  std::vector<std::string> review_comments;
  std::vector<Drawn> drawn;
  std::vector<Written> written_documents;
  std::vector<Written> written_pages;
  std::vector<std::string> written_tiles;
  std::vector<std::string> added_notes;
  bool review_submitted = false;
  bool library_edited = false;

  /// Reads the environment once; fails only when the state root cannot be had.
  static Result<Ctx> from_env();

  /// The log this server appends to: "<events>/<card id>.jsonl", or "assistant.jsonl" for the
  /// assistant and for an agent without a card. A card id that breaks the id rule is refused.
  Result<fs::path> log_path() const;

  /// Appends {"at": <unix seconds>, "morvex": <event>} as one line, in one write; adds "tab" to the
  /// event when the server has one, and "sig" to the line when it holds a log key. The events folder is never created
  /// here: it is the app's.
  Result<Ok> emit(Json event) const;

  /// Forgets everything the per-turn state holds (`turn_seen` excepted).
  void clear_turn();
};

/// What a tool that only appends an event line tells the agent about it.
inline constexpr const char* written_to_log =
    "Written to the log. The app picks it up from the log. Nothing here can tell you when it does, or whether it "
    "already has.";

/// A fresh id: the first 8 hex digits of a random version-4 UUID.
std::string mint();

/// The content-name rule of documents, pages, sketches, tiles and notes.
bool is_slug(std::string_view text);

/// The longest content name whose files ("<name><suffix>", `suffix` the longest of them) fit the 255 bytes a file
/// name takes, with the temporary file a whole-file write puts beside each: the app's "<file>.<8 hex>.tmp" and
/// `files::replace`'s ".<file>.<up to 10 digits>.tmp".
constexpr std::size_t longest_name(std::string_view suffix) { return 255 - suffix.size() - 16; }

/// The sentence refusing a name longer than `most` for an item of `kind` ("document", …).
std::string too_long(std::string_view kind, std::string_view name, std::size_t most);

}  // namespace mcp
