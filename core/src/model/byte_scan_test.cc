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

}  // namespace
}  // namespace lingrove
