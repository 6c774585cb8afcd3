// Reading glossary files (TBX, CSV, TSV, JSON) into a new stored glossary. The readers are
// lenient: they accept more than the export writes, skip what they do not know, and infer the
// glossary's kind from the file where the format carries none. A leading byte order mark is
// passed over in every format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "glossary/glossary_file_format.h"
#include "glossary/glossary_store.h"
#include "importers/readers/csv_reader.h"
#include "importers/readers/xml_reader.h"
#include "model/result.h"

namespace lingrove::glossary {

struct ParsedGlossary {
  std::string source_locale;
  std::vector<GlossaryTermUpsert> terms;
  std::optional<std::string> name;
  GlossaryKind kind = GlossaryKind::Protected;
};

// A term that the file lists more than once: the store keeps one term per text, so the listings
// become one term with the fields of the last and the translations of all of them.
using MergedTerm = RepeatedTerm;

struct ImportedGlossary {
  GlossaryRecord glossary;
  std::size_t terms_written = 0;
  // In the order of their second listing.
  std::vector<MergedTerm> merged;
};

// The terms listed more than once, compared as the store compares them (trimmed, byte-exact).
std::vector<MergedTerm> merged_terms(const std::vector<GlossaryTermUpsert>& terms);

Result<ParsedGlossary> read_glossary_file(const std::filesystem::path& path, std::string_view default_source_locale,
                                          GlossaryKind default_kind);
Result<ParsedGlossary> parse_glossary_text(GlossaryFileFormat format, std::string_view text,
                                           std::string_view default_source_locale, GlossaryKind default_kind);
Result<ParsedGlossary> read_glossary_tbx(std::string_view text, std::string_view default_source_locale,
                                         GlossaryKind default_kind);
Result<ParsedGlossary> read_glossary_csv(std::string_view text, char delimiter, std::string_view default_source_locale,
                                         GlossaryKind default_kind);
Result<ParsedGlossary> read_glossary_json(std::string_view text);

// The value of the start tag's first attribute of exactly that qualified name ("xml:lang").
std::optional<std::string> tbx_attribute(const XmlEvent& tag, std::string_view name);
// The record's cell of that column, trimmed; none when absent or empty.
std::optional<std::string> csv_cell(const CsvRecord& record, std::optional<std::size_t> column);
// False only for "false", "no", "n" and "0" (trimmed, any ASCII case); an empty cell is true.
bool parse_bool_cell(std::string_view cell);

// Reads the file and stores it as a new glossary with its terms, in one transaction. The name
// is the given one, else the file's own, else the file name without its extension; the kind the
// given one, else the file's.
Result<ImportedGlossary> import_glossary_file(db::TranslationDatabase& db, const std::filesystem::path& path,
                                              std::optional<std::int64_t> attach_project_id,
                                              std::string_view default_source_locale,
                                              std::optional<GlossaryKind> kind,
                                              const std::optional<std::string>& name, bool is_global);

}  // namespace lingrove::glossary
