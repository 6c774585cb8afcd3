#include "model/ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// A map of messages keeps each id once, in the message, and every way of putting a message in
// leaves the id equal to the key it went in under: values whose own id differs, values whose id
// is the key itself (moved in with it), keys that are views of that id, and keys of entries that
// growing moves. Short ids live inside the string and move with the entry, long ones on the heap.
TEST(OrderedMap, MessagesAreKeyedByTheirOwnId) {
  const auto message = [](std::string id, std::string text) {
    Message made;
    made.id = std::move(id);
    made.value = Pattern{Text{std::move(text)}};
    return made;
  };
  const auto text_of = [](const Message& held) { return (*held.value)[0].as<Text>().value; };
  const auto consistent = [](const OrderedMap<Message>& map) {
    for (std::size_t i = 0; i < map.size(); ++i) {
      const auto& [id, held] = map.entry(i);
      if (&id != &held.id || map.index_of(id) != i) return false;
    }
    return true;
  };
  const std::string long_tail(24, 'x');
  for (const std::string& tail : {std::string(), long_tail}) {
    SCOPED_TRACE(tail.size());
    OrderedMap<Message> map;
    std::vector<std::string> order;
    const auto add = [&](const std::string& key) {
      if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    };
    // Enough keys to pass from the linear search to the index and regrow the block several times.
    for (int i = 0; i < 40; ++i) {
      const std::string key = "k" + std::to_string(i) + tail;
      // Cases 0, 2, 5 and 6 give the key as the value's own id; the others a value with another id.
      const bool keyed_by_own_id = i % 7 == 0 || i % 7 == 2 || i % 7 == 5 || i % 7 == 6;
      Message value = message(keyed_by_own_id ? key : "other" + tail, "v" + std::to_string(i));
      switch (i % 7) {
        case 0:
          map.insert_or_assign(value.id, std::move(value));
          break;
        case 1:
          map.insert_or_assign(key, value);
          break;
        case 2:
          map.try_emplace(std::string_view(value.id), std::move(value));
          break;
        case 3:
          map.try_emplace_view(std::string_view(key), std::move(value));
          break;
        case 4:
          map[key].value = std::move(value.value);
          break;
        case 5:
          // Hashed once, as a reader that prefetched the key's slot inserts it.
          map.prefetch_hashed(map.hash_of(key));
          map.try_emplace_view_hashed(map.hash_of(key), value.id, std::move(value));
          break;
        case 6:
          // Made from its parts with the key as its id, as the readers make a message.
          map.try_emplace_with_id_hashed(map.hash_of(key), key, std::string(key), OptionalText(),
                                         std::move(value.value));
          break;
      }
      add(key);
      ASSERT_TRUE(consistent(map)) << i;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(map.entry(i).first, order[i]);
      EXPECT_EQ(map.find(order[i])->id, order[i]);
      EXPECT_EQ(text_of(*map.find(order[i])), "v" + std::to_string(i));
    }

    // A present key keeps its id and place whatever id the new value brings.
    const std::string first = order[0];
    EXPECT_EQ(map.insert_or_assign(first, message("elsewhere", "again")), (std::pair<std::size_t, bool>{0, false}));
    EXPECT_EQ(map.entry(0).second.id, first);
    EXPECT_EQ(text_of(map.entry(0).second), "again");
    Message untouched = message("unused", "kept");
    EXPECT_FALSE(map.try_emplace(first, std::move(untouched)).second);
    EXPECT_FALSE(map.try_emplace_view(std::string_view(first), message("x", "y")).second);
    EXPECT_FALSE(map.try_emplace_view_hashed(map.hash_of(order[30]), order[30], message("x", "y")).second);
    EXPECT_FALSE(map.try_emplace_with_id_hashed(map.hash_of(order[31]), order[31], order[31]).second);
    EXPECT_EQ(untouched.id, "unused");
    EXPECT_EQ(text_of(map[first]), "again");
    // A key that is an entry's own id, while that entry moves as the block grows.
    map.reserve(map.size());
    map.insert_or_assign(map.entry(3).first + "-copy", map.entry(3).second);
    map[map.entry(4).first + "-new"];
    EXPECT_EQ(map.entry(map.size() - 2).second.id, order[3] + "-copy");
    EXPECT_EQ(map.entry(map.size() - 1).second.id, order[4] + "-new");
    ASSERT_TRUE(consistent(map));

    // Copies, moves, erasure and equality see the ids as part of the entries.
    OrderedMap<Message> copy = map;
    EXPECT_EQ(copy, map);
    ASSERT_TRUE(consistent(copy));
    copy.find(order[1])->value = Pattern{};
    EXPECT_FALSE(copy == map);
    copy = map;
    EXPECT_TRUE(copy.erase(order[1]));
    EXPECT_FALSE(copy.contains(order[1]));
    EXPECT_EQ(copy.entry(1).first, order[2]);
    ASSERT_TRUE(consistent(copy));
    OrderedMap<Message> moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.size(), map.size() - 1);
    ASSERT_TRUE(consistent(moved));

    // Moving every message out into another map, as merging catalogues does, moves the ids along.
    OrderedMap<Message> merged;
    for (auto& [id, held] : moved) merged.insert_or_assign(std::move(id), std::move(held));
    EXPECT_EQ(merged.size(), map.size() - 1);
    EXPECT_EQ(merged.entry(0).first, order[0]);
    ASSERT_TRUE(consistent(merged));
  }
}

// Iteration reads as over a map of pairs, the id read-only.
// The hash messages are filed under reaches the index's low bits from every byte of an id of any
// length (a byte it skipped would file ids that differ there in one chain), and ids of the shapes
// catalogues use spread over the slots as random ones would.
TEST(OrderedMap, IdHashSpreadsEveryByte) {
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string id(length, 'a');
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = id;
      changed[at] = 'b';
      EXPECT_NE(IdHash{}(changed) & 0xFFFF, IdHash{}(id) & 0xFFFF) << length << " " << at;
    }
  }
  EXPECT_NE(IdHash{}(""), IdHash{}(std::string(1, '\0')));
  constexpr std::size_t kIds = 1 << 17;
  std::vector<std::uint32_t> slots;
  std::vector<std::uint32_t> hashes;
  for (std::size_t i = 0; i < kIds; ++i) {
    const std::string id = "section" + std::to_string(i % 97) + ".message_" + std::to_string(i);
    hashes.push_back(static_cast<std::uint32_t>(IdHash{}(id)));
    slots.push_back(hashes.back() & (2 * kIds - 1));
  }
  for (std::vector<std::uint32_t>* values : {&slots, &hashes}) {
    std::sort(values->begin(), values->end());
    values->erase(std::unique(values->begin(), values->end()), values->end());
  }
  // At half full, random keys leave about 79% of them in slots of their own.
  EXPECT_GT(slots.size(), kIds * 3 / 4);
  EXPECT_GT(hashes.size(), kIds - 16);
}

TEST(OrderedMap, MessageEntriesReadAsPairs) {
  OrderedMap<Term> terms;
  terms["brand"].value = Pattern{Text{"Lingrove"}};
  terms["short"];
  static_assert(!std::is_assignable_v<decltype((terms.begin()->first)), std::string>);
  EXPECT_EQ(terms.begin()->first, "brand");
  EXPECT_EQ(terms.begin()->second.value.size(), 1u);
  EXPECT_EQ(terms.end() - terms.begin(), 2);
  std::vector<std::string> ids;
  for (const auto& [id, term] : std::as_const(terms)) ids.push_back(id + "=" + term.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"brand=brand", "short=short"}));
  EXPECT_TRUE(std::any_of(terms.begin(), terms.end(), [](const auto& entry) { return entry.second.value.empty(); }));
  EXPECT_EQ(sizeof(*terms.find("brand")), sizeof(Term));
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
