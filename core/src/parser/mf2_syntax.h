// The MessageFormat 2 syntax parser and data-model validator: one message body in, the parsed
// message (when it is well-formed) and a list of coded problems out.
//
// It knows nothing about catalogues, files or the message model: the `.mf2` reader lowers what it
// returns, and writers parse their own output back through it. Any byte sequence is a valid input;
// parsing is linear in the input and never recurses deeper than the grammar's fixed nesting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lingrove::mf2 {

// A literal's string value: quotes removed and escapes resolved.
struct Literal {
  std::string value;
  bool quoted = false;
  friend bool operator==(const Literal&, const Literal&) = default;
};

// A variable reference, named without "$".
struct VariableRef {
  std::string name;
  friend bool operator==(const VariableRef&, const VariableRef&) = default;
};

// An operand or an option value.
using Value = std::variant<Literal, VariableRef>;

struct Option {
  std::string name;
  Value value;
  friend bool operator==(const Option&, const Option&) = default;
};

struct Attribute {
  std::string name;
  std::optional<Literal> value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

// ":name opt=value ...". The name keeps its namespace ("ns:name") and drops the ":".
struct FunctionRef {
  std::string name;
  std::vector<Option> options;
  friend bool operator==(const FunctionRef&, const FunctionRef&) = default;
};

// "{operand :function @attribute}": at least one of operand and function is present.
struct Expression {
  std::optional<Value> operand;
  std::optional<FunctionRef> function;
  std::vector<Attribute> attributes;
  friend bool operator==(const Expression&, const Expression&) = default;
};

enum class MarkupKind : std::uint8_t { Open, Standalone, Close };

struct Markup {
  MarkupKind kind = MarkupKind::Open;
  std::string name;
  std::vector<Option> options;
  std::vector<Attribute> attributes;
  friend bool operator==(const Markup&, const Markup&) = default;
};

// A maximal run of text between placeholders, escapes resolved. Never empty.
struct Text {
  std::string value;
  friend bool operator==(const Text&, const Text&) = default;
};

using PatternPart = std::variant<Text, Expression, Markup>;
using Pattern = std::vector<PatternPart>;

// ".input {$name ...}" (the value's operand is the variable itself) or ".local $name = {...}".
struct Declaration {
  enum class Kind : std::uint8_t { Input, Local };
  Kind kind = Kind::Local;
  std::string name;
  Expression value;
  friend bool operator==(const Declaration&, const Declaration&) = default;
};

// The catch-all key "*".
struct CatchAll {
  friend bool operator==(const CatchAll&, const CatchAll&) = default;
};
using Key = std::variant<Literal, CatchAll>;

struct Variant {
  std::vector<Key> keys;
  Pattern value;
  friend bool operator==(const Variant&, const Variant&) = default;
};

struct Matcher {
  std::vector<std::string> selectors;  // variable names
  std::vector<Variant> variants;
  friend bool operator==(const Matcher&, const Matcher&) = default;
};

struct Message {
  std::vector<Declaration> declarations;
  std::variant<Pattern, Matcher> body;
  friend bool operator==(const Message&, const Message&) = default;
};

// What a problem is about. Values above DuplicateVariant are never produced but may be met in
// problems built elsewhere; `problem_text` gives them a generic text.
enum class ProblemKind : std::uint8_t {
  Syntax = 0,
  VariantKeyMismatch = 1,
  MissingFallbackVariant = 2,
  MissingSelectorAnnotation = 3,
  DuplicateDeclaration = 4,
  DuplicateOptionName = 5,
  DuplicateVariant = 6,
};

// Codes 1-25 are syntax errors (kind Syntax), 101-107 data-model errors.
enum ProblemCode : std::uint16_t {
  kNulCharacter = 1,
  kUnescapedCloseBrace = 2,
  kBadEscape = 3,
  kUnclosedPlaceholder = 4,
  kEmptyPlaceholder = 5,
  kUnexpectedCharacter = 6,
  kWhitespaceRequired = 7,
  kIdentifierExpected = 8,
  kEqualsExpected = 9,
  kBadOptionValue = 10,
  kBadAttributeValue = 11,
  kUnclosedQuotedLiteral = 12,
  kUnknownKeyword = 13,
  kExpressionExpected = 14,
  kBadInputDeclaration = 15,
  kBadLocalDeclaration = 16,
  kComplexBodyExpected = 17,
  kTrailingContent = 18,
  kUnclosedQuotedPattern = 19,
  kSelectorExpected = 20,
  kVariantExpected = 21,
  kKeyExpected = 22,
  kQuotedPatternExpected = 23,
  kMarkupInDeclaration = 24,
  kAttributeWithoutOperand = 25,
  kVariantKeyMismatch = 101,
  kMissingFallbackVariant = 102,
  kMissingSelectorAnnotation = 103,
  kDuplicateDeclaration = 104,
  kSelfReference = 105,
  kDuplicateOptionName = 106,
  kDuplicateVariant = 107,
};

struct Problem {
  std::uint16_t code = 0;
  ProblemKind kind = ProblemKind::Syntax;
  // Byte offset into the body, always at the start of a character (an ill-formed UTF-8 byte
  // counts as one character).
  std::optional<std::size_t> offset;
  friend bool operator==(const Problem&, const Problem&) = default;
};

struct ParseResult {
  // Absent exactly when the body is not well-formed; then `problems` holds the one syntax error
  // found first. A well-formed body comes back even when it breaks data-model rules; every such
  // problem is listed, in source order.
  std::optional<Message> message;
  std::vector<Problem> problems;
};

ParseResult parse_message(std::string_view source);

// The English text of a problem: its code's text, or for an unknown code its kind's.
std::string_view problem_text(std::uint16_t code, ProblemKind kind);

}  // namespace lingrove::mf2
