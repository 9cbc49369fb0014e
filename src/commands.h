#pragma once
/// The command table: every command the pages (and morvex-ctl) may call, its thread and its body.
///
/// Adding commands to a module:
///   1. Write `void register_commands(commands::Table& t)` in the module's namespace and list it in
///      `commands::register_all` (src/command_list.cc). Commands that need GTK register from the
///      desktop shell instead (src/shell), after `register_all`.
///   2. Each command reads its arguments first, in the order of its argument list, then checks once:
///
///        t.add("free_port", commands::Runs::worker, [](commands::Args& a) -> commands::Reply {
///          auto port = a.port("port");
///          auto only = a.opt_list("only");      // missing or null: std::nullopt
///          if (!a) return a.error();            // the first bad argument's sentence; nothing ran
///          return procs::free_port(port, only); // Result<json>: a value, json() for null, or Err
///        });
///
///   Records named by the owning module come in as `a.object(key)` (or `a.value(key)` for any JSON);
///   when the module's own check refuses one, `a.fail(key, message)` words it like the decoder does.
///   Texts (`text`, `list`, `map` and every string inside `object`) never hold a NUL: the decoder
///   refuses one, so no check sees one string and a C call a shorter one. File content that may hold
///   any character is `a.content(key)`; `value` (event payloads) is passed on as JSON and not checked.
///   A channel argument is `a.channel(key)`; `events::send(channel, message)` talks back on it.
///   `events::emit(name, payload)` sends an event to every window from any thread.
///
/// `Runs::main` bodies run on the thread that called `dispatch` (the GUI thread in the app) and must
/// stay short; `Runs::worker` bodies run on the elastic pool (src/runtime.h) and may block for minutes.
/// Names starting with "plugin:" belong to the host's plug-ins and never reach this table.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "events.h"
#include "result.h"

namespace commands {

using json = nlohmann::ordered_json;

/// A command's answer: a JSON value (`json()` is null, "no value") or its error sentence.
using Reply = Result<json>;

/// Which thread runs a command's body.
enum class Runs { main, worker };

/// Whether a command waits for the settled environment (the login shell's PATH) before it runs. Only commands that
/// neither read PATH nor start children (file, path and window operations) may run on any.
enum class Env { settled, any };

inline constexpr std::string_view kNotFound = "Command {name} not found";
inline constexpr std::string_view kInvalidArgs = "invalid args `{key}` for command `{name}`: {message}";
inline constexpr std::string_view kMissingKey = "command {name} missing required key {key}";

/// The decoder's sentence for a value of the wrong kind: "invalid type: <what came>, expected <x>".
std::string invalid_type(const json& v, std::string_view expected);

/// The argument object of one call, read key by key. The first failure sticks: later reads answer
/// empty values and `error()` keeps the first sentence.
class Args {
 public:
  Args(std::string command, json args, std::string window = {});

  /// True while every read so far succeeded.
  explicit operator bool() const { return !failed_; }
  /// The rejection of the first failed read.
  Err error() const { return Err(*failed_); }
  /// Rejects `key` with `message`, unless an earlier read already failed.
  void fail(std::string_view key, std::string_view message);

  const std::string& command() const { return command_; }
  /// Label of the calling window ("" when the host has none).
  const std::string& window() const { return window_; }

  std::string text(std::string_view key);
  /// Any text, NUL included (file content), moved out of the arguments: read it once.
  std::string content(std::string_view key);
  bool flag(std::string_view key);
  double number(std::string_view key);
  std::uint16_t port(std::string_view key);
  std::uint16_t size(std::string_view key);  ///< a terminal size (columns or rows)
  std::uint32_t tab(std::string_view key);
  std::vector<std::string> list(std::string_view key);
  std::map<std::string, std::string> map(std::string_view key);
  json object(std::string_view key);  ///< a JSON object
  json value(std::string_view key);   ///< any JSON value except null
  events::Channel channel(std::string_view key);

  // Optional forms: a missing key or null gives std::nullopt.
  std::optional<std::string> opt_text(std::string_view key);
  std::optional<bool> opt_flag(std::string_view key);
  std::optional<double> opt_number(std::string_view key);
  std::optional<std::uint16_t> opt_port(std::string_view key);
  std::optional<std::uint16_t> opt_size(std::string_view key);
  std::optional<std::uint32_t> opt_tab(std::string_view key);
  std::optional<std::vector<std::string>> opt_list(std::string_view key);
  std::optional<std::map<std::string, std::string>> opt_map(std::string_view key);
  std::optional<json> opt_object(std::string_view key);
  std::optional<json> opt_value(std::string_view key);

 private:
  template <class T, class Decode>
  std::optional<T> read(std::string_view key, bool required, Decode decode);

  std::string command_;
  json args_;
  std::string window_;
  std::optional<std::string> failed_;
};

using Body = std::function<Reply(Args&)>;

/// One row of the table.
struct Command {
  Runs runs = Runs::main;
  Body body;
  Env env = Env::settled;
};

/// Commands by name. Filled once at start-up, read-only afterwards.
class Table {
 public:
  /// Adds `name`; a name added twice keeps the later body.
  void add(std::string name, Runs runs, Body body, Env env = Env::settled);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Command> rows_;
};

/// The process's table, which the hosts serve.
Table& table();

/// Registers the commands of every core module (src/command_list.cc).
void register_all(Table& t);

/// One call: name, argument object, calling window.
struct Call {
  std::string name;
  json args = json::object();
  std::string window;
};

/// Receives the answer of one call, on the thread that ran the body.
using Done = std::function<void(Reply)>;

/// Runs `call` against `table`: a main command before this returns, a worker command on the pool.
/// An unknown name answers "Command <name> not found" at once.
void dispatch(const Table& table, Call call, Done done);

/// Hands a job to the thread main commands run on. A host whose main thread must not block (the window's) sets it: a
/// main command that awaits the environment while it is being settled then waits on a worker, and runs on the main
/// thread once the environment is settled, in the order such calls came. Without it, such a command waits where it
/// was called.
void set_main_thread(std::function<void(std::function<void()>)> post);

/// Runs `call` on this thread whatever its row says, and answers (tests and tools).
Reply call_here(const Table& table, Call call);

/// Runs `job` on this thread once the call whose body asks has handed on its answer (`dispatch`), or once its
/// reply is made (`call_here`); at once outside a call. For clean-up no caller should wait for.
void after_answer(std::function<void()> job);

}  // namespace commands
