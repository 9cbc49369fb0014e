#pragma once
/// The desktop's side of quitting: the two dialogs and the exit, handed to the quit module as hooks.

namespace shell::quit_dialogs {

inline constexpr const char* kHungTitle = "The window is not responding";
inline constexpr const char* kHungMessage =
    "Quit needs the window, and the window has not answered.\n\nStop all agents and quit ends every agent this "
    "Morvex started. It ends the ones still working too. Then Morvex quits.";
inline constexpr const char* kHungConfirm = "Stop all agents and quit";
inline constexpr const char* kHungCancel = "Keep waiting";
inline constexpr const char* kFailedTitle = "Could not stop every agent";
inline constexpr const char* kFailedMessage = "Morvex is still running.\n\n";

/// Installs the hooks: dialogs shown on the main thread, the exit through the app's exit path.
void install();

}  // namespace shell::quit_dialogs
