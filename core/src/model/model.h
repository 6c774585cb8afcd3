// The message model: the one in-memory form of a parsed source catalogue, shared by both source
// parsers, the compiler, every emitter, the hash and the database.
//
// The order of the fields of each record and of the alternatives of each variant is part of the
// stored data (the database's cached binary form and the semantic hash walk them in this order):
// never reorder them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "model/box.h"
#include "model/compact_string.h"
#include "model/compact_vector.h"
#include "model/optional_pattern.h"
#include "model/optional_position.h"
#include "model/optional_text.h"
#include "model/ordered_map.h"

namespace lingrove {

struct Expression;
struct PatternElement;
struct Message;
struct Term;

// Messages and terms are kept keyed by their own id, which each stores once.
template <>
struct OrderedMapFor<Message> {
  using type = EntryMap<Message>;
};
template <>
struct OrderedMapFor<Term> {
  using type = EntryMap<Term>;
};

// A pattern: text runs and placeables in source order. May be empty. One pointer wide (see
// model/compact_vector.h): every message, variant and attribute holds one.
using Pattern = CompactVector<PatternElement>;
// A pattern that may be absent, in the size of a pattern (see model/optional_pattern.h).
using OptionalPattern = BasicOptionalPattern<Pattern>;

// Options, term arguments and attributes are keyed by their names as compact strings, looked up
// by any text.
template <>
struct OrderedMapFor<Expression> {
  using type = InsertionOrderedMap<CompactString, Expression, StringHash>;
};
template <>
struct OrderedMapFor<Pattern> {
  using type = InsertionOrderedMap<CompactString, Pattern, StringHash>;
};

// A run of literal text, escapes already resolved.
struct Text {
  CompactString value;
  friend bool operator==(const Text&, const Text&) = default;
};

// A variable supplied at run time, named without "$".
struct Variable {
  CompactString name;
  friend bool operator==(const Variable&, const Variable&) = default;
};

struct StringLiteral {
  CompactString value;
  friend bool operator==(const StringLiteral&, const StringLiteral&) = default;
};

// A number literal, exactly as written.
struct NumberLiteral {
  CompactString value;
  friend bool operator==(const NumberLiteral&, const NumberLiteral&) = default;
};

// A function call with a Fluent-style name such as NUMBER or DATETIME. Its arguments are held one
// pointer wide, as a pattern's elements are: a call fits a 40-byte box.
struct FunctionCall {
  CompactString name;
  CompactVector<Expression> args;
  OrderedMap<Expression> options;
  friend bool operator==(const FunctionCall&, const FunctionCall&) = default;
};

struct MessageReference {
  CompactString id;
  OptionalString attribute;
  friend bool operator==(const MessageReference&, const MessageReference&) = default;
};

// A reference to a term (id without "-"), optionally to one of its attributes.
struct TermReference {
  CompactString id;
  OptionalString attribute;
  OrderedMap<Expression> arguments;
  friend bool operator==(const TermReference&, const TermReference&) = default;
};

// A selector, function argument, option value or term argument. Calls and references are boxed
// (see model/box.h); read it through is<T>(), get_if<T>(), as<T>() and visit().
struct Expression
    : BoxedVariant<Variable, StringLiteral, NumberLiteral, FunctionCall, MessageReference, TermReference> {
  using BoxedVariant::BoxedVariant;
  enum Kind : std::size_t {
    kVariable, kStringLiteral, kNumberLiteral, kFunctionCall, kMessageReference, kTermReference
  };
  Kind kind() const { return static_cast<Kind>(index()); }
};

// A variant key: an identifier (one, other, male) or a number, both kept as written. Made from
// its kind and its text, in that order, which is also the order the stored forms write them in
// (they name each member). In memory the kind follows the text, so that the padding behind it
// holds a variant's default flag (see Variant).
struct VariantKey {
  enum class Kind : std::uint8_t { Identifier = 0, Number = 1 };
  CompactString value;
  Kind kind = Kind::Identifier;

  VariantKey() = default;
  VariantKey(Kind kind_of, CompactString text) : value(std::move(text)), kind(kind_of) {}

  static VariantKey identifier(CompactString text) { return {Kind::Identifier, std::move(text)}; }
  static VariantKey number(CompactString text) { return {Kind::Number, std::move(text)}; }
  bool is_number() const { return kind == Kind::Number; }
  friend bool operator==(const VariantKey& a, const VariantKey& b) { return a.kind == b.kind && a.value == b.value; }
};

// One branch of a Select. The flag sits in the key's padding, so a variant is a string, its kind and
// flag, and a pattern: 32 bytes.
struct Variant {
  [[no_unique_address]] VariantKey key;
  bool is_default = false;
  Pattern value;
  friend bool operator==(const Variant&, const Variant&) = default;
};

// One branch of a Match: one key per selector.
struct MatchVariant {
  std::vector<VariantKey> keys;
  bool is_default = false;
  Pattern value;
  friend bool operator==(const MatchVariant&, const MatchVariant&) = default;
};

struct Select {
  Expression selector;
  std::vector<Variant> variants;
  friend bool operator==(const Select&, const Select&) = default;
};

// A MessageFormat 2 selection over several selectors.
struct Match {
  std::vector<Expression> selectors;
  std::vector<MatchVariant> variants;
  friend bool operator==(const Match&, const Match&) = default;
};

enum class MarkupKind : std::uint8_t { Open = 0, Standalone = 1, Close = 2 };

// A MessageFormat 2 markup placeholder: {#b}, {#img/}, {/b}.
struct Markup {
  CompactString name;
  MarkupKind kind = MarkupKind::Open;
  OrderedMap<Expression> options;
  friend bool operator==(const Markup&, const Markup&) = default;
};

// A text run or placeable. Everything larger than a compact string (calls, references, selections,
// markup) is boxed, so a plain text message costs one compact string and its tag per element.
struct PatternElement : BoxedVariant<Text, Variable, StringLiteral, NumberLiteral, FunctionCall, MessageReference,
                                     TermReference, Select, Match, Markup> {
  using BoxedVariant::BoxedVariant;
  enum Kind : std::size_t {
    kText, kVariable, kStringLiteral, kNumberLiteral, kFunctionCall,
    kMessageReference, kTermReference, kSelect, kMatch, kMarkup
  };
  Kind kind() const { return static_cast<Kind>(index()); }
};

static_assert(sizeof(Expression) == sizeof(CompactString) + sizeof(void*), "an expression is one string and its tag");
static_assert(sizeof(PatternElement) == sizeof(CompactString) + sizeof(void*),
              "a pattern element is one string and its tag");

// The file an entry came from: an optional path that copies share. Every entry of a catalogue
// names the same file, and a path of its own would cost each entry an allocation (a path keeps
// its parsed components on the heap). One pointer wide: the count of the entries sharing the path
// sits beside it. Reads like std::optional<std::filesystem::path> and converts to it; the path
// itself never changes once set.
class SharedPath {
 public:
  SharedPath() = default;
  SharedPath(std::nullopt_t) {}
  SharedPath(const std::optional<std::filesystem::path>& path) {
    if (path) node_ = new Node(*path);
  }
  SharedPath(std::optional<std::filesystem::path>&& path) {
    if (path) node_ = new Node(std::move(*path));
  }
  // From a path or anything a path is made from.
  template <class Source>
    requires(!std::is_same_v<std::remove_cvref_t<Source>, SharedPath> &&
             std::is_constructible_v<std::filesystem::path, Source &&>)
  SharedPath(Source&& source) : node_(new Node(std::forward<Source>(source))) {}

  SharedPath(const SharedPath& other) noexcept : node_(other.node_) { acquire(); }
  SharedPath(SharedPath&& other) noexcept : node_(std::exchange(other.node_, nullptr)) {}
  SharedPath& operator=(const SharedPath& other) noexcept {
    if (node_ != other.node_) {
      other.acquire();
      release();
      node_ = other.node_;
    }
    return *this;
  }
  SharedPath& operator=(SharedPath&& other) noexcept {
    if (this != &other) {
      release();
      node_ = std::exchange(other.node_, nullptr);
    }
    return *this;
  }
  ~SharedPath() { release(); }

  bool has_value() const { return node_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const std::filesystem::path& operator*() const { return node_->path; }
  const std::filesystem::path* operator->() const { return &node_->path; }
  const std::filesystem::path& value() const {
    if (!node_) throw std::bad_optional_access();
    return node_->path;
  }
  std::filesystem::path value_or(std::filesystem::path fallback) const {
    return node_ ? node_->path : std::move(fallback);
  }
  void reset() {
    release();
    node_ = nullptr;
  }

  class Copies;

  operator std::optional<std::filesystem::path>() const {
    if (!node_) return std::nullopt;
    return node_->path;
  }

  friend bool operator==(const SharedPath& a, const SharedPath& b) {
    if (a.node_ == b.node_) return true;
    return a.node_ && b.node_ && a.node_->path == b.node_->path;
  }
  friend bool operator==(const SharedPath& a, std::nullopt_t) { return !a.node_; }
  friend bool operator==(const SharedPath& a, const std::optional<std::filesystem::path>& b) {
    return a.node_ ? b && a.node_->path == *b : !b;
  }
  template <class Source>
    requires(!std::is_same_v<Source, SharedPath> && std::is_constructible_v<std::filesystem::path, const Source&>)
  friend bool operator==(const SharedPath& a, const Source& b) {
    if constexpr (std::is_same_v<Source, std::filesystem::path>) {
      return a.node_ && a.node_->path == b;
    } else {
      return a.node_ && a.node_->path == std::filesystem::path(b);
    }
  }

 private:
  struct Node {
    template <class Source>
    explicit Node(Source&& source) : path(std::forward<Source>(source)) {}
    std::atomic<std::size_t> sharers{1};
    const std::filesystem::path path;
  };

  void acquire() const noexcept {
    if (node_) node_->sharers.fetch_add(1, std::memory_order_relaxed);
  }
  void release() noexcept {
    if (node_ && node_->sharers.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
  }

  Node* node_ = nullptr;
};

static_assert(sizeof(SharedPath) == sizeof(void*), "a shared path is one pointer");

// Copies of one path for a great many holders (every entry a reader makes from one file), which
// count themselves as its sharers a batch at a time instead of one atomic step each. `path` must
// outlive this; the sharers counted and not handed out are given back when it goes.
class SharedPath::Copies {
 public:
  explicit Copies(const SharedPath& path) : node_(path.node_) {}
  Copies(const Copies&) = delete;
  Copies& operator=(const Copies&) = delete;
  ~Copies() {
    // `path` still holds its own share, so the count never reaches zero here.
    if (spare_ != 0) node_->sharers.fetch_sub(spare_, std::memory_order_relaxed);
  }

  SharedPath next() {
    SharedPath copy;
    if (node_ == nullptr) return copy;
    if (spare_ == 0) {
      node_->sharers.fetch_add(kBatch, std::memory_order_relaxed);
      spare_ = kBatch;
    }
    --spare_;
    copy.node_ = node_;
    return copy;
  }

 private:
  static constexpr std::size_t kBatch = 256;
  Node* node_;
  std::size_t spare_ = 0;
};

struct Message {
  CompactString id;
  OptionalText comment;
  // Absent only for a Fluent message that has attributes and no value.
  OptionalPattern value;
  OrderedMap<Pattern> attributes;
  SharedPath file;
  OptionalPosition line;
  OptionalPosition column;
  friend bool operator==(const Message&, const Message&) = default;
};

// A Fluent term; `id` is the name without the leading "-".
struct Term {
  CompactString id;
  OptionalText comment;
  Pattern value;
  OrderedMap<Pattern> attributes;
  SharedPath file;
  OptionalPosition line;
  OptionalPosition column;
  friend bool operator==(const Term&, const Term&) = default;
};

static_assert(sizeof(OptionalPattern) == sizeof(Pattern), "an optional pattern is a pattern's size");
static_assert(sizeof(Variant) == sizeof(CompactString) + sizeof(void*) + sizeof(Pattern),
              "a variant's flag shares a word with its key's kind");

// A message id that one file defines a second time.
struct DuplicateEntry {
  std::string id;
  std::optional<std::filesystem::path> first_file;
  std::optional<std::uint64_t> first_line;
  std::optional<std::uint64_t> first_column;
  std::optional<std::filesystem::path> second_file;
  std::optional<std::uint64_t> second_line;
  std::optional<std::uint64_t> second_column;
  friend bool operator==(const DuplicateEntry&, const DuplicateEntry&) = default;
};

// One parsed source file, or after merging, one locale.
struct Resource {
  OrderedMap<Message> messages;
  OrderedMap<Term> terms;
  // One text per block of resource comments; the lines of a block joined with "\n".
  std::vector<std::string> resource_comments;
  std::vector<DuplicateEntry> duplicates;
  friend bool operator==(const Resource&, const Resource&) = default;
};

struct Diagnostic;

// A message or term a Fluent file defines, as the parser met it; `id` views the file's text.
struct DefinedEntry {
  std::string_view id;
  bool term = false;
};

// What a source parser returns for one file.
struct ParseOutput {
  Resource resource;
  std::vector<Diagnostic> diagnostics;
  // Fluent only: every message and term of the file in source order, repeats included, so the
  // locale's bundle check needs no second reading of the text.
  std::vector<DefinedEntry> defined;
};

// The name of the first variable in an expression: a variable's own name, or for a function call
// the first name found among its positional arguments, depth first. Options and term arguments
// are not searched.
std::optional<std::string_view> first_variable_name(const Expression& expression);

// The pattern element of the same kind as an expression: the placeable that shows it.
PatternElement to_pattern_element(Expression expression);

}  // namespace lingrove

// ParseOutput holds diagnostics by value.
#include "model/diagnostic.h"
