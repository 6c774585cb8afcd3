#include "emitters/web/flat_json.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace lingrove
