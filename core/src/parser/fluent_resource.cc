#include "parser/fluent_resource.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>

#include "model/diagnostic.h"
#include "compiler/source_parser.h"
#include "model/utf8.h"
#include "parser/string_in_place.h"
#include "parser/text_scan.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

std::size_t clamp_to_boundary(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

// Positions of increasing offsets in one pass over the text, so that positioning every entry and
// error of a file stays linear.
class PositionCursor {
 public:
  explicit PositionCursor(std::string_view text) : text_(text) {}
  // Starting at `line_start`, the start of line `line`.
  PositionCursor(std::string_view text, std::size_t line_start, std::uint64_t line)
      : text_(text), scanned_(line_start), line_(line), line_start_(line_start) {}

  TextPosition at(std::size_t offset) {
    offset = clamp_to_boundary(text_, offset);
    // Error offsets may step back within a line (an entry that failed on a line can be followed
    // by one that starts on that line and fails earlier), so a step back within the current line
    // costs no rescan.
    if (offset < line_start_) {
      scanned_ = 0;
      line_ = 1;
      line_start_ = 0;
    } else if (offset < scanned_) {
      scanned_ = line_start_;
    }
    const char* data = text_.data();
    for (std::size_t p = scanned_; p < offset;) {
      const void* found = std::memchr(data + p, '\n', offset - p);
      if (found == nullptr) break;
      p = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
      ++line_;
      line_start_ = p;
    }
    scanned_ = offset;
    return {line_, 1 + count_scalars(text_.substr(line_start_, offset - line_start_))};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::uint64_t line_ = 1;
  std::size_t line_start_ = 0;
};

std::size_t leading_white_space_bytes(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    const auto c = decode_utf8(text, next);
    if (!c || !is_unicode_white_space(*c)) break;
    pos = next;
  }
  return pos;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::string> optional_string(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::in_place, *text);
}

// The syntax tree in the model's shape. Every string literal holding an escape that names no
// character is noted, by its place in the parsed text, for the caller to report.
class Converter {
 public:
  explicit Converter(std::vector<const char*>* non_scalar_escapes = nullptr)
      : non_scalar_escapes_(non_scalar_escapes) {}

  Pattern pattern(const fluent::Pattern& pattern) {
    Pattern out;
    out.reserve(pattern.elements.size());
    for (const fluent::PatternElement& element : pattern.elements) {
      if (const auto* text = std::get_if<fluent::TextElement>(&element)) {
        out.emplace_back(std::in_place_type<Text>, StringFrom{text->value});
      } else {
        append_placeable(out, std::get<fluent::Placeable>(element));
      }
    }
    return out;
  }

  OrderedMap<Pattern> attributes(const std::vector<fluent::Attribute>& attributes) {
    OrderedMap<Pattern> out;
    out.reserve(attributes.size());
    for (const fluent::Attribute& attribute : attributes) {
      out.insert_or_assign(std::string(attribute.id), pattern(attribute.value));
    }
    return out;
  }

 private:
  OrderedMap<Expression> named_from(const std::vector<fluent::NamedArgument>& named) {
    OrderedMap<Expression> out;
    out.reserve(named.size());
    for (const fluent::NamedArgument& argument : named) {
      out.insert_or_assign(std::string(argument.name), expression_from(argument.value));
    }
    return out;
  }

  // An Expression cannot hold a selection: a select nested in an expression keeps its selector only.
  Expression expression_from(const fluent::Placeable& placeable) {
    if (const auto* select = std::get_if<fluent::SelectExpression>(&placeable.expression)) {
      Expression selector = expression_from(select->selector);
      // The variants are dropped, but their literals are still checked: they are in the text.
      if (non_scalar_escapes_ != nullptr) {
        for (const fluent::Variant& variant : select->variants) (void)pattern(variant.value);
      }
      return selector;
    }
    return expression_from(std::get<fluent::InlineExpression>(placeable.expression));
  }

  Expression expression_from(const fluent::InlineExpression& expression) { return node_from<Expression>(expression); }

  void note_escapes(std::string_view raw) {
    if (non_scalar_escapes_ == nullptr) return;
    for (std::size_t at = fluent::find_non_scalar_escape(raw); at != std::string_view::npos;
         at = fluent::find_non_scalar_escape(raw, at + 1)) {
      non_scalar_escapes_->push_back(raw.data() + at);
    }
  }

  // The node of an inline expression: an Expression, or the pattern element that shows it, built
  // in place rather than converted.
  template <class Node>
  Node node_from(const fluent::InlineExpression& expression) {
    if (const auto* literal = std::get_if<fluent::StringLiteral>(&expression)) {
      note_escapes(literal->raw);
      return StringLiteral{std::string(literal->raw)};
    }
    if (const auto* literal = std::get_if<fluent::NumberLiteral>(&expression)) {
      return NumberLiteral{std::string(literal->value)};
    }
    // Calls and references are made in their boxes, so that no field moves again.
    if (const auto* function = std::get_if<fluent::FunctionReference>(&expression)) {
      Box<FunctionCall> call(std::in_place, StringFrom{function->id}, std::vector<Expression>(),
                             OrderedMap<Expression>());
      call->args.reserve(function->arguments.positional.size());
      for (const auto& argument : function->arguments.positional) call->args.push_back(expression_from(argument));
      call->options = named_from(function->arguments.named);
      return Node(std::move(call));
    }
    if (const auto* message = std::get_if<fluent::MessageReference>(&expression)) {
      return Node(Box<MessageReference>(std::in_place, StringFrom{message->id}, optional_string(message->attribute)));
    }
    if (const auto* term = std::get_if<fluent::TermReference>(&expression)) {
      Box<TermReference> reference(std::in_place, StringFrom{term->id}, optional_string(term->attribute),
                                   OrderedMap<Expression>());
      // Positional arguments of a term have no meaning in Fluent; only named ones reach the term.
      // The dropped ones' literals are still checked, as they are in the text.
      if (term->arguments) {
        if (non_scalar_escapes_ != nullptr) {
          for (const auto& argument : term->arguments->positional) (void)expression_from(argument);
        }
        reference->arguments = named_from(term->arguments->named);
      }
      return Node(std::move(reference));
    }
    if (const auto* variable = std::get_if<fluent::VariableReference>(&expression)) {
      return Variable{std::string(variable->id)};
    }
    Expression nested = expression_from(*std::get<fluent::Box<fluent::Placeable>>(expression));
    if constexpr (std::is_same_v<Node, Expression>) {
      return nested;
    } else {
      return to_pattern_element(std::move(nested));
    }
  }

  void append_placeable(Pattern& out, const fluent::Placeable& outer) {
    // Nesting adds nothing to the meaning; a select inside nested braces stays a whole select
    // rather than being cut down to its selector.
    const fluent::Placeable* placeable = &outer;
    for (;;) {
      if (const auto* select = std::get_if<fluent::SelectExpression>(&placeable->expression)) {
        // Made where the pattern keeps it (`out` has room for every element, so it stays put), and
        // each variant where the selection keeps it.
        Select& converted = out.emplace_back(std::in_place_type<Select>).as<Select>();
        converted.selector = expression_from(select->selector);
        converted.variants.reserve(select->variants.size());
        for (const fluent::Variant& variant : select->variants) {
          const VariantKey::Kind kind = variant.key.kind == fluent::VariantKey::Kind::Number
                                            ? VariantKey::Kind::Number
                                            : VariantKey::Kind::Identifier;
          converted.variants.emplace_back(VariantKey{kind, StringFrom{variant.key.value}}, variant.is_default,
                                          pattern(variant.value));
        }
        return;
      }
      const auto& expression = std::get<fluent::InlineExpression>(placeable->expression);
      if (const auto* nested = std::get_if<fluent::Box<fluent::Placeable>>(&expression)) {
        placeable = &**nested;
        continue;
      }
      // The common placeables, a variable or a literal, are made in place.
      if (const auto* variable = std::get_if<fluent::VariableReference>(&expression)) {
        out.emplace_back(std::in_place_type<Variable>, StringFrom{variable->id});
      } else if (const auto* literal = std::get_if<fluent::StringLiteral>(&expression)) {
        note_escapes(literal->raw);
        out.emplace_back(std::in_place_type<StringLiteral>, StringFrom{literal->raw});
      } else if (const auto* number = std::get_if<fluent::NumberLiteral>(&expression)) {
        out.emplace_back(std::in_place_type<NumberLiteral>, StringFrom{number->value});
      } else {
        out.push_back(node_from<PatternElement>(expression));
      }
      return;
    }
  }

  std::vector<const char*>* non_scalar_escapes_;
};

std::optional<std::string> comment_from(const std::optional<fluent::Comment>& comment) {
  if (!comment) return std::nullopt;
  return comment->text();
}

}  // namespace

TextPosition find_entry_position(std::string_view text, std::string_view search_key, std::uint64_t start_line) {
  std::uint64_t number = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t line_feed = text.find('\n', pos);
    const std::size_t end = line_feed == std::string_view::npos ? text.size() : line_feed;
    std::string_view line = text.substr(pos, end - pos);
    if (line_feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (number >= start_line) {
      const std::size_t indent = leading_white_space_bytes(line);
      const std::string_view rest = line.substr(indent);
      if (rest.starts_with(search_key)) {
        const std::string_view after = rest.substr(search_key.size());
        const std::size_t gap = leading_white_space_bytes(after);
        if (gap < after.size() && after[gap] == '=') return {number + 1, indent + 1};
      }
    }
    if (line_feed == std::string_view::npos) break;
    pos = line_feed + 1;
    ++number;
  }
  return {1, 1};
}

TextPosition position_of_offset(std::string_view text, std::size_t offset) {
  return PositionCursor(text).at(offset);
}

Pattern pattern_from_fluent(const fluent::Pattern& pattern) { return Converter().pattern(pattern); }

namespace {

void decode_call(FunctionCall& call) {
  for (Expression& argument : call.args) decode_string_literals(argument);
  for (auto& [name, value] : call.options) decode_string_literals(value);
}

}  // namespace

void decode_string_literals(Expression& expression) {
  if (auto* literal = expression.get_if<StringLiteral>()) {
    fluent::unescape_string_literal_in_place(literal->value);
  } else if (auto* call = expression.get_if<FunctionCall>()) {
    decode_call(*call);
  } else if (auto* term = expression.get_if<TermReference>()) {
    for (auto& [name, value] : term->arguments) decode_string_literals(value);
  }
}

void decode_string_literals(PatternElement& element) {
  switch (element.kind()) {
    case PatternElement::kStringLiteral:
      fluent::unescape_string_literal_in_place(element.as<StringLiteral>().value);
      break;
    case PatternElement::kFunctionCall:
      decode_call(element.as<FunctionCall>());
      break;
    case PatternElement::kTermReference:
      for (auto& [name, value] : element.as<TermReference>().arguments) decode_string_literals(value);
      break;
    case PatternElement::kSelect: {
      auto& select = element.as<Select>();
      decode_string_literals(select.selector);
      for (Variant& variant : select.variants) decode_string_literals(variant.value);
      break;
    }
    case PatternElement::kMatch: {
      auto& match = element.as<Match>();
      for (Expression& selector : match.selectors) decode_string_literals(selector);
      for (MatchVariant& variant : match.variants) decode_string_literals(variant.value);
      break;
    }
    default:
      break;
  }
}

void decode_string_literals(Pattern& pattern) {
  for (PatternElement& element : pattern) decode_string_literals(element);
}

namespace {

// What reading the entries of one run of a catalogue finds, in source order.
struct FluentRun {
  std::vector<Message> messages;
  std::vector<Term> terms;
  std::vector<std::string> resource_comments;
  std::vector<fluent::ParseError> errors;
  std::optional<std::string> first_junk;
  std::vector<const char*> non_scalar_escapes;
  std::vector<DefinedEntry> defined;
  // When set, the messages and terms go on into this resource as they are read (a catalogue read
  // in one run), instead of waiting in the lists above to be folded in with other runs'.
  Resource* into = nullptr;
  // Whether the run's last entry ended before the next run's start, as a reading from the top
  // finds it.
  bool ended_at_stop = false;
};

// Where the runs of a large catalogue start, and the line each starts on: about every
// `run_bytes` bytes, at a message that follows an empty line. Such a line starts an entry in any
// reading unless an entry before it runs across it (a placeable may hold blank lines and
// unindented text); the reader of the run before checks that none does.
struct RunStart {
  std::size_t offset = 0;
  std::uint64_t line = 1;
};

std::vector<RunStart> fluent_run_starts(std::string_view text, std::size_t run_bytes) {
  std::vector<RunStart> starts{{0, 1}};
  if (text.size() <= run_bytes) return starts;
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t last = 0;
  std::uint64_t line = 1;
  for (std::size_t pos = 0;;) {
    const void* found = std::memchr(data + pos, '\n', size - pos);
    if (found == nullptr) break;
    pos = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
    ++line;
    if (pos - last < run_bytes || pos + 1 >= size) continue;
    if (data[pos] == '\n' && is_ascii_letter(data[pos + 1])) {
      // An empty line at `pos`, a message on the next.
      starts.push_back({pos + 1, line + 1});
      last = pos + 1;
    }
  }
  return starts;
}

// Messages enter the map a batch at a time, the index slots of the whole batch fetched first: in a
// large catalogue every lookup misses the cache, and misses started together overlap instead of
// each stalling the reading in turn. A later definition replaces an earlier one in its place.
void enter_messages(Resource& resource, const SharedPath& file, std::vector<Message>& messages) {
  constexpr std::size_t kBatch = 32;
  for (std::size_t begin = 0; begin < messages.size(); begin += kBatch) {
    const std::size_t end = std::min(begin + kBatch, messages.size());
    for (std::size_t i = begin; i < end; ++i) resource.messages.prefetch(messages[i].id);
    for (std::size_t i = begin; i < end; ++i) {
      Message& message = messages[i];
      auto [slot, fresh] = resource.messages.try_emplace(message.id, std::move(message));
      if (!fresh) {
        resource.duplicates.push_back(DuplicateEntry{std::string(message.id), slot.file, slot.line, slot.column, file,
                                                     message.line, message.column});
        slot = std::move(message);
      }
    }
  }
  messages.clear();
}

void enter_terms(Resource& resource, std::vector<Term>& terms) {
  for (Term& term : terms) {
    // A repeated term is reported by the bundle check, not recorded here.
    auto [slot, fresh] = resource.terms.try_emplace(term.id, std::move(term));
    if (!fresh) slot = std::move(term);
  }
  terms.clear();
}

// The number of lines whose first byte is a letter: an upper bound on the messages, since an
// entry's continuation lines are indented. Sixteen bytes at a time where the machine has SSE2: a
// line feed counts when the byte after it is a letter.
std::size_t count_letter_lines(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  if (size == 0) return 0;
  std::size_t count = is_ascii_letter(data[0]) ? 1 : 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  const __m128i feeds = _mm_set1_epi8('\n');
  ByteHitCounter hits;
  for (; pos + 17 <= size; pos += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + 1));
    // A letter, either case: (c | 0x20) - 'a' below 26, unsigned.
    const __m128i offset = _mm_sub_epi8(_mm_or_si128(next, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i letters = _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(25)), offset);
    hits.add(_mm_and_si128(_mm_cmpeq_epi8(bytes, feeds), letters));
  }
  count += hits.total();
#endif
  for (; pos + 1 < size; ++pos) count += data[pos] == '\n' && is_ascii_letter(data[pos + 1]) ? 1 : 0;
  return count;
}

// The message as enter_messages would enter it: a later definition replaces an earlier one in
// its place.
void enter_message(Resource& resource, const SharedPath& file, Message&& message) {
  auto [slot, fresh] = resource.messages.try_emplace_view(message.id, std::move(message));
  if (fresh) return;
  resource.duplicates.push_back(
      DuplicateEntry{std::string(message.id), slot.file, slot.line, slot.column, file, message.line, message.column});
  slot = std::move(message);
}

void read_fluent_run(std::string_view text, std::size_t shift, const SharedPath& file, std::size_t start,
                     std::uint64_t start_line, std::size_t stop, FluentRun& run) {
  const std::string_view shown = text.substr(shift);
  // Each entry is converted as soon as it is read, so the syntax tree of the whole run never
  // exists at once. Definitions are located by the offsets the parser saw them at, so a line
  // inside another entry's text that merely looks like a definition cannot be taken for one.
  fluent::EntryReader reader(text, start, stop);
  PositionCursor entry_positions(shown, start == 0 ? 0 : start - shift, start_line);
  // Literals are checked as their entries are converted; the escapes they name are reported after
  // the syntax errors, as the diagnostics raised while walking the entries.
  Converter convert(&run.non_scalar_escapes);
  // Read in one run, a message goes into the map once the next entry is read: in a large
  // catalogue every lookup misses the cache, and its index slot is fetched meanwhile.
  std::optional<Message> pending;
  const auto enter_pending = [&] {
    if (!pending) return;
    enter_message(*run.into, file, std::move(*pending));
    pending.reset();
  };
  while (const fluent::Entry* entry = reader.next_entry()) {
    if (const auto* message = std::get_if<fluent::Message>(&entry->value)) {
      run.defined.push_back({message->id, false});
      const TextPosition position = entry_positions.at(entry->span.start - shift);
      if (run.into != nullptr) {
        enter_pending();
        run.into->messages.prefetch(message->id);
      }
      Message converted{std::string(message->id),
                        comment_from(message->comment),
                        message->value ? std::optional<Pattern>(convert.pattern(*message->value)) : std::nullopt,
                        convert.attributes(message->attributes),
                        file,
                        position.line,
                        position.column};
      if (run.into != nullptr) {
        pending.emplace(std::move(converted));
      } else {
        run.messages.push_back(std::move(converted));
      }
    } else if (const auto* term = std::get_if<fluent::Term>(&entry->value)) {
      run.defined.push_back({term->id, true});
      const TextPosition position = entry_positions.at(entry->span.start - shift);
      run.terms.push_back(Term{std::string(term->id),
                               comment_from(term->comment),
                               convert.pattern(term->value),
                               convert.attributes(term->attributes),
                               file,
                               position.line,
                               position.column});
    } else if (const auto* comment = std::get_if<fluent::Comment>(&entry->value)) {
      if (comment->level == fluent::CommentLevel::Resource) run.resource_comments.push_back(comment->text());
    } else if (const auto* junk = std::get_if<fluent::Junk>(&entry->value)) {
      const std::string_view trimmed = trim_unicode_white_space(junk->content);
      if (!trimmed.empty() && !run.first_junk) run.first_junk = to_utf8_lossy(trimmed);
    }
  }
  if (run.into != nullptr) {
    enter_pending();
    enter_messages(*run.into, file, run.messages);
    enter_terms(*run.into, run.terms);
  }
  run.errors = reader.take_errors();
  run.ended_at_stop = reader.ended_at_stop();
}

}  // namespace

ParseOutput parse_fluent_resource(std::string_view text, std::string_view path, std::string_view locale) {
  return parse_fluent_resource_in_runs(text, path, locale, kFluentRunBytes);
}

ParseOutput parse_fluent_resource_in_runs(std::string_view text, std::string_view path, std::string_view locale,
                                          std::size_t run_bytes) {
  // Positions are counted in the text an editor shows, which hides a byte-order mark; the parser
  // skips it, so no offset lies inside it.
  const std::size_t shift = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::string_view shown = text.substr(shift);
  const SharedPath file(path);
  const std::string locale_text(locale);

  ParseOutput output;
  Resource& resource = output.resource;
  std::vector<RunStart> starts = fluent_run_starts(text, run_bytes);
  std::vector<FluentRun> runs(starts.size());
  const auto read = [&](std::size_t r) {
    const std::size_t stop = r + 1 < starts.size() ? starts[r + 1].offset : std::string_view::npos;
    read_fluent_run(text, shift, file, starts[r].offset, starts[r].line, stop, runs[r]);
  };
  if (runs.size() == 1) {
    resource.messages.reserve(count_letter_lines(shown));
    runs[0].into = &resource;
    read(0);
  } else {
    parallel_for(runs.size(), read);
    // Where an entry ran across the start of the next run, that run began in the middle of it:
    // the two become one, read again. Each run depends only on where it starts and stops, so the
    // others stand.
    for (std::size_t r = 0; r + 1 < runs.size();) {
      if (runs[r].ended_at_stop) {
        ++r;
        continue;
      }
      starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(r + 1));
      runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(r + 1));
      runs[r] = FluentRun{};
      read(r);
    }
  }

  std::size_t message_count = 0;
  for (const FluentRun& run : runs) message_count += run.messages.size();
  if (message_count > 0) resource.messages.reserve(message_count);
  if (runs.size() == 1) {
    output.defined = std::move(runs[0].defined);
  } else {
    for (FluentRun& run : runs) output.defined.insert(output.defined.end(), run.defined.begin(), run.defined.end());
  }
  std::optional<std::string> first_junk;
  for (FluentRun& run : runs) {
    enter_messages(resource, file, run.messages);
    std::vector<Message>().swap(run.messages);
    enter_terms(resource, run.terms);
    std::move(run.resource_comments.begin(), run.resource_comments.end(),
              std::back_inserter(resource.resource_comments));
    if (!first_junk) first_junk = std::move(run.first_junk);
  }

  // Syntax errors come first; junk is reported on its own only when the parser gave no error.
  PositionCursor error_positions(shown);
  for (const FluentRun& run : runs) {
    for (const fluent::ParseError& error : run.errors) {
      Diagnostic diagnostic = Diagnostic::error(DiagnosticCode::SyntaxError, "Fluent syntax error: " + error.message);
      diagnostic.locale = locale_text;
      diagnostic.file = file;
      const TextPosition position = error_positions.at(error.offset - shift);
      diagnostic.line = position.line;
      diagnostic.column = position.column;
      output.diagnostics.push_back(std::move(diagnostic));
    }
  }
  if (output.diagnostics.empty() && first_junk) {
    Diagnostic diagnostic = Diagnostic::error(DiagnosticCode::SyntaxError, "unparseable Fluent entry: " + *first_junk);
    diagnostic.locale = locale_text;
    diagnostic.file = file;
    output.diagnostics.push_back(std::move(diagnostic));
  }
  // The grammar accepts \uD800 or \U110000, but no character has that value: a runtime would
  // print U+FFFD in its place, so the author hears of it here rather than in the output.
  PositionCursor escape_positions(shown);
  for (const FluentRun& run : runs) {
    for (const char* escape : run.non_scalar_escapes) {
      const std::size_t offset = static_cast<std::size_t>(escape - text.data());
      const std::string_view written = text.substr(offset, escape[1] == 'u' ? 6 : 8);
      Diagnostic diagnostic = Diagnostic::error(
          DiagnosticCode::SyntaxError,
          "Fluent syntax error: invalid Unicode escape: '" + std::string(written) + "' is not a Unicode scalar value");
      diagnostic.locale = locale_text;
      diagnostic.file = file;
      const TextPosition position = escape_positions.at(offset - shift);
      diagnostic.line = position.line;
      diagnostic.column = position.column;
      output.diagnostics.push_back(std::move(diagnostic));
    }
  }
  return output;
}

}  // namespace lingrove
