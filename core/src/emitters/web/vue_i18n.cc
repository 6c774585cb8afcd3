/*
 * Builds a key tree per locale and writes it as nested JSON or as YAML. Each entry becomes a
 * single string: the rendered pattern or, if it has a plural at the top level, its forms joined
 * with " | ", each one repeating the text around the plural. Both formats share the tree and the
 * walk over locales, and differ in the function that turns a finished tree into a file.
 */
#include "emitters/web/vue_i18n.h"

#include <array>
#include <optional>

#include "emitters/renderers.h"
#include "emitters/text_helpers.h"
#include "emitters/web/web_support.h"
#include "emitters/text/yaml.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Borrows all it is given, so it lives only as long as the entry it renders.
struct VueValue {
  const TargetConfig& target;
  std::string_view locale;
  const FlatEntry& entry;
  DiagnosticSink diagnostics;

  std::string render(std::span<const PatternElement> elements) const {
    return render_pattern_vue_message(elements, target, locale, entry, diagnostics);
  }

  // The elements around the select with a variant's value in its place.
  std::string render_form(std::span<const PatternElement> before, const Pattern& value,
                          std::span<const PatternElement> after) const {
    // Each form must read as a full message, since just one is shown. "Buy " before the select and
    // " now" after it give "Buy one item now | Buy items now".
    std::string out = render(before);
    out += render(value);
    out += render(after);
    return out;
  }

  void warn(DiagnosticCode code, std::initializer_list<std::string_view> message) const {
    push_entry_warning(diagnostics, target, locale, entry, code, message);
  }

  std::string value() const {
    std::string text = forms();
    // Runs on the joined string, so it sees the byte that really follows each backslash. A form
    // that ends in a backslash is followed by the space of " | ", not by the pipe, and needs no
    // quoting there.
    quote_escaping_backslashes(text);
    return text;
  }

  // The message compiler reads a backslash of the text before "{", "}", "@", "|" or another
  // backslash as an escape (and "\{'{'}" as an unterminated one): such a backslash is written as
  // the literal interpolation {'\\'}. Placeholders hold no backslash, so every one is text.
  static void quote_escaping_backslashes(std::string& text) {
    // A backslash at the very end has nothing to escape and stays as it is.
    const auto escapes = [&](std::size_t i) {
      return i + 1 < text.size() && std::string_view("{}@|\\").find(text[i + 1]) != std::string_view::npos;
    };
    std::size_t i = text.find('\\');
    while (i != std::string::npos && !escapes(i)) i = text.find('\\', i + 1);
    // Text without such a backslash is left as it is, with no copy made.
    if (i == std::string::npos) return;
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text, 0, i);
    // The test reads `text`, not `out`, so what was just written does not affect it. Of two
    // backslashes before "n", the first is quoted because a backslash follows it, and the second
    // stays plain.
    for (; i < text.size(); ++i) {
      if (text[i] == '\\' && escapes(i)) {
        out += "{'\\\\'}";
      } else {
        out += text[i];
      }
    }
    text = std::move(out);
  }

  // The value: one text, or the plural forms joined with " | ".
  std::string forms() const {
    const Pattern& pattern = entry.pattern;
    const std::size_t at = first_top_level_select(pattern);
    // An index equal to the size means there is no select at the top level. Only the first one is
    // split into forms; a later one is part of `after` and is left to render().
    if (at == pattern.size()) return render(pattern);
    const std::span<const PatternElement> all(pattern);
    const auto before = all.subspan(0, at);
    const auto after = all.subspan(at + 1);
    const Select& select = pattern[at].as<Select>();
    const std::string_view display = target_format_display_name(target.format);
    if (classify_select(select.variants) == SelectClass::NonPlural) {
      warn(DiagnosticCode::UnsupportedSelector,
           {"non-plural select expression in '", entry.key, "' is not natively supported by ", display,
            "; emitting default variant"});
      const Variant* chosen = pick_default_variant(select.variants);
      // Without a variant to pick, the whole pattern, select included, is rendered.
      return chosen != nullptr ? render_form(before, chosen->value, after) : render(all);
    }
    std::optional<std::string> zero, one, other;
    for (const Variant& variant : select.variants) {
      std::string text = render_form(before, variant.value, after);
      const std::string_view key = variant.key.value;
      // The number 0 and the word "zero" share one slot, and the later of them replaces the
      // earlier. Other numbers, and words such as "few", have no slot and end in the warning
      // below.
      if (variant.key.is_number() ? key == "0" : key == "zero") {
        zero = std::move(text);
      } else if (!variant.key.is_number() && key == "one") {
        one = std::move(text);
      } else if (!variant.key.is_number() && key == "other") {
        other = std::move(text);
      } else {
        warn(DiagnosticCode::UnsupportedExactNumericSelector,
             {"plural variant '[", key, "]' in '", entry.key,
              "' cannot be represented in Vue I18n pipe-separated plurals"});
      }
    }
    // The last form is needed in every result below, so the default variant fills in for a missing
    // "other", and an empty text if there is no variant to pick.
    if (!other) {
      const Variant* chosen = pick_default_variant(select.variants);
      other = chosen != nullptr ? render_form(before, chosen->value, after) : std::string();
    }
    if (zero && one) return concat({*zero, " | ", *one, " | ", *other});
    // Vue I18n picks a form by position: two forms mean one and many, three mean zero, one and
    // many. "other" is therefore written twice here; with "none | items" alone, a count of 1 would
    // show "none".
    if (zero) return concat({*zero, " | ", *other, " | ", *other});
    if (one) return concat({*one, " | ", *other});
    return std::move(*other);
  }
};

// Decides whether a key can stand unquoted in YAML: it starts with an ASCII letter or an
// underscore and goes on with letters, digits, "-" or "_". Anything else, the empty key included,
// is quoted.
bool is_bare_yaml_key(std::string_view key) {
  if (key.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(key.front()) && key.front() != '_') return false;
  for (char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '_') return false;
  }
  // The longest reserved word, "infinity", has 8 letters, so a longer key cannot match and skips
  // the lowercase copy.
  if (key.size() > 8) return true;
  std::string lower(key);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Unquoted, these could be read as booleans, null or numbers instead of strings. The key is
  // compared in lower case, so "Yes" and "NULL" are caught too.
  static constexpr std::array<std::string_view, 10> kReserved = {"no",    "on",  "yes", "off",      "true",
                                                                 "false", "null", "inf", "infinity", "nan"};
  for (std::string_view word : kReserved) {
    if (lower == word) return false;
  }
  return true;
}

void append_yaml_key(std::string& out, std::string_view key) {
  if (is_bare_yaml_key(key)) {
    out += key;
  } else {
    append_yaml_double_quoted(out, key);
  }
}

}  // namespace

KeyTree build_vue_i18n(const LocaleSources& sources, const TargetConfig& target, std::string_view locale,
                       DiagnosticList& diagnostics) {
  KeyTree tree;
  tree.reserve(locale_entry_count(sources));
  tree.reserve_texts(sources.messages.size() * 64);
  std::vector<std::string_view> path;
  LocaleEntryWalk walk(sources, target, ".", locale, diagnostics);
  const DiagnosticSink written = walk.written();
  for (std::size_t i = 0; i < sources.messages.size(); ++i) {
    // Prefetches for a message some places ahead; the test keeps the index inside the list near
    // its end.
    if (i + kKeyTreeLookahead < sources.messages.size()) {
      tree.prefetch_top(sources.messages.begin()[i + kKeyTreeLookahead].first);
    }
    for (const FlatEntry& entry : walk.entries(sources.messages.begin()[i].second)) {
      const std::string value = VueValue{target, locale, entry, written}.value();
      split_locale_key_path(entry.key, sources, path);
      tree.insert(entry.key, path, value, trimmed_comment(entry, target));
    }
  }
  // Comes after the last entry, once no more warnings go to `written`.
  walk.finish();
  return tree;
}

// Writes the children of `map` at `indent` and calls itself two columns deeper for a branch, which
// is what nests them in YAML.
void write_vue_yaml(const KeyTree& tree, const KeyTreeNode& map, std::size_t indent, bool include_comments,
                    std::string& out) {
  for (const auto& [name, index] : tree.children(map)) {
    const KeyTreeNode& node = tree.node(index);
    if (node.is_leaf) {
      if (const std::optional<std::string_view> comment = tree.comment(node); include_comments && comment) {
        // Each line of a comment gets its own "# "; a line without it would be read as YAML
        // content.
        for_each_comment_line_at_any_break(*comment, false, [&](std::string_view line) {
          line = trim_unicode_white_space(line);
          if (line.empty()) return;
          out.append(indent, ' ');
          out += "# ";
          out += line;
          out += '\n';
        });
      }
      out.append(indent, ' ');
      append_yaml_key(out, name);
      out += ": ";
      append_yaml_double_quoted(out, tree.text(node));
      out += '\n';
    } else if (tree.children(node).empty()) {
      // A key with nothing after the colon would be null in YAML, so an empty map is spelled out.
      out.append(indent, ' ');
      append_yaml_key(out, name);
      out += ": {}\n";
    } else {
      out.append(indent, ' ');
      append_yaml_key(out, name);
      out += ":\n";
      write_vue_yaml(tree, node, indent + 2, include_comments, out);
    }
  }
}

namespace {

// About the bytes write_vue_yaml writes for the map (quotes and escapes aside): reserved first, so
// that a large file is not copied again each time its buffer grows.
std::size_t vue_yaml_size(const KeyTree& tree, const KeyTreeNode& map, std::size_t indent, bool include_comments) {
  std::size_t size = 0;
  for (const auto& [name, index] : tree.children(map)) {
    const KeyTreeNode& node = tree.node(index);
    // The 8 covers two quotes around the key, the colon and space, two quotes around the value and
    // the line break, 7 bytes in all.
    size += indent + name.size() + 8;
    if (node.is_leaf) {
      const std::size_t text = tree.text(node).size();
      // An eighth more leaves room for escapes: 80 bytes of text count as 90. If the estimate
      // falls short, the string just grows.
      size += text + text / 8;
      if (const std::optional<std::string_view> comment = tree.comment(node); include_comments && comment) {
        size += indent + comment->size() + 4;
      }
    } else {
      size += vue_yaml_size(tree, node, indent + 2, include_comments);
    }
  }
  return size;
}

// The tree lasts only for one turn of the loop, so the file that `write_file` returns must not
// refer to it.
template <class WriteFile>
void emit_vue_locales(const CompiledProject& project, const TargetConfig& target, TargetOutput& output,
                      const WriteFile& write_file) {
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    const KeyTree tree = build_vue_i18n(sources, target, locale, made.listed);
    made.files.push_back(write_file(tree, locale));
    return {};
  }));
}

}  // namespace

Result<TargetOutput> emit_vue_i18n_json(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  emit_vue_locales(project, target, output, [&](const KeyTree& tree, const std::string& locale) {
    return nested_json_file(tree, header, locale);
  });
  return output;
}

TargetOutput emit_vue_i18n_yaml(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  emit_vue_locales(project, target, output, [&](const KeyTree& tree, const std::string& locale) {
    std::string text;
    // The 4 is "# ", the line break after the header and the blank line before the first key.
    text.reserve(header.size() + 4 + vue_yaml_size(tree, tree.root(), 0, target.include_comments));
    text.append("# ").append(header).append("\n");
    // Without messages the file is the header line alone.
    if (!tree.children(tree.root()).empty()) {
      text += '\n';
      write_vue_yaml(tree, tree.root(), 0, target.include_comments, text);
    }
    return EmittedFile{locale + ".yaml", std::move(text)};
  });
  return output;
}

}  // namespace lingrove
