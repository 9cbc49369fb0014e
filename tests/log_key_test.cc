/*
 * Checks how log lines are signed: the HMAC in lower-case hex, a 64-digit key that stays the same
 * for the whole process, and the signature added as the last field of the JSON object.
 */
#include "log_key.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// RFC 4231's cases for HMAC-SHA-256: a short key, a text key, and a key longer than a block.
TEST(LogKey, HmacMatchesTheStandardVectors) {
  struct Case {
    std::string key, text, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_key::hmac(c.key, c.text), c.mac) << c.text;
}

TEST(LogKey, OneKeyARunAndTheSignatureLast) {
  const std::string& key = log_key::key();
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{64}")));
  // The same address means one stored key, so references handed out earlier stay valid.
  EXPECT_EQ(&log_key::key(), &key);
  EXPECT_EQ(log_key::key(), key);
  std::string line = R"({"at":1,"morvex":{"type":"propose"}})";
  // The signature covers the line as it was before `sig` went in, closing brace included.
  EXPECT_EQ(log_key::signed_line("k", line),
            R"({"at":1,"morvex":{"type":"propose"},"sig":")" + log_key::hmac("k", line) + "\"}");
}

}  // namespace
