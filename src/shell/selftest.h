#pragma once
/// Test hooks, compiled in only with MORVEX_TEST_HOOKS (off for packages); without it every
/// function here does nothing.
/// - MORVEX_SELFTEST=<script>: runs the script in the main window once its page has loaded and
///   writes its result to <state root>/selftest/<label>.json.
/// - --automation: lets WebKitWebDriver drive the main window.
/// - the updater's test options (updater/test_options.h): a test's own update server, key and target.
/// - a few commands the self-tests call ("selftest_*").
/// - MORVEX_TEST_LOG_KEY=<key>: the run's key of the assistant's log, so a test can sign the lines it plays.
/// - MORVEX_TEST_MISSING=<served path>[,<served path>…]: the scheme answers those files as missing, so a test sees
///   how the page copes with a module that does not load.
/// - MORVEX_TEST_SERVED=<file>: the scheme appends a line to the file for every request it answers: the wall-clock
///   time in ms, the status and the address, so a test sees what the page fetched and when.
/// - MORVEX_TEST_CALLS=<file>: the bridge appends a line to the file for every call it receives: the wall-clock time
///   in ms, the command and the `path` argument when there is one, so a test sees what the page asked for and when.
/// - MORVEX_TEST_READY=<file>: the app appends a line to the file when something a person could use becomes ready
///   ("shortcut <combination>" once a global shortcut is held), so a test presses it then rather than after a guess.

#include <webkit2/webkit2.h>

#include <string>

#include "commands.h"
#include "shell/window.h"
#include "updater/updater.h"

namespace shell::selftest {

/// Reads the hook switches from the desktop role's arguments.
void parse_args(int argc, char** argv);

/// Whether the app runs under WebKitWebDriver.
bool automation();

/// The updater's configuration with the test's updater options applied.
updater::Config updater_config(updater::Config config);

/// Sets up the shared web context (automation, when asked for).
void setup_context(WebKitWebContext* context);

/// Arms the self-test on `window` when MORVEX_SELFTEST is set.
void attach(Window& window);

/// Whether the scheme is to answer the file at `path` ("/assets/x.js") as missing.
bool withheld(const std::string& path);

/// Notes an answered request in the MORVEX_TEST_SERVED file.
void note_served(const std::string& uri, int status);

/// Notes a received call in the MORVEX_TEST_CALLS file.
void note_call(const std::string& cmd, const nlohmann::ordered_json& args);

/// Notes in the MORVEX_TEST_READY file that `what` is ready.
void note_ready(const std::string& what);

/// Registers the test-only commands.
void register_commands(commands::Table& t);

}  // namespace shell::selftest
