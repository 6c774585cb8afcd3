/*
 * Produces Laravel translations in two layouts: a flat JSON map, and a PHP file returning nested
 * arrays. Both emitters walk a locale's entries and render each through
 * render_laravel_message_into, so the values follow the same placeholder and plural rules. The
 * JSON emitter adds each value to the file at once, while the PHP one first collects the values in
 * a KeyTree and writes the arrays by recursion after the walk, since the keys of one nested array
 * need not be neighbours in the sources.
 */
#include "emitters/web/laravel.h"

#include <optional>

#include "emitters/web/flat_json.h"
#include "emitters/key_tree.h"
#include "model/utf8.h"
#include "emitters/placeholders.h"
#include "emitters/renderers.h"
#include "emitters/web/web_support.h"
#include "writers/json_writer.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

void append_colon(std::string& out, std::string_view name) {
  out += ':';
  out += name;
}

// Literal text goes to `out` unchanged and a name as ":name". It appends, so callers can join
// several pieces in one string.
void render_laravel_into(std::string& out, std::span<const PatternElement> elements) {
  render_reduced(
      elements, [&](std::string_view text) { out += text; }, [&](std::string_view name) { append_colon(out, name); });
}

}  // namespace

std::string render_laravel_text(std::span<const PatternElement> elements) {
  std::string out;
  render_laravel_into(out, elements);
  return out;
}

namespace {

// The entry's message into `out`, emptied first; its buffer is reused from entry to entry.
void render_laravel_message_into(std::string& out, const FlatEntry& entry, const TargetConfig& target,
                                 std::string_view locale, DiagnosticSink diagnostics) {
  out.clear();
  // first_top_level_select gives the pattern's size when there is no select. Such an entry is
  // rendered straight into the reused buffer; one with a select needs the separate string built by
  // render_laravel_message.
  if (first_top_level_select(entry.pattern) == entry.pattern.size()) {
    render_laravel_into(out, entry.pattern);
    return;
  }
  out = render_laravel_message(entry, target, locale, diagnostics);
}

}  // namespace

std::string render_laravel_message(const FlatEntry& entry, const TargetConfig& target, std::string_view locale,
                                   DiagnosticSink diagnostics) {
  const Pattern& pattern = entry.pattern;
  const std::size_t at = first_top_level_select(pattern);
  if (at == pattern.size()) return render_laravel_text(pattern);
  const std::span<const PatternElement> all(pattern);
  const Select& select = pattern[at].as<Select>();
  // A "|" divides the whole string, so each form must carry the full sentence. "You have " before
  // the select and "." after it are repeated around each variant. A second select in the suffix is
  // reduced to one variant.
  auto full_text = [&](const Variant& variant) {
    std::string out;
    render_laravel_into(out, all.subspan(0, at));
    render_laravel_into(out, variant.value);
    render_laravel_into(out, all.subspan(at + 1));
    return out;
  };
  const std::string_view display = target_format_display_name(target.format);
  if (classify_select(select.variants) == SelectClass::NonPlural) {
    push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                       {"non-plural selector on '", entry.key, "' flattened to default variant for ", display});
    const Variant* chosen = pick_default_variant(select.variants);
    // With no variant to pick, the value is an empty string and the entry still gets its key.
    return chosen != nullptr ? full_text(*chosen) : std::string();
  }
  // Each slot stays unset until a variant fills it, which tells a missing form from an empty one.
  // When both [0] and [zero] occur, the later one in the variants is kept.
  std::optional<std::string> zero, one, other;
  for (const Variant& variant : select.variants) {
    const std::string_view key = variant.key.value;
    const bool number = variant.key.is_number();
    // Whether the key is a number decides which spelling counts: the exact number 0 or the
    // category name "zero". The one form below works alike, but "other" has no numeric spelling.
    if (number ? key == "0" : key == "zero") {
      zero = full_text(variant);
    } else if (number ? key == "1" : key == "one") {
      one = full_text(variant);
    } else if (!number && key == "other") {
      other = full_text(variant);
    } else {
      // Laravel's strings hold a zero, a one and an "other" form; a form for two, few or many, or
      // for another exact number, has no place in them.
      push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedExactNumericSelector,
                         {"plural variant '[", key, "]' in '", entry.key, "' cannot be represented in ", display,
                          " plural strings; variant dropped"});
    }
  }
  // A missing form borrows the nearest one: "one" takes "other", and "other" then takes whatever
  // "one" became. A select with only [other] "items" gives "items|items".
  std::string one_text = one ? *one : other ? *other : std::string();
  std::string other_text = other ? *other : one_text;
  // Without a zero form the plain "one|other" pair leaves the choice to Laravel's plural rules. A
  // zero form has to be tied to its number, so the others get explicit ranges as well: "{0}
  // none|{1} one item|[2,*] many items".
  if (!zero) return concat({one_text, "|", other_text});
  return concat({"{0} ", *zero, "|{1} ", one_text, "|[2,*] ", other_text});
}

// Inside PHP single quotes just the quote and the backslash need escaping, so "it's" becomes
// "it\'s". The enclosing quotes are left to the caller.
std::string php_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_replacing_stop_bytes<'\'', '\\'>(out, text, [](char c) -> std::string_view { return c == '\'' ? "\\'" : "\\\\"; });
  return out;
}

Result<TargetOutput> emit_laravel_json(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  // The header and display name do not depend on the locale, so they are made once and shared by
  // the callback's runs.
  const std::string header = generated_by_header();
  const std::string_view display = target_format_display_name(target.format);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    FlatJsonObject members(sources.messages.size() + 1);
    members.add_string("$comment", header);
    LocaleEntryWalk walk(sources, target, ".", locale, made.listed);
    const DiagnosticSink written = walk.written();
    std::string value;
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : walk.entries(message)) {
        // The flat map has no place for a comment next to its entry, so its loss is reported when
        // comments were asked for.
        if (target.include_comments && entry.comment) {
          push_entry_warning(written, target, locale, entry, DiagnosticCode::UnsupportedComment,
                             {"translator comment on '", entry.key, "' is omitted in ", display, " JSON map"});
        }
        render_laravel_message_into(value, entry, target, locale, written);
        members.add_string(entry.key, value);
      }
    }
    walk.finish();
    made.files.push_back(EmittedFile{locale + ".json", members.take_file()});
    return {};
  }));
  return output;
}

namespace {

// Adds the enclosing quotes and escapes directly into `out`, which spares a temporary string for
// each key and value.
void append_php_quoted(std::string& out, std::string_view text) {
  out += '\'';
  append_replacing_stop_bytes<'\'', '\\'>(out, text, [](char c) -> std::string_view { return c == '\'' ? "\\'" : "\\\\"; });
  out += '\'';
}

// A "//" comment ends at any line break and at "?>", which would also end the PHP block.
void append_php_comment_line(std::string& out, std::string_view line) {
  std::size_t start = 0;
  // Splits each "?>" with a space: "a ?> b" becomes "a ? > b". The search resumes two characters
  // on, past the pair just replaced, and the text after the last pair is added below the loop.
  for (std::size_t at = line.find("?>"); at != std::string_view::npos; at = line.find("?>", start)) {
    out.append(line.substr(start, at - start));
    out += "? >";
    start = at + 2;
  }
  out.append(line.substr(start));
}

// Writes the children of one branch and calls itself for nested branches. `depth` sets the indent
// at four spaces a level; the top call passes 1 because the caller has already written "return [".
void write_php_array(const KeyTree& tree, const KeyTreeNode& branch, std::size_t depth, bool include_comments,
                     std::string& out) {
  const std::size_t indent = 4 * depth;
  for (const auto& [name, index] : tree.children(branch)) {
    const KeyTreeNode& node = tree.node(index);
    // Comments are written only above leaves, the nodes that hold a text; a branch gets just its
    // name.
    if (const std::optional<std::string_view> comment = tree.comment(node); node.is_leaf && include_comments && comment) {
      for_each_comment_line_at_any_break(*comment, false, [&](std::string_view line) {
        line = trim_unicode_white_space(line);
        out.append(indent, ' ');
        // A blank comment line is kept as a bare "//", with no space trailing after it.
        if (line.empty()) {
          out += "//\n";
          return;
        }
        out += "// ";
        append_php_comment_line(out, line);
        out += '\n';
      });
    }
    out.append(indent, ' ');
    append_php_quoted(out, name);
    if (node.is_leaf) {
      out += " => ";
      append_php_quoted(out, tree.text(node));
      // PHP allows a comma after the last element, so the last child needs no special case.
      out += ",\n";
    } else {
      out += " => [\n";
      write_php_array(tree, node, depth + 1, include_comments, out);
      out.append(indent, ' ');
      out += "],\n";
    }
  }
}

}  // namespace

TargetOutput emit_php_array(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  // The callback returns success on its one path and this function's return type has no room for
  // an error, so the result is dropped on purpose.
  static_cast<void>(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                          LocaleOutput& made) -> Result<void> {
    // Refilled for each entry, so its storage is reused, as is that of `value`.
    std::vector<std::string_view> path;
    const std::string locale = locale_id.to_string();
    KeyTree tree;
    tree.reserve(locale_entry_count(sources));
    tree.reserve_texts(sources.messages.size() * 64);
    LocaleEntryWalk walk(sources, target, ".", locale, made.listed);
    const DiagnosticSink written = walk.written();
    std::string value;
    // Counts by index because the loop also looks at a message further ahead. The bounds test
    // skips the prefetch for the last kKeyTreeLookahead messages; it affects speed, not the
    // result.
    for (std::size_t i = 0; i < sources.messages.size(); ++i) {
      if (i + kKeyTreeLookahead < sources.messages.size()) {
        tree.prefetch_top(sources.messages.begin()[i + kKeyTreeLookahead].first);
      }
      for (const FlatEntry& entry : walk.entries(sources.messages.begin()[i].second)) {
        render_laravel_message_into(value, entry, target, locale, written);
        split_locale_key_path(entry.key, sources, path);
        tree.insert(entry.key, path, value, trimmed_comment(entry, target));
      }
    }
    walk.finish();
    // The text is built only after the last insert, when each branch has its full set of children.
    std::string text = concat({"<?php\n\n// ", header, "\n\nreturn [\n"});
    write_php_array(tree, tree.root(), 1, target.include_comments, text);
    text += "];\n";
    made.files.push_back(EmittedFile{locale + "/messages.php", std::move(text)});
    return {};
  }));
  return output;
}

}  // namespace lingrove
