/*
 * Prepares launches of the agy program. For a card session, card first records the work folders as
 * trusted in the settings file and then builds a shell command, quoting its values. For a headless
 * run, turn builds a plain argument list, where value rejects anything that looks like an option,
 * and passes the prompt as one JSON line on stdin. trust does its read, change and write under one
 * lock shared by the whole process.
 */
#include "agents/antigravity.h"

#include <algorithm>
#include <mutex>

#include "files.h"
#include "json_text.h"
#include "paths.h"
#include "utf8.h"

namespace agents::antigravity {

namespace {

constexpr const char* kNoConfig = "an Antigravity card needs its config folder";
constexpr std::string_view kNotObject = ": not an object";
constexpr std::string_view kNotList = ": trustedWorkspaces is not a list";

// Two card starts edit the one settings file; each read, change and write happens alone.
std::mutex& trust_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

Login logged_in() { return Login::unknown; }

Result<Ok> trust(const std::filesystem::path& settings, const std::vector<std::string>& folders) {
  std::lock_guard lock(trust_lock());
  auto text = files::read(settings);
  if (!text) return Err(text.error());
  json doc = json::object();
  if (*text) {
    // Written back whole below: a value nested past the reader's limit would overflow the stack there.
    auto parsed = json_text::parse(**text);
    if (!parsed) return Err(settings.string() + ": " + parsed.error());
    doc = std::move(*parsed);
  }
  if (!doc.is_object()) return Err(settings.string() + std::string(kNotObject));
  // Only this list is added to; other settings keep their values and order, because json is the
  // ordered type.
  if (!doc.contains("trustedWorkspaces")) doc["trustedWorkspaces"] = json::array();
  json& list = doc["trustedWorkspaces"];
  if (!list.is_array()) return Err(settings.string() + std::string(kNotList));
  bool added = false;
  for (const auto& folder : folders) {
    // Paths are compared as exact text, so "/a" and "/a/" count as two folders. Entries that
    // aren't strings are passed over and kept.
    bool known = std::any_of(list.begin(), list.end(), [&](const json& v) { return v.is_string() && v == folder; });
    if (known) continue;
    list.push_back(folder);
    added = true;
  }
  // With nothing new to add, the file isn't rewritten.
  if (!added) return Ok{};
  std::string out;
  // dump throws on a string that isn't valid UTF-8, which a folder name can be; the caller gets an
  // error and the file stays as it was.
  try {
    out = doc.dump(2);
  } catch (const json::exception& e) {
    return Err(settings.string() + ": " + e.what());
  }
  std::error_code ec;
  auto parent = settings.parent_path();
  std::filesystem::create_directories(parent, ec);
  if (ec) return Err(paths::sys_error(parent, ec.value()));
  return files::replace(settings, out);
}

Result<Launch> card(const Card& card) {
  auto config = card.text("config");
  if (!config) return Err(config.error());
  // The first check catches a value of the wrong type, this one a missing key.
  if (!*config) return Err(kNoConfig);
  auto home = paths::home();
  if (!home) return Err(home.error());
  std::vector<std::string> folders{card.cwd};
  folders.insert(folders.end(), card.others.begin(), card.others.end());
  // Must succeed before a command is returned, so a settings file that can't be read or updated
  // stops the launch.
  auto trusted = trust(*home / ".gemini" / "antigravity-cli" / "settings.json", folders);
  if (!trusted) return Err(trusted.error());
  // With config /c, one other folder /d and model m this gives: agy --add-dir '/c' --add-dir '/d'
  // --model 'm'. The working folder is only trusted above, not added here.
  std::string cmd = "agy --add-dir " + shquote(**config);
  for (const auto& dir : card.others) cmd += " --add-dir " + shquote(dir);
  if (card.model && !card.model->empty()) cmd += " --model " + shquote(*card.model);
  if (card.resume && !card.resume->empty()) cmd += " --conversation " + shquote(*card.resume);
  // The "=" keeps option and prompt in one shell word, so a prompt that begins with a dash isn't
  // taken for another option.
  if (card.prompt_file && !card.prompt_file->empty()) cmd += " --prompt-interactive=" + body(*card.prompt_file);
  return Launch{cmd, {}};
}

Result<Spawn> turn(Pairs&, const Chore& chore) {
  auto home = paths::ensured({"agy-action"});
  if (!home) return Err(home.error());
  Spawn out;
  out.args = {"--output-format",  "stream-json", "--input-format", "stream-json", "--dangerously-skip-permissions",
              "--print-timeout=0"};
  auto dir = value("folder", home->string());
  if (!dir) return Err(dir.error());
  out.args.insert(out.args.end(), {"--add-dir", *dir});
  if (chore.model && !chore.model->empty()) {
    auto model = value("model", *chore.model);
    if (!model) return Err(model.error());
    out.args.insert(out.args.end(), {"--model", *model});
  }
  json line = {{"event", "user"}, {"message", {{"role", "user"}, {"content", chore.prompt}}}};
  // Newlines in the prompt are escaped, so the message stays on one line and the final newline
  // ends it. Invalid UTF-8 is replaced instead of throwing. The prompt "hi" gives
  // {"event":"user","message":{"role":"user","content":"hi"}}.
  out.stdin_text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  return out;
}

std::string_view event(std::string_view name) { return name == "PreInvocation" ? "UserPromptSubmit" : name; }

std::optional<std::string> agy_models() {
  auto ran = ask({"agy", "models"});
  // ask filters out only failed starts and timeouts, so a bad exit code or a signal is checked
  // here before the output counts as a model list.
  if (!ran || ran->code != 0 || ran->signal != 0) return std::nullopt;
  return utf8::lossy(ran->out);
}

}  // namespace agents::antigravity
