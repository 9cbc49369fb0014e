#include "utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidAndLossy) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", true, "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + R + "b"},
      {"\xC3", false, R},
      {"\xE2\x82", false, R},                // one truncated sequence, one replacement
      {"\xE0\x80\x80", false, R + R + R},    // overlong
      {"\xED\xA0\x80", false, R + R + R},    // surrogate
      {"\xF4\x90\x80\x80", false, R + R + R + R},  // beyond U+10FFFF
      {"\xF0\x9F\x98" "x", false, R + "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::valid(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8::lossy(c.bytes), c.lossy) << c.bytes;
  }
}

}  // namespace
