#include "utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ChecksAndReplacesIllFormedParts) {
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"/home/ann/morvex", true, "/home/ann/morvex"},
      {"/home/\xc3\xa9t\xc3\xa9", true, "/home/\xc3\xa9t\xc3\xa9"},
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
      {"/a\xff/b", false, "/a\xef\xbf\xbd/b"},
      {"\xc3", false, "\xef\xbf\xbd"},
      // A cut multi-byte sequence is one replacement; the byte that broke it starts afresh.
      {"\xe2\x82x", false, "\xef\xbf\xbdx"},
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogates are not UTF-8
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                    // overlong form
      {"", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::valid(c.text), c.valid);
    EXPECT_EQ(utf8::lossy(c.text), c.lossy);
  }
}

}  // namespace
