/*
 * Checks string escaping and pretty layout against exact expected text. A few hand-written cases
 * fix the format, and an exhaustive sweep compares append_json_string with a simple escaper
 * defined inside the test, so that the block-wise scan cannot differ from it at some offset.
 */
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
  // The same writer is used again after take(), which shows that no nesting flag or earlier text
  // is left over.
  w.begin_object();
  w.end_object();
  EXPECT_EQ(w.take(), "{}");
}

// Every byte value at every offset of a 40-byte text (and next to a second escape), appended after
// text already in the buffer, against a byte-by-byte escaper.
TEST(JsonString, EveryByteAtEveryOffsetEscapesLikeAPlainLoop) {
  // Works from its own switch and hex digits and not from kJsonControlEscapes, so a wrong table
  // entry shows up as a difference.
  const auto reference = [](std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += ch;
          }
      }
    }
    return out + "\"";
  };
  for (int byte = 0; byte < 256; ++byte) {
    for (std::size_t at = 0; at < 40; ++at) {
      for (const bool pair : {false, true}) {
        std::string text(40, 'x');
        text[at] = static_cast<char>(byte);
        // At offset 39 there is no room for a second escape, so the pair case repeats the single
        // one there.
        if (pair && at + 1 < text.size()) text[at + 1] = '"';
        std::string out = "[";
        append_json_string(out, text);
        ASSERT_EQ(out, "[" + reference(text)) << "byte " << byte << " at " << at << " pair " << pair;
      }
    }
  }
}

}  // namespace
}  // namespace lingrove
