#include "model/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace lingrove {
namespace {

// Every start position of texts that put stop bytes, bytes beyond ASCII and NUL at every offset
// within and across eight-byte words must find what a plain scan finds.
TEST(ByteScan, FindsTheFirstStopByteLikeAPlainScan) {
  std::string text = "plain text run {brace} and \\escape\nline\r\nend caf\xC3\xA9";
  text += std::string(1, '\0') + "after nul {";
  for (std::size_t length = 0; length <= text.size(); ++length) {
    const std::string_view view(text.data(), length);
    for (std::size_t pos = 0; pos <= length; ++pos) {
      std::size_t mf2 = pos;
      while (mf2 < length && view[mf2] != '{' && view[mf2] != '}' && view[mf2] != '\\' && view[mf2] != '\0') ++mf2;
      std::size_t fluent = pos;
      while (fluent < length && view[fluent] != '{' && view[fluent] != '}' && view[fluent] != '\n' &&
             view[fluent] != '\r' && static_cast<unsigned char>(view[fluent]) < 0x80) {
        ++fluent;
      }
      ASSERT_EQ((find_stop_byte<false, '{', '}', '\\', '\0'>(view, pos)), mf2) << length << " " << pos;
      ASSERT_EQ((find_stop_byte<true, '{', '}', '\n', '\r'>(view, pos)), fluent) << length << " " << pos;
    }
  }
}

// A single byte of each kind at every offset of texts up to 40 bytes long, searched from every
// start: the sixteen- and eight-byte steps and their overlapping tails must find what a plain scan
// finds, neither a byte early (a masked-off match before the start) nor late.
TEST(ByteScan, FindsTheFirstEscapeByteAtEveryOffsetLikeAPlainScan) {
  const unsigned char kinds[] = {0x00, 0x01, 0x0A, 0x1F, 0x20, '"', '\\', '&', '<', 0x7F, 0x80, 0xC3, 0xFF};
  const auto json_stop = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; };
  const auto markup_stop = [](unsigned char c) { return c == '&' || c == '<'; };
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const unsigned char kind : kinds) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(kind);
        for (std::size_t pos = 0; pos <= length; ++pos) {
          std::size_t json = pos;
          while (json < length && !json_stop(static_cast<unsigned char>(text[json]))) ++json;
          std::size_t markup = pos;
          while (markup < length && !markup_stop(static_cast<unsigned char>(text[markup]))) ++markup;
          ASSERT_EQ((find_escape_byte<0x20, '"', '\\'>(text, pos)), json)
              << "length " << length << " byte " << int{kind} << " at " << at << " from " << pos;
          ASSERT_EQ((find_escape_byte<0, '&', '<'>(text, pos)), markup)
              << "length " << length << " byte " << int{kind} << " at " << at << " from " << pos;
        }
      }
    }
  }
}

// A text of escapes only, and one of none, through every start.
TEST(ByteScan, FindEscapeByteOnDenseAndEmptyRuns) {
  const std::string dense(40, '\x01');
  const std::string plain(40, 'z');
  for (std::size_t pos = 0; pos <= 40; ++pos) {
    EXPECT_EQ((find_escape_byte<0x20, '"'>(dense, pos)), pos);
    EXPECT_EQ((find_escape_byte<0x20, '"'>(plain, pos)), 40u);
  }
}

}  // namespace
}  // namespace lingrove
