#pragma once
/// The API-billing switch: whether agents receive the application's own API keys, and the variables that carry
/// them, which no child of this process gets from its environment.

#include <span>
#include <string_view>

#include "result.h"

namespace levers {

/// Each agent's API-key and API-setting variables, in the order its card session sets them.
inline constexpr std::string_view kClaudeVars[] = {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL",
                                                   "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX"};
inline constexpr std::string_view kCodexVars[] = {"OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_ACCESS_TOKEN",
                                                  "OPENAI_BASE_URL"};
inline constexpr std::string_view kGrokVars[] = {"XAI_API_KEY", "GROK_CODE_XAI_API_KEY",
                                                 "GROK_CLI_CHAT_PROXY_BASE_URL"};
inline constexpr std::string_view kAgyVars[] = {"GEMINI_API_KEY"};
inline constexpr std::string_view kOpencodeVars[] = {
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GOOGLE_GENERATIVE_AI_API_KEY", "XAI_API_KEY", "OPENROUTER_API_KEY"};

/// Every agent's variables above, each once: the ones no child inherits (an agent's own process is handed its
/// own by value, and only while billing is on for it).
std::span<const std::string_view> withheld();

/// `passLevers` of `active.json` when it is a boolean; false when the file or key is missing.
Result<bool> passed();

}  // namespace levers
