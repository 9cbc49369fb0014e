#pragma once
/// The state root and the rules for names that become path parts or tmux names; the event-log and
/// work-folder paths, and measuring and removing a card's work folder.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.h"

namespace commands {
class Table;
}

namespace paths {

namespace fs = std::filesystem;

/// `MORVEX_HOME` (created, made canonical) when set, valid UTF-8 and non-empty, else `$HOME/.morvex`.
Result<fs::path> root();

/// The value of `HOME`; "HOME is not set" when it is unset or not valid UTF-8.
Result<fs::path> home();

/// The root joined with `parts`, created with all parents.
Result<fs::path> ensured(std::initializer_list<std::string_view> parts);

/// Checks an id (project, card, log, window): ASCII letters, digits, "-", "." and "_", not empty, not
/// starting with "-" or ".", no "..". "not a <what>: <text>" when it breaks the rule.
Result<std::string> name(std::string_view what, std::string_view text);

/// Checks a name that becomes one path part (repo names, content names): it may not be empty,
/// climb or nest. "not a <what>: <text>" otherwise.
Result<std::string> part(std::string_view what, std::string_view text);

/// Checks an environment variable name.
Result<Ok> env_name(std::string_view text);

/// "<path>: <system error> (os error <n>)", the shape of every wrapped operating-system error.
std::string sys_error(const fs::path& path, int err);

/// Said before a path that is not valid UTF-8, which the interface cannot hold.
inline constexpr std::string_view kNotUtf8Path = "not a UTF-8 path: ";

/// `projects/<project>/events/<log>.jsonl`; the events folder is created when the project's folder
/// is there (never the project's folder itself), the file is not.
Result<fs::path> event_log(std::string_view project, std::string_view log);

/// Makes the folder `name` inside `parent` only while `parent` is there: a late write for a project
/// being deleted fails instead of bringing its folder back. Answers `parent / name`.
Result<fs::path> make_inside(const fs::path& parent, std::string_view name);

/// `projects/<project>/work/<card>`; nothing is created.
Result<fs::path> work_dir(std::string_view project, std::string_view card);

/// Removes a file, link or folder without following links; a folder with its content only when
/// `recursive`, else only when empty.
Result<Ok> remove(const fs::path& path, bool recursive);

/// `remove` of the entry `name` of the folder open as `dir` (AT_FDCWD: the current one), shown as `shown`.
Result<Ok> remove_at(int dir, const std::string& name, bool recursive, const fs::path& shown);

/// Total size in bytes; links count with their own size and are never followed.
Result<std::uint64_t> size_of(const fs::path& path);

/// Size of a card's work folder.
Result<std::uint64_t> work_size(std::string_view project, std::string_view card);

/// Removes a card's work folder: all of it when `only` is none, else just the listed entries
/// (each folder after its content), then the folder itself if that left it empty.
Result<Ok> remove_work(std::string_view project, std::string_view card,
                       const std::optional<std::vector<std::string>>& only);

/// `work_size`, `remove_work` (paths_commands.cc).
void register_commands(commands::Table& t);

}  // namespace paths
