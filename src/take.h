#pragma once
/// The native side of a demo take: the take file named by `MORVEX_TAKE`, the window placed exactly,
/// and the steps the recorder writes beside the take. The web interface plays and records the take.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

namespace commands {
class Table;
}

namespace take {

using json = nlohmann::ordered_json;

inline constexpr std::string_view kNoTake = "No take is running.";
inline constexpr std::string_view kNoMainWindow = "no main window";
inline constexpr std::string_view kRecordedName = "recorded.yaml";

/// `demo_take`'s answer: {file, text, path}.
struct Take {
  std::string file;  // canonical, invalid UTF-8 replaced
  std::string text;
  std::string path;  // the adopted PATH, empty when unset or not Unicode
};
void to_json(json& j, const Take& t);

/// The `MORVEX_TAKE` path; none when unset, empty or not Unicode.
std::optional<std::filesystem::path> take_path();

/// The take file, or none when no take runs; "<path>: <system error>" when it cannot be read.
Result<std::optional<Take>> demo_take();

/// Writes `text` to recorded.yaml beside the take file, replacing it whole (a link there is replaced).
Result<Ok> write_recorded_steps(std::string_view text);

/// Main window geometry: logical position and inner size.
struct Placement {
  double x = 0, y = 0, width = 0, height = 0;
};

/// Checks a placement: finite, sizes 1 to 32767, positions within ±32767; the offending key otherwise.
std::optional<std::string> bad_placement(const Placement& p);

/// Sets how the main window is placed (the desktop shell); without it there is "no main window".
void set_placer(std::function<Result<Ok>(const Placement&)> placer);

void register_commands(commands::Table& t);

}  // namespace take
