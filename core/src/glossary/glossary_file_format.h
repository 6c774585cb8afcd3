// The glossary file formats, named by a file's extension (any ASCII case): .tbx and .xml are
// TBX, then .csv, .tsv and .json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace lingrove::glossary {

enum class GlossaryFileFormat : std::uint8_t { Tbx, Csv, Tsv, Json };

std::optional<GlossaryFileFormat> glossary_file_format(const std::filesystem::path& path);

}  // namespace lingrove::glossary
