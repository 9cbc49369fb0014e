/*
 * Checks a frame that carries large texts outside the JSON of an answer: one JSON line with a byte
 * count for each text under "raw", then the bytes themselves. take moves the named texts out of
 * the answer, framed joins the line and the bytes, and read_back plays the receiver. The measure
 * is the same answer sent wholly as JSON: a receiver must end up with equal values either way.
 */
#include "raw_answer.h"

#include <gtest/gtest.h>

namespace {

using json = nlohmann::ordered_json;
using namespace std::string_literals;

// What a reader of the frame gets back: the answer line's record and each text cut from the bytes after it, put
// back under its name; the frame must end right after the last text.
json read_back(const std::string& frame) {
  // JSON text escapes line breaks inside strings, so the first one in the frame ends the record,
  // whatever the texts hold.
  auto nl = frame.find('\n');
  EXPECT_NE(nl, std::string::npos);
  json line = json::parse(frame.substr(0, nl));
  std::size_t at = nl + 1;
  if (line.contains("raw")) {
    // The texts follow each other with no separator, so the order of the counts matters. With
    // {"stderr":3,"stdout":4} the first three bytes are stderr and the next four stdout.
    for (const auto& [name, count] : line["raw"].items()) {
      auto n = count.get<std::size_t>();
      EXPECT_LE(at + n, frame.size()) << name;
      line["ok"][name] = frame.substr(at, n);
      at += n;
    }
    line.erase("raw");
  }
  EXPECT_EQ(at, frame.size());
  return line;
}

// The same answer as plain JSON text, as every caller got it before.
json through_json(const json& line) { return json::parse(line.dump(-1, ' ', false, json::error_handler_t::replace)); }

TEST(RawAnswer, ATakenTextReadsBackAsTheJsonTextWouldGiveIt) {
  std::string large;
  // The s suffix keeps the NUL that ends each piece; a plain literal would stop before it.
  for (int i = 0; large.size() < 3'000'000; ++i)
    large += "src/dir" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".ts\0"s;
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"NUL-ended pieces", "a\0b\0\0c\0"s},
      {"only NULs", "\0\0\0"s},
      {"not UTF-8 (a lone byte, a cut sequence, a surrogate)", "a\xff/b\0\xe2\x82x\0\xed\xa0\x80\0"s},
      {"well-formed multi-byte", "\xc3\xa9t\xc3\xa9\0\xf0\x9f\x98\x80\0"s},
      {"a line break and quotes", "say \"hi\"\nback\\slash\n"},
      {"one reader's chunk exactly", std::string(65536, 'x')},
      {"the writer's queue exactly", std::string(1 << 20, 'y')},
      {"one byte over", std::string((1 << 20) + 1, 'z')},
      {"large listing", large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json answer = {{"code", 0}, {"stdout", c.text}, {"stderr", "warn\xff"}};
    // Made before take, which removes stdout from the answer.
    json plain = through_json({{"id", 7}, {"ok", answer}});
    auto taken = raw_answer::take(answer, {"stdout"});
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(answer, (json{{"code", 0}, {"stderr", "warn\xff"}}));
    std::string frame = raw_answer::framed({{"id", 7}, {"ok", std::move(answer)}}, std::move(taken));
    json back = read_back(frame);
    EXPECT_EQ(back["id"], 7);
    // Plain JSON replaces invalid bytes, so the frame must carry them replaced as well, and count
    // them so: a lone FF becomes the three bytes EF BF BD.
    EXPECT_EQ(back["ok"]["stdout"], plain["ok"]["stdout"]);
    EXPECT_EQ(back["ok"]["stderr"], plain["ok"]["stderr"]);
    EXPECT_EQ(back["ok"]["code"], 0);
  }
}

TEST(RawAnswer, OnlyNamedTextMembersAreTakenInTheOrderAsked) {
  json answer = {{"code", 0}, {"stdout", "out\0"s}, {"stderr", "err"}, {"list", {"a"}}};
  // Names that are absent or whose value is no text are passed over and stay in the answer. stderr
  // comes first because it was asked for first, though the answer holds stdout before it.
  auto taken = raw_answer::take(answer, {"stderr", "missing", "code", "list", "stdout"});
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], (std::pair{"stderr"s, "err"s}));
  EXPECT_EQ(taken[1], (std::pair{"stdout"s, "out\0"s}));
  EXPECT_EQ(answer, (json{{"code", 0}, {"list", {"a"}}}));
  // Counts are bytes, with the NUL included: "out\0" is 4.
  EXPECT_EQ(raw_answer::counts(taken).dump(), R"({"stderr":3,"stdout":4})");
  json back = read_back(raw_answer::framed({{"id", "x"}, {"ok", answer}}, std::move(taken)));
  EXPECT_EQ(back["ok"], (json{{"code", 0}, {"list", {"a"}}, {"stderr", "err"}, {"stdout", "out\0"s}}));

  // Nothing named, or an answer that is no record: the plain JSON line, as before.
  for (json value : {json{{"stdout", "x"}}, json("text"), json()}) {
    auto none =
        raw_answer::take(value, value.is_object() ? std::vector<std::string>{} : std::vector<std::string>{"stdout"});
    EXPECT_TRUE(none.empty());
    json line = {{"id", 1}, {"ok", value}};
    EXPECT_EQ(raw_answer::framed(line, std::move(none)), line.dump() + "\n");
  }
}

TEST(RawAnswer, NamesAreAListOfTexts) {
  // No pointer at all and a JSON null both mean that no names were given.
  EXPECT_EQ(*raw_answer::names(nullptr), std::vector<std::string>{});
  json null;
  EXPECT_EQ(*raw_answer::names(&null), std::vector<std::string>{});
  json two = {"stdout", "stderr"};
  EXPECT_EQ(*raw_answer::names(&two), (std::vector<std::string>{"stdout", "stderr"}));
  // One item that is no text spoils the whole list.
  for (json bad : {json("stdout"), json{"stdout", 1}, json::object()}) {
    auto r = raw_answer::names(&bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), raw_answer::kNotNames);
  }
}

}  // namespace
