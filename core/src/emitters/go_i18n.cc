/*
 * Turns the messages of each locale into a go-i18n catalogue named "active.<locale>", as JSON or
 * TOML by flavour. Each flattened entry passes through brace escaping, is split around its first
 * select into plural forms, and lands in a keyed document that is written once the locale is
 * complete. Messages become records before any writing, so both formats share the same conversion
 * and differ only in the writer and in where the header goes. Problems with selectors become
 * warnings, while a TOML write error ends the whole emission.
 */
#include "emitters/go_i18n.h"

#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "model/utf8.h"
#include "writers/json_writer.h"
#include "writers/toml_writer.h"

namespace lingrove {
namespace {

// The order is shared with GoI18nMessage::forms: slot i holds the text for name i, and both
// writers label slots from this table, so reordering it relabels the output. "other" is left out
// because it has its own field.
constexpr std::string_view kFormNames[] = {"zero", "one", "two", "few", "many"};

// A name outside the table, "other" included, gives the table size, which callers must range-check
// before indexing.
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
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A brace at the end of the text counts too, because the next element's output is unknown here
    // and may start with a brace. So "a{b" needs nothing, while "a{" and "{{x" do.
    if (text[i] == '{' && (i + 1 == text.size() || text[i + 1] == '{')) return true;
  }
  return false;
}

std::string escape_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // This test must stay the same as the one in literal_needs_escape, which decides whether this
    // function runs at all. For "{{x" the first brace becomes the action and the second, followed
    // by "x", is copied as it is.
    if (text[i] == '{' && (i + 1 == text.size() || text[i + 1] == '{')) {
      out += "{{\"{\"}}";
    } else {
      out += text[i];
    }
  }
  return out;
}

// Searches without changing anything, so that patterns with no such brace need no copy. It
// descends into select and match variants and has to cover the same element kinds as
// escape_pattern.
bool pattern_needs_escape(const Pattern& pattern) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kText:
        if (literal_needs_escape(std::get<Text>(element).value)) return true;
        break;
      case PatternElement::kStringLiteral:
        if (literal_needs_escape(std::get<StringLiteral>(element).value)) return true;
        break;
      case PatternElement::kNumberLiteral:
        break;
      case PatternElement::kSelect:
        for (const Variant& variant : std::get<Select>(element).variants) {
          if (pattern_needs_escape(variant.value)) return true;
        }
        break;
      case PatternElement::kMatch:
        for (const MatchVariant& variant : std::get<Match>(element).variants) {
          if (pattern_needs_escape(variant.value)) return true;
        }
        break;
      default:
        break;
    }
  }
  return false;
}

// Rewrites in place and must run only once per pattern: a second pass would escape the opening
// braces of the actions the first one inserted.
void escape_pattern(Pattern& pattern) {
  for (PatternElement& element : pattern) {
    if (auto* text = std::get_if<Text>(&element)) {
      text->value = escape_literal(text->value);
    } else if (auto* literal = std::get_if<StringLiteral>(&element)) {
      literal->value = escape_literal(literal->value);
    } else if (auto* select = std::get_if<Select>(&element)) {
      for (Variant& variant : select->variants) escape_pattern(variant.value);
    } else if (auto* match = std::get_if<Match>(&element)) {
      for (MatchVariant& variant : match->variants) escape_pattern(variant.value);
    }
  }
}

// Renders the parts separately and joins the results, so a literal ending in "{" can meet a
// placeholder from the next part; the escaping has to be done beforehand. A null value leaves just
// the surrounding text.
std::string render_spliced(std::span<const PatternElement> before, const Pattern* value,
                           std::span<const PatternElement> after, const TargetConfig& target, std::string_view locale,
                           const FlatEntry& entry, std::vector<Diagnostic>& diagnostics) {
  std::string out = render_pattern_go(before, target, locale, entry, diagnostics);
  if (value != nullptr) out += render_pattern_go(*value, target, locale, entry, diagnostics);
  out += render_pattern_go(after, target, locale, entry, diagnostics);
  return out;
}

// Only the first top-level select is split into forms; a later one stays in the text after it and
// goes to render_pattern_go. Each form is a complete sentence: with "You have " before and " now"
// after, a "one" variant of "1 file" gives forms[1] = "You have 1 file now".
GoI18nMessage message_of(const Pattern& pattern, const FlatEntry& entry, const TargetConfig& target,
                         std::string_view locale, std::vector<Diagnostic>& diagnostics) {
  GoI18nMessage message;
  if (target.include_comments && entry.comment) {
    const std::string_view comment = trim_unicode_white_space(*entry.comment);
    if (!comment.empty()) message.description = std::string(comment);
  }
  std::size_t position = pattern.size();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].kind() == PatternElement::kSelect) {
      position = i;
      break;
    }
  }
  if (position == pattern.size()) {
    message.other = render_pattern_go(pattern, target, locale, entry, diagnostics);
    return message;
  }
  const std::span<const PatternElement> before(pattern.data(), position);
  // When the select is the last element this span is empty: with size 3 and position 2 its length
  // is 0.
  const std::span<const PatternElement> after(pattern.data() + position + 1, pattern.size() - position - 1);
  const std::vector<Variant>& variants = std::get<Select>(pattern[position]).variants;
  const std::string_view display = target_format_display_name(target.format);
  const Variant* chosen = pick_default_variant(variants);
  const Pattern* chosen_value = chosen ? &chosen->value : nullptr;
  if (classify_select(variants) == SelectClass::NonPlural) {
    diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedSelector,
                                        concat({"non-plural select expression in '", entry.key,
                                                "' is not natively supported by ", display,
                                                "; emitting default variant"})));
    message.other = render_spliced(before, chosen_value, after, target, locale, entry, diagnostics);
    return message;
  }
  for (const Variant& variant : variants) {
    // Rendering comes before the key is examined, so a variant with an unsupported number is
    // rendered as well and its text then dropped.
    std::string text = render_spliced(before, &variant.value, after, target, locale, entry, diagnostics);
    const std::string& key = variant.key.value;
    if (!variant.key.is_number()) {
      if (key == "other") {
        message.other = std::move(text);
      } else if (const std::size_t i = form_index(key); i < message.forms.size()) {
        message.forms[i] = std::move(text);
      }
    } else if (key == "0") {
      message.forms[0] = std::move(text);
    } else {
      diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedExactNumericSelector,
                                          concat({"exact numeric selector '[", key, "]' in '", entry.key,
                                                  "' is not natively supported by ", display})));
    }
  }
  // Reached when no variant is keyed "other" or when its text came out empty. The default variant
  // then fills the field, which both writers put out unconditionally.
  if (message.other.empty()) {
    message.other = render_spliced(before, chosen_value, after, target, locale, entry, diagnostics);
  }
  return message;
}

void write_json_record(PrettyJsonWriter& writer, const GoI18nMessage& message) {
  writer.begin_object();
  if (message.description) {
    writer.key("description");
    writer.string_value(*message.description);
  }
  for (std::size_t i = 0; i < message.forms.size(); ++i) {
    // Tests whether the form is set, not whether it has text, so a form that rendered to an empty
    // string is still written.
    if (!message.forms[i]) continue;
    writer.key(kFormNames[i]);
    writer.string_value(*message.forms[i]);
  }
  writer.key("other");
  writer.string_value(message.other);
  writer.end_object();
}

TomlWriteResult write_toml_record(TomlWriter& writer, const std::string& key, const GoI18nMessage& message) {
  // The key is passed as a single path element, so one containing dots, such as "menu.open", is
  // not split here.
  writer.begin_table({key});
  if (message.description) LINGROVE_TRY(write_toml_string_field(writer, "description", *message.description));
  for (std::size_t i = 0; i < message.forms.size(); ++i) {
    if (message.forms[i]) LINGROVE_TRY(write_toml_string_field(writer, kFormNames[i], *message.forms[i]));
  }
  return write_toml_string_field(writer, "other", message.other);
}

// The document of one locale: records by key in first-seen order; in JSON the header stands at
// "$comment" until an entry of that key replaces it.
struct GoDocument {
  std::vector<std::pair<std::string, std::optional<GoI18nMessage>>> members;  // none: the header
  // Maps a key to its position in members. Positions stay valid because members only grows and is
  // never reordered.
  OrderedMap<std::size_t> index;

  void put(std::string key, std::optional<GoI18nMessage> message) {
    // The key is passed as an lvalue so that it can still be moved into members below. Putting a,
    // b, a leaves a at position 0 with its second message, and b at 1.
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
                                 std::vector<Diagnostic>& diagnostics) {
  // The entry is const, so escaping works on a copy, made only when a brace requires it. The key
  // and comment are still read from the original entry.
  if (!pattern_needs_escape(entry.pattern)) return message_of(entry.pattern, entry, target, locale, diagnostics);
  Pattern escaped = entry.pattern;
  escape_pattern(escaped);
  return message_of(escaped, entry, target, locale, diagnostics);
}

Result<TargetOutput> emit_go_i18n(const CompiledProject& project, const TargetConfig& target,
                                  GoI18nFlavour flavour) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = target.format;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  warn_missing_translations(project, target, diagnostics);
  const std::string header = generated_by_header();
  const bool json = flavour == GoI18nFlavour::Json;
  for (const auto& [locale_id, sources] : project.locales) {
    const std::string locale = locale_id.to_string();
    // Held apart from the flattener's diagnostics, which go straight to the output, so that for
    // each locale all flattening diagnostics precede those from rendering.
    std::vector<Diagnostic> written;
    GoDocument document;
    // The extra one is for the header. This is only an estimate, since one message can flatten
    // into several entries.
    document.members.reserve(sources.messages.size() + 1);
    document.index.reserve(sources.messages.size() + 1);
    // Put first so that it takes position 0; an entry keyed "$comment" later takes over that
    // place.
    if (json) document.put("$comment", std::nullopt);
    EntryFlattener flattener(sources, target, ".", locale, diagnostics);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        document.put(entry.key, to_go_i18n_message(entry, target, locale, written));
      }
    }
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(written.begin()),
                       std::make_move_iterator(written.end()));
    if (json) {
      PrettyJsonWriter writer;
      writer.buffer().reserve(96 * document.members.size() + 128);
      writer.begin_object();
      for (const auto& [key, message] : document.members) {
        writer.key(key);
        if (message) {
          write_json_record(writer, *message);
        } else {
          writer.string_value(header);
        }
      }
      writer.end_object();
      std::string text = writer.take();
      text += '\n';
      output.files.push_back(EmittedFile{"active." + locale + ".json", std::move(text)});
      continue;
    }
    TomlWriter writer;
    for (const auto& [key, message] : document.members) {
      // The dereference relies on the header placeholder being put for JSON only, so every TOML
      // member has a message. On failure the error replaces the whole output, including files
      // already built for earlier locales.
      if (auto written_record = write_toml_record(writer, key, *message); !written_record) {
        return CoreError::invalid_config("go-i18n TOML error: " + written_record.error().message);
      }
    }
    // TOML carries the header as a comment line ahead of the writer's text, so it can never
    // collide with an entry key.
    std::string text = concat({"# ", header, "\n\n"});
    text += std::move(writer).text();
    output.files.push_back(EmittedFile{"active." + locale + ".toml", std::move(text)});
  }
  return output;
}

}  // namespace lingrove
