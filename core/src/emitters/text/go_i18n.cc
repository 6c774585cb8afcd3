#include "emitters/text/go_i18n.h"

#include "emitters/key_names.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "writers/json_writer.h"
#include "writers/toml_writer.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

constexpr std::string_view kFormNames[] = {"zero", "one", "two", "few", "many"};

std::size_t form_index(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kFormNames); ++i) {
    if (kFormNames[i] == key) return i;
  }
  return std::size(kFormNames);
}

// A literal "{" that the output continues with another "{" would open a template action ("{{"
// reads as one, and "{" before a placeholder makes "{{{"), so such a brace is written as the
// action {{"{"}}, which prints it. Only literal text is looked at: placeholders are made here.
bool literal_needs_escape(std::string_view text) {
  for (std::size_t i = text.find('{'); i != std::string_view::npos; i = text.find('{', i + 1)) {
    if (i + 1 == text.size() || text[i + 1] == '{') return true;
  }
  return false;
}

std::string escape_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && (i + 1 == text.size() || text[i + 1] == '{')) {
      out += "{{\"{\"}}";
    } else {
      out += text[i];
    }
  }
  return out;
}

bool pattern_needs_escape(const Pattern& pattern) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kText:
        if (literal_needs_escape(element.as<Text>().value)) return true;
        break;
      case PatternElement::kStringLiteral:
        if (literal_needs_escape(element.as<StringLiteral>().value)) return true;
        break;
      case PatternElement::kNumberLiteral:
        break;
      case PatternElement::kSelect:
        for (const Variant& variant : element.as<Select>().variants) {
          if (pattern_needs_escape(variant.value)) return true;
        }
        break;
      case PatternElement::kMatch:
        for (const MatchVariant& variant : element.as<Match>().variants) {
          if (pattern_needs_escape(variant.value)) return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

void escape_pattern(Pattern& pattern) {
  for (PatternElement& element : pattern) {
    if (auto* text = element.get_if<Text>()) {
      text->value = escape_literal(text->value);
    } else if (auto* literal = element.get_if<StringLiteral>()) {
      literal->value = escape_literal(literal->value);
    } else if (auto* select = element.get_if<Select>()) {
      for (Variant& variant : select->variants) escape_pattern(variant.value);
    } else if (auto* match = element.get_if<Match>()) {
      for (MatchVariant& variant : match->variants) escape_pattern(variant.value);
    }
  }
}

// The text of the select's variant `value` (none: nothing) between what stands before and after
// the select, as render_with_variant gives it, made in one string.
std::string variant_text(const TopLevelSelect& found, const Pattern* value, const RenderScope& scope) {
  return text_with_variant(found, value, [&scope](std::string& out, std::span<const PatternElement> elements) {
    append_pattern_go(out, elements, scope);
  });
}

GoI18nMessage message_of(const Pattern& pattern, const FlatEntry& entry, const TargetConfig& target,
                         std::string_view locale, DiagnosticSink diagnostics) {
  GoI18nMessage message;
  if (const auto comment = trimmed_comment(entry, target)) message.description = std::string(*comment);
  const RenderScope scope{target, locale, entry, diagnostics};
  const std::optional<TopLevelSelect> found = find_top_level_select(pattern);
  if (!found) {
    append_pattern_go(message.other, pattern, scope);
    return message;
  }
  const std::vector<Variant>& variants = found->select->variants;
  const std::string_view display = target_format_display_name(target.format);
  const Variant* chosen = pick_default_variant(variants);
  const Pattern* chosen_value = chosen ? &chosen->value : nullptr;
  if (classify_select(variants) == SelectClass::NonPlural) {
    push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                       {"non-plural select expression in '", entry.key, "' is not natively supported by ", display,
                        "; emitting default variant"});
    message.other = variant_text(*found, chosen_value, scope);
    return message;
  }
  for (const Variant& variant : variants) {
    std::string text = variant_text(*found, &variant.value, scope);
    const std::string_view key = variant.key.value;
    if (!variant.key.is_number()) {
      if (key == "other") {
        message.other = std::move(text);
      } else if (const std::size_t i = form_index(key); i < message.forms.size()) {
        message.forms[i] = std::move(text);
      }
    } else if (key == "0") {
      message.forms[0] = std::move(text);
    } else {
      push_entry_warning(
          diagnostics, target, locale, entry, DiagnosticCode::UnsupportedExactNumericSelector,
          {"exact numeric selector '[", key, "]' in '", entry.key, "' is not natively supported by ", display});
    }
  }
  if (message.other.empty()) {
    message.other = variant_text(*found, chosen_value, scope);
  }
  return message;
}

// The field names of the forms as they open a JSON member and a TOML line.
constexpr std::string_view kJsonFormFields[] = {"\"zero\": ", "\"one\": ", "\"two\": ", "\"few\": ", "\"many\": "};
constexpr std::string_view kTomlFormFields[] = {"zero = ", "one = ", "two = ", "few = ", "many = "};

// The record as the pretty JSON writer lays out an object member's object.
void append_json_record(std::string& out, const GoI18nMessage& message) {
  std::string_view lead = "{\n    ";
  const auto field = [&](std::string_view opening, std::string_view value) {
    out.append(lead).append(opening);
    lead = ",\n    ";
    append_json_string(out, value);
  };
  if (message.description) field("\"description\": ", *message.description);
  for (std::size_t i = 0; i < message.forms.size(); ++i) {
    if (message.forms[i]) field(kJsonFormFields[i], *message.forms[i]);
  }
  field("\"other\": ", message.other);
  out.append("\n  }", 4);
}

// A TOML string as append_toml_string writes it; false when the text is not UTF-8. Printable
// ASCII without quote or backslash, the common text, is valid and written as it is after one scan.
bool append_toml_text(std::string& out, std::string_view text) {
  if (find_non_printable_ascii<'"', '\\'>(text, 0) == text.size()) {
    out += '"';
    out += text;
    out += '"';
    return true;
  }
  if (!is_valid_utf8(text)) return false;
  append_toml_string(out, text);
  return true;
}

// The record as the TOML writer lays out a table of string fields: "[key]" and one line a field,
// after an empty line unless it is the document's first. TOML holds only UTF-8: a key or text
// that is not gives false, the record left part-written (the document is then dropped whole).
bool append_toml_record(std::string& out, bool first, std::string_view key, const GoI18nMessage& message) {
  if (!first) out += '\n';
  out += '[';
  if (is_bare_toml_key(key)) {
    out += key;
  } else {
    if (!is_valid_utf8(key)) return false;
    append_toml_key(out, key);
  }
  out.append("]\n", 2);
  const auto field = [&](std::string_view opening, std::string_view value) {
    out.append(opening);
    if (!append_toml_text(out, value)) return false;
    out += '\n';
    return true;
  };
  if (message.description && !field("description = ", *message.description)) return false;
  for (std::size_t i = 0; i < message.forms.size(); ++i) {
    if (message.forms[i] && !field(kTomlFormFields[i], *message.forms[i])) return false;
  }
  return field("other = ", message.other);
}

// The document of one locale: records by key in first-seen order; in JSON the header stands at
// "$comment" until an entry of that key replaces it.
struct GoDocument {
  std::vector<std::pair<std::string, std::optional<GoI18nMessage>>> members;  // none: the header
  OrderedMap<std::size_t> index;

  void put(std::string key, std::optional<GoI18nMessage> message) {
    auto [position, inserted] = index.try_emplace(key, members.size());
    if (inserted) {
      members.emplace_back(std::move(key), std::move(message));
    } else {
      members[position].second = std::move(message);
    }
  }
};

}  // namespace

GoI18nMessage to_go_i18n_message(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                                 DiagnosticSink diagnostics) {
  // A template field is an identifier: {{.first-name}} does not parse.
  std::vector<Diagnostic> renamings;
  std::optional<Pattern> renamed =
      rename_placeholder_variables(entry, PlaceholderNameRule::GoTemplateField, target, locale, renamings);
  diagnostics.append(renamings);
  const Pattern& pattern = renamed ? *renamed : entry.pattern.get();
  if (!pattern_needs_escape(pattern)) return message_of(pattern, entry, target, locale, diagnostics);
  Pattern escaped = pattern;
  escape_pattern(escaped);
  return message_of(escaped, entry, target, locale, diagnostics);
}

Result<TargetOutput> emit_go_i18n(const CompiledProject& project, const TargetConfig& target,
                                  GoI18nFlavour flavour) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  const bool json = flavour == GoI18nFlavour::Json;
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    // Records go straight to the writer unless a key can come twice (then the later record takes
    // the earlier one's place, which needs the whole document first).
    const bool keys_may_repeat =
        has_repeated_entry_keys(sources, ".") || (json && sources.messages.contains(std::string_view("$comment")));
    GoDocument document;
    // The document is written as the pretty JSON writer or the TOML writer lays it out: in JSON
    // one object of records, in TOML a table a record after the header comment.
    std::string text;
    bool records = false;
    bool invalid_utf8 = false;
    auto write_record = [&](std::string_view key, const std::optional<GoI18nMessage>& message) {
      if (json) {
        text.append(records ? ",\n  " : "\n  ", records ? 4 : 3);
        records = true;
        append_json_string(text, key);
        text.append(": ", 2);
        if (message) {
          append_json_record(text, *message);
        } else {
          append_json_string(text, header);
        }
      } else if (!invalid_utf8) {
        invalid_utf8 = !append_toml_record(text, !records, key, *message);
        records = true;
      }
    };
    if (json) {
      text.reserve(128 * sources.messages.size() + 256);
      text += '{';
    } else {
      text.reserve(96 * sources.messages.size() + header.size() + 256);
      text.append("# ").append(header).append("\n\n");
    }
    if (json) {
      if (keys_may_repeat) {
        document.put("$comment", std::nullopt);
      } else {
        write_record("$comment", std::nullopt);
      }
    }
    EntryFlattener flattener(sources, target, ".", locale, made.listed);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        GoI18nMessage record = to_go_i18n_message(entry, target, locale, written);
        if (keys_may_repeat) {
          document.put(entry.key, std::move(record));
        } else {
          write_record(entry.key, record);
        }
      }
    }
    for (const auto& [key, message] : document.members) write_record(key, message);
    made.listed.append(std::move(written));
    if (json) {
      text += records ? "\n}\n" : "}\n";
      made.files.push_back(EmittedFile{"active." + locale + ".json", std::move(text)});
      return {};
    }
    if (invalid_utf8) return CoreError::invalid_config("go-i18n TOML error: string contains invalid UTF-8 characters");
    made.files.push_back(EmittedFile{"active." + locale + ".toml", std::move(text)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
