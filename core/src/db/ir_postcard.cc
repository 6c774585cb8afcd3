/*
 * Turns a parsed message or term into the compact byte string that the database caches. Each
 * encode function drives its own IrWriter through the entry's fields, and the writer recurses
 * through patterns, expressions and variants, appending everything to one buffer. No field names
 * are written, so the order of the calls is the format: a reader tells fields apart by position
 * alone. File, line and column come last, and the file path is the one field that can make
 * encoding fail.
 */
#include "db/ir_postcard.h"

#include <span>
#include <string_view>

#include "model/utf8.h"

namespace lingrove::db {
namespace {

class IrWriter {
 public:
  // Moves the buffer out of the writer, so it belongs after the last write.
  std::vector<std::uint8_t> take() { return std::move(out_); }

  // Unsigned LEB128: seven bits per byte, lowest group first, top bit set on every byte but the
  // last. For 300 the cast keeps the low eight bits of 300 | 0x80, which is 0xAC, and 300 >> 7
  // leaves 2, giving 0xAC 0x02. Zero skips the loop and still takes one byte.
  void write_usize(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<std::uint8_t>(value | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<std::uint8_t>(value));
  }
  void write_byte(std::uint8_t byte) { out_.push_back(byte); }

  // The length counts bytes, not characters, and no terminator follows.
  void write_str(std::string_view text) {
    write_usize(text.size());
    out_.insert(out_.end(), text.begin(), text.end());
  }
  void write_option_str(std::optional<std::string_view> text) {
    // Absent is a lone 0, while an empty string is 1 and then length 0, so the two stay distinct.
    if (!text) return write_byte(0);
    write_byte(1);
    write_str(*text);
  }
  void write_option_usize(const std::optional<std::uint64_t>& value) {
    if (!value) return write_byte(0);
    write_byte(1);
    write_usize(*value);
  }
  // The file path goes out as its UTF-8 text; a path that is not valid UTF-8 has no text form.
  bool write_option_path(const SharedPath& path) {
    // A null path is an absent option, not a failure.
    if (!path) {
      write_byte(0);
      return true;
    }
    const std::string& text = path->native();
    // Checked before the option byte goes out, so a rejected path adds nothing; bytes of earlier
    // fields are still in the buffer and the caller has to abandon them.
    if (!is_valid_utf8(text)) return false;
    write_byte(1);
    write_str(text);
    return true;
  }
  void write_variant_key(std::uint8_t index, std::string_view text) {
    write_byte(index);
    write_str(text);
  }

  // An empty pattern is just the count 0. Variants of a select or match hold patterns themselves,
  // so this call can nest.
  void write_pattern(const Pattern& pattern) {
    write_usize(pattern.size());
    for (const PatternElement& element : pattern) write_pattern_element(element);
  }

  void write_pattern_element(const PatternElement& element) {
    // The index goes straight into the stored bytes, so renumbering the alternatives changes the
    // encoding of every entry that uses them.
    const auto index = static_cast<std::uint8_t>(element.index());
    switch (element.kind()) {
      case PatternElement::kText: return write_variant_key(index, element.as<Text>().value);
      case PatternElement::kVariable: return write_variant_key(index, element.as<Variable>().name);
      case PatternElement::kStringLiteral: return write_variant_key(index, element.as<StringLiteral>().value);
      case PatternElement::kNumberLiteral: return write_variant_key(index, element.as<NumberLiteral>().value);
      case PatternElement::kFunctionCall:
        write_byte(index);
        return write_function_fields(element.as<FunctionCall>());
      case PatternElement::kMessageReference:
        write_byte(index);
        return write_message_reference_fields(element.as<MessageReference>());
      case PatternElement::kTermReference:
        write_byte(index);
        return write_term_reference_fields(element.as<TermReference>());
      case PatternElement::kSelect: {
        const auto& select = element.as<Select>();
        write_byte(index);
        write_expression(select.selector);
        return write_select_variants(select.variants);
      }
      case PatternElement::kMatch: {
        const auto& match = element.as<Match>();
        write_byte(index);
        // A match takes a list of selectors and needs a count before them; the single selector of
        // a select has none.
        write_expressions(match.selectors);
        return write_match_variants(match.variants);
      }
      case PatternElement::kMarkup: {
        const auto& markup = element.as<Markup>();
        write_byte(index);
        write_str(markup.name);
        // The enumerator's own number is stored, which makes the numbering of the markup kinds
        // part of the format.
        write_byte(static_cast<std::uint8_t>(markup.kind));
        return write_named_expressions(markup.options);
      }
    }
  }

  // Expressions have their own numbering, apart from that of pattern elements: 0 is a variable
  // here but plain text there. Arguments and options of calls lead back into this method.
  void write_expression(const Expression& expression) {
    const auto index = static_cast<std::uint8_t>(expression.index());
    switch (expression.kind()) {
      case Expression::kVariable: return write_variant_key(index, expression.as<Variable>().name);
      case Expression::kStringLiteral: return write_variant_key(index, expression.as<StringLiteral>().value);
      case Expression::kNumberLiteral: return write_variant_key(index, expression.as<NumberLiteral>().value);
      case Expression::kFunctionCall:
        write_byte(index);
        return write_function_fields(expression.as<FunctionCall>());
      case Expression::kMessageReference:
        write_byte(index);
        return write_message_reference_fields(expression.as<MessageReference>());
      case Expression::kTermReference:
        write_byte(index);
        return write_term_reference_fields(expression.as<TermReference>());
    }
  }

  void write_expressions(std::span<const Expression> expressions) {
    write_usize(expressions.size());
    for (const Expression& expression : expressions) write_expression(expression);
  }

  // Pairs go out in the map's iteration order, unsorted, so the same options in another order give
  // other bytes.
  void write_named_expressions(const OrderedMap<Expression>& map) {
    write_usize(map.size());
    for (const auto& [name, expression] : map) {
      write_str(name);
      write_expression(expression);
    }
  }

  void write_attributes(const OrderedMap<Pattern>& attributes) {
    write_usize(attributes.size());
    for (const auto& [name, pattern] : attributes) {
      write_str(name);
      write_pattern(pattern);
    }
  }

  void write_select_variants(const std::vector<Variant>& variants) {
    write_usize(variants.size());
    for (const Variant& variant : variants) {
      write_key(variant.key);
      // A plain flag on every variant, not an option byte: the pattern follows whether it is 0 or
      // 1.
      write_byte(variant.is_default ? 1 : 0);
      write_pattern(variant.value);
    }
  }

  void write_match_variants(const std::vector<MatchVariant>& variants) {
    write_usize(variants.size());
    for (const MatchVariant& variant : variants) {
      write_variant_keys(variant.keys);
      write_byte(variant.is_default ? 1 : 0);
      write_pattern(variant.value);
    }
  }

  void write_variant_keys(const std::vector<VariantKey>& keys) {
    write_usize(keys.size());
    for (const VariantKey& key : keys) write_key(key);
  }

  // The position fields that end both records.
  bool write_position(const SharedPath& file, const std::optional<std::uint64_t>& line,
                      const std::optional<std::uint64_t>& column) {
    // On failure neither line nor column is written, and the caller must not use the buffer.
    if (!write_option_path(file)) return false;
    write_option_usize(line);
    write_option_usize(column);
    return true;
  }

 private:
  // The kind byte keeps a number key apart from an identifier with the same text; the number
  // itself stays text.
  void write_key(const VariantKey& key) { write_variant_key(static_cast<std::uint8_t>(key.kind), key.value); }

  // The caller has already written the index byte, which lets patterns and expressions share these
  // field writers despite their different numbering.
  void write_function_fields(const FunctionCall& call) {
    write_str(call.name);
    write_expressions(call.args);
    write_named_expressions(call.options);
  }
  void write_message_reference_fields(const MessageReference& reference) {
    write_str(reference.id);
    write_option_str(reference.attribute);
  }
  void write_term_reference_fields(const TermReference& reference) {
    write_str(reference.id);
    write_option_str(reference.attribute);
    write_named_expressions(reference.arguments);
  }

  std::vector<std::uint8_t> out_;
};

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_message_ir(const Message& message) {
  IrWriter writer;
  writer.write_str(message.id);
  writer.write_option_str(message.comment.view());
  // A message may lack a value, so an option byte precedes the pattern: no value is 0, an empty
  // pattern is 1 and then count 0.
  if (message.value) {
    writer.write_byte(1);
    writer.write_pattern(*message.value);
  } else {
    writer.write_byte(0);
  }
  writer.write_attributes(message.attributes);
  if (!writer.write_position(message.file, message.line, message.column)) return std::nullopt;
  return writer.take();
}

// Follows the field order of a message, but the value is not optional and gets no option byte.
// Nothing in the bytes tells a term from a message, so a reader must know which it has.
std::optional<std::vector<std::uint8_t>> encode_term_ir(const Term& term) {
  IrWriter writer;
  writer.write_str(term.id);
  writer.write_option_str(term.comment.view());
  writer.write_pattern(term.value);
  writer.write_attributes(term.attributes);
  if (!writer.write_position(term.file, term.line, term.column)) return std::nullopt;
  return writer.take();
}

}  // namespace lingrove::db
