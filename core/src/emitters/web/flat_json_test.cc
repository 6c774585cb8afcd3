#include "emitters/web/flat_json.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "writers/json_writer.h"

namespace lingrove {
namespace {

// A key given again keeps its first place and takes the last value, however far apart the two
// are, across the growth of the key table, and once its text is escaped.
TEST(FlatJsonObject, ARepeatedKeyKeepsItsPlaceAndTakesTheLastValue) {
  FlatJsonObject object(2);
  object.add_string("a", "1");
  object.add_string("quote\"d", "2");
  for (int i = 0; i < 100; ++i) object.add_string("k" + std::to_string(i), "v");
  object.add_string("a", "3");
  object.add_object("quote\"d", "{\n  \"x\": \"y\"\n}");
  object.add_string("k99", "last");
  EXPECT_TRUE(object.contains("quote\"d"));
  EXPECT_FALSE(object.contains("quote"));
  std::string expected = "{\n  \"a\": \"3\",\n  \"quote\\\"d\": {\n    \"x\": \"y\"\n  }";
  for (int i = 0; i < 100; ++i) {
    expected += ",\n  \"k" + std::to_string(i) + "\": " + (i == 99 ? "\"last\"" : "\"v\"");
  }
  expected += "\n}\n";
  EXPECT_EQ(object.take_file(), expected);
  // Emptied for the next file.
  object.add_string("a", "x");
  EXPECT_EQ(object.take_file(), "{\n  \"a\": \"x\"\n}\n");
  EXPECT_EQ(object.take_file(), "{}\n");
}

// A value written in place reads as add_object's, for a new key and for one given before (its
// text goes to the member's first place), between plain members.
TEST(FlatJsonObject, AValueWrittenInPlaceIsLaidOutAsAnAddedObject) {
  const auto fill = [](FlatJsonObject& object, bool in_place) {
    object.add_string("a", "1");
    object.add_string("b", "2");
    const std::pair<std::string_view, std::string_view> members[] = {{"c", "x"}, {"a", "y"}, {"d", "z"}, {"a", "w"}};
    for (const auto& [key, value] : members) {
      if (in_place) {
        std::string& out = object.begin_value(key);
        out.append("{\n    \"v\": \"").append(value).append("\"\n  }");
        object.end_value();
      } else {
        object.add_object(key, "{\n  \"v\": \"" + std::string(value) + "\"\n}");
      }
      object.add_string("after" + std::string(key), "-");
    }
  };
  FlatJsonObject added(1);
  FlatJsonObject in_place(1);
  fill(added, false);
  fill(in_place, true);
  const std::string file = added.take_file();
  EXPECT_EQ(in_place.take_file(), file);
  EXPECT_NE(file.find("\"a\": {\n    \"v\": \"w\"\n  },\n  \"b\""), std::string::npos) << file;
}

// The file an insertion-ordered map of the members would give: each key at its first place with
// its last value.
std::string ordered_map_file(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& [key, value] : members) {
    auto at = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.first == key; });
    if (at == kept.end()) {
      kept.emplace_back(key, value);
    } else {
      at->second = value;
    }
  }
  std::string file = "{";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    file += i == 0 ? "\n  " : ",\n  ";
    append_json_string(file, kept[i].first);
    file += ": ";
    append_json_string(file, kept[i].second);
  }
  file += kept.empty() ? "}\n" : "\n}\n";
  return file;
}

// Keys are looked up a few members after they are written: a key given again at every distance
// around that, several times in a row, as the first and as the last member, and many keys given
// again in random order (with lookups in between), give the file of an insertion-ordered map.
TEST(FlatJsonObject, KeysGivenAgainAtAnyDistanceGiveTheOrderedMapsFile) {
  std::vector<std::vector<std::pair<std::string, std::string>>> cases;
  for (std::size_t first : {0, 1, 5}) {
    for (std::size_t gap = 0; gap <= 20; ++gap) {
      std::vector<std::pair<std::string, std::string>> members;
      for (std::size_t i = 0; i < first + gap + 12; ++i) members.emplace_back("k" + std::to_string(i), "v" + std::to_string(i));
      members.insert(members.begin() + static_cast<std::ptrdiff_t>(first + gap + 1), {"k" + std::to_string(first), "again"});
      cases.push_back(members);
      // Given again as the last member, and three times in a row.
      members.resize(first + gap + 2);
      members.emplace_back(members[first].first, "third");
      members.emplace_back(members[first].first, "fourth");
      cases.push_back(members);
    }
  }
  std::mt19937 random(7);
  for (std::size_t keys : {1, 3, 40}) {
    std::vector<std::pair<std::string, std::string>> members;
    for (std::size_t i = 0; i < 600; ++i) {
      members.emplace_back("key\"" + std::to_string(random() % keys), "value " + std::to_string(i));
    }
    cases.push_back(members);
  }
  for (const auto& members : cases) {
    for (const std::size_t expected_members : {std::size_t{1}, members.size()}) {
      FlatJsonObject object(expected_members);
      std::vector<std::pair<std::string, std::string>> given;
      for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& [key, value] = members[i];
        if (i % 3 == 0) {
          object.add_string(key, value);
        } else {
          append_json_string(object.begin_value(key), value);
          object.end_value();
        }
        given.push_back(members[i]);
        if (i % 7 == 6) {
          ASSERT_TRUE(object.contains(key));
          ASSERT_FALSE(object.contains(key + "?"));
        }
      }
      ASSERT_EQ(object.take_file(), ordered_map_file(given)) << members.size() << " members, first " << members[0].first;
    }
  }
}

}  // namespace
}  // namespace lingrove
