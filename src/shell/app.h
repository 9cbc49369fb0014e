#pragma once
/// The desktop application: start-up and the one exit path (`show_window` lives with the windows).

namespace shell {

/// Ends the app with `code` through the exit path (markers removed, children reaped). Any thread.
void exit_app(int code);

}  // namespace shell
