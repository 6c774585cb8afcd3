// A small Fluent message bundle for the program's own catalogue: one locale, English plural
// rules, the NUMBER function, no bidirectional isolation around inserted values. It formats
// straight from the parsed syntax tree, so the catalogue is parsed once per process.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "model/result.h"

namespace lingrove {

// A named argument of a message: a text or an integer.
struct MessageArg {
  std::string name;
  std::variant<std::string, std::int64_t> value;
};

// Why a bundle could not be built or a message could not be formatted.
struct FluentError {
  std::string text;
};

class MessageBundle {
 public:
  // Parses the locale tag and the catalogue text. Fails on a bad tag, on any syntax error and on
  // an id defined twice, with a text naming the problem.
  static Result<MessageBundle, FluentError> create(std::string_view locale_tag, std::string catalogue);

  MessageBundle(MessageBundle&&) noexcept;
  MessageBundle& operator=(MessageBundle&&) noexcept;
  ~MessageBundle();

  // The message's value formatted with the arguments. Any problem while formatting (a missing
  // message or value, an unknown variable or function, a function error, too many placeables)
  // fails with a text listing the problems; a partly formatted text is never returned.
  Result<std::string, FluentError> format(std::string_view id, std::span<const MessageArg> args) const;

  struct State;

 private:
  explicit MessageBundle(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A number in the shortest decimal form that reads back as the same value, never with an
// exponent: 3, 1.5, 1000000000000000000000.
std::string format_fluent_number(double value);

}  // namespace lingrove
