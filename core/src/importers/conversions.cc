#include "importers/conversions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <span>
#include <utility>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "model/byte_scan.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

using import_text::is_digit;
using import_text::is_letter;
using import_text::is_name_char;

// Whether sanitize_variable_name leaves `name` as it is: a letter, then name characters.
inline bool is_clean_variable_name(std::string_view name) {
  if (name.empty() || !is_letter(name[0])) return false;
  for (const char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

// Writes literal text and placeholders straight into a vector of elements: text goes onto the
// text element this builder wrote last, so adjacent runs come out joined with no second pass.
// Elements that were in the vector before are left alone.
// Writes into a pattern, or into a scratch vector that becomes one.
template <typename Elements>
class PatternBuilder {
 public:
  explicit PatternBuilder(Elements& out) : out_(out), start_(out.size()) {}
  void text(std::string_view piece) {
    if (!piece.empty()) text_element(piece);
  }
  void text(char c) { text(std::string_view(&c, 1)); }
  // Like text(), but an empty piece still stands as a text element when no text comes before it.
  void text_element(std::string_view piece) {
    if (out_.size() > start_ && out_.back().kind() == PatternElement::kText) {
      out_.back().template as<Text>().value.append(piece);
    } else {
      out_.emplace_back(Text{CompactString(piece)});
    }
  }
  template <typename Element>
  void element(Element&& element) {
    out_.emplace_back(std::forward<Element>(element));
  }
  // A placeholder's variable, its name cleaned by sanitize_variable_name.
  void variable_named(std::string_view name);
  // A placeholder's variable under exactly `name`.
  void variable(std::string_view name) { element(Variable{CompactString(name)}); }

 private:
  Elements& out_;
  std::size_t start_;
};

// Counts the elements a PatternBuilder would write for the same calls, so that a pattern can be
// made at its size and written in place, with no scratch to move it from.
class ElementCounter {
 public:
  void text(std::string_view piece) {
    if (!piece.empty()) text_element(piece);
  }
  void text(char) { text_element({}); }
  void text_element(std::string_view) {
    if (!last_is_text_) ++count_;
    last_is_text_ = true;
  }
  void variable_named(std::string_view) {
    ++count_;
    last_is_text_ = false;
  }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
  bool last_is_text_ = false;
};

// A vector kept from one message to the next for each nesting level of ICU arguments (level 0 for
// the other syntaxes), so building a pattern allocates nothing but the pattern itself.
std::vector<PatternElement>& scratch(std::size_t level) {
  thread_local std::array<std::vector<PatternElement>, kMaxIcuV1Nesting + 1> vectors;
  return vectors[level];
}

// The scratch elements moved into a pattern of exactly their size; the scratch is left empty.
Pattern take_pattern(std::vector<PatternElement>& elements) {
  Pattern out(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
  // A scratch grown by a huge message is not kept for good.
  if (elements.capacity() > 1024) {
    std::vector<PatternElement>().swap(elements);
  } else {
    elements.clear();
  }
  return out;
}

// A text with no placeholder syntax in it: one text element, none for the empty text.
Pattern plain_text(std::string_view text) {
  Pattern out;
  if (!text.empty()) {
    out.reserve(1);
    out.emplace_back(std::in_place_type<Text>, text);
  }
  return out;
}

// The first position at or after `pos` that holds one of `Chars`, the size of the text if none;
// sixteen bytes at a time, as the texts between placeholders are mostly long runs.
template <char... Chars>
std::size_t find_special(std::string_view text, std::size_t pos) {
  return find_escape_byte<0, Chars...>(text, pos);
}

FunctionCall number_call(CompactString name) {
  FunctionCall call;
  call.name = "NUMBER";
  call.args.emplace_back(Variable{std::move(name)});
  return call;
}

// A NUMBER call on `name` appended to `out`, made in its box: no call to move from.
template <class Elements>
void append_number_call(Elements& out, CompactString name) {
  // The thread's shared call: a catalogue holds the same few by the hundred thousand.
  out.push_back(shared_number_element(name));
}

FunctionCall datetime_call(CompactString name) {
  FunctionCall call;
  call.name = "DATETIME";
  call.args.emplace_back(Variable{std::move(name)});
  return call;
}

// trim_unicode_white_space with ASCII white space, by far the most common at either end, taken
// off inline: only an end that is not ASCII needs the call.
[[gnu::always_inline]] inline std::string_view trim_white_space(std::string_view text) {
  while (!text.empty() && import_text::is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && import_text::is_space(text.back())) text.remove_suffix(1);
  if (text.empty() || (static_cast<unsigned char>(text.front()) < 0x80 && static_cast<unsigned char>(text.back()) < 0x80)) {
    return text;
  }
  return trim_unicode_white_space(text);
}

// The length of the Unicode white space character at `pos`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return import_text::is_space(static_cast<char>(byte)) ? 1 : 0;
  std::size_t next = pos;
  const auto scalar = decode_utf8(text, next);
  return scalar && is_unicode_white_space(*scalar) ? next - pos : 0;
}

// Inlined: the placeholder readers call it twice for every candidate name.
[[gnu::always_inline]] inline std::size_t skip_white_space(std::string_view text, std::size_t pos,
                                                           std::size_t end) {
  while (pos < end) {
    // Mostly the first byte is a name's: ASCII is told apart without a call.
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (!import_text::is_space(static_cast<char>(byte))) break;
      ++pos;
      continue;
    }
    const std::size_t length = white_space_at(text, pos);
    if (length == 0) break;
    pos += length;
  }
  return pos;
}

// The `length` bytes of `text` from `at`, which the caller knows to lie within it: substr's
// check and clamp cost more than the pieces of a short message.
inline std::string_view piece_of(std::string_view text, std::size_t at, std::size_t length) {
  return std::string_view(text.data() + at, length);
}

// The ICU variant lists' own white space: tab, line feed, form feed, carriage return, space.
bool is_icu_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::string sanitize_variable_name(std::string_view name) {
  // Most names are fine as they are.
  if (is_clean_variable_name(name)) return std::string(name);
  std::string out;
  out.reserve(name.size() + 3);
  std::size_t pos = 0;
  if (!name.empty()) {
    if (is_letter(name[0])) {
      out += name[0];
      pos = 1;
    } else {
      out += "arg";
      if (is_digit(name[0])) out += name[0];
      std::size_t next = 0;
      (void)decode_utf8(name, next);
      pos = next;
    }
  }
  while (pos < name.size()) {
    const char c = name[pos];
    if (is_name_char(c)) {
      out += c;
      ++pos;
    } else {
      out += '_';
      (void)decode_utf8(name, pos);
    }
  }
  if (out.empty()) out = "arg";
  return out;
}

namespace {

// sanitize_variable_name as the variable's own string, with no second string between for a name
// that needs no cleaning.
inline CompactString variable_name(std::string_view name) {
  if (is_clean_variable_name(name)) return CompactString(name);
  return CompactString(sanitize_variable_name(name));
}

// Joins adjacent texts in place.
void join_adjacent_texts(std::vector<PatternElement>& elements) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    PatternElement& element = elements[i];
    if (kept > 0 && element.kind() == PatternElement::kText && elements[kept - 1].kind() == PatternElement::kText) {
      elements[kept - 1].as<Text>().value += element.as<Text>().value;
    } else {
      if (kept != i) elements[kept] = std::move(element);
      ++kept;
    }
  }
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept), elements.end());
}

}  // namespace

Pattern build_import_pattern_from(std::vector<PatternElement>& elements) {
  join_adjacent_texts(elements);
  return take_pattern(elements);
}

Pattern build_import_pattern(std::vector<PatternElement> elements) {
  // The vector itself is the pattern unless it holds spare room, which a catalogue of many short
  // messages would keep for good.
  join_adjacent_texts(elements);
  if (elements.capacity() == elements.size()) return elements;
  return take_pattern(elements);
}

namespace {

template <typename Elements>
void PatternBuilder<Elements>::variable_named(std::string_view name) {
  element(Variable{variable_name(name)});
}

// Single braces onto `builder` (a PatternBuilder, an ElementCounter or a PieceRecorder): runs of
// text between braces go whole, and every text piece is a view of `text`. The first of the
// braces is at `special` (the size of the text when there is none).
template <class Builder>
void append_brace_placeholders(std::string_view text, Builder& builder, std::size_t special) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    builder.text(piece_of(text, pos, special - pos));
    pos = special;
    if (pos >= n) break;
    const char c = text[pos];
    if (c == '{' && pos + 1 < n && text[pos + 1] == '{') {
      builder.text(piece_of(text, pos, 1));
      pos += 2;
    } else if (c == '}') {
      builder.text(piece_of(text, pos, 1));
      pos += (pos + 1 < n && text[pos + 1] == '}') ? 2 : 1;
    } else {
      // A candidate: white space, a name, white space, '}'. Any other character (a '{' among
      // them) ends the candidate, so no stretch of text is looked at twice.
      std::size_t at = skip_white_space(text, pos + 1, n);
      const std::size_t name_start = at;
      while (at < n && is_name_char(text[at])) ++at;
      const std::size_t name_end = at;
      at = skip_white_space(text, at, n);
      if (name_end > name_start && at < n && text[at] == '}') {
        builder.variable_named(piece_of(text, name_start, name_end - name_start));
        pos = at + 1;
      } else {
        builder.text(piece_of(text, pos, 1));
        ++pos;
      }
    }
    special = find_special<'{', '}'>(text, pos);
  }
}

template <class Builder>
void append_brace_placeholders(std::string_view text, Builder& builder) {
  append_brace_placeholders(text, builder, find_special<'{', '}'>(text, 0));
}

// Appends the text pieces from `i` on, up to the next piece that is no text, as one text element
// made at its length; returns the index after them. A piece has `text` and `kind`, whose text kind
// is `kText`.
template <class Piece>
std::size_t append_text_run(const Piece* pieces, std::size_t i, std::size_t size, Pattern& out) {
  std::size_t end = i + 1;
  std::size_t length = pieces[i].text.size;
  while (end < size && pieces[end].kind == decltype(pieces[end].kind)::kText) length += pieces[end++].text.size;
  if (end == i + 1) {
    out.emplace_back(std::in_place_type<Text>, pieces[i].text.view());
  } else {
    // Written into the element's own room: a long run needs no second buffer to be copied from.
    Text& joined = out.emplace_back(std::in_place_type<Text>, CompactString(length, '\0')).template as<Text>();
    char* at = joined.value.data();
    for (; i < end; ++i) {
      std::memcpy(at, pieces[i].text.data, pieces[i].text.size);
      at += pieces[i].text.size;
    }
  }
  return end;
}

// A view of text that a recorder's fixed room holds uninitialized until it is written: a
// std::string_view there would have every slot cleared on each construction.
struct RawText {
  const char* data;
  std::size_t size;
  static RawText of(std::string_view text) { return {text.data(), text.size()}; }
  std::string_view view() const { return {data, size}; }
};

// The calls a reader of placeholders (append_brace_placeholders, append_yaml_value) makes, kept as
// views of its text while they are few, so that a pattern is made at its size from one reading:
// each text element at its length, each name as it stands (a name of name characters needs no
// cleaning when it starts with a letter).
class PieceRecorder {
 public:
  static constexpr std::size_t kCapacity = 24;

  void text(std::string_view piece) {
    if (!piece.empty()) push(piece, Kind::kText);
  }
  void variable_named(std::string_view name) { push(name, Kind::kCleanedName); }
  void variable(std::string_view name) { push(name, Kind::kName); }
  // A name that may hold any character, cleaned by sanitize_variable_name.
  void variable_to_clean(std::string_view name) { push(name, Kind::kAnyName); }
  // Whether there were more pieces than it keeps (none is built then).
  bool overflowed() const { return overflowed_; }

  Pattern build() const {
    Pattern out;
    out.reserve(elements_);
    for (std::size_t i = 0; i < size_;) {
      const Piece& piece = pieces_[i];
      if (piece.kind != Kind::kText) {
        const std::string_view name = piece.text.view();
        if (piece.kind == Kind::kName || (piece.kind == Kind::kCleanedName && is_letter(name.front())) ||
            is_clean_variable_name(name)) {
          out.emplace_back(std::in_place_type<Variable>, name);
        } else {
          out.emplace_back(std::in_place_type<Variable>, sanitize_variable_name(name));
        }
        ++i;
        continue;
      }
      i = append_text_run(pieces_.data(), i, size_, out);
    }
    return out;
  }

 private:
  // A text run, a name of name characters to clean (only one that starts with no letter changes),
  // a name kept as it is, or a name of any characters to clean.
  enum class Kind : std::uint8_t { kText, kCleanedName, kName, kAnyName };
  struct Piece {
    RawText text;
    Kind kind;
  };

  void push(std::string_view text, Kind kind) {
    if (size_ == kCapacity) {
      overflowed_ = true;
      return;
    }
    if (kind != Kind::kText || size_ == 0 || pieces_[size_ - 1].kind != Kind::kText) ++elements_;
    pieces_[size_++] = {RawText::of(text), kind};
  }

  std::array<Piece, kCapacity> pieces_;
  std::size_t size_ = 0;
  std::size_t elements_ = 0;
  bool overflowed_ = false;
};

// parse_brace_placeholders of a text whose first brace is at `special`.
Pattern brace_pattern(std::string_view text, std::size_t special) {
  if (special == text.size()) return plain_text(text);
  PieceRecorder pieces;
  append_brace_placeholders(text, pieces, special);
  if (!pieces.overflowed()) return pieces.build();
  // Read twice, once to count: cheaper than building in a scratch and moving every element.
  ElementCounter counter;
  append_brace_placeholders(text, counter, special);
  Pattern out;
  out.reserve(counter.count());
  PatternBuilder builder(out);
  append_brace_placeholders(text, builder, special);
  return out;
}

}  // namespace

Pattern parse_brace_placeholders(std::string_view text) { return brace_pattern(text, find_special<'{', '}'>(text, 0)); }

namespace {

// What each byte is to a printf conversion: a flag (" #+-0"), a conversion letter, numeric or not
// ("@FGSXcdfgisux", of which "diufFgG" are formatted as numbers), or nothing of the two.
enum : std::uint8_t { kOther, kFlag, kConversion, kNumericConversion };
constexpr std::array<std::uint8_t, 256> kPrintfClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (const char c : std::string_view(" #+-0")) classes[static_cast<unsigned char>(c)] = kFlag;
  for (const char c : std::string_view("@SXcsx")) classes[static_cast<unsigned char>(c)] = kConversion;
  for (const char c : std::string_view("FGdfgiu")) classes[static_cast<unsigned char>(c)] = kNumericConversion;
  return classes;
}();

// printf conversions onto `sink`, which takes text pieces (views of `text`) and placeholders:
// `named(name, numeric)` for "%(name)s" (the name as written, to be cleaned) and
// `argument(number, numeric)` for the others ("arg" and the number), `numeric` for the numeric
// conversions, which are formatted as numbers.
template <class Sink>
void append_printf_placeholders(std::string_view text, Sink& sink) {
  const std::size_t n = text.size();
  std::uint64_t unnumbered = 0;
  // The next ')' at or after a position; positions only grow, so each is searched once.
  std::size_t next_paren = 0;
  bool paren_known = false;
  auto find_paren = [&](std::size_t from) {
    if (!paren_known || (next_paren != std::string_view::npos && next_paren < from)) {
      next_paren = text.find(')', from);
      paren_known = true;
    }
    return next_paren;
  };
  auto is_numeric = [](std::string_view conversion) {
    return conversion.size() == 1 && kPrintfClasses[static_cast<unsigned char>(conversion[0])] == kNumericConversion;
  };
  std::size_t pos = 0;
  while (pos < n) {
    if (text[pos] != '%') {
      const std::size_t next = text.find('%', pos);
      const std::size_t end = next == std::string_view::npos ? n : next;
      sink.text(text.substr(pos, end - pos));
      pos = end;
      continue;
    }
    const std::string_view percent = text.substr(pos, 1);
    if (pos + 1 >= n) {
      sink.text(percent);
      break;
    }
    const char after = text[pos + 1];
    // The common shapes, "%s", "%d" and "%1$s", read at once; they take the same course below.
    if (const std::uint8_t kind = kPrintfClasses[static_cast<unsigned char>(after)]; kind >= kConversion) {
      sink.argument(++unnumbered, kind == kNumericConversion);
      pos += 2;
      continue;
    }
    if (is_digit(after) && pos + 3 < n && text[pos + 2] == '$') {
      if (const std::uint8_t kind = kPrintfClasses[static_cast<unsigned char>(text[pos + 3])]; kind >= kConversion) {
        sink.argument(static_cast<std::uint64_t>(after - '0'), kind == kNumericConversion);
        pos += 4;
        continue;
      }
    }
    if (after == '%') {
      sink.text(percent);
      pos += 2;
      continue;
    }
    // "50% discount": a percent sign before a space is prose, not a conversion with a space flag.
    if (after == ' ') {
      sink.text(percent);
      ++pos;
      continue;
    }
    if (after == '(') {
      const std::size_t close = find_paren(pos + 2);
      if (close == std::string_view::npos || close + 1 >= n) {
        sink.text(percent);
        ++pos;
        continue;
      }
      std::size_t end = close + 1;
      (void)decode_utf8(text, end);
      sink.named(text.substr(pos + 2, close - pos - 2), is_numeric(text.substr(close + 1, end - close - 1)));
      pos = end;
      continue;
    }
    std::size_t at = pos + 1;
    std::optional<std::uint64_t> position;
    {
      std::size_t digits_end = at;
      while (digits_end < n && is_digit(text[digits_end])) ++digits_end;
      if (digits_end > at && digits_end < n && text[digits_end] == '$') {
        std::uint64_t value = 0;
        const auto parsed = std::from_chars(text.data() + at, text.data() + digits_end, value);
        if (parsed.ec == std::errc()) position = value;
        at = digits_end + 1;
      }
    }
    // Flags, width, precision and length in their order: taken in any order, "%h   liczba" (a
    // strftime-like text) became one conversion and swallowed the letters "li".
    while (at < n && kPrintfClasses[static_cast<unsigned char>(text[at])] == kFlag) ++at;
    while (at < n && is_digit(text[at])) ++at;
    if (at < n && text[at] == '.') {
      ++at;
      while (at < n && is_digit(text[at])) ++at;
    }
    if (at < n && (text[at] == 'h' || text[at] == 'l')) {
      const char length = text[at++];
      if (at < n && text[at] == length) ++at;
    } else if (at < n && (text[at] == 'q' || text[at] == 'z')) {
      ++at;
    }
    const std::uint8_t kind = at < n ? kPrintfClasses[static_cast<unsigned char>(text[at])] : std::uint8_t{kOther};
    if (kind < kConversion) {
      sink.text(percent);
      ++pos;
      continue;
    }
    sink.argument(position ? *position : ++unnumbered, kind == kNumericConversion);
    pos = at + 1;
  }
}

// "arg" and the number, written in place.
CompactString argument_name(std::uint64_t number) {
  char name[3 + std::numeric_limits<std::uint64_t>::digits10 + 1] = {'a', 'r', 'g'};
  const char* end = std::to_chars(name + 3, name + sizeof name, number).ptr;
  return CompactString(name, static_cast<std::size_t>(end - name));
}

PatternElement printf_placeholder(CompactString name, bool numeric) {
  if (numeric) return number_call(std::move(name));
  return Variable{std::move(name)};
}

// The same placeholder appended to `out`.
template <class Elements>
void append_printf_placeholder(Elements& out, CompactString name, bool numeric) {
  if (numeric) {
    append_number_call(out, std::move(name));
  } else {
    out.emplace_back(Variable{std::move(name)});
  }
}

// The pieces of a printf or double-brace text while they are few, to make its pattern at its size.
class PlaceholderRecorder {
 public:
  static constexpr std::size_t kCapacity = 24;

  void text(std::string_view piece) {
    if (!piece.empty()) push({RawText::of(piece), 0, Kind::kText, false});
  }
  void named(std::string_view name, bool numeric) { push({RawText::of(name), 0, Kind::kNamed, numeric}); }
  void argument(std::uint64_t number, bool numeric) { push({RawText::of({}), number, Kind::kArgument, numeric}); }
  bool overflowed() const { return overflowed_; }

  Pattern build() const {
    Pattern out;
    out.reserve(elements_);
    for (std::size_t i = 0; i < size_;) {
      const Piece& piece = pieces_[i];
      if (piece.kind != Kind::kText) {
        append_printf_placeholder(
            out, piece.kind == Kind::kNamed ? variable_name(piece.text.view()) : argument_name(piece.number),
            piece.numeric);
        ++i;
        continue;
      }
      i = append_text_run(pieces_.data(), i, size_, out);
    }
    return out;
  }

 private:
  enum class Kind : std::uint8_t { kText, kNamed, kArgument };
  struct Piece {
    RawText text;
    std::uint64_t number;
    Kind kind;
    bool numeric;
  };

  void push(const Piece& piece) {
    if (size_ == kCapacity) {
      overflowed_ = true;
      return;
    }
    if (piece.kind != Kind::kText || size_ == 0 || pieces_[size_ - 1].kind != Kind::kText) ++elements_;
    pieces_[size_++] = piece;
  }

  std::array<Piece, kCapacity> pieces_;
  std::size_t size_ = 0;
  std::size_t elements_ = 0;
  bool overflowed_ = false;
};

// printf or double-brace pieces straight into a PatternBuilder.
template <class Elements>
struct PlaceholderBuilder {
  PatternBuilder<Elements>& builder;
  void text(std::string_view piece) { builder.text(piece); }
  void named(std::string_view name, bool numeric) { builder.element(printf_placeholder(variable_name(name), numeric)); }
  void argument(std::uint64_t number, bool numeric) {
    builder.element(printf_placeholder(argument_name(number), numeric));
  }
};

}  // namespace

Pattern parse_printf_placeholders(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return plain_text(text);
  PlaceholderRecorder pieces;
  append_printf_placeholders(text, pieces);
  if (!pieces.overflowed()) return pieces.build();
  std::vector<PatternElement>& elements = scratch(0);
  PatternBuilder builder(elements);
  PlaceholderBuilder<std::vector<PatternElement>> sink{builder};
  append_printf_placeholders(text, sink);
  return take_pattern(elements);
}

namespace {

// The first of two `kByte` in a row at or after `pos`, npos when there is none: found by the
// first byte sixteen at a time, with no library call per text.
template <char kByte>
std::size_t find_pair(std::string_view text, std::size_t pos) {
  for (std::size_t at = find_special<kByte>(text, pos); at + 1 < text.size(); at = find_special<kByte>(text, at + 1)) {
    if (text[at + 1] == kByte) return at;
  }
  return std::string_view::npos;
}

// Go template and i18next actions ({{.Name}}, {{name, number}}, {{"{"}}) onto `sink` (a
// PlaceholderRecorder or PlaceholderBuilder), every text piece a view of `text`.
template <class Sink>
void append_double_brace_placeholders(std::string_view text, Sink& sink) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = find_pair<'{'>(text, pos);
    if (open == std::string_view::npos) {
      sink.text(text.substr(pos));
      break;
    }
    sink.text(text.substr(pos, open - pos));
    const std::size_t close = find_pair<'}'>(text, open + 2);
    if (close == std::string_view::npos) {
      sink.text(text.substr(open));
      break;
    }
    std::string_view inside = trim_white_space(text.substr(open + 2, close - open - 2));
    // An action that is a string constant prints it: {{"{"}} is how a literal brace is written.
    if (inside.size() >= 2 && inside.front() == '"' && inside.back() == '"') {
      const std::string_view quoted = inside.substr(1, inside.size() - 2);
      for (std::size_t i = 0; i < quoted.size();) {
        const std::size_t escape = std::min(quoted.find('\\', i), quoted.size());
        sink.text(quoted.substr(i, escape - i));
        if (escape + 1 >= quoted.size()) {
          sink.text(quoted.substr(escape));
          break;
        }
        sink.text(quoted.substr(escape + 1, 1));
        i = escape + 2;
      }
      pos = close + 2;
      continue;
    }
    // Go templates write the field as ".Name"; i18next writes an unescaped value as "- name".
    if (!inside.empty() && (inside.front() == '.' || inside.front() == '-')) {
      inside = trim_white_space(inside.substr(1));
    }
    std::string_view name = inside;
    std::string_view format;
    if (const std::size_t comma = inside.find(','); comma != std::string_view::npos) {
      name = trim_white_space(inside.substr(0, comma));
      format = trim_white_space(inside.substr(comma + 1));
    }
    if (!name.empty()) sink.named(name, import_text::equals_ignoring_case(format, "number"));
    pos = close + 2;
  }
}

}  // namespace

Pattern parse_double_brace_placeholders(std::string_view text) {
  if (find_pair<'{'>(text, 0) == std::string_view::npos) return plain_text(text);
  PlaceholderRecorder pieces;
  append_double_brace_placeholders(text, pieces);
  if (!pieces.overflowed()) return pieces.build();
  std::vector<PatternElement>& elements = scratch(0);
  PatternBuilder builder(elements);
  PlaceholderBuilder<std::vector<PatternElement>> sink{builder};
  append_double_brace_placeholders(text, sink);
  return take_pattern(elements);
}

std::vector<Variant> po_plural_variants(const std::vector<std::string>& forms) {
  static constexpr std::string_view kTwo[] = {"one", "other"};
  static constexpr std::string_view kAll[] = {"zero", "one", "two", "few", "many", "other"};
  const std::span<const std::string_view> categories = forms.size() == 2 ? std::span<const std::string_view>(kTwo)
                                                                          : std::span<const std::string_view>(kAll);
  std::vector<Variant> out;
  out.reserve(forms.size());
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::string_view category = i < categories.size() ? categories[i] : "other";
    Variant variant;
    variant.key = VariantKey::identifier(std::string(category));
    variant.value = parse_printf_placeholders(forms[i]);
    variant.is_default = i + 1 == forms.size() || category == "other";
    out.push_back(std::move(variant));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// ICU MessageFormat 1

namespace {

// The matching '}' of every '{' of a text, found in one pass with the argument search's quoting
// rules: an apostrophe before '#', '{' or '}' quotes up to the next apostrophe, and "''" is
// stepped over. A search from a '{' that this pass saw outside quotes reads the rest of the text
// exactly as the pass did, so its answer is the pass's.
class BraceMatches {
 public:
  explicit BraceMatches(std::string_view text) : text_(text), seen_(acquire()) {
    // Indexes into seen_; only needed while the pass runs, which never nests.
    thread_local std::vector<std::size_t> open;
    open.clear();
    const std::size_t n = text.size();
    for (std::size_t i = next(text, 0); i < n; i = next(text, i + 1)) {
      const char c = text[i];
      if (c == '\'') {
        if (i + 1 < n && text[i + 1] == '\'') {
          ++i;
          continue;
        }
        if (i + 1 < n && (text[i + 1] == '#' || text[i + 1] == '{' || text[i + 1] == '}')) {
          const std::size_t close = text.find('\'', i + 1);
          if (close == std::string_view::npos) break;  // unclosed: nothing after it matches
          i = close;
        }
        continue;
      }
      if (c == '{') {
        open.push_back(seen_.size());
        seen_.emplace_back(i, std::string_view::npos);
      } else if (c == '}' && !open.empty()) {
        seen_[open.back()].second = i;
        open.pop_back();
      }
    }
    // `seen_` is in ascending order of the '{' positions.
  }
  ~BraceMatches() {
    // A table grown by a huge message is not kept for good.
    if (seen_.capacity() > kKeptCapacity) {
      Seen().swap(seen_);
    } else {
      seen_.clear();
    }
    --pool().live;
  }
  BraceMatches(const BraceMatches&) = delete;
  BraceMatches& operator=(const BraceMatches&) = delete;

  // The matching '}' of the '{' at `pos`, or npos.
  std::size_t match(std::size_t pos) const {
    auto it = std::lower_bound(seen_.begin(), seen_.end(), pos,
                               [](const auto& entry, std::size_t p) { return entry.first < p; });
    if (it != seen_.end() && it->first == pos) return it->second;
    return direct_match(pos);
  }

 private:
  // The search itself, for a '{' that the pass took for quoted text.
  std::size_t direct_match(std::size_t pos) const {
    std::size_t depth = 0;
    const std::size_t n = text_.size();
    for (std::size_t i = pos; i < n; ++i) {
      const char c = text_[i];
      if (c == '\'') {
        if (i + 1 < n && text_[i + 1] == '\'') {
          ++i;
        } else if (i + 1 < n && (text_[i + 1] == '#' || text_[i + 1] == '{' || text_[i + 1] == '}')) {
          const std::size_t close = text_.find('\'', i + 1);
          if (close == std::string_view::npos) return std::string_view::npos;
          i = close;
        }
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) return i;
      }
    }
    return std::string_view::npos;
  }

  using Seen = std::vector<std::pair<std::size_t, std::size_t>>;
  static constexpr std::size_t kKeptCapacity = 4096;
  static std::size_t next(std::string_view text, std::size_t pos) { return find_special<'\'', '{', '}'>(text, pos); }
  // The tables of the matchers alive at once (one per nesting level and kind), kept from one
  // message to the next so a message with arguments allocates none.
  struct Pool {
    std::deque<Seen> tables;
    std::size_t live = 0;
  };
  static Pool& pool() {
    thread_local Pool instance;
    return instance;
  }
  static Seen& acquire() {
    Pool& p = pool();
    if (p.live == p.tables.size()) p.tables.emplace_back();
    return p.tables[p.live++];
  }

  std::string_view text_;
  Seen& seen_;
};

void parse_icu(std::string_view text, std::optional<std::string_view> plural_variable, bool markup,
               std::size_t depth, std::vector<PatternElement>& out);

std::vector<Variant> parse_variants(std::string_view text, std::optional<std::string_view> plural_variable,
                                    bool markup, std::size_t depth) {
  std::vector<Variant> variants;
  // Built at the first variant whose text holds a brace or an apostrophe.
  std::optional<BraceMatches> matches;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (true) {
    while (pos < n && is_icu_space(text[pos])) ++pos;
    if (pos >= n) break;
    if (text.substr(pos, 7) == "offset:") {
      while (pos < n && !is_icu_space(text[pos])) ++pos;
      continue;
    }
    const std::size_t key_start = pos;
    while (pos < n && !is_icu_space(text[pos]) && text[pos] != '{') ++pos;
    const std::string_view key = trim_white_space(text.substr(key_start, pos - key_start));
    while (pos < n && is_icu_space(text[pos])) ++pos;
    if (pos >= n || text[pos] != '{') break;
    std::size_t close = find_special<'\'', '{', '}'>(text, pos + 1);
    if (close >= n || text[close] != '}') {
      if (!matches) matches.emplace(text);
      close = matches->match(pos);
    }
    if (close == std::string_view::npos) break;
    std::vector<PatternElement>& body = scratch(depth);
    parse_icu(text.substr(pos + 1, close - pos - 1), plural_variable, markup, depth, body);
    Variant variant;
    variant.value = take_pattern(body);
    if (key.size() > 1 && key.front() == '=') {
      variant.key = VariantKey::number(std::string(key.substr(1)));
    } else if (key == "other" || key == "*") {
      variant.key = VariantKey::identifier("other");
      variant.is_default = true;
    } else {
      variant.key = VariantKey::identifier(std::string(key));
    }
    variants.push_back(std::move(variant));
    pos = close + 1;
  }
  bool has_default = false;
  for (const Variant& variant : variants) has_default = has_default || variant.is_default;
  if (!has_default && !variants.empty()) variants.back().is_default = true;
  return variants;
}

bool is_markup_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

void parse_icu(std::string_view text, std::optional<std::string_view> plural_variable, bool markup,
               std::size_t depth, std::vector<PatternElement>& out) {
  PatternBuilder builder(out);
  // Built at the first '{': most messages have no argument at all.
  std::optional<BraceMatches> matches;
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t special =
        markup ? find_special<'#', '\'', '{', '<'>(text, pos) : find_special<'#', '\'', '{'>(text, pos);
    builder.text(text.substr(pos, special - pos));
    pos = special;
    if (pos >= n) break;
    const char c = text[pos];
    if (c == '#') {
      if (plural_variable) {
        builder.element(Variable{std::string(*plural_variable)});
      } else {
        builder.text('#');
      }
      ++pos;
      continue;
    }
    if (c == '\'') {
      if (pos + 1 < n && text[pos + 1] == '\'') {
        builder.text('\'');
        pos += 2;
        continue;
      }
      if (pos + 1 < n && (text[pos + 1] == '#' || text[pos + 1] == '{' || text[pos + 1] == '}' || text[pos + 1] == '<')) {
        // A quoted section: literal up to the next lone apostrophe; "''" inside is one apostrophe.
        std::size_t at = pos + 1;
        while (at < n) {
          const std::size_t quote = std::min(text.find('\'', at), n);
          builder.text(text.substr(at, quote - at));
          at = quote;
          if (at >= n) break;
          if (at + 1 < n && text[at + 1] == '\'') {
            builder.text('\'');
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        pos = at;
        continue;
      }
      builder.text('\'');
      ++pos;
      continue;
    }
    if (c == '<') {
      // The tag ends at the next '>' unless a '<' or '{' comes first, so each stretch is read once.
      const std::size_t at = find_special<'>', '<', '{'>(text, pos + 1);
      if (at < n && text[at] == '>') {
        std::string_view inside = trim_white_space(text.substr(pos + 1, at - pos - 1));
        MarkupKind kind = MarkupKind::Open;
        std::string_view name = inside;
        if (!inside.empty() && inside.front() == '/') {
          kind = MarkupKind::Close;
          name = trim_white_space(inside.substr(1));
        } else if (!inside.empty() && inside.back() == '/') {
          kind = MarkupKind::Standalone;
          name = trim_white_space(inside.substr(0, inside.size() - 1));
        }
        if (is_markup_name(name)) {
          Markup element;
          element.name = std::string(name);
          element.kind = kind;
          builder.element(std::move(element));
          pos = at + 1;
          continue;
        }
      }
      builder.text('<');
      ++pos;
      continue;
    }
    // c == '{'. An argument with no brace or apostrophe inside closes at the first '}' whatever
    // the quoting before it, which is most of them: only the others need the text's brace table.
    std::size_t close = find_special<'\'', '{', '}'>(text, pos + 1);
    if (close >= n || text[close] != '}') {
      if (!matches) matches.emplace(text);
      close = matches->match(pos);
    }
    if (close == std::string_view::npos) {
      builder.text('{');
      ++pos;
      continue;
    }
    const std::string_view whole = text.substr(pos, close - pos + 1);
    const std::string_view argument = trim_white_space(text.substr(pos + 1, close - pos - 1));
    pos = close + 1;
    if (argument.empty() || depth >= kMaxIcuV1Nesting) {
      builder.text(whole);
      continue;
    }
    const std::size_t comma = argument.find(',');
    if (comma == std::string_view::npos) {
      builder.element(Variable{variable_name(argument)});
      continue;
    }
    CompactString name = variable_name(trim_white_space(argument.substr(0, comma)));
    const std::string_view rest = trim_white_space(argument.substr(comma + 1));
    const std::size_t second = rest.find(',');
    const std::string_view type =
        trim_white_space(second == std::string_view::npos ? rest : rest.substr(0, second));
    const std::string_view style =
        second == std::string_view::npos ? std::string_view() : trim_white_space(rest.substr(second + 1));
    const auto is_type = [type](std::string_view word) { return import_text::equals_ignoring_case(type, word); };
    if (is_type("number") || is_type("integer")) {
      builder.element(number_call(std::move(name)));
    } else if (is_type("date") || is_type("time") || is_type("datetime")) {
      builder.element(datetime_call(std::move(name)));
    } else if (is_type("select")) {
      std::vector<Variant> variants = parse_variants(style, std::nullopt, markup, depth + 1);
      if (variants.empty()) {
        builder.element(Variable{std::move(name)});
      } else {
        builder.element(Select{Expression(Variable{std::move(name)}), std::move(variants)});
      }
    } else if (is_type("plural") || is_type("selectordinal")) {
      std::vector<Variant> variants = parse_variants(style, std::string_view(name), markup, depth + 1);
      if (variants.empty()) {
        builder.element(Variable{std::move(name)});
      } else {
        builder.element(Select{Expression(number_call(name)), std::move(variants)});
      }
    } else {
      builder.element(Variable{std::move(name)});
    }
  }
}

// The messages most files hold, text with simple arguments ("{name}"), onto `pieces` as parse_icu
// reads them at the top level with no '#' variable: lone apostrophes, "''" and '#' stay text.
// Returns false at anything else (a quoted section, a formatted or nested argument, a brace
// that the argument search must match, markup), having read only the part before it; the first
// special byte is at `special`.
bool append_simple_icu(std::string_view text, bool markup, PieceRecorder& pieces, std::size_t special) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  while (true) {
    pieces.text(piece_of(text, pos, special - pos));
    pos = special;
    if (pos >= n) return true;
    const char c = text[pos];
    if (c == '#') {
      pieces.text(piece_of(text, pos, 1));
      ++pos;
    } else if (c == '\'') {
      const char after = pos + 1 < n ? text[pos + 1] : '\0';
      if (after == '#' || after == '{' || after == '}' || after == '<') return false;
      pieces.text(piece_of(text, pos, 1));
      pos += after == '\'' ? 2 : 1;
    } else if (c == '{') {
      // A comma before the close makes a formatted argument, which the full parser reads.
      const std::size_t close = find_special<'\'', '{', '}', ','>(text, pos + 1);
      if (close >= n || text[close] != '}') return false;
      const std::string_view argument = trim_white_space(piece_of(text, pos + 1, close - pos - 1));
      if (argument.empty()) {
        pieces.text(piece_of(text, pos, close - pos + 1));
      } else {
        pieces.variable_to_clean(argument);
      }
      pos = close + 1;
    } else {
      return false;  // markup
    }
    special = markup ? find_special<'#', '\'', '{', '<'>(text, pos) : find_special<'#', '\'', '{'>(text, pos);
  }
}

}  // namespace

void parse_icu_v1_message(std::string_view text, std::optional<std::string_view> plural_variable, bool markup,
                          std::vector<PatternElement>& out) {
  parse_icu(text, plural_variable, markup, 0, out);
}

Pattern parse_icu_v1_pattern(std::string_view text, bool markup) {
  const std::size_t special =
      markup ? find_special<'#', '\'', '{', '<'>(text, 0) : find_special<'#', '\'', '{'>(text, 0);
  if (special == text.size()) return plain_text(text);
  if (PieceRecorder pieces; append_simple_icu(text, markup, pieces, special) && !pieces.overflowed()) {
    return pieces.build();
  }
  std::vector<PatternElement>& elements = scratch(0);
  parse_icu(text, std::nullopt, markup, 0, elements);
  return take_pattern(elements);
}

std::vector<Variant> parse_icu_v1_variants(std::string_view text, std::optional<std::string_view> plural_variable,
                                           bool markup) {
  return parse_variants(text, plural_variable, markup, 1);
}

// ---------------------------------------------------------------------------------------------
// Laravel, Vue and YAML

bool has_laravel_placeholders(std::string_view text) {
  if (text.find("|[") != std::string_view::npos) return true;
  if (text.starts_with("{0}") && text.find('|') != std::string_view::npos) return true;
  const std::size_t n = text.size();
  for (std::size_t i = text.find(':'); i != std::string_view::npos; i = text.find(':', i + 1)) {
    if (i + 1 >= n || !(is_letter(text[i + 1]) || text[i + 1] == '_')) continue;
    if (i > 0) {
      const char before = text[i - 1];
      if (import_text::is_alnum(before) || before == '/' || before == ':' || before == '{') continue;
    }
    std::size_t end = i + 1;
    while (end < n && (import_text::is_alnum(text[end]) || text[end] == '_')) ++end;
    if (end < n && text[end] == '/') continue;
    return true;
  }
  return false;
}

namespace {

// Vue's literal interpolation {'…'} stands for its text ("{'{'}" is a brace, "{'|'}" a bar); the
// rest reads as brace placeholders.
// The first "{'" at or after `pos`, npos when none: found by its brace, without a second
// comparison at every brace that opens a placeholder.
std::size_t find_vue_literal(std::string_view text, std::size_t pos) {
  for (std::size_t brace = find_special<'{'>(text, pos); brace < text.size();
       brace = find_special<'{'>(text, brace + 1)) {
    if (brace + 1 < text.size() && text[brace + 1] == '\'') return brace;
  }
  return std::string_view::npos;
}

Pattern parse_vue_text(std::string_view text) {
  // One scan finds the first brace; a literal can only start at or after it.
  const std::size_t special = find_special<'{', '}'>(text, 0);
  if (special == text.size()) return plain_text(text);
  if (find_vue_literal(text, special) == std::string_view::npos) return brace_pattern(text, special);
  std::vector<PatternElement>& elements = scratch(0);
  PatternBuilder builder(elements);
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = find_vue_literal(text, pos);
    const std::size_t close = open == std::string_view::npos ? open : text.find("'}", open + 2);
    if (close == std::string_view::npos) break;
    append_brace_placeholders(text.substr(pos, open - pos), builder);
    builder.text_element(text.substr(open + 2, close - open - 2));
    pos = close + 2;
  }
  append_brace_placeholders(text.substr(pos), builder);
  return take_pattern(elements);
}

// The first " | " at or after `pos`, npos when none: found by its bar, as the texts hold far
// more spaces than bars.
std::size_t find_vue_bar(std::string_view text, std::size_t pos) {
  for (std::size_t bar = find_special<'|'>(text, pos + 1); bar < text.size(); bar = find_special<'|'>(text, bar + 1)) {
    if (bar + 1 < text.size() && text[bar - 1] == ' ' && text[bar + 1] == ' ') return bar - 1;
  }
  return std::string_view::npos;
}

}  // namespace

Pattern parse_vue_message(std::string_view text) {
  std::size_t bar = find_vue_bar(text, 0);
  if (bar == std::string_view::npos) return parse_vue_text(text);
  // Two or three forms make a plural; any other count is text.
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    if (count == parts.size()) return parse_vue_text(text);
    if (bar == std::string_view::npos) {
      parts[count++] = piece_of(text, start, text.size() - start);
      break;
    }
    parts[count++] = piece_of(text, start, bar - start);
    start = bar + 3;
    bar = find_vue_bar(text, start);
  }
  static constexpr std::string_view kTwo[] = {"one", "other"};
  static constexpr std::string_view kThree[] = {"zero", "one", "other"};
  const std::span<const std::string_view> categories =
      count == 2 ? std::span<const std::string_view>(kTwo) : std::span<const std::string_view>(kThree);
  // Made where the pattern keeps it: the select in its box, the call in the selector's.
  Pattern out;
  out.reserve(1);
  Select& select =
      out.emplace_back(std::in_place_type<Select>, Expression(std::in_place_type<FunctionCall>), std::vector<Variant>())
          .as<Select>();
  FunctionCall& call = select.selector.as<FunctionCall>();
  call.name = "NUMBER";
  call.args.emplace_back(Variable{CompactString("count")});
  select.variants.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    select.variants.emplace_back(VariantKey::identifier(CompactString(categories[i])), categories[i] == "other",
                                 parse_vue_text(trim_white_space(parts[i])));
  }
  return out;
}

bool is_ruby_placeholder_name(std::string_view name) {
  if (name.empty() || !(is_letter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(import_text::is_alnum(c) || c == '_' || c == '-')) return false;
  }
  return true;
}

namespace {

// is_ruby_placeholder_name of a name already known to hold only name characters.
bool starts_ruby_placeholder_name(std::string_view name) {
  return !name.empty() && (is_letter(name[0]) || name[0] == '_');
}

// Ruby and YAML placeholders (%{name}, %name%, {name}) onto `builder` (a PatternBuilder or a
// PieceRecorder), every text piece a view of `text`. The first '%' or '{' is at `special`.
template <class Builder>
void append_yaml_value(std::string_view text, Builder& builder, std::size_t special) {
  const std::size_t n = text.size();
  std::size_t pos = 0;
  // Each form looks no further than its own closing character, and a name never holds that
  // character, so a failed attempt ends where the next attempt could begin at the latest.
  while (pos < n) {
    builder.text(piece_of(text, pos, special - pos));
    pos = special;
    if (pos >= n) break;
    const char c = text[pos];
    bool placed = false;
    if (c == '%' && pos + 1 < n && text[pos + 1] == '{') {
      std::size_t end = pos + 2;
      while (end < n && is_name_char(text[end])) ++end;
      const std::string_view name = piece_of(text, pos + 2, end - pos - 2);
      if (end < n && text[end] == '}' && starts_ruby_placeholder_name(name)) {
        builder.variable(name);
        pos = end + 1;
        placed = true;
      }
    }
    if (!placed && c == '%' && pos + 1 < n && (is_letter(text[pos + 1]) || text[pos + 1] == '_')) {
      std::size_t end = pos + 1;
      while (end < n && is_name_char(text[end])) ++end;
      if (end < n && text[end] == '%') {
        builder.variable(piece_of(text, pos + 1, end - pos - 1));
        pos = end + 1;
        placed = true;
      }
    }
    if (!placed && c == '{') {
      std::size_t end = pos + 1;
      while (end < n && is_name_char(text[end])) ++end;
      if (end < n && text[end] == '}' && starts_ruby_placeholder_name(piece_of(text, pos + 1, end - pos - 1))) {
        builder.variable(piece_of(text, pos + 1, end - pos - 1));
        pos = end + 1;
        placed = true;
      }
    }
    if (!placed) {
      builder.text(piece_of(text, pos, 1));
      ++pos;
    }
    special = find_special<'%', '{'>(text, pos);
  }
}

}  // namespace

Pattern parse_yaml_value(std::string_view text, bool ruby) {
  std::size_t special = 0;
  if (ruby) {
    special = find_special<'%', '{'>(text, 0);
  } else {
    // Outside Rails files a text with no '%' reads as single braces: one scan tells the common
    // cases apart (no placeholder at all, braces only) from the first special byte on.
    special = find_special<'%', '{', '}'>(text, 0);
    if (special == text.size()) return plain_text(text);
    if (text[special] != '%') {
      if (find_special<'%'>(text, special) == text.size()) return brace_pattern(text, special);
      if (text[special] == '}') special = find_special<'%', '{'>(text, special);
    }
  }
  if (special == text.size()) return plain_text(text);
  PieceRecorder pieces;
  append_yaml_value(text, pieces, special);
  if (!pieces.overflowed()) return pieces.build();
  std::vector<PatternElement>& elements = scratch(0);
  PatternBuilder builder(elements);
  append_yaml_value(text, builder, special);
  return take_pattern(elements);
}

}  // namespace lingrove
