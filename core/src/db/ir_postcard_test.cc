/*
 * Pins the exact bytes that the two encode functions give for small entries. The larger cases
 * assemble the expected buffer piece by piece in the order the writer walks the model, then
 * compare it whole, so a change in field order, variant numbering or option bytes shows as a
 * mismatch. Unless a test sets them, comment, attributes and position are absent and appear as
 * zero bytes.
 */
#include "db/ir_postcard.h"

#include <gtest/gtest.h>

#include <string>

#include "compiler/source_parser.h"

namespace lingrove::db {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes int so that hex values and character literals can stand in one list.
Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int value : values) out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

// Writes the length as one raw byte, which agrees with LEB128 up to 127 only; longer texts need
// another helper.
Bytes str_bytes(std::string_view text) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Passing nullopt leaves out the value, while Pattern{} gives a value that is present but empty;
// the two encode differently.
Message message_with(std::string id, std::optional<Pattern> value) {
  Message message;
  message.id = std::move(id);
  message.value = std::move(value);
  return message;
}

TEST(IrPostcard, HelloMessageIsSeventeenBytes) {
  const auto bytes = encode_message_ir(message_with("hello", Pattern{Text{"Hi"}}));
  ASSERT_TRUE(bytes.has_value());
  // Six bytes for the id, 0 for no comment, 1 for a present value, 1 for one element, 0 for Text,
  // three bytes for "Hi", then zeros for the attribute count, file, line and column: 17 in all.
  EXPECT_EQ(*bytes, bytes_of({0x05, 'h', 'e', 'l', 'l', 'o', 0x00, 0x01, 0x01, 0x00, 0x02, 'H', 'i', 0x00, 0x00,
                              0x00, 0x00}));
}

TEST(IrPostcard, LengthsAreLeb128) {
  struct Case {
    std::size_t length;
    Bytes prefix;
  };
  // The lengths sit where the prefix grows: 127 is the last to fit one byte, 16383 (2^14 - 1) the
  // last to fit two.
  const Case cases[] = {{0, bytes_of({0x00})},          {127, bytes_of({0x7F})},
                        {128, bytes_of({0x80, 0x01})},   {300, bytes_of({0xAC, 0x02})},
                        {16383, bytes_of({0xFF, 0x7F})}, {16384, bytes_of({0x80, 0x80, 0x01})}};
  for (const Case& c : cases) {
    const auto bytes = encode_message_ir(message_with(std::string(c.length, 'k'), std::nullopt));
    ASSERT_TRUE(bytes.has_value());
    // The 6 stands for the one-byte comment, value, attribute count, file, line and column. At
    // length 300 that makes 2 + 300 + 6 = 308. The size is asserted first because the next check
    // slices the prefix off the front.
    ASSERT_EQ(bytes->size(), c.prefix.size() + c.length + 6) << c.length;
    EXPECT_EQ(Bytes(bytes->begin(), bytes->begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.length;
  }
}

TEST(IrPostcard, PositionAndCommentAreOptions) {
  Message message = message_with("a", Pattern{});
  message.comment = "c";
  message.file = std::filesystem::path("x.ftl");
  message.line = 300;
  message.column = 1;
  Bytes expected = str_bytes("a");
  append(expected, bytes_of({0x01}));
  append(expected, str_bytes("c"));
  append(expected, bytes_of({0x01, 0x00, 0x00, 0x01}));  // value present, empty pattern, no attributes, file
  append(expected, str_bytes("x.ftl"));
  // Line is option byte 1 and then 300 as 0xAC 0x02; in the column's 0x01 0x01 the first is the
  // option byte and the second the value.
  append(expected, bytes_of({0x01, 0xAC, 0x02, 0x01, 0x01}));
  EXPECT_EQ(encode_message_ir(message), expected);
}

TEST(IrPostcard, AttributeOnlyMessageAndAttributeOrder) {
  Message first = message_with("login", std::nullopt);
  first.attributes.insert_or_assign("a", Pattern{Text{"x"}});
  first.attributes.insert_or_assign("b", Pattern{});
  // Same attributes as the first message, inserted the other way round, to show that order reaches
  // the bytes.
  Message second = message_with("login", std::nullopt);
  second.attributes.insert_or_assign("b", Pattern{});
  second.attributes.insert_or_assign("a", Pattern{Text{"x"}});

  Bytes expected = str_bytes("login");
  append(expected, bytes_of({0x00, 0x00, 0x02}));  // no comment, no value, two attributes
  append(expected, str_bytes("a"));
  append(expected, bytes_of({0x01, 0x00}));
  append(expected, str_bytes("x"));
  append(expected, str_bytes("b"));
  // The first zero is the empty pattern of "b"; the other three are file, line and column.
  append(expected, bytes_of({0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encode_message_ir(first), expected);
  EXPECT_NE(encode_message_ir(first), encode_message_ir(second));
}

TEST(IrPostcard, TermIdHasNoDashAndValueNoOptionByte) {
  const ParseOutput parsed = parse_fluent_resource("-brand = Acme\n", "", "en");
  ASSERT_EQ(parsed.resource.terms.size(), 1u);
  Term term = parsed.resource.terms.begin()->second;
  // The position is cleared so that the expected bytes don't depend on what the parser recorded.
  term.file.reset();
  term.line.reset();
  term.column.reset();
  Bytes expected = str_bytes("brand");
  // No comment, then one element of kind Text. The 0x01 is the element count, not an option byte,
  // as a term's value has none.
  append(expected, bytes_of({0x00, 0x01, 0x00}));
  append(expected, str_bytes("Acme"));
  append(expected, bytes_of({0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(encode_term_ir(term), expected);
}

TEST(IrPostcard, FluentSelectWritesKeysDefaultsAndVariants) {
  Select select{Variable{"n"}, {}};
  select.variants.push_back({VariantKey::number("0"), false, Pattern{Text{"none"}}});
  select.variants.push_back({VariantKey::identifier("one"), false, Pattern{Text{"one"}}});
  select.variants.push_back({VariantKey::identifier("other"), true, Pattern{Text{"many"}}});
  const auto bytes = encode_message_ir(message_with("m", Pattern{select}));

  Bytes expected = str_bytes("m");
  // The first three bytes are no comment, value present and one element.
  append(expected, bytes_of({0x00, 0x01, 0x01, 0x07, 0x00}));  // select, Variable selector
  append(expected, str_bytes("n"));
  // Three variants, then the kind byte of the first key, 1 for a number.
  append(expected, bytes_of({0x03, 0x01}));
  append(expected, str_bytes("0"));
  // Not the default, one element, Text.
  append(expected, bytes_of({0x00, 0x01, 0x00}));
  append(expected, str_bytes("none"));
  // Kind byte of the next key, 0 for an identifier.
  append(expected, bytes_of({0x00}));
  append(expected, str_bytes("one"));
  append(expected, bytes_of({0x00, 0x01, 0x00}));
  append(expected, str_bytes("one"));
  append(expected, bytes_of({0x00}));
  append(expected, str_bytes("other"));
  // Here the leading 1 is the default flag; the element count and the Text index follow.
  append(expected, bytes_of({0x01, 0x01, 0x00}));
  append(expected, str_bytes("many"));
  append(expected, bytes_of({0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bytes, expected);
}

TEST(IrPostcard, MarkupFunctionsAndReferences) {
  FunctionCall call{"NUMBER", {Expression{Variable{"n"}}}, {}};
  call.options.insert_or_assign("style", Expression{StringLiteral{"percent"}});
  TermReference term{"brand", std::string("short"), {}};
  term.arguments.insert_or_assign("case", Expression{NumberLiteral{"2"}});
  const Pattern pattern{Markup{"br", MarkupKind::Standalone, {}}, call, MessageReference{"other", std::nullopt},
                        term};
  const auto bytes = encode_message_ir(message_with("m", pattern));

  Bytes expected = str_bytes("m");
  // No comment, value present, four elements, the first being markup (9).
  append(expected, bytes_of({0x00, 0x01, 0x04, 0x09}));
  append(expected, str_bytes("br"));
  // Standalone is 1 and the option count 0; the 4 already belongs to the next element, the
  // function call.
  append(expected, bytes_of({0x01, 0x00, 0x04}));
  append(expected, str_bytes("NUMBER"));
  // One positional argument, a variable, which is 0 in the numbering of expressions.
  append(expected, bytes_of({0x01, 0x00}));
  append(expected, str_bytes("n"));
  append(expected, bytes_of({0x01}));
  append(expected, str_bytes("style"));
  // Index of a string literal among expressions; the 1 two lines earlier was the option count.
  append(expected, bytes_of({0x01}));
  append(expected, str_bytes("percent"));
  append(expected, bytes_of({0x05}));
  append(expected, str_bytes("other"));
  // The message reference has no attribute; 6 opens the term reference.
  append(expected, bytes_of({0x00, 0x06}));
  append(expected, str_bytes("brand"));
  // The attribute is present, so its text follows this option byte.
  append(expected, bytes_of({0x01}));
  append(expected, str_bytes("short"));
  append(expected, bytes_of({0x01}));
  append(expected, str_bytes("case"));
  // Index of a number literal, whose value is then written as the text "2".
  append(expected, bytes_of({0x02}));
  append(expected, str_bytes("2"));
  append(expected, bytes_of({0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bytes, expected);
}

TEST(IrPostcard, MatchWritesSelectorsAndKeyLists) {
  Match match;
  match.selectors = {Expression{Variable{"a"}}, Expression{Variable{"b"}}};
  match.variants.push_back({{VariantKey::number("1"), VariantKey::identifier("x")}, false, Pattern{}});
  const auto bytes = encode_message_ir(message_with("m", Pattern{match}));
  Bytes expected = str_bytes("m");
  // After the 8 for the match come two selectors, the first a variable (0).
  append(expected, bytes_of({0x00, 0x01, 0x01, 0x08, 0x02, 0x00}));
  append(expected, str_bytes("a"));
  append(expected, bytes_of({0x00}));
  append(expected, str_bytes("b"));
  // One variant with two keys, the first of kind number.
  append(expected, bytes_of({0x01, 0x02, 0x01}));
  append(expected, str_bytes("1"));
  append(expected, bytes_of({0x00}));
  append(expected, str_bytes("x"));
  // Not the default, an empty pattern, no attributes, and no file, line or column.
  append(expected, bytes_of({0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bytes, expected);
}

TEST(IrPostcard, PathThatIsNotUtf8HasNoForm) {
  Message message = message_with("m", Pattern{Text{"x"}});
  // The byte 0xFF never occurs in valid UTF-8.
  message.file = std::filesystem::path(std::string("bad\xFF.ftl"));
  // The path is reached after id and value are already in the buffer, so this also shows that no
  // partial result comes back.
  EXPECT_FALSE(encode_message_ir(message).has_value());
  Term term;
  term.id = "t";
  term.file = message.file;
  EXPECT_FALSE(encode_term_ir(term).has_value());
}

}  // namespace
}  // namespace lingrove::db
