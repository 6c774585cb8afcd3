// The Fluent writer: one locale's terms and messages as a .ftl resource. Used by the fluent target
// and by the import command for the catalogues it creates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/diagnostic.h"
#include "emitters/emitters.h"
#include "model/model.h"

namespace lingrove {

// The whole .ftl text of one locale. `from_mf2` adapts messages that came from MessageFormat 2
// (ids, id.attribute messages, braces, markup, matches). Never fails.
std::string write_ftl_resource(const LocaleSources& sources, const TargetConfig& target, bool from_mf2,
                               DiagnosticSink diagnostics);

// The same, with the messages of a resource of `slice_messages` or more written in slices of that
// many side by side (write_ftl_resource takes 512), for tests that the slicing changes nothing.
std::string write_ftl_resource_in_slices(const LocaleSources& sources, const TargetConfig& target, bool from_mf2,
                                         DiagnosticSink diagnostics, std::size_t slice_messages);

// The Fluent text of one value or attribute value; `id` names the entry in warnings.
std::string write_ftl_pattern(const Pattern& pattern, const TargetConfig& target, std::string_view locale,
                              std::string_view id, bool from_mf2, DiagnosticSink diagnostics);

// The Fluent text of a selector, argument or option value. With `from_mf2`, string literal values
// are plain text and get Fluent escapes; otherwise they are written as stored.
std::string write_ftl_expression(const Expression& expression, bool from_mf2 = false);

// A letter, then letters, digits, "-" or "_".
bool is_fluent_identifier(std::string_view text);

// The id with what Fluent does not accept replaced: m1st-place, m_hidden, app-title-main; "msg"
// for an empty id.
std::string fluent_safe_id(std::string_view id);

}  // namespace lingrove
