#pragma once
/// Hands a page's call to the command table (or, for "plugin:<facility>|<op>", to the shell's own
/// operations) and sends the answer back through the calling window's outbox. Also the events sink
/// of the desktop: events and channel messages go to the windows' outboxes.

#include "shell/bridge.h"

namespace shell {
struct Window;
}

namespace shell::dispatch {

/// Answers one call of `window`'s page.
void call(Window& window, bridge::Call call);

/// Installs the sink that delivers native events and channel messages to the windows.
void install_sink();

}  // namespace shell::dispatch
