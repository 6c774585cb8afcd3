/*
 * Turns a compiled project into one nested JSON map per locale, whose strings carry placeholders
 * as {{name}}. Each locale's messages are flattened into entries, each entry's pattern is rendered
 * to a plain string, and that string is put in a key tree under the path split_key_path gives for
 * its key; the finished tree becomes the locale's file. Selections are not kept: one variant's
 * text takes their place. The emitter and render_angular_message share one recursive renderer,
 * which itself reports nothing, so warnings come from the emitter alone.
 */
#include "emitters/angular_translate.h"

#include <vector>

#include "emitters/key_tree.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "emitters/web_support.h"

namespace lingrove {
namespace {

void append_braced(std::string& out, std::string_view name) {
  out += "{{";
  out += name;
  out += "}}";
}

// Appends to `out` without clearing it, so the emitter can build one string from several calls and
// a chosen variant can render in place by recursion.
void render_angular_into(std::string& out, std::span<const PatternElement> elements) {
  for (const PatternElement& element : elements) {
    switch (element.kind()) {
      case PatternElement::kText: out += std::get<Text>(element).value; break;
      case PatternElement::kStringLiteral: out += std::get<StringLiteral>(element).value; break;
      case PatternElement::kNumberLiteral: out += std::get<NumberLiteral>(element).value; break;
      case PatternElement::kVariable: append_braced(out, std::get<Variable>(element).name); break;
      case PatternElement::kFunctionCall:
        // The function itself is dropped and its operand stands alone; a call without an operand
        // writes nothing.
        if (auto operand = function_operand(std::get<FunctionCall>(element))) append_braced(out, *operand);
        break;
      case PatternElement::kMessageReference: append_braced(out, std::get<MessageReference>(element).id); break;
      case PatternElement::kTermReference: append_braced(out, std::get<TermReference>(element).id); break;
      case PatternElement::kSelect:
        if (const Variant* chosen = pick_default_variant(std::get<Select>(element).variants)) {
          render_angular_into(out, chosen->value);
        }
        break;
      case PatternElement::kMatch: {
        const Match& match = std::get<Match>(element);
        const MatchVariant* chosen = nullptr;
        for (const MatchVariant& variant : match.variants) {
          if (variant.is_default) {
            chosen = &variant;
            break;
          }
        }
        // With no variant marked as default the first one stands in, and a match without variants
        // writes nothing.
        if (chosen == nullptr && !match.variants.empty()) chosen = &match.variants.front();
        if (chosen != nullptr) render_angular_into(out, chosen->value);
        break;
      }
      case PatternElement::kMarkup: break;
    }
  }
}

}  // namespace

std::string render_angular_message(std::span<const PatternElement> elements) {
  std::string out;
  render_angular_into(out, elements);
  return out;
}

Result<TargetOutput> emit_angular_translate_json(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string header = generated_by_header();
  const std::string_view display = target_format_display_name(target.format);
  std::vector<std::string_view> path;
  // Held apart because the flattener reports to output.diagnostics while the entries are visited;
  // appended after that loop, these follow the locale's flattening warnings.
  std::vector<Diagnostic> written;
  for (const auto& [locale_id, sources] : project.locales) {
    const std::string locale = locale_id.to_string();
    std::deque<std::string> owned;
    const KeySet keys = locale_key_set(sources, ".", owned);
    KeyTree tree;
    tree.reserve(keys.size());
    EntryFlattener flattener(sources, target, ".", locale, output.diagnostics);
    for (const auto& [id, message] : sources.messages) {
    for (const FlatEntry& entry : flattener.flatten(message)) {
      if (target.include_comments && entry.comment) {
        written.push_back(entry_warning(
            target, locale, entry, DiagnosticCode::UnsupportedComment,
            concat({"translator comment on '", entry.key, "' is omitted in ", display, " JSON map"})));
      }
      std::string value;
      const Pattern& pattern = entry.pattern;
      // The pattern's size stands for "no select". The search stops at the first top-level one, so
      // an entry gets at most one selector warning here; later or nested selects are reduced
      // inside render_angular_into.
      std::size_t select_at = pattern.size();
      for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i].kind() == PatternElement::kSelect) {
          select_at = i;
          break;
        }
      }
      if (select_at == pattern.size()) {
        render_angular_into(value, pattern);
      } else {
        written.push_back(
            entry_warning(target, locale, entry, DiagnosticCode::UnsupportedSelector,
                          concat({"selector on '", entry.key, "' is unsupported in ", display, "; using default variant"})));
        const std::span<const PatternElement> all(pattern);
        // For "You have ", a select whose picked variant is the variable n, and " files",
        // select_at is 1 and the three steps give "You have {{n}} files".
        render_angular_into(value, all.subspan(0, select_at));
        if (const Variant* chosen = pick_default_variant(std::get<Select>(pattern[select_at]).variants)) {
          render_angular_into(value, chosen->value);
        }
        // For a select in last place the offset equals the size, which subspan allows: the result
        // is empty.
        render_angular_into(value, all.subspan(select_at + 1));
      }
      split_key_path(entry.key, keys, path);
      tree.insert(entry.key, path, std::move(value));
    }
    }
    append_diagnostics(output.diagnostics, written);
    output.files.push_back(nested_json_file(tree, header, locale));
  }
  return output;
}

}  // namespace lingrove
