#include "take.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "commands.h"
#include "environment.h"
#include "files.h"
#include "paths.h"
#include "utf8.h"

namespace take {

namespace fs = std::filesystem;

namespace {

constexpr double kMaxSide = 32767;

std::mutex placer_lock;
std::function<Result<Ok>(const Placement&)>& placer() {
  static std::function<Result<Ok>(const Placement&)> p;
  return p;
}

// Recorded steps are written one after another, so the last write is the last text.
std::mutex write_lock;

}  // namespace

void to_json(json& j, const Take& t) { j = json{{"file", t.file}, {"text", t.text}, {"path", t.path}}; }

std::optional<fs::path> take_path() {
  auto v = environment::var("MORVEX_TAKE");
  if (!v || v->empty() || !utf8::valid(*v)) return std::nullopt;
  return fs::path(*v);
}

Result<std::optional<Take>> demo_take() {
  auto path = take_path();
  if (!path) return std::optional<Take>();
  // The take's agents get the login shell's PATH; a start without a take answers at once.
  environment::await_settled();
  std::error_code ec;
  fs::path file = fs::canonical(*path, ec);
  if (ec) return Err(paths::sys_error(*path, ec.value()));
  auto text = files::read(file);
  if (!text) return Err(text.error());
  if (!*text) return Err(paths::sys_error(*path, ENOENT));
  auto p = environment::var("PATH");
  return std::optional<Take>(Take{utf8::lossy(file.string()), utf8::lossy(**text), p && utf8::valid(*p) ? *p : ""});
}

Result<Ok> write_recorded_steps(std::string_view text) {
  auto path = take_path();
  if (!path) return Err(std::string(kNoTake));
  std::lock_guard l(write_lock);
  // Readers see the old file or the new, never half; a link put there is replaced, not written through.
  return files::replace(path->parent_path() / kRecordedName, text, 0666, files::Link::replace);
}

std::optional<std::string> bad_placement(const Placement& p) {
  const std::pair<const char*, double> sides[] = {{"width", p.width}, {"height", p.height}};
  const std::pair<const char*, double> corner[] = {{"x", p.x}, {"y", p.y}};
  for (auto [key, v] : corner)
    if (!std::isfinite(v) || std::fabs(v) > kMaxSide) return key;
  for (auto [key, v] : sides)
    if (!std::isfinite(v) || v < 1 || v > kMaxSide) return key;
  return std::nullopt;
}

void set_placer(std::function<Result<Ok>(const Placement&)> p) {
  std::lock_guard l(placer_lock);
  placer() = std::move(p);
}

void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  using commands::Runs;
  t.add(
      "demo_take", Runs::main,
      [](Args&) -> Reply {
        auto found = demo_take();
        if (!found) return Err(found.error());
        return *found ? json(**found) : json();
      },
      commands::Env::any);
  t.add("place_window", Runs::main, [](Args& a) -> Reply {
    Placement p{a.number("x"), a.number("y"), a.number("width"), a.number("height")};
    if (!a) return a.error();
    if (!take_path()) return Err(std::string(kNoTake));
    // The window system asserts on a zero size and wraps far positions: only sane numbers reach it.
    if (auto key = bad_placement(p)) {
      a.fail(*key, "a finite number, sizes 1 to 32767 and positions within 32767");
      return a.error();
    }
    std::function<Result<Ok>(const Placement&)> place;
    {
      std::lock_guard l(placer_lock);
      place = placer();
    }
    if (!place) return Err(std::string(kNoMainWindow));
    auto placed = place(p);
    if (!placed) return Err(placed.error());
    return json();
  });
  t.add("write_recorded_steps", Runs::main, [](Args& a) -> Reply {
    auto text = a.text("text");
    if (!a) return a.error();
    auto written = write_recorded_steps(text);
    if (!written) return Err(written.error());
    return json();
  });
}

}  // namespace take
