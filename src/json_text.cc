#include "json_text.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>

#include "utf8.h"

namespace json_text {

namespace {

using Json = nlohmann::ordered_json;

// A quote of the input longer than this is cut: an unterminated 50 MB string would otherwise come
// back whole in the error.
constexpr std::size_t kQuoteLimit = 80;

// Line and column (both from 1) of the byte at `offset`, as the library counts them.
std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The quote that closes the string whose text starts at `p`, stepping over escaped quotes; `end`
// if there is none.
const char* closing_quote(const char* p, const char* end) {
  while (p < end) {
    const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    if (!hit) return end;
    const char* q = static_cast<const char*>(hit);
    std::size_t backslashes = 0;
    for (const char* b = q; b > p && b[-1] == '\\'; --b) ++backslashes;
    if (backslashes % 2 == 0) return q;
    p = q + 1;
  }
  return end;
}

// The error for nesting deeper than the limit, or empty. Strings are skipped, escapes included.
std::string depth_error(std::string_view text) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p;
    if (c == '"') {
      const char* q = closing_quote(p + 1, end);
      p = q == end ? end : q + 1;
      continue;
    }
    if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        return "parse error at " + position(text, static_cast<std::size_t>(p - text.data())) +
               ": syntax error while parsing value - nesting deeper than " + std::to_string(kMaxDepth) + " levels";
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
    ++p;
  }
  return "";
}

// The library's message without its "[json.exception.…] " tag, each quoted piece of input cut.
std::string sentence(const std::string& what) {
  std::string text = what;
  auto tag = text.find("] ");
  if (text.rfind("[json.exception", 0) == 0 && tag != std::string::npos) text.erase(0, tag + 2);
  // Quotes read "last read: '<input>'" (maybe followed by "; expected …") and "parsing '<input>'".
  for (const char* lead : {"last read: '", "parsing '"}) {
    auto at = text.find(lead);
    if (at == std::string::npos) continue;
    std::size_t from = at + std::strlen(lead);
    std::size_t to = text.find("'; expected ", from);
    if (to == std::string::npos && text.back() == '\'') to = text.size() - 1;
    if (to == std::string::npos || to - from <= kQuoteLimit) continue;
    // Keep whole UTF-8 sequences: back off continuation bytes.
    std::size_t keep = from + kQuoteLimit;
    while (keep > from && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text = text.substr(0, keep) + "…" + text.substr(to);
  }
  return text;
}

// A reader for well-formed text that builds the same value as the library, several times faster on
// long strings: the library's reader handles each character one at a time and keeps a second copy
// of it for its messages. It gives up (nullopt) on anything it is not sure of, the library then
// reads the text again and has the last word, so errors and unusual forms read exactly as before.
class Fast {
 public:
  explicit Fast(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> whole() {
    // A byte order mark is the library's to skip.
    if (p_ < end_ && static_cast<unsigned char>(*p_) == 0xEF) return std::nullopt;
    Json value;
    if (!space() || !read(value)) return std::nullopt;
    space();
    if (p_ != end_) return std::nullopt;
    return value;
  }

 private:
  const char* p_;
  const char* end_;

  bool space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    return p_ < end_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  bool read(Json& out) {
    switch (*p_) {
      case '{':
        return object(out);
      case '[':
        return array(out);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true") && (out = true, true);
      case 'f':
        return literal("false") && (out = false, true);
      case 'n':
        return literal("null") && (out = nullptr, true);
      default:
        return number(out);
    }
  }

  bool object(Json& out) {
    out = Json::object();
    ++p_;
    if (!space()) return false;
    if (*p_ == '}') return ++p_, true;
    while (true) {
      std::string key;
      if (*p_ != '"' || !string(key) || !space() || *p_ != ':') return false;
      ++p_;
      if (!space()) return false;
      // A repeated key keeps its first place and takes the last value, as the library does.
      if (!read(out[std::move(key)]) || !space()) return false;
      if (*p_ == '}') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
      if (!space()) return false;
    }
  }

  bool array(Json& out) {
    out = Json::array();
    ++p_;
    if (!space()) return false;
    if (*p_ == ']') return ++p_, true;
    while (true) {
      Json item;
      if (!read(item)) return false;
      out.push_back(std::move(item));
      if (!space()) return false;
      if (*p_ == ']') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
      if (!space()) return false;
    }
  }

  // Integers as the library reads them (unsigned unless negative); any number it would read
  // differently (out of range, say) is left to it.
  bool number(Json& out) {
    const char* start = p_;
    bool negative = p_ < end_ && *p_ == '-';
    if (negative) ++p_;
    auto digits = [&] {
      const char* from = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > from;
    };
    if (p_ >= end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
      integer = false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
      integer = false;
    }
    if (integer && negative) {
      std::int64_t v = 0;
      auto [at, err] = std::from_chars(start, p_, v);
      if (err != std::errc() || at != p_) return false;
      out = v;
    } else if (integer) {
      std::uint64_t v = 0;
      auto [at, err] = std::from_chars(start, p_, v);
      if (err != std::errc() || at != p_) return false;
      out = v;
    } else {
      double v = 0;
      auto [at, err] = std::from_chars(start, p_, v);
      if (err != std::errc() || at != p_ || !std::isfinite(v)) return false;
      out = v;
    }
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool unit(unsigned& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      code = code * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++p_;
    // The text holds at most the bytes up to the closing quote: one allocation, where growing by
    // doubling copied a long string several times over and faulted in every new block.
    const char* close = closing_quote(p_, end_);
    if (close == end_) return false;
    out.reserve(static_cast<std::size_t>(close + 1 - p_));
    while (true) {
      // Runs of plain characters are copied whole.
      const char* run = p_;
      while (p_ < end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\') break;
        if (c < 0x80) {
          ++p_;
          continue;
        }
        int n = utf8::sequence(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (n < 0) return false;
        p_ += n;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ >= end_) return false;
      char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || p_ >= end_) return false;  // a control character, or a cut escape
      switch (*p_++) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!unit(code)) return false;
          if (code >= 0xDC00 && code <= 0xDFFF) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!unit(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(code, out);
          break;
        }
        default:
          return false;
      }
    }
  }
};

}  // namespace

Result<Json> parse(std::string_view text) {
  if (auto deep = depth_error(text); !deep.empty()) return Err(deep);
  if (auto quick = Fast(text).whole()) return std::move(*quick);
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Err(sentence(e.what()));
  }
}

Json parse_or_discarded(std::string_view text) {
  auto value = parse(text);
  return value ? std::move(*value) : Json(Json::value_t::discarded);
}

std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::replace); }

}  // namespace json_text
