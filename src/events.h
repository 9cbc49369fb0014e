#pragma once
/// Events from the native side to the pages, and messages on channels that a page passed with a call.
///
/// The host installs one sink: the desktop shell delivers to its windows' outboxes, morvex-ctl writes
/// lines to its standard output. Before a sink is installed (and in the MCP role) nothing is sent.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace events {

using json = nlohmann::ordered_json;

/// A channel a page created and passed as a command argument; messages go back to that page only.
struct Channel {
  std::string window;  ///< label of the calling window ("" in morvex-ctl)
  std::uint64_t id = 0;
};

/// Where events and channel messages go. Called from any thread; implementations lock themselves.
struct Sink {
  virtual ~Sink() = default;
  /// `name` with `payload`, to every window.
  virtual void emit(std::string_view name, const json& payload) = 0;
  /// One message on a page's channel.
  virtual void send(const Channel& channel, const json& message) = 0;
};

/// Installs the process's sink (replacing any earlier one).
void install(std::shared_ptr<Sink> sink);

/// Sends an event to every window.
void emit(std::string_view name, const json& payload = nullptr);

/// Sends one message on `channel`.
void send(const Channel& channel, const json& message);

/// Whether an id may be part of an event name ("pty:<id>", "line:<id>"): not empty, and only
/// letters, digits, "-", "/", ":" and "_".
bool id_ok(std::string_view id);

}  // namespace events
