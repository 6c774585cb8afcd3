/*
 * Loads a Fluent catalogue and formats its messages. MessageBundle::create parses the text once
 * and indexes messages and terms by id; after that the bundle is only read. Each call of format
 * makes a Resolver of its own, which walks the message's pattern, follows references through the
 * indexes and gathers errors as it goes. Resolving carries on after an error, so that one call can
 * report several, but a single error makes format return the error and discard the text.
 */
#include "i18n/fluent_runtime.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/locale_id.h"
#include "parser/fluent_syntax.h"

namespace lingrove {

// Everything a loaded bundle owns. The maps hold views of ids and pointers into resource.body, so
// the body must not change once they are filled. The bundle keeps this behind a unique_ptr, so
// moving the bundle leaves all these addresses valid.
struct MessageBundle::State {
  std::string text;
  fluent::Resource resource;
  std::unordered_map<std::string_view, const fluent::Message*> messages;
  std::unordered_map<std::string_view, const fluent::Term*> terms;
};

namespace {

// More placeables than this in one formatting is taken for a runaway expansion.
constexpr std::size_t kMaxPlaceables = 100;

// The result of one expression. Numbers stay numbers until display, because a selector matches a
// number and a text by different rules. For an Error, text holds a placeholder such as {$name};
// its reason has been added to the resolver's errors.
struct Value {
  enum class Kind : std::uint8_t { Text, Number, Error };
  Kind kind = Kind::Error;
  std::string text;
  double number = 0;

  static Value of_text(std::string text) { return {Kind::Text, std::move(text), 0}; }
  static Value of_number(double number) { return {Kind::Number, {}, number}; }
  static Value error(std::string shown) { return {Kind::Error, std::move(shown), 0}; }

  std::string display() const { return kind == Kind::Number ? format_fluent_number(number) : text; }
};

// What Rust-style float parsing accepts: an optional sign, then digits with an optional
// fraction and exponent, or one of the words for infinity and not-a-number.
std::optional<double> parse_float_text(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off here and applied to the result at the end. A second sign, as in +-1, is
  // then no digit and fails the check below.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // Only the first argument is lowered, so the second must be given in lower case.
  auto equals_ignoring_case = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != b[i]) return false;
    }
    return true;
  };
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignoring_case(body, "nan")) return std::nan("");
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  // Digits on both sides of the point are counted together: 5. and .5 pass, while a lone point and
  // an empty text do not.
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    // An exponent mark needs digits after it: 1e3 is 1000, but 1e is no number.
    if (i == exponent_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  // strtod saturates out-of-range values to infinity or zero, as a float parse should; the
  // checks above keep out the hexadecimal and white-space forms it would also accept.
  const std::string copy(body);
  const double value = std::strtod(copy.c_str(), nullptr);
  return negative ? -value : value;
}

// The English cardinal plural category of a number without visible fraction digits.
std::string_view english_plural_category(double number) { return number == 1.0 ? "one" : "other"; }

// Resolves one message for one call of format. The errors and the placeable count add up over the
// whole expansion, so an instance is not to be reused. It refers to the bundle's state and the
// caller's arguments, which must outlive it.
class Resolver {
 public:
  Resolver(const MessageBundle::State& state, std::span<const MessageArg> args) : state_(state), args_(args) {}

  std::string format_pattern(const fluent::Pattern& pattern) {
    std::string out;
    write_pattern(pattern, out);
    return out;
  }

  void add_error(std::string text) { errors_.push_back(std::move(text)); }
  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void write_pattern(const fluent::Pattern& pattern, std::string& out) {
    for (const fluent::PatternElement& element : pattern.elements) {
      if (const auto* text = std::get_if<fluent::TextElement>(&element)) {
        out += text->value;
        continue;
      }
      // The count is shared by all nested patterns, so it bounds the total work and not only the
      // depth. Past the limit every pattern still open stops at its next placeable, and the
      // equality test reports the error just once, at number 101.
      if (++placeables_ > kMaxPlaceables) {
        if (placeables_ == kMaxPlaceables + 1) add_error("too many placeables");
        return;
      }
      out += resolve_expression(std::get<fluent::Placeable>(element).expression).display();
    }
  }

  Value resolve_expression(const fluent::Expression& expression) {
    if (const auto* inline_expression = std::get_if<fluent::InlineExpression>(&expression)) {
      return resolve_inline(*inline_expression);
    }
    const auto& select = std::get<fluent::SelectExpression>(expression);
    // The first matching variant in source order wins, and the default serves only when none
    // matches. A selector that failed matches nothing, so it also takes the default; its error is
    // already recorded.
    const Value selector = resolve_inline(select.selector);
    const fluent::Variant* chosen = nullptr;
    const fluent::Variant* fallback = nullptr;
    for (const fluent::Variant& variant : select.variants) {
      if (variant.is_default && fallback == nullptr) fallback = &variant;
      if (chosen == nullptr && matches(selector, variant.key)) chosen = &variant;
    }
    if (chosen == nullptr) chosen = fallback;
    if (chosen == nullptr) {
      add_error("select expression without a default variant");
      return Value::error("{???}");
    }
    std::string out;
    write_pattern(chosen->value, out);
    return Value::of_text(std::move(out));
  }

  // A text matches only an identifier key of equal text. A number matches a number key by value,
  // so 1 matches 1.0, and an identifier key by plural category: 1 matches one, 5 matches other.
  // Keys are tried in source order, so a category placed before an exact number takes precedence.
  static bool matches(const Value& selector, const fluent::VariantKey& key) {
    switch (selector.kind) {
      case Value::Kind::Text:
        return key.kind == fluent::VariantKey::Kind::Identifier && key.value == selector.text;
      case Value::Kind::Number:
        if (key.kind == fluent::VariantKey::Kind::Number) {
          const std::optional<double> number = parse_float_text(key.value);
          return number && *number == selector.number;
        }
        return key.value == english_plural_category(selector.number);
      case Value::Kind::Error:
        return false;
    }
    return false;
  }

  Value resolve_inline(const fluent::InlineExpression& expression) {
    return std::visit([this](const auto& node) { return resolve(node); }, expression);
  }

  Value resolve(const fluent::StringLiteral& literal) {
    return Value::of_text(fluent::unescape_string_literal(literal.raw));
  }

  Value resolve(const fluent::NumberLiteral& literal) {
    if (const std::optional<double> number = parse_float_text(literal.value)) return Value::of_number(*number);
    return Value::of_text(std::string(literal.value));
  }

  Value resolve(const fluent::VariableReference& variable) {
    // Inside a term local_args_ is set, even if empty, and hides the caller's arguments. A null
    // pointer means no term is being expanded. In both lists the first argument of a given name
    // wins.
    if (local_args_ != nullptr) {
      for (const auto& [name, value] : *local_args_) {
        if (name == variable.id) return value;
      }
    } else {
      for (const MessageArg& arg : args_) {
        if (arg.name != variable.id) continue;
        if (const auto* text = std::get_if<std::string>(&arg.value)) return Value::of_text(*text);
        // An integer becomes a double, which is exact up to 2^53 in size.
        return Value::of_number(static_cast<double>(std::get<std::int64_t>(arg.value)));
      }
    }
    add_error("unknown variable: $" + std::string(variable.id));
    return Value::error("{$" + std::string(variable.id) + "}");
  }

  Value resolve(const fluent::MessageReference& reference) {
    const std::string shown = reference.attribute ? std::string(reference.id) + "." + std::string(*reference.attribute)
                                                  : std::string(reference.id);
    const auto found = state_.messages.find(reference.id);
    if (found == state_.messages.end()) {
      add_error("unknown message: " + shown);
      return Value::error("{" + shown + "}");
    }
    const fluent::Pattern* pattern = nullptr;
    if (reference.attribute) {
      for (const fluent::Attribute& attribute : found->second->attributes) {
        // The loop runs to the end, so of several attributes with one id the last is used.
        if (attribute.id == *reference.attribute) pattern = &attribute.value;
      }
    } else if (found->second->value) {
      pattern = &*found->second->value;
    }
    if (pattern == nullptr) {
      add_error("message without the referenced value: " + shown);
      return Value::error("{" + shown + "}");
    }
    // The message inherits the current scope: the caller's arguments at the top, or the term's own
    // when a term refers to it.
    return expand(pattern, shown, local_args_);
  }

  Value resolve(const fluent::TermReference& reference) {
    const std::string shown = "-" + std::string(reference.id) +
                              (reference.attribute ? "." + std::string(*reference.attribute) : std::string());
    const auto found = state_.terms.find(reference.id);
    const fluent::Pattern* pattern = nullptr;
    if (found != state_.terms.end()) {
      if (reference.attribute) {
        for (const fluent::Attribute& attribute : found->second->attributes) {
          if (attribute.id == *reference.attribute) pattern = &attribute.value;
        }
      } else {
        pattern = &found->second->value;
      }
    }
    if (pattern == nullptr) {
      add_error("unknown term: " + shown);
      return Value::error("{" + shown + "}");
    }
    // A term sees only the arguments its reference passes.
    LocalArgs term_args;
    if (reference.arguments) {
      for (const fluent::NamedArgument& named : reference.arguments->named) {
        // Values are resolved before expand switches the scope, so they are read in the scope of
        // the reference and not in the term's.
        term_args.emplace_back(named.name, resolve_inline(named.value));
      }
    }
    // The address is passed even with no arguments, so that a variable in the term is unknown
    // instead of falling through to the caller's.
    return expand(pattern, shown, &term_args);
  }

  // NUMBER is the one function known. It turns a numeric text into a number, so 2.50 prints as 2.5
  // and can match number keys. Other text, such as abc, passes through unchanged and without an
  // error.
  Value resolve(const fluent::FunctionReference& call) {
    std::vector<Value> positional;
    positional.reserve(call.arguments.positional.size());
    for (const fluent::InlineExpression& argument : call.arguments.positional) {
      positional.push_back(resolve_inline(argument));
    }
    const std::string shown = "{" + std::string(call.id) + "()}";
    if (call.id != "NUMBER") {
      add_error("unknown function: " + std::string(call.id) + "()");
      return Value::error(shown);
    }
    if (positional.empty()) {
      add_error("NUMBER() needs an argument");
      return Value::error(shown);
    }
    Value& first = positional.front();
    if (first.kind == Value::Kind::Text) {
      if (const std::optional<double> number = parse_float_text(first.text)) return Value::of_number(*number);
    }
    return std::move(first);
  }

  // A placeable directly inside another does not raise the count, which is kept in write_pattern.
  Value resolve(const fluent::Box<fluent::Placeable>& placeable) { return resolve_expression(placeable->expression); }

  using LocalArgs = std::vector<std::pair<std::string_view, Value>>;

  // Expands a referenced pattern in the given scope and puts the old scope back afterwards. A
  // pattern already in active_ is a cycle. The pattern format_pattern starts from is not in that
  // list: cycle-a expands cycle-b, then cycle-a once more, and the second cycle-b is caught. The
  // result is text even if the pattern holds just a number, so a selector compares it as text.
  Value expand(const fluent::Pattern* pattern, const std::string& shown, const LocalArgs* args) {
    for (const fluent::Pattern* active : active_) {
      if (active == pattern) {
        add_error("cyclic reference: " + shown);
        return Value::error("{" + shown + "}");
      }
    }
    active_.push_back(pattern);
    const LocalArgs* saved = local_args_;
    local_args_ = args;
    std::string out;
    write_pattern(*pattern, out);
    local_args_ = saved;
    active_.pop_back();
    return Value::of_text(std::move(out));
  }

  const MessageBundle::State& state_;
  std::span<const MessageArg> args_;
  const LocalArgs* local_args_ = nullptr;
  std::vector<const fluent::Pattern*> active_;
  std::vector<std::string> errors_;
  std::size_t placeables_ = 0;
};

std::string join_errors(const std::vector<std::string>& errors) {
  std::string out;
  for (const std::string& error : errors) {
    if (!out.empty()) out += "; ";
    out += error;
  }
  return out;
}

}  // namespace

std::string format_fluent_number(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation of a double can need over 300 characters, for the largest values and for the
  // smallest fractions alike. Without a precision, to_chars writes the fewest digits that read
  // back as the same value.
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "NaN";
  return std::string(buffer, end);
}

MessageBundle::MessageBundle(std::unique_ptr<State> state) : state_(std::move(state)) {}
MessageBundle::MessageBundle(MessageBundle&&) noexcept = default;
MessageBundle& MessageBundle::operator=(MessageBundle&&) noexcept = default;
MessageBundle::~MessageBundle() = default;

Result<MessageBundle, FluentError> MessageBundle::create(std::string_view locale_tag, std::string catalogue) {
  // The tag is checked but not kept: formatting uses the English plural rule whatever the locale.
  if (Result<LocaleId> locale = parse_locale_id(locale_tag); !locale) {
    return FluentError{"invalid locale '" + std::string(locale_tag) + "': " + locale.error().reason()};
  }
  auto state = std::make_unique<State>();
  state->text = std::move(catalogue);
  // Parsed from the stored copy and not from the argument, so that views the tree keeps into the
  // text live as long as the tree.
  state->resource = fluent::parse(state->text);
  if (!state->resource.errors.empty()) {
    std::vector<std::string> errors;
    for (const fluent::ParseError& error : state->resource.errors) {
      errors.push_back(error.message + " at byte " + std::to_string(error.offset));
    }
    return FluentError{"failed to parse Fluent resource: " + join_errors(errors)};
  }
  std::vector<std::string> conflicts;
  for (const fluent::Entry& entry : state->resource.body) {
    if (const auto* message = std::get_if<fluent::Message>(&entry.value)) {
      // On a duplicate the map keeps the first entry and the loop goes on, so that all conflicts
      // are reported together. Messages and terms have separate maps, so a message a and a term -a
      // do not clash.
      if (!state->messages.emplace(message->id, message).second) {
        conflicts.push_back("message '" + std::string(message->id) + "' is defined twice");
      }
    } else if (const auto* term = std::get_if<fluent::Term>(&entry.value)) {
      if (!state->terms.emplace(term->id, term).second) {
        conflicts.push_back("term '-" + std::string(term->id) + "' is defined twice");
      }
    }
  }
  if (!conflicts.empty()) return FluentError{"failed to add Fluent resource to bundle: " + join_errors(conflicts)};
  return MessageBundle(std::move(state));
}

Result<std::string, FluentError> MessageBundle::format(std::string_view id, std::span<const MessageArg> args) const {
  const auto found = state_->messages.find(id);
  if (found == state_->messages.end()) return FluentError{"missing Fluent message '" + std::string(id) + "'"};
  // A message may have attributes only. It loads, but has no text of its own to format.
  if (!found->second->value) return FluentError{"Fluent message '" + std::string(id) + "' has no value pattern"};
  Resolver resolver(*state_, args);
  std::string text = resolver.format_pattern(*found->second->value);
  // The text may contain placeholders of failed expressions by now, so it is returned only when no
  // error was recorded.
  if (!resolver.errors().empty()) {
    return FluentError{"Fluent formatting errors for '" + std::string(id) + "': " + join_errors(resolver.errors())};
  }
  return text;
}

}  // namespace lingrove
