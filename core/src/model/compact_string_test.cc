#include "model/compact_string.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lingrove {
namespace {

// Texts on both sides of the inline limit and of the block sizes appending grows through.
const std::vector<std::size_t> kLengths = {0, 1, 7, 14, 15, 16, 17, 30, 31, 32, 33, 64, 200};

std::string text_of(std::size_t length, char first = 'a') {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<char>(first + i % 26));
  return out;
}

void expect_holds(const CompactString& text, const std::string& expected) {
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_EQ(text.empty(), expected.empty());
  EXPECT_EQ(std::string_view(text), expected);
  // Terminated, for the users that pass c_str() on.
  EXPECT_EQ(text.c_str()[text.size()], '\0');
  EXPECT_EQ(std::strlen(text.c_str()), expected.size());
  EXPECT_GE(text.capacity(), text.size());
}

TEST(CompactString, HoldsEveryLengthAcrossCopiesMovesAndAssignments) {
  for (std::size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::string expected = text_of(length);
    const CompactString text(expected);
    expect_holds(text, expected);
    EXPECT_EQ(text.is_inline(), length <= CompactString::kInline);

    CompactString copy = text;
    expect_holds(copy, expected);
    CompactString moved = std::move(copy);
    expect_holds(moved, expected);
    expect_holds(copy, "");  // NOLINT: a moved-from text is empty

    // Assigning over every other length, in both directions.
    for (std::size_t other : kLengths) {
      SCOPED_TRACE(other);
      CompactString target(text_of(other, 'A'));
      target = text;
      expect_holds(target, expected);
      CompactString source(text_of(other, 'A'));
      target = std::move(source);
      expect_holds(target, text_of(other, 'A'));
      target = std::string_view(expected);
      expect_holds(target, expected);
    }
    CompactString self = text;
    self = self;
    expect_holds(self, expected);
  }
}

TEST(CompactString, EditsMatchStdString) {
  // Each edit applied to both, from every starting length.
  using Edit = std::function<void(CompactString&, std::string&)>;
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"push_back", [](CompactString& c, std::string& s) { for (int i = 0; i < 70; ++i) { c.push_back('x'); s.push_back('x'); } }},
      {"append pieces", [](CompactString& c, std::string& s) { for (int i = 0; i < 9; ++i) { c += "piece-"; s += "piece-"; } }},
      {"append itself", [](CompactString& c, std::string& s) { c.append(c.view()); s.append(std::string(s)); c += c; s += std::string(s); }},
      {"append its tail", [](CompactString& c, std::string& s) { c.append(c.substr(c.size() / 2)); s.append(s.substr(s.size() / 2)); }},
      {"append count", [](CompactString& c, std::string& s) { c.append(40, '-'); s.append(40, '-'); }},
      {"erase front", [](CompactString& c, std::string& s) { if (!s.empty()) { c.erase(0, 1); s.erase(0, 1); } }},
      {"erase middle", [](CompactString& c, std::string& s) { c.erase(s.size() / 3, 5); s.erase(s.size() / 3, 5); }},
      {"erase to end", [](CompactString& c, std::string& s) { c.erase(s.size() / 2); s.erase(s.size() / 2); }},
      {"pop_back", [](CompactString& c, std::string& s) { if (!s.empty()) { c.pop_back(); s.pop_back(); } }},
      {"resize shorter", [](CompactString& c, std::string& s) { c.resize(s.size() / 2); s.resize(s.size() / 2); }},
      {"resize longer", [](CompactString& c, std::string& s) { c.resize(s.size() + 20, 'z'); s.resize(s.size() + 20, 'z'); }},
      {"reserve", [](CompactString& c, std::string& s) { c.reserve(100); c += "!"; s += "!"; }},
      {"clear then append", [](CompactString& c, std::string& s) { c.clear(); s.clear(); c += "again"; s += "again"; }},
      {"erase a byte", [](CompactString& c, std::string& s) { EXPECT_EQ(erase(c, 'c'), std::erase(s, 'c')); }},
      {"append then shrink", [](CompactString& c, std::string& s) { c += "0123456789"; s += "0123456789"; c.shrink_to_fit(); EXPECT_EQ(c.capacity(), c.is_inline() ? CompactString::kInline : c.size()); }},
      {"write in place", [](CompactString& c, std::string& s) { if (!s.empty()) { c[0] = '#'; s[0] = '#'; c.back() = '$'; s.back() = '$'; } }},
  };
  for (const auto& [name, edit] : edits) {
    for (std::size_t length : kLengths) {
      SCOPED_TRACE(std::string(name) + " from " + std::to_string(length));
      std::string expected = text_of(length);
      CompactString text(expected);
      edit(text, expected);
      expect_holds(text, expected);
      // A second round works from whatever block the first one left.
      edit(text, expected);
      expect_holds(text, expected);
      expect_holds(CompactString(text), expected);
    }
  }
}

// Short texts are copied word by word; a text that ends at the last byte before an unmapped page
// must still be read only inside its bounds, whichever way it comes in.
TEST(CompactString, CopiesATextEndingAtAPageEdge) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  void* const mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  char* const edge = static_cast<char*>(mapped) + page;
  ASSERT_EQ(mprotect(edge, page, PROT_NONE), 0);
  for (std::size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    const std::string expected = text_of(length, 'A');
    char* const source = edge - length;
    std::memcpy(source, expected.data(), length);
    const std::string_view view(source, length);
    const CompactString made(view);
    expect_holds(made, expected);
    expect_holds(CompactString(source, length), expected);
    expect_holds(CompactString(made), expected);
    // Assigned over an inline text, a heap one, and one grown by appending.
    for (std::size_t before : {std::size_t{0}, std::size_t{9}, std::size_t{15}, std::size_t{40}, std::size_t{70}}) {
      SCOPED_TRACE(before);
      CompactString target(text_of(before));
      target = view;
      expect_holds(target, expected);
      CompactString grown;
      for (std::size_t i = 0; i < before; ++i) grown.push_back('g');
      grown.assign(view);
      expect_holds(grown, expected);
      CompactString copied(text_of(before));
      copied = made;
      expect_holds(copied, expected);
    }
  }
  ASSERT_EQ(munmap(mapped, 2 * page), 0);
}

// A text assigned from a piece of itself, at every start and length of an inline text.
TEST(CompactString, AssignsAPieceOfItself) {
  const std::string whole = text_of(CompactString::kInline);
  for (std::size_t from = 0; from <= whole.size(); ++from) {
    for (std::size_t count = 0; from + count <= whole.size(); ++count) {
      SCOPED_TRACE(std::to_string(from) + "+" + std::to_string(count));
      CompactString text(whole);
      text = text.substr(from, count);
      expect_holds(text, whole.substr(from, count));
    }
  }
}

TEST(CompactString, ComparesWithEveryTextAndHashesAsItsView) {
  const CompactString short_text("apple");
  const CompactString long_text("apple pie with cream and sugar");
  EXPECT_EQ(short_text, "apple");
  EXPECT_EQ("apple", short_text);
  EXPECT_EQ(short_text, std::string("apple"));
  EXPECT_EQ(std::string("apple"), short_text);
  EXPECT_EQ(short_text, std::string_view("apple"));
  EXPECT_NE(short_text, long_text);
  EXPECT_NE(short_text, "apples");
  EXPECT_LT(short_text, long_text);
  EXPECT_LT(short_text, std::string("b"));
  EXPECT_GT(std::string("b"), short_text);
  EXPECT_EQ(CompactString(long_text.view()), long_text);
  // Bytes past a NUL count, as they do in std::string.
  EXPECT_NE(CompactString(std::string_view("a\0b", 3)), CompactString(std::string_view("a\0c", 3)));
  EXPECT_EQ(std::hash<CompactString>()(long_text), std::hash<std::string_view>()("apple pie with cream and sugar"));
  EXPECT_EQ("[" + short_text + "]", "[apple]");
  EXPECT_EQ(short_text + long_text, "appleapple pie with cream and sugar");
}

// An optional compact string reads, compares and converts as the std::optional<std::string> it
// stands for: absent differs from empty, copies are deep, moves leave the source absent, and each
// way of setting it leaves the text given, inline or on the heap.
TEST(OptionalString, BehavesAsAnOptionalText) {
  using Optional = std::optional<std::string>;
  const std::vector<Optional> values = {std::nullopt, "", "x", std::string(15, 'i'), std::string(40, 'h')};
  for (const Optional& a : values) {
    const OptionalString text = a;
    EXPECT_EQ(text.has_value(), a.has_value());
    EXPECT_EQ(static_cast<Optional>(text), a);
    EXPECT_EQ(text.value_or("-"), a.value_or("-"));
    EXPECT_EQ(std::optional<std::string_view>(text), a ? std::optional<std::string_view>(*a) : std::nullopt);
    if (a) {
      EXPECT_EQ(*text, *a);
      EXPECT_EQ(text->size(), a->size());
    } else {
      EXPECT_THROW((void)text.value(), std::bad_optional_access);
    }
    for (const Optional& b : values) {
      SCOPED_TRACE(a.value_or("(absent)") + " / " + b.value_or("(absent)"));
      OptionalString assigned = b;
      EXPECT_EQ(text == assigned, a == b);
      EXPECT_EQ(text == b, a == b);
      if (b) {
        EXPECT_EQ(text == *b, a == b);
      }
      assigned = text;
      EXPECT_EQ(assigned, a);
      assigned = b;
      EXPECT_EQ(assigned, b);
      if (a) {
        assigned = *a;
      } else {
        assigned = std::nullopt;
      }
      EXPECT_EQ(assigned, a);
      OptionalString moved = std::move(assigned);
      EXPECT_EQ(moved, a);
      EXPECT_FALSE(assigned.has_value());
      assigned = std::move(moved);
      EXPECT_EQ(assigned, a);
      EXPECT_FALSE(moved.has_value());
      assigned.reset();
      EXPECT_EQ(assigned, std::nullopt);
      assigned.emplace("again");
      EXPECT_EQ(assigned, "again");
    }
  }
  // A text assigned from a view of the one held.
  OptionalString held(std::string(30, 'a') + "b");
  held = held->substr(20);
  EXPECT_EQ(held, std::string(10, 'a') + "b");
  static_assert(sizeof(OptionalString) == sizeof(CompactString));
}

}  // namespace
}  // namespace lingrove
