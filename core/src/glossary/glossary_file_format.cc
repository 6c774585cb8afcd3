/*
 * Maps a path to a glossary format by its extension alone, without opening the file.
 */
#include "glossary/glossary_file_format.h"

#include "importers/ascii.h"
#include "model/utf8.h"

namespace lingrove::glossary {

std::optional<GlossaryFileFormat> glossary_file_format(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  // A bare dot, as in "terms.", has size 1 and names no format; "terms.TSV" gives ".TSV", which is
  // lowered to "tsv".
  if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
  const std::string name = import_text::lower(std::string_view(extension).substr(1));
  if (name == "tbx" || name == "xml") return GlossaryFileFormat::Tbx;
  if (name == "csv") return GlossaryFileFormat::Csv;
  if (name == "tsv") return GlossaryFileFormat::Tsv;
  if (name == "json") return GlossaryFileFormat::Json;
  return std::nullopt;
}

}  // namespace lingrove::glossary
