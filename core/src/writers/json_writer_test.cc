#include "writers/json_writer.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(json_string("a\"b\\c\n\t\x01/\x7f\xC3\xA9"), "\"a\\\"b\\\\c\\n\\t\\u0001/\x7f\xC3\xA9\"");
}

TEST(PrettyJsonWriter, NestedContainersAndEmptyOnes) {
  PrettyJsonWriter w;
  w.begin_object();
  w.key("a");
  w.string_value("x");
  w.key("nested");
  w.begin_object();
  w.key("n");
  w.raw_value("1");
  w.key("list");
  w.begin_array();
  w.string_value("p");
  w.raw_value("true");
  w.end_array();
  w.end_object();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("none");
  w.begin_array();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.take(),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"nested\": {\n"
            "    \"n\": 1,\n"
            "    \"list\": [\n"
            "      \"p\",\n"
            "      true\n"
            "    ]\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"none\": []\n"
            "}");
  w.begin_object();
  w.end_object();
  EXPECT_EQ(w.take(), "{}");
}

}  // namespace
}  // namespace lingrove
