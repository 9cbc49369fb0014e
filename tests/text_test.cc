#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Unicode white space at the ends and between words; stray bytes count as text, never as space.
TEST(Text, TrimAndCollapseKnowUnicodeSpaceAndKeepStrayBytes) {
  struct Case {
    std::string text, trimmed, collapsed;
  } cases[] = {
      {"  plain  words ", "plain  words", "plain words"},
      {"\xc2\xa0no-break\xc2\xa0", "no-break", "no-break"},                                // U+00A0
      {"\xe3\x80\x80wide\xe3\x80\x80gap\xe2\x80\xa8", "wide\xe3\x80\x80gap", "wide gap"},  // U+3000, U+2028
      {"\t\xff \xc3 ", "\xff \xc3", "\xff \xc3"},  // a stray byte, a cut sequence
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xe2\x80\x83 \n", "", ""},  // U+2003 and ASCII only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::trim(c.text), c.trimmed);
    EXPECT_EQ(text::collapse(c.text), c.collapsed);
  }
}

// What programs print: only ASCII white space is trimmed, so a no-break space they print stays.
TEST(Text, TrimAsciiTakesOnlyAsciiSpace) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {" \t\r\n\f\vsession-1\n", "session-1"},
      {"a b", "a b"},
      {"\xc2\xa0kept\xc2\xa0\n", "\xc2\xa0kept\xc2\xa0"},
      {" \n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text::trim_ascii(c.text), c.trimmed);
  }
}

}  // namespace
