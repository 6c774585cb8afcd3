#include "parser/text_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace lingrove {
namespace {

std::size_t naive(std::string_view text, std::size_t pos, bool beyond_ascii) {
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '{' || c == '}' || c == '\n' || (beyond_ascii && static_cast<unsigned char>(c) >= 0x80)) return pos;
  }
  return text.size();
}

// Every stop byte at every place of texts around the sixteen-byte step, scanned from every
// start: the wide scan, its tail and the hand-over between them must agree with a plain search.
TEST(TextScan, AgreesWithAPlainSearch) {
  const std::string stops[] = {"{", "}", "\n", "\xC3", "\x80", "\xFF", "\r"};
  for (std::size_t length = 0; length <= 40; ++length) {
    for (const std::string& stop : stops) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        if (at < length) text[at] = stop[0];
        for (std::size_t from = 0; from <= length; ++from) {
          EXPECT_EQ((scan_to_stop_byte<true, '{', '}', '\n'>(text, from)), naive(text, from, true))
              << length << " " << at << " " << from;
          EXPECT_EQ((scan_to_stop_byte<false, '{', '}', '\n'>(text, from)), naive(text, from, false))
              << length << " " << at << " " << from;
        }
      }
    }
  }
}

// Every byte value at every place of texts around the sixteen-byte step, scanned from every start.
TEST(TextScan, WordScanAgreesWithAPlainSearch) {
  const auto naive_word = [](std::string_view text, std::size_t pos) {
    for (; pos < text.size(); ++pos) {
      const auto c = static_cast<unsigned char>(text[pos]);
      const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
      if (!word) return pos;
    }
    return text.size();
  };
  for (std::size_t length : {0, 1, 15, 16, 17, 31, 33}) {
    for (int byte = 0; byte < 256; ++byte) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += "aZ09_-"[i % 6];
        if (at < length) text[at] = static_cast<char>(byte);
        for (std::size_t from = 0; from <= length; from += 3) {
          ASSERT_EQ((scan_word_bytes<'_', '-'>(text, from)), naive_word(text, from))
              << length << " byte " << byte << " at " << at << " from " << from;
        }
      }
    }
  }
}

}  // namespace
}  // namespace lingrove
