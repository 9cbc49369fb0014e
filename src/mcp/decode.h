#pragma once
/// The strict decoder of tool arguments: an arguments object becomes a fixed record, or the one
/// sentence the agent reads. Keys match exactly, unknown keys are refused, types are checked.
/// Agents see these sentences verbatim, so their wording is a contract (see decode.cc).
///
/// A record is a plain struct that names itself and lists its fields in declaration order:
///
///   struct MoveArgs {
///     std::vector<std::string> tasks;
///     std::string column;
///     static constexpr std::string_view record = "MoveArgs";
///     static auto fields() {
///       return std::tuple(required("tasks", &MoveArgs::tasks), required("column", &MoveArgs::column));
///     }
///   };
///
/// Member types: std::string ("a string", never holding a NUL), bool, std::int64_t ("i64"), std::uint64_t ("usize"),
/// std::vector<T> ("a sequence"), Json (any value, null included), Map ("a map"), or another record.
/// `required` fields must be present; `optional` ones are std::optional<T> (absent or null: not
/// given); `defaulted` ones keep the member's initial value when absent, and null is a type error.
/// One record may take unknown keys aside with `collecting` (a Map member) instead of refusing them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "mcp/json.h"
#include "result.h"

namespace mcp {

/// A JSON object value kept with its entries in order.
struct Map {
  Json value = Json::object();
};

namespace decoding {

enum class Presence { required, optional, defaulted, collecting };

template <class R, class M>
struct Field {
  std::string_view name;
  M R::*member;
  Presence presence;
};

/// How a value is named in messages: "null", "boolean `true`", "integer `5`", "string \"x\"", ...
std::string unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string unknown_field(std::string_view key, const std::vector<std::string_view>& names);

template <class T>
struct Value;

template <class T>
concept Record = requires {
  T::record;
  T::fields();
};

template <class T>
std::optional<std::string> read(const Json& v, T& out) {
  return Value<T>::read(v, out);
}

// A NUL would pass every check and then end the text early in the C call that takes it.
template <>
struct Value<std::string> {
  static std::optional<std::string> read(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    if (v.get_ref<const std::string&>().find('\0') != std::string::npos)
      return "invalid value: " + unexpected(v) + ", expected a string without a NUL character";
    out = v.get<std::string>();
    return std::nullopt;
  }
};

template <>
struct Value<bool> {
  static std::optional<std::string> read(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
  }
};

template <>
struct Value<std::int64_t> {
  static std::optional<std::string> read(const Json& v, std::int64_t& out);
};

template <>
struct Value<std::uint64_t> {
  static std::optional<std::string> read(const Json& v, std::uint64_t& out);
};

template <>
struct Value<Json> {
  static std::optional<std::string> read(const Json& v, Json& out) {
    out = v;
    return std::nullopt;
  }
};

template <>
struct Value<Map> {
  static std::optional<std::string> read(const Json& v, Map& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.value = v;
    return std::nullopt;
  }
};

template <class T>
struct Value<std::vector<T>> {
  static std::optional<std::string> read(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      T item{};
      if (auto err = decoding::read(element, item)) return err;
      out.push_back(std::move(item));
    }
    return std::nullopt;
  }
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class R, class M>
std::optional<std::string> read_field(const Json& v, R& out, const Field<R, M>& field) {
  if constexpr (is_optional<M>::value) {
    if (v.is_null()) {
      (out.*field.member).reset();
      return std::nullopt;
    }
    typename M::value_type value{};
    if (auto err = decoding::read(v, value)) return err;
    out.*field.member = std::move(value);
    return std::nullopt;
  } else {
    return decoding::read(v, out.*field.member);
  }
}

template <Record R>
struct Value<R> {
  static std::optional<std::string> read(const Json& v, R& out) {
    auto fields = R::fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(fields)>;
    auto each = [&](auto&& fn) {
      std::apply(
          [&](auto&... f) {
            std::size_t i = 0;
            (fn(f, i++), ...);
          },
          fields);
    };
    // The first failure wins; `each` visits every field, so later visits check `err` first.
    std::optional<std::string> err;
    if (v.is_object()) {
      std::array<bool, n> seen{};
      for (const auto& [key, value] : v.items()) {
        bool known = false;
        each([&](const auto& f, std::size_t i) {
          if (known || err || f.presence == Presence::collecting || f.name != key) return;
          known = true;
          if (seen[i]) {
            err = "duplicate field `" + std::string(f.name) + "`";
            return;
          }
          seen[i] = true;
          err = read_field(value, out, f);
        });
        if (err) return err;
        if (!known) {
          each([&](const auto& f, std::size_t) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(out.*f.member)>, Map>) {
              if (f.presence == Presence::collecting) (out.*f.member).value[key] = value, known = true;
            }
          });
        }
        if (!known) {
          std::vector<std::string_view> names;
          each([&](const auto& f, std::size_t) {
            if (f.presence != Presence::collecting) names.push_back(f.name);
          });
          return unknown_field(key, names);
        }
      }
      each([&](const auto& f, std::size_t i) {
        if (!err && !seen[i] && f.presence == Presence::required) err = "missing field `" + std::string(f.name) + "`";
      });
      return err;
    }
    bool collects = false;
    each([&](const auto& f, std::size_t) { collects = collects || f.presence == Presence::collecting; });
    if (v.is_array() && !collects) {
      each([&](const auto& f, std::size_t i) {
        if (err) return;
        if (i < v.size()) {
          err = read_field(v[i], out, f);
        } else if (f.presence == Presence::required) {
          err = "invalid length " + std::to_string(i) + ", expected struct " + std::string(R::record) + " with " +
                std::to_string(n) + (n == 1 ? " element" : " elements");
        }
      });
      if (!err && v.size() > n)
        err = "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
      return err;
    }
    return invalid_type(v, "struct " + std::string(R::record));
  }
};

}  // namespace decoding

template <class R, class M>
constexpr decoding::Field<R, M> required(std::string_view name, M R::*member) {
  return {name, member, decoding::Presence::required};
}

template <class R, class M>
constexpr decoding::Field<R, std::optional<M>> optional(std::string_view name, std::optional<M> R::*member) {
  return {name, member, decoding::Presence::optional};
}

template <class R, class M>
constexpr decoding::Field<R, M> defaulted(std::string_view name, M R::*member) {
  return {name, member, decoding::Presence::defaulted};
}

/// Keeps every key the record does not name (in their order) instead of refusing it. A record
/// with such a field is read from an object only.
template <class R>
constexpr decoding::Field<R, Map> collecting(Map R::*member) {
  return {"", member, decoding::Presence::collecting};
}

/// Decodes a tool's arguments into its record R; the error is the sentence for the agent.
template <decoding::Record R>
Result<R> decode(const Json& args) {
  R record{};
  if (auto err = decoding::read(args, record)) return Err(std::move(*err));
  return record;
}

}  // namespace mcp
