// CSV and TSV tables (csv, tsv): one file with a row per message, attribute or select variant and
// a column per locale.
#pragma once

#include <string>
#include <string_view>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/result.h"
#include "writers/csv_writer.h"

namespace lingrove {

// `delimiter` is ',' for csv and '\t' for tsv.
Result<TargetOutput> emit_csv(const CompiledProject& project, const TargetConfig& target, char delimiter);

}  // namespace lingrove
