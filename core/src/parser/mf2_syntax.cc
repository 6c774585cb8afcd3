/*
 * Turns the text of one message body into a Message and a list of problems, by recursive descent
 * with a single cursor. Encoding is checked first, then the grammar, then the data-model rules,
 * each stage relying on the one before. The first syntax error ends the parse and is returned
 * alone; data-model problems are gathered, sorted by offset and returned beside the message. While
 * reading, the parser records offsets and the variables used in declarations in per-thread
 * buffers, and the validators match these to the message by index.
 */
#include "parser/mf2_syntax.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "model/byte_scan.h"
#include "model/nfc.h"
#include "model/utf8.h"
#include "parser/text_scan.h"

namespace lingrove::mf2 {
namespace {

// Stands for "no position"; it can't collide with a real offset into the source.
constexpr std::size_t kNone = std::string_view::npos;

// These marks may appear wherever optional white space may, and around names, but they do not
// count as white space themselves.
bool is_bidi(char32_t c) { return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2066 && c <= 0x2069); }

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The widest name alphabet of the stable grammar: every scalar except controls, white space,
// bidi controls, surrogates, noncharacters and the ASCII punctuation the syntax uses.
bool is_name_start(char32_t c) {
  // Digits, "-" and "." may continue a name but not start one; is_name_char adds them.
  if (c < 0x80) return is_ascii_alpha(c) || c == '+' || c == '_';
  // Drops the C1 controls and the no-break space U+00A0.
  if (c < 0xA1) return false;
  if (c <= 0x1FFF) return c != 0x061C && c != 0x1680;
  // Each test below relies on the earlier ones having returned, so the order of the bounds
  // matters. For example U+200C passes the 0x200A test and is accepted by the next, while U+200E
  // gets one step further and is refused.
  if (c <= 0x2FFF) {
    if (c <= 0x200A) return false;
    if (c <= 0x200D) return true;
    if (c <= 0x200F) return false;
    if (c <= 0x2027) return true;
    if (c <= 0x202F) return false;
    if (c <= 0x205E) return true;
    if (c == 0x205F) return false;
    return c <= 0x2065 || c >= 0x206A;
  }
  if (c == 0x3000) return false;
  if (c <= 0xD7FF) return true;
  if (c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  if (c > 0x10FFFF) return false;
  // Refuses the last two code points of each plane, such as U+1FFFE, whose low 16 bits are FFFE.
  return (c & 0xFFFF) < 0xFFFE;
}

bool is_name_char(char32_t c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The ASCII bytes is_name_char takes, one lookup each: nearly every name and literal is ASCII, and
// decoding each of its bytes as a character cost more than the rest of reading it.
constexpr std::array<bool, 128> kAsciiNameChars = [] {
  std::array<bool, 128> chars{};
  for (int c = 0; c < 128; ++c) {
    // Has to agree with is_name_char on ASCII: scans run through this table first and go on with
    // is_name_char, so a character listed in only one of them would change where names end.
    chars[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                         c == '+' || c == '_' || c == '-' || c == '.';
  }
  return chars;
}();

bool is_escapable(char c) { return c == '\\' || c == '{' || c == '|' || c == '}'; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Names compare as canonically equivalent strings, so they are kept in NFC; ASCII is already.
void normalize_nfc(std::string& text) {
  if (is_ascii(text)) return;
  const icu::Normalizer2* nfc = nfc_normalizer();
  // Without a normalizer the text stays as written, and equivalent spellings then compare as
  // different.
  if (nfc == nullptr) return;
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  // Text already in NFC, or one ICU could not check, is left untouched.
  if (nfc->isNormalizedUTF8(piece, status) || U_FAILURE(status)) return;
  status = U_ZERO_ERROR;
  std::string normalized;
  // The result goes to a second string because `piece` still points into `text`.
  icu::StringByteSink<std::string> sink(&normalized);
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_SUCCESS(status)) text = std::move(normalized);
}

// The identity of a variant's key list for duplicate detection: literal keys by their NFC
// string value, so `1` equals `|1|`, and the catch-all apart from any literal.
std::string key_signature(const std::vector<Key>& keys) {
  std::string signature;
  for (const Key& key : keys) {
    if (std::holds_alternative<CatchAll>(key)) {
      signature += '*';
      continue;
    }
    // A copy, so that the message keeps the spelling of the source.
    std::string value = std::get<Literal>(key).value;
    normalize_nfc(value);
    signature += '|';
    // The length marks where a literal ends, whatever it contains. Keys `a` and `b` give
    // "|1:a|1:b", while the single literal "a|1:b" gives "|5:a|1:b"; without lengths such lists
    // could run together.
    signature += std::to_string(value.size());
    signature += ':';
    signature += value;
  }
  return signature;
}

// A map from names to small values that stays an inline array while small, which it nearly always
// is: a message rarely declares more than a handful of variables.
template <class V>
class SmallNameMap {
 public:
  // The map stores views, not copies, so the names must outlive it.
  const V* find(std::string_view name) const { return lookup(*this, name); }

  void set(std::string_view name, V value) {
    if (V* present = lookup(*this, name)) {
      *present = value;
    } else if (count_ < kInline) {
      inline_[count_++] = {name.data(), name.size(), value};
    } else {
      // Runs from the 17th distinct name on; the first 16 stay in the array. So `overflow_` is set
      // exactly when `count_` exceeds kInline, which lookup relies on before dereferencing it.
      if (!overflow_) overflow_ = std::make_unique<std::unordered_map<std::string_view, V>>();
      overflow_->emplace(name, value);
      ++count_;
    }
  }

 private:
  // One body serves both the const find and the modifying set; the constness of the result follows
  // that of `self`.
  template <class Self>
  static auto lookup(Self& self, std::string_view name) -> decltype(&self.inline_[0].second) {
    for (std::size_t i = 0; i < std::min(self.count_, kInline); ++i) {
      if (self.inline_[i].first() == name) return &self.inline_[i].second;
    }
    if (self.count_ <= kInline) return nullptr;
    const auto found = self.overflow_->find(name);
    return found == self.overflow_->end() ? nullptr : &found->second;
  }

  // Trivial, so that the array below is left unset.
  struct Slot {
    // Pointer and length rather than a string_view, whose default constructor would write to every
    // slot. V has to be trivial too for the array to stay unset.
    const char* data;
    std::size_t size;
    V second;
    std::string_view first() const { return {data, size}; }
  };

  static constexpr std::size_t kInline = 16;
  // Left unset: only the first `count_` slots are ever read. Two of these are made for every
  // body with declarations, and clearing them cost more than the lookups.
  std::array<Slot, kInline> inline_;
  // Counts the names in the array and in the overflow together.
  std::size_t count_ = 0;
  std::unique_ptr<std::unordered_map<std::string_view, V>> overflow_;
};

bool same_literal(const std::string& a, const std::string& b) {
  if (a == b) return true;
  // ASCII text is its own NFC form, so two different ASCII strings cannot become equal.
  if (is_ascii(a) && is_ascii(b)) return false;
  std::string na = a;
  std::string nb = b;
  normalize_nfc(na);
  normalize_nfc(nb);
  return na == nb;
}

// Has to give the same verdict as comparing key_signature results, because validate_matcher uses
// one or the other depending on the number of variants.
bool same_keys(const std::vector<Key>& a, const std::vector<Key>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto* la = std::get_if<Literal>(&a[i]);
    const auto* lb = std::get_if<Literal>(&b[i]);
    // A catch-all differs from any literal, even from the quoted literal `|*|`.
    if ((la == nullptr) != (lb == nullptr)) return false;
    if (la != nullptr && !same_literal(la->value, lb->value)) return false;
  }
  return true;
}

// Entry i describes declaration i of the message. Its variables run from `vars_begin` to the
// `vars_begin` of the next entry, or to the end of the list for the last one.
struct DeclarationInfo {
  std::size_t name_offset = 0;
  std::size_t vars_begin = 0;  // into Scratch::decl_vars
};

// A variable met inside a declaration's expression.
struct DeclarationVariable {
  std::string name;
  std::size_t offset = 0;
  // Set for the variable the expression starts with, not for those in option values. In an
  // `.input` it is the declared variable itself.
  bool operand = false;
};

// The working buffers of a parse. Each thread keeps one set, so parsing the thousands of bodies
// of a catalogue does not allocate them again for every body.
struct Scratch {
  std::vector<DeclarationInfo> declaration_info;
  std::vector<DeclarationVariable> decl_vars;
  // Offsets for the option list being read only; each new list clears them.
  std::vector<std::size_t> option_offsets;
  // Index i here belongs to selector i of the matcher, as index i of the next buffer belongs to
  // variant i.
  std::vector<std::size_t> selector_offsets;
  std::vector<std::size_t> variant_offsets;
  // Parts of the pattern being read; patterns never nest, so one buffer serves.
  std::vector<PatternPart> parts;

  void clear() {
    declaration_info.clear();
    decl_vars.clear();
    option_offsets.clear();
    selector_offsets.clear();
    variant_offsets.clear();
    parts.clear();
  }

  // An unusually large body should not keep its buffers alive for the rest of the thread.
  void release_if_large() {
    // Counts elements, not bytes. Swapping with a new vector gives the memory back, which clear
    // would not do.
    constexpr std::size_t kKeep = 1024;
    if (parts.capacity() > kKeep) std::vector<PatternPart>().swap(parts);
    if (decl_vars.capacity() > kKeep) std::vector<DeclarationVariable>().swap(decl_vars);
    if (declaration_info.capacity() > kKeep) std::vector<DeclarationInfo>().swap(declaration_info);
    if (option_offsets.capacity() > kKeep) std::vector<std::size_t>().swap(option_offsets);
    if (selector_offsets.capacity() > kKeep) std::vector<std::size_t>().swap(selector_offsets);
    if (variant_offsets.capacity() > kKeep) std::vector<std::size_t>().swap(variant_offsets);
  }
};

// Good for a single run: results are moved out and the cursor is not reset. It borrows the source
// and the scratch buffers, which must outlive it, and two parsers must not share one Scratch at
// the same time because the constructor empties it.
class Parser {
 public:
  Parser(std::string_view source, Scratch& scratch)
      : src_(source),
        declaration_info_(scratch.declaration_info),
        decl_vars_(scratch.decl_vars),
        option_offsets_(scratch.option_offsets),
        selector_offsets_(scratch.selector_offsets),
        variant_offsets_(scratch.variant_offsets),
        parts_(scratch.parts) {
    scratch.clear();
  }

  ParseResult run() {
    ParseResult result;
    Message message;
    // parse must not run before check_encoding has passed, since the character functions assume
    // well-formed text.
    if (check_encoding() && parse(message)) {
      validate(message);
      // Duplicate options are noted while reading, before the validators add theirs, so the list
      // is not in source order yet. The stable sort keeps the order of discovery at equal offsets:
      // a variant with a wrong key count that is also a duplicate reports the count first.
      std::stable_sort(model_problems_.begin(), model_problems_.end(),
                       [](const Problem& a, const Problem& b) { return a.offset < b.offset; });
      result.message = std::move(message);
      result.problems = std::move(model_problems_);
    } else {
      // Each false result comes from fail, so `error_` is set here. Data-model problems noted
      // before the error are dropped.
      result.problems.push_back(*error_);
    }
    return result;
  }

 private:
  // ---- failure ----

  bool fail(std::uint16_t code, std::size_t offset) {
    // The first error wins. The result is false so that callers can write `return fail(...)`.
    if (!error_) error_ = Problem{code, ProblemKind::Syntax, offset};
    return false;
  }

  // Running out of input inside a placeholder is always the missing "}", reported at its "{".
  bool fail_here(std::uint16_t code) {
    // For `{$x :f o=` the option value is missing, but the input has ended, so the report is an
    // unclosed placeholder at offset 0 rather than a bad option value.
    if (at_end() && placeholder_start_ != kNone) return fail(kUnclosedPlaceholder, placeholder_start_);
    return fail(code, pos_);
  }

  void model_problem(std::uint16_t code, ProblemKind kind, std::size_t offset) {
    model_problems_.push_back(Problem{code, kind, offset});
  }

  // ---- characters ----

  bool at_end() const { return pos_ >= src_.size(); }
  char byte() const { return src_[pos_]; }
  bool next_byte_is(char c) const { return pos_ + 1 < src_.size() && src_[pos_ + 1] == c; }

  // The scalar at the cursor and its length in bytes; only called when not at the end.
  char32_t peek(std::size_t& length) const {
    const auto b = static_cast<unsigned char>(src_[pos_]);
    if (b < 0x80) {
      length = 1;
      return b;
    }
    std::size_t next = pos_;
    // decode_utf8 moves `next` past the character, which gives its length in bytes.
    const auto c = decode_utf8(src_, next);
    length = next - pos_;
    return c ? *c : kReplacementCharacter;
  }

  char32_t peek() const {
    std::size_t length;
    return peek(length);
  }

  void skip_ascii_name_chars() {
    // The range test has to come before the table lookup, as the table has only 128 entries.
    while (pos_ < src_.size() && static_cast<unsigned char>(src_[pos_]) < 0x80 &&
           kAsciiNameChars[static_cast<unsigned char>(src_[pos_])]) {
      ++pos_;
    }
  }

  bool at_name_start() const { return !at_end() && is_name_start(peek()); }
  bool at_name_char() const { return !at_end() && is_name_char(peek()); }
  // Wider than at_name_start: an unquoted literal may begin with a digit, "-" or ".", as in
  // `-1.5`.
  bool at_literal_start() const { return !at_end() && (byte() == '|' || is_name_char(peek())); }
  bool at_key_start() const { return !at_end() && (byte() == '*' || at_literal_start()); }

  // NUL is allowed nowhere and ill-formed UTF-8 cannot be a character of any production; finding
  // both up front keeps every later scan free of the question.
  bool check_encoding() {
    const auto bad = find_nul_or_invalid_utf8(src_);
    if (!bad) return true;
    // `bad` is the offset of the first offending byte, and the byte itself tells which of the two
    // cases it is.
    return fail(src_[*bad] == '\0' ? kNulCharacter : kUnexpectedCharacter, *bad);
  }

  // o = *(ws / bidi). Returns whether a white-space character was among them, which is what
  // s = *bidi ws o needs.
  bool skip_o() {
    bool saw_ws = false;
    while (!at_end()) {
      const char b = byte();
      if (b == ' ' || b == '\t' || b == '\r' || b == '\n') {
        saw_ws = true;
        ++pos_;
        continue;
      }
      // Any other ASCII byte ends the run, so only non-ASCII bytes need decoding.
      if (static_cast<unsigned char>(b) < 0x80) break;
      std::size_t length;
      const char32_t c = peek(length);
      // The ideographic space is the one non-ASCII character that counts as white space. A run
      // holding nothing but bidi marks is skipped but returns false.
      if (c == 0x3000) {
        saw_ws = true;
      } else if (!is_bidi(c)) {
        break;
      }
      pos_ += length;
    }
    return saw_ws;
  }

  void skip_one_bidi() {
    // Takes one mark at most; a second one is left for the caller to deal with.
    if (at_end() || static_cast<unsigned char>(byte()) < 0x80) return;
    std::size_t length;
    if (is_bidi(peek(length))) pos_ += length;
  }

  // ---- names and literals ----

  // name = [bidi] name-start *name-char [bidi]; the marks are not part of the value.
  bool parse_name(std::string& out) {
    skip_one_bidi();
    if (!at_name_start()) return fail_here(kIdentifierExpected);
    const std::size_t start = pos_;
    // Covers names of ASCII alone. At a non-ASCII first character it does not move, and the loop
    // below reads the name from there.
    skip_ascii_name_chars();
    const std::size_t ascii_end = pos_;
    while (!at_end()) {
      std::size_t length;
      if (!is_name_char(peek(length))) break;
      pos_ += length;
    }
    out.assign(src_.substr(start, pos_ - start));
    // A name of ASCII alone is in NFC already.
    if (pos_ != ascii_end) normalize_nfc(out);
    skip_one_bidi();
    return true;
  }

  // identifier = [namespace ":"] name
  bool parse_identifier(std::string& out) {
    if (!parse_name(out)) return false;
    // The colon has to come right after the first name; with white space between, as in `a :b`,
    // the identifier ends at `a`.
    if (at_end() || byte() != ':') return true;
    ++pos_;
    // A separate string, because parse_name replaces what its argument holds.
    std::string name;
    if (!parse_name(name)) return false;
    out += ':';
    out += name;
    return true;
  }

  // At "|" or a name character.
  bool parse_literal(Literal& out) {
    if (byte() != '|') {
      const std::size_t start = pos_;
      skip_ascii_name_chars();
      while (!at_end()) {
        std::size_t length;
        if (!is_name_char(peek(length))) break;
        pos_ += length;
      }
      // Kept as written, not normalized as names are; key comparison normalizes copies when it
      // needs to.
      out.value.assign(src_.substr(start, pos_ - start));
      out.quoted = false;
      return true;
    }
    // Remembered because a missing closing bar is reported where the literal opened, not at the
    // end of the input.
    const std::size_t open = pos_++;
    out.quoted = true;
    out.value.clear();
    while (true) {
      const std::size_t start = pos_;
      while (!at_end() && byte() != '|' && byte() != '\\') ++pos_;
      // Scanning byte by byte works here: in UTF-8 the bytes of a multi-byte character are all
      // 0x80 or above and cannot look like "|" or a backslash.
      out.value.append(src_.substr(start, pos_ - start));
      if (at_end()) return fail(kUnclosedQuotedLiteral, open);
      if (byte() == '|') {
        ++pos_;
        return true;
      }
      // A backslash as the very last byte also ends up here, as a bad escape rather than an
      // unclosed literal.
      if (pos_ + 1 >= src_.size() || !is_escapable(src_[pos_ + 1])) return fail(kBadEscape, pos_);
      // Only the character after the backslash is kept, so `|a\|b|` has the value `a|b`.
      out.value += src_[pos_ + 1];
      pos_ += 2;
    }
  }

  // "$" name, at "$".
  bool parse_variable(std::string& name) {
    const std::size_t offset = pos_++;
    if (!parse_name(name)) return false;
    // Stores a copy of the name, as the callers move their own string into the message. The offset
    // is that of the "$".
    if (collect_declaration_vars_) decl_vars_.push_back({name, offset, false});
    return true;
  }

  // ---- options and attributes ----

  // *(s option), up to whatever ends the list. `saw_ws` tells whether white space was skipped
  // right before the cursor, so the caller can check the s before an attribute.
  bool parse_options(std::vector<Option>& options, bool allow_slash, bool& saw_ws) {
    // Keeps the offsets in step with `options`, which starts out empty for each list.
    option_offsets_.clear();
    while (true) {
      saw_ws = skip_o();
      if (at_end()) return fail_here(kUnclosedPlaceholder);
      const char b = byte();
      // "/" ends the list only in markup that may be standalone; elsewhere it is read as the start
      // of an option and fails.
      if (b == '}' || b == '@' || (allow_slash && b == '/')) break;
      // Refuses options that touch what precedes them, as in `a=|1|b=2`.
      if (!saw_ws) return fail(kUnexpectedCharacter, pos_);
      Option option;
      option_offsets_.push_back(pos_);
      if (!parse_identifier(option.name)) return false;
      skip_o();
      if (at_end() || byte() != '=') return fail_here(kEqualsExpected);
      ++pos_;
      skip_o();
      if (!at_end() && byte() == '$') {
        VariableRef variable;
        if (!parse_variable(variable.name)) return false;
        option.value = std::move(variable);
      } else if (at_literal_start()) {
        Literal literal;
        if (!parse_literal(literal)) return false;
        option.value = std::move(literal);
      } else {
        return fail_here(kBadOptionValue);
      }
      options.push_back(std::move(option));
    }
    // Must happen before another list is read, which would overwrite the offsets.
    check_duplicate_options(options);
    return true;
  }

  void check_duplicate_options(const std::vector<Option>& options) {
    const std::size_t n = options.size();
    if (n < 2) return;
    // Short lists are compared pairwise, which needs no allocation; longer ones use a set to avoid
    // quadratic time. Both report each repeat at its own offset, so `o=1 o=2 o=3` gives two
    // problems.
    if (n <= 16) {
      for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (options[i].name == options[j].name) {
            model_problem(kDuplicateOptionName, ProblemKind::DuplicateOptionName, option_offsets_[i]);
            // One report per option, even when several earlier ones share its name.
            break;
          }
        }
      }
      return;
    }
    // The views point into `options`, which does not change during the check.
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < n; ++i) {
      if (!seen.insert(options[i].name).second) {
        model_problem(kDuplicateOptionName, ProblemKind::DuplicateOptionName, option_offsets_[i]);
      }
    }
  }

  // *(s attribute) o ["/"] "}". Consumes the closing brace; sets `standalone` when "/}" closed
  // an open markup.
  bool parse_attributes_and_close(std::vector<Attribute>& attributes, bool saw_ws, bool allow_slash,
                                  bool* standalone) {
    while (true) {
      if (at_end()) return fail_here(kUnclosedPlaceholder);
      const char b = byte();
      if (b == '}') {
        ++pos_;
        return true;
      }
      // The slash and the brace must be adjacent; `/ }` falls through to the unexpected character
      // error.
      if (allow_slash && b == '/' && next_byte_is('}')) {
        // `standalone` may be null only when `allow_slash` is false, as in the calls for
        // expressions.
        pos_ += 2;
        *standalone = true;
        return true;
      }
      if (b != '@') return fail(kUnexpectedCharacter, pos_);
      if (!saw_ws) return fail(kWhitespaceRequired, pos_);
      ++pos_;
      Attribute attribute;
      if (!parse_identifier(attribute.name)) return false;
      // If no "=" follows, the cursor returns here so that the skip at the end of the loop sees
      // the white space again. Without that, `@a @b` would fail for lack of a space before `@b`.
      const std::size_t after_name = pos_;
      skip_o();
      if (!at_end() && byte() == '=') {
        ++pos_;
        skip_o();
        // Unlike an option, an attribute cannot take a variable as its value.
        if (at_end() || byte() == '$' || !at_literal_start()) return fail_here(kBadAttributeValue);
        if (!parse_literal(attribute.value.emplace())) return false;
      } else {
        pos_ = after_name;
      }
      attributes.push_back(std::move(attribute));
      saw_ws = skip_o();
    }
  }

  // ---- placeholders ----

  // An expression built from its members: value-initialising one would clear its whole size first.
  static Expression empty_expression() { return Expression(std::nullopt, std::nullopt, std::vector<Attribute>()); }

  // At "{". Markup is refused in declarations. `out` is an empty Expression (in a declaration) or
  // a PatternPart.
  template <class Out>
  bool parse_placeholder(Out& out, bool in_declaration) {
    const std::size_t open = pos_++;
    // From here until the reset below, fail_here reports running out of input at this brace. An
    // early return may leave it set, because any failure ends the parse.
    placeholder_start_ = open;
    skip_o();
    if (at_end()) return fail(kUnclosedPlaceholder, open);
    // parse_input reads this later, to place its error and to find the offset of the declared
    // variable.
    expression_start_ = pos_;
    const char b = byte();
    if (b == '}') return fail(kEmptyPlaceholder, open);
    bool ok;
    if (b == '#' || b == '/') {
      if (in_declaration) return fail(kMarkupInDeclaration, pos_);
      // Decided at compile time because an Expression cannot hold Markup, so the other branch
      // would not compile for it.
      if constexpr (std::is_same_v<Out, Expression>) {
        return fail(kMarkupInDeclaration, pos_);
      } else {
        ok = parse_markup(out.template emplace<Markup>(MarkupKind::Open, std::string(), std::vector<Option>(),
                                                       std::vector<Attribute>()));
      }
    } else if constexpr (std::is_same_v<Out, Expression>) {
      ok = parse_expression_body(out);
    } else {
      ok = parse_expression_body(out.template emplace<Expression>(empty_expression()));
    }
    // Outside placeholders, fail_here must go back to reporting the code it is given.
    placeholder_start_ = kNone;
    return ok;
  }

  // After "{" o, at "#" or "/".
  bool parse_markup(Markup& markup) {
    const bool close = byte() == '/';
    ++pos_;
    markup.kind = close ? MarkupKind::Close : MarkupKind::Open;
    if (!parse_identifier(markup.name)) return false;
    bool saw_ws = false;
    // A closing tag cannot be standalone, so the slash is allowed only when `close` is false.
    if (!parse_options(markup.options, !close, saw_ws)) return false;
    bool standalone = false;
    if (!parse_attributes_and_close(markup.attributes, saw_ws, !close, &standalone)) return false;
    if (standalone) markup.kind = MarkupKind::Standalone;
    return true;
  }

  // After "{" o, at the operand or function.
  bool parse_expression_body(Expression& expression) {
    const char b = byte();
    // Tested first so that `{@a}` gets its own error instead of the general one for an unexpected
    // character.
    if (b == '@') return fail(kAttributeWithoutOperand, pos_);
    bool saw_ws = false;
    // An expression may be a function without an operand. parse_function has to finish first, as
    // it sets the `saw_ws` that the second call takes.
    if (b == ':') return parse_function(expression, saw_ws) &&
                         parse_attributes_and_close(expression.attributes, saw_ws, false, nullptr);
    if (b == '$') {
      VariableRef variable;
      if (!parse_variable(variable.name)) return false;
      // parse_variable has just added this variable, so it is the last entry.
      if (collect_declaration_vars_) decl_vars_.back().operand = true;
      expression.operand = std::move(variable);
    } else if (at_literal_start()) {
      Literal literal;
      if (!parse_literal(literal)) return false;
      expression.operand = std::move(literal);
    } else {
      return fail(kUnexpectedCharacter, pos_);
    }
    // One result for two checks: it serves the function if there is one, and otherwise the first
    // attribute.
    saw_ws = skip_o();
    if (!at_end() && byte() == ':') {
      // A variable name stops at the colon, so `{$x:number}` gets here and is refused for the
      // missing space.
      if (!saw_ws) return fail(kWhitespaceRequired, pos_);
      if (!parse_function(expression, saw_ws)) return false;
    }
    return parse_attributes_and_close(expression.attributes, saw_ws, false, nullptr);
  }

  // At ":".
  bool parse_function(Expression& expression, bool& saw_ws) {
    ++pos_;
    FunctionRef& function = expression.function.emplace();
    if (!parse_identifier(function.name)) return false;
    return parse_options(function.options, false, saw_ws);
  }

  // ---- patterns ----

  // Text and placeholders up to the end of the input (simple message) or to "}}" (quoted).
  // `open` is the offset of the "{{" of a quoted pattern.
  bool parse_pattern(Pattern& pattern, bool quoted, std::size_t open) {
    // Parts gather in the scratch buffer and move into a vector of the right size at the end.
    const std::size_t first_part = parts_.size();
    // Gathers plain runs and unescaped characters together, so `a\{b` becomes one Text part rather
    // than three.
    std::string text;
    bool have_text = false;
    const auto flush = [&] {
      if (!have_text) return;
      parts_.emplace_back(Text{std::move(text)});
      // A moved-from string holds an unspecified value, so it is cleared before it is filled
      // again.
      text.clear();
      have_text = false;
    };
    const std::size_t n = src_.size();
    while (true) {
      const std::size_t start = pos_;
      pos_ = scan_to_stop_byte<false, '{', '}', '\\'>(src_, pos_);
      if (pos_ > start) {
        text.append(src_.substr(start, pos_ - start));
        have_text = true;
      }
      // A simple message may end here; a quoted pattern has to meet its "}}" first.
      if (pos_ >= n) {
        if (quoted) return fail(kUnclosedQuotedPattern, open);
        break;
      }
      const char b = src_[pos_];
      if (b == '\\') {
        if (pos_ + 1 >= n || !is_escapable(src_[pos_ + 1])) return fail(kBadEscape, pos_);
        text += src_[pos_ + 1];
        have_text = true;
        pos_ += 2;
      } else if (b == '}') {
        // The first two braces close the pattern, so in `{{a}}}` the third is left over and
        // reported as trailing content.
        if (quoted && next_byte_is('}')) {
          pos_ += 2;
          break;
        }
        // "{{text}" at the end of the input lacks a brace rather than escaping one.
        if (quoted && pos_ + 1 == n) return fail(kUnclosedQuotedPattern, open);
        return fail(kUnescapedCloseBrace, pos_);
      } else {
        // Text before the placeholder has to go in first to keep the parts in source order.
        flush();
        // Read where it is kept: no placeholder is inside another, so the buffer stays put.
        if (!parse_placeholder(parts_.emplace_back(std::in_place_type<Text>, std::string()), false)) return false;
      }
    }
    flush();
    pattern.reserve(parts_.size() - first_part);
    for (std::size_t i = first_part; i < parts_.size(); ++i) pattern.push_back(std::move(parts_[i]));
    // Drops the moved-from parts and leaves the buffer as it was on entry.
    parts_.resize(first_part);
    return true;
  }

  bool at_quoted_pattern() const { return !at_end() && byte() == '{' && next_byte_is('{'); }

  bool parse_quoted_pattern(Pattern& pattern) {
    const std::size_t open = pos_;
    pos_ += 2;
    return parse_pattern(pattern, true, open);
  }

  // ---- messages ----

  bool parse(Message& message) {
    // Only a look ahead: the cursor goes back to 0 below, because this white space belongs to the
    // text if the message is simple.
    skip_o();
    // A first character of "." always selects the complex form, so a body such as `.5` fails as an
    // unknown keyword instead of becoming text.
    const bool complex = !at_end() && (byte() == '.' || at_quoted_pattern());
    pos_ = 0;
    if (!complex) {
      // Leading and trailing white space of a simple message is text.
      return parse_pattern(message.body.emplace<Pattern>(), false, 0);
    }
    while (true) {
      skip_o();
      // Declarations alone do not make a message.
      if (at_end()) return fail(kComplexBodyExpected, pos_);
      if (at_quoted_pattern()) {
        if (!parse_quoted_pattern(message.body.emplace<Pattern>())) return false;
        break;
      }
      if (byte() != '.') return fail(kComplexBodyExpected, pos_);
      const std::size_t keyword_start = pos_++;
      // Reads the whole word before comparing, so `.inputs` is unknown rather than `.input`
      // followed by text.
      while (at_name_char()) {
        std::size_t length;
        peek(length);
        pos_ += length;
      }
      const std::string_view keyword = src_.substr(keyword_start, pos_ - keyword_start);
      if (keyword == ".input") {
        if (!parse_input(message)) return false;
      } else if (keyword == ".local") {
        if (!parse_local(message)) return false;
      } else if (keyword == ".match") {
        // A missing fallback variant has no place of its own in the source and is reported here.
        match_offset_ = keyword_start;
        if (!parse_matcher(message.body.emplace<Matcher>())) return false;
        break;
      } else {
        return fail(kUnknownKeyword, keyword_start);
      }
    }
    skip_o();
    if (!at_end()) return fail(kTrailingContent, pos_);
    return true;
  }

  // Variables of the declaration's expression are collected from here on, until it ends.
  void begin_declaration(std::size_t name_offset) { declaration_info_.push_back({name_offset, decl_vars_.size()}); }

  // After ".input".
  bool parse_input(Message& message) {
    skip_o();
    if (at_end() || byte() != '{') return fail(kBadInputDeclaration, pos_);
    // Has to precede the expression so that its variables fall into this entry's range. The real
    // offset is filled in once the variable is known.
    begin_declaration(0);
    collect_declaration_vars_ = true;
    // Read where the message keeps it; a failed parse drops the whole message.
    Declaration& declaration = message.declarations.emplace_back(Declaration::Kind::Input, std::string(), empty_expression());
    if (!parse_placeholder(declaration.value, true)) return false;
    collect_declaration_vars_ = false;
    const Expression& expression = declaration.value;
    const auto* variable = expression.operand ? std::get_if<VariableRef>(&*expression.operand) : nullptr;
    // Refuses expressions such as `.input {1 :number}` or `.input {:f}`, which name no variable to
    // declare.
    if (variable == nullptr) return fail(kBadInputDeclaration, expression_start_);
    declaration_info_.back().name_offset = expression_start_;
    declaration.name = variable->name;
    return true;
  }

  // After ".local".
  bool parse_local(Message& message) {
    const bool saw_ws = skip_o();
    // The "$" is tested before the space: `.local x` is a bad declaration, while `.local$x` only
    // lacks white space.
    if (at_end() || byte() != '$') return fail(kBadLocalDeclaration, pos_);
    if (!saw_ws) return fail(kWhitespaceRequired, pos_);
    begin_declaration(pos_);
    Declaration& declaration = message.declarations.emplace_back(Declaration::Kind::Local, std::string(), empty_expression());
    ++pos_;
    // Read without parse_variable, because the name being declared is not a use of a variable.
    if (!parse_name(declaration.name)) return false;
    skip_o();
    if (at_end() || byte() != '=') return fail(kEqualsExpected, pos_);
    ++pos_;
    skip_o();
    if (at_end() || byte() != '{') return fail(kExpressionExpected, pos_);
    collect_declaration_vars_ = true;
    if (!parse_placeholder(declaration.value, true)) return false;
    collect_declaration_vars_ = false;
    return true;
  }

  // After ".match".
  bool parse_matcher(Matcher& matcher) {
    bool saw_ws = skip_o();
    while (!at_end() && byte() == '$') {
      if (!saw_ws) return fail(kWhitespaceRequired, pos_);
      selector_offsets_.push_back(pos_);
      ++pos_;
      if (!parse_name(matcher.selectors.emplace_back())) return false;
      saw_ws = skip_o();
    }
    if (matcher.selectors.empty()) return fail(kSelectorExpected, pos_);
    // Tested before the white space, so `.match $a` at the end of the input is reported as lacking
    // variants.
    if (at_end()) return fail(kVariantExpected, pos_);
    if (!saw_ws) return fail(kWhitespaceRequired, pos_);
    while (true) {
      if (byte() == '{') return fail(kKeyExpected, pos_);
      if (!at_key_start()) return fail(kUnexpectedCharacter, pos_);
      // Recorded for each variant started, as problems with its keys are reported at its first
      // key.
      variant_offsets_.push_back(pos_);
      Variant& variant = matcher.variants.emplace_back();
      while (true) {
        if (byte() == '*') {
          ++pos_;
          variant.keys.emplace_back(CatchAll{});
        } else if (!parse_literal(std::get<Literal>(variant.keys.emplace_back(Literal{})))) {
          return false;
        }
        // White space is needed between keys but not before the pattern, so `*{{x}}` is accepted.
        const bool ws = skip_o();
        if (at_quoted_pattern()) break;
        // A single "{" or the end of the input means the keys are over but the pattern is missing.
        if (at_end() || byte() == '{' || !at_key_start()) return fail(kQuotedPatternExpected, pos_);
        if (!ws) return fail(kWhitespaceRequired, pos_);
      }
      if (!parse_quoted_pattern(variant.value)) return false;
      // The result is ignored because variants may follow each other without white space.
      skip_o();
      if (at_end()) return true;
      if (byte() == '{') return fail(kKeyExpected, pos_);
      if (!at_key_start()) return true;  // trailing content, reported by the caller
    }
  }

  // ---- data model ----

  void validate(const Message& message) {
    validate_declarations(message);
    if (const auto* matcher = std::get_if<Matcher>(&message.body)) validate_matcher(message, *matcher);
  }

  // Variables, once declared, are never declared again; a variable used by an earlier
  // declaration counts as declared (an implicit input), and a declaration may not use itself.
  void validate_declarations(const Message& message) {
    if (message.declarations.empty()) return;
    // Holds views into the message and into `decl_vars_`; neither changes while this runs.
    SmallNameMap<bool> seen;
    for (std::size_t i = 0; i < message.declarations.size(); ++i) {
      const Declaration& declaration = message.declarations[i];
      const DeclarationInfo& info = declaration_info_[i];
      const std::size_t vars_end =
          i + 1 < declaration_info_.size() ? declaration_info_[i + 1].vars_begin : decl_vars_.size();
      if (seen.find(declaration.name) != nullptr) {
        model_problem(kDuplicateDeclaration, ProblemKind::DuplicateDeclaration, info.name_offset);
      }
      for (std::size_t v = info.vars_begin; v < vars_end; ++v) {
        const DeclarationVariable& variable = decl_vars_[v];
        // The operand of an `.input` is the declaration itself, not a use. In `.input {$x :f
        // o=$x}` only the second `$x` is a self reference.
        const bool is_own_input = declaration.kind == Declaration::Kind::Input && variable.operand;
        if (!is_own_input && variable.name == declaration.name) {
          model_problem(kSelfReference, ProblemKind::DuplicateDeclaration, variable.offset);
        }
      }
      seen.set(declaration.name, true);
      // Added after the checks, so uses count against later declarations only. In `.local $a =
      // {$b} .local $b = {1}` the second declaration is reported, because `$b` was already used.
      for (std::size_t v = info.vars_begin; v < vars_end; ++v) seen.set(decl_vars_[v].name, true);
    }
  }

  void validate_matcher(const Message& message, const Matcher& matcher) {
    // Whether each declared variable carries a function, directly or through a chain of
    // `.local $a = {$b}` declarations.
    SmallNameMap<bool> annotated;
    for (const Declaration& declaration : message.declarations) {
      bool has_function = declaration.value.function.has_value();
      // With `.input {$x :number} .local $a = {$x}`, `$a` counts as annotated through `$x`.
      // Walking in source order means that a chain can only lead back to earlier declarations.
      if (!has_function && declaration.kind == Declaration::Kind::Local && declaration.value.operand) {
        if (const auto* variable = std::get_if<VariableRef>(&*declaration.value.operand)) {
          const bool* found = annotated.find(variable->name);
          has_function = found != nullptr && *found;
        }
      }
      annotated.set(declaration.name, has_function);
    }
    for (std::size_t i = 0; i < matcher.selectors.size(); ++i) {
      const bool* found = annotated.find(matcher.selectors[i]);
      // A selector that was never declared is reported just like one declared without a function.
      if (found == nullptr || !*found) {
        model_problem(kMissingSelectorAnnotation, ProblemKind::MissingSelectorAnnotation, selector_offsets_[i]);
      }
    }

    bool has_fallback = false;
    const std::vector<Variant>& variants = matcher.variants;
    // Few variants are compared pairwise; many go through a set of their key signatures.
    const bool pairwise = variants.size() <= 16;
    std::unordered_set<std::string> signatures;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      const std::vector<Key>& keys = variants[i].keys;
      if (keys.size() != matcher.selectors.size()) {
        model_problem(kVariantKeyMismatch, ProblemKind::VariantKeyMismatch, variant_offsets_[i]);
      }
      // A variant of catch-alls alone counts as the fallback even when its number of keys is
      // wrong. The parser gives each variant at least one key, so an empty list cannot pass.
      has_fallback = has_fallback || std::all_of(keys.begin(), keys.end(), [](const Key& key) {
                       return std::holds_alternative<CatchAll>(key);
                     });
      bool duplicate = false;
      if (pairwise) {
        // Looks only at earlier variants and stops at the first match, so the first of several
        // equal ones is not reported and each later one is reported once.
        for (std::size_t j = 0; j < i && !duplicate; ++j) duplicate = same_keys(keys, variants[j].keys);
      } else {
        // insert returns false in its second member when the same signature is already there.
        duplicate = !signatures.insert(key_signature(keys)).second;
      }
      if (duplicate) model_problem(kDuplicateVariant, ProblemKind::DuplicateVariant, variant_offsets_[i]);
    }
    if (!has_fallback) model_problem(kMissingFallbackVariant, ProblemKind::MissingFallbackVariant, match_offset_);
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  std::optional<Problem> error_;
  // In order of discovery until run sorts them.
  std::vector<Problem> model_problems_;
  std::size_t placeholder_start_ = kNone;
  std::size_t expression_start_ = 0;
  std::size_t match_offset_ = 0;
  // On only while a declaration's expression is read, so variables in patterns are not recorded.
  bool collect_declaration_vars_ = false;
  std::vector<DeclarationInfo>& declaration_info_;
  std::vector<DeclarationVariable>& decl_vars_;
  std::vector<std::size_t>& option_offsets_;
  std::vector<std::size_t>& selector_offsets_;
  std::vector<std::size_t>& variant_offsets_;
  std::vector<PatternPart>& parts_;
};

}  // namespace

ParseResult parse_message(std::string_view source) {
  // One set per thread needs no locking, but a parse must not start another on the same thread
  // while it is running.
  thread_local Scratch scratch;
  ParseResult result = Parser(source, scratch).run();
  // Empties the buffers now rather than at the next parse; their capacity stays and is what the
  // next call judges.
  scratch.clear();
  scratch.release_if_large();
  return result;
}

// Returns views of string literals, which stay valid for the life of the program.
std::string_view problem_text(std::uint16_t code, ProblemKind kind) {
  switch (code) {
    case kNulCharacter: return "U+0000 is not allowed in MF2 source";
    case kUnescapedCloseBrace: return "literal '}' must be escaped as '\\}'";
    case kBadEscape: return "'\\' must escape '\\', '{', '|' or '}'";
    case kUnclosedPlaceholder: return "placeholder is missing closing '}'";
    case kEmptyPlaceholder: return "empty '{}' placeholder";
    case kUnexpectedCharacter: return "unexpected character";
    case kWhitespaceRequired: return "whitespace required here";
    case kIdentifierExpected: return "identifier expected";
    case kEqualsExpected: return "'=' expected in option or declaration";
    case kBadOptionValue: return "option value must be a literal or $variable";
    case kBadAttributeValue: return "attribute value must be a literal";
    case kUnclosedQuotedLiteral: return "quoted literal is missing closing '|'";
    case kUnknownKeyword: return "unknown declaration keyword (expected .input, .local, or .match)";
    case kExpressionExpected: return "expression '{...}' expected";
    case kBadInputDeclaration: return ".input requires a variable expression {$name ...}";
    case kBadLocalDeclaration: return ".local requires a variable $name";
    case kComplexBodyExpected: return "complex message requires '{{...}}' body or '.match'";
    case kTrailingContent: return "unexpected trailing content after complex message body";
    case kUnclosedQuotedPattern: return "quoted pattern is missing closing '}}'";
    case kSelectorExpected: return ".match requires at least one selector $name";
    case kVariantExpected: return ".match requires at least one variant";
    case kKeyExpected: return "variant requires at least one key";
    case kQuotedPatternExpected: return "variant requires quoted pattern '{{...}}'";
    case kMarkupInDeclaration: return "markup is not allowed in declarations";
    case kAttributeWithoutOperand: return "expression requires operand or :function before attributes";
    case kVariantKeyMismatch: return "variant key count does not match selector count";
    case kMissingFallbackVariant: return "missing catch-all '*' fallback variant";
    case kMissingSelectorAnnotation: return "selector variable is missing a function annotation (.input/.local)";
    case kDuplicateDeclaration: return "duplicate variable declaration";
    case kSelfReference: return "declaration references itself before initialization";
    case kDuplicateOptionName: return "duplicate option name";
    case kDuplicateVariant: return "duplicate variant key combination";
    // A code not listed above falls back to the general text for its kind.
    default: break;
  }
  switch (kind) {
    case ProblemKind::Syntax: return "syntax error";
    case ProblemKind::VariantKeyMismatch: return "variant key mismatch";
    case ProblemKind::MissingFallbackVariant: return "missing fallback variant '*'";
    case ProblemKind::MissingSelectorAnnotation: return "missing selector annotation";
    case ProblemKind::DuplicateDeclaration: return "duplicate declaration";
    case ProblemKind::DuplicateOptionName: return "duplicate option name";
    case ProblemKind::DuplicateVariant: return "duplicate variant";
  }
  // Reached only if `kind` holds a value outside the cases above.
  return "invalid MF2 message";
}

}  // namespace lingrove::mf2
