// The ICU MessageFormat targets (icu_v1, icu_v2) and the classic ICU MessageFormat writer, which
// other emitters use for their message texts too.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/diagnostic.h"
#include "emitters/emitters.h"
#include "emitters/shared.h"
#include "model/model.h"

namespace lingrove {

// The classic ICU MessageFormat text of a pattern. Never fails; what the syntax cannot hold is
// simplified with a warning against the entry.
std::string write_icu_v1_message(const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                                 const TargetConfig& target, DiagnosticSink diagnostics);
// The same, appended to `out`.
void append_icu_v1_message(std::string& out, const Pattern& pattern, const FlatEntry& entry, std::string_view locale,
                           const TargetConfig& target, DiagnosticSink diagnostics);

// The placeholder of one function call: {x, number}, {x, date} or {x}.
std::string write_icu_v1_function(std::string_view name, std::span<const Expression> args,
                                  const OrderedMap<Expression>& options, const FlatEntry& entry,
                                  std::string_view locale, const TargetConfig& target, DiagnosticSink diagnostics);

// emit_icu (emitters.h) with every locale of `slice_messages` messages or more made in slices of
// that many side by side (emit_icu takes 512), for tests that the slicing changes nothing.
Result<TargetOutput> emit_icu_in_slices(const CompiledProject& project, const TargetConfig& target, int version,
                                        std::size_t slice_messages);

// Literal text for a message outside plural branches: apostrophes doubled, every run of braces
// quoted ('{', '}}').
std::string escape_icu_v1_text(std::string_view text);

}  // namespace lingrove
