/*
 * Builds OpenCode's card command and headless turn, and reads its login state and models from the
 * program's printed output. A card is steered mostly through environment variables returned next
 * to the command, while a turn gets its own config folder in the caller's environment and its
 * prompt over stdin. `models` is built on `asked`, which runs the program in the user's home and
 * treats a non-zero exit or a signal as no output.
 */
#include "agents/opencode.h"

#include <cstdint>
#include <sstream>
#include <utility>

#include "json_text.h"
#include "paths.h"
#include "utf8.h"

namespace agents::opencode {

namespace {

constexpr const char* kNoConfig = "an OpenCode card needs its config folder";

// The left name is the one that comes in, the right one the canonical name that `event` returns.
// Several incoming names may share one canonical name, so the table cannot be read backwards.
constexpr std::pair<std::string_view, std::string_view> kEvents[] = {
    {"dispose", "SessionEnd"},
    {"session.idle", "Stop"},
    {"session.error", "StopFailure"},
    {"morvex.started", "SessionStart"},
    {"session.status", "UserPromptSubmit"},
    {"permission.asked", "Notification"},
    {"permission.replied", "UserPromptSubmit"},
    {"tool.execute.after", "PostToolUse"},
};

// The number standing right before the first word that begins with `label`, on the first line
// that has such a word.
std::optional<std::uint64_t> count(const std::string& text, std::string_view label) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string before, word;
    bool has_before = false;
    while (words >> word) {
      if (word.starts_with(label)) {
        // This `break`, like those below, leaves only the word loop, so the search goes on with
        // the next line. For the label "credential", the line "2 credentials" gives 2, while
        // "credentials 2" gives nothing.
        if (!has_before) break;
        std::string_view n(before);
        if (!n.empty() && n.front() == '+') n.remove_prefix(1);
        // 4294967295 has ten digits, so this length limit keeps the sum below from overflowing 64
        // bits, and the later comparison then caps the value at 32 bits.
        if (n.empty() || n.size() > 10) break;
        std::uint64_t v = 0;
        bool digits = true;
        for (char c : n) {
          if (c < '0' || c > '9')
            digits = false;
          else
            v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (!digits || v > 4294967295ULL) break;
        return v;
      }
      before = word;
      has_before = true;
    }
  }
  return std::nullopt;
}

}  // namespace

Login logged_in() {
  auto ran = probe("opencode", "providers", "list");
  if (!ran) return Login::unknown;
  std::string text = utf8::lossy(ran->out);
  // The credential count must be found, or the output was not understood and the answer is
  // unknown. The environment count may be absent and then adds 0: "0 credentials" alone means no,
  // and with "1 environment" on another line it means yes.
  auto credentials = count(text, "credential");
  if (!credentials) return Login::unknown;
  auto sum = *credentials + count(text, "environment").value_or(0);
  return sum > 0 ? Login::yes : Login::no;
}

std::optional<std::string> asked(std::vector<std::string> args) {
  args.insert(args.begin(), "opencode");
  auto home = paths::home();
  // If the home folder cannot be found, an empty path is passed as the working folder instead of
  // giving up.
  auto ran = ask(std::move(args), {}, home ? *home : std::filesystem::path());
  if (!ran || ran->code != 0 || ran->signal != 0) return std::nullopt;
  return utf8::lossy(ran->out);
}

std::optional<std::string> models() {
  auto models = asked({"models"});
  if (!models) return std::nullopt;
  auto config = asked({"debug", "config"});
  // The default is an extra: if the config cannot be read, is not a JSON object or has no text
  // under `model`, the plain listing is returned.
  if (config) {
    auto doc = json_text::parse(*config);
    if (doc && doc->is_object() && doc->contains("model") && (*doc)["model"].is_string())
      return "default: " + (*doc)["model"].get<std::string>() + "\n" + *models;
  }
  return models;
}

Result<Launch> card(const Card& card) {
  auto config = card.text("config");
  if (!config) return Err(config.error());
  if (!*config) return Err(kNoConfig);
  bool resuming = card.resume && !card.resume->empty();
  bool prompted = card.prompt_file && !card.prompt_file->empty();
  // The folder is shared by every card; the card's own configuration and transcripts' folder come as variables.
  auto content = card.text("content");
  if (!content) return Err(content.error());
  auto sessions = card.text("sessions");
  if (!sessions) return Err(sessions.error());
  Launch out;
  out.pairs.emplace_back("OPENCODE_CONFIG_DIR", **config);
  if (*content) out.pairs.emplace_back("OPENCODE_CONFIG_CONTENT", **content);
  if (*sessions) out.pairs.emplace_back("MORVEX_OPENCODE_SESSIONS", **sessions);
  if (resuming) {
    // The checked id serves twice: as a variable here and as the `--session` argument below.
    auto id = value("session id", *card.resume);
    if (!id) return Err(id.error());
    out.pairs.emplace_back("MORVEX_OPENCODE_SESSION", *id);
    // A resumed card gets the path of its prompt file in a variable, a new one gets the prompt
    // through `--prompt` below. The two conditions exclude each other, so the prompt is not handed
    // over twice.
    if (prompted) out.pairs.emplace_back("MORVEX_OPENCODE_PROMPT", *card.prompt_file);
  }
  out.command = "opencode";
  if (resuming) out.command += " --session " + shquote(*card.resume);
  if (card.model && !card.model->empty()) {
    auto model = value("model", *card.model);
    if (!model) return Err(model.error());
    out.command += " --model " + shquote(*model);
  }
  if (!resuming && prompted) out.command += " --prompt=" + body(*card.prompt_file);
  return out;
}

Result<Spawn> turn(Pairs& env, const Chore& chore) {
  auto home = paths::ensured({"opencode-action"});
  if (!home) return Err(home.error());
  // The variable is set before the model check, so it stays in the caller's environment even when
  // the model is refused.
  set_var(env, "OPENCODE_CONFIG_DIR", home->string());
  Spawn out;
  out.args = {"run", "--format", "json", "--auto"};
  if (chore.model && !chore.model->empty()) {
    auto model = value("model", *chore.model);
    if (!model) return Err(model.error());
    out.args.push_back("--model");
    out.args.push_back(*model);
  }
  out.stdin_text = chore.prompt;
  return out;
}

std::string_view event(std::string_view name) {
  for (auto [from, to] : kEvents) {
    if (name == from) return to;
  }
  // An unknown name is returned as the caller's own view, so the result is valid only as long as
  // the text behind `name`.
  return name;
}

}  // namespace agents::opencode
