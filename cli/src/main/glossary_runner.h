// `lingrove glossary list|import|export`: the glossaries each project sees, a glossary file
// imported into the translation database, and a stored glossary written to a file.
#pragma once

#include <filesystem>
#include <string_view>

#include "main/command_line.h"
#include "main/error_report.h"

namespace lingrove {

CommandResult run_glossary_command(const GlossaryCommand& command);

CliError unknown_glossary_kind_error(std::string_view kind);
CliError unsupported_export_extension_error(const std::filesystem::path& output);

}  // namespace lingrove
