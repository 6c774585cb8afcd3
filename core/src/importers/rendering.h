// Each imported catalogue (one namespace in one locale) as the text of a source catalogue in the
// project's syntax: MessageFormat 2 through the MF2 writer, or Fluent through the Fluent writer
// with dotted keys folded into attributes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/diagnostic.h"
#include "model/target_format.h"

namespace lingrove {

// The stand-in targets of the generated sources: ids "mf2_source" and "fluent_source".
TargetConfig mf2_source_target(bool include_comments);
TargetConfig fluent_source_target(bool include_comments);

// The key as an MF2 catalogue can hold it: "k_" before a first character that is no ASCII letter,
// '_' for characters outside letters, digits, '-', '.' and '_', and for full stops at the end
// (the catalogue syntax does not let a key end with one); "key" for an empty key.
std::string mf2_source_key(std::string_view key);
// The same, appended to `out`.
void append_mf2_source_key(std::string& out, std::string_view key);

std::string write_mf2_source(const LocaleSources& catalog, bool include_comments, std::vector<Diagnostic>& warnings);
// The same text in parts, one for each run of messages written on a core of its own (a small
// catalogue gives one): written one after another, they are the text. No copy of the whole is made.
std::vector<std::string> write_mf2_source_parts(const LocaleSources& catalog, bool include_comments,
                                                std::vector<Diagnostic>& warnings);

std::string render_imported_source(const LocaleSources& catalog, SourceFormat source_format, bool include_comments,
                                   std::vector<Diagnostic>& warnings);
// The same text in parts, as write_mf2_source_parts gives them (a Fluent catalogue in one).
std::vector<std::string> render_imported_source_parts(const LocaleSources& catalog, SourceFormat source_format,
                                                      bool include_comments, std::vector<Diagnostic>& warnings);

// The same text handed to `sink` piece by piece as it is written, in order, one call at a time
// (from any core): each call's `separator` and then its `text` follow the text so far. A piece
// is freed once handed over, so the whole text is never held.
using RenderedSink = std::function<void(std::string_view separator, std::string_view text)>;
void write_mf2_source_to(const LocaleSources& catalog, bool include_comments, std::vector<Diagnostic>& warnings,
                         const RenderedSink& sink);
void render_imported_source_to(const LocaleSources& catalog, SourceFormat source_format, bool include_comments,
                               std::vector<Diagnostic>& warnings, const RenderedSink& sink);

}  // namespace lingrove
