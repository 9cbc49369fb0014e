#pragma once
/// Test hook: runs the script named by MORVEX_SELFTEST in a window once its page has loaded.
/// Compiled in only with MORVEX_TEST_HOOKS; otherwise attach() does nothing.

#include "shell/window.h"

namespace shell::selftest {

/// Arms the hook on `window` when MORVEX_SELFTEST is set.
void attach(Window& window);

}  // namespace shell::selftest
