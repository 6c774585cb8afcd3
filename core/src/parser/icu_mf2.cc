#include "parser/icu_mf2.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>

#include "model/byte_scan.h"
#include "model/diagnostic.h"
#include "model/utf8.h"
#include "parser/string_in_place.h"
#include "parser/text_scan.h"
#include "runtime/runtime.h"

namespace lingrove {

// ---------------------------------------------------------------------------------------------
// Lowering

namespace {

Expression literal_expression(const mf2::Literal& literal) {
  if (is_mf2_numeric(literal.value)) return NumberLiteral{literal.value};
  return StringLiteral{literal.value};
}

Expression value_expression(const mf2::Value& value, Mf2Lowering& lowering) {
  if (const auto* variable = std::get_if<mf2::VariableRef>(&value)) {
    return resolve_mf2_variable(variable->name, lowering);
  }
  return literal_expression(std::get<mf2::Literal>(value));
}

// Stored declarations are at most one level deeper than what resolution still copies, so this
// recursion is bounded by Mf2Lowering::kMaxInlineDepth.
Mf2ExpressionSize measure(const Expression& expression) {
  Mf2ExpressionSize size{1, 1};
  const auto add = [&](const Expression& child) {
    const Mf2ExpressionSize inner = measure(child);
    size.nodes += inner.nodes;
    size.depth = std::max(size.depth, inner.depth + 1);
  };
  if (const auto* call = expression.get_if<FunctionCall>()) {
    for (const Expression& argument : call->args) add(argument);
    for (const auto& [name, value] : call->options) add(value);
  } else if (const auto* term = expression.get_if<TermReference>()) {
    for (const auto& [name, value] : term->arguments) add(value);
  }
  return size;
}

// Flattened: the measure, the share and the insertion are each a call otherwise.
[[gnu::flatten]] void store_declaration(std::string_view name, Expression expression, Mf2Lowering& lowering) {
  const Mf2ExpressionSize size = measure(expression);
  // Every use of the variable is a copy of this expression: the copies share it.
  expression.share();
  const auto [index, fresh] =
      lowering.declarations.insert_or_assign(OrderedMap<Expression>::key_type(name), std::move(expression));
  if (fresh) {
    lowering.sizes.push_back(size);
  } else {
    lowering.sizes[index] = size;
  }
}

MarkupKind lower_markup_kind(mf2::MarkupKind kind) {
  switch (kind) {
    case mf2::MarkupKind::Open: return MarkupKind::Open;
    case mf2::MarkupKind::Standalone: return MarkupKind::Standalone;
    case mf2::MarkupKind::Close: return MarkupKind::Close;
  }
  return MarkupKind::Open;
}

}  // namespace

bool is_mf2_numeric(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

// Whether `name`, of the size of `word`, is `word`: a compare of a known size, which the compiler
// makes a load or two instead of a call.
template <std::size_t N>
bool is_word(std::string_view name, const char (&word)[N]) {
  return std::memcmp(name.data(), word, N - 1) == 0;
}

// mf2_function_to_fluent as a view, of a constant or of `name`.
std::string_view fluent_function_name(std::string_view name) {
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  switch (name.size()) {
    case 4:
      if (is_word(name, "date") || is_word(name, "time")) return "DATETIME";
      break;
    case 6:
      if (is_word(name, "number") || is_word(name, "NUMBER")) return "NUMBER";
      break;
    case 7:
      if (is_word(name, "integer")) return "NUMBER";
      break;
    case 8:
      if (is_word(name, "datetime") || is_word(name, "DATETIME")) return "DATETIME";
      break;
    default:
      break;
  }
  return name;
}

}  // namespace

std::string mf2_function_to_fluent(std::string_view name) { return std::string(fluent_function_name(name)); }

namespace {

// resolve_mf2_variable for a name found at `index` of the declarations (or not found).
Expression resolve_declared(std::optional<std::size_t> index, std::string_view name, Mf2Lowering& lowering) {
  if (!index) return Variable{StringFrom{name}};
  const Mf2ExpressionSize size = lowering.sizes[*index];
  if (size.depth >= Mf2Lowering::kMaxInlineDepth || size.nodes > lowering.node_budget) {
    lowering.inlining_limited = true;
    return Variable{StringFrom{name}};
  }
  lowering.node_budget -= size.nodes;
  return lowering.declarations.entry(*index).second;
}

}  // namespace

Expression resolve_mf2_variable(std::string_view name, Mf2Lowering& lowering) {
  // Most bodies declare nothing: no lookup then.
  if (lowering.declarations.empty()) return Variable{StringFrom{name}};
  return resolve_declared(lowering.declarations.index_of(name), name, lowering);
}

OrderedMap<Expression> lower_mf2_options(const std::vector<mf2::Option>& options, Mf2Lowering& lowering) {
  OrderedMap<Expression> lowered;
  for (const mf2::Option& option : options) {
    lowered.insert_or_assign(option.name, value_expression(option.value, lowering));
  }
  return lowered;
}

Expression lower_mf2_function(std::optional<Expression> operand, const mf2::FunctionRef& function,
                              Mf2Lowering& lowering) {
  FunctionCall call;
  call.name = mf2_function_to_fluent(function.name);
  if (operand) {
    if (auto* inner = (*operand).get_if<FunctionCall>()) {
      call.args = std::move(inner->args);
    } else {
      call.args.push_back(std::move(*operand));
    }
  }
  call.options = lower_mf2_options(function.options, lowering);
  return call;
}

Expression lower_mf2_expression(const mf2::Expression& expression, Mf2Lowering& lowering) {
  std::optional<Expression> operand;
  if (expression.operand) operand = value_expression(*expression.operand, lowering);
  if (expression.function) return lower_mf2_function(std::move(operand), *expression.function, lowering);
  if (operand) return std::move(*operand);
  return StringLiteral{};
}

Pattern lower_mf2_pattern(mf2::Pattern pattern, Mf2Lowering& lowering) {
  Pattern lowered;
  lowered.reserve(pattern.size());
  for (mf2::PatternPart& part : pattern) {
    if (auto* text = std::get_if<mf2::Text>(&part)) {
      lowered.emplace_back(Text{std::move(text->value)});
    } else if (const auto* expression = std::get_if<mf2::Expression>(&part)) {
      lowered.push_back(to_pattern_element(lower_mf2_expression(*expression, lowering)));
    } else {
      auto& markup = std::get<mf2::Markup>(part);
      lowered.emplace_back(Markup{std::move(markup.name), lower_markup_kind(markup.kind),
                                  lower_mf2_options(markup.options, lowering)});
    }
  }
  return lowered;
}

std::pair<VariantKey, bool> lower_mf2_variant_key(const mf2::Key& key) {
  if (std::holds_alternative<mf2::CatchAll>(key)) return {VariantKey::identifier("other"), true};
  const std::string& text = std::get<mf2::Literal>(key).value;
  if (is_mf2_numeric(text)) return {VariantKey::number(text), false};
  return {VariantKey::identifier(text), false};
}

std::vector<Variant> lower_mf2_match(std::vector<mf2::Variant> variants, Mf2Lowering& lowering) {
  std::vector<Variant> lowered;
  lowered.reserve(variants.size());
  for (mf2::Variant& variant : variants) {
    Variant& out = lowered.emplace_back();
    if (!variant.keys.empty()) std::tie(out.key, out.is_default) = lower_mf2_variant_key(variant.keys.front());
    out.value = lower_mf2_pattern(std::move(variant.value), lowering);
  }
  return lowered;
}

Pattern lower_mf2_message(mf2::Message message, Mf2Lowering& lowering) {
  for (const mf2::Declaration& declaration : message.declarations) {
    if (declaration.kind == mf2::Declaration::Kind::Input) {
      // The operand is the declared name itself, never resolved: the input is the external value.
      if (declaration.value.function) {
        store_declaration(declaration.name,
                          lower_mf2_function(Expression(Variable{declaration.name}), *declaration.value.function,
                                             lowering),
                          lowering);
      }
    } else {
      store_declaration(declaration.name, lower_mf2_expression(declaration.value, lowering), lowering);
    }
  }

  if (auto* pattern = std::get_if<mf2::Pattern>(&message.body)) return lower_mf2_pattern(std::move(*pattern), lowering);

  auto& matcher = std::get<mf2::Matcher>(message.body);
  if (matcher.selectors.size() == 1) {
    // Not Pattern{...}: an initializer list would copy the whole selection.
    Pattern pattern;
    pattern.emplace_back(Select{resolve_mf2_variable(matcher.selectors.front(), lowering),
                                lower_mf2_match(std::move(matcher.variants), lowering)});
    return pattern;
  }
  Match match;
  match.selectors.reserve(matcher.selectors.size());
  for (const std::string& selector : matcher.selectors) match.selectors.push_back(resolve_mf2_variable(selector, lowering));
  match.variants.reserve(matcher.variants.size());
  for (mf2::Variant& variant : matcher.variants) {
    MatchVariant& out = match.variants.emplace_back();
    out.is_default = true;
    for (const mf2::Key& key : variant.keys) {
      out.keys.push_back(lower_mf2_variant_key(key).first);
      out.is_default = out.is_default && std::holds_alternative<mf2::CatchAll>(key);
    }
    out.value = lower_mf2_pattern(std::move(variant.value), lowering);
  }
  Pattern pattern;
  pattern.emplace_back(std::move(match));
  return pattern;
}

// ---------------------------------------------------------------------------------------------
// Lowering straight from the text

namespace {

// The classes of the bytes of names and keys, one table lookup each: names and keys are most of
// what the readers test byte by byte.
enum : std::uint8_t { kNameStart = 1, kNameChar = 2, kKeyStart = 4, kKeyChar = 8 };
constexpr std::array<std::uint8_t, 256> kByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    const bool name_start = letter || c == '+' || c == '_';
    classes[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(
        (name_start ? kNameStart : 0) | (name_start || digit || c == '-' || c == '.' ? kNameChar : 0) |
        (letter || c == '_' ? kKeyStart : 0) | (letter || digit || c == '_' || c == '-' || c == '.' ? kKeyChar : 0));
  }
  return classes;
}();
bool has_class(char c, std::uint8_t byte_class) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byte_class) != 0;
}

bool is_ascii_name_start(char c) { return has_class(c, kNameStart); }
bool is_ascii_name_char(char c) { return has_class(c, kNameChar); }
bool is_beyond_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool is_escapable(char c) { return c == '\\' || c == '{' || c == '|' || c == '}'; }
bool is_bidi_mark(char32_t c) { return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069); }
// text[begin, end) for bounds the caller has checked: substr's own check is a call per token.
std::string_view slice(std::string_view text, std::size_t begin, std::size_t end) {
  return {text.data() + begin, end - begin};
}

Expression literal_expression(std::string_view value) {
  if (is_mf2_numeric(value)) return NumberLiteral{StringFrom{value}};
  return StringLiteral{StringFrom{value}};
}

// Two names the same: a compare of their sizes, and of their bytes only when those match. A name is
// a few bytes, and string_view's == costs a call.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

struct DeclarationVariable {
  std::string_view name;
  bool operand = false;
};

struct Annotation {
  std::string_view name;
  bool has_function = false;
};

// One variant's keys: which are the catch-all (bit i for key i) and the literal values.
struct VariantKeys {
  std::uint32_t catch_all = 0;
  // Views of the body: a key with an escape is left to the parser.
  std::vector<std::string_view> values;
};

// The working storage of the direct lowering. Each thread keeps one set, so the thousands of
// bodies of a catalogue do not allocate it again for every body.
struct DirectScratch {
  // The variables met in the declaration being read.
  std::vector<DeclarationVariable> declaration_variables;
  // Declared names and the variables earlier declarations use.
  std::vector<std::string_view> seen;
  std::vector<Annotation> annotations;
  std::vector<VariantKeys> keys;

  void clear() {
    declaration_variables.clear();
    seen.clear();
    annotations.clear();
  }
};

// Reads one body the way the syntax parser and the lowering do together, declining (false from
// any step) wherever the body leaves the shapes it knows. Whatever it accepts, the parser accepts
// without a problem; every name it compares is ASCII, so canonical equivalence never arises.
class DirectLowering {
 public:
  DirectLowering(std::string_view source, Mf2Lowering& lowering, DirectScratch& scratch)
      : src_(source), lowering_(lowering), scratch_(scratch) {
    scratch_.clear();
  }

  // The lowered body into `result`, which must be empty; false when the body is declined, and
  // then `result` holds whatever was made before.
  bool run(bool checked, Pattern& result) {
    // The parser takes no NUL and no ill-formed UTF-8 anywhere in a body.
    if (!checked && find_nul_or_invalid_utf8(src_)) return false;
    std::size_t start = 0;
    while (start < src_.size() && is_mf2_white_space(src_[start])) ++start;
    if (start < src_.size() && is_beyond_ascii(src_[start])) {
      // Bidi marks and U+3000 may stand before the "." of a complex message.
      std::size_t next = start;
      const auto c = decode_utf8(src_, next);
      if (!c || is_bidi_mark(*c) || *c == 0x3000) return false;
    }
    const bool complex =
        start < src_.size() && (src_[start] == '.' || (src_[start] == '{' && start + 1 < src_.size() && src_[start + 1] == '{'));
    if (complex) {
      pos_ = start;
      return complex_body(result);
    }
    return pattern(false, result);
  }

 private:
  static constexpr std::size_t kMaxNames = 64;
  static constexpr std::size_t kMaxOptions = 16;
  static constexpr std::size_t kMaxSelectors = 8;
  static constexpr std::size_t kMaxVariants = 16;

  enum class Operand : std::uint8_t { Resolved, Input };
  enum class OperandRead : std::uint8_t { None, Variable, Literal, Declared };

  struct ExpressionInfo {
    Expression value;
    // When set, a function call is made here, as the pattern's next element, instead of in `value`.
    Pattern* into = nullptr;
    bool has_function = false;
    bool operand_is_variable = false;
    std::string_view operand_variable;
  };

  static bool is_mf2_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  bool at_end() const { return pos_ >= src_.size(); }
  char byte() const { return src_[pos_]; }
  bool at_quoted_pattern() const { return pos_ + 1 < src_.size() && src_[pos_] == '{' && src_[pos_ + 1] == '{'; }
  bool at_literal_start() const { return !at_end() && (byte() == '|' || is_ascii_name_char(byte())); }
  bool at_key_start() const { return !at_end() && (byte() == '*' || at_literal_start()); }

  // The steps below are made inline where they are used (skip_o, name, identifier, variable): they
  // run at every token, most of them over a byte or a few, and a call cost as much as the work.

  // ASCII white space; false when a byte beyond ASCII follows, which the parser might skip as a
  // bidi mark or white space.
  [[gnu::always_inline]] bool skip_o(bool* saw_ws = nullptr) {
    const std::size_t start = pos_;
    while (!at_end() && is_mf2_white_space(byte())) ++pos_;
    if (saw_ws != nullptr) *saw_ws = pos_ > start;
    return at_end() || !is_beyond_ascii(byte());
  }

  [[gnu::always_inline]] bool name(std::string_view& out) {
    const char* const data = src_.data();
    const std::size_t n = src_.size();
    const std::size_t start = pos_;
    if (start == n || !is_ascii_name_start(data[start])) return false;
    std::size_t at = start + 1;
    while (at < n && is_ascii_name_char(data[at])) ++at;
    pos_ = at;
    if (at < n && is_beyond_ascii(data[at])) return false;
    out = {data + start, at - start};
    return true;
  }

  [[gnu::always_inline]] bool identifier(std::string_view& out) {
    const std::size_t start = pos_;
    std::string_view part;
    if (!name(part)) return false;
    if (!at_end() && byte() == ':') {
      ++pos_;
      if (!name(part)) return false;
    }
    out = slice(src_, start, pos_);
    return true;
  }

  // At "|" or an ASCII name character. The value is a view of the body, or with an escape of a
  // buffer that the next literal reuses (`literal_escaped_` tells which).
  bool literal(std::string_view& out) {
    literal_escaped_ = false;
    if (byte() != '|') {
      const std::size_t start = pos_;
      while (!at_end() && is_ascii_name_char(byte())) ++pos_;
      if (!at_end() && is_beyond_ascii(byte())) return false;
      out = slice(src_, start, pos_);
      return true;
    }
    const std::size_t open = ++pos_;
    pos_ = scan_to_stop_byte<false, '|', '\\'>(src_, pos_);
    if (at_end()) return false;
    if (byte() == '|') {
      out = slice(src_, open, pos_++);
      return true;
    }
    literal_escaped_ = true;
    escaped_.assign(slice(src_, open, pos_));
    while (true) {
      if (pos_ + 1 >= src_.size() || !is_escapable(src_[pos_ + 1])) return false;
      escaped_ += src_[pos_ + 1];
      pos_ += 2;
      const std::size_t start = pos_;
      pos_ = scan_to_stop_byte<false, '|', '\\'>(src_, pos_);
      escaped_.append(slice(src_, start, pos_));
      if (at_end()) return false;
      if (byte() == '|') {
        ++pos_;
        out = escaped_;
        return true;
      }
    }
  }

  // "$" name, at "$".
  [[gnu::always_inline]] bool variable(std::string_view& out, bool operand) {
    ++pos_;
    if (!name(out)) return false;
    if (collecting_) {
      if (scratch_.declaration_variables.size() == kMaxNames) return false;
      scratch_.declaration_variables.push_back({out, operand});
    }
    return true;
  }

  // *(s option) up to "}" (or "/" where allowed), which is left for the caller.
  bool options(OrderedMap<Expression>& out, bool allow_slash) {
    // Left unset: only the first `count` are read, and most expressions have no option at all.
    struct Name {
      const char* data;
      std::size_t size;
    };
    std::array<Name, kMaxOptions> names;
    std::size_t count = 0;
    while (true) {
      bool saw_ws = false;
      if (!skip_o(&saw_ws) || at_end()) return false;
      const char b = byte();
      if (b == '}' || (allow_slash && b == '/')) return true;
      if (!saw_ws) return false;
      std::string_view option_name;
      if (!identifier(option_name)) return false;
      for (std::size_t i = 0; i < count; ++i) {
        if (std::string_view(names[i].data, names[i].size) == option_name) return false;
      }
      if (count == kMaxOptions) return false;
      names[count++] = {option_name.data(), option_name.size()};
      if (!skip_o() || at_end() || byte() != '=') return false;
      ++pos_;
      if (!skip_o() || at_end()) return false;
      // The name is new (checked above): each value is made where the map keeps it.
      if (byte() == '$') {
        std::string_view variable_name;
        if (!variable(variable_name, false)) return false;
        out.try_emplace_view(option_name, resolve_mf2_variable(variable_name, lowering_));
      } else if (at_literal_start()) {
        std::string_view text;
        if (!literal(text)) return false;
        if (is_mf2_numeric(text)) {
          out.try_emplace_view(option_name, std::in_place_type<NumberLiteral>, StringFrom{text});
        } else {
          out.try_emplace_view(option_name, std::in_place_type<StringLiteral>, StringFrom{text});
        }
      } else {
        return false;
      }
    }
  }

  // After "{" and its white space, through the closing "}".
  bool expression(ExpressionInfo& info, Operand mode) {
    // The operand as read: a variable's name or a literal's text, made where it is kept; only a
    // declared variable comes as an expression, a copy of its declaration's.
    OperandRead read = OperandRead::None;
    std::string_view operand_text;
    std::optional<Expression> declared;
    if (byte() != ':') {
      if (byte() == '$') {
        if (!variable(operand_text, true)) return false;
        info.operand_is_variable = true;
        info.operand_variable = operand_text;
        read = OperandRead::Variable;
        // The operand of an input declaration is the external value, never a declaration.
        if (mode != Operand::Input && !lowering_.declarations.empty()) {
          if (const auto index = lowering_.declarations.index_of(operand_text)) {
            declared = resolve_declared(index, operand_text, lowering_);
            read = OperandRead::Declared;
          }
        }
      } else if (mode == Operand::Input || !at_literal_start()) {
        return false;
      } else {
        // A view that stays good until the next literal, which comes after the operand is made.
        if (!literal(operand_text)) return false;
        read = OperandRead::Literal;
      }
      bool saw_ws = false;
      if (!skip_o(&saw_ws) || at_end()) return false;
      if (byte() == '}') {
        ++pos_;
        if (read == OperandRead::Declared) {
          info.value = std::move(*declared);
        } else if (read == OperandRead::Variable) {
          info.value = Expression(std::in_place_type<Variable>, StringFrom{operand_text});
        } else {
          info.value = literal_expression(operand_text);
        }
        return true;
      }
      if (byte() != ':' || !saw_ws) return false;
    } else if (mode == Operand::Input) {
      return false;
    }
    ++pos_;
    std::string_view function_name;
    if (!identifier(function_name)) return false;
    // Made in its box, so that no field of the call moves again.
    Box<FunctionCall> call(std::in_place, StringFrom{fluent_function_name(function_name)}, CompactVector<Expression>(),
                           OrderedMap<Expression>());
    FunctionCall& made = *call;
    if (read == OperandRead::Declared) {
      // The outer annotation replaces an inner one.
      if (auto* inner = (*declared).get_if<FunctionCall>()) {
        made.args = std::move(inner->args);
      } else {
        made.args.push_back(std::move(*declared));
      }
    } else if (read != OperandRead::None) {
      // The first element of an empty vector makes a block of one: no reserve call first.
      if (read == OperandRead::Variable) {
        made.args.emplace_back(std::in_place_type<Variable>, StringFrom{operand_text});
      } else if (is_mf2_numeric(operand_text)) {
        made.args.emplace_back(std::in_place_type<NumberLiteral>, StringFrom{operand_text});
      } else {
        made.args.emplace_back(std::in_place_type<StringLiteral>, StringFrom{operand_text});
      }
    }
    // Most calls have no option: a "}" right after the name ends them without the options' loop.
    if ((at_end() || byte() != '}') && !options(made.options, false)) return false;
    ++pos_;  // the "}" options stopped at
    if (info.into != nullptr) {
      info.into->emplace_back(std::move(call));
    } else {
      info.value = Expression(std::move(call));
    }
    info.has_function = true;
    return true;
  }

  // After "{" o, at "#" or "/".
  bool markup(Pattern& parts) {
    const bool close = byte() == '/';
    ++pos_;
    std::string_view markup_name;
    if (!identifier(markup_name)) return false;
    Markup out{std::string(markup_name), close ? MarkupKind::Close : MarkupKind::Open, {}};
    if ((at_end() || byte() != '}') && !options(out.options, !close)) return false;
    if (byte() == '/') {
      if (pos_ + 1 >= src_.size() || src_[pos_ + 1] != '}') return false;
      out.kind = MarkupKind::Standalone;
      ++pos_;
    }
    ++pos_;
    parts.emplace_back(std::move(out));
    return true;
  }

  // At "{" inside a pattern.
  bool placeholder(Pattern& parts) {
    ++pos_;
    if (!skip_o() || at_end()) return false;
    const char b = byte();
    if (b == '#' || b == '/') return markup(parts);
    if (b == '}' || b == '@') return false;
    if (b == '$' && plain_variable(parts)) return true;
    ExpressionInfo info;
    // A call goes straight into the pattern; anything else comes back as an expression.
    info.into = &parts;
    const std::size_t before = parts.size();
    if (!expression(info, Operand::Resolved)) return false;
    if (parts.size() == before) parts.push_back(to_pattern_element(std::move(info.value)));
    return true;
  }

  // The most common placeholder, {$name}, made in place; anything else
  // leaves the position at the "$" for expression() to read.
  bool plain_variable(Pattern& parts) {
    const std::size_t start = pos_;
    ++pos_;
    std::string_view variable_name;
    if (name(variable_name) && skip_o() && !at_end() && byte() == '}') {
      ++pos_;
      // A declared variable stands for a copy of its declaration, looked up once.
      if (const auto index = lowering_.declarations.empty() ? std::nullopt
                                                              : lowering_.declarations.index_of(variable_name)) {
        parts.push_back(to_pattern_element(resolve_declared(index, variable_name, lowering_)));
      } else {
        parts.emplace_back(std::in_place_type<Variable>, StringFrom{variable_name});
      }
      return true;
    }
    pos_ = start;
    return false;
  }

  // Text and placeholders to the end of the body, or for a quoted pattern (after its "{{") to
  // its "}}".
  // The elements are made in `out`, reserved for at most two per placeholder the pattern can
  // hold (a text before each and one after the last), so none of them moves once made.
  bool pattern(bool quoted, Pattern& out) {
    out.reserve(2 * placeholder_bound(quoted) + 1);
    // The text element being filled, the last of `out`; null when a placeholder came last.
    CompactString* text = nullptr;
    const auto append_text = [&](std::string_view piece) {
      if (text == nullptr) {
        text = &out.emplace_back(std::in_place_type<Text>, StringFrom{piece}).as<Text>().value;
      } else {
        text->append(piece);
      }
    };
    const std::size_t n = src_.size();
    while (true) {
      const std::size_t start = pos_;
      pos_ = scan_to_stop_byte<false, '{', '}', '\\'>(src_, pos_);
      if (pos_ > start) append_text(slice(src_, start, pos_));
      if (pos_ >= n) {
        if (quoted) return false;
        break;
      }
      const char b = src_[pos_];
      if (b == '\\') {
        if (pos_ + 1 >= n || !is_escapable(src_[pos_ + 1])) return false;
        append_text(slice(src_, pos_ + 1, pos_ + 2));
        pos_ += 2;
      } else if (b == '}') {
        if (!quoted || pos_ + 1 >= n || src_[pos_ + 1] != '}') return false;
        pos_ += 2;
        break;
      } else {
        if (text != nullptr) text->shrink_to_fit();
        text = nullptr;
        if (!placeholder(out)) return false;
      }
    }
    if (text != nullptr) text->shrink_to_fit();
    return true;
  }

  // The unescaped "{" from here to the end of the pattern: to the end of the body, or for a quoted pattern
  // to the next "{{", which no pattern holds and every further variant starts with. One scan that
  // stops there: at a "{" that another follows, or at an escape whose "{" another follows.
  std::size_t placeholder_bound(bool quoted) const {
    const std::size_t n = src_.size();
    std::size_t count = 0;
    for (std::size_t at = scan_to_stop_byte<false, '{', '\\'>(src_, pos_); at < n;
         at = scan_to_stop_byte<false, '{', '\\'>(src_, at + (src_[at] == '\\' ? 2 : 1))) {
      if (src_[at] == '{') {
        if (quoted && at + 1 < n && src_[at + 1] == '{') break;
        ++count;
      } else if (quoted && at + 2 < n && src_[at + 1] == '{' && src_[at + 2] == '{') {
        break;
      }
    }
    return count;
  }

  // The variants from here: one "{{" each.
  std::size_t variant_bound() const {
    std::size_t count = 0;
    const std::size_t n = src_.size();
    for (std::size_t at = scan_to_stop_byte<false, '{'>(src_, pos_); at + 1 < n;
         at = scan_to_stop_byte<false, '{'>(src_, at)) {
      if (src_[at + 1] == '{') {
        ++count;
        at += 2;
      } else {
        ++at;
      }
    }
    return count;
  }

  bool complex_body(Pattern& out) {
    while (true) {
      if (!skip_o() || at_end()) return false;
      if (at_quoted_pattern()) {
        pos_ += 2;
        if (!pattern(true, out)) return false;
        break;
      }
      if (byte() != '.') return false;
      const std::size_t keyword_start = pos_++;
      while (!at_end() && is_ascii_name_char(byte())) ++pos_;
      if (!at_end() && is_beyond_ascii(byte())) return false;
      const std::string_view keyword = slice(src_, keyword_start, pos_);
      if (keyword == ".input") {
        if (!input_declaration()) return false;
      } else if (keyword == ".local") {
        if (!local_declaration()) return false;
      } else if (keyword == ".match") {
        if (!matcher(out)) return false;
        break;
      } else {
        return false;
      }
    }
    return skip_o() && at_end();
  }

  // At the "{" of a declaration's expression. Flattened: the expression, its call and the model's
  // constructors, moves and destructors it runs are made inline here, each a call otherwise
  // (flattening pattern() too saved another 1.5% and took four times as long to compile).
  [[gnu::flatten]] bool declaration_expression(ExpressionInfo& info, Operand mode) {
    ++pos_;
    if (!skip_o() || at_end()) return false;
    const char b = byte();
    if (b == '#' || b == '/' || b == '}' || b == '@') return false;
    collecting_ = true;
    scratch_.declaration_variables.clear();
    const bool ok = expression(info, mode);
    collecting_ = false;
    return ok;
  }

  bool seen(std::string_view name) const {
    return std::any_of(scratch_.seen.begin(), scratch_.seen.end(),
                       [name](std::string_view other) { return same_name(other, name); });
  }

  bool mark_seen(std::string_view name) {
    if (seen(name)) return true;
    if (scratch_.seen.size() == kMaxNames) return false;
    scratch_.seen.push_back(name);
    return true;
  }

  // A variable is declared once, counting the variables earlier declarations use, and never
  // refers to itself (an input's own operand aside). Flattened, as variant_keys is: the searches
  // and appends it makes are a few instructions each.
  [[gnu::flatten]] bool check_declaration(std::string_view declared, bool input) {
    if (seen(declared)) return false;
    for (const DeclarationVariable& variable : scratch_.declaration_variables) {
      if (!(input && variable.operand) && same_name(variable.name, declared)) return false;
    }
    if (!mark_seen(declared)) return false;
    for (const DeclarationVariable& variable : scratch_.declaration_variables) {
      if (!mark_seen(variable.name)) return false;
    }
    return true;
  }

  const Annotation* annotation(std::string_view name) const {
    for (const Annotation& annotation : scratch_.annotations) {
      if (same_name(annotation.name, name)) return &annotation;
    }
    return nullptr;
  }

  // Declared names never repeat here, so each gets a new record.
  bool annotate(std::string_view name, bool has_function) {
    if (scratch_.annotations.size() == kMaxNames) return false;
    scratch_.annotations.push_back({name, has_function});
    return true;
  }

  // After ".input".
  bool input_declaration() {
    if (!skip_o() || at_end() || byte() != '{') return false;
    ExpressionInfo info;
    if (!declaration_expression(info, Operand::Input)) return false;
    const std::string_view declared = info.operand_variable;
    if (!check_declaration(declared, true) || !annotate(declared, info.has_function)) return false;
    if (info.has_function) store_declaration(declared, std::move(info.value), lowering_);
    return true;
  }

  // After ".local".
  bool local_declaration() {
    bool saw_ws = false;
    if (!skip_o(&saw_ws) || at_end() || byte() != '$' || !saw_ws) return false;
    ++pos_;
    std::string_view declared;
    if (!name(declared)) return false;
    if (!skip_o() || at_end() || byte() != '=') return false;
    ++pos_;
    if (!skip_o() || at_end() || byte() != '{') return false;
    ExpressionInfo info;
    if (!declaration_expression(info, Operand::Resolved)) return false;
    if (!check_declaration(declared, false)) return false;
    bool has_function = info.has_function;
    if (!has_function && info.operand_is_variable) {
      const Annotation* chained = annotation(info.operand_variable);
      has_function = chained != nullptr && chained->has_function;
    }
    if (!annotate(declared, has_function)) return false;
    store_declaration(declared, std::move(info.value), lowering_);
    return true;
  }

  static bool same_keys(const VariantKeys& a, const VariantKeys& b, std::size_t count) {
    if (a.catch_all != b.catch_all) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if ((a.catch_all & (1u << i)) == 0 && !same_name(a.values[i], b.values[i])) return false;
    }
    return true;
  }

  // The keys before a variant's quoted pattern, up to its "{{".
  [[gnu::flatten]] bool variant_keys(VariantKeys& keys, std::size_t selectors) {
    keys.catch_all = 0;
    if (keys.values.size() < selectors) keys.values.resize(selectors);
    std::size_t count = 0;
    while (true) {
      if (count == selectors) return false;
      if (byte() == '*') {
        ++pos_;
        keys.catch_all |= 1u << count;
        keys.values[count] = {};
      } else {
        std::string_view& value = keys.values[count];
        if (!literal(value) || literal_escaped_) return false;
        // Keys compare as canonically equivalent strings, which the parser settles.
        for (const char c : value) {
          if (is_beyond_ascii(c)) return false;
        }
      }
      ++count;
      bool saw_ws = false;
      if (!skip_o(&saw_ws)) return false;
      if (at_quoted_pattern()) break;
      if (at_end() || byte() == '{' || !at_key_start() || !saw_ws) return false;
    }
    return count == selectors;
  }

  // After ".match".
  bool matcher(Pattern& out) {
    std::array<std::string_view, kMaxSelectors> selectors;
    std::size_t count = 0;
    bool saw_ws = false;
    if (!skip_o(&saw_ws)) return false;
    while (!at_end() && byte() == '$') {
      if (!saw_ws || count == kMaxSelectors) return false;
      ++pos_;
      if (!name(selectors[count++])) return false;
      if (!skip_o(&saw_ws)) return false;
    }
    if (count == 0 || at_end() || !saw_ws) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const Annotation* found = annotation(selectors[i]);
      if (found == nullptr || !found->has_function) return false;
    }

    std::optional<Expression> selector;
    Match match;
    std::vector<Variant> variants;
    if (count == 1) {
      selector = resolve_mf2_variable(selectors[0], lowering_);
      variants.reserve(variant_bound());
    } else {
      match.selectors.reserve(count);
      for (std::size_t i = 0; i < count; ++i) match.selectors.push_back(resolve_mf2_variable(selectors[i], lowering_));
      match.variants.reserve(variant_bound());
    }
    const std::uint32_t all_catch_all = (1u << count) - 1;
    bool has_fallback = false;
    std::size_t variant_count = 0;
    while (true) {
      if (!at_key_start() || variant_count == kMaxVariants) return false;
      if (scratch_.keys.size() == variant_count) scratch_.keys.emplace_back();
      VariantKeys& keys = scratch_.keys[variant_count];
      if (!variant_keys(keys, count)) return false;
      for (std::size_t i = 0; i < variant_count; ++i) {
        if (same_keys(scratch_.keys[i], keys, count)) return false;
      }
      ++variant_count;
      has_fallback = has_fallback || keys.catch_all == all_catch_all;
      pos_ += 2;
      // Each variant is made where the selection keeps it and its pattern read into it.
      if (count == 1) {
        const bool catch_all = keys.catch_all != 0;
        Variant& variant = variants.emplace_back();
        set_key(variant.key, catch_all, keys.values[0]);
        variant.is_default = catch_all;
        if (!pattern(true, variant.value)) return false;
      } else {
        MatchVariant& variant = match.variants.emplace_back();
        variant.keys.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
          set_key(variant.keys.emplace_back(), (keys.catch_all & (1u << i)) != 0, keys.values[i]);
        }
        variant.is_default = keys.catch_all == all_catch_all;
        if (!pattern(true, variant.value)) return false;
      }
      if (!skip_o() || at_end() || !at_key_start()) break;
    }
    if (!has_fallback) return false;
    if (count == 1) {
      out.emplace_back(std::in_place_type<Select>, std::move(*selector), std::move(variants));
    } else {
      out.emplace_back(std::in_place_type<Match>, std::move(match));
    }
    return true;
  }

  // A variant key as the lowering writes it: the catch-all as "other", a numeric literal as a
  // number.
  static void set_key(VariantKey& key, bool catch_all, std::string_view literal) {
    if (catch_all) {
      key.value.assign("other");
      key.kind = VariantKey::Kind::Identifier;
      return;
    }
    key.value.assign(literal);
    key.kind = is_mf2_numeric(literal) ? VariantKey::Kind::Number : VariantKey::Kind::Identifier;
  }


  std::string_view src_;
  std::size_t pos_ = 0;
  Mf2Lowering& lowering_;
  DirectScratch& scratch_;
  // Whether variables go to `declaration_variables`.
  bool collecting_ = false;
  // Whether the last literal had an escape, and its value then.
  bool literal_escaped_ = false;
  std::string escaped_;
};

}  // namespace

namespace {

// lower_mf2_body into `out`, an empty pattern, for the reader, which keeps the pattern where it
// is made; false when the body is declined, `out` then holding no particular value.
bool lower_mf2_body_into(std::string_view body, Mf2Lowering& lowering, bool checked, Pattern& out) {
  thread_local DirectScratch scratch;
  const bool lowered = DirectLowering(body, lowering, scratch).run(checked, out);
  scratch.clear();
  return lowered;
}

}  // namespace

std::optional<Pattern> lower_mf2_body(std::string_view body, Mf2Lowering& lowering, bool checked) {
  Pattern result;
  if (!lower_mf2_body_into(body, lowering, checked, result)) return std::nullopt;
  return result;
}

// ---------------------------------------------------------------------------------------------
// The catalogue reader

namespace {

bool is_ascii_white_space(unsigned char byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// Byte length of the leading Unicode white space.
std::size_t leading_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (!is_ascii_white_space(byte)) break;
      ++pos;
      continue;
    }
    std::size_t next = pos;
    const auto c = decode_utf8(text, next);
    if (!c || !is_unicode_white_space(*c)) break;
    pos = next;
  }
  return pos;
}

std::string_view trim_trailing_white_space(std::string_view text) {
  while (!text.empty() && is_ascii_white_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // What ends in ASCII ends in no white space beyond it.
  if (text.empty() || static_cast<unsigned char>(text.back()) < 0x80) return text;
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::size_t leading_spaces_and_tabs(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t')) ++n;
  return n;
}

bool is_valid_key(std::string_view key) {
  if (key.empty() || key.back() == '.') return false;
  if (!has_class(key.front(), kKeyStart)) return false;
  // Key characters: ASCII letters, digits, "_", "-" and ".".
  return scan_word_bytes<'_', '-', '.'>(key, 1) == key.size();
}

// The rest of a comment line after its marker, less one space.
std::string_view comment_text(std::string_view line, std::size_t marker) {
  std::string_view rest = line.substr(marker);
  if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  return rest;
}

std::string join_lines(const std::vector<std::string_view>& lines) {
  // Made at its size: most comments are one line, taken whole.
  if (lines.size() == 1) return std::string(lines.front());
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string_view line : lines) size += line.size();
  std::string joined;
  joined.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

// The number of bytes of each word that have their top bit set, summed in the top byte.
constexpr std::uint64_t kByteOnes = 0x0101010101010101ULL;
std::size_t count_flagged_bytes(std::uint64_t flags) {
  return static_cast<std::size_t>(((flags >> 7) * kByteOnes) >> 56);
}

// The scalars of valid UTF-8 text (the bytes that do not continue a sequence), eight bytes at a
// time: every entry's value column is counted over its key.
std::size_t scalars_in(std::string_view text) {
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  std::size_t continuations = 0;
  std::size_t pos = 0;
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    // 10xxxxxx: the top bit set and the one below it clear.
    continuations += count_flagged_bytes(word & ~(word << 1) & kHighs);
  }
  for (; pos < text.size(); ++pos) continuations += (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80 ? 1 : 0;
  return text.size() - continuations;
}

// The offsets of the line feeds of a text, in order, found sixteen bytes at a time with SSE2 and
// taken one by one from a bit mask of 64 bytes: a catalogue's lines are short, and a search call
// per line cost more than the search itself.
class LineFeeds {
 public:
  explicit LineFeeds(std::string_view text) : data_(text.data()), size_(text.size()) {
    if (size_ != 0) mask_ = feeds_at(0);
  }

  // The next line feed's offset; the size of the text once there is none left.
  [[gnu::always_inline]] std::size_t next() {
    while (mask_ == 0) {
      base_ += kBlock;
      if (base_ >= size_) return size_;
      mask_ = feeds_at(base_);
    }
    const std::size_t at = base_ + static_cast<std::size_t>(std::countr_zero(mask_));
    mask_ &= mask_ - 1;
    return at;
  }

 private:
  static constexpr std::size_t kBlock = 64;

  // Bit i set for a line feed at base + i.
  std::uint64_t feeds_at(std::size_t base) const {
    std::uint64_t mask = 0;
#if defined(__SSE2__)
    if (base + kBlock <= size_) {
      const __m128i feeds = _mm_set1_epi8('\n');
      for (std::size_t i = 0; i < kBlock; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + base + i));
        mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feeds)))) << i;
      }
      return mask;
    }
#endif
    const std::size_t end = std::min(size_, base + kBlock);
    for (std::size_t at = base; at < end; ++at) mask |= static_cast<std::uint64_t>(data_[at] == '\n') << (at - base);
    return mask;
  }

  const char* data_;
  std::size_t size_;
  std::size_t base_ = 0;
  std::uint64_t mask_ = 0;
};

struct Line {
  std::string_view text;
  // Counted from 1 at the top of the file.
  std::uint64_t number = 0;
  // The spaces and tabs it starts with.
  std::size_t indent = 0;
  bool blank = false;
  bool indented = false;
};

// The lines of a text one at a time, without their line feeds (nor a carriage return before one).
// A text that ends in a line feed has no empty line after it.
class LineReader {
 public:
  LineReader(std::string_view text, std::uint64_t first_number)
      : text_(text), feeds_(text), number_(first_number - 1) {}

  // The next line into `line`; false at the end of the text. Inline: it runs at every line, and
  // the call cost a sixth of its work.
  [[gnu::always_inline]] bool next(Line& line) {
    if (start_ >= text_.size()) return false;
    const std::size_t end = feeds_.next();
    std::string_view text(text_.data() + start_, end - start_);
    if (end < text_.size() && !text.empty() && text.back() == '\r') text.remove_suffix(1);
    line.text = text;
    line.number = ++number_;
    line.indent = indent_at(text);
    line.indented = line.indent != 0;
    // Nearly every line has a printable ASCII character after its indentation, which settles it.
    const auto first = line.indent < text.size() ? static_cast<unsigned char>(text[line.indent]) : 0u;
    line.blank = first > ' ' && first < 0x80 ? false : leading_white_space(text) == text.size();
    start_ = end + 1;
    return true;
  }

 private:
  // leading_spaces_and_tabs(line), for `line` starting at start_: the spaces of an indentation
  // counted eight at a time where eight bytes of the text are there to read (the line feed after
  // a line is no space, so the count never runs past it).
  std::size_t indent_at(std::string_view line) const {
    if (std::endian::native != std::endian::little || start_ + 8 > text_.size()) return leading_spaces_and_tabs(line);
    std::uint64_t word;
    std::memcpy(&word, text_.data() + start_, 8);
    const std::uint64_t others = word ^ 0x2020202020202020ULL;
    if (others == 0) return leading_spaces_and_tabs(line);
    const auto spaces = static_cast<std::size_t>(std::countr_zero(others)) / 8;
    if (spaces < line.size() && line[spaces] == '\t') return leading_spaces_and_tabs(line);
    return spaces;
  }

  std::string_view text_;
  LineFeeds feeds_;
  std::size_t start_ = 0;
  std::uint64_t number_;
};

// What one look over a catalogue's text finds: the lines that start with a character a key may
// start with (at least as many as the entries it holds), whether it holds a NUL, and whether every
// byte is ASCII other than NUL, which settles that the text is valid UTF-8 without a NUL.
// Sixty-four bytes at a time with SSE2: the mask of their line feeds marks the bytes after them,
// each looked up.
struct TextSurvey {
  std::size_t key_lines = 0;
  bool plain_ascii = true;
  bool has_nul = false;
};

TextSurvey survey_text(std::string_view text) {
  const char* const data = text.data();
  const std::size_t n = text.size();
  if (n == 0) return {};
  std::size_t count = has_class(data[0], kKeyStart) ? 1 : 0;
  unsigned beyond_ascii = 0;
  unsigned nuls = 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i feeds = _mm_set1_epi8('\n');
  // Every byte ORed together (its top bit is set beyond ASCII), and the least of each lane (zero
  // where a NUL was seen).
  __m128i ored = _mm_setzero_si128();
  __m128i least = _mm_set1_epi8(static_cast<char>(0xFF));
  // A line feed as the last byte of a block marks the first byte of the next.
  std::uint64_t carry = 0;
  for (; pos + 64 <= n; pos += 64) {
    std::uint64_t feed_mask = 0;
    for (std::size_t i = 0; i < 64; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + i));
      feed_mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feeds))))
                   << i;
      ored = _mm_or_si128(ored, bytes);
      least = _mm_min_epu8(least, bytes);
    }
    // Bit i set when the byte at pos + i follows a line feed.
    for (std::uint64_t after = (feed_mask << 1) | carry; after != 0; after &= after - 1) {
      count += has_class(data[pos + static_cast<std::size_t>(std::countr_zero(after))], kKeyStart) ? 1 : 0;
    }
    carry = feed_mask >> 63;
  }
  beyond_ascii = static_cast<unsigned>(_mm_movemask_epi8(ored));
  nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128())));
#endif
  // The rest one byte at a time; the first of them looks back at the last byte of the blocks.
  for (std::size_t at = pos; at < n; ++at) {
    const auto byte = static_cast<unsigned char>(data[at]);
    beyond_ascii |= byte >= 0x80 ? 1u : 0u;
    nuls |= byte == 0 ? 1u : 0u;
    if (at > 0) count += data[at - 1] == '\n' && has_class(data[at], kKeyStart) ? 1 : 0;
  }
  return {count, beyond_ascii == 0 && nuls == 0, nuls != 0};
}

// Where one piece of a body came from.
struct Segment {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// What reading a run of a catalogue's lines finds, in line order. The definitions are kept in
// that order, not yet in a map, so that runs read side by side fold into one resource exactly as
// one reading from the top would have built it.
struct RunOutput {
  static constexpr std::size_t kNoComment = SIZE_MAX;
  // Few entries have a comment, and all of a catalogue's definitions are held at once: the
  // comment stands apart, by its index into `comments`.
  struct Definition {
    std::string_view key;
    Pattern value;
    std::uint64_t line = 0;
    std::size_t comment = kNoComment;
  };
  std::vector<Definition> definitions;
  std::vector<std::string> comments;
  // When set, the messages go straight into this resource as they are read (a catalogue read in
  // one run) instead of waiting above to be folded in with other runs'.
  Resource* into = nullptr;
  std::vector<std::string> resource_comments;
  std::vector<Diagnostic> line_diagnostics;
  std::vector<Diagnostic> entry_diagnostics;
};

// Builds the message where the map keeps it; a later definition of a key replaces the earlier
// one at its first position.
// `hash` is the key's hash_of in the map, computed once for the prefetch of its slot and the entry;
// `copies` gives the message its copy of `path`.
void enter_message(Resource& resource, const SharedPath& path, SharedPath::Copies& copies, std::string_view key,
                   std::uint32_t hash, std::string* comment, Pattern&& value, std::uint64_t line) {
  OptionalText comment_text = comment == nullptr ? OptionalText() : OptionalText(std::move(*comment));
  // A new key's message is made whole, every field in its place.
  auto [message, fresh] = resource.messages.try_emplace_with_id_hashed(
      hash, key, StringFrom{key}, std::move(comment_text), std::move(value), OrderedMap<Pattern>(), copies.next(),
      OptionalPosition(line), OptionalPosition(1));
  if (fresh) return;
  resource.duplicates.push_back(
      DuplicateEntry{std::string(key), message.file, message.line, message.column, path, line, 1});
  message.attributes.clear();
  message.comment = std::move(comment_text);
  message.value = std::move(value);
  message.file = path;
  message.line = line;
  message.column = 1;
}

// Reads runs of lines of one catalogue into a RunOutput. A run starts at the top of the file or
// at a line that may start an entry (neither blank, nor indented, nor a comment) and does not
// follow a comment line: no entry's continuation crosses such a line, no comment is pending for
// it, and a resource comment before it ends there in any reading. So every run reads the same as
// it would in a reading from the top.
class CatalogueReader {
 public:
  // `clean` tells that the text holds no NUL (and is valid UTF-8, as every text read is by then),
  // `ascii` that it is ASCII alone, where every byte is a character. `copies` gives the path to the
  // messages a reader enters itself (RunOutput::into).
  CatalogueReader(const SharedPath& path, std::string_view locale, RunOutput& out, bool clean = false,
                  bool ascii = false, SharedPath::Copies* copies = nullptr)
      : path_(path), copies_(copies), locale_(locale), out_(out), clean_(clean), ascii_(ascii) {}

  // Reads the lines of `run`, the first of which is line `first_line` of the file. `key_lines` is
  // survey_text(run).key_lines when the caller has it.
  void read_run(std::string_view run, std::uint64_t first_line, std::optional<std::size_t> key_lines = std::nullopt) {
    // Every entry starts on a line that starts with a character a key may start with.
    const std::size_t starts = key_lines ? *key_lines : survey_text(run).key_lines;
    if (out_.into != nullptr) {
      out_.into->messages.reserve(starts);
    } else {
      out_.definitions.reserve(starts);
    }
    LineReader lines(run, first_line);
    Line line;
    for (bool more = lines.next(line); more;) more = read_line(lines, line);
    while (waiting_ != 0) enter_oldest();
    close_resource_block();
  }

  // The text reaches us as bytes; ill-formed sequences are reported where they stand, then read
  // as U+FFFD so the rest of the file still parses.
  void report_invalid_utf8(std::string_view text, std::uint64_t first_line) {
    std::uint64_t line_number = first_line;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t newline = text.find('\n', pos);
      if (newline == std::string_view::npos) newline = text.size();
      const std::string_view line = text.substr(pos, newline - pos);
      if (const auto bad = find_invalid_utf8(line)) {
        out_.line_diagnostics.push_back(diagnostic(DiagnosticCode::SyntaxError,
                                                   "invalid UTF-8 in .mf2 file (replaced by U+FFFD)", line_number,
                                                   count_scalars(line.substr(0, *bad)) + 1));
      }
      pos = newline + 1;
      ++line_number;
    }
  }

 private:
  Diagnostic diagnostic(DiagnosticCode code, std::string message, std::uint64_t line, std::uint64_t column) const {
    Diagnostic d = Diagnostic::error(code, std::move(message));
    d.locale = std::string(locale_);
    d.file = path_;
    d.line = line;
    d.column = column;
    return d;
  }

  void entry_diagnostic(DiagnosticCode code, std::string_view key, std::string_view text, std::uint64_t line,
                        std::uint64_t column) {
    std::string message = "MF2 error in '";
    message += key;
    message += "': ";
    message += text;
    Diagnostic d = diagnostic(code, std::move(message), line, column);
    d.message_id = std::string(key);
    out_.entry_diagnostics.push_back(std::move(d));
  }

  void close_resource_block() {
    if (resource_block_.empty()) return;
    out_.resource_comments.push_back(join_lines(resource_block_));
    resource_block_.clear();
  }

  // Handles `line` and whatever lines belong with it, then reads the next line to handle into
  // `line`; false when there is none.
  bool read_line(LineReader& lines, Line& line) {
    if (line.blank) {
      close_resource_block();
      pending_comments_.clear();
      return lines.next(line);
    }
    const std::string_view text = line.text;
    if (!line.indented && !text.empty() && text[0] == '#') {
      const bool two = text.size() > 1 && text[1] == '#';
      if (two && text.size() > 2 && text[2] == '#') {
        pending_comments_.clear();
        resource_block_.push_back(comment_text(text, 3));
        return lines.next(line);
      }
      if (two) {
        pending_comments_.clear();
        return lines.next(line);
      }
      close_resource_block();
      pending_comments_.push_back(comment_text(text, 1));
      return lines.next(line);
    }
    close_resource_block();
    return read_entry(lines, line);
  }

  void unparseable(const Line& line) {
    const std::string_view text = line.text;
    pending_comments_.clear();
    std::string message = "unparseable .mf2 entry: ";
    message += trim_unicode_white_space(text);
    out_.line_diagnostics.push_back(diagnostic(DiagnosticCode::SyntaxError, std::move(message), line.number,
                                               count_scalars(text.substr(0, leading_white_space(text))) + 1));
  }

  // The continuation lines of an entry into `continuation_`: indented lines, and blank lines (of
  // spaces or none) that more indented text follows. Reads the line after them into `line`; false
  // when there is none. The blank lines between the last text and that line are passed over: after
  // an entry, a blank line has nothing left to end.
  bool read_continuation(LineReader& lines, Line& line) {
    continuation_.clear();
    std::size_t kept = 0;
    bool more;
    while ((more = lines.next(line))) {
      if (!line.indented && !line.blank) break;
      continuation_.push_back(line);
      if (!line.blank) kept = continuation_.size();
    }
    continuation_.resize(kept);
    return more;
  }

  bool read_entry(LineReader& lines, Line& line) {
    if (line.indented) {
      unparseable(line);
      return lines.next(line);
    }
    const std::string_view text = line.text;
    // Nearly every entry line is a key of key characters, spaces and the "=": that key is the one the
    // first "=" ends, less the white space before it.
    std::size_t equals = scan_word_bytes<'_', '-', '.'>(text, 0);
    std::string_view key = slice(text, 0, equals);
    while (equals < text.size() && (text[equals] == ' ' || text[equals] == '\t')) ++equals;
    bool valid = false;
    if (!key.empty() && equals < text.size() && text[equals] == '=') {
      // Of key characters alone: valid unless its ends are not.
      valid = has_class(key.front(), kKeyStart) && key.back() != '.';
    } else {
      equals = text.find('=');
      if (equals == std::string_view::npos) {
        unparseable(line);
        return lines.next(line);
      }
      key = trim_trailing_white_space(slice(text, 0, equals));
      valid = is_valid_key(key);
    }
    if (!valid) {
      unparseable(line);
      return lines.next(line);
    }

    std::size_t value_start = equals + 1;
    while (value_start < text.size() && (text[value_start] == ' ' || text[value_start] == '\t')) ++value_start;
    // Past a printable ASCII character there is no white space left to skip.
    if (value_start < text.size() && (static_cast<unsigned char>(text[value_start]) <= ' ' ||
                                      is_beyond_ascii(text[value_start]))) {
      value_start += leading_white_space(slice(text, value_start, text.size()));
    }
    const std::string_view value = slice(line.text, value_start, line.text.size());
    const std::uint64_t value_column = (ascii_ ? value_start : scalars_in(slice(line.text, 0, value_start))) + 1;
    // The map's slot for the key is on its way while the body is read.
    if (out_.into != nullptr) {
      entry_hash_ = out_.into->messages.hash_of(key);
      out_.into->messages.prefetch_hashed(entry_hash_);
    }

    std::optional<std::string> comment;
    if (!pending_comments_.empty()) comment = join_lines(pending_comments_);
    pending_comments_.clear();

    const std::uint64_t key_line = line.number;
    const bool more = read_continuation(lines, line);
    // Where the pieces of the body came from is listed only when a problem is to be located in it
    // (see locate()): nearly every body has none.
    first_piece_ = {0, value.size(), key_line, value_column};
    pieces_listed_ = false;
    std::string_view body;
    if (continuation_.empty()) {
      body = value;
      one_line_ = true;
    } else {
      one_line_ = false;
      std::size_t indent = std::string_view::npos;
      for (const Line& next : continuation_) {
        if (!next.blank) indent = std::min(indent, next.indent);
      }
      if (indent == std::string_view::npos) indent = 0;
      body_indent_ = indent;
      body_buffer_.clear();
      if (!value.empty()) body_buffer_ = value;
      for (const Line& next : continuation_) {
        if (!body_buffer_.empty()) body_buffer_ += '\n';
        if (!next.blank) body_buffer_ += slice(next.text, indent, next.text.size());
      }
      body = body_buffer_;
    }
    add_entry(key, std::move(comment), body, key_line);
    return more;
  }

  // The file position of a byte offset into the body.
  std::pair<std::uint64_t, std::uint64_t> locate(std::optional<std::size_t> offset, std::string_view body,
                                                 std::uint64_t entry_line) {
    if (!offset) return {entry_line, 1};
    const std::size_t o = std::min(*offset, body.size());
    if (one_line_) return {first_piece_.line, first_piece_.column + count_scalars(body.substr(0, o))};
    list_pieces();
    if (segments_.empty()) return {entry_line, 1};
    auto segment = std::lower_bound(segments_.begin(), segments_.end(), o,
                                    [](const Segment& s, std::size_t value) { return s.end < value; });
    if (segment == segments_.end()) segment = std::prev(segments_.end());
    const std::size_t start = std::min(segment->start, o);
    return {segment->line, segment->column + count_scalars(body.substr(start, o - start))};
  }

  // The pieces of the body of several lines read last, as read_entry joined them: the value after
  // the "=" (when there is one), then each continuation line less the common indentation, a blank
  // one empty, one line feed between each two.
  void list_pieces() {
    if (pieces_listed_) return;
    pieces_listed_ = true;
    segments_.clear();
    std::size_t size = 0;
    if (first_piece_.end != 0) {
      segments_.push_back(first_piece_);
      size = first_piece_.end;
    }
    for (const Line& next : continuation_) {
      if (size != 0) ++size;
      const std::size_t start = size;
      if (next.blank) {
        segments_.push_back({start, start, next.number, 1});
        continue;
      }
      size += next.text.size() - body_indent_;
      segments_.push_back({start, size, next.number, body_indent_ + 1});
    }
  }

  void add_entry(std::string_view key, std::optional<std::string>&& comment, std::string_view body,
                 std::uint64_t line) {
    Pattern value;
    if (is_plain_text(body)) {
      // What the syntax parser would return, without building its tree first.
      if (!body.empty()) {
        // A block of exactly one element, as the first element of an empty vector makes.
        value.emplace_back(std::in_place_type<Text>, StringFrom{body});
      }
    } else if (!parse_body(key, body, line, value)) {
      return;
    }
    store(key, std::move(comment), std::move(value), line);
  }

  // Most bodies are text alone: no placeholder, no escape, not a complex message. The catalogue
  // text is valid UTF-8 by now.
  static bool is_plain_text(std::string_view body) {
    std::size_t start = 0;
    while (start < body.size() && (body[start] == ' ' || body[start] == '\t' || body[start] == '\r' ||
                                   body[start] == '\n')) {
      ++start;
    }
    // A "." starts a complex message; other characters beyond ASCII might be white space or bidi
    // marks before one, so those bodies take the full parse.
    if (start < body.size() && (body[start] == '.' || static_cast<unsigned char>(body[start]) >= 0x80)) return false;
    return scan_to_stop_byte<false, '{', '}', '\\', '\0'>(body, 0) == body.size();
  }

  // Parses and lowers the body into `message`; false when the body does not parse.
  bool parse_body(std::string_view key, std::string_view body, std::uint64_t line, Pattern& value) {
    lowering_.reset(Mf2Lowering::budget_for(body.size()));
    if (lower_mf2_body_into(body, lowering_, clean_, value)) {
      report_limited_inlining(key, line);
      return true;
    }
    value.clear();
    mf2::ParseResult parsed = mf2::parse_message(body);
    for (const mf2::Problem& problem : parsed.problems) {
      const auto [problem_line, problem_column] = locate(problem.offset, body, line);
      entry_diagnostic(problem.kind == mf2::ProblemKind::Syntax ? DiagnosticCode::SyntaxError
                                                                 : DiagnosticCode::InvalidDeclaration,
                       key, mf2::problem_text(problem.code, problem.kind), problem_line, problem_column);
    }
    if (!parsed.message) {
      if (parsed.problems.empty()) {
        entry_diagnostic(DiagnosticCode::SyntaxError, key, "could not parse message body", line, 1);
      }
      return false;
    }
    lowering_.reset(Mf2Lowering::budget_for(body.size()));
    value = lower_mf2_message(std::move(*parsed.message), lowering_);
    report_limited_inlining(key, line);
    return true;
  }

  void report_limited_inlining(std::string_view key, std::uint64_t line) {
    if (!lowering_.inlining_limited) return;
    entry_diagnostic(DiagnosticCode::InvalidDeclaration, key,
                     "declarations expand too far to be inlined; some variables are kept as they are", line, 1);
  }

  void store(std::string_view key, std::optional<std::string>&& comment, Pattern&& value, std::uint64_t line) {
    if (out_.into != nullptr) {
      // Entered a few entries later, in the same order, so that the key's index slot (fetched
      // when its entry began) has arrived by then.
      if (waiting_ == kAhead) enter_oldest();
      Waiting& slot = ahead_[(first_waiting_ + waiting_++) % kAhead];
      slot.key = key;
      slot.hash = entry_hash_;
      slot.comment = std::move(comment);
      slot.value = std::move(value);
      slot.line = line;
      return;
    }
    std::size_t comment_index = RunOutput::kNoComment;
    if (comment) {
      comment_index = out_.comments.size();
      out_.comments.push_back(std::move(*comment));
    }
    out_.definitions.push_back({key, std::move(value), line, comment_index});
  }

  const SharedPath& path_;
  SharedPath::Copies* copies_;
  std::string_view locale_;
  RunOutput& out_;
  bool clean_;
  bool ascii_;
  std::vector<Line> continuation_;
  std::vector<std::string_view> pending_comments_;
  std::vector<std::string_view> resource_block_;
  // The pieces of a body of several lines, once listed (pieces_listed_).
  std::vector<Segment> segments_;
  bool pieces_listed_ = false;
  // The body's first piece: all of a body of one line (one_line_), else what the key's line holds.
  Segment first_piece_;
  bool one_line_ = true;
  // The indentation taken off the continuation lines of the body read last.
  std::size_t body_indent_ = 0;
  // The hash of the key of the entry being read, when it goes straight into a map.
  std::uint32_t entry_hash_ = 0;
  std::string body_buffer_;
  Mf2Lowering lowering_;

  // Messages read and not yet entered into the map, oldest first.
  struct Waiting {
    std::string_view key;
    std::uint32_t hash = 0;
    std::optional<std::string> comment;
    Pattern value;
    std::uint64_t line = 0;
  };
  static constexpr std::size_t kAhead = 8;
  void enter_oldest() {
    Waiting& oldest = ahead_[first_waiting_];
    enter_message(*out_.into, path_, *copies_, oldest.key, oldest.hash, oldest.comment ? &*oldest.comment : nullptr,
                  std::move(oldest.value), oldest.line);
    first_waiting_ = (first_waiting_ + 1) % kAhead;
    --waiting_;
  }
  std::array<Waiting, kAhead> ahead_;
  std::size_t first_waiting_ = 0;
  std::size_t waiting_ = 0;
};

// find_nul_or_invalid_utf8 for a whole catalogue, sixteen bytes at a time over ASCII.
std::optional<std::size_t> first_nul_or_invalid_utf8(std::string_view text) {
  for (std::size_t pos = scan_to_stop_byte<true, '\0'>(text, 0); pos < text.size();
       pos = scan_to_stop_byte<true, '\0'>(text, pos)) {
    if (text[pos] == '\0') return pos;
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

// Where the runs of a large catalogue start: about every `run_bytes` bytes, at the next line that
// may start one (see CatalogueReader).
struct RunStart {
  std::size_t offset = 0;
  std::uint64_t line = 1;
};

std::vector<RunStart> run_starts(std::string_view text, std::size_t run_bytes, std::uint64_t first_line) {
  std::vector<RunStart> starts{RunStart{0, first_line}};
  if (text.size() <= run_bytes) return starts;
  LineReader lines(text, first_line);
  Line line;
  if (!lines.next(line)) return starts;
  Line before = line;
  while (lines.next(line)) {
    const auto offset = static_cast<std::size_t>(line.text.data() - text.data());
    const bool after_comment = !before.blank && !before.indented && before.text.starts_with('#');
    const bool entry = !line.blank && !line.indented && !line.text.starts_with('#');
    if (offset - starts.back().offset >= run_bytes && entry && !after_comment) starts.push_back({offset, line.number});
    before = line;
  }
  return starts;
}

// `valid_utf8` tells that the caller has found the text valid UTF-8; `first_line` is the number of
// its first line, which every line of the output counts from.
ParseOutput read_catalogue(std::string_view text, std::string_view path_text, std::string_view locale,
                           std::size_t run_bytes, bool valid_utf8 = false, std::uint64_t first_line = 1) {
  const SharedPath path(path_text);
  SharedPath::Copies copies(path);
  // A byte-order mark some editors write is not part of the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  RunOutput repair_output;
  std::string repaired;
  // One look for both: nearly every text has neither a NUL nor an ill-formed sequence, and then
  // no body needs to be searched for them again. The survey settles it for a text of ASCII alone,
  // and for a text known to be valid UTF-8 it finds whether there is a NUL; it counts the lines a
  // text read in one run needs.
  const TextSurvey survey = survey_text(text);
  const bool clean = survey.plain_ascii || (valid_utf8 && !survey.has_nul) || !first_nul_or_invalid_utf8(text);
  if (!clean && !valid_utf8 && find_invalid_utf8(text)) {
    CatalogueReader(path, locale, repair_output).report_invalid_utf8(text, first_line);
    repaired = to_utf8_lossy(text);
    text = repaired;
  }

  // A text of ASCII alone is clean and needs no repair.
  const bool ascii = survey.plain_ascii;
  ParseOutput output;
  Resource& resource = output.resource;
  const std::vector<RunStart> starts = run_starts(text, run_bytes, first_line);
  std::vector<RunOutput> runs(starts.size());
  const auto read = [&](std::size_t r) {
    const std::size_t end = r + 1 < starts.size() ? starts[r + 1].offset : text.size();
    CatalogueReader(path, locale, runs[r], clean, ascii).read_run(slice(text, starts[r].offset, end), starts[r].line);
  };
  if (runs.size() == 1) {
    runs[0].into = &resource;
    // A repaired text is another text, with lines of its own.
    CatalogueReader(path, locale, runs[0], clean, ascii, &copies)
        .read_run(text, first_line, repaired.empty() ? std::optional<std::size_t>(survey.key_lines) : std::nullopt);
  } else {
    parallel_for(runs.size(), read);
  }

  std::size_t definitions = 0;
  for (const RunOutput& run : runs) definitions += run.definitions.size();
  resource.messages.reserve(definitions);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  const auto take = [&diagnostics](std::vector<Diagnostic>& from) {
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  };
  take(repair_output.line_diagnostics);
  for (RunOutput& run : runs) {
    // In a large catalogue every lookup misses the cache: the index slots of a batch of
    // definitions are fetched together before they are stored, so the misses overlap.
    constexpr std::size_t kBatch = 32;
    std::vector<RunOutput::Definition>& defined = run.definitions;
    for (std::size_t begin = 0; begin < defined.size(); begin += kBatch) {
      const std::size_t end = std::min(begin + kBatch, defined.size());
      std::array<std::uint32_t, kBatch> hashes;
      for (std::size_t i = begin; i < end; ++i) {
        hashes[i - begin] = resource.messages.hash_of(defined[i].key);
        resource.messages.prefetch_hashed(hashes[i - begin]);
      }
      for (std::size_t i = begin; i < end; ++i) {
        RunOutput::Definition& definition = defined[i];
        std::string* comment = definition.comment == RunOutput::kNoComment ? nullptr : &run.comments[definition.comment];
        enter_message(resource, path, copies, definition.key, hashes[i - begin], comment, std::move(definition.value),
                      definition.line);
      }
    }
    std::vector<RunOutput::Definition>().swap(run.definitions);
    std::vector<std::string>().swap(run.comments);
    std::move(run.resource_comments.begin(), run.resource_comments.end(),
              std::back_inserter(resource.resource_comments));
    take(run.line_diagnostics);
  }
  for (RunOutput& run : runs) take(run.entry_diagnostics);
  return output;
}

}  // namespace

ParseOutput parse_mf2_resource(std::string_view text, std::string_view path, std::string_view locale) {
  return read_catalogue(text, path, locale, kMf2RunBytes);
}

ParseOutput parse_mf2_resource_in_runs(std::string_view text, std::string_view path, std::string_view locale,
                                       std::size_t run_bytes) {
  return read_catalogue(text, path, locale, run_bytes);
}

RangeParseOutput parse_mf2_range(std::string_view text, std::string_view path, std::string_view locale,
                                 std::uint64_t first_line) {
  // A range is valid UTF-8 (its file was checked before it was cut). Its lines are numbered from
  // `first_line` as they are read, so no position is shifted after.
  RangeParseOutput range{read_catalogue(text, path, locale, SIZE_MAX, true, first_line)};
  ParseOutput& output = range.output;
  // Read in one run: the lines' diagnostics, none naming a message, then the bodies', each naming
  // its message.
  const auto bodies = std::find_if(output.diagnostics.begin(), output.diagnostics.end(),
                                   [](const Diagnostic& d) { return d.message_id.has_value(); });
  range.line_diagnostics = static_cast<std::size_t>(bodies - output.diagnostics.begin());
  return range;
}

}  // namespace lingrove
