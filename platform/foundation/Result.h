#pragma once
// What a start-up step answers: the thing it made, or the one-line reason it made none. In
// place of a null pointer with the reason in an out-parameter, which a caller could ignore.
#include <string>
#include <utility>
#include <variant>

template <class T>
class Result {
 public:
  static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(std::string why) { return Result(std::in_place_index<1>, std::move(why)); }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  // Only when not ok().
  const std::string& error() const { return std::get<1>(state_); }
  // The value, leaving the result empty-handed; for handing a made thing on.
  T take() { return std::move(std::get<0>(state_)); }

 private:
  template <std::size_t I, class U>
  Result(std::in_place_index_t<I> index, U&& u) : state_(index, std::forward<U>(u)) {}
  std::variant<T, std::string> state_;
};
