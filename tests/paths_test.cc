#include "paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, IdRule) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"a1b2c3d4", true}, {"card_1.x-y", true}, {"A", true}, {"", false},     {"-x", false},
      {"a..b", false},    {"..", false},        {"a/b", false}, {"a b", false}, {"é", false},
      {"a.b", true},      {"x-", true},
  };
  for (const auto& c : cases) {
    auto r = paths::name("card id", c.text);
    EXPECT_EQ(r.ok(), c.ok) << '"' << c.text << '"';
    if (!c.ok) { EXPECT_EQ(r.error(), std::string("not a card id: ") + c.text); }
  }
}

TEST(Paths, EnvNameRule) {
  EXPECT_TRUE(paths::env_name("MORVEX_FIELD_X1"));
  EXPECT_TRUE(paths::env_name("_a"));
  EXPECT_EQ(paths::env_name("1A").error(), "not an environment variable name: 1A");
  EXPECT_FALSE(paths::env_name(""));
  EXPECT_FALSE(paths::env_name("A-B"));
}

TEST(Paths, RootIsTheCanonicalMorvexHome) {
  auto root = paths::root();
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(*root, std::filesystem::canonical(std::getenv("MORVEX_HOME")));
}

}  // namespace
