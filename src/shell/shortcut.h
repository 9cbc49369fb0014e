#pragma once
/// Desktop-wide key combinations: grabbed on the X root window for every NumLock and CapsLock state, each press
/// and release sent to the registering page on its channel. A page's grabs end when it reloads or its window goes.

#include <string>

#include "commands.h"
#include "events.h"
#include "result.h"

namespace shell::shortcut {

/// The sentence when the desktop does not run on X11.
inline constexpr const char* kNotX11 = "global shortcuts need an X11 display, and this desktop session is not one";
/// The sentence when another program holds the combination.
inline constexpr const char* kTaken =
    "the X server refused the grab, because another program already holds this key combination";

/// Grabs `text` for the page of `window`; presses and releases go to `channel`.
Result<Ok> grab(const std::string& window, const std::string& text, const events::Channel& channel);

/// Releases `text` when it is grabbed.
void release(const std::string& text);

/// Releases every grab of the page of `window`.
void drop_owner(const std::string& window);

/// Registers "plugin:global-shortcut|register" and "|unregister" in `t`.
void register_ops(commands::Table& t);

}  // namespace shell::shortcut
