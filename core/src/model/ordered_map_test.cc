#include "model/ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model/model.h"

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
  auto [again, inserted_again] = map.try_emplace("a");
  EXPECT_FALSE(inserted_again);
  EXPECT_EQ(again, 5);
  again = 7;
  EXPECT_EQ(map.entry(0).second, 7);
  EXPECT_EQ(map.size(), 2u);
}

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

// Random operations against a plain list of pairs, across the sizes where the map switches from
// searching its entries to its index and back through erasure, copies and clears.
TEST(OrderedMap, AgreesWithAListUnderRandomOperations) {
  std::mt19937 rng(42);
  const auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  OrderedMap<int> map;
  std::vector<std::pair<std::string, int>> list;
  const auto position = [&](const std::string& key) {
    return std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == key; });
  };
  for (int step = 0; step < 20000; ++step) {
    // Key ranges that keep the map small for a while, then let it grow well past the linear limit.
    const std::size_t range = step < 5000 ? 12 : 60;
    const std::string key = "k" + std::to_string(below(range));
    const int value = static_cast<int>(below(1000));
    const auto found = position(key);
    switch (below(8)) {
      case 0:
      case 1: {
        const auto [index, fresh] = map.insert_or_assign(key, value);
        ASSERT_EQ(fresh, found == list.end());
        if (fresh) {
          list.emplace_back(key, value);
        } else {
          found->second = value;
        }
        ASSERT_EQ(index, static_cast<std::size_t>(position(key) - list.begin()));
        break;
      }
      case 2: {
        auto [slot, fresh] = map.try_emplace(key, value);
        ASSERT_EQ(fresh, found == list.end());
        if (fresh) list.emplace_back(key, value);
        ASSERT_EQ(slot, position(key)->second);
        break;
      }
      case 3:
        map[key] += 1;
        if (found == list.end()) {
          list.emplace_back(key, 1);
        } else {
          found->second += 1;
        }
        break;
      case 4:
      case 5:
        ASSERT_EQ(map.erase(key), found != list.end());
        if (found != list.end()) list.erase(found);
        break;
      case 6:
        if (below(50) == 0) {
          map.clear();
          list.clear();
        } else if (below(10) == 0) {
          map.reserve(below(40));
        }
        break;
      default: {
        OrderedMap<int> copy = map;
        ASSERT_EQ(copy, map);
        if (!list.empty()) copy.entry(0).second += 1;
        ASSERT_EQ(copy == map, list.empty());
        if (below(2) == 0) {
          map = std::move(copy);
          if (!list.empty()) list[0].second += 1;
        }
        break;
      }
    }
    ASSERT_EQ(map.size(), list.size());
    std::size_t i = 0;
    for (const auto& [k, v] : map) {
      ASSERT_EQ(k, list[i].first);
      ASSERT_EQ(v, list[i].second);
      ++i;
    }
    for (std::size_t probe = 0; probe < range; probe += 7) {
      const std::string other = "k" + std::to_string(probe);
      const auto expected = position(other);
      const int* got = map.find(std::string_view(other));
      ASSERT_EQ(got != nullptr, expected != list.end()) << other;
      if (got != nullptr) {
        ASSERT_EQ(*got, expected->second);
      }
    }
  }
}

TEST(OrderedMap, PresentKeysLeaveTryEmplaceArgumentsAlone) {
  OrderedMap<std::vector<int>> map;
  std::vector<int> first{1, 2};
  EXPECT_TRUE(map.try_emplace("a", std::move(first)).second);
  std::vector<int> second{3};
  auto [slot, fresh] = map.try_emplace("a", std::move(second));
  EXPECT_FALSE(fresh);
  EXPECT_EQ(slot, (std::vector<int>{1, 2}));
  EXPECT_EQ(second, std::vector<int>{3});
  OrderedMap<std::vector<int>> moved = std::move(map);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_EQ(moved.size(), 1u);
}

TEST(MessageModel, FirstVariableName) {
  FunctionCall number{"NUMBER", {}, {}};
  number.args.push_back(FunctionCall{"DATETIME", {Variable{"when"}}, {}});
  EXPECT_EQ(first_variable_name(Expression(number)), "when");

  FunctionCall second{"F", {StringLiteral{"x"}, Variable{"n"}}, {}};
  EXPECT_EQ(first_variable_name(Expression(second)), "n");

  FunctionCall in_option{"F", {}, {}};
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
  (*copy.value)[1].as<Select>().variants[0].value[0] = Text{"changed"};
  EXPECT_NE(copy, m);
  EXPECT_EQ((*m.value)[1].kind(), PatternElement::kSelect);
}

}  // namespace
}  // namespace lingrove
