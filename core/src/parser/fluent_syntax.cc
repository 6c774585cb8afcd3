#include "parser/fluent_syntax.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "model/byte_scan.h"
#include "model/utf8.h"
#include "parser/text_scan.h"

namespace lingrove::fluent {

std::string Comment::text() const {
  // Made at its size: most comments are one line, taken whole.
  if (lines.size() == 1) return std::string(lines.front());
  std::size_t size = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string_view line : lines) size += line.size();
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string_view TextStore::keep(std::string_view text) {
  if (text.empty()) return {};
  constexpr std::size_t kChunkSize = 16 * 1024;
  if (text.size() > free_size_) {
    if (text.size() > kChunkSize / 4) {
      // A large text gets a chunk of its own, so the current chunk's free space is not wasted.
      chunks_.push_back(std::unique_ptr<char[]>(new char[text.size()]));
      std::memcpy(chunks_.back().get(), text.data(), text.size());
      return {chunks_.back().get(), text.size()};
    }
    chunks_.push_back(std::unique_ptr<char[]>(new char[kChunkSize]));
    free_ = chunks_.back().get();
    free_size_ = kChunkSize;
  }
  std::memcpy(free_, text.data(), text.size());
  std::string_view kept(free_, text.size());
  free_ += text.size();
  free_size_ -= text.size();
  return kept;
}

namespace {

constexpr bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The bytes that continue an identifier, one lookup each: ids, names and keys are much of what the
// parser reads byte by byte.
constexpr std::array<bool, 256> kIdChars = [] {
  std::array<bool, 256> chars{};
  for (int c = 0; c < 256; ++c) chars[static_cast<std::size_t>(c)] = is_letter(c) || is_digit(c) || c == '_' || c == '-';
  return chars;
}();
bool is_id_char(int c) { return c >= 0 && kIdChars[static_cast<std::size_t>(c)]; }
bool is_entry_start(int c) { return is_letter(c) || c == '-' || c == '#'; }

bool is_function_name(std::string_view id) {
  if (id.empty() || !(id[0] >= 'A' && id[0] <= 'Z')) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-'; });
}


std::string quoted(std::string_view text) {
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

// One piece of a pattern before dedentation: a run of text on one line, the line breaks and
// indentation before a continuation line, or a placeable.
enum class PieceKind : std::uint8_t { Text, Indent, Placeable };
struct Piece {
  PieceKind kind;
  std::size_t a;  // Text: offset. Indent: number of line breaks. Placeable: index into the stack.
  std::size_t b;  // Text: length. Indent: number of spaces.
};

}  // namespace

class EntryReader::Parser {
 public:
  explicit Parser(std::string_view text, std::size_t start = 0, std::size_t stop = std::string_view::npos)
      : src_(text), s_(text.data()), n_(text.size()), stop_(stop) {
    pos_ = std::min(start, n_);
    if (pos_ == 0 && n_ >= 3 && std::memcmp(s_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
  }

  bool ended_at_stop() const { return ended_at_stop_; }

  // A comment is handed out only once the entry after it is known, because that entry may
  // continue the comment or take it as its own.
  //
  // The entry stays in the queue, handed out by reference, until the next call.
  Entry* next() {
    if (handed_ > 0) {
      keep_storage(queue_.front());
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(handed_));
      handed_ = 0;
    }
    for (;;) {
      if (!queue_.empty() && (queue_.size() > 1 || done_ || !std::holds_alternative<Comment>(queue_.front().value))) {
        handed_ = 1;
        return &queue_.front();
      }
      if (done_) return nullptr;
      read_entry();
    }
  }

  std::vector<ParseError> errors;
  TextStore store;

 private:
  // The element list of a message handed out (and not moved from) serves the next message's
  // value: most entries are messages, each of which would otherwise allocate one again.
  void keep_storage(Entry& entry) {
    constexpr std::size_t kKeep = 64;
    auto* message = std::get_if<Message>(&entry.value);
    if (message == nullptr || !message->value || spare_elements_.capacity() != 0) return;
    std::vector<PatternElement>& elements = message->value->elements;
    if (elements.capacity() > kKeep) return;
    elements.clear();
    spare_elements_.swap(elements);
  }

  void read_entry() {
    skip_blank_block();
    if (pos_ >= n_ || pos_ >= stop_) {
      ended_at_stop_ = pos_ == stop_;
      done_ = true;
      return;
    }
    const std::size_t start = pos_;
    error_.reset();
    depth_ = 0;
    std::optional<ParseError> attribute_error = std::exchange(attribute_error_, std::nullopt);
    if (parse_entry(start)) return;
    // The junk of an attribute that ended the entry before it (its line cannot start an entry)
    // is reported with the attribute's own error; so is an entry left with neither value nor
    // attributes by it.
    if (attribute_error && error_->kind == ErrorKind::ExpectedEntryStart) error_ = std::move(attribute_error);
    if (attribute_error_ && error_->kind == ErrorKind::ExpectedMessageValue) error_ = std::move(attribute_error_);
    attribute_error_.reset();
    const std::size_t end = junk_end(start, error_->offset);
    queue_.emplace_back(Span{start, end}, Junk{view(start, end)});
    errors.push_back(std::move(*error_));
    pieces_.clear();
    placeables_.clear();
    pos_ = end;
  }

  // --- characters -------------------------------------------------------------------------

  int at(std::size_t p) const { return p < n_ ? static_cast<unsigned char>(s_[p]) : -1; }
  int cur() const { return at(pos_); }
  std::string_view view(std::size_t begin, std::size_t end) const { return {s_ + begin, end - begin}; }

  // A real line break (LF or CRLF) at p; the end of the text is not one.
  bool newline_at(std::size_t p) const {
    return p < n_ && (s_[p] == '\n' || (s_[p] == '\r' && p + 1 < n_ && s_[p + 1] == '\n'));
  }
  std::size_t after_newline(std::size_t p) const { return s_[p] == '\r' ? p + 2 : p + 1; }
  std::size_t skip_blank_inline(std::size_t p) const {
    while (p < n_ && s_[p] == ' ') ++p;
    return p;
  }
  // Spaces and line breaks.
  std::size_t skip_blank(std::size_t p) const {
    for (;;) {
      if (p < n_ && s_[p] == ' ') {
        ++p;
      } else if (newline_at(p)) {
        p = after_newline(p);
      } else {
        return p;
      }
    }
  }

  void skip_blank_block() {
    for (;;) {
      const std::size_t p = skip_blank_inline(pos_);
      if (p >= n_) {
        pos_ = n_;
        return;
      }
      if (!newline_at(p)) return;
      pos_ = after_newline(p);
    }
  }

  std::string_view identifier() {
    const std::size_t start = pos_;
    pos_ = scan_word_bytes<'_', '-'>(src_, pos_);
    return view(start, pos_);
  }

  bool fail(ErrorKind kind, std::size_t offset, std::string message) {
    if (!error_) error_ = ParseError{kind, offset, std::move(message)};
    return false;
  }

  // Where the junk of an entry that failed at error_at ends: at the first line that may start an
  // entry, searching from the line of the error, so that an entry on the line after an unclosed
  // placeable survives while the lines the broken entry consumed stay in the junk.
  std::size_t junk_end(std::size_t start, std::size_t error_at) const {
    std::size_t from = start;
    const std::size_t last_break = src_.rfind('\n', std::min(error_at, n_ - 1));
    if (last_break != std::string_view::npos && last_break > start) from = last_break;
    for (std::size_t p = from;;) {
      const void* found = std::memchr(s_ + p, '\n', n_ - p);
      if (found == nullptr) return n_;
      const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(found) - s_);
      if (i + 1 >= n_) return n_;
      if (is_entry_start(static_cast<unsigned char>(s_[i + 1]))) return i + 1;
      p = i + 1;
    }
  }

  // --- entries ----------------------------------------------------------------------------

  bool parse_entry(std::size_t start) {
    const int c = at(start);
    if (c == '#') return parse_comment(start);
    if (c == '-') return parse_term(start);
    if (is_letter(c)) return parse_message(start);
    return fail(ErrorKind::ExpectedEntryStart, start,
                "expected a message, a term or a comment at the start of the line");
  }

  bool parse_comment(std::size_t start) {
    std::size_t p = start;
    int hashes = 0;
    while (p < n_ && s_[p] == '#' && hashes < 3) {
      ++p;
      ++hashes;
    }
    std::string_view line;
    if (p < n_ && s_[p] == ' ') {
      const std::size_t begin = p + 1;
      const void* found = std::memchr(s_ + begin, '\n', n_ - begin);
      const std::size_t eol = found ? static_cast<std::size_t>(static_cast<const char*>(found) - s_) : n_;
      const std::size_t end = (eol < n_ && eol > begin && s_[eol - 1] == '\r') ? eol - 1 : eol;
      line = view(begin, end);
      if (auto bad = find_invalid_utf8(line)) {
        return fail(ErrorKind::InvalidUtf8, begin + *bad, "invalid UTF-8 byte sequence");
      }
      p = eol < n_ ? eol + 1 : n_;
    } else if (p >= n_ || newline_at(p)) {
      p = p < n_ ? after_newline(p) : n_;
    } else if (s_[p] == '#') {
      return fail(ErrorKind::ExpectedCommentSpace, p, "a comment starts with at most three '#'");
    } else {
      return fail(ErrorKind::ExpectedCommentSpace, p, "expected a space or a line end after '#'");
    }
    pos_ = p;
    const CommentLevel level =
        hashes == 1 ? CommentLevel::Comment : hashes == 2 ? CommentLevel::Group : CommentLevel::Resource;
    if (!queue_.empty()) {
      Entry& last = queue_.back();
      auto* previous = std::get_if<Comment>(&last.value);
      if (previous != nullptr && previous->level == level && last.span.end == start) {
        previous->lines.push_back(line);
        last.span.end = p;
        return true;
      }
    }
    queue_.emplace_back(Span{start, p}, Comment{level, {line}});
    return true;
  }

  bool parse_message(std::size_t start) {
    Message message;
    pos_ = start;
    message.id = identifier();
    pos_ = skip_blank_inline(pos_);
    if (cur() != '=') return fail(ErrorKind::ExpectedToken, pos_, "expected '=' after the message id");
    pos_ = skip_blank_inline(pos_ + 1);
    Pattern value;
    value.elements.swap(spare_elements_);
    if (!parse_pattern(value) || !parse_attributes(message.attributes) || !finish_entry()) return false;
    if (!value.elements.empty()) {
      message.value = std::move(value);
    } else if (message.attributes.empty()) {
      return fail(ErrorKind::ExpectedMessageValue, start,
                  "message " + quoted(message.id) + " has neither a value nor attributes");
    }
    push_entry(start, std::move(message));
    return true;
  }

  bool parse_term(std::size_t start) {
    Term term;
    pos_ = start + 1;
    if (!is_letter(cur())) return fail(ErrorKind::ExpectedIdentifier, pos_, "expected a term name after '-'");
    term.id = identifier();
    pos_ = skip_blank_inline(pos_);
    if (cur() != '=') return fail(ErrorKind::ExpectedToken, pos_, "expected '=' after the term id");
    pos_ = skip_blank_inline(pos_ + 1);
    if (!parse_pattern(term.value) || !parse_attributes(term.attributes) || !finish_entry()) return false;
    if (term.value.elements.empty()) {
      return fail(ErrorKind::ExpectedTermValue, start, "term " + quoted("-" + std::string(term.id)) + " has no value");
    }
    push_entry(start, std::move(term));
    return true;
  }

  // A "#" comment that ends right where the entry starts belongs to the entry.
  template <class Node>
  void push_entry(std::size_t start, Node node) {
    if (!queue_.empty()) {
      Entry& last = queue_.back();
      auto* comment = std::get_if<Comment>(&last.value);
      if (comment != nullptr && comment->level == CommentLevel::Comment && last.span.end == start) {
        node.comment = std::move(*comment);
        last.span = {start, pos_};
        last.value.template emplace<Node>(std::move(node));
        return;
      }
    }
    queue_.emplace_back(Span{start, pos_}, std::move(node));
  }

  bool finish_entry() {
    if (pos_ >= n_) return true;
    if (newline_at(pos_)) {
      pos_ = after_newline(pos_);
      return true;
    }
    if (s_[pos_] == '}') return fail(ErrorKind::UnbalancedClosingBrace, pos_, "unbalanced closing brace '}' in text");
    return fail(ErrorKind::ExpectedToken, pos_, "expected a line end");
  }

  // An attribute that does not parse ends the entry before its line, as the grammar's Attribute*
  // stops there: the entry keeps its value and earlier attributes, and the attribute's lines
  // become junk of their own, reported with the attribute's error.
  bool parse_attributes(std::vector<Attribute>& attributes) {
    for (;;) {
      if (!newline_at(pos_)) return true;
      const std::size_t line_end = pos_;
      const std::size_t p = skip_blank(pos_);
      if (at(p) != '.') return true;
      const std::size_t pieces = pieces_.size();
      const std::size_t placeables = placeables_.size();
      const std::size_t depth = depth_;
      Attribute attribute;
      if (parse_attribute(p, attribute)) {
        attributes.push_back(std::move(attribute));
        continue;
      }
      pieces_.resize(pieces);
      placeables_.resize(placeables);
      depth_ = depth;
      attribute_error_ = std::move(error_);
      error_.reset();
      pos_ = line_end;
      return true;
    }
  }

  bool parse_attribute(std::size_t dot, Attribute& attribute) {
    pos_ = dot + 1;
    if (!is_letter(cur())) return fail(ErrorKind::ExpectedIdentifier, pos_, "expected an attribute name after '.'");
    attribute.id = identifier();
    pos_ = skip_blank_inline(pos_);
    if (cur() != '=') return fail(ErrorKind::ExpectedToken, pos_, "expected '=' after the attribute name");
    pos_ = skip_blank_inline(pos_ + 1);
    const std::size_t value_at = pos_;
    if (!parse_pattern(attribute.value)) return false;
    if (attribute.value.elements.empty()) {
      return fail(ErrorKind::ExpectedValue, value_at, "attribute " + quoted("." + std::string(attribute.id)) + " has no value");
    }
    return true;
  }

  // --- patterns ---------------------------------------------------------------------------

  // Reads pattern elements up to a line end that no continuation line follows, a closing brace
  // or the end of the text. An empty pattern is not an error here; the caller decides.
  bool parse_pattern(Pattern& out) {
    const std::size_t piece_base = pieces_.size();
    const std::size_t placeable_base = placeables_.size();
    for (;;) {
      const int c = cur();
      if (c < 0 || c == '}') break;
      if (c == '{') {
        Placeable placeable;
        if (!parse_placeable(placeable)) return false;
        pieces_.push_back({PieceKind::Placeable, placeables_.size(), 0});
        placeables_.push_back(std::move(placeable));
        continue;
      }
      if (newline_at(pos_)) {
        if (!continue_pattern()) break;
        continue;
      }
      const std::size_t start = pos_;
      if (!scan_text()) return false;
      pieces_.push_back({PieceKind::Text, start, pos_ - start});
    }
    build_pattern(out, piece_base, placeable_base);
    return true;
  }

  // At a line break: whether the next non-blank line continues the pattern (indented text that
  // does not start with '[', '*', '.' or '}', or a placeable, indented or not). If it does, its
  // line breaks and indentation become a piece and the position moves to the line's content.
  bool continue_pattern() {
    std::size_t line = pos_;
    std::size_t breaks = 0;
    std::size_t content;
    for (;;) {
      line = after_newline(line);
      ++breaks;
      content = skip_blank_inline(line);
      if (!newline_at(content)) break;
      line = content;
    }
    if (content >= n_) return false;
    const char c = s_[content];
    const std::size_t indent = content - line;
    if (c != '{' && (indent == 0 || c == '}' || c == '.' || c == '[' || c == '*')) return false;
    pieces_.push_back({PieceKind::Indent, breaks, indent});
    pos_ = content;
    return true;
  }

  bool scan_text() {
    std::size_t p = pos_;
    for (;;) {
      // A run of plain text ends at a brace, a line end or a byte beyond ASCII (which is checked
      // for well-formed UTF-8 before the run goes on).
      p = scan_to_stop_byte<true, '{', '}', '\n', '\r'>(src_, p);
      if (p >= n_) break;
      const unsigned char c = static_cast<unsigned char>(s_[p]);
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(src_, p);
        if (length == 0) return fail(ErrorKind::InvalidUtf8, p, "invalid UTF-8 byte sequence");
        p += length;
        continue;
      }
      if (c == '\r' && !newline_at(p)) {
        ++p;
        continue;
      }
      break;
    }
    pos_ = p;
    return true;
  }

  // Turns the pieces above the bases into elements: the common indentation of the continuation
  // lines is removed, text and line breaks between placeables are joined into one element, the
  // line breaks before the first line are dropped and spaces after the last text are trimmed.
  void build_pattern(Pattern& out, std::size_t piece_base, std::size_t placeable_base) {
    const std::size_t end = pieces_.size();
    if (end - piece_base == 1 && pieces_[piece_base].kind == PieceKind::Text) {
      // The common case, one line of text: a view of the input, no copy.
      std::string_view text = view(pieces_[piece_base].a, pieces_[piece_base].a + pieces_[piece_base].b);
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      if (!text.empty()) out.elements.emplace_back(TextElement{text});
      pieces_.resize(piece_base);
      return;
    }
    std::size_t common = std::numeric_limits<std::size_t>::max();
    std::size_t placeable_count = 0;
    for (std::size_t i = piece_base; i < end; ++i) {
      if (pieces_[i].kind == PieceKind::Indent) common = std::min(common, pieces_[i].b);
      if (pieces_[i].kind == PieceKind::Placeable) ++placeable_count;
    }
    out.elements.reserve(2 * placeable_count + 1);

    // The text being gathered: a single view as long as nothing else joins it, then the parser's
    // own buffer, so that each text made of several lines does not allocate one.
    std::string& joined = joined_;
    std::string_view single;
    bool have_text = false;
    bool in_joined = false;
    const auto to_joined = [&] {
      if (!in_joined) {
        joined.assign(have_text ? single : std::string_view());
        in_joined = true;
      }
      have_text = true;
    };
    const auto flush = [&] {
      if (!have_text) return;
      out.elements.emplace_back(TextElement{in_joined ? store.keep(joined) : single});
      have_text = false;
      in_joined = false;
    };
    for (std::size_t i = piece_base; i < end; ++i) {
      const Piece& piece = pieces_[i];
      switch (piece.kind) {
        case PieceKind::Text: {
          const std::string_view text = view(piece.a, piece.a + piece.b);
          if (!have_text) {
            single = text;
            have_text = true;
          } else {
            to_joined();
            joined += text;
          }
          break;
        }
        case PieceKind::Indent: {
          const std::size_t breaks = i == piece_base ? 0 : piece.a;
          const std::size_t spaces = piece.b - common;
          if (breaks == 0 && spaces == 0) break;
          to_joined();
          joined.append(breaks, '\n');
          joined.append(spaces, ' ');
          break;
        }
        case PieceKind::Placeable:
          flush();
          out.elements.emplace_back(std::move(placeables_[piece.a]));
          break;
      }
    }
    flush();
    if (!out.elements.empty()) {
      if (auto* last = std::get_if<TextElement>(&out.elements.back())) {
        while (!last->value.empty() && last->value.back() == ' ') last->value.remove_suffix(1);
        if (last->value.empty()) out.elements.pop_back();
      }
    }
    pieces_.resize(piece_base);
    placeables_.resize(placeable_base);
  }

  // --- placeables and expressions ---------------------------------------------------------

  bool enter(std::size_t at_offset) {
    if (depth_ >= kMaxNestingDepth) {
      return fail(ErrorKind::NestingTooDeep, at_offset,
                  "placeables and calls are nested more than " + std::to_string(kMaxNestingDepth) + " levels deep");
    }
    ++depth_;
    return true;
  }

  bool parse_placeable(Placeable& out) {
    if (!enter(pos_)) return false;
    pos_ = skip_blank(pos_ + 1);
    const std::size_t expression_at = pos_;
    InlineExpression inline_expression;
    if (!parse_inline_expression(inline_expression)) return false;
    pos_ = skip_blank(pos_);
    if (cur() == '-' && at(pos_ + 1) == '>') {
      if (!check_selector(inline_expression, expression_at)) return false;
      pos_ = skip_blank_inline(pos_ + 2);
      if (!newline_at(pos_)) {
        return fail(ErrorKind::ExpectedLineEndAfterArrow, pos_, "expected a line break after '->'");
      }
      SelectExpression select{std::move(inline_expression), {}};
      if (!parse_variants(select.variants)) return false;
      if (!newline_at(pos_)) {
        if (cur() == '}') {
          return fail(ErrorKind::ExpectedLineEndBeforeBrace, pos_,
                      "expected a line break before the '}' that closes a select expression");
        }
        return fail(ErrorKind::ExpectedToken, pos_, "expected '}' to close the select expression");
      }
      pos_ = skip_blank(pos_);
      out.expression = std::move(select);
    } else {
      if (const auto* term = std::get_if<TermReference>(&inline_expression); term && term->attribute) {
        return fail(ErrorKind::TermAttributeAsPlaceable, expression_at,
                    "a term attribute can only be used as a selector");
      }
      out.expression = std::move(inline_expression);
    }
    if (cur() != '}') return fail(ErrorKind::ExpectedToken, pos_, "expected '}' to close the placeable");
    ++pos_;
    --depth_;
    return true;
  }

  bool check_selector(const InlineExpression& selector, std::size_t offset) {
    if (const auto* message = std::get_if<MessageReference>(&selector)) {
      if (message->attribute) {
        return fail(ErrorKind::MessageAttributeAsSelector, offset, "a message attribute cannot be a selector");
      }
      return fail(ErrorKind::MessageReferenceAsSelector, offset, "a message reference cannot be a selector");
    }
    if (const auto* term = std::get_if<TermReference>(&selector); term && !term->attribute) {
      return fail(ErrorKind::TermReferenceAsSelector, offset,
                  "a term reference cannot be a selector; select on one of its attributes");
    }
    if (std::holds_alternative<Box<Placeable>>(selector)) {
      return fail(ErrorKind::PlaceableAsSelector, offset, "a placeable cannot be a selector");
    }
    return true;
  }

  bool parse_variants(std::vector<Variant>& variants) {
    bool has_default = false;
    std::size_t first_at = skip_blank(pos_);
    for (;;) {
      if (!newline_at(pos_)) break;
      const std::size_t p = skip_blank(pos_);
      const int c = at(p);
      if (c != '[' && c != '*') break;
      pos_ = p;
      Variant variant;
      if (c == '*') {
        if (has_default) {
          return fail(ErrorKind::MultipleDefaultVariants, pos_, "a select expression can have only one default variant");
        }
        has_default = true;
        variant.is_default = true;
        ++pos_;
        if (cur() != '[') return fail(ErrorKind::ExpectedToken, pos_, "expected '[' after '*'");
      }
      if (!parse_variant_key(variant.key)) return false;
      pos_ = skip_blank_inline(pos_);
      const std::size_t value_at = pos_;
      if (!parse_pattern(variant.value)) return false;
      if (variant.value.elements.empty()) {
        return fail(ErrorKind::ExpectedValue, value_at,
                    "variant " + quoted("[" + std::string(variant.key.value) + "]") + " has no value");
      }
      variants.push_back(std::move(variant));
    }
    if (variants.empty()) {
      return fail(ErrorKind::ExpectedVariant, first_at, "expected a variant such as '*[other] ...' after '->'");
    }
    if (!has_default) {
      return fail(ErrorKind::MissingDefaultVariant, first_at,
                  "a select expression needs one default variant marked with '*'");
    }
    return true;
  }

  bool parse_variant_key(VariantKey& key) {
    pos_ = skip_blank(pos_ + 1);  // past '['
    const int c = cur();
    if (is_digit(c) || c == '-') {
      key.kind = VariantKey::Kind::Number;
      if (!parse_number(key.value)) return false;
    } else if (is_letter(c)) {
      key.kind = VariantKey::Kind::Identifier;
      key.value = identifier();
    } else {
      return fail(ErrorKind::ExpectedVariantKey, pos_, "expected a variant key (an identifier or a number)");
    }
    pos_ = skip_blank(pos_);
    if (cur() != ']') return fail(ErrorKind::ExpectedToken, pos_, "expected ']' after the variant key");
    ++pos_;
    return true;
  }

  bool parse_number(std::string_view& out) {
    const std::size_t start = pos_;
    if (cur() == '-') ++pos_;
    if (!is_digit(cur())) return fail(ErrorKind::ExpectedDigit, pos_, "expected a digit");
    while (is_digit(cur())) ++pos_;
    if (cur() == '.') {
      if (!is_digit(at(pos_ + 1))) {
        return fail(ErrorKind::ExpectedDigit, pos_ + 1, "expected a digit after the decimal point");
      }
      ++pos_;
      while (is_digit(cur())) ++pos_;
    }
    out = view(start, pos_);
    return true;
  }

  bool parse_string(std::string_view& raw) {
    const std::size_t open = pos_;
    std::size_t p = pos_ + 1;
    for (;;) {
      if (p >= n_ || newline_at(p)) return fail(ErrorKind::UnterminatedString, open, "unterminated string literal");
      const unsigned char c = static_cast<unsigned char>(s_[p]);
      if (c == '"') break;
      if (c == '\\') {
        const int escaped = at(p + 1);
        if (escaped == '\\' || escaped == '"') {
          p += 2;
          continue;
        }
        if (escaped == 'u' || escaped == 'U') {
          const std::size_t digits = escaped == 'u' ? 4 : 6;
          for (std::size_t i = 0; i < digits; ++i) {
            if (!is_hex_digit(at(p + 2 + i))) {
              return fail(ErrorKind::InvalidUnicodeEscape, p,
                          escaped == 'u' ? "invalid Unicode escape: '\\u' needs four hexadecimal digits"
                                         : "invalid Unicode escape: '\\U' needs six hexadecimal digits");
            }
          }
          p += 2 + digits;
          continue;
        }
        std::string message = "unknown escape sequence";
        if (escaped > ' ' && escaped < 0x7F) {
          message += " '\\";
          message += static_cast<char>(escaped);
          message += '\'';
        }
        return fail(ErrorKind::UnknownEscape, p, std::move(message));
      }
      if (c >= 0x80) {
        const std::size_t length = utf8_sequence_length(src_, p);
        if (length == 0) return fail(ErrorKind::InvalidUtf8, p, "invalid UTF-8 byte sequence");
        p += length;
        continue;
      }
      ++p;
    }
    raw = view(open + 1, p);
    pos_ = p + 1;
    return true;
  }

  bool parse_attribute_accessor(std::optional<std::string_view>& attribute) {
    if (cur() != '.') return true;
    ++pos_;
    if (!is_letter(cur())) return fail(ErrorKind::ExpectedIdentifier, pos_, "expected an attribute name after '.'");
    attribute = identifier();
    return true;
  }

  bool parse_inline_expression(InlineExpression& out) {
    const int c = cur();
    if (c == '"') {
      StringLiteral literal;
      if (!parse_string(literal.raw)) return false;
      out = literal;
      return true;
    }
    if (is_digit(c) || (c == '-' && is_digit(at(pos_ + 1)))) {
      NumberLiteral literal;
      if (!parse_number(literal.value)) return false;
      out = literal;
      return true;
    }
    if (c == '-') {
      ++pos_;
      if (!is_letter(cur())) {
        return fail(ErrorKind::ExpectedExpression, pos_, "expected a term name or a number after '-'");
      }
      TermReference term;
      term.id = identifier();
      if (!parse_attribute_accessor(term.attribute)) return false;
      const std::size_t p = skip_blank(pos_);
      if (at(p) == '(') {
        pos_ = p;
        CallArguments arguments;
        if (!parse_call_arguments(arguments)) return false;
        term.arguments = std::move(arguments);
      }
      out = std::move(term);
      return true;
    }
    if (c == '$') {
      ++pos_;
      if (!is_letter(cur())) return fail(ErrorKind::ExpectedIdentifier, pos_, "expected a variable name after '$'");
      out = VariableReference{identifier()};
      return true;
    }
    if (is_letter(c)) {
      const std::size_t id_at = pos_;
      const std::string_view id = identifier();
      if (cur() == '.') {
        MessageReference reference{id, std::nullopt};
        if (!parse_attribute_accessor(reference.attribute)) return false;
        out = reference;
        return true;
      }
      const std::size_t p = skip_blank(pos_);
      if (at(p) == '(') {
        if (!is_function_name(id)) {
          return fail(ErrorKind::LowerCaseFunctionName, id_at,
                      "function name " + quoted(id) + " must be upper-case (A-Z, 0-9, '_' and '-')");
        }
        pos_ = p;
        FunctionReference function{id, {}};
        if (!parse_call_arguments(function.arguments)) return false;
        out = std::move(function);
        return true;
      }
      out = MessageReference{id, std::nullopt};
      return true;
    }
    if (c == '{') {
      Placeable inner;
      if (!parse_placeable(inner)) return false;
      out = Box<Placeable>(std::move(inner));
      return true;
    }
    return fail(ErrorKind::ExpectedExpression, pos_, "expected an expression");
  }

  bool parse_call_arguments(CallArguments& arguments) {
    if (!enter(pos_)) return false;
    pos_ = skip_blank(pos_ + 1);  // past '('
    // Names seen so far, once there are enough of them that scanning the list would cost more.
    std::unordered_set<std::string_view> names;
    constexpr std::size_t kScanLimit = 16;
    for (;;) {
      if (cur() == ')') break;
      const std::size_t argument_at = pos_;
      bool named = false;
      if (is_letter(cur())) {
        std::size_t name_end = pos_;
        while (is_id_char(at(name_end))) ++name_end;
        const std::size_t colon = skip_blank(name_end);
        if (at(colon) == ':') {
          named = true;
          const std::string_view name = view(pos_, name_end);
          bool repeated = false;
          if (arguments.named.size() < kScanLimit) {
            for (const NamedArgument& existing : arguments.named) repeated = repeated || existing.name == name;
          } else {
            if (names.empty()) {
              for (const NamedArgument& existing : arguments.named) names.insert(existing.name);
            }
            repeated = !names.insert(name).second;
          }
          if (repeated) {
            return fail(ErrorKind::DuplicateNamedArgument, argument_at, "named argument " + quoted(name) + " is given twice");
          }
          pos_ = skip_blank(colon + 1);
          const int v = cur();
          NamedArgument argument{name, StringLiteral{}};
          if (v == '"') {
            StringLiteral literal;
            if (!parse_string(literal.raw)) return false;
            argument.value = literal;
          } else if (is_digit(v) || (v == '-' && is_digit(at(pos_ + 1)))) {
            NumberLiteral literal;
            if (!parse_number(literal.value)) return false;
            argument.value = literal;
          } else {
            return fail(ErrorKind::ExpectedLiteral, pos_,
                        "named argument " + quoted(name) + " takes a string or number literal");
          }
          arguments.named.push_back(std::move(argument));
        }
      }
      if (!named) {
        if (!arguments.named.empty()) {
          return fail(ErrorKind::PositionalAfterNamedArgument, argument_at,
                      "positional arguments must come before named arguments");
        }
        InlineExpression expression;
        if (!parse_inline_expression(expression)) return false;
        arguments.positional.push_back(std::move(expression));
      }
      pos_ = skip_blank(pos_);
      if (cur() == ',') {
        pos_ = skip_blank(pos_ + 1);
        continue;
      }
      if (cur() != ')') return fail(ErrorKind::ExpectedToken, pos_, "expected ',' or ')' in the argument list");
      break;
    }
    ++pos_;
    --depth_;
    return true;
  }

  std::string_view src_;
  const char* s_;
  std::size_t n_;
  std::size_t pos_ = 0;
  bool done_ = false;
  std::size_t stop_;
  bool ended_at_stop_ = false;
  // Entries read but not handed out yet: at most a comment and the entry after it.
  std::vector<Entry> queue_;
  // How many entries at the front of the queue were handed out (0 or 1).
  std::size_t handed_ = 0;
  std::size_t depth_ = 0;
  std::optional<ParseError> error_;
  // The error of an attribute that ended the entry being read before it.
  std::optional<ParseError> attribute_error_;
  // Pattern pieces and placeables of the patterns being read, innermost on top; each pattern
  // works above the sizes it found, so nesting shares one allocation.
  std::vector<Piece> pieces_;
  std::vector<Placeable> placeables_;
  // The text build_pattern joins from several pieces; only build_pattern uses it.
  std::string joined_;
  // Empty, with the capacity of an earlier message's elements (see keep_storage).
  std::vector<PatternElement> spare_elements_;
};

EntryReader::EntryReader(std::string_view text) : parser_(std::make_unique<Parser>(text)) {}
EntryReader::EntryReader(std::string_view text, std::size_t start, std::size_t stop)
    : parser_(std::make_unique<Parser>(text, start, stop)) {}
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

std::optional<Entry> EntryReader::next() {
  Entry* entry = parser_->next();
  if (entry == nullptr) return std::nullopt;
  return std::move(*entry);
}
Entry* EntryReader::next_entry() { return parser_->next(); }
bool EntryReader::ended_at_stop() const { return parser_->ended_at_stop(); }
const std::vector<ParseError>& EntryReader::errors() const { return parser_->errors; }
std::vector<ParseError> EntryReader::take_errors() { return std::move(parser_->errors); }
TextStore EntryReader::take_store() { return std::move(parser_->store); }

Resource parse(std::string_view text) {
  Resource resource;
  // Real catalogues hold an entry for every hundred bytes or so; reserving for that saves most
  // of the copying as the list grows.
  resource.body.reserve(text.size() / 128 + 1);
  EntryReader reader(text);
  while (Entry* entry = reader.next_entry()) resource.body.push_back(std::move(*entry));
  resource.errors = reader.take_errors();
  resource.store = reader.take_store();
  return resource;
}

namespace {

// The value of the escape at `i` (a backslash) when it is \u or \U with all its digits, and its
// length in bytes.
struct UnicodeEscape {
  char32_t value = 0;
  std::size_t length = 0;
};

std::optional<UnicodeEscape> unicode_escape_at(std::string_view raw, std::size_t i) {
  const char kind = i + 1 < raw.size() ? raw[i + 1] : '\0';
  const std::size_t digits = kind == 'u' ? 4 : kind == 'U' ? 6 : 0;
  if (digits == 0 || i + 2 + digits > raw.size()) return std::nullopt;
  UnicodeEscape escape{0, 2 + digits};
  for (std::size_t k = 0; k < digits; ++k) {
    const char d = raw[i + 2 + k];
    if (!is_hex_digit(static_cast<unsigned char>(d))) return std::nullopt;
    escape.value = escape.value * 16 + static_cast<char32_t>(is_digit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
  }
  return escape;
}

bool is_scalar_value(char32_t value) { return value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF); }

// Writes a scalar value as UTF-8 at `out`; returns the number of bytes.
std::size_t encode_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

}  // namespace

std::string unescape_string_literal(std::string_view raw) {
  std::string out(raw);
  unescape_string_literal_in_place(out);
  return out;
}

namespace {

template <class String>
void unescape_in_place(String& text, std::size_t from) {
  std::size_t read = text.find('\\', from);
  if (read == std::string::npos) return;
  const std::string_view raw = text;
  std::size_t write = read;
  while (read < raw.size()) {
    const char c = raw[read];
    if (c != '\\' || read + 1 >= raw.size()) {
      text[write++] = c;
      ++read;
      continue;
    }
    const char escaped = raw[read + 1];
    if (escaped == '\\' || escaped == '"') {
      text[write++] = escaped;
      read += 2;
      continue;
    }
    const std::optional<UnicodeEscape> escape = unicode_escape_at(raw, read);
    if (!escape) {
      // Not an escape the grammar knows (the parser rejects such literals): kept as written.
      text[write++] = c;
      ++read;
      continue;
    }
    // At most four bytes for an escape of at least six: the write never passes the read.
    write += encode_utf8(is_scalar_value(escape->value) ? escape->value : kReplacementCharacter, &text[write]);
    read += escape->length;
  }
  text.resize(write);
}

}  // namespace

void unescape_string_literal_in_place(std::string& text, std::size_t from) { unescape_in_place(text, from); }
void unescape_string_literal_in_place(CompactString& text, std::size_t from) { unescape_in_place(text, from); }

std::size_t find_non_scalar_escape(std::string_view raw, std::size_t from) {
  for (std::size_t i = raw.find('\\', from); i != std::string_view::npos; i = raw.find('\\', i)) {
    if (i + 1 >= raw.size()) break;
    if (raw[i + 1] == '\\' || raw[i + 1] == '"') {
      i += 2;
      continue;
    }
    if (const std::optional<UnicodeEscape> escape = unicode_escape_at(raw, i)) {
      if (!is_scalar_value(escape->value)) return i;
      i += escape->length;
      continue;
    }
    ++i;
  }
  return std::string_view::npos;
}

}  // namespace lingrove::fluent
