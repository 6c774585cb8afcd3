// Finding the next of a few stop bytes in text, eight bytes at a time: the parsers spend much of
// their time running over plain text to the next brace, escape or line end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace lingrove {

// The position of the first byte at or after `pos` that is one of `kStops`, or with
// `kStopBeyondAscii` any byte at or above 0x80; text.size() when there is none.
template <bool kStopBeyondAscii, char... kStops>
std::size_t find_stop_byte(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  const auto is_stop = [](char c) {
    return ((c == kStops) || ...) || (kStopBeyondAscii && static_cast<unsigned char>(c) >= 0x80);
  };
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // The lowest flagged byte of each term is a true match (a borrow only flags bytes above
    // one), so the lowest flag of all of them is the first stop byte.
    const auto zero_bytes = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, 8);
      std::uint64_t flags = ((zero_bytes(word ^ (kOnes * static_cast<unsigned char>(kStops)))) | ...);
      if constexpr (kStopBeyondAscii) flags |= word & kHighs;
      if (flags != 0) return pos + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
      pos += 8;
    }
  }
  while (pos < n && !is_stop(text[pos])) ++pos;
  return pos;
}

// Appends `text` to `out` with every byte of `kStops` replaced by `replacement(byte)` (a text),
// copying the runs between them whole: the escapers of the writers, which mostly meet none.
template <char... kStops, class Replacement>
void append_replacing_stop_bytes(std::string& out, std::string_view text, const Replacement& replacement) {
  std::size_t run = 0;
  for (std::size_t pos = find_stop_byte<false, kStops...>(text, 0); pos < text.size();
       pos = find_stop_byte<false, kStops...>(text, pos + 1)) {
    out.append(text.data() + run, pos - run);
    out.append(replacement(text[pos]));
    run = pos + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

}  // namespace lingrove
