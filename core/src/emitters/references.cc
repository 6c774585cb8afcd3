/*
 * Replaces message and term references in a pattern by the patterns they name and adapts the other
 * elements to the target format, appending results to one output. A walk goes over the elements; a
 * reference is checked against the visited path and the size bounds, looked up in the locale's
 * sources, pushed, walked in turn and popped. The context carries the counters, flags and
 * diagnostics shared by the nested walks of an entry, so it is built anew for each entry. A
 * reference that can't be inlined leaves its name in braces as text, together with a warning
 * unless the entry's bound warning was already given.
 */
#include "emitters/references.h"

#include <algorithm>
#include <memory>
#include <string>

#include "emitters/text_helpers.h"
#include "parser/fluent_resource.h"

namespace lingrove {
namespace {

// U+2066..U+2069 (LRI, RLI, FSI, PDI) are E2 81 A6..A9 in UTF-8.
bool is_isolate_at(std::string_view text, std::size_t i) {
  // All three bytes must lie inside the text, so a sequence cut off at the end is not matched:
  // with 3 bytes and i = 0 the test is 2 < 3, with 2 bytes it fails before any later byte is read.
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x81 && static_cast<unsigned char>(text[i + 2]) >= 0xA6 &&
         static_cast<unsigned char>(text[i + 2]) <= 0xA9;
}

std::string strip_isolates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_isolate_at(text, i)) {
      // Two bytes are skipped here and the third by the loop's own increment.
      i += 2;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// "a" + "." + "b" compared with "c" + "." + "d" (either part optional) without joining them.
bool same_joined(std::string_view id, std::optional<std::string_view> attribute, std::string_view other_id,
                 std::optional<std::string_view> other_attribute) {
  // The usual shapes compare as wholes: no attribute on either side, or both with the dot at the
  // same place.
  if (!attribute && !other_attribute) return id == other_id;
  // Ids of equal size put both dots at the same index, so the parts can be compared one by one.
  // Ids of different size may still be equal once joined, as "a" + "b.c" and "a.b" + "c" are, and
  // go on to the slow path.
  if (attribute && other_attribute && id.size() == other_id.size()) {
    return id == other_id && *attribute == *other_attribute;
  }
  // The extra 1 is the dot. "a.b" without attribute has length 3, and "a" with "b" has 1 + 1 + 1 =
  // 3, so the two go on to the character loop.
  const std::size_t length = id.size() + (attribute ? attribute->size() + 1 : 0);
  const std::size_t other_length = other_id.size() + (other_attribute ? other_attribute->size() + 1 : 0);
  if (length != other_length) return false;
  // Reads character i of the joined text: for "a" and "b", index 0 is 'a', 1 is the dot and 2 is
  // second[2 - 1 - 1] = 'b'. The attribute is dereferenced only past the dot, and the loop's
  // length reaches that far only when there is one.
  auto at = [](std::string_view first, std::optional<std::string_view> second, std::size_t i) {
    if (i < first.size()) return first[i];
    return i == first.size() ? '.' : (*second)[i - first.size() - 1];
  };
  for (std::size_t i = 0; i < length; ++i) {
    if (at(id, attribute, i) != at(other_id, other_attribute, i)) return false;
  }
  return true;
}

}  // namespace

// FNV-1a over the joined text "id" or "id.attribute", with the kind folded in last; names equal
// by same_joined hash alike.
std::uint64_t VisitedPath::hash_of(const Name& name) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto add = [&hash](unsigned char c) { hash = (hash ^ c) * 0x100000001b3ULL; };
  for (char c : name.id) add(static_cast<unsigned char>(c));
  if (name.attribute) {
    // The dot is added for an empty attribute too, so "a" with "" hashes as "a.", in step with the
    // length 2 that same_joined gives it.
    add('.');
    for (char c : *name.attribute) add(static_cast<unsigned char>(c));
  }
  return hash ^ static_cast<std::uint64_t>(name.term);
}

void VisitedPath::push(const Name& name) { push(name, hash_of(name)); }

void VisitedPath::push(const Name& name, std::uint64_t hash) {
  // The first name is compared as it is (see contains): most paths hold one, and it needs no hash.
  if (size_ == 0) {
    // The hash 0 is a filler: contains starts its hash loop at index 1 and never reads it. With
    // set_bit false, pop leaves the bits alone for this name.
    std::construct_at(&inline_.names[0], Held{name, 0, false});
    size_ = 1;
    return;
  }
  // The filter has 8 words of 64 bits. The low six bits of the hash pick the bit and the next
  // three the word: hash 453 gives word 453 >> 6 = 7 and bit 453 & 63 = 5.
  std::uint64_t& word = bits_[(hash >> 6) % bits_.size()];
  const std::uint64_t bit = std::uint64_t{1} << (hash & 63);
  // Only the push that turns the bit on owns it. A later name with the same bit lies above the
  // owner on the stack and is popped before it, so the owner can clear the bit without hiding a
  // name still held.
  const bool set_bit = (word & bit) == 0;
  word |= bit;
  if (size_ < kInline) {
    std::construct_at(&inline_.names[size_], Held{name, hash, set_bit});
  } else {
    // Index 8 of the path becomes spilled_[0], which is the mapping held() relies on.
    spilled_.push_back({name, hash, set_bit});
  }
  ++size_;
}

// Needs a matching push before it, as it reads the entry at size_ - 1. The bit is cleared before
// the entry goes, because `last` may refer into spilled_. Inline entries need no destruction,
// being trivially destructible, and the next push constructs over them.
void VisitedPath::pop() {
  const Held& last = held(size_ - 1);
  if (last.set_bit) bits_[(last.hash >> 6) % bits_.size()] &= ~(std::uint64_t{1} << (last.hash & 63));
  if (size_ > kInline) spilled_.pop_back();
  --size_;
}

bool VisitedPath::contains(const Name& name) const { return contains(name, size_ > 0 ? hash_of(name) : 0); }

// The entry and the first pushed name have no bit in the filter, so both are compared directly
// before the filter may answer no.
bool VisitedPath::contains(const Name& name, std::uint64_t hash) const {
  const auto same = [&name](const Name& other) {
    return other.term == name.term && same_joined(other.id, other.attribute, name.id, name.attribute);
  };
  if (entry_ && same(*entry_)) return true;
  if (size_ == 0) return false;
  if (same(inline_.names[0].name)) return true;
  if (size_ == 1) return false;
  // A clear bit proves that no name from index 1 up has this hash. A set bit may come from another
  // name, so the loop still confirms by full hash and then by text.
  if ((bits_[(hash >> 6) % bits_.size()] & (std::uint64_t{1} << (hash & 63))) == 0) return false;
  for (std::size_t i = 1; i < size_; ++i) {
    const Held& one = held(i);
    if (one.hash == hash && one.name.term == name.term &&
        same_joined(one.name.id, one.name.attribute, name.id, name.attribute)) {
      return true;
    }
  }
  return false;
}

namespace {

// Walks patterns recursively: resolve_into hands a reference to its resolve method, which comes
// back to resolve_into through inline_pattern with the same `out`. It keeps references to the
// context and the path, so both must outlive it.
class Resolver {
 public:
  Resolver(ResolveContext& context, VisitedPath& visited)
      : context_(context),
        visited_(visited),
        decode_literals_(context.sources.source_format == SourceFormat::Fluent &&
                         context.format != TargetFormat::Fluent) {}

  // Appends the resolved elements of `pattern` to `out`, joining adjacent texts as it goes. Each
  // call is one walk for the once-per-walk warnings.
  void resolve_into(const Pattern& pattern, Pattern& out) {
    // These flags are local, so each inlined pattern and each variant warns for itself: a select
    // with isolates in two variants gives two warnings.
    bool bidi_reported = false;
    bool markup_reported = false;
    const std::string_view display = target_format_display_name(context_.format);
    for (const PatternElement& element : pattern) {
      switch (element.kind()) {
        case PatternElement::kText: {
          const std::string_view text = element.as<Text>().value;
          // Isolates are beyond ASCII; most texts are not.
          if (context_.format != TargetFormat::Fluent && !is_ascii(text) && holds_isolate_characters(text)) {
            context_.format_dependent = true;
            if (!bidi_reported) {
              bidi_reported = true;
              push_diagnostic(
                  context_, DiagnosticCode::UnsupportedBidiIsolation,
                  {"BiDi isolation marks are not supported by ", display, "; stripping explicit isolate characters"});
            }
            // A text made of isolates alone becomes empty but is still appended and counted.
            append_text(out, strip_isolates(text));
          } else {
            append_text(out, text);
          }
          break;
        }
        case PatternElement::kMessageReference:
          // The referenced pattern is written straight into `out`, so its texts join with those
          // around the reference: "x ", {b} and " y" with b = "hi" give the single text "x hi y".
          resolve_message_reference(element.as<MessageReference>(), out);
          break;
        case PatternElement::kTermReference:
          resolve_term_reference(element.as<TermReference>(), out, display);
          break;
        case PatternElement::kSelect: {
          const auto& select = element.as<Select>();
          Select resolved{select.selector, resolved_variants(select.variants)};
          if (decode_literals_) {
            // Raised for any select, whether or not its selector holds a literal. The decoding
            // works on the copy in `resolved`, so the source model keeps its escapes.
            context_.literals_decoded = true;
            decode_string_literals(resolved.selector);
          }
          append_element(out, std::move(resolved));
          break;
        }
        case PatternElement::kMatch: {
          const auto& match = element.as<Match>();
          Match resolved{match.selectors, resolved_variants(match.variants)};
          if (decode_literals_) {
            context_.literals_decoded = true;
            for (Expression& selector : resolved.selectors) decode_string_literals(selector);
          }
          append_element(out, std::move(resolved));
          break;
        }
        case PatternElement::kMarkup: {
          // Set even where the markup is kept, because another target would drop it and get a
          // different result.
          context_.format_dependent = true;
          if (context_.format == TargetFormat::IcuV2 || context_.format == TargetFormat::NextIntl) {
            append_element(out, element);
          } else if (!markup_reported) {
            markup_reported = true;
            // The warning names the first stripped tag of the walk; later ones go silently.
            // Nothing is appended for a stripped tag, so the texts on its two sides join.
            push_diagnostic(context_, DiagnosticCode::UnsupportedMarkup,
                            {"inline MF2 markup '{#", element.as<Markup>().name, "}' is not supported by ", display,
                             "; stripping markup tags"});
          }
          break;
        }
        default:
          append_element(out, element);
          // A Fluent literal becomes text here, for every target but Fluent itself, which writes
          // it back as it was written.
          if (decode_literals_) {
            context_.literals_decoded = true;
            // Decodes the copy just appended, not the input element.
            decode_string_literals(out.back());
          }
          break;
      }
    }
  }

 private:
  // The value is left empty for resolve_into to fill, which avoids copying a pattern that would be
  // replaced at once. The two overloads let one template serve both kinds of variant, one with a
  // key and one with several.
  static Variant without_value(const Variant& variant) { return {variant.key, variant.is_default, {}}; }
  static MatchVariant without_value(const MatchVariant& variant) { return {variant.keys, variant.is_default, {}}; }

  // The variants with their keys copied and their patterns resolved.
  template <class V>
  std::vector<V> resolved_variants(const std::vector<V>& variants) {
    std::vector<V> out;
    out.reserve(variants.size());
    for (const V& variant : variants) {
      out.push_back(without_value(variant));
      // Goes to resolve_into directly and not through inline_pattern, so variants don't add to the
      // depth. The recursion fills vectors of its own, which keeps out.back() valid throughout.
      resolve_into(variant.value, out.back().value);
    }
    return out;
  }

  void count(std::size_t text_bytes) {
    // Depth 0 is the entry's own pattern, which is free of the bounds. Deeper down, a text counts
    // as one element even when it is joined to the text before it.
    if (context_.depth == 0) return;
    ++context_.inlined_elements;
    context_.inlined_text_bytes += text_bytes;
  }

  void append_text(Pattern& out, std::string_view text) {
    count(text.size());
    if (!out.empty()) {
      if (auto* last = out.back().get_if<Text>()) {
        // An inlined text is mostly followed by the rest of the text around its reference: room
        // for a little more is made at once, so that one allocation usually holds the joined text.
        auto& value = last->value;
        const std::size_t needed = value.size() + text.size();
        // Doubling keeps a long run of small appends from reallocating each time. With 30 bytes
        // held at capacity 30 and 10 more to add, needed is 40 and max(56, 60) = 60 is reserved.
        if (needed > value.capacity()) value.reserve(std::max(needed + 16, 2 * value.capacity()));
        value.append(text);
        return;
      }
    }
    out.emplace_back(Text{CompactString(text)});
  }

  void append_element(Pattern& out, PatternElement element) {
    count(0);
    out.push_back(std::move(element));
  }

  // Whether one more reference may be inlined; warns once per entry when a bound is reached.
  bool within_bounds(std::string_view prefix, std::string_view id, std::optional<std::string_view> attribute) {
    // Depth is the number of patterns being inlined right now, so at 64 the next reference is
    // refused. The sizes are tested here, before a reference, and not during a walk, so patterns
    // already under way still finish and can pass the bounds somewhat.
    const bool too_deep = context_.depth >= kMaxReferenceDepth;
    const bool too_large = context_.inlined_elements >= kMaxInlinedElements ||
                           context_.inlined_text_bytes >= kMaxInlinedTextBytes;
    if (!too_deep && !too_large) return true;
    if (!context_.limit_reported) {
      // The flag lives in the context, so later refusals anywhere in the entry fall back without a
      // further warning.
      context_.limit_reported = true;
      if (too_deep) {
        push_diagnostic(context_, DiagnosticCode::CyclicReference,
                        "reference chain to '" + name_text(prefix, id, attribute) + "' is nested deeper than " +
                            std::to_string(kMaxReferenceDepth) + " levels; not inlined");
      } else {
        push_diagnostic(context_, DiagnosticCode::CyclicReference,
                        "references in '" + std::string(context_.entry_key) + "' expand beyond " +
                            std::to_string(kMaxInlinedElements) + " elements or " +
                            std::to_string(kMaxInlinedTextBytes >> 20) + " MiB of text; '" +
                            name_text(prefix, id, attribute) +
                            "' not inlined");
      }
    }
    return false;
  }

  void inline_pattern(const Pattern& pattern, Pattern& out) {
    // Raised before the walk so that its elements are counted and its references are tested one
    // level deeper.
    ++context_.depth;
    resolve_into(pattern, out);
    --context_.depth;
  }

  void resolve_message_reference(const MessageReference& reference, Pattern& out) {
    const VisitedPath::Name name{false, reference.id, reference.attribute};
    // One hash serves both the test and the push. The name holds views into the reference's
    // strings, which must stay in place until the pop.
    const std::uint64_t hash = visited_.needs_hash() ? VisitedPath::hash_of(name) : 0;
    // The fallback shows the id without the attribute: a failed reference to greeting.title leaves
    // "{greeting}".
    auto fallback = [&] { append_text(out, "{" + reference.id + "}"); };
    if (visited_.contains(name, hash)) {
      push_diagnostic(context_, DiagnosticCode::CyclicReference,
                      "cyclic message reference to '" + name_text("msg:", reference.id, reference.attribute) + "'");
      fallback();
      return;
    }
    if (!within_bounds("msg:", reference.id, reference.attribute)) {
      fallback();
      return;
    }
    const Pattern* target = nullptr;
    if (const Message* message = context_.sources.messages.find(reference.id)) {
      if (!reference.attribute) {
        // A message that has attributes but no value leaves the target null and is reported as
        // unresolved.
        if (message->value) target = &*message->value;
      } else {
        target = message->attributes.find(*reference.attribute);
      }
    }
    if (target == nullptr) {
      push_diagnostic(context_, DiagnosticCode::UnresolvedMessageReference,
                      {"unresolved message reference '", reference.id, reference.attribute ? "." : "",
                       reference.attribute ? std::string_view(*reference.attribute) : std::string_view(),
                       "' in locale '", context_.locale, "'"});
      fallback();
      return;
    }
    // Pushed only around the walk of the target, so the path holds ancestors and not siblings:
    // {b}-{b} inlines b twice without a cycle.
    visited_.push(name, hash);
    inline_pattern(*target, out);
    visited_.pop();
  }

  void resolve_term_reference(const TermReference& reference, Pattern& out, std::string_view display) {
    // The arguments go no further than this flag and the warning; the term's pattern is inlined
    // without them, and a select in it keeps all its variants.
    if (!reference.arguments.empty()) context_.format_dependent = true;
    if (!reference.arguments.empty() && context_.format != TargetFormat::Fluent) {
      push_diagnostic(context_, DiagnosticCode::ParameterizedTermReference,
                      {"parameterized term reference '-", reference.id, "' cannot be evaluated dynamically in ",
                       display, "; using default term value"});
    }
    // The leading true keeps a term apart from a message with the same id.
    const VisitedPath::Name name{true, reference.id, reference.attribute};
    const std::uint64_t hash = visited_.needs_hash() ? VisitedPath::hash_of(name) : 0;
    auto fallback = [&] { append_text(out, "{-" + reference.id + "}"); };
    if (visited_.contains(name, hash)) {
      push_diagnostic(context_, DiagnosticCode::CyclicReference, {"cyclic term reference to '-", reference.id, "'"});
      fallback();
      return;
    }
    if (!within_bounds("term:", reference.id, reference.attribute)) {
      fallback();
      return;
    }
    const Pattern* target = nullptr;
    if (const Term* term = context_.sources.terms.find(reference.id)) {
      // A missing attribute does not fall back to the term's value; it counts as unresolved.
      target = reference.attribute ? term->attributes.find(*reference.attribute) : &term->value;
    }
    if (target == nullptr) {
      push_diagnostic(context_, DiagnosticCode::UnresolvedTermReference,
                      {"unresolved term reference '-", reference.id, "'"});
      fallback();
      return;
    }
    visited_.push(name, hash);
    inline_pattern(*target, out);
    visited_.pop();
  }

  static std::string name_text(std::string_view prefix, std::string_view id,
                               std::optional<std::string_view> attribute) {
    std::string text(prefix);
    text += id;
    if (attribute) text.append(".").append(*attribute);
    return text;
  }

  ResolveContext& context_;
  VisitedPath& visited_;
  // Fluent string literals keep their escapes in the model; MessageFormat 2 ones are decoded
  // when parsed.
  const bool decode_literals_;
};

}  // namespace

Pattern resolve_message_pattern(const Pattern& pattern, ResolveContext& context) {
  Pattern out;
  resolve_message_pattern_into(pattern, context, out);
  return out;
}

void resolve_message_pattern_into(const Pattern& pattern, ResolveContext& context, Pattern& out) {
  // The whole key is given as the id. An entry keyed "greeting.title" still matches a reference
  // with id "greeting" and attribute "title", since names compare as joined texts.
  VisitedPath visited({false, context.entry_key, std::nullopt});
  // `out` must not be the input pattern, which would be emptied before it is read.
  out.clear();
  out.reserve(pattern.size());
  Resolver(context, visited).resolve_into(pattern, out);
}

// Uses the caller's path as it stands, so names already on it count as cycles here.
Pattern resolve_references(const Pattern& pattern, ResolveContext& context, VisitedPath& visited) {
  Pattern out;
  out.reserve(pattern.size());
  Resolver(context, visited).resolve_into(pattern, out);
  return out;
}

void push_diagnostic(ResolveContext& context, DiagnosticCode code, std::string message) {
  push_diagnostic(context, code, {std::string_view(message)});
}

void push_diagnostic(ResolveContext& context, DiagnosticCode code, std::initializer_list<std::string_view> message) {
  // The fields name the target's id as a string: one kept per thread, so that no warning allocates.
  thread_local std::string target_id;
  // The fields point at this buffer, which the next call on the same thread overwrites, so the
  // pointer must not be kept past the push.
  target_id.assign(context.target_id);
  DiagnosticFields f;
  f.code = code;
  f.target_id = &target_id;
  f.target_format = context.format;
  f.locale = context.locale;
  f.message_id = context.entry_key;
  // The position is that of the entry being resolved, even when the trouble lies in a message
  // inlined several levels down.
  f.set_file(context.message.file);
  f.line = context.message.line;
  f.column = context.message.column;
  context.diagnostics.push(f, message);
}

}  // namespace lingrove
