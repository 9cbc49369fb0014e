#pragma once
/// The desktop application: start-up and the one exit path (`show_window` lives with the windows).

namespace shell {

/// Ends the app with `code` through the exit path (markers removed, children reaped). Any thread.
void exit_app(int code);

/// Ends the app through the exit path, then starts the program again in this process: the updated
/// AppImage when this copy is one, else this executable, once the single-instance name is free.
void restart_app();

}  // namespace shell
