// Writing a stored glossary as a TBX-Basic, CSV, TSV or JSON file: the text is built whole in
// memory, then written through a temporary file renamed over the output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "glossary/glossary_file_format.h"
#include "glossary/glossary_store.h"
#include "model/result.h"

namespace lingrove {
class PrettyJsonWriter;
class XmlWriter;
}  // namespace lingrove

namespace lingrove::glossary {

// With `warnings`, one text is added for each kind of field the format cannot hold that some
// term has (see tbx_export_losses).
Result<std::string> export_glossary(db::TranslationDatabase& db, std::string_view glossary_id,
                                    GlossaryFileFormat format, std::vector<std::string>* warnings = nullptr);

Result<std::string> render_glossary_export(const GlossaryRecord& glossary, const std::vector<GlossaryTerm>& terms,
                                           GlossaryFileFormat format);

// TBX-Basic; a text holding a character XML 1.0 cannot carry fails with an Xml error naming it.
Result<std::string> write_glossary_tbx(const GlossaryRecord& glossary, const std::vector<GlossaryTerm>& terms);
// The replacement column is written for a forbidden glossary and whenever a term has a replacement.
Result<std::string> write_glossary_csv(GlossaryKind kind, const std::vector<GlossaryTerm>& terms, char delimiter);
std::string write_glossary_json(const GlossaryRecord& glossary, const std::vector<GlossaryTerm>& terms);

// What a TBX-Basic export leaves out, one text per field, naming the terms: replacements, and
// case_sensitive or exact_match when false (the reader takes both as true). Empty when nothing is
// lost. CSV, TSV and JSON write every term field.
std::vector<std::string> tbx_export_losses(const std::vector<GlossaryTerm>& terms);

// <name type="...">text</name> on one line, the text escaped.
void write_tbx_element(XmlWriter& writer, std::string_view name, std::optional<std::string_view> type,
                       std::string_view text);
void serialize_glossary_term_json(const GlossaryTermUpsert& term, PrettyJsonWriter& writer);
std::vector<GlossaryTermUpsert> collect_glossary_export_rows(const std::vector<GlossaryTerm>& terms);
OrderedMap<std::string> collect_string_map(const OrderedMap<GlossaryTranslation>& translations);

// Creates the output's missing parent directories and writes the text through a temporary file
// beside it, renamed into place; an existing output that is not a regular file (a device, a
// pipe, a link) is written in place instead.
Result<void> write_glossary_export_file(const std::filesystem::path& output, std::string_view text);

}  // namespace lingrove::glossary
