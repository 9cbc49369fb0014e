// morvex-ctl: a headless host of the command table, for tests and the shell.
//
// Protocol: JSON lines on stdin and stdout, one object per line.
//   request   {"id": <any JSON>, "cmd": "<name>", "args": {...}, "window": "main", "raw": ["<name>", …]}
//             ("args" defaults to {}, "window", the calling window's label, to "main"; "raw" to none)
//   answer    {"id": <same>, "ok": <result>}   or   {"id": <same>, "error": "<sentence>"}
//   raw       the texts "raw" names that the result has are taken out of it and sent after the answer line as
//             their bytes, in the order of the line's "raw": {"<name>": <byte count>, …}; the reader puts them back.
//             A megabytes listing then crosses without a JSON escape per byte.
//   event     {"event": "<name>", "payload": <JSON>}        (what the app sends to every window)
//   channel   {"channel": <id>, "message": <JSON>}          (on a channel passed as {"$channel": <id>})
// Main commands run one at a time in request order; worker commands answer when they end, so answers
// may come out of order: match them by id. A channel's messages come before its command's answer.
// A line that is not a request answers {"id": <id or null>, "error": "bad request: …"}.
// A long text argument may follow its request raw instead of escaped inside it: the request then
// names it and its length in UTF-8 bytes, {…, "body": "<argument>", "bytes": <count>}, and exactly
// that many bytes come after the request's "\n" (then the next request). The bytes must be UTF-8,
// as any text inside a request must; they become the argument's text.
// At the end of stdin, morvex-ctl waits for every pending answer, then exits 0.
// MORVEX_SETUP_LIMIT (whole seconds) replaces the 20-minute limit of set-up and streamed commands, so
// tests can see it end a run. At the end the runs still going are killed, as the app does.
// MORVEX_CTL_SWEEP=1 first removes what writes cut short in the state root, as the app does at its start.
// `mcp_server` answers the `morvex` beside morvex-ctl, which agents can run with "--mcp".
// Names starting with "plugin:" are the shell's plug-in operations: this host serves the file and path
// plug-ins and the updater's check, checked against the request's window label exactly as the app
// checks its pages' calls.
// Test-only options set the updater's configuration (the built-in one otherwise); they are the app's own
// under test hooks, listed in src/updater/test_options.h:
//   --update-endpoint <url>  the manifest's address      --update-pubkey <Base64 key file>
//   --update-target <path>   the file an install replaces
//   --update-loopback-http   allow plain http to 127.0.0.1
// `ctl_tables` (this host's own) answers the sizes of the tables that hold something per card: the calling window's
// resources (file watches, open files), open terminals, set-up and streamed runs going, headless turns running.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "commands.h"
#include "events.h"
#include "files.h"
#include "headless.h"
#include "host_facts.h"
#include "json_text.h"
#include "line_reader.h"
#include "log_key.h"
#include "paths.h"
#include "pty.h"
#include "utf8.h"
#include "notify/notify.h"
#include "raw_answer.h"
#include "plugins/resources.h"
#include "plugins/serve.h"
#include "runtime.h"
#include "setup.h"
#include "shell/context.h"
#include "updater/test_options.h"
#include "updater/updater.h"

namespace {

using json = nlohmann::ordered_json;

/// Everything morvex-ctl prints, in order. Lines queue here and a writer thread of its own writes
/// whatever has gathered in one go: a fast stream of events costs one write per batch, not one per
/// line. A full queue makes the senders wait, so a reader that falls behind slows the sources down
/// instead of growing memory.
class Output {
 public:
  void line(std::string text) {
    std::unique_lock l(lock_);
    room_.wait(l, [&] { return queued_.size() < kLimit; });
    bool was_empty = queued_.empty();
    if (was_empty) {
      queued_ = std::move(text);  // a large answer is not copied once more
    } else {
      queued_ += text;
    }
    // The writer only sleeps on an empty queue; waking it per line would cost a system call each.
    if (was_empty) work_.notify_one();
  }

  /// Writes what is queued and stops the writer.
  void finish() {
    {
      std::lock_guard l(lock_);
      closing_ = true;
      work_.notify_one();
    }
    writer_.join();
  }

 private:
  static constexpr std::size_t kLimit = 1 << 20;

  void run() {
    std::unique_lock l(lock_);
    while (true) {
      work_.wait(l, [&] { return !queued_.empty() || closing_; });
      if (queued_.empty()) break;
      std::string batch;
      batch.swap(queued_);
      room_.notify_all();
      l.unlock();
      for (std::size_t done = 0; done < batch.size();) {
        ssize_t n = ::write(STDOUT_FILENO, batch.data() + done, batch.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      l.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable work_, room_;
  std::string queued_;
  bool closing_ = false;
  std::thread writer_{[this] { run(); }};
};

Output& output() {
  static Output out;
  return out;
}

void write_line(const json& line) {
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  text += '\n';
  output().line(std::move(text));
}

struct LineSink : events::Sink {
  // Built as text: a stream of output lines should not copy each payload into a record first.
  void emit(std::string_view name, const json& payload) override {
    output().line("{\"event\":" + json(name).dump(-1, ' ', false, json::error_handler_t::replace) +
                  ",\"payload\":" + payload.dump(-1, ' ', false, json::error_handler_t::replace) + "}\n");
  }
  void send(const events::Channel& channel, const json& message) override {
    write_line({{"channel", channel.id}, {"message", message}});
  }
};

void answer(const json& id, commands::Reply reply, const std::vector<std::string>& raw = {}) {
  if (reply) {
    // Moved in, keys given their room first: a listing's answer runs to megabytes.
    auto taken = raw_answer::take(*reply, raw);
    json line = json::object();
    line.get_ref<json::object_t&>().reserve(3);
    line["id"] = id;
    line["ok"] = std::move(*reply);
    if (taken.empty()) return write_line(line);
    output().line(raw_answer::framed(std::move(line), std::move(taken)));
  } else {
    write_line({{"id", id}, {"error", reply.error()}});
  }
}

commands::Table& updater_ops() {
  static commands::Table t;
  return t;
}

// The updater's configuration: the built-in settings, then the test's options.
bool configure_updater(int argc, char** argv) {
  json shell = json::parse(shell::context::kConfigText);
  updater::Config c = updater::from_settings(shell["plugins"]["updater"], MORVEX_VERSION);
  for (int i = 1; i < argc;) {
    int took = updater::test_option(c, argc, argv, i);
    if (took == 0) {
      std::fprintf(stderr, "morvex-ctl: unknown option %s\n", argv[i]);
      return false;
    }
    i += took;
  }
  updater::configure(std::move(c));
  return true;
}

// A request's raw body, read from `input` when the request announces one and put into its
// arguments; the bytes are always consumed when their count is readable, so the next request is
// found whatever else is wrong with this one. False, with the refusal, when the request is refused;
// `ended` when the input ended inside the body.
bool take_body(json& request, LineReader& input, std::string& refusal, bool& ended) {
  auto bytes = request.find("bytes");
  if (bytes == request.end()) return true;
  if (!bytes->is_number_unsigned()) {
    refusal = "bad request: \"bytes\" is not a byte count";
    return false;
  }
  auto body = input.take(bytes->get<std::size_t>());
  if (!body || !*body) {
    refusal = "bad request: the input ended inside a body";
    ended = true;
    return false;
  }
  auto key = request.find("body");
  if (key == request.end() || !key->is_string()) {
    refusal = "bad request: no \"body\" argument name";
    return false;
  }
  if (!utf8::valid(**body)) {
    refusal = "bad request: the body is not UTF-8";
    return false;
  }
  // Taken before "args" may be added, which can move the request's keys.
  const std::string name = key->get<std::string>();
  auto args = request.find("args");
  if (args == request.end()) args = request.emplace("args", json::object()).first;
  if (!args->is_object()) return true;  // refused below like any other request's
  // Copied once, straight into the argument's own text.
  json& slot = (*args)[name];
  slot = json::string_t();
  slot.get_ref<json::string_t&>().assign(body->value());
  return true;
}

// Answers one request; false when the input ended inside its body.
bool handle(std::string_view line, LineReader& input) {
  json request = json_text::parse_or_discarded(line);
  if (request.is_discarded() || !request.is_object()) {
    answer(nullptr, Err("bad request: not a JSON object"));
    return true;
  }
  std::string refusal;
  bool ended = false;
  if (!take_body(request, input, refusal, ended)) {
    answer(request.value("id", json()), Err(refusal));
    return !ended;
  }
  json id = request.value("id", json());
  auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) {
    answer(id, Err("bad request: no \"cmd\" text"));
    return true;
  }
  auto window = request.find("window");
  if (window != request.end() && !window->is_string()) {
    answer(id, Err("bad request: \"window\" is not a text"));
    return true;
  }
  auto raw_at = request.find(std::string(raw_answer::kKey));
  auto raw = raw_answer::names(raw_at == request.end() ? nullptr : &*raw_at);
  if (!raw) {
    answer(id, Err("bad request: " + raw.error()));
    return true;
  }
  // The arguments are moved out, not copied: they can be a whole board.
  auto args = request.find("args");
  commands::Call call{cmd->get<std::string>(), args == request.end() ? json::object() : std::move(*args),
                      window == request.end() ? "main" : window->get<std::string>()};
  auto done = [id, names = std::move(*raw)](commands::Reply reply) { answer(id, std::move(reply), names); };
  if (plugins::is_plugin(call.name))
    plugins::dispatch(std::move(call), true, done, &updater_ops());
  else
    commands::dispatch(commands::table(), std::move(call), done);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!configure_updater(argc, argv)) return 2;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) host::set_program(std::filesystem::path(std::string(self, n)).parent_path() / "morvex");

  // As the test build of the app takes it; dropped once read, as the app drops it.
  if (const char* key = std::getenv("MORVEX_TEST_LOG_KEY"); key && *key) {
    log_key::use(key);
    ::unsetenv("MORVEX_TEST_LOG_KEY");
  }
  events::install(std::make_shared<LineSink>());
  commands::register_all(commands::table());
  plugins::register_commands(commands::table());
  notify::register_commands(commands::table());
  updater::register_commands(commands::table(), updater_ops());
  commands::table().add("ctl_tables", commands::Runs::main, [](commands::Args& a) -> commands::Reply {
    return json{{"resources", resources::count(a.window())},
                {"terminals", pty::open_count()},
                {"runs", setup::running_count()},
                {"turns", headless::kids().size()}};
  });
  if (const char* limit = std::getenv("MORVEX_SETUP_LIMIT")) {
    long seconds = std::strtol(limit, nullptr, 10);
    if (seconds > 0) setup::register_commands(commands::table(), std::chrono::seconds(seconds));
  }

  if (const char* sweep = std::getenv("MORVEX_CTL_SWEEP"); sweep && std::string_view(sweep) == "1")
    if (auto root = paths::root())
      files::sweep_temps(*root, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1));

  // A pipe holds 64 KiB unless asked: a whole board would cross in dozens of turns between the
  // writer and this reader. Not a pipe, or a larger size refused: it stays as it is.
  ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
  LineReader input(STDIN_FILENO);
  while (true) {
    auto line = input.next();
    if (!line) {
      std::fprintf(stderr, "stdin: %s\n", line.error().c_str());
      break;
    }
    if (!*line) break;
    if ((*line)->find_first_not_of(" \t\r") == std::string::npos) continue;
    if (!handle(**line, input)) break;
  }
  runtime::drain();
  // As the app does on its way out: no headless turn or streamed command outlives the host.
  headless::reap();
  setup::reap();
  output().finish();
  return 0;
}
