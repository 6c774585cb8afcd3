/*
 * Checks the insertion-ordered map first, then the message model's expression and pattern trees.
 * The map tests insert, replace and erase keys, then read back by position and by key, because
 * entry order and lookup must agree. Two of them stay small enough for the linear search, while
 * the third grows far past it into the hashed index. The model tests build trees by hand and check
 * variable lookup, copying and comparison.
 */
#include "ordered_map.h"

#include <gtest/gtest.h>

#include "model.h"

namespace lingrove {
namespace {

TEST(OrderedMap, LaterDefinitionReplacesAtFirstPosition) {
  OrderedMap<int> map;
  EXPECT_TRUE(map.insert_or_assign("b", 1).second);
  EXPECT_TRUE(map.insert_or_assign("a", 2).second);
  auto [index, inserted] = map.insert_or_assign("b", 3);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.entry(0).first, "b");
  EXPECT_EQ(map.entry(0).second, 3);
  EXPECT_EQ(*map.find(std::string_view("a")), 2);
  EXPECT_EQ(map.find("zz"), nullptr);
  EXPECT_TRUE(map.erase("b"));
  EXPECT_EQ(map.entry(0).first, "a");
  EXPECT_EQ(*map.find("a"), 2);
  EXPECT_FALSE(map.contains("b"));
}

TEST(OrderedMap, TryEmplaceInsertsOnlyMissingKeys) {
  OrderedMap<int> map;
  auto [first, inserted] = map.try_emplace("a");
  EXPECT_TRUE(inserted);
  first = 5;
  map.insert_or_assign("b", 1);
  // Takes a fresh reference, because inserting "b" may have reallocated the entries and left
  // `first` dangling.
  auto [again, inserted_again] = map.try_emplace("a");
  EXPECT_FALSE(inserted_again);
  EXPECT_EQ(again, 5);
  again = 7;
  EXPECT_EQ(map.entry(0).second, 7);
  EXPECT_EQ(map.size(), 2u);
}

// The index is built at the ninth entry with 32 slots, since 9 * 2 exceeds 16, and doubles at the
// 17th, when 34 exceeds 32. Even keys are then assigned again, so key4 ends with 40 while key5
// keeps 5, and no position moves.
TEST(OrderedMap, HundredThousandKeysKeepOrder) {
  OrderedMap<std::size_t> map;
  constexpr std::size_t n = 100000;
  for (std::size_t i = 0; i < n; ++i) map.insert_or_assign("key" + std::to_string(i), i);
  for (std::size_t i = 0; i < n; i += 2) map.insert_or_assign("key" + std::to_string(i), i * 10);
  ASSERT_EQ(map.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_EQ(map.entry(i).first, "key" + std::to_string(i));
    ASSERT_EQ(*map.find("key" + std::to_string(i)), i % 2 == 0 ? i * 10 : i);
  }
}

TEST(MessageModel, FirstVariableName) {
  FunctionCall number{"NUMBER", {}, {}};
  number.args.push_back(FunctionCall{"DATETIME", {Variable{"when"}}, {}});
  EXPECT_EQ(first_variable_name(Expression(number)), "when");

  FunctionCall second{"F", {StringLiteral{"x"}, Variable{"n"}}, {}};
  EXPECT_EQ(first_variable_name(Expression(second)), "n");

  FunctionCall in_option{"F", {}, {}};
  // A variable that appears only in an option is not found; the search covers arguments.
  in_option.options.insert_or_assign("o", Variable{"v"});
  EXPECT_FALSE(first_variable_name(Expression(in_option)).has_value());
  EXPECT_FALSE(first_variable_name(Expression(FunctionCall{"F", {}, {}})).has_value());
  EXPECT_FALSE(first_variable_name(Expression(StringLiteral{"s"})).has_value());
  EXPECT_FALSE(first_variable_name(Expression(NumberLiteral{"1"})).has_value());
  EXPECT_FALSE(first_variable_name(Expression(MessageReference{"m", std::nullopt})).has_value());
  EXPECT_EQ(first_variable_name(Expression(Variable{"count"})), "count");
}

TEST(MessageModel, TreesCopyAndCompareByValue) {
  Select select{Variable{"n"}, {}};
  select.variants.push_back(Variant{VariantKey::identifier("one"), false, {Text{"one item"}}});
  select.variants.push_back(Variant{VariantKey::identifier("other"), true, {Variable{"n"}, Text{" items"}}});
  Message m;
  m.id = "items";
  m.value = Pattern{Text{"You have "}, select};
  Message copy = m;
  EXPECT_EQ(copy, m);
  // If the copy shared nodes with m, this edit would change both and they would still compare
  // equal.
  std::get<Select>((*copy.value)[1]).variants[0].value[0] = Text{"changed"};
  EXPECT_NE(copy, m);
  EXPECT_EQ((*m.value)[1].kind(), PatternElement::kSelect);
}

}  // namespace
}  // namespace lingrove
