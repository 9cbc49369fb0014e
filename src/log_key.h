#pragma once
/// The key that tells the assistant's lines from anyone else's: minted once a run, never written to a
/// file, handed only to the processes that write the assistant's log (in their environment), which
/// sign each line with it. A line's "sig" is the HMAC-SHA256 of the line's text without it.

#include <string>
#include <string_view>

namespace commands {
class Table;
}

namespace log_key {

/// The variable a writer of the assistant's log finds the key in.
inline constexpr const char* kVar = "MORVEX_LOG_KEY";

/// This run's key, 64 hex digits, minted on first use.
const std::string& key();

/// Uses `key` instead of a minted one (test builds, so a test can sign the lines it plays).
void use(std::string key);

/// HMAC-SHA256 of `text` under `key`, as 64 lower-case hex digits.
std::string hmac(std::string_view key, std::string_view text);

/// The one-line JSON object `line` ("{…}") with "sig" added as its last member.
std::string signed_line(std::string_view key, std::string_view line);

/// `log_key` -> this run's key.
void register_commands(commands::Table& t);

}  // namespace log_key
