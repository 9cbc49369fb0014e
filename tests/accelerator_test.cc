/*
 * Runs `parse` over two tables, one of texts it must accept with the modifier bits and key name
 * they give, one of texts it must refuse with the exact message.
 */
#include "accelerator.h"

#include <gtest/gtest.h>

namespace {

using accelerator::Accelerator;
using namespace accelerator;

TEST(Accelerator, ParsesTheFormsPeopleAndTheSettingsWrite) {
  struct Case {
    const char* text;
    Accelerator want;
  };
  // Modifiers add up as bits, and spaces around the plus signs do not count. Several spellings
  // share one result: "KeyK" gives "k", "Digit7" gives "7", and "/" gives "slash". A key alone,
  // such as "Escape", is valid with no modifier bits.
  for (const Case& c : std::initializer_list<Case>{
           {"CmdOrCtrl+Q", {kControl, "q"}},
           {"CommandOrControl+Alt+Shift+N", {kControl | kAlt | kShift, "n"}},
           {"ctrl + shift + space", {kControl | kShift, "space"}},
           {"Super+F12", {kSuper, "F12"}},
           {"Cmd+KeyK", {kSuper, "k"}},
           {"Alt+Digit7", {kAlt, "7"}},
           {"Control+PageDown", {kControl, "Page_Down"}},
           {"Option+/", {kAlt, "slash"}},
           {"Escape", {0, "Escape"}},
           {"Shift+Plus", {kShift, "plus"}},
       }) {
    auto got = parse(c.text);
    // Stops the test at the first refused text, since `*got` below needs a value.
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(Accelerator, RefusesWithOneSentence) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The reason depends on where parsing fails: "Ctrl+Shift" ends without a key, while in
  // "Ctrl+Q+Shift" the key is already taken, so even a modifier after it counts as a second key.
  for (const Case& c : std::initializer_list<Case>{
           {"", "\"\" is no valid key combination: an empty part"},
           {"Ctrl+", "\"Ctrl+\" is no valid key combination: an empty part"},
           {"Ctrl+Shift", "\"Ctrl+Shift\" is no valid key combination: no key after the modifiers"},
           {"Ctrl+Q+W", "\"Ctrl+Q+W\" is no valid key combination: more than one key"},
           {"Ctrl+Q+Shift", "\"Ctrl+Q+Shift\" is no valid key combination: more than one key"},
           {"Ctrl+Ctrl+Q", "\"Ctrl+Ctrl+Q\" is no valid key combination: a modifier twice"},
           {"Hyper+Q", "\"Hyper+Q\" is no valid key combination: unknown key \"Hyper\""},
           {"Ctrl+F25", "\"Ctrl+F25\" is no valid key combination: unknown key \"F25\""},
           {"not a shortcut", "\"not a shortcut\" is no valid key combination: unknown key \"not a shortcut\""},
       }) {
    auto got = parse(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
