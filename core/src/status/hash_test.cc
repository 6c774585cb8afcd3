/*
 * Holds the pattern hash to an exact byte stream. Most expectations are built from that stream:
 * the helpers spell out each construct's bytes, fnv hashes them from the offset basis, and the
 * result must equal what semantic_hash returns for the pattern. A few expectations are plain
 * 64-bit numbers instead, so the helpers and the walk cannot drift together unnoticed. The
 * remaining tests compare two patterns with each other, to show which differences change the hash
 * and which do not. The tests share no state and can run in any order.
 */
#include "status/hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lingrove {
namespace {

Pattern text(std::string value) { return {Text{std::move(value)}}; }

Variant variant(std::string key, bool is_default, std::string value) {
  return {VariantKey::identifier(std::move(key)), is_default, text(std::move(value))};
}

// The selector is fixed to the variable "count", so every expected stream for such a select begins
// with tag(0x17), tag(0x20) and str("count").
Pattern select_count(std::vector<Variant> variants) {
  return {Select{Expression(Variable{"count"}), std::move(variants)}};
}

// The byte stream builders the expected values are computed from, kept independent of the
// walk's own encoders.
std::string count_bytes(std::uint64_t value) {
  std::string out;
  // Least significant byte first, whatever the host's own byte order: 300 becomes 0x2c, 0x01 and
  // six zero bytes.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}
// The prefix counts bytes, not characters, so "é" is preceded by 2. It also keeps neighbouring
// strings apart: "ab" then "c" gives another stream than "a" then "bc".
std::string str(std::string_view s) { return count_bytes(s.size()) + std::string(s); }
// The count-and-character constructor makes tag(0) a string of one zero byte; building it from a C
// string would give an empty one.
std::string tag(int byte) { return std::string(1, static_cast<char>(byte)); }

// Feeds the whole stream in one piece. FNV-1a depends only on the sequence of bytes, so it does
// not matter into how many feeds the walk splits the same bytes.
std::uint64_t fnv(std::string_view bytes) {
  std::uint64_t state = kFnvOffsetBasis;
  fnv1a_feed(state, bytes);
  return state;
}

TEST(SemanticHash, PublishedVectors) {
  struct Case {
    const char* name;
    Pattern pattern;
    std::uint64_t expected;
  };
  // Rows that must hash alike repeat the same number: blank text equals the empty pattern, and
  // reordered variants equal the original order. Moving the default flag to another variant must
  // change the number.
  const std::vector<Case> cases = {
      {"empty", {}, 0x082f2407b4e8902aULL},
      {"white space only", text(" \t\n\u3000"), 0x082f2407b4e8902aULL},
      {"abc", text("abc"), 0xa4537577339285e1ULL},
      {"abc with outer blanks", text("  abc "), 0xa4537577339285e1ULL},
      {"abc with non-ASCII outer white space", text("\u00a0\u2003abc\u3000\u0085"), 0xa4537577339285e1ULL},
      {"hello name", {Text{"Hello, "}, Variable{"name"}, Text{"!"}}, 0x2bb8c708bddc0d53ULL},
      {"select", select_count({variant("one", false, "one"), variant("other", true, "many")}),
       0xc496aad76f336bdaULL},
      {"select reordered", select_count({variant("other", true, "many"), variant("one", false, "one")}),
       0xc496aad76f336bdaULL},
      {"select default moved", select_count({variant("one", true, "one"), variant("other", false, "many")}),
       0xde37c9cab111cf42ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(semantic_hash(c.pattern), c.expected) << c.name;
  // Ties the literal for "abc" to its stream of 14 bytes: the opening 1, the text tag 0x10, eight
  // length bytes, three letters and the closing 2.
  EXPECT_EQ(fnv(tag(1) + tag(0x10) + str("abc") + tag(2)), 0xa4537577339285e1ULL);
}

// Pins the exact bytes of every construct, which the stored hashes depend on.
TEST(SemanticHash, ByteStreamOfEachConstruct) {
  OrderedMap<Expression> options;
  // "style" goes in before "min" while the expected stream has "min" first, so a walk in insertion
  // order would fail here.
  options.insert_or_assign("style", Expression(StringLiteral{"percent"}));
  options.insert_or_assign("min", Expression(NumberLiteral{"2"}));
  const std::string sorted_options =
      count_bytes(2) + str("min") + tag(0x22) + str("2") + str("style") + tag(0x21) + str("percent");

  OrderedMap<Expression> term_args;
  term_args.insert_or_assign("case", Expression(MessageReference{"m", "attr"}));

  struct Case {
    const char* name;
    Pattern pattern;
    std::string bytes;
  };
  // Each row gives only the bytes between the opening 1 and the closing 2; a variant's value is a
  // pattern too and carries that pair itself. An attribute is a presence byte and then its string,
  // which keeps an empty attribute apart from an absent one. Number and identifier keys "1" feed
  // the same bytes. In the match, {"one"} sorts before {"one", "x"} because a key list that is a
  // prefix of another comes first.
  const std::vector<Case> cases = {
      {"call without arguments", {FunctionCall{"NUMBER", {}, {}}},
       tag(0x14) + str("NUMBER") + count_bytes(0) + count_bytes(0)},
      {"call with nested call and sorted options",
       {FunctionCall{"NUMBER", {Expression(FunctionCall{"F", {Expression(Variable{"n"})}, {}})}, options}},
       tag(0x14) + str("NUMBER") + count_bytes(1) + tag(0x23) + str("F") + count_bytes(1) + tag(0x20) + str("n") +
           count_bytes(0) + sorted_options},
      {"message reference without attribute", {MessageReference{"brand", std::nullopt}},
       tag(0x15) + str("brand") + tag(0)},
      {"message reference with empty attribute", {MessageReference{"brand", ""}},
       tag(0x15) + str("brand") + tag(1) + count_bytes(0)},
      {"term reference with arguments", {TermReference{"brand", std::nullopt, term_args}},
       tag(0x16) + str("brand") + tag(0) + count_bytes(1) + str("case") + tag(0x24) + str("m") + tag(1) +
           str("attr")},
      {"literals", {StringLiteral{"s"}, NumberLiteral{"1.50"}},
       tag(0x12) + str("s") + tag(0x13) + str("1.50")},
      {"markup kinds", {Markup{"b", MarkupKind::Open, {}}, Markup{"img", MarkupKind::Standalone, options},
                        Markup{"b", MarkupKind::Close, {}}},
       tag(0x19) + str("b") + tag(1) + count_bytes(0) + tag(0x19) + str("img") + tag(2) + sorted_options +
           tag(0x19) + str("b") + tag(3) + count_bytes(0)},
      {"placeholder first: inner text untrimmed", {Variable{"x"}, Text{" a "}, Text{""}, Text{" b "}},
       tag(0x11) + str("x") + tag(0x10) + str(" a ") + tag(0x10) + str(" b")},
      {"number key fed as text",
       {Select{Expression(Variable{"n"}), {Variant{VariantKey::number("1"), false, text(" x ")},
                                           Variant{VariantKey::identifier("1"), true, {}}}}},
       tag(0x17) + tag(0x20) + str("n") + count_bytes(2) + str("1") + tag(0) + tag(1) + tag(0x10) + str("x") +
           tag(2) + str("1") + tag(1) + tag(1) + tag(2)},
      {"match sorted by key lists",
       {Match{{Expression(Variable{"a"}), Expression(Variable{"b"})},
              {MatchVariant{{VariantKey::identifier("one"), VariantKey::identifier("x")}, false, {}},
               MatchVariant{{VariantKey::identifier("one")}, false, {}},
               MatchVariant{{VariantKey::identifier("b"), VariantKey::identifier("z")}, true, {}}}}},
       tag(0x18) + count_bytes(2) + tag(0x20) + str("a") + tag(0x20) + str("b") + count_bytes(3) +
           count_bytes(2) + str("b") + str("z") + tag(1) + tag(1) + tag(2) +
           count_bytes(1) + str("one") + tag(0) + tag(1) + tag(2) +
           count_bytes(2) + str("one") + str("x") + tag(0) + tag(1) + tag(2)},
  };
  for (const auto& c : cases) {
    // Adds the opening and closing bytes of the outermost pattern, which the rows leave out.
    EXPECT_EQ(semantic_hash(c.pattern), fnv(tag(1) + c.bytes + tag(2))) << c.name;
  }
}

TEST(SemanticHash, WhatItIgnoresAndWhatItSees) {
  const Pattern bare_x = {Variable{"x"}};
  // Both outer texts are empty once trimmed, so they feed nothing at all, not even a text tag with
  // a zero length.
  EXPECT_EQ(semantic_hash({Text{"  "}, Variable{"x"}, Text{" "}}), semantic_hash(bare_x));
  EXPECT_EQ(semantic_hash({Text{""}, Variable{"x"}, Text{""}}), semantic_hash(bare_x));
  // Adjacent texts are not merged: the second pattern feeds two tagged strings of length 1, the
  // first a single string of length 2.
  EXPECT_NE(semantic_hash(text("ab")), semantic_hash({Text{"a"}, Text{"b"}}));
  EXPECT_NE(semantic_hash({Variable{"x"}}), semantic_hash({StringLiteral{"x"}}));
  // Positional arguments keep their order, unlike options, since swapping them changes the call.
  EXPECT_NE(semantic_hash({FunctionCall{"F", {Expression(Variable{"a"}), Expression(Variable{"b"})}, {}}}),
            semantic_hash({FunctionCall{"F", {Expression(Variable{"b"}), Expression(Variable{"a"})}, {}}}));

  // Equal keys keep their order: the sort is stable.
  const auto dup = [](const char* first, const char* second) {
    return select_count({variant("b", false, "z"), variant("a", false, first), variant("a", true, second)});
  };
  EXPECT_NE(semantic_hash(dup("p", "q")), semantic_hash(dup("q", "p")));

  // Option order is not significant, past the inline sorting buffer too.
  OrderedMap<Expression> forward;
  OrderedMap<Expression> backward;
  // Both maps end up with the same 40 pairs, inserted in opposite orders. The order of the names
  // is byte-wise, not numeric: "o10" comes before "o2".
  for (int i = 0; i < 40; ++i) {
    forward.insert_or_assign("o" + std::to_string(i), Expression(NumberLiteral{std::to_string(i)}));
    backward.insert_or_assign("o" + std::to_string(39 - i), Expression(NumberLiteral{std::to_string(39 - i)}));
  }
  EXPECT_EQ(semantic_hash({FunctionCall{"F", {}, forward}}), semantic_hash({FunctionCall{"F", {}, backward}}));
  std::vector<Variant> many;
  for (int i = 0; i < 20; ++i) many.push_back(variant("k" + std::to_string(i), i == 0, "v" + std::to_string(i)));
  // Whole variants are reversed, so the default flag travels with "k0" and only the stored order
  // differs.
  std::vector<Variant> reversed(many.rbegin(), many.rend());
  EXPECT_EQ(semantic_hash(select_count(many)), semantic_hash(select_count(reversed)));
}

TEST(SemanticHash, BytewiseOrderTreatsHighBytesAsUnsigned) {
  // "é" (0xC3 0xA9) sorts after "z" byte-wise; a signed comparison would put it first.
  const Pattern p = select_count({variant("\u00e9", false, "a"), variant("z", true, "b")});
  // "z" (0x7A) comes first although it is stored second, and it brings its default flag and its
  // value along.
  const std::string bytes = tag(0x17) + tag(0x20) + str("count") + count_bytes(2) + str("z") + tag(1) + tag(1) +
                            tag(0x10) + str("b") + tag(2) + str("\u00e9") + tag(0) + tag(1) + tag(0x10) + str("a") +
                            tag(2);
  EXPECT_EQ(semantic_hash(p), fnv(tag(1) + bytes + tag(2)));
}

TEST(SemanticHash, LengthsOfEveryWidthFeedAllEightBytes) {
  // Lengths whose bytes are zero above, within and below the significant ones.
  for (std::size_t length : {std::size_t{255}, std::size_t{256}, std::size_t{65'535}, std::size_t{65'536},
                             std::size_t{16'777'216 + 1}}) {
    // The filler has no white space, so trimming leaves the length as it is. 256 feeds 0x00, 0x01
    // and six zeros, while 16,777,217 has zero bytes between two significant ones.
    const std::string long_text(length, 'x');
    EXPECT_EQ(semantic_hash(text(long_text)), fnv(tag(1) + tag(0x10) + str(long_text) + tag(2))) << length;
  }
  std::vector<Variant> variants;
  // All 300 variants share one key, so they must stay in stored order; a sort that moved equal
  // keys could carry the single default flag away from the front. The empty text adds nothing,
  // which leaves tag(1) and tag(2) as the value.
  for (int i = 0; i < 300; ++i) variants.push_back(variant("k", i == 0, ""));
  std::string bytes = tag(0x17) + tag(0x20) + str("count") + count_bytes(300);
  for (int i = 0; i < 300; ++i) bytes += str("k") + tag(i == 0 ? 1 : 0) + tag(1) + tag(2);
  EXPECT_EQ(semantic_hash(select_count(std::move(variants))), fnv(tag(1) + bytes + tag(2)));
}

TEST(SemanticHash, IllFormedUtf8IsHashedAsBytes) {
  // Trimming stops at an ill-formed byte instead of reading past it.
  const std::string broken = "\xe2\x80";  // a cut-off three-byte sequence
  // The blank in front goes, and both bytes of the unfinished sequence stay.
  EXPECT_EQ(semantic_hash(text(" " + broken)), fnv(tag(1) + tag(0x10) + str(broken) + tag(2)));
  // Here trimming from the end meets a lone continuation byte after the blank and has to keep it.
  EXPECT_EQ(semantic_hash(text("\x80 ")), fnv(tag(1) + tag(0x10) + str("\x80") + tag(2)));
  // The well-formed counterpart: the last byte of "é" is a continuation byte too, and the letter
  // must survive whole.
  EXPECT_EQ(semantic_hash(text("\u00e9 ")), fnv(tag(1) + tag(0x10) + str("\u00e9") + tag(2)));
}

}  // namespace
}  // namespace lingrove
