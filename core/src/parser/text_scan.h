// The parsers' scan over plain text to the next stop byte, sixteen bytes at a time where the
// machine has SSE2 (every x86-64 does): most of a catalogue's bytes are text that this scan
// runs over, and the eight-byte scan of model/byte_scan.h spends about three times as many
// instructions per byte.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/byte_scan.h"

namespace lingrove {

// find_stop_byte, the same result: the first byte at or after `pos` that is one of `kStops`, or
// with `kStopBeyondAscii` any byte at or above 0x80; text.size() when there is none.
template <bool kStopBeyondAscii, char... kStops>
std::size_t scan_to_stop_byte(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  const std::size_t n = text.size();
  const char* data = text.data();
  while (pos + 16 <= n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kStops)))), ...);
    // The sign bit of each byte is its top bit: set exactly beyond ASCII.
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if constexpr (kStopBeyondAscii) mask |= static_cast<unsigned>(_mm_movemask_epi8(bytes));
    if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(mask));
    pos += 16;
  }
#endif
  return find_stop_byte<kStopBeyondAscii, kStops...>(text, pos);
}

// The first position at or after `pos` whose byte is neither an ASCII letter, nor an ASCII digit,
// nor one of `kExtra`; text.size() when there is none. Sixteen bytes at a time with SSE2: names,
// ids and keys are the rest of what the parsers read byte by byte.
template <char... kExtra>
std::size_t scan_word_bytes(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  const char* data = text.data();
#if defined(__SSE2__)
  // Bit i set for byte i of `bytes` that is not a word byte.
  const auto others_in = [](__m128i bytes) {
    // Unsigned ranges: x - low at most high - low, tested as min(x - low, high - low) == x - low.
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i digit = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    __m128i word = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter),
                                _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit));
    ((word = _mm_or_si128(word, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kExtra)))), ...);
    return ~static_cast<unsigned>(_mm_movemask_epi8(word)) & 0xFFFFu;
  };
  while (pos + 16 <= n) {
    const unsigned others = others_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos)));
    if (others != 0) return pos + static_cast<std::size_t>(std::countr_zero(others));
    pos += 16;
  }
  if (pos >= n) return n;
  if (n >= 16) {
    // The last few bytes through one load that overlaps what was read.
    const unsigned others = others_in(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + n - 16))) >> (16 - (n - pos));
    return others != 0 ? pos + static_cast<std::size_t>(std::countr_zero(others)) : n;
  }
#endif
  static constexpr std::array<bool, 256> kWord = [] {
    std::array<bool, 256> word{};
    for (int c = 0; c < 256; ++c) {
      word[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                          ((c == static_cast<unsigned char>(kExtra)) || ...);
    }
    return word;
  }();
  while (pos < n && kWord[static_cast<unsigned char>(data[pos])]) ++pos;
  return pos;
}

#if defined(__SSE2__)
// Counts the hit bytes (0xFF) of sixteen-byte blocks: each lane counts up to 255 hits before the
// lanes are summed. No popcount instruction is assumed (the build targets plain x86-64, where
// std::popcount is a library call).
class ByteHitCounter {
 public:
  void add(__m128i hits) {
    lanes_ = _mm_sub_epi8(lanes_, hits);
    if (++blocks_ == 255) flush();
  }
  std::size_t total() {
    flush();
    return total_;
  }

 private:
  void flush() {
    const __m128i sums = _mm_sad_epu8(lanes_, _mm_setzero_si128());
    total_ += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
              static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    lanes_ = _mm_setzero_si128();
    blocks_ = 0;
  }

  __m128i lanes_ = _mm_setzero_si128();
  unsigned blocks_ = 0;
  std::size_t total_ = 0;
};
#endif

}  // namespace lingrove
