#include "importers/readers/po_reader.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "importers/ascii.h"
#include "importers/conversions.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/ordered_runs.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/po_charset.h"
#include "importers/readers/text_readers.h"
#include "model/byte_scan.h"
#include "model/locale_id.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

using import_text::is_digit;
using import_text::trim_ascii;

// ---------------------------------------------------------------------------------------------
// Catalogue syntax

// Whether `text` begins with `prefix`, compared byte by byte in line: the prefixes are short
// keywords, which a call to a library compare would cost more than it reads.
inline bool begins(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}

// The bytes of `text` from `pos` on (`pos` at most its size), without the bounds check of substr:
// the parser's positions are within its line by construction.
inline std::string_view rest_from(std::string_view text, std::size_t pos) { return {text.data() + pos, text.size() - pos}; }

// trim_ascii, with the common case in line: a line of a catalogue seldom has white space at
// either end.
inline std::string_view trim_line(std::string_view text) {
  if (text.empty() || (!import_text::is_space(text.front()) && !import_text::is_space(text.back()))) return text;
  return trim_ascii(text);
}

class PoParser {
 public:
  // `valid_utf8`: the text is known to be UTF-8, so only what a byte escape spells needs checking.
  explicit PoParser(std::string_view text, bool valid_utf8 = false) : text_(text), valid_utf8_(valid_utf8) {}

  // How far the text is read.
  std::size_t position() const { return std::min(start_, text_.size()); }

  // The next entry in file order (the header entry included), valid until the next call; none at
  // the end of the text. An error text "line N: ..." names the first line that breaks the syntax.
  // The entries are handed out one at a time into buffers that the next entry reuses, so a large
  // catalogue is never held as a list of entries.
  std::optional<Result<PoEntry*, std::string>> next() {
    using Next = Result<PoEntry*, std::string>;
    ready_ = false;
    while (start_ < text_.size()) {
      prefetch_text_ahead(text_, start_);
      const std::size_t end = find_stop_byte<false, '\n'>(text_, start_);
      std::string_view line(text_.data() + start_, end - start_);
      start_ = end + 1;
      ++line_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (auto problem = take_line(trim_line(line))) return Next(fail(std::move(*problem)));
      if (ready_) return Next(&entries_[filling_ ^ 1]);
    }
    if (finished_) return std::nullopt;
    finished_ = true;
    if (auto problem = flush()) return Next(fail(std::move(*problem)));
    if (ready_) return Next(&entries_[filling_ ^ 1]);
    return std::nullopt;
  }

  // The lines read so far; after an error, the line it names and what is wrong there. A parser
  // of one run of a file counts from the run's start.
  std::size_t lines_read() const { return line_; }
  const std::string& problem() const { return problem_; }

  // Whether nothing of an entry is held: what follows starts afresh, as at the start of a text.
  bool between_entries() const {
    return !has_msgid_ && !obsolete_ && current_ == nullptr && entry().line == 0 && !entry().msgctxt &&
           entry().extracted_comments.empty() && entry().translator_comments.empty() && entry().flags.empty();
  }

  // The lines starting with msgid (msgid_plural aside): about the entry count, to size a
  // catalogue once. Bounded by the shortest entry's length, so that no text makes it overshoot much.
  std::size_t estimated_entries() const {
    std::size_t count = 0;
    for (std::size_t pos = text_.find("msgid"); pos != std::string_view::npos; pos = text_.find("msgid", pos + 5)) {
      if ((pos == 0 || text_[pos - 1] == '\n') && text_.substr(pos + 5, 1) != "_") ++count;
    }
    return std::min(count, text_.size() / 16 + 1);
  }

 private:
  using Problem = std::optional<std::string>;

  std::string fail(std::string problem) {
    problem_ = std::move(problem);
    return fmt::format("line {}: {}", line_, problem_);
  }

  Problem take_line(std::string_view line) {
    if (line.empty()) {
      if (has_msgid_) return flush();
      if (obsolete_) reset();
      return std::nullopt;
    }
    if (begins(line, "#~")) {
      if (has_msgstr_) {
        if (auto problem = flush()) return problem;
      }
      if (!has_msgid_) obsolete_ = true;
      return std::nullopt;
    }
    if (line[0] == '#') {
      if (has_msgstr_) {
        if (auto problem = flush()) return problem;
      }
      note_start();
      if (begins(line, "#.")) {
        append_comment(entry().extracted_comments, line.substr(2));
      } else if (begins(line, "#,")) {
        std::string_view flags = line.substr(2);
        while (!flags.empty()) {
          const std::size_t comma = flags.find(',');
          const std::string_view flag = trim_ascii(flags.substr(0, comma));
          if (!flag.empty()) entry().flags.emplace_back(flag);
          if (comma == std::string_view::npos) break;
          flags.remove_prefix(comma + 1);
        }
      } else if (!begins(line, "#:") && !begins(line, "#|")) {
        append_comment(entry().translator_comments, line.substr(1));
      }
      return std::nullopt;
    }
    if (line[0] == '"') {
      if (current_ == nullptr) return "a string continues no keyword";
      return read_string(line, *current_);
    }
    if (starts_keyword(line, "msgctxt")) {
      if (has_msgstr_) {
        if (auto problem = flush()) return problem;
      }
      if (has_msgid_ || entry().msgctxt) return "msgctxt after msgid or a second msgctxt";
      begin_keyword();
      entry().msgctxt.emplace();
      current_ = &*entry().msgctxt;
      return read_string(rest_from(line, 7), *current_);
    }
    if (starts_keyword(line, "msgid_plural")) {
      if (!has_msgid_ || has_msgstr_ || entry().msgid_plural) return "msgid_plural out of place";
      entry().msgid_plural.emplace();
      current_ = &*entry().msgid_plural;
      return read_string(rest_from(line, 12), *current_);
    }
    if (starts_keyword(line, "msgid")) {
      if (has_msgstr_) {
        if (auto problem = flush()) return problem;
      }
      if (has_msgid_) return "msgid without msgstr before it";
      begin_keyword();
      has_msgid_ = true;
      current_ = &entry().msgid;
      return read_string(rest_from(line, 5), *current_);
    }
    if (begins(line, "msgstr[")) {
      if (!has_msgid_) return "msgstr without msgid";
      if (!entry().msgid_plural) return "msgstr[n] in an entry without msgid_plural";
      std::size_t pos = 7;
      std::size_t index = 0;
      while (pos < line.size() && is_digit(line[pos]) && index <= entry().forms.size()) {
        index = index * 10 + static_cast<std::size_t>(line[pos] - '0');
        ++pos;
      }
      if (pos == 7 || pos >= line.size() || line[pos] != ']') return "malformed msgstr index";
      if (index != entry().forms.size()) return fmt::format("msgstr[{}] out of order", index);
      has_msgstr_ = true;
      current_ = &entry().forms.emplace_back();
      return read_string(rest_from(line, pos + 1), *current_);
    }
    if (starts_keyword(line, "msgstr")) {
      if (!has_msgid_) return "msgstr without msgid";
      if (entry().msgid_plural) return "msgstr in a plural entry (msgstr[n] expected)";
      if (has_msgstr_) return "a second msgstr";
      has_msgstr_ = true;
      current_ = &entry().msgstr;
      return read_string(rest_from(line, 6), *current_);
    }
    return "unexpected text (not a keyword, string or comment)";
  }

  [[gnu::always_inline]] static bool starts_keyword(std::string_view line, std::string_view keyword) {
    return begins(line, keyword) &&
           (line.size() == keyword.size() || line[keyword.size()] == ' ' || line[keyword.size()] == '\t' ||
            line[keyword.size()] == '"');
  }

  void append_comment(std::string& to, std::string_view text) {
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!to.empty()) to += '\n';
    to.append(text);
  }

  void note_start() {
    if (entry().line == 0) entry().line = line_;
  }

  void begin_keyword() {
    // "#~" lines right above a live entry, without a blank line, were an obsolete entry of their own.
    obsolete_ = false;
    note_start();
  }

  // One quoted string, the rest of the line after it blank.
  Problem read_string(std::string_view rest, std::string& out) {
    // The line is trimmed at its end already: only the white space after the keyword is left.
    std::size_t lead = 0;
    while (lead < rest.size() && import_text::is_space(rest[lead])) ++lead;
    rest = rest_from(rest, lead);
    if (rest.empty() || rest.front() != '"') return "a quoted string expected";
    const std::size_t appended_from = out.size();
    bool byte_escape = false;
    std::size_t i = 1;
    const std::size_t n = rest.size();
    while (i < n && rest[i] != '"') {
      if (rest[i] != '\\') {
        const std::size_t run = find_stop_byte<false, '"', '\\'>(rest, i + 1);
        out.append(rest.data() + i, run - i);
        i = run;
        continue;
      }
      ++i;
      if (i >= n) break;
      const char e = rest[i++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case 'x': {
          unsigned value = 0;
          std::size_t digits = 0;
          while (i < n && digits < 2 && import_text::hex_digit_value(rest[i]) >= 0) {
            value = value * 16 + static_cast<unsigned>(import_text::hex_digit_value(rest[i++]));
            ++digits;
          }
          if (digits == 0) return "\\x without hexadecimal digits";
          out += static_cast<char>(value);
          byte_escape = true;
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            for (int k = 0; k < 2 && i < n && rest[i] >= '0' && rest[i] <= '7'; ++k) {
              value = value * 8 + static_cast<unsigned>(rest[i++] - '0');
            }
            out += static_cast<char>(value & 0xFF);
            byte_escape = true;
          } else {
            out += e;  // \" \\ \' \? and any other character stand for themselves
          }
      }
    }
    if (i >= n) return "unterminated string";
    if (!trim_line(rest_from(rest, i + 1)).empty()) return "text after the closing quote";
    // Octal and hexadecimal escapes can spell bytes that are no UTF-8. What earlier lines of the
    // string added is valid already (and ends with a whole character): only this line's part is
    // checked, so a string of many lines costs linear time. In a text known to be UTF-8 the runs
    // between the ASCII quotes and backslashes are whole characters: only byte escapes can break it.
    if (byte_escape || !valid_utf8_) {
      const std::string_view appended = rest_from(out, appended_from);
      if (!is_valid_utf8(appended)) {
        std::string repaired = to_utf8_lossy(appended);
        out.resize(appended_from);
        out += repaired;
      }
    }
    return std::nullopt;
  }

  Problem flush() {
    if (has_msgid_ && !has_msgstr_) return "msgid without msgstr";
    if (has_msgid_ && !obsolete_) {
      // The entry is handed out from where it was read; the other buffer takes the next one.
      filling_ ^= 1;
      ready_ = true;
    }
    reset();
    return std::nullopt;
  }

  // The entry's buffers are kept for the next one.
  void reset() {
    entry().msgctxt.reset();
    entry().msgid.clear();
    entry().msgid_plural.reset();
    entry().msgstr.clear();
    entry().forms.clear();
    entry().extracted_comments.clear();
    entry().translator_comments.clear();
    entry().flags.clear();
    entry().line = 0;
    has_msgid_ = has_msgstr_ = obsolete_ = false;
    current_ = nullptr;
  }

  std::string_view text_;
  bool valid_utf8_;
  std::size_t start_ = 0;
  std::size_t line_ = 0;
  bool finished_ = false;
  // Two entries' buffers, kept from entry to entry: one is filled while the other, the entry last
  // read, is handed out.
  PoEntry& entry() { return entries_[filling_]; }
  const PoEntry& entry() const { return entries_[filling_]; }
  std::array<PoEntry, 2> entries_;
  std::size_t filling_ = 0;
  bool ready_ = false;
  bool has_msgid_ = false;
  bool has_msgstr_ = false;
  bool obsolete_ = false;
  std::string* current_ = nullptr;
  std::string problem_;
};

// ---------------------------------------------------------------------------------------------
// Plural-Forms expressions: C's n, integers, ! % * / + - < <= > >= == != && || ?: and parentheses.

// Real formulas have a few dozen nodes; the bound keeps both parsing and evaluation shallow.
constexpr std::size_t kMaxFormulaNodes = 1000;
constexpr std::size_t kMaxFormulaDepth = 100;

class FormulaParser {
 public:
  FormulaParser(std::string_view text, std::vector<PluralFormula::Node>& nodes) : text_(text), nodes_(nodes) {}

  std::optional<std::uint32_t> parse() {
    auto root = ternary(0);
    skip_space();
    if (!root || pos_ != text_.size()) return std::nullopt;
    return root;
  }

 private:
  using Node = PluralFormula::Node;
  using Index = std::optional<std::uint32_t>;

  void skip_space() {
    while (pos_ < text_.size() && import_text::is_space(text_[pos_])) ++pos_;
  }
  bool take(std::string_view op) {
    skip_space();
    if (text_.substr(pos_, op.size()) != op) return false;
    // "<" must not take the first half of "<=", nor "!" that of "!=".
    if (op.size() == 1 && pos_ + 1 < text_.size() && text_[pos_ + 1] == '=' &&
        (op == "<" || op == ">" || op == "!" || op == "=")) {
      return false;
    }
    pos_ += op.size();
    return true;
  }
  Index add(Node node) {
    if (nodes_.size() >= kMaxFormulaNodes) return std::nullopt;
    nodes_.push_back(node);
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  Index binary(std::string_view op, std::uint32_t a, std::uint32_t b) {
    Node node;
    node.kind = Node::Kind::Binary;
    node.op = op;
    node.a = a;
    node.b = b;
    return add(node);
  }

  Index ternary(std::size_t depth) {
    if (depth > kMaxFormulaDepth) return std::nullopt;
    Index condition = logical_or(depth);
    if (!condition || !take("?")) return condition;
    Index then = ternary(depth + 1);
    if (!then || !take(":")) return std::nullopt;
    Index otherwise = ternary(depth + 1);
    if (!otherwise) return std::nullopt;
    Node node;
    node.kind = Node::Kind::Ternary;
    node.a = *condition;
    node.b = *then;
    node.c = *otherwise;
    return add(node);
  }

  template <typename Next>
  Index chain(std::initializer_list<std::string_view> ops, std::size_t depth, Next next) {
    Index left = next(depth);
    while (left) {
      std::string_view matched;
      for (std::string_view op : ops) {
        if (take(op)) {
          matched = op;
          break;
        }
      }
      if (matched.empty()) return left;
      Index right = next(depth);
      if (!right) return std::nullopt;
      left = binary(matched, *left, *right);
    }
    return left;
  }

  Index logical_or(std::size_t d) {
    return chain({"||"}, d, [this](std::size_t x) { return logical_and(x); });
  }
  Index logical_and(std::size_t d) {
    return chain({"&&"}, d, [this](std::size_t x) { return equality(x); });
  }
  Index equality(std::size_t d) {
    return chain({"==", "!="}, d, [this](std::size_t x) { return relation(x); });
  }
  Index relation(std::size_t d) {
    return chain({"<=", ">=", "<", ">"}, d, [this](std::size_t x) { return additive(x); });
  }
  Index additive(std::size_t d) {
    return chain({"+", "-"}, d, [this](std::size_t x) { return multiplicative(x); });
  }
  Index multiplicative(std::size_t d) {
    return chain({"*", "/", "%"}, d, [this](std::size_t x) { return unary(x); });
  }

  Index unary(std::size_t depth) {
    if (depth > kMaxFormulaDepth) return std::nullopt;
    if (take("!")) {
      Index operand = unary(depth + 1);
      if (!operand) return std::nullopt;
      Node node;
      node.kind = Node::Kind::Not;
      node.a = *operand;
      return add(node);
    }
    if (take("-")) {
      Index operand = unary(depth + 1);
      if (!operand) return std::nullopt;
      Node node;
      node.kind = Node::Kind::Negate;
      node.a = *operand;
      return add(node);
    }
    if (take("+")) return unary(depth + 1);
    return primary(depth);
  }

  Index primary(std::size_t depth) {
    skip_space();
    if (pos_ >= text_.size()) return std::nullopt;
    if (text_[pos_] == '(') {
      ++pos_;
      Index inner = ternary(depth + 1);
      if (!inner || !take(")")) return std::nullopt;
      return inner;
    }
    if (text_[pos_] == 'n') {
      ++pos_;
      Node node;
      node.kind = Node::Kind::N;
      return add(node);
    }
    if (is_digit(text_[pos_])) {
      std::int64_t value = 0;
      while (pos_ < text_.size() && is_digit(text_[pos_])) {
        if (value > 1'000'000'000'000LL) return std::nullopt;
        value = value * 10 + (text_[pos_++] - '0');
      }
      Node node;
      node.kind = Node::Kind::Constant;
      node.value = value;
      return add(node);
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::vector<Node>& nodes_;
  std::size_t pos_ = 0;
};

// Wrapping arithmetic: a hostile formula overflows without undefined behaviour.
std::int64_t wrap(std::uint64_t value) { return static_cast<std::int64_t>(value); }

std::optional<std::int64_t> evaluate_node(const std::vector<PluralFormula::Node>& nodes, std::uint32_t index,
                                          std::int64_t n) {
  using Kind = PluralFormula::Node::Kind;
  const PluralFormula::Node& node = nodes[index];
  switch (node.kind) {
    case Kind::N: return n;
    case Kind::Constant: return node.value;
    case Kind::Not: {
      auto a = evaluate_node(nodes, node.a, n);
      if (!a) return std::nullopt;
      return *a == 0 ? 1 : 0;
    }
    case Kind::Negate: {
      auto a = evaluate_node(nodes, node.a, n);
      if (!a) return std::nullopt;
      return wrap(0 - static_cast<std::uint64_t>(*a));
    }
    case Kind::Ternary: {
      auto condition = evaluate_node(nodes, node.a, n);
      if (!condition) return std::nullopt;
      return evaluate_node(nodes, *condition != 0 ? node.b : node.c, n);
    }
    case Kind::Binary: break;
  }
  const std::string_view op = node.op;
  auto a = evaluate_node(nodes, node.a, n);
  if (!a) return std::nullopt;
  if (op == "&&" && *a == 0) return 0;
  if (op == "||" && *a != 0) return 1;
  auto b = evaluate_node(nodes, node.b, n);
  if (!b) return std::nullopt;
  const auto ua = static_cast<std::uint64_t>(*a);
  const auto ub = static_cast<std::uint64_t>(*b);
  if (op == "&&" || op == "||") return *b != 0 ? 1 : 0;
  if (op == "==") return *a == *b ? 1 : 0;
  if (op == "!=") return *a != *b ? 1 : 0;
  if (op == "<") return *a < *b ? 1 : 0;
  if (op == "<=") return *a <= *b ? 1 : 0;
  if (op == ">") return *a > *b ? 1 : 0;
  if (op == ">=") return *a >= *b ? 1 : 0;
  if (op == "+") return wrap(ua + ub);
  if (op == "-") return wrap(ua - ub);
  if (op == "*") return wrap(ua * ub);
  if (*b == 0 || (*a == INT64_MIN && *b == -1)) return std::nullopt;
  if (op == "/") return *a / *b;
  return *a % *b;
}

std::unique_ptr<icu::PluralRules> plural_rules(std::string_view locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale icu_locale = icu::Locale::forLanguageTag(icu::StringPiece(locale.data(), static_cast<int32_t>(locale.size())), status);
  if (U_FAILURE(status)) return nullptr;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu_locale, status));
  if (U_FAILURE(status)) return nullptr;
  return rules;
}

std::string category_of(const icu::PluralRules& rules, std::uint64_t n) {
  std::string out;
  rules.select(static_cast<int32_t>(n)).toUTF8String(out);
  return out;
}

constexpr std::uint64_t kLastCount = 1000;
constexpr std::array<std::string_view, 6> kCategoryOrder = {"zero", "one", "two", "few", "many", "other"};

bool has_duplicates(const std::vector<std::string>& categories) {
  for (std::size_t i = 0; i < categories.size(); ++i) {
    for (std::size_t j = i + 1; j < categories.size(); ++j) {
      if (categories[i] == categories[j]) return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Readers

bool is_generated_by_us(const PoEntry& header) {
  std::string_view comments = header.translator_comments;
  while (!comments.empty()) {
    const std::size_t end = comments.find('\n');
    const std::string_view line = trim_ascii(comments.substr(0, end));
    if (is_generated_header(line) || line.starts_with("generated by lingrove")) return true;
    if (end == std::string_view::npos) break;
    comments.remove_prefix(end + 1);
  }
  return false;
}

// printf conversions, and in brace mode "{name}" placeholders in the text between them as well.
// Its NUMBER calls are the shared ones (share_number_calls), made so on the reading cores.
Pattern po_text_pattern(std::string_view text, bool braces) {
  Pattern printf = parse_printf_placeholders(text);
  if (!braces) {
    share_number_calls(printf);
    return printf;
  }
  std::vector<PatternElement> elements;
  elements.reserve(printf.size());
  for (PatternElement& element : printf) {
    if (const Text* piece = element.get_if<Text>()) {
      for (PatternElement& inner : parse_brace_placeholders(piece->value)) elements.push_back(std::move(inner));
    } else {
      elements.push_back(std::move(element));
    }
  }
  Pattern pattern = build_import_pattern(std::move(elements));
  share_number_calls(pattern);
  return pattern;
}

Diagnostic file_warning(const ReaderInput& input, std::string_view locale, std::string message) {
  Diagnostic warning = Diagnostic::warning(DiagnosticCode::SyntaxError, std::move(message));
  warning.file = input.path;
  warning.locale = std::string(locale);
  return warning;
}

// The categories of a file's plural forms, settled once per file and only when it has plurals.
class FormCategories {
 public:
  FormCategories(const ReaderInput& input, const PoEntry* header, std::string locale,
                 std::vector<Diagnostic>& warnings)
      : input_(input), header_(header), locale_(std::move(locale)), warnings_(warnings) {}

  // The category of every form of an entry with `count` forms; exactly one is the default.
  std::vector<Variant> variants(const PoEntry& entry, std::string_view key, bool braces) {
    if (!settled_) settle(warnings_);
    bool mismatch = false;
    std::vector<Variant> out = settled_variants(entry, braces, mismatch);
    if (mismatch && !count_warned_) {
      count_warned_ = true;
      warnings_.push_back(mismatch_warning(key, entry.forms.size()));
    }
    return out;
  }

  // For a file read in runs on several cores: the categories settled before any run is read, the
  // warnings of settling put in `held` (they belong where the first plural entry stands).
  void settle_into(std::vector<Diagnostic>& held) {
    if (!settled_) settle(held);
  }

  // As `variants`, once settled; `mismatch` tells that the entry's forms are not the formula's.
  std::vector<Variant> settled_variants(const PoEntry& entry, bool braces, bool& mismatch) const {
    const std::size_t count = entry.forms.size();
    // The formula's categories are read where they are kept: an entry copies only the names.
    std::vector<std::string> by_position;
    const bool by_formula = formula_ && count == formula_->size();
    if (!by_formula) {
      mismatch = formula_.has_value();
      by_position = table(count);
    }
    const std::vector<std::string>& categories = by_formula ? *formula_ : by_position;
    std::size_t default_index = count - 1;
    for (std::size_t i = 0; i < count; ++i) {
      if (categories[i] == "other") {
        default_index = i;
        break;
      }
    }
    std::vector<Variant> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      Variant variant;
      variant.key = VariantKey::identifier(categories[i]);
      variant.value = po_text_pattern(entry.forms[i], braces);
      variant.is_default = i == default_index;
      out.push_back(std::move(variant));
    }
    return out;
  }

  Diagnostic mismatch_warning(std::string_view key, std::size_t count) const {
    return file_warning(
        input_, locale_,
        fmt::format("plural entry '{}' has {} forms but the Plural-Forms header declares {}; forms keyed by position",
                    key, count, formula_->size()));
  }

 private:
  void settle(std::vector<Diagnostic>& warnings) {
    settled_ = true;
    std::optional<std::string> plural_forms;
    if (header_ != nullptr) plural_forms = po_header_field(header_->msgstr, "Plural-Forms");
    std::optional<PluralFormula> formula;
    if (plural_forms) formula = PluralFormula::parse(*plural_forms);
    if (!formula) {
      warnings.push_back(file_warning(
          input_, locale_,
          plural_forms ? fmt::format("Plural-Forms '{}' cannot be read; plural forms keyed by position", *plural_forms)
                       : std::string("no Plural-Forms header; plural forms keyed by position")));
      return;
    }
    formula_ = po_form_categories(*formula, locale_);
    if (!formula_) {
      warnings.push_back(file_warning(
          input_, locale_,
          fmt::format("Plural-Forms '{}' does not match the plural categories of {}; plural forms keyed by position",
                      *plural_forms, locale_)));
    }
  }

  static std::vector<std::string> table(std::size_t count) {
    if (count == 2) return {"one", "other"};
    std::vector<std::string> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.emplace_back(i < kCategoryOrder.size() ? kCategoryOrder[i] : "other");
    return out;
  }

  const ReaderInput& input_;
  const PoEntry* header_;
  std::string locale_;
  std::vector<Diagnostic>& warnings_;
  bool settled_ = false;
  bool count_warned_ = false;
  std::optional<std::vector<std::string>> formula_;
};

// The entries of a file in order, once its header is known: the header is the first entry
// without msgid and msgctxt, wherever it stands, and it settles how every entry reads. It nearly
// always comes first; the entries before it are held until it is found.
class PoEntries {
 public:
  // `text` is UTF-8, as po_text_as_utf8 gives it.
  explicit PoEntries(std::string_view text) : parser_(text, /*valid_utf8=*/true) {}

  // Reads as far as the header; the syntax error met first ends it.
  Result<void, std::string> find_header() {
    while (auto entry = parser_.next()) {
      if (!*entry) return std::move(*entry).error();
      PoEntry& read = ***entry;
      if (read.msgid.empty() && !read.msgctxt) {
        header_ = std::move(read);
        has_header_ = true;
        return {};
      }
      held_.push_back(std::move(read));
    }
    return {};
  }

  const PoEntry* header() const { return has_header_ ? &header_ : nullptr; }
  std::size_t position() const { return parser_.position(); }
  // Whether the text from `position` on reads as a text of its own would: no entry is held from
  // before the header, and nothing of the next entry has been read yet.
  bool rest_stands_alone() const { return held_.empty() && parser_.between_entries(); }

  // The entries after find_header (the held ones first), each valid until the next call.
  std::optional<Result<PoEntry*, std::string>> next() {
    if (held_next_ < held_.size()) return Result<PoEntry*, std::string>(&held_[held_next_++]);
    return parser_.next();
  }

 private:
  PoParser parser_;
  PoEntry header_;
  bool has_header_ = false;
  std::vector<PoEntry> held_;
  std::size_t held_next_ = 0;
};

bool is_blank(std::string_view text) { return trim_unicode_white_space(text).empty(); }

// A gettext Language value as a locale tag: "pt_BR" is pt-BR, "sr@latin" sr-Latn, "ca@valencia"
// ca-valencia; a charset suffix ("de_DE.UTF-8") is dropped.
std::string po_language_tag(std::string_view language) { return declared_locale_text(language); }

// The source text an entry's msgid (and msgid_plural) gives, selecting as its translation does.
Pattern po_source_pattern(const PoEntry& entry, const Pattern& translated, bool braces) {
  if (!entry.is_plural()) return po_text_pattern(entry.msgid, braces);
  const Select* select = translated.size() == 1 ? translated[0].get_if<Select>() : nullptr;
  if (select == nullptr) return po_text_pattern(entry.msgid, braces);
  Select source{select->selector, {}};
  Variant one;
  one.key = VariantKey::identifier("one");
  one.value = po_text_pattern(entry.msgid, braces);
  Variant other;
  other.key = VariantKey::identifier("other");
  other.value = po_text_pattern(*entry.msgid_plural, braces);
  other.is_default = true;
  source.variants.reserve(2);
  source.variants.push_back(std::move(one));
  source.variants.push_back(std::move(other));
  Pattern pattern;
  pattern.emplace_back(std::move(source));
  return pattern;
}

}  // namespace

bool PoEntry::has_flag(std::string_view flag) const {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

Result<PoCatalogue, std::string> parse_po_catalogue(std::string_view text) {
  PoParser parser(text);
  PoCatalogue catalogue;
  catalogue.entries.reserve(parser.estimated_entries());
  while (auto entry = parser.next()) {
    if (!*entry) return std::move(*entry).error();
    catalogue.entries.push_back(***entry);
  }
  return catalogue;
}

std::optional<std::string> po_header_field(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && import_text::equals_ignoring_case(trim_ascii(line.substr(0, colon)), name)) {
      return std::string(trim_ascii(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::optional<PluralFormula> PluralFormula::parse(std::string_view plural_forms) {
  PluralFormula formula;
  const std::size_t nplurals = plural_forms.find("nplurals");
  const std::size_t plural = plural_forms.find("plural", nplurals == std::string_view::npos ? 0 : nplurals + 8);
  if (nplurals == std::string_view::npos || plural == std::string_view::npos) return std::nullopt;
  std::string_view count = trim_ascii(plural_forms.substr(nplurals + 8));
  if (count.empty() || count.front() != '=') return std::nullopt;
  count = trim_ascii(count.substr(1));
  std::size_t value = 0;
  std::size_t digits = 0;
  while (digits < count.size() && is_digit(count[digits]) && digits < 4) value = value * 10 + (count[digits++] - '0');
  if (digits == 0 || value == 0 || value > 1000) return std::nullopt;
  formula.nplurals_ = value;
  std::string_view expression = trim_ascii(plural_forms.substr(plural + 6));
  if (expression.empty() || expression.front() != '=') return std::nullopt;
  expression = trim_ascii(expression.substr(1));
  const std::size_t semicolon = expression.find(';');
  expression = trim_ascii(expression.substr(0, semicolon));
  auto root = FormulaParser(expression, formula.nodes_).parse();
  if (!root) return std::nullopt;
  formula.root_ = *root;
  return formula;
}

std::optional<std::size_t> PluralFormula::evaluate(std::uint64_t n) const {
  auto value = evaluate_node(nodes_, root_, static_cast<std::int64_t>(n));
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

std::optional<std::vector<std::string>> po_form_categories(const PluralFormula& formula, std::string_view locale) {
  auto rules = plural_rules(locale);
  if (!rules) return std::nullopt;
  const std::size_t forms = formula.form_count();
  std::vector<std::string> first(forms);
  // How often each category falls on each form, for formulas whose first counts collide (ga).
  std::vector<std::map<std::string, std::size_t>> tally(forms);
  for (std::uint64_t n = 0; n <= kLastCount; ++n) {
    const auto form = formula.evaluate(n);
    if (!form || *form >= forms) return std::nullopt;
    std::string category = category_of(*rules, n);
    if (first[*form].empty()) first[*form] = category;
    ++tally[*form][std::move(category)];
  }
  for (const std::string& category : first) {
    if (category.empty()) return std::nullopt;
  }
  if (!has_duplicates(first)) return first;
  std::vector<std::string> most(forms);
  for (std::size_t i = 0; i < forms; ++i) {
    std::size_t best = 0;
    for (const auto& [category, count] : tally[i]) {
      if (count > best) {
        best = count;
        most[i] = category;
      }
    }
  }
  if (has_duplicates(most)) return std::nullopt;
  return most;
}

namespace {

// Only the entry without a context is the header: an empty msgid under a context is an empty
// message (our own writer gives one for each).
bool is_header_entry(const PoEntry& entry) { return entry.msgid.empty() && !entry.msgctxt; }

// What one entry of a PO file stores: its key, its pattern (and the source text its msgid gives,
// when asked for) and its comment, which views the entry or `joined_comment`.
struct ReadPoEntry {
  CompactString key;
  Pattern pattern;
  Pattern source;
  std::optional<std::string_view> comment;
};

// The key of an entry: its msgctxt alone (in our own files, or without a msgid), else msgctxt,
// '.' and msgid, else its msgid. It is made in a message id's own type at its size: one
// allocation, and none for a short key.
void set_po_key(const PoEntry& entry, bool ours, CompactString& key) {
  if ((ours || entry.msgid.empty()) && entry.msgctxt && !entry.msgctxt->empty()) {
    key = std::string_view(*entry.msgctxt);
  } else if (entry.msgctxt && !entry.msgctxt->empty()) {
    const std::string_view context = *entry.msgctxt;
    key = CompactString(context.size() + 1 + entry.msgid.size(), '.');
    char* out = key.data();
    std::memcpy(out, context.data(), context.size());
    std::memcpy(out + context.size() + 1, entry.msgid.data(), entry.msgid.size());
  } else {
    key = std::string_view(entry.msgid);
  }
}

// `variants(entry, key, braces)` gives the forms of a plural entry.
template <class Variants>
ReadPoEntry read_po_entry(const PoEntry& entry, bool ours, bool with_source, std::string& joined_comment,
                          Variants&& variants) {
  ReadPoEntry read;
  const CompactString& key = read.key;
  set_po_key(entry, ours, read.key);
  // Braces are placeholders only where the entry says it is a brace format string: elsewhere, our
  // own files included, they are text as written.
  const bool braces = entry.has_flag("python-brace-format");
  std::optional<std::string_view> comment = clean_import_comment_text(entry.extracted_comments);
  if (auto translator = clean_import_comment_text(entry.translator_comments); translator && translator != comment) {
    if (comment) {
      joined_comment.assign(*comment).append(1, '\n').append(*translator);
      comment = joined_comment;
    } else {
      comment = translator;
    }
  }
  read.comment = comment;
  if (entry.is_plural() && !entry.forms.empty()) {
    std::vector<Variant> forms = variants(entry, std::string_view(key), braces);
    const std::string selector = plural_form_variable(forms, "arg1");
    // As number_select makes it, with the selector's call shared.
    read.pattern.emplace_back(Select{shared_number_call(selector), std::move(forms)});
  } else if (entry.is_plural()) {
    read.pattern = po_text_pattern(entry.msgid, braces);
  } else {
    read.pattern = po_text_pattern(entry.msgstr.empty() ? entry.msgid : entry.msgstr, braces);
  }
  if (with_source) {
    // An untranslated entry reads as its msgid, which is its source text too: the pattern is copied,
    // not read again.
    read.source = !entry.is_plural() && entry.msgstr.empty() ? read.pattern
                                                              : po_source_pattern(entry, read.pattern, braces);
  }
  return read;
}

// The line that ends at `line_end` (the start of the line after it), trimmed; `line_start` is set
// to where it starts.
std::string_view trimmed_line_before(std::string_view text, std::size_t line_end, std::size_t& line_start) {
  const std::size_t content_end = line_end - 1;
  const std::size_t newline = content_end == 0 ? std::string_view::npos : text.rfind('\n', content_end - 1);
  line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return trim_ascii(text.substr(line_start, content_end - line_start));
}

// Whether a parser reaching `at` (a line start) stands between entries whatever came before: the
// line before is blank and closes an entry whose last keyword was msgstr (a blank line flushes
// such an entry and keeps nothing of it). Other blank lines may carry comments or a msgctxt over.
bool closes_an_entry(std::string_view text, std::size_t at) {
  std::size_t start = 0;
  if (at == 0 || text[at - 1] != '\n' || !trimmed_line_before(text, at, start).empty() || start == 0) return false;
  // Strings of a long message are followed back a bounded way: past that, a later line is tried.
  for (int lines = 0; lines < 64 && start > 0; ++lines) {
    const std::string_view line = trimmed_line_before(text, start, start);
    if (line.starts_with('"')) continue;
    return line.starts_with("msgstr");
  }
  return false;
}

// The lines of `text` that start with the msgid keyword (msgid_plural aside): the entries it holds,
// but for a keyword indented, an entry given twice or one left without msgstr.
std::size_t count_msgid_lines(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (pos + 5 < text.size() && begins(rest_from(text, pos), "msgid")) {
      const char after = text[pos + 5];
      if (after == ' ' || after == '\t' || after == '"') ++count;
    }
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return count;
}

// Where the run that starts at `from` ends: the first line start a run's size after `from` or later
// where a new entry begins afresh, or the end of the text.
std::size_t run_end(std::string_view text, std::size_t from) {
  std::size_t at = from + std::max<std::size_t>(import_run_sizes().run_bytes, 1);
  while (at < text.size()) {
    const std::size_t blank = text.find("\n\n", at - 1);
    if (blank == std::string_view::npos) break;
    // Only a line of no characters at all is looked at: others are rare, and missing one merely
    // makes a run longer.
    at = blank + 2;
    if (at < text.size() && closes_an_entry(text, at)) return at;
  }
  return text.size();
}

// The entries of a large file after its header, read in runs: each run parsed and its patterns
// built on a core of its own, the runs stored in file order. What is stored, and every warning and
// error, is as when the file is read from front to back.
Result<void> read_po_runs(const ReaderInput& input, std::string_view text, std::size_t from, bool ours,
                          LocaleSources& catalog, LocaleSources* source_texts, FormCategories& categories,
                          std::vector<Diagnostic>& warnings) {
  std::vector<std::size_t> bounds{from};
  while (bounds.back() < text.size()) bounds.push_back(run_end(text, bounds.back()));
  const std::size_t count = bounds.size() - 1;
  // The lines before the first run: a run counts its lines from its own start.
  const std::size_t first_line =
      static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(from), '\n'));
  std::vector<Diagnostic> settling;
  categories.settle_into(settling);
  // An entry as its lane stores it, made whole where the run is read: the key hashed, the comment
  // cleaned and in the form a message holds it.
  struct Stored {
    CompactString key;
    std::uint32_t hash = 0;
    Pattern pattern;
    OptionalText comment;
  };
  // The source texts are stored on a lane of their own, beside the translations. Each lane has
  // entries of its own, which it frees once stored: lanes that moved fields out of the same
  // entries at the same time would fight over their cache lines.
  struct Run {
    std::vector<Stored> entries;
    std::vector<Stored> sources;
    std::size_t lines = 0;
    bool plural = false;
    // The first entry whose forms are not the Plural-Forms header's: its key and form count.
    std::optional<std::pair<std::string, std::size_t>> mismatch;
    std::optional<std::size_t> error_line;
    std::string problem;
  };
  std::vector<Run> runs(count);
  const bool with_source = source_texts != nullptr;
  const auto prepare = [&](std::size_t r) {
    Run& run = runs[r];
    PoParser parser(text.substr(bounds[r], bounds[r + 1] - bounds[r]), /*valid_utf8=*/true);
    std::string joined_comment;
    while (auto next = parser.next()) {
      if (!*next) {
        run.error_line = parser.lines_read();
        run.problem = parser.problem();
        break;
      }
      PoEntry& entry = ***next;
      if (is_header_entry(entry)) continue;
      ReadPoEntry read = read_po_entry(
          entry, ours, with_source, joined_comment, [&](const PoEntry& plural, std::string_view key, bool braces) {
            run.plural = true;
            bool mismatch = false;
            std::vector<Variant> forms = categories.settled_variants(plural, braces, mismatch);
            if (mismatch && !run.mismatch) run.mismatch.emplace(key, plural.forms.size());
            return forms;
          });
      const std::uint32_t hash = OrderedMap<Message>::hash_of(std::string_view(read.key));
      if (with_source) {
        Stored& source = run.sources.emplace_back();
        source.key = read.key;
        source.hash = hash;
        source.pattern = std::move(read.source);
        if (read.comment) source.comment.emplace(*read.comment);
      }
      Stored& stored = run.entries.emplace_back();
      stored.key = std::move(read.key);
      stored.hash = hash;
      stored.pattern = std::move(read.pattern);
      if (read.comment) stored.comment.emplace(*read.comment);
    }
    run.lines = parser.lines_read();
    // The entries hold copies: the run's text is read no more.
    if (input.text_releasable) release_read_text(text.substr(bounds[r], bounds[r + 1] - bounds[r]));
  };
  // Room for the entries the runs hold, counted by their msgid lines before any run is read: a fresh
  // catalogue is sized once, with neither regrowing nor slack (a guess from the first run had to
  // err large, and the slack of a table this size is memory the process keeps).
  std::size_t room = 0;
  if (catalog.messages.empty() || (source_texts != nullptr && source_texts->messages.empty())) {
    std::vector<std::size_t> counted(count);
    parallel_for(count, [&](std::size_t r) {
      counted[r] = count_msgid_lines(text.substr(bounds[r], bounds[r + 1] - bounds[r]));
    });
    for (const std::size_t entries : counted) room += entries;
    // A keyword indented is not counted: a little room is kept for a few.
    room = std::min(room + room / 64 + 16, text.size() / 16 + 1);
  }
  const auto reserve_for_file = [&](LocaleSources& into) { into.messages.reserve(room); };
  // A run's entries go in with the index slots of the next few keys loading meanwhile: in a large
  // catalogue each slot is a cache miss. The comments were cleaned when the run was read (cleaning
  // such a comment again changes nothing), and the entries are stored exactly as
  // insert_imported_message stores them, with nothing left to allocate.
  const auto store_entries = [](LocaleSources& into, std::vector<Stored>& entries, const SharedPath& file) {
    constexpr std::size_t kAhead = 8;
    const std::size_t count = entries.size();
    for (std::size_t m = 0; m < std::min(kAhead, count); ++m) into.messages.prefetch_hashed(entries[m].hash);
    for (std::size_t m = 0; m < count; ++m) {
      if (m + kAhead < count) into.messages.prefetch_hashed(entries[m + kAhead].hash);
      Stored& stored = entries[m];
      insert_imported_message_taking_comment(into, stored.hash, std::move(stored.key), std::move(stored.pattern),
                                             std::move(stored.comment), file, std::nullopt);
    }
  };
  // Nothing after the first error is stored: the file is rejected.
  bool failed = false;
  const bool fresh = catalog.messages.empty();
  std::vector<std::function<void(std::size_t)>> stores;
  stores.emplace_back([&](std::size_t r) {
    Run& run = runs[r];
    failed = failed || run.error_line.has_value();
    if (!failed) {
      if (r == 0 && fresh) reserve_for_file(catalog);
      store_entries(catalog, run.entries, input.file);
    }
    std::vector<Stored>().swap(run.entries);
  });
  // A path of its own, so the two lanes do not share the count of its copies.
  const SharedPath source_file = input.file ? SharedPath(*input.file) : SharedPath();
  bool source_failed = false;
  const bool fresh_sources = with_source && source_texts->messages.empty();
  if (with_source) {
    stores.emplace_back([&](std::size_t r) {
      Run& run = runs[r];
      source_failed = source_failed || run.error_line.has_value();
      if (!source_failed) {
        if (r == 0 && fresh_sources) reserve_for_file(*source_texts);
        store_entries(*source_texts, run.sources, source_file);
      }
      std::vector<Stored>().swap(run.sources);
    });
  }
  prepare_and_store_in_order(count, prepare, stores);
  std::size_t lines = first_line;
  bool plural = false;
  for (const Run& run : runs) {
    plural = plural || run.plural;
    if (run.error_line) {
      return CoreError::invalid_config(fmt::format("failed to parse PO file {}: line {}: {}",
                                                   to_utf8_lossy(input.path.native()), lines + *run.error_line,
                                                   run.problem));
    }
    lines += run.lines;
  }
  if (plural) warnings.insert(warnings.end(), settling.begin(), settling.end());
  for (const Run& run : runs) {
    if (!run.mismatch) continue;
    warnings.push_back(categories.mismatch_warning(run.mismatch->first, run.mismatch->second));
    break;
  }
  return {};
}

}  // namespace

Result<void> import_gettext_po(const ReaderInput& input, NamespaceCatalogs& catalogs,
                               std::vector<Diagnostic>& warnings) {
  std::string converted;
  LINGROVE_TRY_ASSIGN(const std::string_view text, po_text_as_utf8(input.path, input.text, converted, input.text_checked_utf8));
  auto syntax_error = [&](std::string problem) {
    return CoreError::invalid_config(
        fmt::format("failed to parse PO file {}: {}", to_utf8_lossy(input.path.native()), problem));
  };
  PoEntries entries(text);
  if (auto found = entries.find_header(); !found) return syntax_error(std::move(found).error());
  const PoEntry* header = entries.header();
  std::string locale(input.locale);
  std::optional<std::string> language;
  if (header != nullptr) language = po_header_field(header->msgstr, "Language");
  LocaleSources* catalog = nullptr;
  if (language && !is_blank(*language)) {
    catalog = catalog_for_locale(catalogs, po_language_tag(*language), input.source_format);
    if (catalog != nullptr) {
      locale = po_language_tag(*language);
    } else {
      // A header naming no locale we know must not make the whole file vanish.
      warnings.push_back(file_warning(input, input.locale,
                                      fmt::format("Language '{}' is no locale; the file is read as {}", *language,
                                                  input.locale)));
    }
  }
  if (catalog == nullptr) catalog = catalog_for_locale(catalogs, locale, input.source_format);
  // The rest of the file is still read: a syntax error anywhere in it rejects the file.
  const bool ours = header != nullptr && is_generated_by_us(*header);
  // The msgids are the source language's texts, kept apart for a tree without a file of its own.
  LocaleSources* source_texts = nullptr;
  if (catalog != nullptr && input.source_texts != nullptr) {
    const auto canonical = canonicalize_locale(locale);
    if (!canonical || *canonical != input.source_locale) {
      source_texts = catalog_for_locale(*input.source_texts, input.source_locale, input.source_format);
    }
  }
  FormCategories categories(input, header, locale, warnings);
  // Once a fresh catalogue holds a sample of the file, it is given room for as many entries as the
  // part read so far promises for the whole, which spares it regrowing.
  constexpr std::size_t kSample = 4096;
  const bool sized_by_sample = catalog != nullptr && catalog->messages.empty();
  if (catalog != nullptr && entries.rest_stands_alone() &&
      text.size() - entries.position() >= import_run_sizes().from_bytes) {
    return read_po_runs(input, text, entries.position(), ours, *catalog, source_texts, categories, warnings);
  }
  std::string joined_comment;
  ImportedMessageWriter writer(input.file);
  ImportedMessageWriter source_writer(input.file);
  while (auto next = entries.next()) {
    if (!*next) return syntax_error(std::move(*next).error());
    if (catalog == nullptr) continue;
    PoEntry& entry = ***next;
    if (is_header_entry(entry)) continue;
    ReadPoEntry read = read_po_entry(
        entry, ours, source_texts != nullptr, joined_comment,
        [&](const PoEntry& plural, std::string_view key, bool braces) {
          return categories.variants(plural, key, braces);
        });
    if (source_texts != nullptr) source_writer.add_id(*source_texts, read.key, std::move(read.source), read.comment);
    writer.add_id(*catalog, std::move(read.key), std::move(read.pattern), read.comment);
    if (sized_by_sample && catalog->messages.size() == kSample && entries.position() > 0) {
      const std::size_t promised = kSample * (text.size() / entries.position() + 1) * 5 / 4;
      catalog->messages.reserve(std::min(promised, text.size() / 16 + 1));
    }
  }
  source_writer.flush();
  writer.flush();
  return {};
}

Result<void> import_gettext_pot(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  std::string converted;
  LINGROVE_TRY_ASSIGN(const std::string_view text, po_text_as_utf8(input.path, input.text, converted, input.text_checked_utf8));
  auto syntax_error = [&](std::string problem) {
    return CoreError::invalid_config(
        fmt::format("failed to parse .pot {}: {}", to_utf8_lossy(input.path.native()), problem));
  };
  PoEntries entries(text);
  if (auto found = entries.find_header(); !found) return syntax_error(std::move(found).error());
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  const PoEntry* header = entries.header();
  // Our own templates mark every brace format string; their other entries hold braces as text.
  const bool ours = header != nullptr && is_generated_by_us(*header);
  ImportedMessageWriter writer(input.file);
  while (auto next = entries.next()) {
    if (!*next) return syntax_error(std::move(*next).error());
    if (catalog == nullptr) continue;
    PoEntry& entry = ***next;
    if (entry.msgid.empty() && !entry.msgctxt) continue;
    const bool braces = !ours || entry.has_flag("python-brace-format");
    auto read = [braces](std::string_view text) {
      if (braces) return parse_brace_placeholders(text);
      Pattern literal;
      if (!text.empty()) literal.emplace_back(Text{CompactString(text)});
      return literal;
    };
    const std::string_view key = entry.msgctxt && !is_blank(*entry.msgctxt) ? *entry.msgctxt : entry.msgid;
    std::optional<std::string_view> comment;
    if (!is_blank(entry.extracted_comments)) {
      comment = entry.extracted_comments;
    } else if (!is_blank(entry.translator_comments)) {
      comment = entry.translator_comments;
    }
    Pattern pattern;
    if (entry.is_plural()) {
      std::vector<Variant> variants(2);
      variants[0].key = VariantKey::identifier("one");
      variants[0].value = read(entry.msgid);
      variants[1].key = VariantKey::identifier("other");
      variants[1].value = read(*entry.msgid_plural);
      variants[1].is_default = true;
      Select select{Expression(Variable{plural_form_variable(variants, "count")}), std::move(variants)};
      pattern.emplace_back(std::move(select));
    } else {
      pattern = read(entry.msgid);
    }
    writer.add_id(*catalog, CompactString(key), std::move(pattern), comment);
  }
  writer.flush();
  return {};
}

}  // namespace lingrove
