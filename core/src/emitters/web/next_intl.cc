/*
 * Renders each flattened message of a locale as an ICU string and files it in a key tree that
 * becomes one nested JSON file. The writer appends a message straight to the tree's text buffer,
 * and the placing step then hangs those bytes under the dotted key or a renamed one, so nothing
 * may be appended to the buffer between the two. Literal text is first written raw and escaped in
 * the buffer once its run ends; arguments, selects and tags end a run. Warnings from rendering and
 * placing go through the locale walk's sink.
 */
#include "emitters/web/next_intl.h"

#include <algorithm>

#include "emitters/icu_fluent/icu.h"
#include "emitters/key_tree.h"
#include "emitters/placeholders.h"
#include "emitters/text_helpers.h"
#include "emitters/web/web_support.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

using namespace std::string_view_literals;

// Only ASCII passes: the bytes of a multi-byte UTF-8 character fall outside all the ranges, as do
// "-" and ".". An empty name passes as well.
bool is_plain_identifier(std::string_view name) {
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Doubles, in place, each apostrophe of `out` from `first` on (the first one stands at `first`).
void double_apostrophes_in_place(std::string& out, std::size_t first) {
  // Counting first lets the string grow once, to its final size.
  std::size_t count = 0;
  for (std::size_t at = first; at < out.size(); ++at) count += out[at] == '\'' ? 1 : 0;
  std::size_t from = out.size();
  out.resize(out.size() + count);
  std::size_t to = out.size();
  // Copies from the back, so a byte is read before its place is overwritten; the gap between `to`
  // and `from` is the number of apostrophes still to double. For "it's" the size goes from 4 to 5,
  // "s" moves to index 4, the apostrophe fills 3 and 2, and the loop stops with "it" untouched.
  while (count != 0) {
    const char c = out[--from];
    out[--to] = c;
    if (c == '\'') {
      out[--to] = c;
      --count;
    }
  }
}

class NextIntlWriter {
 public:
  NextIntlWriter(const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
                 DiagnosticSink diagnostics)
      : entry_(entry), locale_(locale), target_(target), diagnostics_(diagnostics) {}

  // Appends to `out` and leaves what stands before alone, so it can recurse into branches and
  // share the tree's buffer. `in_plural` follows the innermost select: "#" is quoted directly
  // inside a plural branch, but not in a select nested in one, since it is ordinary text there.
  void write(std::span<const PatternElement> elements, std::string& out, bool in_plural) {
    // Neighbouring literal texts go straight to `out` as one run, from `run_start` on; the run is
    // escaped as a whole when it ends, so that a quoted section never ends where the next begins.
    std::size_t run_start = std::string::npos;
    const auto add = [&](std::string_view text) {
      // An offset rather than a view is kept, as appending may reallocate `out`.
      if (run_start == std::string::npos) run_start = out.size();
      out += text;
    };
    auto flush = [&] {
      // With no open run this does nothing, so elements that follow each other without text
      // between them can each call it.
      if (run_start == std::string::npos) return;
      const std::string_view run = std::string_view(out).substr(run_start);
      const std::size_t first = in_plural ? find_stop_byte<false, '\'', '{', '}', '<', '#'>(run, 0)
                                          : find_stop_byte<false, '\'', '{', '}', '<'>(run, 0);
      const std::size_t start = run_start;
      // Reset before the early returns below; otherwise the next text would join a run that is
      // already escaped, and its quoting would be escaped again.
      run_start = std::string::npos;
      if (first == run.size()) return;
      // With apostrophes alone to take care of, the escaping doubles each and quotes nothing.
      const std::size_t other = in_plural ? find_stop_byte<false, '{', '}', '<', '#'>(run, first)
                                          : find_stop_byte<false, '{', '}', '<'>(run, first);
      if (other == run.size()) {
        double_apostrophes_in_place(out, start + first);
        return;
      }
      // The escaped text needs a string of its own, because `run` is a view of the very bytes that
      // are cut off and rewritten next.
      const std::string escaped = escape_icu_v1_text(run);
      out.resize(start);
      append_icu_quoting_angles(out, escaped, in_plural);
    };
    for (const PatternElement& element : elements) {
      switch (element.kind()) {
        case PatternElement::kText: add(element.as<Text>().value); break;
        case PatternElement::kStringLiteral: add(element.as<StringLiteral>().value); break;
        case PatternElement::kNumberLiteral: add(element.as<NumberLiteral>().value); break;
        case PatternElement::kVariable:
          // The run has to end before the argument is written: a run reaches to the end of `out`,
          // so the argument's own braces would otherwise be quoted as text.
          flush();
          append_argument(out, element.as<Variable>().name);
          break;
        case PatternElement::kMessageReference:
          flush();
          append_argument(out, element.as<MessageReference>().id);
          break;
        case PatternElement::kTermReference:
          flush();
          append_argument(out, element.as<TermReference>().id);
          break;
        case PatternElement::kFunctionCall:
          flush();
          write_function(element.as<FunctionCall>(), out);
          break;
        case PatternElement::kSelect:
          flush();
          write_select(element.as<Select>(), out);
          break;
        case PatternElement::kMatch: {
          flush();
          warn_multi_selector(target_, locale_, entry_, diagnostics_);
          // A match is reduced to its fallback variant, spliced in at the same level, so
          // `in_plural` is passed on unchanged. Without a fallback nothing is written.
          if (const MatchVariant* chosen = match_fallback(element.as<Match>())) {
            write(chosen->value, out, in_plural);
          }
          break;
        }
        case PatternElement::kMarkup: {
          flush();
          const Markup& markup = element.as<Markup>();
          if (!markup.options.empty()) {
            warn(DiagnosticCode::UnsupportedMarkup, {"markup options on '{#", markup.name, "}' in '", entry_.key,
                                                     "' are omitted in next-intl rich-text tags"});
          }
          // Written after the flush, so this "<" stays a tag while one from literal text is
          // quoted: markup b gives "<b>", but the text "<b>" gives "'<'b>".
          out += markup.kind == MarkupKind::Close ? "</" : "<";
          out += markup.name;
          out += markup.kind == MarkupKind::Standalone ? "/>" : ">";
          break;
        }
      }
    }
    // A pattern that ends in text still has its last run unescaped here.
    flush();
  }

 private:
  void warn(DiagnosticCode code, std::initializer_list<std::string_view> message) {
    push_entry_warning(diagnostics_, target_, locale_, entry_, code, message);
  }

  // The name as written, or sanitized into `scratch` (with its warning).
  std::string_view sanitize(std::string_view name, std::string& scratch) {
    // The result is a view of either `name` or `scratch`, so the caller must keep both alive and
    // unchanged while using it.
    if (is_plain_identifier(name)) return name;
    scratch.clear();
    push_identifier_chars(name, scratch);
    warn(DiagnosticCode::LossyFunctionCall,
         {"variable '", name, "' in '", entry_.key, "' contains characters unsupported by next-intl; sanitized to '",
          scratch, "'"});
    return scratch;
  }

  void append_argument(std::string& out, std::string_view name) {
    std::string scratch;
    out += '{';
    out += sanitize(name, scratch);
    out += '}';
  }

  void write_function(const FunctionCall& call, std::string& out) {
    const auto operand = function_operand(call);
    std::string scratch;
    // A call without a usable operand still needs an argument name, and "value" stands in for it.
    const std::string_view n = sanitize(operand ? *operand : std::string_view("value"), scratch);
    if (call.name == "DATETIME" || call.name == "NUMBER") {
      const std::string_view word = call.name == "DATETIME" ? "date" : "number";
      if (!call.options.empty()) {
        warn(DiagnosticCode::LossyFunctionCall,
             {call.name, "() options in '", entry_.key, "' are simplified to '{", n, ", ", word, "}' in next-intl"});
      }
      out += '{';
      out += n;
      out += ", "sv;
      out += word;
      out += '}';
      return;
    }
    warn(DiagnosticCode::LossyFunctionCall, {"custom function '", call.name, "()' in '", entry_.key,
                                             "' is unsupported in next-intl; emitted as '{", n, "}'"});
    out += '{';
    out += n;
    out += '}';
  }

  void write_select(const Select& select, std::string& out) {
    const auto selector = first_variable_name(select.selector);
    std::string scratch;
    const std::string_view name = sanitize(selector ? *selector : std::string_view("value"), scratch);
    const bool plural = classify_select(select.variants) != SelectClass::NonPlural;
    out += '{';
    out += name;
    out += plural ? ", plural, "sv : ", select, "sv;
    // Every key once: the parser rejects a repeated one, and a later duplicate is never chosen.
    // A key is written as a prefix ("=" for a number) and a body.
    const std::span<const Variant> variants(select.variants);
    // A number key gets "=" in a select as well as in a plural. The default of a non-plural select
    // is renamed, because ICU requires an "other" branch: a default "neutral" is written as
    // "other". In a plural the default keeps its own key.
    const auto key_of = [plural](const Variant& variant) -> std::pair<std::string_view, std::string_view> {
      if (variant.key.is_number()) return {"=", variant.key.value};
      if (!plural && variant.is_default) return {"", "other"};
      return {"", variant.key.value};
    };
    // Compares two keys as they would be written, without joining the parts: ("=", "1") and ("",
    // "=1") both come out as "=1". The size test comes first because it proves that `b` is not
    // empty before front() is read.
    const auto same = [](std::pair<std::string_view, std::string_view> a, std::pair<std::string_view, std::string_view> b) {
      if (a.first == b.first) return a.second == b.second;
      if (a.first.empty()) std::swap(a, b);
      // a is "=" + body, b a bare body that must start with "=".
      return b.second.size() == a.second.size() + 1 && b.second.front() == '=' && b.second.substr(1) == a.second;
    };
    bool first = true;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const std::pair<std::string_view, std::string_view> key = key_of(variants[i]);
      bool seen = false;
      // The first variant with a key wins. With "male", "other" and a default "neutral", the
      // default also maps to "other", which is already written, so it is left out.
      for (std::size_t j = 0; j < i && !seen; ++j) seen = same(key_of(variants[j]), key);
      if (seen) continue;
      if (!first) out += ' ';
      first = false;
      out += key.first;
      out += key.second;
      out += " {"sv;
      write(variants[i].value, out, plural);
      out += '}';
    }
    out += '}';
  }

  // The writer borrows its entry, locale and target, so it must not outlive them; the callers here
  // make a temporary for one entry.
  const FlatEntry& entry_;
  std::string_view locale_;
  const TargetConfig& target_;
  DiagnosticSink diagnostics_;
};

// Places the value, written at the end of the tree's text buffer from `value_at` on, under the
// dotted key, renaming where a message and a namespace object meet; a renamed key is made in
// `scratch`.
void place(KeyTree& tree, const FlatEntry& entry, std::size_t value_at, std::string_view locale,
           const TargetConfig& target, DiagnosticSink diagnostics, std::string& scratch) {
  const std::string_view key = entry.key;
  std::uint32_t current = 0;
  std::size_t start = 0;
  // Goes down one segment per turn, adding missing branches. Keys placed earlier keep their names
  // and the later one is renamed, so the order of messages decides the result.
  while (true) {
    const std::size_t dot = key.find('.', start);
    const std::string_view segment = key.substr(start, dot == std::string_view::npos ? key.size() - start : dot - start);
    if (dot == std::string_view::npos) {
      // A true result means that a branch already holds this name and the value is not yet placed;
      // it then goes beside the branch with "_value" added.
      if (tree.set_written_leaf_unless_branch(current, segment, value_at)) {
        scratch.assign(segment).append("_value"sv);
        push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::FlattenedAttribute,
                           {"key '", key, "' collides with a next-intl namespace object; emitted as '", scratch, "'"});
        tree.set_written_leaf(current, scratch, value_at);
      }
      return;
    }
    const std::optional<std::uint32_t> found = tree.child(current, segment);
    if (found && tree.node(*found).is_leaf) {
      // Only the part of the key from this level on is flattened. With "x.a" a leaf, "x.a.b" has
      // already entered "x", so it becomes "a_b" inside "x".
      scratch.assign(key.substr(start));
      std::replace(scratch.begin(), scratch.end(), '.', '_');
      push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::FlattenedAttribute,
                         {"key '", key, "' collides with leaf message '", segment,
                          "' in next-intl; flattened without dots as '", scratch, "'"});
      tree.set_written_leaf(current, scratch, value_at);
      return;
    }
    current = found ? *found : tree.add_branch(current, segment);
    start = dot + 1;
  }
}

}  // namespace

// Uses the same writer as the file output, but into its own string and without placing. The top
// level of a message is not a plural branch, hence the false.
std::string render_next_intl_message(std::span<const PatternElement> pattern, const FlatEntry& entry,
                                     std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics) {
  std::string out;
  NextIntlWriter(entry, locale, target, diagnostics).write(pattern, out, false);
  return out;
}

Result<TargetOutput> emit_next_intl(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  const std::string_view display = target_format_display_name(target.format);
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    const std::string locale = locale_id.to_string();
    const std::string header = generated_by_header();
    KeyTree tree;
    tree.reserve(sources.messages.size() + 1);
    tree.reserve_texts(sources.messages.size() * 64);
    std::string renamed;
    // Placed before any message, so the header keeps its key and a message "$comment.x" meets a
    // leaf and becomes "$comment_x". It is also the extra node in the reservation above.
    tree.set_leaf(0, "$comment", header);
    LocaleEntryWalk walk(sources, target, ".", locale, made.listed);
    const DiagnosticSink written = walk.written();
    for (std::size_t i = 0; i < sources.messages.size(); ++i) {
      if (i + kKeyTreeLookahead < sources.messages.size()) {
        tree.prefetch_top(sources.messages.begin()[i + kKeyTreeLookahead].first);
      }
      for (const FlatEntry& entry : walk.entries(sources.messages.begin()[i].second)) {
        if (target.include_comments && entry.comment) {
          push_entry_warning(written, target, locale, entry, DiagnosticCode::UnsupportedComment,
                             {"translator comment on '", entry.key, "' is omitted in ", display, " JSON"});
        }
        // Written straight after the texts placed before it: the tree keeps it where it is.
        std::string& texts = tree.text_buffer();
        // Must be read before the message is rendered: it marks where the value starts, and
        // place() takes the text from here to the end of the buffer.
        const std::size_t value_at = texts.size();
        NextIntlWriter(entry, locale, target, written).write(entry.pattern, texts, false);
        place(tree, entry, value_at, locale, target, written, renamed);
      }
    }
    walk.finish();
    made.files.push_back(nested_json_file(tree, header, locale, made.sink, made.locale));
    return {};
  }));
  return output;
}

}  // namespace lingrove
