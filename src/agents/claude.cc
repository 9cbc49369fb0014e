/*
 * Builds the invocations that start Claude Code and reads its login state from the JSON that
 * `claude auth status` prints. A card comes out as one shell string, so its values are quoted with
 * `shquote`; a turn and the assistant come out as argument lists, so their values pass `value`
 * instead and carry no shell quoting. Required paths are checked before any command is built, and
 * the first failed check is what the caller gets back. Nothing is kept between calls.
 */
#include "agents/claude.h"

#include "json_text.h"
#include "utf8.h"

namespace agents::claude {

namespace {

constexpr const char* kNoSettings = "a Claude Code session needs its settings file";
constexpr const char* kNoInstructions = "a Claude Code session needs its instructions file";
constexpr const char* kNoMcp = "a Claude Code session needs its MCP config";
constexpr const char* kTurnNoMcp = "a Claude Code turn needs its MCP config";
constexpr const char* kTalkNoSettings = "the assistant needs its settings file";
constexpr const char* kTalkNoInstructions = "the assistant needs its instructions file";
constexpr const char* kTalkNoMcp = "the assistant needs its MCP config";

// Appends the option and its checked value; false (with the error kept) when the check fails.
bool push_checked(std::vector<std::string>& args, const char* option, const char* what, const std::string& v,
                  std::string& error) {
  // The option is pushed only after its value has passed, so a failed check never leaves an option
  // without its value in `args`.
  auto ok = value(what, v);
  if (!ok) {
    error = ok.error();
    return false;
  }
  args.push_back(option);
  args.push_back(*ok);
  return true;
}

}  // namespace

// Only a JSON object with a boolean `loggedIn` counts as an answer. A failed probe, other output
// or another type gives unknown rather than no.
Login logged_in() {
  auto ran = probe("claude", "auth", "status");
  if (!ran) return Login::unknown;
  auto doc = json_text::parse(utf8::lossy(ran->out));
  if (!doc || !doc->is_object()) return Login::unknown;
  auto it = doc->find("loggedIn");
  if (it == doc->end() || !it->is_boolean()) return Login::unknown;
  return it->get<bool>() ? Login::yes : Login::no;
}

Result<Launch> card(const Card& card) {
  auto settings = card.text("settings");
  if (!settings) return Err(settings.error());
  auto instructions = card.text("instructions");
  if (!instructions) return Err(instructions.error());
  auto mcp = card.text("mcp");
  if (!mcp) return Err(mcp.error());
  // A successful `text` can still hold nothing: the result carries the read error, the optional
  // inside it an absent value. These three checks are what make the double dereferences below
  // valid.
  if (!*settings) return Err(kNoSettings);
  if (!*instructions) return Err(kNoInstructions);
  if (!*mcp) return Err(kNoMcp);

  std::string cmd = "claude --settings " + shquote(**settings) + " --append-system-prompt-file " +
                    shquote(**instructions) + " --mcp-config " + shquote(**mcp);
  if (card.model && !card.model->empty()) cmd += " --model " + shquote(*card.model);
  // An empty id would open Claude Code's session picker instead of starting the card.
  if (card.resume && !card.resume->empty()) cmd += " --resume " + shquote(*card.resume);
  // The `--` ends the options, so a prompt that starts with a dash is still read as the prompt.
  // What `body` returns goes in as it stands, without `shquote`.
  if (card.prompt_file && !card.prompt_file->empty()) cmd += " -- " + body(*card.prompt_file);
  return Launch{cmd, {{"CLAUDE_CODE_ADDITIONAL_DIRECTORIES_CLAUDE_MD", "1"}}};
}

Result<Spawn> turn(Pairs&, const Chore& chore) {
  if (!chore.mcp) return Err(kTurnNoMcp);
  Spawn out;
  std::string error;
  out.args = {"--permission-mode", "acceptEdits", "--output-format", "stream-json", "--verbose"};
  if (!push_checked(out.args, "--mcp-config", "mcp config path", *chore.mcp, error)) return Err(error);
  if (chore.model && !chore.model->empty() && !push_checked(out.args, "--model", "model", *chore.model, error))
    return Err(error);
  // The tool list has no fixed length: it runs until the next option, so the `--` further down
  // also keeps the prompt from being read as one more pattern. With `allow` holding "Read", the
  // tail is `-p --allowedTools mcp__morvex__* Read -- <prompt>`.
  out.args.push_back("-p");
  out.args.push_back("--allowedTools");
  out.args.push_back("mcp__morvex__*");
  if (chore.allow) {
    for (const auto& pattern : *chore.allow) {
      auto ok = value("tool pattern", pattern);
      if (!ok) return Err(ok.error());
      out.args.push_back(*ok);
    }
  }
  // Claude Code takes any word starting with "-" for an option, wherever it stands: a prompt that
  // opens with a Markdown list item would be refused, one like "--permission-mode=…" obeyed.
  out.args.push_back("--");
  out.args.push_back(chore.prompt);
  return out;
}

Result<Spawn> assistant(const Talk& talk) {
  if (!talk.settings) return Err(kTalkNoSettings);
  if (!talk.instructions) return Err(kTalkNoInstructions);
  if (!talk.mcp) return Err(kTalkNoMcp);
  Spawn out;
  std::string error;
  out.args = {"--print",        "--verbose",   "--output-format",           "stream-json",
              "--input-format", "stream-json", "--include-partial-messages"};
  // The `||` chain stops at the first failed check, so `error` holds the message of that one.
  if (!push_checked(out.args, "--settings", "settings path", *talk.settings, error) ||
      !push_checked(out.args, "--append-system-prompt-file", "instructions path", *talk.instructions, error) ||
      !push_checked(out.args, "--mcp-config", "mcp config path", *talk.mcp, error))
    return Err(error);
  if (talk.model && !talk.model->empty() && !push_checked(out.args, "--model", "model", *talk.model, error))
    return Err(error);
  if (talk.resume && !push_checked(out.args, "--resume", "session id", *talk.resume, error)) return Err(error);
  return out;
}

}  // namespace agents::claude
