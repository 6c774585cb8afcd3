/*
 * Turns a pattern into short readable text. render_elements walks the elements and appends each
 * one's form to the caller's string; selects and matches come back to it through
 * append_variant_value, so nesting can go to any depth the pattern has. truncated_preview runs
 * that rendering to its end, repairs the encoding and only then collapses white space and cuts.
 * plain_text_value takes a path of its own and reads the text elements directly, without
 * rendering. Nothing is kept between calls.
 */
#include "status/preview.h"

#include <string_view>

#include "status/white_space.h"
#include "model/utf8.h"
#include "parser/fluent_syntax.h"

namespace lingrove {
namespace {

// One code point but three bytes in UTF-8. After a cut it is added on top of the limit, so a cut
// preview has up to max_chars + 1 code points.
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kItemSeparator = " \u00b7 ";
constexpr std::size_t kSelectItems = 3;
constexpr std::size_t kMatchItems = 2;

void append_reference(std::string& out, std::string_view prefix, std::string_view id,
                      std::optional<std::string_view> attribute) {
  out += '{';
  out += prefix;
  out += id;
  // Tests presence, not content: an attribute that is present but empty still gives the dot, as in
  // "{m.}".
  if (attribute) {
    out += '.';
    out += *attribute;
  }
  out += '}';
}

void append_call(std::string& out, const FunctionCall& call) {
  std::optional<std::string_view> variable;
  // Only the first argument is looked at, and the emptiness test guards front(). NUMBER($n) is
  // shown as "{$n}", while F("s", $n) is shown as "{F()}".
  if (!call.args.empty()) variable = first_variable_name(call.args.front());
  if (variable) {
    out += "{$";
    out += *variable;
    out += '}';
  } else {
    out += '{';
    out += call.name;
    out += "()}";
  }
}

// Renders a variant's value straight into `out` and trims it there, so the item needs no text
// of its own.
void render_elements(const Pattern& pattern, std::string& out, bool decode_literals);

void append_variant_value(std::string& out, const Pattern& value, bool decode_literals) {
  const std::size_t start = out.size();
  render_elements(value, out, decode_literals);
  const std::string_view rendered(out.data() + start, out.size() - start);
  const std::string_view trimmed = status_text::trim(rendered);
  // Measured while `rendered` still matches the buffer, since both views point into `out` and the
  // edits below shift its bytes. A value that trims to nothing takes lead 0 and length 0, and the
  // resize then drops all of it.
  const std::size_t lead = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - rendered.data());
  const std::size_t length = trimmed.size();
  // The front goes first, so that start + length is the new end. With "[one] " already in `out`
  // and " x " rendered, start is 6, lead 1 and length 1: the erase leaves "x " and the resize to 7
  // drops the last blank. Nothing before `start` is touched, which lets nested lists trim their
  // own part.
  out.erase(start, lead);
  out.resize(start + length);
}

// The first `limit` variants in stored order as "[keys] value" items, and an ellipsis item when
// there are more.
template <class Variants, class AppendKeys>
void append_variant_list(std::string& out, const Variants& variants, std::size_t limit, bool decode_literals,
                         AppendKeys append_keys) {
  for (std::size_t i = 0; i < variants.size() && i < limit; ++i) {
    if (i > 0) out += kItemSeparator;
    out += '[';
    append_keys(variants[i]);
    out += "] ";
    append_variant_value(out, variants[i].value, decode_literals);
  }
  if (variants.size() > limit) {
    out += kItemSeparator;
    out += kEllipsis;
  }
}

void append_select(std::string& out, const Select& select, bool decode_literals) {
  append_variant_list(out, select.variants, kSelectItems, decode_literals,
                      [&](const Variant& v) { out += v.key.value; });
}

void append_match(std::string& out, const Match& match, bool decode_literals) {
  append_variant_list(out, match.variants, kMatchItems, decode_literals, [&](const MatchVariant& v) {
    // Several keys share one pair of brackets, parted by a blank: "[a0 0]".
    for (std::size_t k = 0; k < v.keys.size(); ++k) {
      if (k > 0) out += ' ';
      out += v.keys[k].value;
    }
  });
}

void append_markup(std::string& out, const Markup& markup) {
  out += '<';
  if (markup.kind == MarkupKind::Close) out += '/';
  out += markup.name;
  if (markup.kind == MarkupKind::Standalone) out += '/';
  out += '>';
}

// Collapses white-space runs to one blank and drops them at both ends, in place, keeping at most
// `max_chars` code points; a cut text gets the ellipsis. The text must be valid UTF-8 (so that
// writing never overtakes reading).
void collapse_and_cut(std::string& text, std::size_t max_chars) {
  // `write` stays at or below `read`, because a run of white space takes at least one byte and
  // puts back at most one. `chars` counts the code points written, blanks included.
  std::size_t read = 0;
  std::size_t write = 0;
  std::size_t chars = 0;
  bool pending_blank = false;
  bool cut = false;
  while (read < text.size()) {
    const std::size_t begin = read;
    const std::size_t blank = status_text::white_space_length_at(text, read);
    if (blank > 0) {
      read += blank;
      // A blank is only remembered here and written with the next visible character. A leading run
      // is dropped because nothing has been written yet, a trailing one because no character
      // follows it.
      pending_blank = write > 0;
      continue;
    }
    const std::size_t length =
        static_cast<unsigned char>(text[read]) < 0x80 ? 1 : utf8_sequence_length(text, read);
    // Stepping at least one byte keeps the loop moving when no sequence length is found.
    read += length > 0 ? length : 1;
    // The blank and the character after it are weighed together. For "abcd  ef" and a limit of 5,
    // four are written and two more are needed, so the blank alone is kept and the result is "abcd
    // …".
    const std::size_t needed = pending_blank ? 2 : 1;
    if (chars + needed > max_chars) {
      // When the blank still fits, it is the last character kept.
      if (pending_blank && chars < max_chars) text[write++] = ' ';
      cut = true;
      break;
    }
    if (pending_blank) {
      text[write++] = ' ';
      pending_blank = false;
    }
    // Copying forward is correct although source and target may overlap, since `write` is never
    // past `begin`.
    for (std::size_t i = begin; i < read; ++i) text[write++] = text[i];
    chars += needed;
  }
  text.resize(write);
  if (cut) text += kEllipsis;
}

void render_elements(const Pattern& pattern, std::string& out, bool decode_literals) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kText:
        out += element.as<Text>().value;
        break;
      case PatternElement::kVariable:
        out += "{$";
        out += element.as<Variable>().name;
        out += '}';
        break;
      case PatternElement::kStringLiteral: {
        const std::size_t start = out.size();
        out += element.as<StringLiteral>().value;
        // Decodes from `start` on, so backslashes in text rendered earlier stay as they are.
        if (decode_literals) fluent::unescape_string_literal_in_place(out, start);
        break;
      }
      case PatternElement::kNumberLiteral:
        out += element.as<NumberLiteral>().value;
        break;
      case PatternElement::kFunctionCall:
        append_call(out, element.as<FunctionCall>());
        break;
      case PatternElement::kMessageReference: {
        const auto& reference = element.as<MessageReference>();
        append_reference(out, "", reference.id, reference.attribute);
        break;
      }
      case PatternElement::kTermReference: {
        const auto& reference = element.as<TermReference>();
        append_reference(out, "-", reference.id, reference.attribute);
        break;
      }
      case PatternElement::kSelect:
        append_select(out, element.as<Select>(), decode_literals);
        break;
      case PatternElement::kMatch:
        append_match(out, element.as<Match>(), decode_literals);
        break;
      case PatternElement::kMarkup:
        append_markup(out, element.as<Markup>());
        break;
    }
  }
}

}  // namespace

void render_preview(const Pattern& pattern, std::string& out) { render_elements(pattern, out, false); }

void render_preview(const Pattern& pattern, std::string& out, SourceFormat source_format) {
  render_elements(pattern, out, source_format == SourceFormat::Fluent);
}

std::string truncated_preview(const Pattern& pattern, std::size_t max_chars) {
  // Any format other than Fluent has the same effect here: string literals are shown as stored.
  return truncated_preview(pattern, max_chars, SourceFormat::IcuV2);
}

std::string truncated_preview(const Pattern& pattern, std::size_t max_chars, SourceFormat source_format) {
  std::string text;
  render_preview(pattern, text, source_format);
  // Ill-formed bytes become U+FFFD up front: a cut must never split a sequence, and the
  // in-place collapse must never grow the text.
  if (!is_valid_utf8(text)) text = to_utf8_lossy(text);
  collapse_and_cut(text, max_chars);
  return text;
}

std::optional<std::string> plain_text_value(const Pattern& pattern) {
  std::size_t size = 0;
  for (const PatternElement& element : pattern) {
    const auto* text = element.get_if<Text>();
    // One element of another kind makes the whole pattern absent, even after text has been seen.
    if (!text) return std::nullopt;
    size += text->value.size();
  }
  // A single text is trimmed where it stands, without building the joined string first.
  if (pattern.size() == 1) {
    const std::string_view trimmed = status_text::trim(pattern.front().as<Text>().value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  std::string joined;
  joined.reserve(size);
  // The first loop has established that each element is a Text. Trimming waits until all are
  // joined, so inner blanks survive: " a " and " b " give "a  b". An empty pattern also gets here
  // and ends as absent.
  for (const PatternElement& element : pattern) joined += element.as<Text>().value;
  const std::string_view trimmed = status_text::trim(joined);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() == joined.size()) return joined;
  return std::string(trimmed);
}

}  // namespace lingrove
