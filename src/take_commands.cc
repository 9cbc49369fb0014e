// The demo-take commands of the command table.
#include "commands.h"
#include "take.h"

namespace take {

// The handlers lean on the functions of take.h and turn their failures into error replies; the two
// with nothing to report answer JSON null.
void register_commands(commands::Table& t) {
  using commands::Args;
  using commands::Reply;
  using commands::Runs;
  t.add(
      "demo_take", Runs::main,
      [](Args&) -> Reply {
        auto found = demo_take();
        if (!found) return Err(found.error());
        // No running take is a normal answer, JSON null, and not an error.
        return *found ? json(**found) : json();
      },
      commands::Env::any);
  t.add("place_window", Runs::main, [](Args& a) -> Reply {
    Placement p{a.number("x"), a.number("y"), a.number("width"), a.number("height")};
    // The arguments are read first and checked once here, so a bad one is reported before the take
    // or the placer is looked at.
    if (!a) return a.error();
    if (!take_path()) return Err(std::string(kNoTake));
    // The window system asserts on a zero size and wraps far positions: only sane numbers reach it.
    if (auto key = bad_placement(p)) {
      a.fail(*key, "a finite number, sizes 1 to 32767 and positions within 32767");
      return a.error();
    }
    std::function<Result<Ok>(const Placement&)> place;
    {
      // The placer is copied under the lock and called after its release, so a slow placement does
      // not hold up set_placer.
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
