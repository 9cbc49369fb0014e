#include "json_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "line_reader.h"
#include "support/temp.h"

namespace {

std::string nested(std::size_t depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonText, AnyTextGivesAValueOrASentence) {
  struct Case {
    std::string text;
    std::string error;  // empty when the text parses
  } cases[] = {
      {R"({"a":[1,"x"]})", ""},
      {"1e400", "number overflow parsing '1e400'"},
      {R"({"id":1,"params":{"n":-1e400}})", "number overflow parsing '-1e400'"},
      {"1e308", ""},
      {nested(json_text::kMaxDepth), ""},
      {nested(json_text::kMaxDepth + 1),
       "parse error at line 1, column 513: syntax error while parsing value - nesting deeper than 512 levels"},
      {"\n" + std::string(100000, '{'),
       "parse error at line 2, column 513: syntax error while parsing value - nesting deeper than 512 levels"},
      // Brackets inside strings do not nest, escaped quotes included.
      {"[\"" + std::string(1000, '[') + "\\\"\\\\\"]", ""},
      {"{oops", "parse error at line 1, column 2: syntax error while parsing object key - invalid literal; last "
                "read: '{o'; expected string literal"},
  };
  for (const auto& c : cases) {
    auto value = json_text::parse(c.text);
    std::string what = c.text.substr(0, 40);
    if (c.error.empty()) {
      EXPECT_TRUE(value) << what << ": " << value.error();
      EXPECT_FALSE(json_text::parse_or_discarded(c.text).is_discarded()) << what;
    } else {
      ASSERT_FALSE(value) << what;
      EXPECT_EQ(value.error(), c.error) << what;
      EXPECT_TRUE(json_text::parse_or_discarded(c.text).is_discarded()) << what;
    }
  }
}

TEST(JsonText, LongQuotesOfTheInputAreCut) {
  std::string open = "{\"a\":\"" + std::string(5'000'000, 'x');
  auto value = json_text::parse(open);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "parse error at line 1, column 5000007: syntax error while parsing value - invalid string: "
                           "missing closing quote; last read: '\"" +
                               std::string(79, 'x') + "…'");
  // Cut between whole characters.
  value = json_text::parse("\"" + std::string(79, 'x') + "é" + std::string(100, 'y'));
  ASSERT_FALSE(value);
  EXPECT_NE(value.error().find("last read: '\"" + std::string(79, 'x') + "…'"), std::string::npos) << value.error();
  value = json_text::parse(std::string(200, '1') + "e99999");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "number overflow parsing '" + std::string(80, '1') + "…'");
}

// Lines of a pipe: long ones whole, the last one without "\n", blank ones kept.
TEST(LineReader, SplitsAtNewlines) {
  testkit::TempDir dir;
  std::string big(3'000'000, 'b');
  std::string text = "one\n\n" + big + "\nlast";
  testkit::write_file(dir.path() / "in", text);
  FILE* in = std::fopen((dir.path() / "in").c_str(), "r");
  ASSERT_TRUE(in);
  LineReader reader(fileno(in));
  std::vector<std::string> lines;
  while (true) {
    auto line = reader.next();
    ASSERT_TRUE(line) << line.error();
    if (!*line) break;
    lines.push_back(**line);
  }
  std::fclose(in);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", big, "last"}));

  LineReader closed(-1);
  auto failed = closed.next();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Bad file descriptor");
}

}  // namespace
