// The decoder's sentences follow the wording agents already know from other MCP servers'
// decoders: "missing field `x`", "invalid type: integer `5`, expected a string", and so on.
#include "mcp/decode.h"

#include <cstdio>
#include <limits>

namespace mcp::decoding {

namespace {

// A string as a debugging print shows it: quoted, with quotes, backslashes and controls escaped.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and pass for controls in the `c <
    // 0x20` test.
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
          // C1 controls U+0080..U+009F
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(s[i + 1]));
          out += buf;
          ++i;
        } else {
          // Other multi-byte characters pass through here byte by byte, unchanged.
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Strings are echoed in full, but arrays and objects are only named, so their contents do not
// reach the message.
std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
      // `dump` keeps the fraction, so 5.0 reads as `5.0` and stays distinct from the integer `5`.
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + quoted(v.get<std::string>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// Names appear in the order given. Two give "expected `a` or `b`", three give "expected one of
// `a`, `b`, `c`".
std::string unknown_field(std::string_view key, const std::vector<std::string_view>& names) {
  std::string out = "unknown field `" + std::string(key) + "`, ";
  auto tick = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return out + "there are no fields";
  if (names.size() == 1) return out + "expected " + tick(names[0]);
  if (names.size() == 2) return out + "expected " + tick(names[0]) + " or " + tick(names[1]);
  out += "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + tick(names[i]);
  return out;
}

std::optional<std::string> Value<std::int64_t>::read(const Json& v, std::int64_t& out) {
  // Must come before the next test, since `is_number_integer` is true for unsigned values too.
  // Without the range check, 9223372036854775808 would wrap to a negative number; one less is the
  // largest value accepted.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return "invalid value: " + unexpected(v) + ", expected i64";
    out = static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  // Floats end up here even when whole, so 5.0 is refused as a wrong type. `out` is left untouched
  // on failure.
  return invalid_type(v, "i64");
}

std::optional<std::string> Value<std::uint64_t>::read(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return std::nullopt;
  }
  // A signed value is not necessarily negative: JSON built from a C++ int is stored as signed, so
  // 3 is accepted here as well. A negative one has the right type but a bad value, hence "invalid
  // value: integer `-1`, expected usize".
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0) return "invalid value: " + unexpected(v) + ", expected usize";
    out = static_cast<std::uint64_t>(i);
    return std::nullopt;
  }
  return invalid_type(v, "usize");
}

}  // namespace mcp::decoding
