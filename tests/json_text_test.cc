#include "json_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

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
      {"{oops",
       "parse error at line 1, column 2: syntax error while parsing object key - invalid literal; last "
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
  EXPECT_EQ(value.error(),
            "parse error at line 1, column 5000007: syntax error while parsing value - invalid string: "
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

// The same value as the library's own reader (kinds of number included), or the same sentence, for
// every form a text can take.
void expect_same_kind(const nlohmann::ordered_json& a, const nlohmann::ordered_json& b, const std::string& what) {
  ASSERT_EQ(a.type(), b.type()) << what;
  if (a.is_object()) {
    ASSERT_EQ(a.size(), b.size()) << what;
    auto i = a.begin();
    for (auto j = b.begin(); j != b.end(); ++i, ++j) {
      ASSERT_EQ(i.key(), j.key()) << what;
      expect_same_kind(i.value(), j.value(), what);
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k) expect_same_kind(a[k], b[k], what);
  }
}

void expect_as_library(const std::string& text) {
  std::string what = text.substr(0, 60);
  auto ours = json_text::parse(text);
  std::optional<nlohmann::ordered_json> theirs;
  std::string error;
  try {
    theirs = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    error = e.what();
  }
  if (!theirs) {
    ASSERT_FALSE(ours) << what;
    EXPECT_NE(error.find(ours.error().substr(0, 30)), std::string::npos) << what << ": " << ours.error();
    return;
  }
  ASSERT_TRUE(ours) << what << ": " << ours.error();
  EXPECT_EQ(ours->dump(), theirs->dump()) << what;
  expect_same_kind(*ours, *theirs, what);
}

TEST(JsonText, ReadsEveryFormAsTheLibraryDoes) {
  const std::string cases[] = {
      // Values, nesting, spacing.
      "{}",
      "[]",
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n",
      "true",
      "false",
      "null",
      "\"\"",
      R"({"id":"x","cmd":"c","args":{"data":"a\"b\\c\/d\b\f\n\r\t"}})",
      "[[[]],[{}]]",
      // A repeated key keeps its first place and takes the last value.
      R"({"a":1,"b":2,"a":3})",
      // Numbers: unsigned, negative, zero forms, floats, bounds of 64 bits and beyond, tiny ones.
      "0",
      "-0",
      "7",
      "-7",
      "0.5",
      "-0.0",
      "1e5",
      "1E+5",
      "2.5e-3",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1e308",
      "1e400",
      "-1e400",
      "1e-400",
      "123456789012345678901234567890",
      "01",
      "-",
      "1.",
      ".5",
      "1e",
      "+1",
      "[1 2]",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "nul",
      "truex",
      "",
      // Strings: escapes, surrogate pairs, lone or broken surrogates, control characters.
      R"("\u0041\u00e9\u20AC\ud83d\ude00")",
      R"("\u0000")",
      R"("\ud83d")",
      R"("\ude00")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\u12")",
      R"("\uZZZZ")",
      R"("\x")",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"abc",
      "\"abc\\",
      // UTF-8: well-formed sequences of each length, then overlong, surrogate, out-of-range and cut ones.
      "\"é€😀\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xC3\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "\"\xFF\"",
      // A byte order mark, a NUL outside strings, text after the value.
      "\xEF\xBB\xBF{\"a\":1}",
      std::string("[1]\0", 4),
      "{} x",
      "[1]]",
  };
  for (const auto& text : cases) expect_as_library(text);
  // A long text with every kind of escape, as a board written by a page carries.
  std::string big = "{\"id\":\"b\",\"args\":{\"data\":\"";
  for (int i = 0; i < 20000; ++i) big += "line \\\"" + std::to_string(i) + "\\\"\\tend é\\n";
  expect_as_library(big + "\"}}");
}

TEST(JsonText, PrettyIndentsByTwoAndReplacesWhatIsNotUtf8) {
  nlohmann::ordered_json value{{"name", "a\xFF"}, {"pages", 2}, {"list", {1}}};
  EXPECT_EQ(json_text::pretty(value),
            "{\n  \"name\": \"a\xEF\xBF\xBD\",\n  \"pages\": 2,\n  \"list\": [\n    1\n  ]\n}");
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
    lines.emplace_back(**line);
  }
  std::fclose(in);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "", big, "last"}));

  LineReader closed(-1);
  auto failed = closed.next();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Bad file descriptor");
}

// A reader with a cap hands back no line past it, only its length, and goes on with the next line:
// one within a block, one spanning many reads, one at the cap, and an unended last one.
TEST(LineReader, DropsLinesPastItsCap) {
  testkit::TempDir dir;
  const std::size_t cap = 1'500'000;
  const std::string at_cap(cap, 'a'), long_one(5'000'000, 'l');
  std::string text = "short\n" + std::string(cap + 1, 'o') + "\n" + at_cap + "\n" + long_one + "\nnext\n" + long_one;
  testkit::write_file(dir.path() / "in", text);
  FILE* in = std::fopen((dir.path() / "in").c_str(), "r");
  ASSERT_TRUE(in);
  LineReader reader(fileno(in), cap);
  std::vector<std::pair<std::string, std::size_t>> got;
  while (true) {
    auto line = reader.next();
    ASSERT_TRUE(line) << line.error();
    if (!*line) break;
    got.emplace_back(std::string(**line), reader.dropped());
  }
  std::fclose(in);
  using Got = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(got,
            (Got{{"short", 0}, {"", cap + 1}, {at_cap, 0}, {"", long_one.size()}, {"next", 0}, {"", long_one.size()}}));
}

// Raw bodies between lines: taken whole whatever they hold, and the lines after them still found.
TEST(LineReader, TakesBodiesBetweenLines) {
  testkit::TempDir dir;
  const std::string big(3'000'000, '"');
  const std::string nul("a\0b", 3), odd = "\xff\xfe not UTF-8";
  struct Part {
    const char* what;
    std::string body;
  } parts[] = {{"empty", ""}, {"NUL", nul}, {"newlines inside", "x\ny\n"}, {"bytes as they came", odd}, {"large", big}};
  std::string text;
  for (const auto& p : parts) text += std::string("head ") + p.what + "\n" + p.body;
  text += "after\nshort\nab";
  testkit::write_file(dir.path() / "in", text);
  FILE* in = std::fopen((dir.path() / "in").c_str(), "r");
  ASSERT_TRUE(in);
  LineReader reader(fileno(in));
  for (const auto& p : parts) {
    auto line = reader.next();
    ASSERT_TRUE(line && *line) << p.what;
    EXPECT_EQ(**line, std::string("head ") + p.what);
    auto body = reader.take(p.body.size());
    ASSERT_TRUE(body && *body) << p.what;
    EXPECT_EQ(**body, p.body) << p.what;
  }
  auto after = reader.next();
  ASSERT_TRUE(after && *after);
  EXPECT_EQ(**after, "after");
  auto line = reader.next();
  ASSERT_TRUE(line && *line);
  EXPECT_EQ(**line, "short");
  // The input ends before the count: nothing is handed out, and nothing is left.
  auto cut = reader.take(3);
  ASSERT_TRUE(cut);
  EXPECT_FALSE(*cut);
  auto end = reader.next();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  std::fclose(in);
}

}  // namespace
