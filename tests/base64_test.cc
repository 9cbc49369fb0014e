/*
 * Checks Base64 in both directions, with zero, one and two padding characters, and the refusal of
 * malformed text.
 */
#include "base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesAndDecodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\x00\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64::encode(bytes), text);
    EXPECT_EQ(base64::decode(text), bytes) << text;
  }
  // Padding ends the text, so two padded pieces joined together are refused.
  for (const char* bad : {"Zg=", "Z===", "Zm9v!", "Zg==Zg==", "=Zg="}) EXPECT_FALSE(base64::decode(bad)) << bad;
}

}  // namespace
