#include "json_text.h"

#include <cstring>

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

// The error for nesting deeper than the limit, or empty. Strings are skipped, escapes included.
std::string depth_error(std::string_view text) {
  std::size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p;
    if (c == '"') {
      // Skip to the closing quote, stepping over escaped characters.
      for (++p; p < end; ++p) {
        const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        const char* q = hit ? static_cast<const char*>(hit) : end;
        std::size_t backslashes = 0;
        for (const char* b = q; b > p && b[-1] == '\\'; --b) ++backslashes;
        p = q;
        if (q == end || backslashes % 2 == 0) break;
      }
      ++p;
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

}  // namespace

Result<Json> parse(std::string_view text) {
  if (auto deep = depth_error(text); !deep.empty()) return Err(deep);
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

}  // namespace json_text
