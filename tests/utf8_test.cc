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
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong form
      {"", true, ""},
      // ASCII runs are checked by the word: what follows or breaks one at any offset is still seen.
      {"abcdefgh\xff", false, "abcdefgh\xef\xbf\xbd"},
      {"abcdefg\xc3", false, "abcdefg\xef\xbf\xbd"},
      {"abcdefghijklmno\xc3\xa9"
       "abcdefgh\xe2\x82",
       false,
       "abcdefghijklmno\xc3\xa9"
       "abcdefgh\xef\xbf\xbd"},
      {"abcdefghijklmnop\xf0\x9f\x98\x80"
       "ab",
       true,
       "abcdefghijklmnop\xf0\x9f\x98\x80"
       "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::valid(c.text), c.valid);
    EXPECT_EQ(utf8::lossy(c.text), c.lossy);
    EXPECT_EQ(utf8::made_valid(std::string(c.text)), c.lossy);
  }
}

TEST(Utf8, DecodeGivesTheCodePointOfEachLength) {
  struct Case {
    std::string text;
    char32_t code;
  } cases[] = {
      {"z", U'z'},
      {"\x7f", 0x7F},
      {"\xc3\xa9", 0xE9},
      {"\xe2\x82\xac", 0x20AC},
      {"\xef\xbf\xbf", 0xFFFF},
      {"\xf0\x9f\x98\x80", 0x1F600},
      {"\xf4\x8f\xbf\xbf", 0x10FFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int n = utf8::sequence(c.text, 0);
    ASSERT_EQ(n, static_cast<int>(c.text.size()));
    EXPECT_EQ(utf8::decode(c.text, 0, n), c.code);
  }
}

TEST(Utf8, LowerFoldsUnicodeCaseAndKeepsIllFormedBytes) {
  struct Case {
    std::string text, lower;
  } cases[] = {
      {"Alpha BETA", "alpha beta"},
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // Été
      {"\xce\xa3\xd0\x96", "\xcf\x83\xd0\xb6"},    // ΣЖ
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},    // Deseret, four bytes
      {"A\xff"
       "B\xc3\x89",
       "a\xff"
       "b\xc3\xa9"},     // a stray byte stays, the rest folds
      {"\xc3", "\xc3"},  // a cut sequence stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(utf8::lower(c.text), c.lower);
  }
}

}  // namespace
