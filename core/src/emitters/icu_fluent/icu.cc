#include "emitters/icu_fluent/icu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "emitters/icu_fluent/mf2_writer.h"
#include "emitters/locale_files.h"
#include "emitters/shared.h"
#include "emitters/shared_flat_cache.h"
#include "emitters/text_helpers.h"
#include "writers/json_writer.h"
#include "runtime/runtime.h"
#include "model/utf8.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

// The kind of argument whose branch a text sits in: "#" is special only directly inside a plural.
enum class Branch : std::uint8_t { TopLevel, Select, Plural };

// ASCII bytes that may stand in an argument name or keyword: none of Pattern_Syntax or
// Pattern_White_Space.
struct AsciiNameBytes {
  bool allowed[128] = {};
  AsciiNameBytes() {
    for (char32_t c = 0; c < 128; ++c) allowed[c] = !is_icu_pattern_syntax_or_space(c);
  }
  bool operator()(char c) const {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 128 && allowed[byte];
  }
};

const AsciiNameBytes& ascii_name_bytes() {
  static const AsciiNameBytes table;
  return table;
}

// Whether every byte of the text is ASCII and allowed in a name.
bool is_plain_ascii_name(std::string_view text) {
  const AsciiNameBytes& allowed = ascii_name_bytes();
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

bool is_icu_keyword(std::string_view text) {
  if (text.empty()) return false;
  if (is_plain_ascii_name(text)) return true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto c = decode_utf8(text, pos);
    if (!c || is_icu_pattern_syntax_or_space(*c)) return false;
  }
  return true;
}

bool is_quoted_char(char c, Branch branch) { return c == '{' || c == '}' || (c == '#' && branch == Branch::Plural); }

// Apostrophes are doubled. A run of syntax characters is quoted as a whole ('{{' rather than
// '{''{', which reads back as {'{), and apostrophes that follow such a run inside the same text
// stay inside the quotes, where the closing quote cannot pair with them.
void append_escaped(std::string& out, std::string_view text, Branch branch) {
  const std::size_t first = branch == Branch::Plural ? find_stop_byte<false, '\'', '{', '}', '#'>(text, 0)
                                                     : find_stop_byte<false, '\'', '{', '}'>(text, 0);
  if (first == text.size()) {
    out.append(text);
    return;
  }
  out.append(text.data(), first);
  std::size_t i = first;
  while (i < text.size()) {
    const char c = text[i];
    if (!is_quoted_char(c, branch)) {
      if (c != '\'') {
        // A run up to the next character that needs care, copied at once.
        const std::size_t next = branch == Branch::Plural ? find_stop_byte<false, '\'', '{', '}', '#'>(text, i)
                                                          : find_stop_byte<false, '\'', '{', '}'>(text, i);
        out.append(text.data() + i, next - i);
        i = next;
        continue;
      }
      out += "''";
      ++i;
      continue;
    }
    out += '\'';
    while (i < text.size() && (is_quoted_char(text[i], branch) || text[i] == '\'')) {
      if (text[i] == '\'') out += '\'';
      out += text[i];
      ++i;
    }
    out += '\'';
  }
}

void append_function(std::string& out, std::string_view name, std::span<const Expression> args,
                     const OrderedMap<Expression>& options, const FlatEntry& entry, std::string_view locale,
                     const TargetConfig& target, const ArgumentNames& names, DiagnosticSink diagnostics) {
  std::string_view argument = "value";
  if (!args.empty()) {
    if (auto variable = first_variable_name(args.front())) argument = names(*variable);
  }
  if (name == "DATETIME" || name == "NUMBER") {
    const bool date = name == "DATETIME";
    if (!options.empty()) {
      push_entry_key_warning(diagnostics, target, locale, entry.key, DiagnosticCode::LossyFunctionCall,
                             {"Fluent ", name, "() options in '", entry.key, "' are simplified to '{var, ",
                              date ? "date" : "number", "}' in ", target_format_display_name(target.format)});
    }
    out += '{';
    out.append(argument);
    out.append(date ? std::string_view(", date}") : std::string_view(", number}"));
    return;
  }
  push_entry_key_warning(diagnostics, target, locale, entry.key, DiagnosticCode::LossyFunctionCall,
                         {"custom Fluent function '", name, "()' in '", entry.key, "' is unsupported in ",
                          target_format_display_name(target.format), "; emitted as '{", argument, "}'"});
  out += '{';
  out.append(argument);
  out += '}';
}

// Whether every name visit_argument_names would give (with references) is already a valid ICU
// argument name: ASCII, no syntax character, not starting with a digit. Such a pattern needs no
// settling. False whenever that is not plain, and the full settling decides.
bool plain_expression_names(const Expression& expression);

bool plain_option_names(const OrderedMap<Expression>& options) {
  for (const auto& [name, value] : options) {
    if (!plain_expression_names(value)) return false;
  }
  return true;
}

bool is_plain_argument_name(std::string_view name) {
  return !name.empty() && !(name[0] >= '0' && name[0] <= '9') && is_plain_ascii_name(name);
}

bool plain_expression_names(const Expression& expression) {
  switch (expression.kind()) {
    case Expression::kVariable: return is_plain_argument_name(expression.as<Variable>().name);
    case Expression::kStringLiteral:
    case Expression::kNumberLiteral: return true;
    case Expression::kFunctionCall: {
      const auto& call = expression.as<FunctionCall>();
      for (const Expression& arg : call.args) {
        if (!plain_expression_names(arg)) return false;
      }
      return plain_option_names(call.options);
    }
    case Expression::kMessageReference: return is_plain_argument_name(expression.as<MessageReference>().id);
    case Expression::kTermReference: {
      const auto& term = expression.as<TermReference>();
      return is_plain_argument_name(term.id) && plain_option_names(term.arguments);
    }
    default: return false;
  }
}

bool plain_argument_names(const Pattern& pattern) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kText:
      case PatternElement::kStringLiteral:
      case PatternElement::kNumberLiteral:
      case PatternElement::kMarkup:
        break;
      case PatternElement::kVariable:
        if (!is_plain_argument_name(element.as<Variable>().name)) return false;
        break;
      case PatternElement::kFunctionCall: {
        const auto& call = element.as<FunctionCall>();
        for (const Expression& arg : call.args) {
          if (!plain_expression_names(arg)) return false;
        }
        if (!plain_option_names(call.options)) return false;
        break;
      }
      case PatternElement::kMessageReference:
        if (!is_plain_argument_name(element.as<MessageReference>().id)) return false;
        break;
      case PatternElement::kTermReference: {
        const auto& term = element.as<TermReference>();
        if (!is_plain_argument_name(term.id) || !plain_option_names(term.arguments)) return false;
        break;
      }
      case PatternElement::kSelect: {
        const auto& select = element.as<Select>();
        if (!plain_expression_names(select.selector)) return false;
        for (const Variant& variant : select.variants) {
          if (!plain_argument_names(variant.value)) return false;
        }
        break;
      }
      case PatternElement::kMatch: {
        const auto& match = element.as<Match>();
        for (const Expression& selector : match.selectors) {
          if (!plain_expression_names(selector)) return false;
        }
        for (const MatchVariant& variant : match.variants) {
          if (!plain_argument_names(variant.value)) return false;
        }
        break;
      }
      default: return false;
    }
  }
  return true;
}

// Argument names outside ICU's set make ICU4C, ICU4J and formatjs reject the whole message, so
// they are written as valid names, one warning per renaming, before the entry's other warnings.
void settle_names(const Pattern& pattern, const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
                  ArgumentNames& names, DiagnosticSink diagnostics) {
  // Most messages name their arguments plainly: nothing to rename, nothing to warn of.
  if (plain_argument_names(pattern)) return;
  names.settle(pattern, true);
  for (const ArgumentNames::Renaming& renaming : names.renamings()) {
    push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::LossyFunctionCall,
                       {renamed_argument_text(renaming, entry.key, target.format)});
  }
}

class IcuV1Writer {
 public:
  IcuV1Writer(const FlatEntry& entry, std::string_view locale, const TargetConfig& target, const ArgumentNames& names,
              DiagnosticSink diagnostics)
      : entry_(entry), locale_(locale), target_(target), names_(names), diagnostics_(diagnostics) {}

  void write(const Pattern& pattern, std::string& out, Branch branch) {
    // Literal pieces are escaped together, so that quoting spans the boundaries between them. A
    // single piece is escaped where it stands; only neighbours are joined first.
    std::string_view piece;
    std::string joined;
    auto add = [&](std::string_view text) {
      if (joined.empty() && piece.empty()) {
        piece = text;
        return;
      }
      if (joined.empty()) joined = piece;
      joined += text;
    };
    auto flush = [&] {
      if (!joined.empty()) {
        append_escaped(out, joined, branch);
        joined.clear();
      } else if (!piece.empty()) {
        append_escaped(out, piece, branch);
      }
      piece = {};
    };
    for (const PatternElement& element : pattern) {
      switch (element.kind()) {
        case PatternElement::kText:
          add(element.as<Text>().value);
          break;
        case PatternElement::kStringLiteral:
          add(element.as<StringLiteral>().value);
          break;
        case PatternElement::kNumberLiteral:
          add(element.as<NumberLiteral>().value);
          break;
        case PatternElement::kVariable:
          flush();
          append_argument(out, names_(element.as<Variable>().name));
          break;
        case PatternElement::kFunctionCall: {
          flush();
          const auto& call = element.as<FunctionCall>();
          append_function(out, call.name, call.args, call.options, entry_, locale_, target_, names_, diagnostics_);
          break;
        }
        case PatternElement::kMessageReference:
          flush();
          append_argument(out, names_(element.as<MessageReference>().id));
          break;
        case PatternElement::kTermReference:
          flush();
          append_argument(out, names_(element.as<TermReference>().id));
          break;
        case PatternElement::kSelect:
          flush();
          write_select(element.as<Select>(), out);
          break;
        case PatternElement::kMatch: {
          flush();
          const auto& match = element.as<Match>();
          warn_multi_selector(target_, locale_, entry_, diagnostics_);
          const MatchVariant* chosen = match_fallback(match);
          if (chosen != nullptr) write(chosen->value, out, branch);
          break;
        }
        case PatternElement::kMarkup:
          break;
      }
    }
    flush();
  }

 private:
  static void append_argument(std::string& out, std::string_view name) {
    out += '{';
    out.append(name);
    out += '}';
  }

  // A variant's key as written: "=" and a number, or a keyword; empty when the variant is dropped.
  struct Key {
    std::string_view text;
    bool exact = false;
    bool empty() const { return text.empty() && !exact; }
    bool operator==(const Key& other) const { return exact == other.exact && text == other.text; }
  };

  void write_select(const Select& select, std::string& out) {
    const auto& variants = select.variants;
    if (variants.empty()) return;
    const auto selector_name = first_variable_name(select.selector);
    const std::string_view name = selector_name ? names_(*selector_name) : std::string_view("value");

    // ICU has no exact keys in "select", so a selection on numbers alone is written as a plural
    // with =N keys, which is what it means.
    bool non_category_identifier = false;
    for (const Variant& variant : variants) {
      if (!variant.key.is_number() && !is_plural_category(variant.key.value)) non_category_identifier = true;
    }
    const bool plural = classify_select(variants) != SelectClass::NonPlural || !non_category_identifier;

    const std::size_t default_index = default_variant_index(variants);
    bool has_other = false;
    for (const Variant& variant : variants) {
      if (!variant.key.is_number() && variant.key.value == "other") has_other = true;
    }

    // ICU wants an "other" branch and no key twice; a later duplicate is unreachable anyway.
    // Keys view the variants' own texts; selects are small, so they are kept on the stack.
    constexpr std::size_t kInlineKeys = 8;
    std::array<Key, kInlineKeys> inline_keys;
    std::vector<Key> more_keys;
    if (variants.size() > kInlineKeys) more_keys.resize(variants.size());
    const std::span<Key> keys = variants.size() > kInlineKeys
                                    ? std::span<Key>(more_keys)
                                    : std::span<Key>(inline_keys.data(), variants.size());
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const VariantKey& key = variants[i].key;
      if (i == default_index && (!plural || !has_other)) {
        keys[i] = Key{"other", false};
      } else if (plural && key.is_number()) {
        keys[i] = Key{key.value, true};
      } else if (is_icu_keyword(key.value)) {
        keys[i] = Key{key.value, false};
      } else {
        push_entry_warning(diagnostics_, target_, locale_, entry_, DiagnosticCode::UnsupportedSelector,
                           {"variant key '", key.value, "' in '", entry_.key, "' cannot be written in ",
                            target_format_display_name(target_.format), "; variant dropped"});
      }
    }

    out += '{';
    out.append(name);
    out.append(plural ? std::string_view(", plural, ") : std::string_view(", select, "));
    // A set pays off only for long selects.
    std::optional<NameSet> written;
    if (variants.size() > 16) written.emplace();
    auto already_written = [&](std::size_t i) {
      if (written) return !written->insert((keys[i].exact ? "=" : "") + std::string(keys[i].text)).second;
      for (std::size_t j = 0; j < i; ++j) {
        if (keys[j] == keys[i] && (j == default_index || !(keys[j] == keys[default_index]))) return true;
      }
      return false;
    };
    bool first = true;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (keys[i].empty()) continue;
      if (i != default_index && keys[i] == keys[default_index]) continue;
      if (already_written(i)) continue;
      if (!first) out += ' ';
      first = false;
      if (keys[i].exact) out += '=';
      out.append(keys[i].text);
      out.append(std::string_view(" {"));
      write(variants[i].value, out, plural ? Branch::Plural : Branch::Select);
      out += '}';
    }
    out += '}';
  }

  const FlatEntry& entry_;
  std::string_view locale_;
  const TargetConfig& target_;
  const ArgumentNames& names_;
  DiagnosticSink diagnostics_;
};

}  // namespace

std::string escape_icu_v1_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  append_escaped(out, text, Branch::TopLevel);
  return out;
}

std::string write_icu_v1_function(std::string_view name, std::span<const Expression> args,
                                  const OrderedMap<Expression>& options, const FlatEntry& entry,
                                  std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics) {
  ArgumentNames names(ArgumentNameRule::Icu);
  Pattern call;
  if (!args.empty()) call.emplace_back(FunctionCall{std::string(name), {args.front()}, {}});
  settle_names(call, entry, locale, target, names, diagnostics);
  std::string out;
  append_function(out, name, args, options, entry, locale, target, names, diagnostics);
  return out;
}

void append_icu_v1_message(std::string& out, const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                           const TargetConfig& target, DiagnosticSink diagnostics) {
  // The most common message, one text, names nothing and warns of nothing: it is its text escaped.
  if (pattern.size() == 1 && pattern[0].kind() == PatternElement::kText) {
    append_escaped(out, pattern[0].as<Text>().value, Branch::TopLevel);
    return;
  }
  ArgumentNames names(ArgumentNameRule::Icu);
  settle_names(pattern, entry, locale, target, names, diagnostics);
  IcuV1Writer(entry, locale, target, names, diagnostics).write(pattern, out, Branch::TopLevel);
}

std::string write_icu_v1_message(const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                                 const TargetConfig& target, DiagnosticSink diagnostics) {
  std::string out;
  append_icu_v1_message(out, pattern, entry, locale, target, diagnostics);
  return out;
}

namespace {

// One locale's JSON map and the warnings of making it: those of flattening its entries first,
// then those of writing them.
struct LocaleJson {
  Result<std::string> json = std::string();
  DiagnosticList diagnostics;
};

void warn_comment(const FlatEntry& entry, std::string_view locale, const TargetConfig& target, DiagnosticSink written) {
  push_entry_warning(written, target, locale, entry, DiagnosticCode::UnsupportedComment,
                     {"translator comment on '", entry.key, "' is omitted in ",
                      target_format_display_name(target.format), " JSON map"});
}

// The entry's message text into `text`, whose buffer is reused from entry to entry.
void write_entry(const FlatEntry& entry, const Pattern& pattern, std::string_view locale, const TargetConfig& target,
                 int version, DiagnosticSink written, std::string& text) {
  if (target.include_comments && entry.comment) warn_comment(entry, locale, target, written);
  text.clear();
  if (version == 1) {
    append_icu_v1_message(text, pattern, entry, locale, target, written);
  } else {
    append_mf2_message(text, pattern, entry, locale, target, written);
  }
}

// An expression that resolution copies and normalisation leaves as it is: literals, and
// variables and calls of them named in ASCII.
bool is_settled_expression(const Expression& expression) {
  if (const auto* variable = expression.get_if<Variable>()) return is_ascii(variable->name);
  if (expression.is<StringLiteral>() || expression.is<NumberLiteral>()) {
    return true;
  }
  if (const auto* call = expression.get_if<FunctionCall>()) {
    for (const Expression& arg : call->args) {
      if (!is_settled_expression(arg)) return false;
    }
    for (const auto& [name, option] : call->options) {
      if (!is_settled_expression(option)) return false;
    }
    return true;
  }
  return false;
}

// Whether resolving and normalising the pattern gives it back unchanged: nothing in it to resolve,
// strip, join or normalise. Texts never stand two in a row nor hold an isolate mark's lead byte,
// and every name is ASCII. A Fluent source's literals are decoded for these targets, so of its
// patterns only those of texts and variables qualify.
bool is_settled_pattern(const Pattern& pattern, bool fluent_source) {
  bool after_text = false;
  for (const PatternElement& element : pattern) {
    const bool text = element.kind() == PatternElement::kText;
    switch (element.kind()) {
      case PatternElement::kText: {
        if (after_text || element.as<Text>().value.find('\xE2') != std::string::npos) return false;
        break;
      }
      case PatternElement::kVariable:
        if (!is_ascii(element.as<Variable>().name)) return false;
        break;
      case PatternElement::kStringLiteral:
      case PatternElement::kNumberLiteral:
        if (fluent_source) return false;
        break;
      case PatternElement::kFunctionCall: {
        if (fluent_source) return false;
        const auto& call = element.as<FunctionCall>();
        for (const Expression& arg : call.args) {
          if (!is_settled_expression(arg)) return false;
        }
        for (const auto& [name, option] : call.options) {
          if (!is_settled_expression(option)) return false;
        }
        break;
      }
      case PatternElement::kSelect: {
        if (fluent_source) return false;
        const auto& select = element.as<Select>();
        if (!is_settled_expression(select.selector)) return false;
        for (const Variant& variant : select.variants) {
          if (!is_settled_pattern(variant.value, fluent_source)) return false;
        }
        break;
      }
      case PatternElement::kMatch: {
        if (fluent_source) return false;
        const auto& match = element.as<Match>();
        for (const Expression& selector : match.selectors) {
          if (!is_settled_expression(selector)) return false;
        }
        for (const MatchVariant& variant : match.variants) {
          if (!is_settled_pattern(variant.value, fluent_source)) return false;
        }
        break;
      }
      default:
        return false;
    }
    after_text = text;
  }
  return true;
}

// Whether flattening gives the message back as it stands: one entry under its own id, its value
// unchanged.
bool flattens_to_itself(const Message& message, bool fluent_source) {
  return message.value && message.attributes.empty() && is_settled_pattern(*message.value, fluent_source);
}

// A locale's entries message by message, with the pattern each is written from: a message that
// flattening would give back unchanged is taken as it stands, without resolving a copy of its
// pattern. The build's shared flattening hands out entries of its own, so with it every message
// goes through the flattener.
class LocaleEntries {
 public:
  LocaleEntries(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
                std::string_view locale, DiagnosticSink flattened)
      : flattener_(sources, target, separator, locale, flattened),
        shared_(FlatEntryCache::find(sources, separator) != nullptr),
        fluent_source_(sources.source_format == SourceFormat::Fluent) {}

  // Calls write(entry, pattern) for each entry of the message, in order.
  template <class Write>
  void each(const Message& message, Write&& write) {
    if (!shared_ && flattens_to_itself(message, fluent_source_)) {
      fill_entry(plain_, message, false);
      plain_.key.assign(message.id);
      write(plain_, *message.value);
      return;
    }
    for (FlatEntry& entry : flattener_.flatten(message)) write(entry, entry.pattern);
  }

 private:
  EntryFlattener flattener_;
  bool shared_;
  bool fluent_source_;
  FlatEntry plain_;
};

LocaleJson emit_icu_locale(const LocaleId& locale_id, const LocaleSources& sources, const TargetConfig& target,
                           int version, std::string_view separator) {
  LocaleJson result;
  DiagnosticList& flattened = result.diagnostics;
  DiagnosticList written;
  const std::string locale = locale_id.to_string();
  OrderedMap<std::string> members;
  members.reserve(sources.messages.size() + 1);
  members.insert_or_assign("$comment", generated_by_header());
  std::size_t text_size = 64;
  LocaleEntries entries(sources, target, separator, locale, flattened);
  for (const auto& [id, message] : sources.messages) {
    entries.each(message, [&](const FlatEntry& entry, const Pattern& pattern) {
      std::string text;
      write_entry(entry, pattern, locale, target, version, written, text);
      text_size += entry.key.size() + text.size();
      members.insert_or_assign(entry.key, std::move(text));
    });
  }
  flattened.append(std::move(written));
  result.json = to_pretty_json(members, text_size);
  return result;
}

// A locale written in slices: its warnings, and the first error that ends it.
struct LocaleWritten {
  DiagnosticList diagnostics;
  std::optional<CoreError> error;
};

// A locale of this many messages or more is written in slices of this size on the pool.
constexpr std::size_t kSliceMessages = 512;

// Whether two members of a locale's map could share a key, so that the later must replace the
// earlier where it stands. Message ids are unique; an attribute's key (id, separator, name) can
// only spell another key when an id or an attribute name holds the separator's first character,
// and only spell "$comment" when an id starts with "$".
bool keys_may_repeat(const OrderedMap<Message>& messages, std::string_view separator) {
  const char mark = separator.empty() ? '\0' : separator.front();
  bool attributes = false;
  bool marked = false;
  for (const auto& [id, message] : messages) {
    if (id.starts_with('$')) return true;
    if (id.find(mark) != std::string::npos) marked = true;
    for (const auto& [name, pattern] : message.attributes) {
      attributes = true;
      if (name.find(mark) != std::string::npos) marked = true;
    }
    if (attributes && marked) return true;
  }
  return false;
}

// What one slice of a locale's messages leaves besides its members (as to_pretty_json writes
// them after "$comment", each a comma, a new line, two spaces, the key, ": " and the text): the
// warnings of flattening and of writing its entries, and the first member the JSON writer would
// refuse.
struct LocaleSlice {
  DiagnosticList flattened;
  DiagnosticList written;
  std::optional<CoreError> error;
};

// The error to_pretty_json gives for a member text that is not UTF-8, if this one is not.
std::optional<CoreError> json_text_error(std::string_view text) {
  if (is_ascii(text)) return std::nullopt;
  const auto bad = find_invalid_utf8(text);
  if (!bad) return std::nullopt;
  return CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of '" + to_utf8_lossy(text) + "'");
}

void write_slice(const LocaleSources& sources, std::size_t begin, std::size_t end, const TargetConfig& target,
                 int version, std::string_view separator, std::string_view locale, LocaleSlice& slice,
                 std::string& members) {
  LocaleEntries entries(sources, target, separator, locale, slice.flattened);
  members.reserve(96 * (end - begin));
  std::string text;
  for (std::size_t m = begin; m < end; ++m) {
    entries.each(sources.messages.entry(m).second, [&](const FlatEntry& entry, const Pattern& pattern) {
      write_entry(entry, pattern, locale, target, version, slice.written, text);
      if (slice.error) return;
      slice.error = json_text_error(entry.key);
      if (!slice.error) slice.error = json_text_error(text);
      members += ",\n  ";
      append_json_string(members, entry.key);
      members += ": ";
      append_json_string(members, text);
    });
  }
}

// The same map (with the final new line) and warnings as emit_icu_locale, for a locale whose keys
// cannot repeat, made a slice of messages at a time side by side and handed to `file` in order.
// On an error the file is left unfinished.
LocaleWritten emit_icu_locale_in_slices(const LocaleId& locale_id, const LocaleSources& sources,
                                        const TargetConfig& target, int version, std::string_view separator,
                                        std::size_t slice_messages, PieceFile& file) {
  const std::string locale = locale_id.to_string();
  const std::string header = generated_by_header();
  const std::size_t count = sources.messages.size();
  LocaleWritten result;
  std::optional<CoreError> header_error = json_text_error(header);
  if (!header_error) {
    std::string& head = file.text();
    head += "{\n  \"$comment\": ";
    append_json_string(head, header);
  }
  // Slices are written until the first that the JSON writer would refuse. Their warnings join the
  // locale's as each is written, so that the slices made and waiting hold only their own: every
  // slice's tables held to the end of the locale took twice what the locale's list takes.
  bool refused = header_error.has_value();
  std::vector<LocaleSlice> slices((count + slice_messages - 1) / slice_messages);
  DiagnosticList written;
  make_in_order(
      slices.size(),
      [&](std::size_t s, std::string& members) {
        const std::size_t begin = s * slice_messages;
        write_slice(sources, begin, std::min(count, begin + slice_messages), target, version, separator, locale,
                    slices[s], members);
      },
      [&](std::size_t s, std::string& members) {
        refused = refused || slices[s].error.has_value();
        if (!refused) file.add(members);
        result.diagnostics.append(std::move(slices[s].flattened));
        written.append(std::move(slices[s].written));
      });
  // Those of flattening come first.
  result.diagnostics.append(std::move(written));
  if (header_error) {
    result.error = std::move(header_error);
    return result;
  }
  for (LocaleSlice& slice : slices) {
    if (slice.error) {
      result.error = std::move(slice.error);
      return result;
    }
  }
  file.text() += "\n}\n";
  return result;
}

}  // namespace

Result<TargetOutput> emit_icu(const CompiledProject& project, const TargetConfig& target, int version) {
  return emit_icu_in_slices(project, target, version, kSliceMessages);
}

Result<TargetOutput> emit_icu_in_slices(const CompiledProject& project, const TargetConfig& target, int version,
                                        std::size_t slice_messages) {
  TargetOutput output = begin_target_output(project, target);
  const std::string_view separator = attribute_separator(target.format);
  // Each locale's map is made on its own; its warnings go to the build's compact list as soon as
  // the locales before it are done, while the others are still being made.
  const auto emit = [&](const LocaleId& locale_id, const LocaleSources& sources, LocaleOutput& made) -> Result<void> {
    if (slice_messages > 0 && sources.messages.size() >= slice_messages &&
        !keys_may_repeat(sources.messages, separator)) {
      PieceFile file(made.sink, made.locale, locale_id.to_string() + ".json",
                     96 * sources.messages.size() + 256);
      LocaleWritten written =
          emit_icu_locale_in_slices(locale_id, sources, target, version, separator, slice_messages, file);
      made.listed = std::move(written.diagnostics);
      if (written.error) return std::move(*written.error);
      made.files.push_back(file.finish());
      return {};
    }
    LocaleJson locale = emit_icu_locale(locale_id, sources, target, version, separator);
    made.listed = std::move(locale.diagnostics);
    if (!locale.json) return std::move(locale.json).error();
    std::string contents = std::move(*locale.json);
    contents += '\n';
    made.files.push_back(EmittedFile{locale_id.to_string() + ".json", std::move(contents)});
    return {};
  };
  LINGROVE_TRY(emit_each_locale(project, output, emit));
  return output;
}

}  // namespace lingrove
