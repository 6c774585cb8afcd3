// Result<T>: the value of an operation or the error that ended it. Core operations never throw;
// they hand a CoreError back through this type.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "model/core_error.h"

namespace lingrove {

template <class T, class E = CoreError>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!ok()); return std::get<1>(state_); }
  const E& error() const& { assert(!ok()); return std::get<1>(state_); }
  E&& error() && { assert(!ok()); return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::in_place, std::move(error)) {}  // NOLINT: implicit on purpose

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  E& error() & { assert(!ok()); return *error_; }
  const E& error() const& { assert(!ok()); return *error_; }
  E&& error() && { assert(!ok()); return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace lingrove

#define LINGROVE_CONCAT_INNER(a, b) a##b
#define LINGROVE_CONCAT(a, b) LINGROVE_CONCAT_INNER(a, b)

// LINGROVE_TRY(expr): evaluates a Result<void>-like expression and returns its error from the
// enclosing function when it failed.
#define LINGROVE_TRY(expr)                                                   \
  do {                                                                       \
    auto&& lingrove_try_result_ = (expr);                                    \
    if (!lingrove_try_result_) return std::move(lingrove_try_result_).error(); \
  } while (false)

// LINGROVE_TRY_ASSIGN(decl, expr): `decl = *expr` when expr succeeded, otherwise returns its error.
#define LINGROVE_TRY_ASSIGN(decl, expr)                                           \
  auto LINGROVE_CONCAT(lingrove_try_, __LINE__) = (expr);                         \
  if (!LINGROVE_CONCAT(lingrove_try_, __LINE__))                                  \
    return std::move(LINGROVE_CONCAT(lingrove_try_, __LINE__)).error();           \
  decl = std::move(*LINGROVE_CONCAT(lingrove_try_, __LINE__))
