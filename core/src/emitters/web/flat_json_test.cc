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

}  // namespace
}  // namespace lingrove
