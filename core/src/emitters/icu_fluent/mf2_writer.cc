/*
 * Turns a pattern of text, placeholders, markup and selections into MessageFormat 2 source. The
 * public functions at the end mostly build a RenderScope and hand it to a Writer, which writes
 * onto the end of a string and sends lossy function calls to the scope's diagnostics. A lone
 * selection, or a select with elements around it, becomes declarations, a .match line and one
 * {{...}} body per distinct key, with a catch-all added when the variants have none. Other
 * patterns are written as a simple message and wrapped afterwards if their edges would be lost. A
 * matcher body can't hold another matcher, so nested selections are reduced to one branch.
 */
#include "emitters/icu_fluent/mf2_writer.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The keys of one matcher written so far. Matchers hold a few variants: the keys are listed one
// after another in one text, and searched there until there are enough of them for a set to pay off.
class WrittenKeys {
 public:
  // False when the key was written before.
  bool insert(std::string_view key) {
    // A non-empty set means the list has been retired: from then on both lookups and inserts go to
    // the set alone, and the list is no longer kept up to date.
    if (!set_.empty()) return set_.emplace(key).second;
    if (contains(key)) return false;
    // The list is full and the key is new, so this is the 17th distinct key: the 16 listed ones
    // move into the set, then the new one joins them.
    if (count_ == kListKeys) {
      std::size_t start = 0;
      for (std::size_t i = 0; i < count_; ++i) {
        set_.emplace(std::string_view(text_).substr(start, ends_[i] - start));
        start = ends_[i];
      }
      set_.emplace(key);
      return true;
    }
    text_ += key;
    ends_[count_++] = text_.size();
    return true;
  }

  // Looks without recording, in whichever of the two stores is in use; match() asks it at the end
  // whether the catch-all row was written.
  bool contains(std::string_view key) const {
    if (!set_.empty()) return set_.find(key) != set_.end();
    std::size_t start = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (std::string_view(text_).substr(start, ends_[i] - start) == key) return true;
      start = ends_[i];
    }
    return false;
  }

 private:
  static constexpr std::size_t kListKeys = 16;
  std::string text_;
  // End offset in text_ of each listed key; a key starts where the one before it ends. After "one"
  // and "few", text_ is "onefew" and the ends are 3 and 6, so keys need no separator and an empty
  // key is still told apart.
  std::array<std::size_t, kListKeys> ends_{};
  std::size_t count_ = 0;
  NameSet set_;
};

// Stands in wherever the syntax needs a variable name and the expression gives none.
constexpr std::string_view kDefaultName = "value";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// An ASCII name as every revision of the message syntax reads it unquoted.
bool is_plain_name(std::string_view text) {
  // The first character is held to a stricter rule than the rest: "a-1.b" passes, while "-a", ".a"
  // and "1a" do not.
  if (text.empty() || !(is_ascii_letter(text[0]) || text[0] == '_')) return false;
  for (char c : text.substr(1)) {
    if (!(is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

// A JSON-style number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_number_literal(std::string_view text) {
  std::size_t i = 0;
  // Moves i past a run of digits and returns its length, so a result of 0 means that a required
  // digit is missing.
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && is_ascii_digit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && text[i] == '-') ++i;
  // A leading zero has to stand alone. For "007" only the first "0" is consumed, neither a
  // fraction nor an exponent follows, and the final check finds 1 of 3 characters read, so the
  // text is no number and gets quoted.
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (digits() == 0) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Anything left over, as in "5px", disqualifies the whole text.
  return i == text.size();
}

// Unquoted only where no reader of any revision of the syntax could take it for something else;
// everything else (spaces, "*", "007", non-ASCII, the empty text) is quoted.
bool is_unquoted_literal(std::string_view text) { return is_plain_name(text) || is_number_literal(text); }

// Writes a literal in the form shared by variant keys, option values and placeholders: "few" and
// "-1.5" go bare, "two words" becomes |two words|, "x|y" becomes |x\|y| and the empty text becomes
// ||. Because "*" is quoted too, a literal star key can't be mistaken for the catch-all.
void append_literal(std::string& out, std::string_view text) {
  if (is_unquoted_literal(text)) {
    out += text;
    return;
  }
  out += '|';
  for (char c : text) {
    if (c == '\\' || c == '|') out += '\\';
    out += c;
  }
  out += '|';
}

// Escapes for pattern text, where the backslash and the braces are special. "|" matters only
// inside a quoted literal, so it passes through here unchanged.
void append_escaped_text(std::string& out, std::string_view text) {
  // The runs between the characters to escape go over whole.
  std::size_t from = 0;
  for (std::size_t at = find_escape_byte<0, '\\', '{', '}'>(text, 0); at < text.size();
       at = find_escape_byte<0, '\\', '{', '}'>(text, at + 1)) {
    out.append(text.data() + from, at - from);
    out += '\\';
    // The escaped character itself opens the next run. For "a{b", "a" and a backslash are written
    // first, then "{b" goes over in one piece after the loop.
    from = at;
  }
  out.append(text.data() + from, text.size() - from);
}

// Only A to Z change, whatever the C locale; the bytes of non-ASCII characters are copied as they
// are.
void append_lower_ascii(std::string& out, std::string_view name) {
  for (char c : name) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_bidi_mark(char32_t c) { return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069); }

// A simple message loses a leading ".", leading white space or bidi marks, and trailing white
// space, to the message syntax or to the catalogue's line handling; a quoted pattern keeps them.
bool needs_quoted_pattern(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '.') return true;
  std::size_t pos = 0;
  // White space is judged by code point and not by byte, so a multi-byte space at the edge counts
  // as well. Text that doesn't decode here asks for no quoting by itself.
  if (auto first = decode_utf8(text, pos); first && (is_unicode_white_space(*first) || is_bidi_mark(*first))) {
    return true;
  }
  // Steps back over UTF-8 continuation bytes to the start of the last character: for a text ending
  // in U+3000 (E3 80 80) it moves two bytes back to E3. The test for 0 keeps the index from
  // wrapping when the text has no lead byte.
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  auto final_char = decode_utf8(text, last);
  return final_char && is_unicode_white_space(*final_char);
}

// select() and match() use this one name in both the declaration and the .match line; the two have
// to agree, or the matcher would refer to an undeclared variable.
std::string_view variable_name_or_default(const Expression& expression) {
  return first_variable_name(expression).value_or(kDefaultName);
}

// Looks at this level only; a selection inside a variant's own value is not seen until that value
// is checked.
bool has_top_level_selection(std::span<const PatternElement> pattern) {
  for (const auto& element : pattern) {
    if (element.kind() == PatternElement::kSelect || element.kind() == PatternElement::kMatch) return true;
  }
  return false;
}

const FunctionCall* as_call(const Expression& expression) { return expression.get_if<FunctionCall>(); }

// A pattern split in three runs, so a selection lifted out of surrounding text is written without
// copying the text into every variant.
struct Runs {
  // The three spans borrow their elements, so the patterns behind them must outlive the Runs.
  std::span<const PatternElement> before;
  std::span<const PatternElement> middle;
  std::span<const PatternElement> after;

  bool has_top_level_selection() const {
    // The qualification is needed: inside the struct the bare name finds this member, which hides
    // the free function.
    return lingrove::has_top_level_selection(before) || lingrove::has_top_level_selection(middle) ||
           lingrove::has_top_level_selection(after);
  }
};

// Methods append to `out` and leave what it already holds alone, which lets a message be written
// after other output. They call each other downwards: message() picks the form, select() and
// match() write matchers, and elements() or flat() write the bodies.
class Writer {
 public:
  explicit Writer(const RenderScope& scope) : scope_(scope) {}

  // Appends the message to `out`.
  void message(std::string& out, std::span<const PatternElement> pattern) {
    if (pattern.size() == 1) {
      // The checks for empty variants and selectors matter: match() reads the last variant and
      // expects at least one selector.
      if (const auto* select = pattern[0].get_if<Select>(); select && !select->variants.empty()) {
        // The call goes through `this` because the local variable of the same name hides the
        // method.
        this->select(out, select->selector, select->variants, {}, {});
        return;
      }
      if (const auto* match = pattern[0].get_if<Match>();
          match && !match->variants.empty() && !match->selectors.empty()) {
        this->match(out, *match);
        return;
      }
    }
    for (std::size_t i = 0; i < pattern.size(); ++i) {
      const auto* select = pattern[i].get_if<Select>();
      if (select == nullptr || select->variants.empty()) continue;
      // The first select with variants becomes the matcher, and what stands around it is repeated
      // in each body. "You have ", a select and " left" give bodies such as {{You have one item
      // left}}. A further select ends up in the `after` run and is flattened there.
      this->select(out, select->selector, select->variants, pattern.first(i), pattern.subspan(i + 1));
      return;
    }
    const std::size_t start = out.size();
    // Quoting is decided on the finished text, so `start` marks where this message begins within
    // `out`.
    elements(out, pattern);
    quote_if_needed(out, start);
  }

  // The variants' bodies are `before`, the variant's own pattern and `after`; appended to `out`.
  void select(std::string& out, const Expression& selector, std::span<const Variant> variants,
              std::span<const PatternElement> before, std::span<const PatternElement> after) {
    // message() never passes an empty list, but write_mf2_select() can; a .match without variants
    // would be invalid, so only the surrounding elements are written.
    if (variants.empty()) {
      flat(out, before);
      flat(out, after);
      return;
    }
    const std::string_view name = variable_name_or_default(selector);
    const FunctionCall* call = as_call(selector);
    // A selector without NUMBER still counts as a number when its variant keys are classed as
    // plural, so a bare variable with plural keys is declared :number and not :string. Options are
    // copied only from a NUMBER call, since those of another function would not belong to :number.
    if ((call != nullptr && call->name == "NUMBER") || classify_select(variants) != SelectClass::NonPlural) {
      out += ".input {$";
      out += name;
      out += " :number";
      if (call != nullptr && call->name == "NUMBER") append_options(out, *call);
      out += '}';
    } else {
      append_declaration(out, selector, name);
    }
    out += "\n.match $";
    out += name;

    WrittenKeys written_keys;
    bool has_default = false;
    for (const Variant& variant : variants) {
      // The key is written where it goes, and taken back when it was written before.
      const std::size_t line = out.size();
      out += '\n';
      if (variant.is_default) {
        out += '*';
        has_default = true;
      } else {
        append_literal(out, variant.key.value);
      }
      // A repeated key could never be chosen and would make the matcher invalid.
      if (!written_keys.insert(std::string_view(out).substr(line + 1))) {
        out.resize(line);
        continue;
      }
      const Runs body{before, variant.value, after};
      out += " {{";
      // The body is checked as a whole, surrounding runs included: a select after the matched one
      // flattens all the bodies, not just one.
      if (body.has_top_level_selection()) {
        push_entry_warning(scope_.diagnostics, scope_.target, scope_.locale, scope_.entry,
                           DiagnosticCode::NestedSelector,
                           {"nested select expression in '", scope_.entry.key,
                            "' flattened to default branch inside ICU MF2 matcher"});
        flat(out, body);
      } else {
        elements(out, body);
      }
      out += "}}";
    }
    // A matcher must have a catch-all row. With only "one {a}" and "few {b}" the last variant is
    // repeated, giving "* {{b}}".
    if (!has_default) {
      out += "\n* {{";
      flat(out, Runs{before, variants.back().value, after});
      out += "}}";
    }
  }

  void match(std::string& out, const Match& match) {
    const std::size_t start = out.size();
    WrittenKeys declared;
    // One name per selector, repeats included, since each position in the .match line needs its
    // own key column. The views point into the selectors or at the default name, which both
    // outlive this call.
    std::vector<std::string_view> names;
    names.reserve(match.selectors.size());
    for (const Expression& selector : match.selectors) {
      const std::string_view name = variable_name_or_default(selector);
      names.push_back(name);
      // One selector variable may be matched twice, but it can only be declared once.
      if (!declared.insert(name)) continue;
      // True from the second declaration on, so declarations are separated by newlines even when
      // `out` held text before this message.
      if (out.size() != start) out += '\n';
      append_declaration(out, selector, name);
    }
    out += "\n.match";
    for (std::string_view name : names) {
      out += " $";
      out += name;
    }

    WrittenKeys written_keys;
    std::string catch_all;
    // One star per selector, in the same spelling as the rows below: "* *" for two selectors. The
    // check after the loop compares against this text.
    for (std::size_t i = 0; i < names.size(); ++i) catch_all += i == 0 ? "*" : " *";
    for (const MatchVariant& variant : match.variants) {
      std::string keys;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) keys += ' ';
        // A variant short of keys matches anything in the missing places.
        if (variant.is_default || i >= variant.keys.size() ||
            (variant.keys[i].kind == VariantKey::Kind::Identifier && variant.keys[i].value == "other")) {
          keys += '*';
        } else {
          append_literal(keys, variant.keys[i].value);
        }
      }
      // Rows are compared as written. Literals with spaces are quoted, so the single key |a b| and
      // the pair a b stay different. The first of two equal rows wins.
      if (!written_keys.insert(keys)) continue;
      out += '\n';
      out += keys;
      out += " {{";
      if (has_top_level_selection(variant.value)) {
        flat(out, variant.value);
      } else {
        elements(out, variant.value);
      }
      out += "}}";
    }
    // Every matcher needs a catch-all; the last variant stands in, as for a single selector.
    if (!written_keys.contains(catch_all)) {
      out += '\n';
      out += catch_all;
      out += " {{";
      // For example, one row "one two {{x}}" over two selectors is followed by "* * {{x}}".
      flat(out, match.variants.back().value);
      out += "}}";
    }
  }

  void flat(std::string& out, const Runs& runs) {
    flat(out, runs.before);
    flat(out, runs.middle);
    flat(out, runs.after);
  }

  // Writes the pattern with each selection replaced by a single variant. It calls itself on the
  // chosen value, so selections nested at any depth are resolved; one for which no variant is
  // found writes nothing.
  void flat(std::string& out, std::span<const PatternElement> pattern) {
    for (const auto& element : pattern) {
      if (const auto* select = element.get_if<Select>()) {
        if (const Variant* chosen = pick_default_variant(select->variants)) flat(out, chosen->value);
      } else if (const auto* match = element.get_if<Match>()) {
        if (const MatchVariant* chosen = match_fallback(*match)) flat(out, chosen->value);
      } else {
        this->element(out, element);
      }
    }
  }

  void elements(std::string& out, const Runs& runs) {
    elements(out, runs.before);
    elements(out, runs.middle);
    elements(out, runs.after);
  }

  void elements(std::string& out, std::span<const PatternElement> pattern) {
    // `this` is needed again, as the loop variable hides the method of the same name.
    for (const auto& element : pattern) this->element(out, element);
  }

  // A simple message written from `start` on between "{{" and "}}" when it would lose text unquoted.
  static void quote_if_needed(std::string& out, std::size_t start) {
    // Runs after the whole message is written, because the edges are only known then: " lead{$x}."
    // becomes "{{ lead{$x}.}}". Inserting at `start` shifts only this message. Matchers don't come
    // through here, as their bodies are always in braces. It is static so that
    // append_mf2_plain_message() can use it without a scope.
    if (!needs_quoted_pattern(std::string_view(out).substr(start))) return;
    out.insert(start, "{{");
    out += "}}";
  }

 private:
  void element(std::string& out, const PatternElement& element) {
    switch (element.kind()) {
      case PatternElement::kText:
        append_escaped_text(out, element.as<Text>().value);
        break;
      case PatternElement::kVariable:
        append_variable(out, element.as<Variable>().name);
        break;
      // A literal stays a literal placeholder, so that it reads back as one.
      case PatternElement::kStringLiteral:
        append_literal_placeholder(out, element.as<StringLiteral>().value);
        break;
      case PatternElement::kNumberLiteral:
        append_literal_placeholder(out, element.as<NumberLiteral>().value);
        break;
      case PatternElement::kFunctionCall:
        function(out, element.as<FunctionCall>());
        break;
      // References have no counterpart of their own here and are written as variables named after
      // their id, so the value has to be supplied under that name.
      case PatternElement::kMessageReference:
        append_variable(out, element.as<MessageReference>().id);
        break;
      case PatternElement::kTermReference:
        append_variable(out, element.as<TermReference>().id);
        break;
      case PatternElement::kSelect:
      case PatternElement::kMatch:
        break;
      case PatternElement::kMarkup:
        markup(out, element.as<Markup>());
        break;
    }
  }

  static void append_literal_placeholder(std::string& out, std::string_view text) {
    out += '{';
    append_literal(out, text);
    out += '}';
  }

  static void append_variable(std::string& out, std::string_view name) {
    out += "{$";
    out += name;
    out += '}';
  }

  // The operand of a call followed by a space: a literal argument as itself, else the argument's
  // variable; nothing for a call without arguments, which the syntax writes as {:function}.
  static void append_operand(std::string& out, const FunctionCall& call) {
    // Returning before the space is written keeps a call without arguments as "{:datetime}", while
    // a literal 5 gives "{5 :number}".
    if (call.args.empty()) return;
    const Expression& first = call.args.front();
    if (const auto* text = first.get_if<StringLiteral>()) {
      append_literal(out, text->value);
    } else if (const auto* number = first.get_if<NumberLiteral>()) {
      append_literal(out, number->value);
    } else {
      out += '$';
      out += function_operand(call).value_or(kDefaultName);
    }
    out += ' ';
  }

  void function(std::string& out, const FunctionCall& call) {
    out += '{';
    append_operand(out, call);
    if (call.name == "NUMBER" || call.name == "DATETIME") {
      out += call.name == "NUMBER" ? ":number" : ":datetime";
      append_options(out, call);
    } else {
      // A function other than the two built-in ones keeps its operand but loses its options, and
      // its name is lowered to ASCII small letters; the warning quotes the name as it was in the
      // source.
      push_entry_key_warning(scope_.diagnostics, scope_.target, scope_.locale, scope_.entry.key,
                             DiagnosticCode::LossyFunctionCall,
                             {"custom Fluent function '", call.name, "()' in '", scope_.entry.key,
                              "' emitted as ':", call.name, "' in ICU MF2"});
      out += ':';
      append_lower_ascii(out, call.name);
    }
    out += '}';
  }

  void append_options(std::string& out, const FunctionCall& call) {
    for (const auto& [name, value] : call.options) {
      const auto* text = value.get_if<StringLiteral>();
      const auto* number = value.get_if<NumberLiteral>();
      // Only literal values are carried over; an option holding anything else is dropped with a
      // warning and the rest are still written. Each option brings its own leading space, so a
      // call without options leaves none behind.
      if (text == nullptr && number == nullptr) {
        push_entry_key_warning(
            scope_.diagnostics, scope_.target, scope_.locale, scope_.entry.key, DiagnosticCode::LossyFunctionCall,
            {"non-literal option '", name, "' in '", call.name, "()' for '", scope_.entry.key, "' dropped in ICU MF2"});
        continue;
      }
      out += ' ';
      out += name;
      out += '=';
      append_literal(out, text != nullptr ? text->value : number->value);
    }
  }

  // The declaration of a selector that is not counted as a number: its own function, else :string.
  void append_declaration(std::string& out, const Expression& selector, std::string_view name) {
    out += ".input {$";
    out += name;
    out += " :";
    if (const FunctionCall* call = as_call(selector)) {
      append_lower_ascii(out, call->name);
      // select() handles NUMBER itself, so a NUMBER selector gets here only from match().
      if (call->name == "NUMBER" || call->name == "DATETIME") append_options(out, *call);
    } else {
      out += "string";
    }
    out += '}';
  }

  static void markup(std::string& out, const Markup& markup) {
    out += markup.kind == MarkupKind::Close ? "{/" : "{#";
    out += markup.name;
    for (const auto& [name, value] : markup.options) {
      // Unlike function options, markup options may hold a variable: href with the variable url is
      // written as href=$url.
      if (const auto* variable = value.get_if<Variable>()) {
        out += ' ';
        out += name;
        out += "=$";
        out += variable->name;
      } else if (const auto* text = value.get_if<StringLiteral>()) {
        out += ' ';
        out += name;
        out += '=';
        append_literal(out, text->value);
      } else if (const auto* number = value.get_if<NumberLiteral>()) {
        out += ' ';
        out += name;
        out += '=';
        append_literal(out, number->value);
      }
    }
    // A standalone element is opened like a start tag and differs only in its end: {#br /} against
    // {#link}.
    out += markup.kind == MarkupKind::Standalone ? " /}" : "}";
  }

  // Held by reference: the scope has to outlive the Writer, which it does in the functions below,
  // where both live for a single call.
  const RenderScope& scope_;
};

}  // namespace

std::string write_mf2_message(const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                              const TargetConfig& target, DiagnosticSink diagnostics) {
  std::string out;
  append_mf2_message(out, pattern, entry, locale, target, diagnostics);
  return out;
}

void append_mf2_message(std::string& out, const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                        const TargetConfig& target, DiagnosticSink diagnostics) {
  const RenderScope scope{target, locale, entry, diagnostics};
  Writer(scope).message(out, pattern);
}

// Needs no scope and reports nothing, because it writes just text and variables; elements of other
// kinds are passed over. Edges are still protected by the same quoting as in a full message.
void append_mf2_plain_message(std::string& out, std::span<const PatternElement> pattern) {
  const std::size_t start = out.size();
  for (const PatternElement& element : pattern) {
    if (const Text* text = element.get_if<Text>()) {
      append_escaped_text(out, text->value);
    } else if (const Variable* variable = element.get_if<Variable>()) {
      out += "{$";
      out += std::string_view(variable->name);
      out += '}';
    }
  }
  Writer::quote_if_needed(out, start);
}

std::string write_mf2_select(const Expression& selector, std::span<const Variant> variants, const FlatEntry& entry,
                             std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics) {
  const RenderScope scope{target, locale, entry, diagnostics};
  std::string out;
  Writer(scope).select(out, selector, variants, {}, {});
  return out;
}

// Returns the bare body of the flattened pattern. It is not wrapped, even if it begins with "." or
// white space, so that is left to the caller when the result is to stand as a whole message.
std::string write_mf2_flat_pattern(std::span<const PatternElement> pattern, const FlatEntry& entry,
                                   std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics) {
  const RenderScope scope{target, locale, entry, diagnostics};
  std::string out;
  Writer(scope).flat(out, pattern);
  return out;
}

// Like the flat form, this returns a body without quoting, but selections at the top level write
// nothing here and are not replaced by a branch.
std::string write_mf2_elements(std::span<const PatternElement> elements, const FlatEntry& entry,
                               std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics) {
  const RenderScope scope{target, locale, entry, diagnostics};
  std::string out;
  Writer(scope).elements(out, elements);
  return out;
}

std::string escape_mf2_text(std::string_view text) {
  std::string out;
  // Enough for text without escapes; each escaped character adds one byte and may make the string
  // grow.
  out.reserve(text.size());
  append_escaped_text(out, text);
  return out;
}

std::string write_mf2_literal(std::string_view text) {
  std::string out;
  append_literal(out, text);
  return out;
}

}  // namespace lingrove
