// The `.mf2` catalogue reader (`parse_mf2_resource`, declared in source_parser.h) and the lowering
// of parsed MessageFormat 2 messages into the message model.
//
// The model follows Fluent's conventions, so lowering inlines declarations where their variables
// are used, turns a matcher into a Select (one selector) or a Match (several), makes the catch-all
// key the default variant "other" and maps function names to Fluent's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/model.h"
#include "parser/mf2_syntax.h"
#include "compiler/source_parser.h"

namespace lingrove {

// The size of a stored declaration, which decides whether it may still be copied in.
struct Mf2ExpressionSize {
  std::size_t nodes = 0;
  std::size_t depth = 0;
};

// What the lowering of one message builds while it walks the declarations.
//
// Declarations can refer to each other, so inlining them naively lets a short body grow without
// bound (each `.local $b = {:f x=$a y=$a}` doubles the size of $a). Every copy is charged to a
// node budget, and a declaration that has grown too deep or too big for what is left stays a
// plain `Variable` instead; `inlining_limited` records that this happened.
struct Mf2Lowering {
  // Deeper declarations would make every later walk of the model recurse that far.
  static constexpr std::size_t kMaxInlineDepth = 32;

  // A budget that grows with the body, so the model stays linear in the size of the source.
  static std::size_t budget_for(std::size_t body_size) { return 4096 + 4 * body_size; }
  static Mf2Lowering for_source(std::size_t body_size) { return Mf2Lowering{budget_for(body_size)}; }

  explicit Mf2Lowering(std::size_t budget = 1 << 16) : node_budget(budget) {}

  // Ready for the next message, keeping the storage.
  void reset(std::size_t budget) {
    declarations.clear();
    sizes.clear();
    node_budget = budget;
    inlining_limited = false;
  }

  // Variable name to the expression it stands for; a later declaration replaces an earlier one.
  OrderedMap<Expression> declarations;
  // Parallel to `declarations`, by position.
  std::vector<Mf2ExpressionSize> sizes;
  std::size_t node_budget;
  bool inlining_limited = false;
};

// A body lowered straight from its text, as lower_mf2_message lowers what parse_message makes of
// it, for the bodies nearly every catalogue holds: well-formed, breaking no data-model rule, with
// names, keys and the white space between tokens in ASCII, without attributes, and within a few
// dozen declared variables and variants. Anything else, every faulty body included, gives
// nullopt and leaves `lowering` in no particular state: the caller resets it and takes the full
// parse, which finds and reports what the body holds. `checked` tells that the caller has found
// no NUL and no ill-formed UTF-8 in the body, which the lowering then does not look for again.
std::optional<Pattern> lower_mf2_body(std::string_view body, Mf2Lowering& lowering, bool checked = false);

// The whole message: declarations lowered in source order, then the body against them.
Pattern lower_mf2_message(mf2::Message message, Mf2Lowering& lowering);

// One element per part; texts are moved out of the parsed pattern.
Pattern lower_mf2_pattern(mf2::Pattern pattern, Mf2Lowering& lowering);

// The operand (resolved when it is a variable) under the function, if any; attributes are
// dropped. An expression with neither operand nor function, which the parser never yields,
// lowers to an empty string literal.
Expression lower_mf2_expression(const mf2::Expression& expression, Mf2Lowering& lowering);

// A copy of the declared expression, or the plain variable.
Expression resolve_mf2_variable(std::string_view name, Mf2Lowering& lowering);

// Always a FunctionCall. An operand that is itself a call gives its arguments: the outer
// annotation replaces the inner one.
Expression lower_mf2_function(std::optional<Expression> operand, const mf2::FunctionRef& function,
                              Mf2Lowering& lowering);

OrderedMap<Expression> lower_mf2_options(const std::vector<mf2::Option>& options, Mf2Lowering& lowering);

// The key and whether it is the default (the catch-all, which becomes "other").
std::pair<VariantKey, bool> lower_mf2_variant_key(const mf2::Key& key);

// The variants of a one-selector matcher; further keys of a faulty variant are ignored.
std::vector<Variant> lower_mf2_match(std::vector<mf2::Variant> variants, Mf2Lowering& lowering);

// Without a leading ":"; date, time, datetime and DATETIME give DATETIME, number, NUMBER and
// integer give NUMBER, anything else is kept.
std::string mf2_function_to_fluent(std::string_view name);

// An optional "-" followed by one or more ASCII digits.
bool is_mf2_numeric(std::string_view text);

// A large catalogue is read in runs of about this many bytes on the blocking pool, each starting
// at an entry after a blank line, and folded together in order: the result is the one a reading
// from the top gives. Smaller catalogues are read in one run on the calling thread.
inline constexpr std::size_t kMf2RunBytes = 256 * 1024;

// parse_mf2_resource with runs of `run_bytes`; the tests compare small runs with one.
ParseOutput parse_mf2_resource_in_runs(std::string_view text, std::string_view path, std::string_view locale,
                                       std::size_t run_bytes);

// One range of a catalogue's valid UTF-8 text, read on its own: the range starts at the top of the
// file or at a line that starts an entry and does not follow a comment line, where a reading from
// the top holds nothing over, and ends before such a line or at the end of the file. `first_line`
// is its first line's number in the file, and every line in the output counts from the top of the
// file. The diagnostics of the range's lines come first (`line_diagnostics` of them), then those
// of its entries' bodies: a reading of the whole file gives every range's first group before any
// range's second.
RangeParseOutput parse_mf2_range(std::string_view text, std::string_view path, std::string_view locale,
                                 std::uint64_t first_line);

}  // namespace lingrove
