#include "emitters/xliff_qt/xliff.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>

#include "emitters/compact_diagnostics.h"
#include "emitters/xliff_qt/entry_prefetch.h"
#include "emitters/keyed_entries.h"
#include "emitters/locale_files.h"
#include "runtime/runtime.h"
#include "emitters/renderers.h"
#include "emitters/xml_layout.h"
#include "emitters/xliff_qt/xml_text_dropper.h"
#include "model/utf8.h"
#include "model/byte_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lingrove {

struct XliffMadeSource;
struct XliffMadeStorage;

namespace {

constexpr bool is_xliff_id_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// One look-up per byte for the keys that are ids already, which is nearly every key.
constexpr std::array<bool, 256> kXliffIdChars = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = is_xliff_id_char(static_cast<unsigned char>(c));
  return table;
}();

#if defined(__SSE2__)
// Whether all sixteen bytes are id characters.
bool all_xliff_id_chars(__m128i v) {
  // x <= limit, unsigned, for each byte.
  const auto at_most = [](__m128i x, char limit) { return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(limit)), x); };
  // Letters of either case; '-' '.' '/' 0-9 ':' as one run without the '/'; '_'.
  const __m128i letter = at_most(_mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a')), 25);
  const __m128i run = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')),
                                       at_most(_mm_sub_epi8(v, _mm_set1_epi8('-')), ':' - '-'));
  const __m128i ok = _mm_or_si128(_mm_or_si128(letter, run), _mm_cmpeq_epi8(v, _mm_set1_epi8('_')));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}
#endif

bool is_xliff_id(std::string_view key) {
  if (key.empty()) return false;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, the last ones through a load that overlaps the one before.
  if (key.size() >= 16) {
    for (; i + 16 <= key.size(); i += 16) {
      if (!all_xliff_id_chars(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + i)))) return false;
    }
    return i == key.size() ||
           all_xliff_id_chars(_mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data() + key.size() - 16)));
  }
#endif
  for (; i < key.size(); ++i) {
    if (!kXliffIdChars[static_cast<unsigned char>(key[i])]) return false;
  }
  return true;
}

// Copies n bytes; the short pieces of placeholders without a call.
[[gnu::always_inline]] inline void copy_piece(char* to, const char* from, std::size_t n) {
  copy_short_run(to, from, n);
}

// Whether the texts are the same bytes: the short keys and texts of placeholders compared in a
// few word loads, without a call.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto differ = [&]<class Word>(Word, std::size_t at) {
    Word u;
    Word v;
    std::memcpy(&u, x + at, sizeof(Word));
    std::memcpy(&v, y + at, sizeof(Word));
    return u != v;
  };
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8) return !differ(std::uint64_t{}, 0) && !differ(std::uint64_t{}, n - 8);
  if (n >= 4) return !differ(std::uint32_t{}, 0) && !differ(std::uint32_t{}, n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return false;
  }
  return true;
}

// The texts of a unit's pieces, one after another. The room is made ahead and kept from unit to
// unit, so that each piece is a few plain copies into it.
class PieceArena {
 public:
  void clear() { used_ = 0; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(used_); }
  std::string_view view() const { return std::string_view(buffer_.data(), used_); }

  void append(std::string_view text) { copy_piece(claim(text.size()), text.data(), text.size()); }
  // The pieces one after another in one claim of room: literals as copies of their fixed size,
  // the short names of placeholders without a call.
  template <class... Pieces>
  [[gnu::always_inline]] void append_all(const Pieces&... pieces) {
    char* to = claim((piece_size(pieces) + ...));
    ((to = put(to, pieces)), ...);
  }

 private:
  template <std::size_t N>
  static constexpr std::size_t piece_size(const char (&)[N]) {
    return N - 1;
  }
  static std::size_t piece_size(std::string_view piece) { return piece.size(); }
  template <std::size_t N>
  [[gnu::always_inline]] static char* put(char* to, const char (&literal)[N]) {
    std::memcpy(to, literal, N - 1);
    return to + N - 1;
  }
  [[gnu::always_inline]] static char* put(char* to, std::string_view piece) {
    copy_piece(to, piece.data(), piece.size());
    return to + piece.size();
  }

  [[gnu::always_inline]] char* claim(std::size_t n) {
    if (buffer_.size() - used_ < n) [[unlikely]] buffer_.resize(std::max(2 * buffer_.size(), used_ + n + 256));
    char* at = buffer_.data() + used_;
    used_ += n;
    return at;
  }

  // Bytes up to used_ are the pieces' texts; the rest is room already made.
  std::string buffer_;
  std::size_t used_ = 0;
};

void push_text(std::vector<XliffPiece>& pieces, std::string_view text) {
  if (text.empty()) return;
  if (!pieces.empty()) {
    if (auto* last = std::get_if<std::string>(&pieces.back())) {
      last->append(text);
      return;
    }
  }
  pieces.emplace_back(std::string(text));
}

std::string_view function_hint(const FunctionCall& call) {
  const std::optional<std::string_view> operand = function_operand(call);
  return operand ? *operand : std::string_view("value");
}

template <class Out>
void append_xliff_equiv(Out& out, const Expression& expression);

template <class Out>
void append_argument_list(Out& out, const FunctionCall& call) {
  bool first = true;
  for (const Expression& argument : call.args) {
    if (!first) out.append(", ");
    first = false;
    append_xliff_equiv(out, argument);
  }
  for (const auto& [name, value] : call.options) {
    if (!first) out.append(", ");
    first = false;
    out.append(name);
    out.append(": ");
    append_xliff_equiv(out, value);
  }
}

template <class Out>
void append_xliff_equiv(Out& out, const Expression& expression) {
  switch (expression.kind()) {
    case Expression::kVariable:
      out.append("$");
      out.append(expression.as<Variable>().name);
      return;
    case Expression::kStringLiteral:
      out.append("\"");
      out.append(expression.as<StringLiteral>().value);
      out.append("\"");
      return;
    case Expression::kNumberLiteral:
      out.append(expression.as<NumberLiteral>().value);
      return;
    case Expression::kFunctionCall: {
      const auto& call = expression.as<FunctionCall>();
      out.append(call.name);
      out.append("(");
      append_argument_list(out, call);
      out.append(")");
      return;
    }
    case Expression::kMessageReference: {
      const auto& reference = expression.as<MessageReference>();
      out.append(reference.id);
      if (reference.attribute) {
        out.append(".");
        out.append(*reference.attribute);
      }
      return;
    }
    case Expression::kTermReference: {
      const auto& reference = expression.as<TermReference>();
      out.append("-");
      out.append(reference.id);
      if (reference.attribute) {
        out.append(".");
        out.append(*reference.attribute);
      }
      return;
    }
  }
}

XliffPlaceholder function_placeholder(const FunctionCall& call) {
  const std::string_view hint = function_hint(call);
  XliffPlaceholder placeholder;
  placeholder.key = concat({"fn:", call.name, ":", hint});
  placeholder.source_text = concat({"{", call.name, "("});
  append_argument_list(placeholder.source_text, call);
  placeholder.source_text += ")}";
  placeholder.display_text = concat({"{$", hint, "}"});
  return placeholder;
}

XliffPlaceholder plain_placeholder(std::string_view kind, std::string code_text, std::string_view subject) {
  XliffPlaceholder placeholder;
  placeholder.key = concat({kind, subject});
  placeholder.display_text = code_text;
  placeholder.source_text = std::move(code_text);
  return placeholder;
}

// The S variant that stands beside the primary entry's variant: same key (kind and text), else the
// default, else the one keyed "other", else the last.
const Variant* answering_variant(std::span<const Variant> variants, const VariantKey& key) {
  if (variants.empty()) return nullptr;
  for (const Variant& v : variants) {
    if (v.key == key) return &v;
  }
  for (const Variant& v : variants) {
    if (v.is_default) return &v;
  }
  for (const Variant& v : variants) {
    if (v.key.value == "other") return &v;
  }
  return &variants.back();
}

std::optional<std::size_t> first_select(const Pattern& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i].kind() == PatternElement::kSelect) return i;
  }
  return std::nullopt;
}

SplicedPattern whole(const Pattern& pattern) { return SplicedPattern{pattern, {}, {}}; }

SplicedPattern spliced(const Pattern& pattern, std::size_t at, const Variant* variant) {
  SplicedPattern out;
  out.before = std::span<const PatternElement>(pattern).subspan(0, at);
  if (variant != nullptr) out.middle = variant->value;
  out.after = std::span<const PatternElement>(pattern).subspan(at + 1);
  return out;
}

// A warning of inline content held back: the entry and the function call, select or match it is
// about.
struct HeldInlineWarning {
  const FlatEntry* entry;
  const PatternElement* element;
};

// Where the warnings of inline content go: nowhere (they are not made at all when the caller
// would throw them away), to a sink at once, or held in order until the unit they belong to is
// known to be written the way that made them.
struct InlineWarnings {
  const DiagnosticSink* sink = nullptr;
  std::vector<HeldInlineWarning>* held = nullptr;
};

void push_inline_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                         const FlatEntry& entry, const PatternElement& element) {
  switch (element.kind()) {
    case PatternElement::kFunctionCall:
      push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::LossyFunctionCall,
                         {"function '", element.as<FunctionCall>().name, "()' in '", entry.key,
                          "' is emitted as an opaque XLIFF <ph> placeholder"});
      break;
    case PatternElement::kSelect:
      push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::NestedSelector,
                         {"nested or inline select expression in '", entry.key, "' cannot be represented in ",
                          target_format_display_name(target.format), "; using default variant"});
      break;
    default:
      warn_multi_selector(target, locale, entry, diagnostics);
      break;
  }
}

void warn_inline(const InlineWarnings& warnings, const TargetConfig& target, std::string_view locale,
                 const FlatEntry& entry, const PatternElement& element) {
  if (warnings.held != nullptr) {
    warnings.held->push_back({&entry, &element});
  } else if (warnings.sink != nullptr) {
    push_inline_warning(*warnings.sink, target, locale, entry, element);
  }
}

// The sink takes text runs, variables, function calls and references in pattern order.
template <class Sink>
void render_inline_into(std::span<const PatternElement> pattern, const FlatEntry& entry, std::string_view locale,
                        const TargetConfig& target, const InlineWarnings& warnings, Sink& sink) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kText:
        sink.text(element.as<Text>().value);
        break;
      case PatternElement::kStringLiteral:
        sink.text(element.as<StringLiteral>().value);
        break;
      case PatternElement::kNumberLiteral:
        sink.text(element.as<NumberLiteral>().value);
        break;
      case PatternElement::kVariable:
        sink.variable(element.as<Variable>().name);
        break;
      case PatternElement::kFunctionCall:
        warn_inline(warnings, target, locale, entry, element);
        sink.function(element.as<FunctionCall>());
        break;
      case PatternElement::kMessageReference:
        sink.reference(element.as<MessageReference>().id);
        break;
      case PatternElement::kTermReference:
        sink.reference(element.as<TermReference>().id);
        break;
      case PatternElement::kSelect: {
        warn_inline(warnings, target, locale, entry, element);
        if (const Variant* chosen = pick_default_variant(element.as<Select>().variants)) {
          render_inline_into(chosen->value, entry, locale, target, warnings, sink);
        }
        break;
      }
      case PatternElement::kMatch: {
        warn_inline(warnings, target, locale, entry, element);
        if (const MatchVariant* chosen = match_fallback(element.as<Match>())) {
          render_inline_into(chosen->value, entry, locale, target, warnings, sink);
        }
        break;
      }
      case PatternElement::kMarkup:
        break;
    }
  }
}

template <class Sink>
void render_spliced_into(const SplicedPattern& pattern, const FlatEntry& entry, std::string_view locale,
                         const TargetConfig& target, const InlineWarnings& warnings, Sink& sink) {
  render_inline_into(pattern.before, entry, locale, target, warnings, sink);
  render_inline_into(pattern.middle, entry, locale, target, warnings, sink);
  render_inline_into(pattern.after, entry, locale, target, warnings, sink);
}

// Pieces as values, for the numbering of xliff_placeholder_map.
struct PieceSink {
  std::vector<XliffPiece>& pieces;

  void text(std::string_view text) { push_text(pieces, text); }
  void variable(std::string_view name) { pieces.emplace_back(plain_placeholder("var:", concat({"{$", name, "}"}), name)); }
  void function(const FunctionCall& call) { pieces.emplace_back(function_placeholder(call)); }
  void reference(std::string_view id) { pieces.emplace_back(plain_placeholder("ref:", concat({"{", id, "}"}), id)); }
};

// The inline content of one unit, source and target, in buffers reused from unit to unit: every
// text of its pieces in one arena, numbered as xliff_placeholder_map numbers them.
class FlatUnitContent {
 public:
  struct Piece {
    // A text run, or a placeholder's text in the source syntax.
    std::uint32_t text = 0;
    std::uint32_t text_size = 0;
    std::uint32_t display = 0;
    std::uint32_t display_size = 0;
    std::uint32_t key = 0;
    std::uint32_t key_size = 0;
    bool placeholder = false;
    std::uint32_t id = 0;
    std::uint32_t data = 0;  // d1, d2, ...: one per distinct source text of the unit
  };

  // Placeholders beyond this many in a unit are numbered through maps instead of by looking along
  // the unit's pieces.
  static constexpr std::size_t kLinearPlaceholders = 32;

  // False, pushing no warning, when the unit has more placeholders than are numbered here. Its
  // warnings are held until that is known, so that none is pushed twice.
  bool build(const XliffUnitPlan& unit, const FlatEntry& source, const FlatEntry* target, bool is_source,
             std::string_view locale, const TargetConfig& config, DiagnosticSink diagnostics,
             const XliffSourceContent* made_source = nullptr) {
    arena_.clear();
    source_.clear();
    target_.clear();
    data_.clear();
    held_.clear();
    placeholders_ = 0;
    has_target_ = unit.target && target != nullptr;
    const bool keep_source_warnings = is_source || !unit.target;
    std::uint32_t last_id = 0;
    // Without its warnings the whole source pattern reads the same in every file.
    const XliffMadeSource* const made =
        keep_source_warnings || made_source == nullptr ? nullptr : find_made(*made_source, unit.source, source.pattern);
    made_ = made;
    if (made != nullptr) {
      take_source(*made, last_id);
    } else {
      Sink source_sink{*this, source_};
      render_spliced_into(unit.source, source, locale, config,
                          keep_source_warnings ? InlineWarnings{nullptr, &held_} : InlineWarnings{}, source_sink);
      source_pieces_ = source_;
    }
    if (has_target_) {
      Sink target_sink{*this, target_};
      render_spliced_into(*unit.target, *target, locale, config, InlineWarnings{nullptr, &held_}, target_sink);
    }
    if (placeholders_ > kLinearPlaceholders) return false;
    for (const HeldInlineWarning& held : held_) push_inline_warning(diagnostics, config, locale, *held.entry, *held.element);
    if (made == nullptr) number(source_, source_pieces_, last_id);
    number(target_, source_pieces_, last_id);
    return true;
  }

  // The source pattern's content, numbered, without warnings, whole and spliced with each variant
  // of its first select: what build() starts a unit with beside a translation.
  void make_source(const FlatEntry& source, std::string_view locale, const TargetConfig& config,
                   XliffMadeStorage& storage, XliffSourceContent& out);

  bool has_target() const { return has_target_; }
  // The source element as made for every locale's file, when it was (empty otherwise).
  std::string_view source_markup() const;
  // The texts the target's pieces point into, and those the source's do: the made source's own
  // when the unit started with it, which is then not copied.
  std::string_view arena() const { return arena_.view(); }
  std::string_view source_arena() const;
  std::span<const Piece> source() const { return source_pieces_; }
  std::span<const Piece> target() const { return target_; }
  // The placeholder pieces that first had each data number, in number order.
  std::span<const Piece* const> data() const { return data_; }

  std::string_view text(const Piece& piece) const { return view(piece, piece.text, piece.text_size); }
  std::string_view display(const Piece& piece) const { return view(piece, piece.display, piece.display_size); }

 private:
  struct Sink {
    FlatUnitContent& content;
    std::vector<Piece>& pieces;

    void text(std::string_view text) {
      if (text.empty()) return;
      PieceArena& arena = content.arena_;
      // A text run is the last thing written, so the next one extends it in place.
      if (!pieces.empty() && !pieces.back().placeholder) {
        arena.append(text);
        pieces.back().text_size += static_cast<std::uint32_t>(text.size());
        return;
      }
      Piece& piece = pieces.emplace_back();
      piece.text = offset();
      arena.append(text);
      piece.text_size = offset() - piece.text;
    }
    void variable(std::string_view name) {
      Piece& piece = start();
      const auto size = static_cast<std::uint32_t>(name.size());
      content.arena_.append_all("var:", name, "{$", name, "}");
      piece.key_size = 4 + size;
      piece.text = piece.key + piece.key_size;
      piece.text_size = 3 + size;
      piece.display = piece.text;
      piece.display_size = piece.text_size;
    }
    void function(const FunctionCall& call) {
      const std::string_view hint = function_hint(call);
      PieceArena& arena = content.arena_;
      Piece& piece = start();
      arena.append_all("fn:", std::string_view(call.name), ":", hint, "{", std::string_view(call.name), "(");
      piece.key_size = static_cast<std::uint32_t>(4 + call.name.size() + hint.size());
      piece.text = piece.key + piece.key_size;
      append_argument_list(arena, call);
      arena.append(")}");
      piece.text_size = offset() - piece.text;
      piece.display = offset();
      arena.append_all("{$", hint, "}");
      piece.display_size = offset() - piece.display;
    }
    void reference(std::string_view id) {
      Piece& piece = start();
      const auto size = static_cast<std::uint32_t>(id.size());
      content.arena_.append_all("ref:", id, "{", id, "}");
      piece.key_size = 4 + size;
      piece.text = piece.key + piece.key_size;
      piece.text_size = 2 + size;
      piece.display = piece.text;
      piece.display_size = piece.text_size;
    }

    Piece& start() {
      ++content.placeholders_;
      Piece& piece = pieces.emplace_back();
      piece.placeholder = true;
      piece.key = offset();
      return piece;
    }
    std::uint32_t offset() const { return content.arena_.size(); }
  };

  // The content made for the unit's source, if it was.
  static const XliffMadeSource* find_made(const XliffSourceContent& made, const SplicedPattern& spliced,
                                          const Pattern& pattern);
  void make_one(const SplicedPattern& pattern, const FlatEntry& source, std::string_view locale,
                const TargetConfig& config, XliffMadeStorage& storage, XliffMadeSource& out);
  void take_source(const XliffMadeSource& made, std::uint32_t& last_id);

  // A piece's text, in the arena of the pieces it belongs to.
  std::string_view view(const Piece& piece, std::uint32_t at, std::uint32_t size) const {
    const std::less<const Piece*> before;
    const bool in_source =
        !before(&piece, source_pieces_.data()) && before(&piece, source_pieces_.data() + source_pieces_.size());
    return (in_source ? source_arena() : arena_.view()).substr(at, size);
  }
  std::string_view key(const Piece& piece) const { return view(piece, piece.key, piece.key_size); }

  // The n-th placeholder of a key in the source and in the target share an id; a data number
  // stands for one source text wherever it comes.
  void number(std::vector<Piece>& pieces, std::span<const Piece> source, std::uint32_t& last_id) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Piece& piece = pieces[i];
      if (!piece.placeholder) continue;
      const std::string_view piece_text = text(piece);
      piece.data = 0;
      for (std::size_t d = 0; d < data_.size(); ++d) {
        if (same_text(text(*data_[d]), piece_text)) {
          piece.data = static_cast<std::uint32_t>(d + 1);
          break;
        }
      }
      if (piece.data == 0) {
        data_.push_back(&piece);
        piece.data = static_cast<std::uint32_t>(data_.size());
      }
      const std::string_view piece_key = key(piece);
      std::size_t occurrence = 0;
      for (std::size_t j = 0; j < i; ++j) {
        if (pieces[j].placeholder && same_text(key(pieces[j]), piece_key)) ++occurrence;
      }
      piece.id = 0;
      if (pieces.data() != source.data()) {
        // The source's ids of this key, in order; the n-th one is this one's.
        for (const Piece& given : source) {
          if (!given.placeholder || !same_text(key(given), piece_key)) continue;
          if (occurrence == 0) {
            piece.id = given.id;
            break;
          }
          --occurrence;
        }
      }
      if (piece.id == 0) piece.id = ++last_id;
    }
  }

  PieceArena arena_;
  std::vector<Piece> source_;
  std::vector<Piece> target_;
  // The source's pieces: those of source_, or of the made source the unit started with, which
  // are read where they are.
  std::span<const Piece> source_pieces_;
  std::vector<const Piece*> data_;
  std::size_t placeholders_ = 0;
  bool has_target_ = false;
  std::vector<HeldInlineWarning> held_;
  // The source content the unit started with, if it was made for every file.
  const XliffMadeSource* made_ = nullptr;
};

}  // namespace

// The made sources of one run of entries, one after another: the pieces' texts, the pieces, and
// the laid out elements. Read in the order they were made, by every locale's file.
struct XliffMadeStorage {
  std::string arenas;
  std::vector<FlatUnitContent::Piece> pieces;
  std::string markup;
};

struct XliffMadeSource {
  const XliffMadeStorage* storage = nullptr;
  std::size_t arena_at = 0;
  std::size_t arena_size = 0;
  std::size_t pieces_at = 0;
  std::size_t pieces_size = 0;
  std::size_t markup_at = 0;
  // The unit's source element as the format's writer lays it out after its indentation, the same
  // in every file beside a translation; empty where a character XML forbids stands in it, since
  // dropping one warns with the translation's key.
  std::size_t markup_size = 0;
  std::size_t placeholders = 0;
  std::uint32_t last_id = 0;

  std::string_view arena() const { return std::string_view(storage->arenas).substr(arena_at, arena_size); }
  std::span<const FlatUnitContent::Piece> pieces() const {
    return std::span<const FlatUnitContent::Piece>(storage->pieces).subspan(pieces_at, pieces_size);
  }
  std::string_view markup() const {
    return markup_size == 0 ? std::string_view() : std::string_view(storage->markup).substr(markup_at, markup_size);
  }
};

struct XliffSourceContent {
  XliffMadeSource whole;
  // Spliced with each variant of the first select, in variant order.
  std::vector<XliffMadeSource> variants;
  std::size_t select_at = 0;
};

namespace {

void FlatUnitContent::make_one(const SplicedPattern& pattern, const FlatEntry& source, std::string_view locale,
                               const TargetConfig& config, XliffMadeStorage& storage, XliffMadeSource& out) {
  arena_.clear();
  source_.clear();
  target_.clear();
  data_.clear();
  placeholders_ = 0;
  made_ = nullptr;
  Sink sink{*this, source_};
  render_spliced_into(pattern, source, locale, config, InlineWarnings{}, sink);
  source_pieces_ = source_;
  out.last_id = 0;
  // A unit of more is numbered the other way, from the pattern itself.
  if (placeholders_ <= kLinearPlaceholders) number(source_, source_pieces_, out.last_id);
  out.storage = &storage;
  out.arena_at = storage.arenas.size();
  out.arena_size = arena_.size();
  storage.arenas.append(arena_.view());
  out.pieces_at = storage.pieces.size();
  out.pieces_size = source_.size();
  storage.pieces.insert(storage.pieces.end(), source_.begin(), source_.end());
  out.placeholders = placeholders_;
}

void FlatUnitContent::make_source(const FlatEntry& source, std::string_view locale, const TargetConfig& config,
                                  XliffMadeStorage& storage, XliffSourceContent& out) {
  make_one(whole(source.pattern), source, locale, config, storage, out.whole);
  const std::optional<std::size_t> at = first_select(source.pattern);
  if (!at) return;
  out.select_at = *at;
  const auto& variants = source.pattern[*at].as<Select>().variants;
  out.variants.resize(variants.size());
  for (std::size_t v = 0; v < variants.size(); ++v) {
    make_one(spliced(source.pattern, *at, &variants[v]), source, locale, config, storage, out.variants[v]);
  }
}

const XliffMadeSource* FlatUnitContent::find_made(const XliffSourceContent& made, const SplicedPattern& spliced,
                                                  const Pattern& pattern) {
  const std::span<const PatternElement> all(pattern);
  const auto same = [](std::span<const PatternElement> a, std::span<const PatternElement> b) {
    return a.data() == b.data() && a.size() == b.size();
  };
  if (same(spliced.before, all) && spliced.middle.empty() && spliced.after.empty()) return &made.whole;
  if (made.variants.empty() || !same(spliced.before, all.subspan(0, made.select_at)) ||
      !same(spliced.after, all.subspan(made.select_at + 1))) {
    return nullptr;
  }
  // Spans of the same elements read the same, whichever variant holds them.
  const auto& variants = pattern[made.select_at].as<Select>().variants;
  for (std::size_t v = 0; v < variants.size(); ++v) {
    if (same(spliced.middle, variants[v].value)) return &made.variants[v];
  }
  return nullptr;
}

std::string_view FlatUnitContent::source_arena() const {
  return made_ != nullptr ? made_->arena() : arena_.view();
}

std::string_view FlatUnitContent::source_markup() const {
  return made_ != nullptr ? made_->markup() : std::string_view();
}

void FlatUnitContent::take_source(const XliffMadeSource& made, std::uint32_t& last_id) {
  source_pieces_ = made.pieces();
  placeholders_ = made.placeholders;
  last_id = made.last_id;
  // The data numbers were given in order of first use.
  for (const Piece& piece : source_pieces_) {
    if (piece.placeholder && piece.data == data_.size() + 1) data_.push_back(&piece);
  }
}

void write_cp(XmlLayout& w, char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(c));
  w.empty("cp", {{"hex", hex}});
}

// Escaped text with each character XML forbids as <cp hex="0001"/>.
void write_cp_text(XmlLayout& w, std::string_view text) { w.text_marking_forbidden(text, write_cp); }


// `bases` the ids the pairs' source entries share, if they do.
using DocumentWriter =
    std::function<void(PieceFile& file, std::string_view locale, bool is_source, std::span<const XliffEntryPair> pairs,
                       const XliffBaseIds* bases, DiagnosticSink diagnostics)>;
// Appends a made source's element, as the format's writer lays it out after its indentation, to
// `w`; false when it cannot stand for what the writer would write.
using SourceLayout = bool (*)(XmlLayout& w, const XliffMadeSource& made);

Result<TargetOutput> pair_xliff_entries(const CompiledProject& project, const TargetConfig& target,
                                        TargetFormat format, const DocumentWriter& write_document,
                                        SourceLayout lay_out_source) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = format;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  warn_missing_translations(project, target, diagnostics);
  // Flattened once: every file pairs its entries with these, and the source locale's own file is
  // made from them with their warnings.
  KeyedEntries source_entries;
  DiagnosticList source_warnings;
  const LocaleSources* const source = project.locales.find(project.source_locale);
  if (source != nullptr) source_entries.build(*source, target, ".", source_warnings);
  // The source patterns' content the files of the other locales write, made once when several
  // need it.
  std::vector<XliffSourceContent> source_contents;
  std::vector<XliffMadeStorage> made_storage;
  // The ids of the source entries' units and groups, made once for every file.
  std::optional<XliffBaseIds> bases;
  if (source != nullptr && project.locales.size() > 2) {
    std::vector<std::pair<std::string_view, std::uint32_t>> keys;
    keys.reserve(source_entries.by_key.size());
    for (const auto& [key, index] : source_entries.by_key) keys.emplace_back(key, static_cast<std::uint32_t>(index));
    bases.emplace().build(source_entries.flat.size(), keys);
    source_contents.resize(source_entries.flat.size());
    constexpr std::size_t kRun = 4096;
    const std::string locale = project.source_locale.to_string();
    made_storage.resize((source_contents.size() + kRun - 1) / kRun);
    parallel_for(made_storage.size(), [&](std::size_t run) {
      XliffMadeStorage& storage = made_storage[run];
      FlatUnitContent content;
      // The run's elements are laid out one after another, and each made source points at its own.
      XmlLayout w;
      struct Laid {
        XliffMadeSource* made;
        std::size_t begin;
        std::size_t end;
      };
      std::vector<Laid> laid;
      const auto lay_out = [&](XliffMadeSource& made) {
        const std::size_t begin = w.size();
        if (lay_out_source(w, made)) laid.push_back({&made, begin, w.size()});
      };
      const std::size_t end = std::min(source_contents.size(), (run + 1) * kRun);
      for (std::size_t e = run * kRun; e < end; ++e) {
        XliffSourceContent& made = source_contents[e];
        content.make_source(*source_entries.flat[e], locale, target, storage, made);
        lay_out(made.whole);
        for (XliffMadeSource& variant : made.variants) lay_out(variant);
      }
      storage.markup = w.take();
      for (const Laid& one : laid) {
        one.made->markup_at = one.begin;
        one.made->markup_size = one.end - one.begin;
      }
    });
  }
  // Each locale's document is made on its own; files and warnings are then taken in locale
  // order, as one pass over the locales gives them. The warnings, kept compact, are those of
  // flattening, then those of writing.
  struct LocaleDocument {
    EmittedFile file;
    DiagnosticList warnings;
  };
  std::vector<LocaleDocument> documents(project.locales.size());
  LocaleFileSink* const sink = LocaleFileSinkScope::current();
  std::optional<LocaleDiagnosticsHandOver> hand_over = hand_over_by_locale(diagnostics, documents.size());
  parallel_for(documents.size(), [&](std::size_t i) {
    const auto& [locale_id, sources] = project.locales.entry(i);
    LocaleDocument& out = documents[i];
    const std::string locale = locale_id.to_string();
    const bool is_source = locale_id == project.source_locale;
    KeyedEntries own_entries;
    const KeyedEntries* entries = &own_entries;
    if (&sources == source) {
      out.warnings = std::move(source_warnings);
      entries = &source_entries;
    } else {
      own_entries.build(sources, target, ".", out.warnings);
    }
    const KeyedEntries& locale_entries = *entries;
    const auto base_of = [&](std::size_t index) {
      return bases ? static_cast<std::uint32_t>(index) : XliffEntryPair::kNoBase;
    };
    std::vector<XliffEntryPair> pairs;
    if (is_source) {
      pairs.reserve(locale_entries.by_key.size());
      const bool shared = entries == &source_entries;
      for (const auto& [key, index] : locale_entries.by_key) {
        pairs.push_back({locale_entries.flat[index], nullptr, nullptr, shared ? base_of(index) : XliffEntryPair::kNoBase});
      }
    } else {
      pairs.reserve(source_entries.by_key.size() + locale_entries.by_key.size());
      std::size_t position = 0;
      for (const auto& [key, index] : source_entries.by_key) {
        pairs.push_back({source_entries.flat[index], locale_entries.find(key, position++),
                         source_contents.empty() ? nullptr : &source_contents[index], base_of(index)});
      }
      position = 0;
      for (const auto& [key, index] : locale_entries.by_key) {
        if (source_entries.find(key, position++) != nullptr) continue;
        const FlatEntry* own = locale_entries.flat[index];
        pairs.push_back({own, own});
      }
    }
    PieceFile file(sink, i, locale + ".xlf");
    write_document(file, locale, is_source, pairs, bases ? &*bases : nullptr, out.warnings);
    out.file = file.finish();
    hand_over_locale_files(sink, i, {&out.file, 1});
    if (hand_over) hand_over->finished(i, false, nullptr, &out.warnings);
  });
  for (std::size_t i = 0; i < documents.size(); ++i) {
    LocaleDocument& locale = documents[i];
    if (!hand_over) DiagnosticSink(diagnostics).append(locale.warnings);
    output.files.push_back(std::move(locale.file));
  }
  return output;
}

void write_header(XmlLayout& w) {
  w.declaration();
  w.newline();
  w.comment(concat({" ", generated_by_header(), " "}));
  w.newline();
}

// The entries (see entry_prefetch.h), and the source's content made for every file: its pieces,
// their texts and the laid out element.
void prefetch_ahead(std::span<const XliffEntryPair> pairs, std::size_t i, EntryPrefetcher& entries, XliffIds& ids) {
  auto each = [&](std::size_t at, auto&& touch) {
    if (at >= pairs.size()) return;
    touch(*pairs[at].source);
    if (pairs[at].target != nullptr && pairs[at].target != pairs[at].source) touch(*pairs[at].target);
  };
  entries.ahead(i, each);
  if (i + 8 < pairs.size() && pairs[i + 8].source_content != nullptr) __builtin_prefetch(pairs[i + 8].source_content);
  if (i + 6 < pairs.size() && pairs[i + 6].source_content != nullptr) {
    const XliffSourceContent& made = *pairs[i + 6].source_content;
    const std::string_view markup = made.whole.markup();
    prefetch_bytes(markup.data(), markup.size());
    __builtin_prefetch(made.whole.pieces().data());
    __builtin_prefetch(made.whole.arena().data());
    if (!made.variants.empty()) prefetch_bytes(made.variants.data(), made.variants.size() * sizeof(XliffMadeSource));
  }
  if (i + 4 < pairs.size() && pairs[i + 4].source_content != nullptr) {
    for (const XliffMadeSource& variant : pairs[i + 4].source_content->variants) {
      const std::string_view markup = variant.markup();
      prefetch_bytes(markup.data(), markup.size());
      __builtin_prefetch(variant.pieces().data());
      __builtin_prefetch(variant.arena().data());
    }
  }
  // The id is looked up where the unit's key is.
  if (i + 3 < pairs.size()) {
    const XliffEntryPair& ahead = pairs[i + 3];
    // A shared base is taken without a look-up.
    if (ahead.base == XliffEntryPair::kNoBase || !ids.shares()) {
      ids.prefetch((ahead.target != nullptr ? ahead.target : ahead.source)->key);
    }
  }
}

std::size_t estimated_size(std::span<const XliffEntryPair> pairs) { return 256 + 512 * pairs.size(); }

// A group takes an id for itself and one per unit: enough room that the set is not grown (and
// its entries moved) while a file is written. With shared bases the set holds only the ids of
// the groups' units and of the locale's own entries, and grows when there are more.
void prepare_ids(XliffIds& ids, std::span<const XliffEntryPair> pairs, const XliffBaseIds* bases) {
  if (bases == nullptr) {
    ids.reserve(16 + 2 * pairs.size());
    return;
  }
  ids.share(*bases);
  ids.reserve(16 + pairs.size() / 2);
}

// Whether the text holds a line feed, carriage return, tab or two spaces in a row. Sixteen bytes
// at a time, each compared with the byte after it, so that the single spaces between the words
// of a text never stop the scan; a short text is read from a copy padded with zero bytes.
bool has_break_tab_or_double_space(std::string_view text) {
  const char* const data = text.data();
  const std::size_t n = text.size();
#if defined(__SSE2__)
  // Bytes at..at + 15 and, as their neighbours, at + 1..at + 16.
  const auto block = [](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')),
                     _mm_and_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(next, space))));
    return _mm_movemask_epi8(hits) != 0;
  };
  if (n < 17) {
    char padded[32] = {};
    std::memcpy(padded, data, n);
    return block(padded);
  }
  std::size_t i = 0;
  for (; i + 17 <= n; i += 16) {
    if (block(data + i)) return true;
  }
  if (i == n) return false;
  // The last block overlaps the one before; it leaves out only the last byte on its own.
  const char last = data[n - 1];
  return block(data + n - 17) || last == '\n' || last == '\r' || last == '\t';
#else
  for (std::size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\n' || c == '\r' || c == '\t' || (c == ' ' && i + 1 < n && data[i + 1] == ' ')) return true;
  }
  return false;
#endif
}

// Reads a text as one stream of characters, for the white-space rule over joined pieces.
struct SpaceScan {
  bool any = false;
  bool first_is_space = false;
  bool last_is_space = false;
  bool found = false;  // a line break, tab, or two spaces in a row
  bool last_was_blank = false;

  void letter() {
    if (!any) first_is_space = false;
    any = true;
    last_is_space = false;
    last_was_blank = false;
  }
  void text(std::string_view text) {
    if (text.empty()) return;
    if (!any) first_is_space = starts_with_space(text);
    any = true;
    // Inside the text only line breaks, tabs and two spaces in a row count; they are ASCII.
    if (last_was_blank && text.front() == ' ') found = true;
    if (!found) found = has_break_tab_or_double_space(text);
    last_was_blank = text.back() == ' ';
    last_is_space = ends_with_space(text);
  }

  static bool starts_with_space(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text.front());
    if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    std::size_t pos = 0;
    const std::optional<char32_t> c = decode_utf8(text, pos);
    return c && is_unicode_white_space(*c);
  }
  static bool ends_with_space(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text.back());
    if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t pos = start;
    const std::optional<char32_t> c = decode_utf8(text, pos);
    return c && pos == text.size() && is_unicode_white_space(*c);
  }
  bool result() const { return any && (first_is_space || last_is_space || found); }
};

// Writes a number in decimal into `buffer`, which must outlive the view.
std::string_view decimal(std::uint32_t value, std::array<char, 16>& buffer, std::string_view prefix = {}) {
  std::copy(prefix.begin(), prefix.end(), buffer.begin());
  const auto end = std::to_chars(buffer.data() + prefix.size(), buffer.data() + buffer.size(), value).ptr;
  return std::string_view(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
}

// The numbers of a unit's placeholders and data, which are small, and "d" with each: written once.
constexpr std::size_t kWrittenNumbers = 128;
struct WrittenNumbers {
  std::array<char, 8 * kWrittenNumbers> text{};
  WrittenNumbers() {
    for (std::size_t n = 0; n < kWrittenNumbers; ++n) {
      char* at = text.data() + 8 * n;
      at[0] = 'd';
      const auto end = std::to_chars(at + 1, at + 8, n).ptr;
      at[7] = static_cast<char>(end - at - 1);
    }
  }
};
const WrittenNumbers kNumbers;

// The number in decimal, with "d" in front when `data`; from the table when it is small.
[[gnu::always_inline]] inline std::string_view numbered(std::uint32_t value, bool data, std::array<char, 16>& buffer) {
  if (value < kWrittenNumbers) {
    const char* at = kNumbers.text.data() + 8 * value;
    return data ? std::string_view(at, static_cast<std::size_t>(at[7]) + 1)
                : std::string_view(at + 1, static_cast<std::size_t>(at[7]));
  }
  return decimal(value, buffer, data ? "d" : "");
}

// One placeholder as the writers read it.
struct InlinePlaceholder {
  std::string_view id;
  std::string_view data_ref;
  std::string_view source_text;
  std::string_view display_text;
  // Whether the id and data id are numbers as the flat content writes them, with nothing to escape.
  bool numbered = false;
};

// A unit's numbered inline content: from the flat buffers, or, in a unit with very many
// placeholders, from the pieces xliff_placeholder_map gave.
struct UnitInline {
  // Whether the pieces are flat ones, and the texts they point into.
  bool flat = false;
  std::string_view arena;
  std::span<const FlatUnitContent::Piece> flat_pieces;
  std::span<const XliffMappedPiece> pieces;

  std::string_view text(const FlatUnitContent::Piece& piece) const {
    return arena.substr(piece.text, piece.text_size);
  }
  std::string_view display(const FlatUnitContent::Piece& piece) const {
    return arena.substr(piece.display, piece.display_size);
  }

  bool needs_preserve() const {
    if (!flat) return segments_need_preserve(pieces);
    SpaceScan scan;
    for (const FlatUnitContent::Piece& piece : flat_pieces) {
      if (piece.placeholder) {
        scan.letter();
      } else {
        scan.text(text(piece));
      }
    }
    return scan.result();
  }

  template <class OnText, class OnPlaceholder>
  void each(OnText&& on_text, OnPlaceholder&& on_placeholder) const {
    if (!flat) {
      for (const XliffMappedPiece& piece : pieces) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
          on_text(std::string_view(*text));
          continue;
        }
        const auto& p = std::get<XliffMappedPlaceholder>(piece);
        on_placeholder(InlinePlaceholder{p.id, p.data_ref, p.source_text, p.display_text, false});
      }
      return;
    }
    std::array<char, 16> id;
    std::array<char, 16> data_ref;
    for (const FlatUnitContent::Piece& piece : flat_pieces) {
      if (!piece.placeholder) {
        on_text(text(piece));
        continue;
      }
      on_placeholder(
          InlinePlaceholder{numbered(piece.id, false, id), numbered(piece.data, true, data_ref), text(piece), display(piece), true});
    }
  }
};

// The content of one unit, with the buffers reused from unit to unit.
struct UnitContentBuffers {
  FlatUnitContent flat;
  XliffUnitContent content;
  bool is_flat = true;

  void prepare(const XliffUnitPlan& unit, const XliffEntryPair& pair, bool is_source, std::string_view locale,
               const TargetConfig& target, DiagnosticSink diagnostics) {
    is_flat = flat.build(unit, *pair.source, pair.target, is_source, locale, target, diagnostics, pair.source_content);
    if (!is_flat) {
      // Made again, warnings and all, the way that stays linear in the placeholders.
      content = prepare_xliff_unit_content(unit, *pair.source, pair.target, is_source, locale, target, diagnostics);
    }
  }
  bool has_target() const { return is_flat ? flat.has_target() : content.target.has_value(); }
  bool has_data() const { return is_flat ? !flat.data().empty() : !content.data.empty(); }
  UnitInline source() const {
    return is_flat ? UnitInline{true, flat.source_arena(), flat.source(), {}} : UnitInline{false, {}, {}, content.source};
  }
  UnitInline target() const {
    return is_flat ? UnitInline{true, flat.arena(), flat.target(), {}} : UnitInline{false, {}, {}, *content.target};
  }
  std::string_view source_markup() const { return is_flat ? flat.source_markup() : std::string_view(); }
  // Each data id with its code, in order.
  template <class F>
  void each_data(F&& f) const {
    if (!is_flat) {
      for (const auto& [data_ref, code] : content.data) f(std::string_view(data_ref), std::string_view(code));
      return;
    }
    std::array<char, 16> data_ref;
    std::uint32_t n = 0;
    for (const FlatUnitContent::Piece* piece : flat.data()) f(numbered(++n, true, data_ref), flat.text(*piece));
  }
};

// ---- XLIFF 1.2 ----

// <name [state="..."]>content</name> and a line break: a unit's source or target. `clean` gives a
// text without the characters XML forbids, valid until its next call.
template <class Clean>
void write_xliff1_content(XmlLayout& w, std::string_view name, std::optional<std::string_view> state,
                          const UnitInline& in, Clean&& clean) {
  const auto text = [&](std::string_view text) {
    if (!w.try_plain_text(text)) w.text(clean(text));
  };
  w.raw("<");
  w.raw(name);
  if (state) {
    w.raw(" state=\"");
    w.raw(*state);  // a name of the format's, nothing to escape
    w.raw("\"");
  }
  w.raw(in.needs_preserve() ? " xml:space=\"preserve\">" : ">");
  in.each(text, [&](const InlinePlaceholder& placeholder) {
    w.raw("<ph id=\"");
    placeholder.numbered ? w.raw(placeholder.id) : w.attribute_value(placeholder.id);
    w.raw("\" equiv-text=\"");
    if (!w.try_plain_attribute_value(placeholder.display_text)) w.attribute_value(clean(placeholder.display_text));
    w.raw(needs_space_preserve(placeholder.source_text) ? "\" xml:space=\"preserve\">" : "\">");
    text(placeholder.source_text);
    w.raw("</ph>");
  });
  w.raw("</");
  w.raw(name);
  w.raw(">\n");
}

class Xliff1Writer {
 public:
  Xliff1Writer(XmlLayout& w, bool is_source, std::string_view locale, const TargetConfig& target,
               DiagnosticSink diagnostics)
      : w_(w), is_source_(is_source), locale_(locale), target_(target), diagnostics_(diagnostics),
        forbidden_(target, locale, diagnostics) {}

  void entry(const XliffEntryPair& pair, XliffIds& ids) {
    XliffEntryPlan& plan = plan_;
    plan_xliff_units(*pair.source, pair.target, is_source_, target_, ids, plan, pair.base);
    forbidden_.begin(pair.target ? *pair.target : *pair.source);
    if (!plan.is_group) {
      trans_unit(plan.units.front(), pair, 3);
      return;
    }
    w_.indent(3);
    w_.start("group", {{"id", plan.group_id}, {"resname", clean(plan.group_label)}});
    w_.newline();
    if (plan.group_note) note(*plan.group_note, 4);
    for (const XliffUnitPlan& unit : plan.units) trans_unit(unit, pair, 4);
    w_.indent(3);
    w_.end("group");
    w_.newline();
  }

 private:
  // Valid until the next call.
  std::string_view clean(std::string_view text) { return forbidden_.clean(text, scratch_); }
  // Element text, escaped, the characters XML forbids dropped.
  void text(std::string_view text) {
    if (!w_.try_plain_text(text)) w_.text(clean(text));
  }

  void trans_unit(const XliffUnitPlan& unit, const XliffEntryPair& pair, std::size_t depth) {
    UnitContentBuffers& content = content_;
    content.prepare(unit, pair, is_source_, locale_, target_, diagnostics_);
    w_.indent(depth);
    // Ids hold id characters only.
    w_.raw("<trans-unit id=\"");
    w_.raw(unit.id);
    if (unit.label) {
      w_.raw("\" resname=\"");
      if (!w_.try_plain_attribute_value(*unit.label)) w_.attribute_value(clean(*unit.label));
    }
    w_.raw("\">\n");
    if (const std::string_view made = content.source_markup(); !made.empty()) {
      w_.indent(depth + 1);
      w_.raw(made);
    } else {
      this->content("source", std::nullopt, content.source(), depth + 1);
    }
    if (!is_source_) {
      if (content.has_target()) {
        this->content("target", "translated", content.target(), depth + 1);
      } else {
        w_.indent(depth + 1);
        w_.raw("<target state=\"needs-translation\"/>\n");
      }
    }
    if (unit.note) note(*unit.note, depth + 1);
    w_.indent(depth);
    w_.raw("</trans-unit>\n");
  }

  void content(std::string_view name, std::optional<std::string_view> state, const UnitInline& in,
               std::size_t depth) {
    w_.indent(depth);
    write_xliff1_content(w_, name, state, in, [&](std::string_view text) { return clean(text); });
  }

  void note(std::string_view text, std::size_t depth) {
    w_.indent(depth);
    w_.raw("<note>");
    this->text(text);
    w_.raw("</note>\n");
  }

  XmlLayout& w_;
  bool is_source_;
  std::string_view locale_;
  const TargetConfig& target_;
  DiagnosticSink diagnostics_;
  XmlTextDropper forbidden_;
  std::string scratch_;
  XliffEntryPlan plan_;
  UnitContentBuffers content_;
};

void write_xliff1_document(PieceFile& file, const CompiledProject& project, const TargetConfig& target,
                           std::string_view locale, bool is_source, std::span<const XliffEntryPair> pairs,
                           const XliffBaseIds* bases, DiagnosticSink diagnostics) {
  const std::string source_locale = project.source_locale.to_string();
  XmlLayout w;
  w.reserve_for(file, estimated_size(pairs));
  write_header(w);
  w.start("xliff", {{"xmlns", "urn:oasis:names:tc:xliff:document:1.2"}, {"version", "1.2"}});
  w.newline();
  w.indent(1);
  w.start("file", {{"original", "messages"},
                   {"source-language", source_locale},
                   {"target-language", locale, !is_source},
                   {"datatype", "plaintext"}});
  w.newline();
  w.indent(2);
  w.start("body");
  w.newline();
  XliffIds ids;
  prepare_ids(ids, pairs, bases);
  Xliff1Writer writer(w, is_source, locale, target, diagnostics);
  EntryPrefetcher prefetcher;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    prefetch_ahead(pairs, i, prefetcher, ids);
    writer.entry(pairs[i], ids);
    w.hand_on(file);
  }
  w.indent(2);
  w.end("body");
  w.newline();
  w.indent(1);
  w.end("file");
  w.newline();
  w.end("xliff");
  w.newline();
  w.finish_into(file);
}

// ---- XLIFF 2 ----

// <name>content</name> and a line break: a unit's source or target. `clean` as for XLIFF 1.2.
template <class Clean>
void write_xliff2_content(XmlLayout& w, std::string_view name, const UnitInline& in, Clean&& clean) {
  w.raw("<");
  w.raw(name);
  w.raw(in.needs_preserve() ? " xml:space=\"preserve\">" : ">");
  in.each([&](std::string_view text) { write_cp_text(w, text); },
          [&](const InlinePlaceholder& placeholder) {
            w.raw("<ph id=\"");
            placeholder.numbered ? w.raw(placeholder.id) : w.attribute_value(placeholder.id);
            w.raw("\" dataRef=\"");
            placeholder.numbered ? w.raw(placeholder.data_ref) : w.attribute_value(placeholder.data_ref);
            w.raw("\" equiv=\"");
            if (!w.try_plain_attribute_value(placeholder.display_text)) w.attribute_value(clean(placeholder.display_text));
            w.raw("\"/>");
          });
  w.raw("</");
  w.raw(name);
  w.raw(">\n");
}

class Xliff2Writer {
 public:
  Xliff2Writer(XmlLayout& w, bool is_source, std::string_view locale, const TargetConfig& target,
               DiagnosticSink diagnostics)
      : w_(w), is_source_(is_source), locale_(locale), target_(target), diagnostics_(diagnostics),
        forbidden_(target, locale, diagnostics) {}

  void entry(const XliffEntryPair& pair, XliffIds& ids) {
    XliffEntryPlan& plan = plan_;
    plan_xliff_units(*pair.source, pair.target, is_source_, target_, ids, plan, pair.base);
    forbidden_.begin(pair.target ? *pair.target : *pair.source);
    if (!plan.is_group) {
      unit(plan.units.front(), pair, 2);
      return;
    }
    w_.indent(2);
    w_.start("group", {{"id", plan.group_id}, {"name", clean(plan.group_label)}});
    w_.newline();
    if (plan.group_note) notes(*plan.group_note, 3);
    for (const XliffUnitPlan& u : plan.units) unit(u, pair, 3);
    w_.indent(2);
    w_.end("group");
    w_.newline();
  }

 private:
  // Valid until the next call.
  std::string_view clean(std::string_view text) { return forbidden_.clean(text, scratch_); }
  // Element text, escaped, the characters XML forbids dropped.
  void text(std::string_view text) {
    if (!w_.try_plain_text(text)) w_.text(clean(text));
  }

  void unit(const XliffUnitPlan& unit, const XliffEntryPair& pair, std::size_t depth) {
    UnitContentBuffers& content = content_;
    content.prepare(unit, pair, is_source_, locale_, target_, diagnostics_);
    w_.indent(depth);
    // Ids hold id characters only.
    w_.raw("<unit id=\"");
    w_.raw(unit.id);
    if (unit.label) {
      w_.raw("\" name=\"");
      if (!w_.try_plain_attribute_value(*unit.label)) w_.attribute_value(clean(*unit.label));
    }
    w_.raw("\">\n");
    if (unit.note) notes(*unit.note, depth + 1);
    if (content.has_data()) {
      w_.indent(depth + 1);
      w_.raw("<originalData>\n");
      // The flat content's data ids are d1, d2, ...: nothing to escape.
      const bool numbered = content.is_flat;
      content.each_data([&](std::string_view data_ref, std::string_view code) {
        w_.indent(depth + 2);
        w_.raw("<data id=\"");
        numbered ? w_.raw(data_ref) : w_.attribute_value(data_ref);
        w_.raw(needs_space_preserve(code) ? "\" xml:space=\"preserve\">" : "\">");
        write_cp_text(w_, code);
        w_.raw("</data>\n");
      });
      w_.indent(depth + 1);
      w_.raw("</originalData>\n");
    }
    w_.indent(depth + 1);
    const bool translated = content.has_target();
    w_.raw(is_source_ ? "<segment>\n" : translated ? "<segment state=\"translated\">\n" : "<segment state=\"initial\">\n");
    if (const std::string_view made = content.source_markup(); !made.empty()) {
      w_.indent(depth + 2);
      w_.raw(made);
    } else {
      this->content("source", content.source(), depth + 2);
    }
    if (translated) this->content("target", content.target(), depth + 2);
    w_.indent(depth + 1);
    w_.raw("</segment>\n");
    w_.indent(depth);
    w_.raw("</unit>\n");
  }

  void content(std::string_view name, const UnitInline& in, std::size_t depth) {
    w_.indent(depth);
    write_xliff2_content(w_, name, in, [&](std::string_view text) { return clean(text); });
  }

  void notes(std::string_view text, std::size_t depth) {
    w_.indent(depth);
    w_.raw("<notes>\n");
    w_.indent(depth + 1);
    w_.raw("<note category=\"description\">");
    this->text(text);
    w_.raw("</note>\n");
    w_.indent(depth);
    w_.raw("</notes>\n");
  }

  XmlLayout& w_;
  bool is_source_;
  std::string_view locale_;
  const TargetConfig& target_;
  DiagnosticSink diagnostics_;
  XmlTextDropper forbidden_;
  std::string scratch_;
  XliffEntryPlan plan_;
  UnitContentBuffers content_;
};

void write_xliff2_document(PieceFile& file, const CompiledProject& project, const TargetConfig& target,
                           std::string_view version, std::string_view locale, bool is_source,
                           std::span<const XliffEntryPair> pairs, const XliffBaseIds* bases,
                           DiagnosticSink diagnostics) {
  const std::string source_locale = project.source_locale.to_string();
  // 2.1 still uses the 2.0 namespace; the 2.2 core schema only accepts its own.
  const std::string_view xmlns =
      version == "2.2" ? "urn:oasis:names:tc:xliff:document:2.2" : "urn:oasis:names:tc:xliff:document:2.0";
  XmlLayout w;
  w.reserve_for(file, estimated_size(pairs));
  write_header(w);
  w.start("xliff", {{"xmlns", xmlns},
                    {"version", version},
                    {"srcLang", source_locale},
                    {"trgLang", locale, !is_source}});
  w.newline();
  w.indent(1);
  w.start("file", {{"id", "messages"}});
  w.newline();
  if (pairs.empty()) {
    // The schema wants a unit or a group in every file.
    w.indent(2);
    w.empty("group", {{"id", "empty"}});
    w.newline();
  }
  XliffIds ids;
  prepare_ids(ids, pairs, bases);
  Xliff2Writer writer(w, is_source, locale, target, diagnostics);
  EntryPrefetcher prefetcher;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    prefetch_ahead(pairs, i, prefetcher, ids);
    writer.entry(pairs[i], ids);
    w.hand_on(file);
  }
  w.indent(1);
  w.end("file");
  w.newline();
  w.end("xliff");
  w.newline();
  w.finish_into(file);
}

}  // namespace

std::string render_xliff_equiv(const Expression& expression) {
  std::string out;
  append_xliff_equiv(out, expression);
  return out;
}

namespace {

std::vector<XliffPiece> segments(const SplicedPattern& pattern, const FlatEntry& entry, std::string_view locale,
                                 const TargetConfig& target, const DiagnosticSink* diagnostics) {
  std::vector<XliffPiece> pieces;
  PieceSink sink{pieces};
  render_spliced_into(pattern, entry, locale, target, InlineWarnings{diagnostics, nullptr}, sink);
  return pieces;
}

}  // namespace

void render_xliff_inline(std::span<const PatternElement> pattern, const FlatEntry& entry, std::string_view locale,
                         const TargetConfig& target, DiagnosticSink diagnostics, std::vector<XliffPiece>& pieces) {
  PieceSink sink{pieces};
  render_inline_into(pattern, entry, locale, target, InlineWarnings{&diagnostics, nullptr}, sink);
}

std::vector<XliffPiece> build_xliff_segments(const SplicedPattern& pattern, const FlatEntry& entry,
                                             std::string_view locale, const TargetConfig& target,
                                             DiagnosticSink diagnostics) {
  return segments(pattern, entry, locale, target, &diagnostics);
}

bool needs_space_preserve(std::string_view text) {
  SpaceScan scan;
  scan.text(text);
  return scan.result();
}

bool segments_need_preserve(std::span<const XliffMappedPiece> pieces) {
  SpaceScan scan;
  for (const XliffMappedPiece& piece : pieces) {
    if (const auto* text = std::get_if<std::string>(&piece)) {
      scan.text(*text);
    } else {
      scan.letter();
    }
  }
  return scan.result();
}

void push_xliff_id_chars(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_xliff_id_char(c)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '_';
    // One "_" per character: skip the continuation bytes of a multi-byte sequence.
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length > 1) i += length - 1;
    }
  }
}

std::string_view XliffIds::copy(std::string_view text) {
  if (blocks_.empty() || block_used_ + text.size() > block_size_) {
    constexpr std::size_t kBlock = 64 * 1024;
    block_size_ = std::max(kBlock, text.size());
    blocks_.push_back(std::make_unique<char[]>(block_size_));
    block_used_ = 0;
  }
  char* at = blocks_.back().get() + block_used_;
  std::copy(text.begin(), text.end(), at);
  block_used_ += text.size();
  return std::string_view(at, text.size());
}

void XliffIds::reserve(std::size_t count) {
  std::size_t size = 16;
  while (2 * size < 3 * count) size *= 2;
  if (ids_.capacity() < count) ids_.reserve(count);
  if (size <= slots_.size()) return;
  std::vector<Slot, IndexAllocator<Slot>> old = std::exchange(slots_, std::vector<Slot, IndexAllocator<Slot>>(size));
  for (const Slot& taken : old) {
    if (taken.id == 0) continue;
    std::size_t i = taken.hash & (size - 1);
    while (slots_[i].id != 0) i = (i + 1) & (size - 1);
    slots_[i] = taken;
  }
}

std::uint64_t XliffIds::hash(std::string_view text) {
  // Eight bytes at a time, each word mixed in by a multiply: ids are short.
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  std::uint64_t h = text.size() * kMul;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  if (i < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + i, text.size() - i);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  return h ^ (h >> 32);
}

XliffIds::Slot& XliffIds::slot(std::string_view id, std::uint64_t hash) {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.id == 0) return s;
    if (s.hash != static_cast<std::uint32_t>(hash)) continue;
    const Id& taken = ids_[s.id - 1];
    if (taken.size == id.size() && std::memcmp(taken.data, id.data(), id.size()) == 0) return s;
  }
}

void XliffIds::insert(Slot& free, std::string_view id, std::uint64_t hash) {
  ids_.push_back({id.data() != nullptr ? id.data() : "", static_cast<std::uint32_t>(id.size()), 0});
  free.hash = static_cast<std::uint32_t>(hash);
  free.id = static_cast<std::uint32_t>(ids_.size());
}

std::string_view XliffIds::take(std::string_view base, bool stable) {
  if (3 * (ids_.size() + 2) > 2 * slots_.size()) reserve(std::max<std::size_t>(ids_.size() + 2, slots_.size()));
  const std::uint64_t h = hash_of(base);
  // An index, as the ids move when one is added; none for a shared base, whose numbers are tried
  // from 2 on (those before the first free one are all taken either way).
  std::optional<std::size_t> base_id;
  std::uint32_t first = 2;
  if (const std::optional<std::uint32_t> entry = bases_ != nullptr ? bases_->find(base, h) : std::nullopt) {
    if (taken_[*entry] == 0) {
      taken_[*entry] = 1;
      return bases_->base(*entry);
    }
  } else {
    Slot& found = slot(base, h);
    if (found.id == 0) {
      const std::string_view id = stable ? base : copy(base);
      insert(found, id, h);
      return id;
    }
    base_id = found.id - 1;
    first = std::max<std::uint32_t>(ids_[*base_id].last + 1, 2);
  }
  std::string candidate;
  for (std::uint32_t n = first;; ++n) {
    candidate.assign(base).append("_").append(std::to_string(n));
    const std::uint64_t ch = hash(candidate);
    if (const std::optional<std::uint32_t> entry = bases_ != nullptr ? bases_->find(candidate, ch) : std::nullopt) {
      if (taken_[*entry] != 0) continue;
      taken_[*entry] = 1;
      if (base_id) ids_[*base_id].last = n;
      return bases_->base(*entry);
    }
    Slot& free = slot(candidate, ch);
    if (free.id == 0) {
      if (base_id) ids_[*base_id].last = n;
      const std::string_view id = copy(candidate);
      insert(free, id, ch);
      return id;
    }
  }
}

void XliffIds::share(const XliffBaseIds& bases) {
  bases_ = &bases;
  taken_.assign(bases.size(), 0);
}

std::string_view XliffIds::take_base(std::uint32_t entry) {
  if (bases_->unique(entry) && taken_[entry] == 0) {
    taken_[entry] = 1;
    return bases_->base(entry);
  }
  return take(bases_->base(entry), true);
}

void XliffBaseIds::build(std::size_t entries, std::span<const std::pair<std::string_view, std::uint32_t>> keys) {
  bases_.assign(entries, std::string_view());
  unique_.assign(entries, 0);
  std::size_t size = 16;
  while (2 * size < 3 * keys.size()) size *= 2;
  slots_.assign(size, Slot{});
  // Sixteen bits per slot of the table: few ids that are no base reach it.
  filter_.assign(std::max<std::size_t>(size / 4, 16), 0);
  const std::size_t mask = size - 1;
  for (const auto& [key, entry] : keys) {
    std::string_view base = key;
    if (!is_xliff_id(key)) {
      std::string& made = made_.emplace_back();
      push_xliff_id_chars(key, made);
      if (made.empty()) made = "unit";
      base = made;
    }
    bases_[entry] = base;
    const std::uint64_t h = XliffIds::hash(base);
    const std::size_t bit = (h >> 32) & (64 * filter_.size() - 1);
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.entry == 0) {
        slot = {static_cast<std::uint32_t>(h), entry + 1};
        unique_[entry] = 1;
        break;
      }
      if (slot.hash == static_cast<std::uint32_t>(h) && bases_[slot.entry - 1] == base) {
        unique_[slot.entry - 1] = 0;
        break;
      }
    }
  }
}

std::optional<std::uint32_t> XliffBaseIds::find(std::string_view id, std::uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::size_t bit = (hash >> 32) & (64 * filter_.size() - 1);
  if ((filter_[bit / 64] >> (bit % 64) & 1) == 0) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == 0) return std::nullopt;
    if (slot.hash != static_cast<std::uint32_t>(hash) || !same_text(bases_[slot.entry - 1], id)) continue;
    if (unique_[slot.entry - 1] == 0) return std::nullopt;
    return slot.entry - 1;
  }
}

namespace {

// The id of a key whose bytes outlive `used_ids` (with `stable`) or not.
std::string_view unique_id(std::string_view key, XliffIds& used_ids, bool stable) {
  if (is_xliff_id(key)) return used_ids.take(key, stable);
  std::string base;
  base.reserve(key.size());
  push_xliff_id_chars(key, base);
  if (base.empty()) base = "unit";
  return used_ids.take(base, false);
}

}  // namespace

std::string_view xliff_unique_id(std::string_view key, XliffIds& used_ids) { return unique_id(key, used_ids, false); }

void plan_xliff_units(const FlatEntry& source, const FlatEntry* target, bool is_source, const TargetConfig& config,
                      XliffIds& used_ids, XliffEntryPlan& plan, std::uint32_t base) {
  const bool shared = base != XliffEntryPair::kNoBase && used_ids.shares();
  plan.is_group = false;
  plan.group_id = {};
  plan.group_label = {};
  plan.group_note.reset();
  plan.units.clear();
  std::optional<std::string_view> note;
  if (config.include_comments) {
    if (target != nullptr && target->comment) {
      note = *target->comment;
    } else if (source.comment) {
      note = *source.comment;
    }
  }
  const FlatEntry& primary = target != nullptr ? *target : source;
  const bool translated = target != nullptr && !is_source;
  const std::optional<std::size_t> at = first_select(primary.pattern);
  if (!at) {
    XliffUnitPlan& unit = plan.units.emplace_back();
    unit.id = shared ? used_ids.take_base(base) : unique_id(primary.key, used_ids, true);
    unit.note = note;
    unit.source = whole(source.pattern);
    if (translated) unit.target = whole(target->pattern);
    return;
  }
  plan.is_group = true;
  const bool key_is_id = is_xliff_id(primary.key);
  plan.group_id = shared     ? used_ids.take_base(base)
                  : key_is_id ? used_ids.take(primary.key, true)
                              : unique_id(primary.key, used_ids, true);
  plan.group_label = primary.key;
  plan.group_note = note;
  const auto& variants = primary.pattern[*at].as<Select>().variants;
  const std::optional<std::size_t> source_at = translated ? first_select(source.pattern) : std::nullopt;
  plan.units.reserve(variants.size());
  // Each unit's key is the group's, a dot and the variant's key: an id when the group's key is
  // one and the variant's holds id characters only.
  std::string& unit_key = plan.unit_key;
  unit_key.assign(primary.key);
  unit_key += '.';
  const std::size_t prefix = unit_key.size();
  for (const Variant& variant : variants) {
    XliffUnitPlan& unit = plan.units.emplace_back();
    const std::string_view value = variant.key.value;
    unit_key.resize(prefix);
    unit_key.append(value);
    unit.id = key_is_id && (value.empty() || is_xliff_id(value)) ? used_ids.take(unit_key, false)
                                                                  : xliff_unique_id(unit_key, used_ids);
    unit.label = variant.key.value;
    const SplicedPattern expanded = spliced(primary.pattern, *at, &variant);
    if (translated) {
      unit.target = expanded;
      if (source_at) {
        const auto& source_variants = source.pattern[*source_at].as<Select>().variants;
        unit.source = spliced(source.pattern, *source_at, answering_variant(source_variants, variant.key));
      } else {
        unit.source = whole(source.pattern);
      }
    } else {
      unit.source = expanded;
    }
  }
}

namespace {

// Lays out the made source's element with `write` (write(w, inline, clean)), unless a character
// XML forbids stands in a text the writer cleans: dropping it warns with the translation's key.
template <class Write>
bool lay_out_made_source(XmlLayout& w, const XliffMadeSource& made, const Write& write) {
  // Numbered only when its placeholders are few enough; a unit of more is written the other way.
  if (made.placeholders > FlatUnitContent::kLinearPlaceholders) return false;
  bool allowed = true;
  const auto clean = [&](std::string_view text) {
    if (find_xml_forbidden(text)) allowed = false;
    return text;
  };
  write(w, UnitInline{true, made.arena(), made.pieces(), {}}, clean);
  return allowed;
}

bool lay_out_xliff1_source(XmlLayout& w, const XliffMadeSource& made) {
  return lay_out_made_source(w, made, [](XmlLayout& layout, const UnitInline& in, const auto& clean) {
    write_xliff1_content(layout, "source", std::nullopt, in, clean);
  });
}

bool lay_out_xliff2_source(XmlLayout& w, const XliffMadeSource& made) {
  return lay_out_made_source(w, made, [](XmlLayout& layout, const UnitInline& in, const auto& clean) {
    write_xliff2_content(layout, "source", in, clean);
  });
}

}  // namespace

XliffUnitContent prepare_xliff_unit_content(const XliffUnitPlan& unit, const FlatEntry& source,
                                            const FlatEntry* target, bool is_source, std::string_view locale,
                                            const TargetConfig& config, DiagnosticSink diagnostics) {
  XliffUnitContent content;
  // Beside a translation the source's warnings are reported with the source locale's own file.
  const bool keep_source_warnings = is_source || !unit.target;
  std::vector<XliffPiece> source_pieces =
      segments(unit.source, source, locale, config, keep_source_warnings ? &diagnostics : nullptr);
  XliffPlaceholderState numbering;
  content.source = xliff_placeholder_map(numbering, std::move(source_pieces));
  if (unit.target && target != nullptr) {
    content.target =
        xliff_placeholder_map(numbering, build_xliff_segments(*unit.target, *target, locale, config, diagnostics));
  }
  content.data = std::move(numbering.data_entries);
  return content;
}

Result<TargetOutput> emit_xliff_v1(const CompiledProject& project, const TargetConfig& target) {
  return pair_xliff_entries(project, target, TargetFormat::XliffV1,
                            [&](PieceFile& file, std::string_view locale, bool is_source,
                                std::span<const XliffEntryPair> pairs, const XliffBaseIds* bases,
                                DiagnosticSink diagnostics) {
                              write_xliff1_document(file, project, target, locale, is_source, pairs, bases,
                                                    diagnostics);
                            },
                            lay_out_xliff1_source);
}

Result<TargetOutput> emit_xliff2(const CompiledProject& project, const TargetConfig& target,
                                 std::string_view version, TargetFormat format) {
  return pair_xliff_entries(project, target, format,
                            [&](PieceFile& file, std::string_view locale, bool is_source,
                                std::span<const XliffEntryPair> pairs, const XliffBaseIds* bases,
                                DiagnosticSink diagnostics) {
                              write_xliff2_document(file, project, target, version, locale, is_source, pairs, bases,
                                                    diagnostics);
                            },
                            lay_out_xliff2_source);
}

}  // namespace lingrove
