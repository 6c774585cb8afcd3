// Reference resolution: message and term references replaced by the referenced patterns of the
// same locale, with cycles and dangling references caught, and the constructs a target cannot hold
// (isolate characters, markup) removed, each with a warning. The string literals of Fluent sources
// come out decoded (for every target but Fluent), so that renderers and emitters write their text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/compiled_project.h"
#include "model/diagnostic.h"
#include "emitters/shared.h"
#include "model/model.h"
#include "model/target_format.h"

namespace lingrove {

// Bounds on what one entry's resolution may produce, so that long chains and exponential fan-out
// (a0 = {a1}{a1}, a1 = {a2}{a2}, ...) end with a fallback text instead of exhausting the stack or
// memory. Only inlined content counts; an entry's own elements are free.
inline constexpr std::size_t kMaxReferenceDepth = 64;
inline constexpr std::size_t kMaxInlinedElements = 100'000;
inline constexpr std::size_t kMaxInlinedTextBytes = 8u << 20;

// What one resolution needs besides the pattern. Refers to everything, owns nothing; built per entry.
struct ResolveContext {
  const LocaleSources& sources;
  std::string_view target_id;
  std::string_view locale;
  std::string_view entry_key;
  const Message& message;
  DiagnosticSink diagnostics;
  TargetFormat format;

  // Working state of the entry's resolution.
  std::size_t depth = 0;
  std::size_t inlined_elements = 0;
  std::size_t inlined_text_bytes = 0;
  bool limit_reported = false;
  // Set when the result, or a warning text, depends on the target format beyond its id: isolate
  // characters, markup or a term reference with arguments met. Shared flattening resolves such
  // entries for each target again.
  bool format_dependent = false;
  // Set when Fluent string literals were decoded, which the fluent target leaves as written.
  bool literals_decoded = false;
};

// The references on the current path of a resolution, named as the texts "msg:id", "msg:id.attr",
// "term:id" and "term:id.attr" would name them. Names are compared piecewise instead of being
// built. Each held name keeps a hash of its joined text, and a bit per hash value says whether
// any held name may have it, so that a membership test mostly reads one bit and otherwise
// compares integers, touching the texts only on a hash match: a catalogue whose references form
// one long ring tests every message's path at every level.
class VisitedPath {
 public:
  struct Name {
    bool term = false;
    std::string_view id;
    std::optional<std::string_view> attribute;
  };

  VisitedPath() = default;
  // A path that starts at the entry being resolved; held apart so that patterns without
  // references never allocate.
  explicit VisitedPath(const Name& entry) : entry_(entry) {}

  bool contains(const Name& name) const;
  void push(const Name& name);
  void pop();
  // The same, with the name's hash_of computed once by a caller that tests and then pushes. The
  // first name pushed is compared without its hash: while needs_hash() is false, any hash may be
  // given.
  bool contains(const Name& name, std::uint64_t hash) const;
  void push(const Name& name, std::uint64_t hash);
  bool needs_hash() const { return size_ > 0; }
  static std::uint64_t hash_of(const Name& name);

 private:
  struct Held {
    Name name;
    std::uint64_t hash = 0;
    // Whether this name's push set its bit; the path is a stack, so its pop may clear it.
    bool set_bit = false;
  };
  static_assert(std::is_trivially_destructible_v<Held> && std::is_trivially_copyable_v<Held>);

  // The first names are held in place, so that a resolution of a few references allocates nothing.
  static constexpr std::size_t kInline = 8;
  const Held& held(std::size_t i) const { return i < kInline ? inline_.names[i] : spilled_[i - kInline]; }

  std::optional<Name> entry_;
  std::size_t size_ = 0;
  // Left unset until pushed.
  union Inline {
    Inline() {}
    Held names[kInline];
  } inline_;
  std::vector<Held> spilled_;
  std::array<std::uint64_t, 8> bits_{};
};

// Whether the text holds one of the isolate characters U+2066..U+2069 (E2 81 A6..A9 in UTF-8),
// which resolution strips for every target but Fluent. Resolution asks it of every text.
inline bool holds_isolate_characters(std::string_view text) {
  for (std::size_t i = text.find('\xE2'); i != std::string_view::npos; i = text.find('\xE2', i + 1)) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x81 &&
        static_cast<unsigned char>(text[i + 2]) >= 0xA6 && static_cast<unsigned char>(text[i + 2]) <= 0xA9) {
      return true;
    }
  }
  return false;
}

// Resolves the pattern of one entry: a fresh visited path holding "msg:" + the entry key, then
// resolve_references. The input is not changed.
Pattern resolve_message_pattern(const Pattern& pattern, ResolveContext& context);

// As resolve_message_pattern, into `out` (cleared first; its buffer is reused).
void resolve_message_pattern_into(const Pattern& pattern, ResolveContext& context, Pattern& out);

// Resolves one pattern; `visited` is left as it was found.
Pattern resolve_references(const Pattern& pattern, ResolveContext& context, VisitedPath& visited);

// Appends a warning for the context's entry: its target, locale, key and the message's position.
void push_diagnostic(ResolveContext& context, DiagnosticCode code, std::string message);
// The same with the message given as pieces, joined only where the warning is kept as a Diagnostic.
void push_diagnostic(ResolveContext& context, DiagnosticCode code, std::initializer_list<std::string_view> message);

}  // namespace lingrove
