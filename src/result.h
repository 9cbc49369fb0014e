#pragma once
/// Errors as values: a result or the one sentence the user or agent will read.

#include <string>
#include <utility>
#include <variant>

/// A value of T, or an error sentence.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  static Result fail(std::string error) { return Result(std::in_place_index<1>, std::move(error)); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& operator*() { return std::get<0>(v_); }
  const T& operator*() const { return std::get<0>(v_); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  template <std::size_t I, class... A>
  Result(std::in_place_index_t<I> i, A&&... a) : v_(i, std::forward<A>(a)...) {}
  std::variant<T, std::string> v_;
};

/// Success with no value.
struct Ok {};

/// A failed Result of any type: `return Err("text");` converts where a Result is expected.
struct Err {
  std::string text;
  explicit Err(std::string t) : text(std::move(t)) {}
  template <class T>
  operator Result<T>() const {
    return Result<T>::fail(text);
  }
};
