/*
 * Checks the tray menu and its tooltip as plain data, without a tray icon on screen. The menu
 * tests fill a tray::Menus value, pass it to tray_menu and compare the returned items, most of
 * them through lines(), which flattens each item to one string so that order, ids, ticks and
 * accelerators are compared together. The tooltip test works through the MORVEX_HOME environment
 * variable and a temporary folder. The last test goes through set_ticks, set_waiting and menus,
 * which share state that outlives each call, so it clears that state before it ends.
 */
#include "tray_menu.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

using testkit::ScopedEnv;
using tray::Kind;

// One line per item: "id|text|kind|enabled|checked|accel key".
std::vector<std::string> lines(const tray::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& i : menu.items) {
    // A separator becomes a bare "-", so its other fields are never compared.
    if (i.kind == Kind::separator) {
      out.push_back("-");
      continue;
    }
    std::string line = i.id + "|" + i.text + "|" + (i.kind == Kind::check ? "check" : "item") + "|" +
                       (i.enabled ? "on" : "off") + "|" + (i.checked ? "x" : "") + "|";
    // An item without an accelerator ends in a bare "|". Otherwise the modifier bits come first,
    // so "7:n" is the key n with the value 7.
    if (i.accel) line += std::to_string(i.accel->modifiers) + ":" + i.accel->key;
    out.push_back(line);
  }
  return out;
}

TEST(TrayMenu, NormalAndWaitingForms) {
  tray::Menus m;
  m.notify = true;
  m.shortcut = "CommandOrControl+Alt+Shift+N";
  // With no waiting text the menu has twelve entries and offers both ways to quit, "when agents
  // finish" and at once.
  auto normal = tray::tray_menu(m);
  EXPECT_FALSE(normal.error);
  EXPECT_EQ(lines(normal), (std::vector<std::string>{
                               "open|Open Morvex|item|on||",
                               "-",
                               "morvex://menu-notify|Notify when a card needs you|check|on|x|",
                               "morvex://menu-anywhere|File a task from anywhere|check|on||7:n",
                               "morvex://menu-check-update|Check for updates…|item|on||",
                               "morvex://menu-legal|Legal information|item|on||",
                               "morvex://menu-feedback|Send feedback…|item|on||",
                               "-",
                               "morvex://quit-when-finished|Quit when agents finish|item|on||",
                               "quit|Quit Morvex|item|on||2:q",
                               "-",
                               "stop-all|Stop all agents and quit|item|on||",
                           }));
  // The same value is reused with a quit pending. A disabled line with the waiting text and a
  // separator are put in front, and the two quit items give way to "Quit now" and "Cancel quit",
  // so twelve entries become fourteen. The swapped flags show that each tick follows its own
  // field, and the empty shortcut leaves the item without an accelerator.
  m.waiting = "Quit waits on x";
  m.notify = false;
  m.anywhere = true;
  m.shortcut = "";
  EXPECT_EQ(lines(tray::tray_menu(m)), (std::vector<std::string>{
                                           "waiting|Quit waits on x|item|off||",
                                           "-",
                                           "open|Open Morvex|item|on||",
                                           "-",
                                           "morvex://menu-notify|Notify when a card needs you|check|on||",
                                           "morvex://menu-anywhere|File a task from anywhere|check|on|x|",
                                           "morvex://menu-check-update|Check for updates…|item|on||",
                                           "morvex://menu-legal|Legal information|item|on||",
                                           "morvex://menu-feedback|Send feedback…|item|on||",
                                           "-",
                                           "morvex://quit-now|Quit now|item|on||",
                                           "morvex://cancel-quit|Cancel quit|item|on||",
                                           "-",
                                           "stop-all|Stop all agents and quit|item|on||",
                                       }));
}

// A bad shortcut still gives the whole menu (with the waiting line), only without that accelerator.
TEST(TrayMenu, BadShortcutDropsOnlyItsAccelerator) {
  tray::Menus m;
  m.shortcut = "Ctrl+Nope";
  m.waiting = "Quit waits on x";
  auto menu = tray::tray_menu(m);
  // The error travels beside the items rather than in place of them, so a caller has to look at
  // both.
  ASSERT_TRUE(menu.error);
  EXPECT_EQ(*menu.error, "\"Ctrl+Nope\" is no valid key combination: unknown key \"Nope\"");
  // Stops the test here on a wrong count, since the indexes below would otherwise read past the
  // end. Item 5 follows the waiting line, a separator, "open", another separator and the notify
  // item.
  ASSERT_EQ(menu.items.size(), 14u);
  EXPECT_EQ(menu.items[0].text, "Quit waits on x");
  EXPECT_EQ(menu.items[5].id, "morvex://menu-anywhere");
  EXPECT_FALSE(menu.items[5].accel);
}

TEST(TrayMenu, Tooltip) {
  testkit::TempDir dir("tt");
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_symlink(dir.path() / "real", dir.path() / "link");
  {
    // The home is given through a symlink, yet the tooltip must name the folder it resolves to.
    // Each ScopedEnv sits in its own block, so one is destroyed before the next is made.
    ScopedEnv home("MORVEX_HOME", (dir.path() / "link").string());
    EXPECT_EQ(*tray::tray_tooltip(std::nullopt),
              "Morvex — " + std::filesystem::canonical(dir.path() / "real").string());
    // A waiting text replaces the whole tooltip, folder included.
    EXPECT_EQ(*tray::tray_tooltip("Quit waits on a"), "Quit waits on a");
  }
  {
    ScopedEnv home("MORVEX_HOME", "");
    EXPECT_EQ(*tray::tray_tooltip(std::nullopt), "Morvex");
  }
  {
    testkit::write_file(dir.path() / "file", "x");
    // The path runs through a regular file, so it can never be a folder, and the tooltip comes
    // back as an error instead of text.
    ScopedEnv home("MORVEX_HOME", (dir.path() / "file" / "under").string());
    auto tip = tray::tray_tooltip(std::nullopt);
    ASSERT_FALSE(tip);
    EXPECT_TRUE(tip.error().starts_with("no state root to name the tray icon after: ")) << tip.error();
  }
}

TEST(TrayMenu, MenusKeepsWhatTheCommandsSet) {
  tray::set_ticks(true, false, "Alt+K");
  tray::set_waiting("Quit waits on y");
  auto m = tray::menus();
  EXPECT_TRUE(m.notify);
  EXPECT_FALSE(m.anywhere);
  EXPECT_EQ(m.shortcut, "Alt+K");
  EXPECT_EQ(m.waiting, "Quit waits on y");
  // Passing nullopt removes the waiting text.
  tray::set_waiting(std::nullopt);
  EXPECT_FALSE(tray::menus().waiting);
  tray::set_ticks(false, false, "");
}

}  // namespace
