// Finding the next of a few stop bytes in text, eight bytes at a time: the parsers spend much of
// their time running over plain text to the next brace, escape or line end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lingrove {

namespace byte_copy_detail {
template <class Word>
[[gnu::always_inline]] inline void copy_head_and_tail(char* to, const char* from, std::size_t n) noexcept {
  Word head;
  Word tail;
  std::memcpy(&head, from, sizeof(Word));
  std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}
}  // namespace byte_copy_detail

// Copies at most 16 bytes in a few loads and stores instead of a library call: two overlapping
// words cover 8..16 bytes, two half words 4..7, first, middle and last byte 1..3. Only
// [from, from + n) is read, so a text ending at the edge of its mapping is safe, and everything
// is loaded before anything is stored, so the source may overlap `to`.
[[gnu::always_inline]] inline void copy_up_to_16(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 8) {
    byte_copy_detail::copy_head_and_tail<std::uint64_t>(to, from, n);
  } else if (n >= 4) {
    byte_copy_detail::copy_head_and_tail<std::uint32_t>(to, from, n);
  } else if (n != 0) {
    const char first = from[0];
    const char middle = from[n / 2];
    const char last = from[n - 1];
    to[0] = first;
    to[n / 2] = middle;
    to[n - 1] = last;
  }
}

// Copies n bytes, the short runs of keys and placeholders without a call.
[[gnu::always_inline]] inline void copy_short_run(char* to, const char* from, std::size_t n) noexcept {
  if (n > 16) {
    std::memcpy(to, from, n);
  } else {
    copy_up_to_16(to, from, n);
  }
}

// The position of the first byte at or after `pos` that is one of `kStops`, or with
// `kStopBeyondAscii` any byte at or above 0x80; text.size() when there is none.
template <unsigned char kBelow, char... kStops>
std::size_t find_escape_byte(std::string_view text, std::size_t pos);

template <bool kStopBeyondAscii, char... kStops>
std::size_t find_stop_byte(std::string_view text, std::size_t pos) {
  // Without the bytes beyond ASCII, the sixteen-byte scan below finds the same byte sooner.
  if constexpr (!kStopBeyondAscii) return find_escape_byte<0, kStops...>(text, pos);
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

// The position of the first byte at or after `pos` that is one of `kStops` or, when `kBelow` is
// not 0, below `kBelow`; text.size() when there is none. Sixteen bytes at a time with SSE2, the
// last few through one overlapping load, so that texts of eight bytes or more never go byte by
// byte: the writers' escapers run over mostly plain output text.
template <unsigned char kBelow, char... kStops>
std::size_t find_escape_byte(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  const char* const data = text.data();
#if defined(__SSE2__)
  // Bit i set for byte i of `v` that stops; exact per byte, so masked loads may overlap.
  const auto stops_in = [](__m128i v) {
    __m128i hits = _mm_setzero_si128();
    if constexpr (kBelow > 0) {
      hits = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(static_cast<char>(kBelow - 1))), v);
    }
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, _mm_set1_epi8(kStops)))), ...);
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
  };
  const auto load16 = [data](std::size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)); };
  const auto load8 = [data](std::size_t at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + at)); };
  while (pos + 16 <= n) {
    if (const unsigned m = stops_in(load16(pos)); m != 0) return pos + static_cast<std::size_t>(std::countr_zero(m));
    pos += 16;
  }
  if (pos >= n) return n;
  if (n >= 16) {
    const unsigned m = stops_in(load16(n - 16)) >> (16 - (n - pos));
    return m != 0 ? pos + static_cast<std::size_t>(std::countr_zero(m)) : n;
  }
  if (pos + 8 <= n) {
    if (const unsigned m = stops_in(load8(pos)) & 0xFFu; m != 0) {
      return pos + static_cast<std::size_t>(std::countr_zero(m));
    }
    pos += 8;
    if (pos >= n) return n;
  }
  if (n >= 8) {
    const unsigned m = (stops_in(load8(n - 8)) & 0xFFu) >> (8 - (n - pos));
    return m != 0 ? pos + static_cast<std::size_t>(std::countr_zero(m)) : n;
  }
#endif
  const auto is_stop = [](char c) {
    return ((c == kStops) || ...) || (kBelow > 0 && static_cast<unsigned char>(c) < kBelow);
  };
  while (pos < n && !is_stop(data[pos])) ++pos;
  return pos;
}

// Appends `text` to `out` with every byte that find_escape_byte<kBelow, kStops...> stops at replaced
// by `replacement(byte)` (a text), copying the runs between them whole.
template <unsigned char kBelow, char... kStops, class Replacement>
void append_escaping(std::string& out, std::string_view text, const Replacement& replacement) {
  std::size_t run = 0;
  for (std::size_t pos = find_escape_byte<kBelow, kStops...>(text, 0); pos < text.size();
       pos = find_escape_byte<kBelow, kStops...>(text, pos + 1)) {
    out.append(text.data() + run, pos - run);
    out.append(replacement(text[pos]));
    run = pos + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

// Appends `text` to `out` with every byte of `kStops` replaced by `replacement(byte)` (a text),
// copying the runs between them whole: the escapers of the writers, which mostly meet none.
template <char... kStops, class Replacement>
void append_replacing_stop_bytes(std::string& out, std::string_view text, const Replacement& replacement) {
  append_escaping<0, kStops...>(out, text, replacement);
}

}  // namespace lingrove
