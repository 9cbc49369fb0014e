#include "commands.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

#include "environment.h"
#include "runtime.h"

namespace commands {
namespace {

// Fills "{name}"-style holes of a message template.
std::string fill(std::string_view pattern, std::initializer_list<std::pair<std::string_view, std::string_view>> holes) {
  std::string out(pattern);
  for (auto [hole, value] : holes) {
    std::string mark = "{" + std::string(hole) + "}";
    for (auto at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
      out.replace(at, mark.size(), value);
  }
  return out;
}

// How the decoder names a value it did not expect.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "boolean `" + v.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

std::string invalid_type(const json& v, std::string_view expected);

namespace {

// A decoder turns one JSON value into T or a message.
template <class T>
using Decoded = Result<T>;

// A NUL would pass every check and then end the text early in the C call that takes it.
constexpr std::string_view kNoNul = "a string without a NUL character";

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::string holds_nul(const json& v) { return "invalid value: " + describe(v) + ", expected " + std::string(kNoNul); }

// The first text (key or value) inside `v` that holds a NUL.
const json* nul_inside(const json& v, json& key) {
  if (v.is_string()) return has_nul(v.get_ref<const std::string&>()) ? &v : nullptr;
  if (v.is_array()) {
    for (const auto& item : v)
      if (const json* bad = nul_inside(item, key)) return bad;
  } else if (v.is_object()) {
    for (const auto& [k, item] : v.items()) {
      if (has_nul(k)) {
        key = k;
        return &key;
      }
      if (const json* bad = nul_inside(item, key)) return bad;
    }
  }
  return nullptr;
}

// Content is only checked here; Args::content then moves it out.
Decoded<bool> as_content(const json& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  return true;
}

Decoded<std::string> as_text(const json& v) {
  if (!v.is_string()) return Err(invalid_type(v, "a string"));
  if (has_nul(v.get_ref<const std::string&>())) return Err(holds_nul(v));
  return v.get<std::string>();
}

Decoded<bool> as_flag(const json& v) {
  if (!v.is_boolean()) return Err(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Decoded<double> as_number(const json& v) {
  if (!v.is_number()) return Err(invalid_type(v, "a number"));
  return v.get<double>();
}

// Unsigned integers up to `max`; floats (even whole ones) are refused, as the page sends integers.
template <class T>
Decoded<T> as_unsigned(const json& v) {
  constexpr auto max = std::numeric_limits<T>::max();
  const std::string expected = "an integer from 0 to " + std::to_string(max);
  if (v.is_number_unsigned() || v.is_number_integer()) {
    bool fits = v.is_number_unsigned()
                    ? v.get<std::uint64_t>() <= max
                    : v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
    if (!fits) return Err("invalid value: integer `" + v.dump() + "`, expected " + expected);
    return static_cast<T>(v.get<std::uint64_t>());
  }
  return Err(invalid_type(v, expected));
}

Decoded<std::vector<std::string>> as_list(const json& v) {
  if (!v.is_array()) return Err(invalid_type(v, "a list of strings"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto text = as_text(item);
    if (!text) return Err(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

Decoded<std::map<std::string, std::string>> as_map(const json& v) {
  if (!v.is_object()) return Err(invalid_type(v, "a map of strings"));
  std::map<std::string, std::string> out;
  for (const auto& [k, item] : v.items()) {
    if (has_nul(k)) return Err(holds_nul(json(k)));
    auto text = as_text(item);
    if (!text) return Err(text.error());
    out[k] = std::move(*text);
  }
  return out;
}

Decoded<json> as_object(const json& v) {
  if (!v.is_object()) return Err(invalid_type(v, "a JSON object"));
  json key;
  if (const json* bad = nul_inside(v, key)) return Err(holds_nul(*bad));
  return v;
}

Decoded<json> as_value(const json& v) {
  if (v.is_null()) return Err(invalid_type(v, "a value"));
  return v;
}

// A page's channel travels as {"$channel": <id>}.
constexpr const char* kChannelKey = "$channel";

}  // namespace

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

Args::Args(std::string command, json args, std::string window)
    : command_(std::move(command)), args_(std::move(args)), window_(std::move(window)) {}

void Args::fail(std::string_view key, std::string_view message) {
  if (failed_) return;
  failed_ = fill(kInvalidArgs, {{"key", key}, {"name", command_}, {"message", message}});
}

template <class T, class Decode>
std::optional<T> Args::read(std::string_view key, bool required, Decode decode) {
  if (failed_) return std::nullopt;
  const json* v = nullptr;
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) v = &*it;
  }
  if (!v || v->is_null()) {
    if (!required) return std::nullopt;
    if (!v) {
      fail(key, fill(kMissingKey, {{"name", command_}, {"key", key}}));
      return std::nullopt;
    }
  }
  Result<T> got = decode(*v);
  if (!got) {
    fail(key, got.error());
    return std::nullopt;
  }
  return std::move(*got);
}

std::string Args::text(std::string_view k) { return read<std::string>(k, true, as_text).value_or(""); }
std::string Args::content(std::string_view k) {
  if (!read<bool>(k, true, as_content)) return "";
  // Moved out, not copied: file content can be a whole board. A second read of the key finds it empty.
  return std::move(args_.find(k)->get_ref<std::string&>());
}
bool Args::flag(std::string_view k) { return read<bool>(k, true, as_flag).value_or(false); }
double Args::number(std::string_view k) { return read<double>(k, true, as_number).value_or(0); }
std::uint16_t Args::port(std::string_view k) {
  return read<std::uint16_t>(k, true, as_unsigned<std::uint16_t>).value_or(0);
}
std::uint16_t Args::size(std::string_view k) {
  return read<std::uint16_t>(k, true, as_unsigned<std::uint16_t>).value_or(0);
}
std::uint32_t Args::tab(std::string_view k) {
  return read<std::uint32_t>(k, true, as_unsigned<std::uint32_t>).value_or(0);
}
std::vector<std::string> Args::list(std::string_view k) {
  return read<std::vector<std::string>>(k, true, as_list).value_or(std::vector<std::string>{});
}
std::map<std::string, std::string> Args::map(std::string_view k) {
  return read<std::map<std::string, std::string>>(k, true, as_map).value_or(std::map<std::string, std::string>{});
}
json Args::object(std::string_view k) { return read<json>(k, true, as_object).value_or(json::object()); }
json Args::value(std::string_view k) { return read<json>(k, true, as_value).value_or(json()); }

events::Channel Args::channel(std::string_view k) {
  auto decode = [&](const json& v) -> Result<events::Channel> {
    auto id = v.is_object() ? v.find(kChannelKey) : v.end();
    bool ok = v.is_object() && id != v.end() && id->is_number_integer() && id->get<std::int64_t>() >= 0;
    if (!ok) return Err(invalid_type(v, "a channel"));
    return events::Channel{window_, id->get<std::uint64_t>()};
  };
  return read<events::Channel>(k, true, decode).value_or(events::Channel{});
}

std::optional<std::string> Args::opt_text(std::string_view k) { return read<std::string>(k, false, as_text); }
std::optional<bool> Args::opt_flag(std::string_view k) { return read<bool>(k, false, as_flag); }
std::optional<double> Args::opt_number(std::string_view k) { return read<double>(k, false, as_number); }
std::optional<std::uint16_t> Args::opt_port(std::string_view k) {
  return read<std::uint16_t>(k, false, as_unsigned<std::uint16_t>);
}
std::optional<std::uint16_t> Args::opt_size(std::string_view k) {
  return read<std::uint16_t>(k, false, as_unsigned<std::uint16_t>);
}
std::optional<std::uint32_t> Args::opt_tab(std::string_view k) {
  return read<std::uint32_t>(k, false, as_unsigned<std::uint32_t>);
}
std::optional<std::vector<std::string>> Args::opt_list(std::string_view k) {
  return read<std::vector<std::string>>(k, false, as_list);
}
std::optional<std::map<std::string, std::string>> Args::opt_map(std::string_view k) {
  return read<std::map<std::string, std::string>>(k, false, as_map);
}
std::optional<json> Args::opt_object(std::string_view k) { return read<json>(k, false, as_object); }
std::optional<json> Args::opt_value(std::string_view k) { return read<json>(k, false, as_value); }

void Table::add(std::string name, Runs runs, Body body, Env env) {
  rows_[std::move(name)] = Command{runs, std::move(body), env};
}

const Command* Table::find(std::string_view name) const {
  auto it = rows_.find(std::string(name));
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> Table::names() const {
  std::vector<std::string> out;
  for (const auto& [name, row] : rows_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

Table& table() {
  // Never destroyed: a worker running a command holds its row while the process exits.
  static Table* t = new Table;
  return *t;
}

namespace {

Reply run(const Command& row, Call& call) {
  // A command may read PATH or start children: it runs on the settled environment, unless its row says it does
  // neither (then what it reads of the environment it reads through `environment::var`).
  if (row.env == Env::settled) environment::await_settled();
  Args args(call.name, std::move(call.args), std::move(call.window));
  Reply reply = row.body(args);
  // A body that forgot its check still never answers as if its arguments were fine.
  if (!args) return args.error();
  return reply;
}

Reply not_found(const Call& call) { return Err(fill(kNotFound, {{"name", call.name}})); }

// The jobs `after_answer` was given during the call running on this thread; a call made inside a body has its own.
thread_local std::vector<std::function<void()>>* later = nullptr;

// Collects `after_answer`'s jobs while it lives and runs them as it goes.
class Later {
 public:
  Later() : outer_(later) { later = &jobs_; }
  ~Later() {
    later = outer_;
    for (auto& job : jobs_) job();
  }
  Later(const Later&) = delete;
  Later& operator=(const Later&) = delete;

 private:
  std::vector<std::function<void()>> jobs_;
  std::vector<std::function<void()>>* outer_;
};

// Never destroyed, like the worker pool: a worker holding a command may still reach them while the process exits.
std::function<void(std::function<void()>)>& post_main = *new std::function<void(std::function<void()>)>;

// Main commands that came while the environment was being settled, in the order they came.
struct Held {
  const Command* row;
  Call call;
  Done done;
};
std::mutex& held_lock = *new std::mutex;
std::deque<Held>& held = *new std::deque<Held>;

// On the main thread, once the environment is settled.
void run_held() {
  for (;;) {
    std::unique_lock l(held_lock);
    if (held.empty()) return;
    Held next = std::move(held.front());
    held.pop_front();
    l.unlock();
    Later after;
    next.done(run(*next.row, next.call));
  }
}

// Holds a main command back while the environment is settled, rather than blocking the main thread on it: every
// other call and every reply of the window goes through that thread. Later ones queue behind it, so they keep order.
bool hold(const Command* row, Call& call, Done& done) {
  if (row->env != Env::settled || !post_main) return false;
  std::unique_lock l(held_lock);
  if (held.empty() && !environment::pending()) return false;
  const bool first = held.empty();
  held.push_back({row, std::move(call), std::move(done)});
  l.unlock();
  if (first)
    runtime::spawn([] {
      environment::await_settled();
      post_main(run_held);
    });
  return true;
}

}  // namespace

void set_main_thread(std::function<void(std::function<void()>)> post) { post_main = std::move(post); }

void dispatch(const Table& table, Call call, Done done) {
  const Command* row = table.find(call.name);
  if (!row) return done(not_found(call));
  if (row->runs == Runs::main) {
    if (hold(row, call, done)) return;
    Later after;
    return done(run(*row, call));
  }
  runtime::spawn([row, call = std::move(call), done = std::move(done)]() mutable {
    Later after;
    done(run(*row, call));
  });
}

Reply call_here(const Table& table, Call call) {
  const Command* row = table.find(call.name);
  if (!row) return not_found(call);
  Later after;
  return run(*row, call);
}

void after_answer(std::function<void()> job) {
  if (later)
    later->push_back(std::move(job));
  else
    job();
}

}  // namespace commands
