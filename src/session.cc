/*
 * Writes JSON lines to a card's event log and reads that log backwards to learn what the agent is
 * doing. Writers build a line with `line_of` and pass it to `append`; `newest` hands parsed lines,
 * last first, to `evaluate` until one yields a state. A start is logged under a fresh id, so a
 * later "refused" line with that id cancels it. `send_text` and `interrupt` act through tmux first
 * and log afterwards, so a logged action is one tmux accepted.
 */
#include "session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/agents.h"
#include "files.h"
#include "json_text.h"
#include "mcp/inside.h"
#include "paths.h"
#include "utf8.h"
#include "tmux.h"

namespace session {

namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kBlock = 65536;

std::string line_of(json morvex) {
  json line = json::object();
  line["at"] = now_seconds();
  line["morvex"] = std::move(morvex);
  return line.dump() + "\n";
}

// A name outside the table gives nothing, and `evaluate` then falls back to the line's own type.
std::optional<State> hook_state(std::string_view name) {
  static constexpr std::pair<std::string_view, State> kHooks[] = {
      {"UserPromptSubmit", State::working},   {"PostToolUse", State::working},
      {"PostToolUseFailure", State::working}, {"Stop", State::idle},
      {"StopFailure", State::idle},           {"SessionEnd", State::idle},
      {"SessionStart", State::idle},          {"Notification", State::idle},
      {"PermissionRequest", State::idle},
  };
  for (auto [hook, state] : kHooks) {
    if (hook == name) return state;
  }
  return std::nullopt;
}

// The state one parsed line gives, reading backwards; `refused` carries ids across lines.
std::optional<Newest> evaluate(const json& line, std::vector<std::string>& refused) {
  static const json::json_pointer kId("/morvex/id"), kType("/morvex/type"), kHook("/hook/hook_event_name");
  std::string id;
  if (line.contains(kId) && line[kId].is_string()) id = line[kId].get<std::string>();
  std::optional<std::string> type;
  if (line.contains(kType) && line[kType].is_string()) type = line[kType].get<std::string>();

  // Reading backwards meets the refusal before the start it cancels, so the id is kept until that
  // start turns up.
  if (type == "refused") {
    refused.push_back(id);
    return std::nullopt;
  }
  if (type == "started") {
    auto it = std::find(refused.begin(), refused.end(), id);
    if (it != refused.end()) {
      // One refusal cancels one start. For started A, started B, refused B, the reader skips B and
      // answers with A.
      refused.erase(it);
      return std::nullopt;
    }
  }
  std::optional<State> state;
  if (line.contains(kHook) && line[kHook].is_string()) {
    std::string agent_id = "claude";
    if (line.contains("agent") && line["agent"].is_string()) agent_id = line["agent"].get<std::string>();
    auto agent = agents::get(agent_id);
    // A line from an unknown agent decides nothing, even if it also has a type; the search moves
    // on to older lines.
    if (!agent) return std::nullopt;
    std::string hook = line[kHook].get<std::string>();
    state = hook_state((*agent)->event(hook));
  }
  // The hook's state wins; the type counts only when the hook gave none.
  if (!state && type) {
    if (*type == "sent")
      state = State::working;
    else if (*type == "interrupted")
      state = State::idle;
    else if (*type == "started")
      state = State::started;
  }
  if (!state) return std::nullopt;
  if (!line.contains("at") || !line["at"].is_number()) return std::nullopt;
  double at = line["at"].get<double>();
  // Casting a double outside the target's range is undefined, so the ends are clamped first: -3
  // gives 0, 12.9 gives 12, and 1.8e19, just under 2^64, already gives the maximum.
  std::uint64_t whole = at <= 0 ? 0 : at >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::floor(at));
  return Newest{*state, whole};
}

}  // namespace

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

std::string uuid() {
  std::random_device rd;
  unsigned char b[16];
  for (int i = 0; i < 16; i += 4) {
    unsigned v = rd();
    for (int j = 0; j < 4; ++j) b[i + j] = static_cast<unsigned char>(v >> (8 * j));
  }
  // Version and variant bits: a drawn 0xff becomes 0x4f here and 0xbf in byte 8.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

Result<Ok> append(const fs::path& path, std::string_view text) {
  // Opened below the folder above the one holding it, as the MCP server opens its log: no link on the
  // way or at the end is followed. Without waiting: a FIFO put in place of a log would block the open
  // until a reader came.
  auto open = [&](int mode) {
    // For "p/c/log" the open is anchored at "p", so the folder "c" is itself checked for being a
    // link.
    return mcp::inside::open(path.parent_path().parent_path(), path,
                             mode | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0666);
  };
  auto fd = open(O_RDWR);
  // A log that may be written but not read can still be appended to.
  if (!fd && errno == EACCES) fd = open(O_WRONLY);
  if (!fd) return Err(fd.error());
  if (!*fd) return Err(paths::sys_error(path, ENOENT));
  // From here the descriptor is closed by hand on both paths, so that a failing close can be
  // reported as a failed append.
  int raw = (*fd)->release();
  auto written = files::append_lines(raw, path, text);
  if (!written) {
    ::close(raw);
    return written;
  }
  if (::close(raw) != 0) return Err(paths::sys_error(path, errno));
  return Ok{};
}

Result<Ok> mark(const fs::path& log, std::string_view type) {
  return append(log, line_of({{"type", std::string(type)}}));
}

// The token is returned only once its line is in the log; on an error there is no start to cancel.
Result<Started> started(const fs::path& log, bool resume) {
  Started token{log, uuid()};
  json m = {{"type", "started"}, {"id", token.id}};
  if (resume) m["resume"] = true;
  auto ok = append(log, line_of(std::move(m)));
  if (!ok) return Err(ok.error());
  return token;
}

std::string Started::refused(const std::string& reason) const {
  auto ok = append(log, line_of({{"type", "refused"}, {"id", id}}));
  if (ok) return reason;
  return reason + "\nThe card's log still says the agent started: " + ok.error();
}

// Reads blocks of `kBlock` bytes from the end, so a long log costs little when a recent line
// decides. A 150000-byte file is read from 84464, then 18928, then 0. A missing log is an empty
// answer, not an error.
Result<std::optional<Newest>> newest(const fs::path& log) {
  int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Newest>{};
    return Err(paths::sys_error(log, errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat meta;
  if (::fstat(fd, &meta) != 0) return Err(paths::sys_error(log, errno));
  std::uint64_t end = static_cast<std::uint64_t>(meta.st_size);
  std::vector<std::string> refused;
  std::string carry;
  while (end > 0) {
    std::uint64_t start = end >= kBlock ? end - kBlock : 0;
    std::string block(end - start, '\0');
    std::size_t got = 0;
    while (got < block.size()) {
      ssize_t n = ::pread(fd, block.data() + got, block.size() - got, static_cast<off_t>(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Err(paths::sys_error(log, errno));
      if (n == 0) break;  // the file shrank under us: read what is there
      got += static_cast<std::size_t>(n);
    }
    block.resize(got);
    // `carry` is the start of the block read before this one, which lies later in the file, so it
    // goes at the end.
    block += carry;
    carry.clear();
    std::string_view lines(block);
    // The first line may have begun in an earlier block, so it is held back up to its newline.
    // With no newline at all, the whole block is carried on. At offset 0 nothing precedes it and
    // every line is judged.
    if (start > 0) {
      auto nl = lines.find('\n');
      std::size_t head = nl == std::string_view::npos ? lines.size() : nl + 1;
      carry = std::string(lines.substr(0, head));
      lines.remove_prefix(head);
    }
    std::size_t stop = lines.size();
    // Walks the lines last to first. For "a\nb\n" the pieces are an empty one, "b", then "a".
    while (true) {
      auto nl = stop == 0 ? std::string_view::npos : lines.rfind('\n', stop - 1);
      std::size_t from = nl == std::string_view::npos ? 0 : nl + 1;
      auto piece = lines.substr(from, stop - from);
      if (!piece.empty()) {
        auto parsed = json_text::parse_or_discarded(piece);
        // A line that does not parse, such as one half written, is passed over and an older one
        // decides.
        if (!parsed.is_discarded()) {
          if (auto state = evaluate(parsed, refused)) return std::optional<Newest>{*state};
        }
      }
      if (nl == std::string_view::npos) break;
      stop = nl;
    }
    end = start;
  }
  return std::optional<Newest>{};
}

Result<std::optional<std::string>> send_text(const std::string& card, const std::string& project,
                                             const std::string& text, const std::optional<std::string>& lead) {
  // Resolved before anything is typed, so a project or card without a valid log path sends
  // nothing.
  auto log = paths::event_log(project, card);
  if (!log) return Err(log.error());
  auto sent = tmux::send_text(card, text, lead);
  if (!sent) return Err(sent.error());
  auto logged = mark(*log, "sent");
  // The text has already reached the agent, so a log failure comes back as a value; an error would
  // tell the caller that nothing was sent.
  if (!logged) return std::optional<std::string>{logged.error()};
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> interrupt(const std::string& card, const std::string& project,
                                             const std::optional<std::string>& agent) {
  // The agent's entry supplies what tmux needs to interrupt it, so an unknown agent fails before
  // the session is touched.
  auto entry = agents::get(agent.value_or("claude"));
  if (!entry) return Err(entry.error());
  auto log = paths::event_log(project, card);
  if (!log) return Err(log.error());
  auto done = tmux::interrupt(card, (*entry)->interrupt);
  if (!done) return Err(done.error());
  auto logged = mark(*log, "interrupted");
  if (!logged) return std::optional<std::string>{logged.error()};
  return std::optional<std::string>{};
}

Result<bool> has_agent(std::string_view card) { return tmux::has_session(card); }

Result<std::string> shell_name(std::string_view project, std::uint32_t tab) {
  // Tabs count from 1: project "web" with tab 2 gives "web-2".
  if (tab == 0) return Err("not a tab: 0");
  auto id = paths::name("project id", project);
  if (!id) return Err(id.error());
  return *id + "-" + std::to_string(tab);
}

Result<std::string> tmux_binary() {
  auto bin = tmux::binary();
  if (!bin) return Err(bin.error());
  return utf8::lossy(bin->string());
}

}  // namespace session
