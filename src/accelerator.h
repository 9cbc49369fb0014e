#pragma once
/// Key combination texts ("CommandOrControl+Alt+Shift+N", "CmdOrCtrl+Q"): the one parser behind the
/// tray menu's accelerators and the global shortcut. No GUI library: the key comes back as an X keysym
/// name, which GTK and X both look up.

#include <string>
#include <string_view>

#include "result.h"

namespace accelerator {

/// Modifier bits of a combination.
enum Modifier : unsigned {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

/// A parsed combination: modifiers and one key.
struct Accelerator {
  unsigned modifiers = 0;
  std::string key;  ///< X keysym name: "q", "space", "F5", "Page_Up"
  bool operator==(const Accelerator&) const = default;
};

inline constexpr std::string_view kInvalid = "\"{text}\" is no valid key combination: {why}";
inline constexpr std::string_view kEmptyPart = "an empty part";
inline constexpr std::string_view kNoKey = "no key after the modifiers";
inline constexpr std::string_view kTwoKeys = "more than one key";
inline constexpr std::string_view kUnknownKey = "unknown key \"{key}\"";
inline constexpr std::string_view kModifierTwice = "a modifier twice";

/// Parses `text`: modifiers and one key joined by "+", any case, the key last. On Linux "Cmd",
/// "Command" and "Super" are the Super key and "CmdOrCtrl" (or "CommandOrControl") is Control.
Result<Accelerator> parse(std::string_view text);

}  // namespace accelerator
