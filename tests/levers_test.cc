#include "levers.h"

#include <gtest/gtest.h>

#include "support/temp.h"
#include "support/tmux_fixture.h"

namespace {

TEST(Levers, ReadTheSwitchAndNameTheFileOfAnyFault) {
  testkit::TempDir root;
  testkit::ScopedEnv home("MORVEX_HOME", root.path().string());
  auto file = root.path() / "active.json";
  EXPECT_FALSE(*levers::passed()) << "no settings file";
  struct Case {
    const char* text;
    bool on;
    std::string error;
  } cases[] = {
      {R"({"passLevers":true})", true, ""},
      {R"({"passLevers":"yes"})", false, ""},
      {"[]", false, ""},
      {R"({"passLevers":true,"n":1e400})", false, file.string() + ": number overflow parsing '1e400'"},
  };
  for (const auto& c : cases) {
    testkit::write_file(file, c.text);
    auto on = levers::passed();
    if (c.error.empty()) {
      ASSERT_TRUE(on) << c.text << ": " << on.error();
      EXPECT_EQ(*on, c.on) << c.text;
    } else {
      ASSERT_FALSE(on) << c.text;
      EXPECT_EQ(on.error(), c.error);
    }
  }
}

}  // namespace
