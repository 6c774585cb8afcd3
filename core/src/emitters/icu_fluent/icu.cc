#include "emitters/icu_fluent/icu.h"

#include <utility>

#include "emitters/icu_fluent/mf2_writer.h"
#include "emitters/locale_files.h"
#include "emitters/shared.h"
#include "emitters/text_helpers.h"
#include "runtime/runtime.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The kind of argument whose branch a text sits in: "#" is special only directly inside a plural.
enum class Branch : std::uint8_t { TopLevel, Select, Plural };

bool is_icu_keyword(std::string_view text) {
  if (text.empty()) return false;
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
  if (text.find_first_of(branch == Branch::Plural ? std::string_view("'{}#") : std::string_view("'{}")) ==
      std::string_view::npos) {
    out.append(text);
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!is_quoted_char(c, branch)) {
      if (c == '\'') out += '\'';
      out += c;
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

std::string display_of(const TargetConfig& target) {
  return std::string(target_format_display_name(target.format));
}

std::string write_function(std::string_view name, std::span<const Expression> args,
                           const OrderedMap<Expression>& options, const FlatEntry& entry, std::string_view locale,
                           const TargetConfig& target, const ArgumentNames& names,
                           std::vector<Diagnostic>& diagnostics) {
  std::string argument = "value";
  if (!args.empty()) {
    if (auto variable = first_variable_name(args.front())) argument = std::string(names(*variable));
  }
  if (name == "DATETIME" || name == "NUMBER") {
    const bool date = name == "DATETIME";
    if (!options.empty()) {
      diagnostics.push_back(entry_key_warning(
          target, locale, entry.key, DiagnosticCode::LossyFunctionCall,
          std::string("Fluent ") + std::string(name) + "() options in '" + entry.key + "' are simplified to '{var, " +
              (date ? "date" : "number") + "}' in " + display_of(target)));
    }
    return "{" + argument + (date ? ", date}" : ", number}");
  }
  diagnostics.push_back(entry_key_warning(target, locale, entry.key, DiagnosticCode::LossyFunctionCall,
                                          "custom Fluent function '" + std::string(name) + "()' in '" + entry.key +
                                              "' is unsupported in " + display_of(target) + "; emitted as '{" +
                                              argument + "}'"));
  return "{" + argument + "}";
}

// Argument names outside ICU's set make ICU4C, ICU4J and formatjs reject the whole message, so
// they are written as valid names, one warning per renaming, before the entry's other warnings.
void settle_names(const Pattern& pattern, const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
                  ArgumentNames& names, std::vector<Diagnostic>& diagnostics) {
  names.settle(pattern, true);
  for (const ArgumentNames::Renaming& renaming : names.renamings()) {
    diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::LossyFunctionCall,
                                        renamed_argument_text(renaming, entry.key, target.format)));
  }
}

class IcuV1Writer {
 public:
  IcuV1Writer(const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
              const ArgumentNames& names, std::vector<Diagnostic>& diagnostics)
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
          out.append("{").append(names_(element.as<Variable>().name)).append("}");
          break;
        case PatternElement::kFunctionCall: {
          flush();
          const auto& call = element.as<FunctionCall>();
          out += write_function(call.name, call.args, call.options, entry_, locale_, target_, names_, diagnostics_);
          break;
        }
        case PatternElement::kMessageReference:
          flush();
          out.append("{").append(names_(element.as<MessageReference>().id)).append("}");
          break;
        case PatternElement::kTermReference:
          flush();
          out.append("{").append(names_(element.as<TermReference>().id)).append("}");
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
    std::vector<std::string> keys(variants.size());
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const VariantKey& key = variants[i].key;
      if (i == default_index && (!plural || !has_other)) {
        keys[i] = "other";
      } else if (plural && key.is_number()) {
        keys[i] = "=" + key.value;
      } else if (is_icu_keyword(key.value)) {
        keys[i] = key.value;
      } else {
        diagnostics_.push_back(entry_warning(
            target_, locale_, entry_, DiagnosticCode::UnsupportedSelector,
            "variant key '" + key.value + "' in '" + entry_.key + "' cannot be written in " + display_of(target_) +
                "; variant dropped"));
      }
    }

    out.append("{").append(name).append(plural ? ", plural, " : ", select, ");
    // Selects are small; a set pays off only for long ones.
    NameSet written;
    const bool use_set = variants.size() > 16;
    auto already_written = [&](std::size_t i) {
      if (use_set) return !written.insert(keys[i]).second;
      for (std::size_t j = 0; j < i; ++j) {
        if (keys[j] == keys[i] && (j == default_index || keys[j] != keys[default_index])) return true;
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
      out.append(keys[i]).append(" {");
      write(variants[i].value, out, plural ? Branch::Plural : Branch::Select);
      out += '}';
    }
    out += '}';
  }

  const FlatEntry& entry_;
  std::string_view locale_;
  const TargetConfig& target_;
  const ArgumentNames& names_;
  std::vector<Diagnostic>& diagnostics_;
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
                                  std::string_view locale, const TargetConfig& target,
                                  std::vector<Diagnostic>& diagnostics) {
  ArgumentNames names(ArgumentNameRule::Icu);
  Pattern call;
  if (!args.empty()) call.emplace_back(FunctionCall{std::string(name), {args.front()}, {}});
  settle_names(call, entry, locale, target, names, diagnostics);
  return write_function(name, args, options, entry, locale, target, names, diagnostics);
}

std::string write_icu_v1_message(const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                                 const TargetConfig& target, std::vector<Diagnostic>& diagnostics) {
  ArgumentNames names(ArgumentNameRule::Icu);
  settle_names(pattern, entry, locale, target, names, diagnostics);
  std::string out;
  IcuV1Writer(entry, locale, target, names, diagnostics).write(pattern, out, Branch::TopLevel);
  return out;
}

namespace {

// One locale's JSON map and the warnings of making it: those of flattening its entries first,
// then those of writing them.
struct LocaleJson {
  Result<std::string> json = std::string();
  std::vector<Diagnostic> diagnostics;
};

LocaleJson emit_icu_locale(const LocaleId& locale_id, const LocaleSources& sources, const TargetConfig& target,
                           int version, std::string_view separator) {
  LocaleJson result;
  std::vector<Diagnostic>& flattened = result.diagnostics;
  std::vector<Diagnostic> written;
  const std::string locale = locale_id.to_string();
  OrderedMap<std::string> members;
  members.reserve(sources.messages.size() + 1);
  members.insert_or_assign("$comment", generated_by_header());
  std::size_t text_size = 64;
  EntryFlattener flattener(sources, target, separator, locale, flattened);
  for (const auto& [id, message] : sources.messages) {
    for (FlatEntry& entry : flattener.flatten(message)) {
      if (target.include_comments && entry.comment) {
        written.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedComment,
                                        concat({"translator comment on '", entry.key, "' is omitted in ",
                                                target_format_display_name(target.format), " JSON map"})));
      }
      std::string text = version == 1 ? write_icu_v1_message(entry.pattern, entry, locale, target, written)
                                      : write_mf2_message(entry.pattern, entry, locale, target, written);
      text_size += entry.key.size() + text.size();
      members.insert_or_assign(entry.key, std::move(text));
    }
  }
  flattened.insert(flattened.end(), std::make_move_iterator(written.begin()), std::make_move_iterator(written.end()));
  result.json = to_pretty_json(members, text_size);
  return result;
}

}  // namespace

Result<TargetOutput> emit_icu(const CompiledProject& project, const TargetConfig& target, int version) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  const std::string_view separator = attribute_separator(target.format);
  // Each locale's map is made on its own; the files and warnings are then taken in locale order,
  // as one pass over the locales gives them.
  std::vector<LocaleJson> locales(project.locales.size());
  std::vector<EmittedFile> files(project.locales.size());
  LocaleFileSink* const sink = LocaleFileSinkScope::current();
  parallel_for(locales.size(), [&](std::size_t i) {
    const auto& [locale_id, sources] = project.locales.entry(i);
    LocaleJson& locale = locales[i];
    locale = emit_icu_locale(locale_id, sources, target, version, separator);
    if (!locale.json) return;
    files[i] = EmittedFile{locale_id.to_string() + ".json", std::move(*locale.json)};
    files[i].contents += '\n';
    hand_over_locale_files(sink, i, {&files[i], 1});
  });
  for (std::size_t i = 0; i < locales.size(); ++i) {
    LocaleJson& locale = locales[i];
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(locale.diagnostics.begin()),
                       std::make_move_iterator(locale.diagnostics.end()));
    if (!locale.json) return std::move(locale.json).error();
    output.files.push_back(std::move(files[i]));
  }
  return output;
}

}  // namespace lingrove
