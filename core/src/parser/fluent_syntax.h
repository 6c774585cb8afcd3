// The Fluent syntax parser: one `.ftl` text into its syntax tree (entries with their attached
// comments, junk for what does not parse, errors with byte offsets). It knows nothing about the
// compiler, so the CLI catalogue runtime and the importers can build on it directly.
//
// Lifetime: every text in the tree is a view, either into the parsed text or into the resource's
// own store (for text that is not a contiguous slice of the input, such as a multi-line value
// with its indentation removed). Keep the input text alive as long as the resource.
//
// Conventions of the tree:
// - A CRLF line end reads as LF; a lone CR is an ordinary character.
// - Multi-line text is dedented by the common indentation of its lines and joined into one
//   text element between placeables, as the reference grammar's abstract syntax does.
// - String literals keep their escape sequences as written; unescape_string_literal decodes them.
// - Junk keeps its raw text, line ends included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/compact_string.h"

namespace lingrove::fluent {

// Placeables, selects and calls nested deeper than this are a syntax error, so that hostile input
// cannot exhaust the stack of the parser or of the code that walks the tree.
inline constexpr std::size_t kMaxNestingDepth = 100;

// An owning pointer with value semantics, for the one recursive edge of the tree (a placeable
// nested in an expression).
template <class T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(std::make_unique<T>(*other.ptr_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = std::make_unique<T>(*other.ptr_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }

  friend bool operator==(const Box& a, const Box& b) { return *a.ptr_ == *b.ptr_; }

 private:
  std::unique_ptr<T> ptr_;
};

struct PatternElement;
struct InlineExpression;
struct NamedArgument;
struct Variant;
struct Placeable;

struct Pattern {
  std::vector<PatternElement> elements;
  friend bool operator==(const Pattern&, const Pattern&) = default;
};

struct TextElement {
  std::string_view value;
  friend bool operator==(const TextElement&, const TextElement&) = default;
};

// The text between the quotes, escape sequences as written.
struct StringLiteral {
  std::string_view raw;
  friend bool operator==(const StringLiteral&, const StringLiteral&) = default;
};

struct NumberLiteral {
  std::string_view value;
  friend bool operator==(const NumberLiteral&, const NumberLiteral&) = default;
};

// `$name`; the id is without the "$".
struct VariableReference {
  std::string_view id;
  friend bool operator==(const VariableReference&, const VariableReference&) = default;
};

struct MessageReference {
  std::string_view id;
  std::optional<std::string_view> attribute;
  friend bool operator==(const MessageReference&, const MessageReference&) = default;
};

struct CallArguments {
  std::vector<InlineExpression> positional;
  // Named arguments in source order; their names are unique and their values are literals.
  std::vector<NamedArgument> named;
  friend bool operator==(const CallArguments&, const CallArguments&) = default;
};

// A call of a function; its name is upper-case.
struct FunctionReference {
  std::string_view id;
  CallArguments arguments;
  friend bool operator==(const FunctionReference&, const FunctionReference&) = default;
};

// `-name`, `-name.attr`, `-name(args)`; the id is without the "-".
struct TermReference {
  std::string_view id;
  std::optional<std::string_view> attribute;
  std::optional<CallArguments> arguments;
  friend bool operator==(const TermReference&, const TermReference&) = default;
};

struct InlineExpression : std::variant<StringLiteral, NumberLiteral, FunctionReference, MessageReference,
                                       TermReference, VariableReference, Box<Placeable>> {
  using variant::variant;
};

struct NamedArgument {
  std::string_view name;
  InlineExpression value;  // a StringLiteral or a NumberLiteral
  friend bool operator==(const NamedArgument&, const NamedArgument&) = default;
};

struct VariantKey {
  enum class Kind : std::uint8_t { Identifier, Number };
  Kind kind = Kind::Identifier;
  std::string_view value;
  friend bool operator==(const VariantKey&, const VariantKey&) = default;
};

struct Variant {
  VariantKey key;
  Pattern value;
  bool is_default = false;
  friend bool operator==(const Variant&, const Variant&) = default;
};

// Exactly one variant is the default; variants keep their source order.
struct SelectExpression {
  InlineExpression selector;
  std::vector<Variant> variants;
  friend bool operator==(const SelectExpression&, const SelectExpression&) = default;
};

struct Expression : std::variant<InlineExpression, SelectExpression> {
  using variant::variant;
};

struct Placeable {
  Expression expression;
  friend bool operator==(const Placeable&, const Placeable&) = default;
};

struct PatternElement : std::variant<TextElement, Placeable> {
  using variant::variant;
};

struct Attribute {
  std::string_view id;
  Pattern value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

enum class CommentLevel : std::uint8_t {
  Comment,   // "#"
  Group,     // "##"
  Resource,  // "###"
};

// Consecutive comment lines of one level; each line is the text after the "#" signs and the one
// space that follows them.
struct Comment {
  CommentLevel level = CommentLevel::Comment;
  std::vector<std::string_view> lines;
  // The lines joined with "\n".
  std::string text() const;
  friend bool operator==(const Comment&, const Comment&) = default;
};

struct Message {
  std::string_view id;
  std::optional<Pattern> value;  // absent when the message has attributes only
  std::vector<Attribute> attributes;
  std::optional<Comment> comment;  // a "#" comment directly above the message
  friend bool operator==(const Message&, const Message&) = default;
};

struct Term {
  std::string_view id;  // without the "-"
  Pattern value;
  std::vector<Attribute> attributes;
  std::optional<Comment> comment;
  friend bool operator==(const Term&, const Term&) = default;
};

// Text that does not parse, from the start of the broken entry to the next line that may start
// an entry.
struct Junk {
  std::string_view content;
  friend bool operator==(const Junk&, const Junk&) = default;
};

// Byte offsets into the parsed text, end exclusive. A message or term starts at its id (or its
// "-"), not at an attached comment.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct Entry {
  Span span;
  std::variant<Message, Term, Comment, Junk> value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

enum class ErrorKind : std::uint8_t {
  ExpectedEntryStart,
  ExpectedToken,
  ExpectedIdentifier,
  ExpectedMessageValue,
  ExpectedTermValue,
  ExpectedValue,
  ExpectedCommentSpace,
  ExpectedExpression,
  ExpectedLiteral,
  ExpectedDigit,
  ExpectedVariant,
  ExpectedVariantKey,
  ExpectedLineEndAfterArrow,
  ExpectedLineEndBeforeBrace,
  MissingDefaultVariant,
  MultipleDefaultVariants,
  LowerCaseFunctionName,
  MessageReferenceAsSelector,
  MessageAttributeAsSelector,
  TermReferenceAsSelector,
  PlaceableAsSelector,
  TermAttributeAsPlaceable,
  PositionalAfterNamedArgument,
  DuplicateNamedArgument,
  UnterminatedString,
  UnknownEscape,
  InvalidUnicodeEscape,
  UnbalancedClosingBrace,
  InvalidUtf8,
  NestingTooDeep,
};

struct ParseError {
  ErrorKind kind;
  std::size_t offset;   // byte offset in the parsed text where the problem lies
  std::string message;  // a one-line English description
};

// Texts the tree refers to that are not slices of the input. Chunks never move, so views into
// them survive moving the store.
class TextStore {
 public:
  TextStore() = default;
  // A moved-from store starts afresh rather than writing into a chunk it gave away.
  TextStore(TextStore&& other) noexcept
      : chunks_(std::move(other.chunks_)), free_(std::exchange(other.free_, nullptr)),
        free_size_(std::exchange(other.free_size_, 0)) {}
  TextStore& operator=(TextStore&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    free_ = std::exchange(other.free_, nullptr);
    free_size_ = std::exchange(other.free_size_, 0);
    return *this;
  }
  TextStore(const TextStore&) = delete;
  TextStore& operator=(const TextStore&) = delete;

  std::string_view keep(std::string_view text);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* free_ = nullptr;
  std::size_t free_size_ = 0;
};

struct Resource {
  std::vector<Entry> body;
  // One error per junk entry, in source order.
  std::vector<ParseError> errors;
  TextStore store;
};

// Reads a text one entry at a time, for callers that consume each entry as it comes and need not
// keep the whole tree. Entries and errors come in source order; an entry's views stay valid as
// long as the text and the reader (or the store taken from it) live.
class EntryReader {
 public:
  explicit EntryReader(std::string_view text);
  // Reads the entries of `text` from `start`, which must be the start of a line, ending before the
  // first one that starts at or after `stop`; offsets stay relative to `text`.
  EntryReader(std::string_view text, std::size_t start, std::size_t stop);
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // The next entry, or nullopt after the last one.
  std::optional<Entry> next();
  // The same without moving it out: the entry lives in the reader until the next call of either
  // (the caller may move from it); null after the last one.
  Entry* next_entry();
  // The errors of the entries read so far: one per junk entry.
  const std::vector<ParseError>& errors() const;
  std::vector<ParseError> take_errors();
  // Once next() has returned nullopt: whether the last entry ended right before `stop` with at
  // most blank lines between, so that no entry runs across it.
  bool ended_at_stop() const;
  // The store the entries' non-slice texts live in; entries read later go to a new store.
  TextStore take_store();

 private:
  class Parser;
  std::unique_ptr<Parser> parser_;
};

// Parses a whole text. A leading byte-order mark is skipped; offsets stay relative to `text`.
// Never fails: what does not parse becomes junk with an error, and parsing resumes at the next
// line that may start an entry.
Resource parse(std::string_view text);

// The value of a string literal's raw text: \\ and \" and \uXXXX and \UXXXXXX decoded. Escapes
// of surrogates or of values beyond U+10FFFF give U+FFFD, as Fluent runtimes print them.
std::string unescape_string_literal(std::string_view raw);

// The same, in place, for the text from `from` on: a decoded escape is never longer than the
// escape, so nothing is allocated, and a text without a backslash is left as it is.
void unescape_string_literal_in_place(std::string& text, std::size_t from = 0);
void unescape_string_literal_in_place(CompactString& text, std::size_t from = 0);

// The offset of the first \u or \U escape at or after `from` in a literal's raw text whose value is
// no Unicode scalar value (a surrogate, or beyond U+10FFFF), or npos. Such an escape is well formed
// to the grammar but names no character.
std::size_t find_non_scalar_escape(std::string_view raw, std::size_t from = 0);

}  // namespace lingrove::fluent
