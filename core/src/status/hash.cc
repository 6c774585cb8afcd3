/*
 * Feeds a pattern into a running 64-bit FNV-1a state by walking its elements and recursing into
 * expressions, options and variants. Each string and list goes in with its length or count first,
 * and each element or expression kind with its own tag, so that different structures do not run
 * together into the same bytes. Variants and options are visited in sorted order, and text is
 * trimmed at the pattern's two ends, so neither source order nor outer white space changes the
 * result. All functions share the caller's state by reference, so the order of the feeding calls
 * is part of the hash.
 */
#include "status/hash.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <numeric>
#include <vector>

#include "status/white_space.h"

namespace lingrove {
namespace {

// These values go into the hash itself, so changing one changes the hash of every pattern that
// contains it. A variable standing as an element (0x11) and one used as an expression (0x20) feed
// the same fields but stay distinct through their tags.
enum : std::uint8_t {
  kPatternStart = 0x01,
  kPatternEnd = 0x02,
  kElementText = 0x10,
  kElementVariable = 0x11,
  kElementStringLiteral = 0x12,
  kElementNumberLiteral = 0x13,
  kElementFunctionCall = 0x14,
  kElementMessageReference = 0x15,
  kElementTermReference = 0x16,
  kElementSelect = 0x17,
  kElementMatch = 0x18,
  kElementMarkup = 0x19,
  kExprVariable = 0x20,
  kExprStringLiteral = 0x21,
  kExprNumberLiteral = 0x22,
  kExprFunctionCall = 0x23,
  kExprMessageReference = 0x24,
  kExprTermReference = 0x25,
};

// kPrimePowers[k] is the FNV prime to the k-th power: feeding a zero byte only multiplies the
// state by the prime, so a run of k zero bytes is one multiplication.
constexpr std::array<std::uint64_t, 9> kPrimePowers = [] {
  std::array<std::uint64_t, 9> powers{};
  powers[0] = 1;
  // Unsigned multiplication wraps modulo 2^64, just as the state does, so one multiplication by a
  // power equals that many single steps.
  for (std::size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * kFnvPrime;
  return powers;
}();

// Counts and lengths are nearly always small: their high bytes, all zero, go in at once.
void feed_count(std::uint64_t& state, std::uint64_t value) {
  // The result is the same as feeding all eight bytes, lowest first. For 300 (0x012C) the bit
  // width is 9, so significant is 2: 0x2C and 0x01 are fed, then the state is multiplied by the
  // sixth power. Zero feeds no byte and takes the eighth power, which is why the table has nine
  // entries.
  const int significant = (std::bit_width(value) + 7) / 8;
  for (int i = 0; i < significant; ++i) fnv1a_feed_byte(state, static_cast<std::uint8_t>(value >> (8 * i)));
  state *= kPrimePowers[static_cast<std::size_t>(8 - significant)];
}

// The length in front keeps neighbouring strings apart: "ab" then "c" feeds other bytes than "a"
// then "bc".
void feed_string(std::uint64_t& state, std::string_view text) {
  feed_count(state, text.size());
  fnv1a_feed(state, text);
}

void feed_flag(std::uint64_t& state, bool flag) { fnv1a_feed_byte(state, flag ? 1 : 0); }

// The leading byte tells an absent string (0) from an empty one (1, then a zero length).
void feed_optional_string(std::uint64_t& state, std::optional<std::string_view> text) {
  if (!text) {
    fnv1a_feed_byte(state, 0);
    return;
  }
  fnv1a_feed_byte(state, 1);
  feed_string(state, *text);
}

// Visits the indices 0..n-1 in the stable order given by `less` on indices. Most lists are short
// or already in order, so those cases need no heap.
template <class Less, class Visit>
void visit_sorted(std::size_t n, Less less, Visit visit) {
  bool in_order = true;
  // Only a strictly smaller successor breaks the order, so equal neighbours still take the short
  // path, and so do lists of zero or one item.
  for (std::size_t i = 1; i < n && in_order; ++i) in_order = !less(i, i - 1);
  if (in_order) {
    for (std::size_t i = 0; i < n; ++i) visit(i);
    return;
  }
  constexpr std::size_t kInline = 16;
  if (n <= kInline) {
    // Left uninitialised on purpose: step i reads only the slots below i, which earlier steps have
    // filled.
    std::array<std::size_t, kInline> order;
    for (std::size_t i = 0; i < n; ++i) {
      // Insertion sort: stable, and fast on a handful of items.
      std::size_t j = i;
      // The strict comparison stops at an equal item, so duplicates keep their source order, as
      // they do in the stable sort below. Swapping two items with equal keys but different
      // contents can therefore change the hash.
      while (j > 0 && less(i, order[j - 1])) {
        order[j] = order[j - 1];
        --j;
      }
      order[j] = i;
    }
    for (std::size_t i = 0; i < n; ++i) visit(order[i]);
    return;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), less);
  for (std::size_t index : order) visit(index);
}

// Lexicographic order of key lists, byte-wise on the key texts; a prefix comes first.
bool key_list_less(const std::vector<VariantKey>& a, const std::vector<VariantKey>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const VariantKey& x, const VariantKey& y) {
                                        return std::string_view(x.value) < std::string_view(y.value);
                                      });
}

// The placeables that are both pattern elements and expressions feed the same fields after
// their own tag.
void feed_fields(std::uint64_t& state, const Variable& variable) { feed_string(state, variable.name); }
void feed_fields(std::uint64_t& state, const StringLiteral& literal) { feed_string(state, literal.value); }
void feed_fields(std::uint64_t& state, const NumberLiteral& literal) { feed_string(state, literal.value); }

// Arguments are positional and go in as written, while options go in sorted by name. Arguments may
// be calls themselves, so this recurses through hash_expression.
void feed_fields(std::uint64_t& state, const FunctionCall& call) {
  feed_string(state, call.name);
  feed_count(state, call.args.size());
  for (const auto& arg : call.args) hash_expression(arg, state);
  hash_option_map(call.options, state);
}

void feed_fields(std::uint64_t& state, const MessageReference& reference) {
  feed_string(state, reference.id);
  feed_optional_string(state, reference.attribute);
}

void feed_fields(std::uint64_t& state, const TermReference& reference) {
  feed_string(state, reference.id);
  feed_optional_string(state, reference.attribute);
  hash_option_map(reference.arguments, state);
}

template <class T>
void feed_tagged(std::uint64_t& state, std::uint8_t tag, const T& value) {
  fnv1a_feed_byte(state, tag);
  feed_fields(state, value);
}

// Only the first and last elements are trimmed, and a sole element on both sides; white space
// elsewhere counts. Text that ends up empty feeds nothing, not even its tag, so a blank text
// before a variable hashes like the variable alone.
void hash_text_element(std::uint64_t& state, std::string_view text, bool first, bool last) {
  if (first) text = status_text::trim_leading(text);
  if (last) text = status_text::trim_trailing(text);
  if (text.empty()) return;
  fnv1a_feed_byte(state, kElementText);
  feed_string(state, text);
}

// The selector goes in before the variants, which are sorted by the bytes of their keys. Each
// variant's value is a whole pattern, hashed recursively between its own start and end tags.
void hash_select(std::uint64_t& state, const Select& select) {
  fnv1a_feed_byte(state, kElementSelect);
  hash_expression(select.selector, state);
  const auto& variants = select.variants;
  feed_count(state, variants.size());
  visit_sorted(
      variants.size(),
      [&](std::size_t a, std::size_t b) {
        return std::string_view(variants[a].key.value) < std::string_view(variants[b].key.value);
      },
      [&](std::size_t i) {
        feed_string(state, variants[i].key.value);
        feed_flag(state, variants[i].is_default);
        compute_semantic_hash(variants[i].value, state);
      });
}

// Selectors keep their order, and so do the keys within a variant; only the variants themselves
// are sorted.
void hash_match(std::uint64_t& state, const Match& match) {
  fnv1a_feed_byte(state, kElementMatch);
  feed_count(state, match.selectors.size());
  for (const auto& selector : match.selectors) hash_expression(selector, state);
  const auto& variants = match.variants;
  feed_count(state, variants.size());
  visit_sorted(
      variants.size(), [&](std::size_t a, std::size_t b) { return key_list_less(variants[a].keys, variants[b].keys); },
      [&](std::size_t i) {
        // The key count marks where the keys end and the default flag begins.
        feed_count(state, variants[i].keys.size());
        for (const auto& key : variants[i].keys) feed_string(state, key.value);
        feed_flag(state, variants[i].is_default);
        compute_semantic_hash(variants[i].value, state);
      });
}

}  // namespace

// An empty map still feeds its zero count, so what follows cannot be taken for an option.
void hash_option_map(const OrderedMap<Expression>& options, std::uint64_t& state) {
  feed_count(state, options.size());
  visit_sorted(
      options.size(),
      [&](std::size_t a, std::size_t b) {
        return std::string_view(options.entry(a).first) < std::string_view(options.entry(b).first);
      },
      [&](std::size_t i) {
        feed_string(state, options.entry(i).first);
        hash_expression(options.entry(i).second, state);
      });
}

// There is no default case: a kind added to Expression needs its own tag and case here, or it
// would add nothing to the state.
void hash_expression(const Expression& expression, std::uint64_t& state) {
  switch (expression.kind()) {
    case Expression::kVariable: return feed_tagged(state, kExprVariable, expression.as<Variable>());
    case Expression::kStringLiteral: return feed_tagged(state, kExprStringLiteral, expression.as<StringLiteral>());
    case Expression::kNumberLiteral: return feed_tagged(state, kExprNumberLiteral, expression.as<NumberLiteral>());
    case Expression::kFunctionCall: return feed_tagged(state, kExprFunctionCall, expression.as<FunctionCall>());
    case Expression::kMessageReference:
      return feed_tagged(state, kExprMessageReference, expression.as<MessageReference>());
    case Expression::kTermReference: return feed_tagged(state, kExprTermReference, expression.as<TermReference>());
  }
}

// Continues from whatever the state already holds and never resets it, so the caller supplies the
// starting value and can chain several patterns. An empty pattern still feeds its start and end
// tags.
void compute_semantic_hash(const Pattern& pattern, std::uint64_t& state) {
  fnv1a_feed_byte(state, kPatternStart);
  const std::size_t n = pattern.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PatternElement& element = pattern[i];
    switch (element.kind()) {
      case PatternElement::kText:
        hash_text_element(state, element.as<Text>().value, i == 0, i + 1 == n);
        break;
      case PatternElement::kVariable:
        feed_tagged(state, kElementVariable, element.as<Variable>());
        break;
      case PatternElement::kStringLiteral:
        feed_tagged(state, kElementStringLiteral, element.as<StringLiteral>());
        break;
      case PatternElement::kNumberLiteral:
        feed_tagged(state, kElementNumberLiteral, element.as<NumberLiteral>());
        break;
      case PatternElement::kFunctionCall:
        feed_tagged(state, kElementFunctionCall, element.as<FunctionCall>());
        break;
      case PatternElement::kMessageReference:
        feed_tagged(state, kElementMessageReference, element.as<MessageReference>());
        break;
      case PatternElement::kTermReference:
        feed_tagged(state, kElementTermReference, element.as<TermReference>());
        break;
      case PatternElement::kSelect:
        hash_select(state, element.as<Select>());
        break;
      case PatternElement::kMatch:
        hash_match(state, element.as<Match>());
        break;
      case PatternElement::kMarkup: {
        const auto& markup = element.as<Markup>();
        fnv1a_feed_byte(state, kElementMarkup);
        feed_string(state, markup.name);
        fnv1a_feed_byte(state, static_cast<std::uint8_t>(static_cast<std::uint8_t>(markup.kind) + 1));
        hash_option_map(markup.options, state);
        break;
      }
    }
  }
  // Closes nested patterns too, so the elements of a variant's value cannot run on into the next
  // variant.
  fnv1a_feed_byte(state, kPatternEnd);
}

}  // namespace lingrove
