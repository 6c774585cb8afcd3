// CSV and TSV tables (csv, tsv): one file with a row per message, attribute or select variant and
// a column per locale.
#pragma once

#include <string>
#include <string_view>

#include "compiler/compiled_project.h"
#include "config/config.h"
#include "model/result.h"

namespace lingrove {

// Appends one field: in double quotes (inner quotes doubled) when it holds the delimiter, a
// double quote, CR or LF; as it is otherwise.
void append_csv_field(std::string& out, std::string_view field, char delimiter);

// `delimiter` is ',' for csv and '\t' for tsv.
Result<TargetOutput> emit_csv(const CompiledProject& project, const TargetConfig& target, char delimiter);

}  // namespace lingrove
