/*
 * Checks the embedded web files against the build output: entries inflate to the bytes on disk,
 * lookups match whole paths only, and damaged data gives an empty result.
 */
#include "assets.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp.h"

namespace {

TEST(Assets, EveryFileInflatesToTheBytesTheWebBuildProduced) {
  auto dist = testkit::build_dir() / "web" / "dist";
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(assets::all().empty());
  for (const auto& entry : assets::all()) {
    SCOPED_TRACE(entry.path);
    auto plain = assets::inflate(entry);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, testkit::read_file(dist / (entry.path + 1)));
  }
}

TEST(Assets, IndexPageIsServedAsHtmlWithTheRootElement) {
  const assets::Entry* index = assets::find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(index->content_type, "text/html");
  auto html = assets::inflate(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<title>Morvex</title>"), std::string::npos);
  EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
}

TEST(Assets, LookupMissesUnknownAndPartialPaths) {
  for (const char* path : {"/nope.html", "", "/", "/index.htm", "index.html", "/index.html/"})
    EXPECT_EQ(assets::find(path), nullptr) << path;
  EXPECT_NE(assets::find("/panel.html"), nullptr);
  EXPECT_NE(assets::find("/morvex-logo.svg"), nullptr);
}

TEST(Assets, DamagedDataDoesNotInflate) {
  const unsigned char junk[] = {0xff, 0x00, 0x12, 0x34};
  assets::Entry bad{"/x", "text/plain", junk, sizeof junk, 10};
  EXPECT_FALSE(assets::inflate(bad).has_value());
}

}  // namespace
