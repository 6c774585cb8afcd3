// Glossaries in the translation database: named lists of protected terms, terminology and
// forbidden terms with their translations, visible to a project through an attachment, a workspace
// root that contains the project, or because they are global. Every write is mirrored in the
// glossary's CRDT document and runs in one transaction, so the tables and the document never part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "model/ordered_map.h"
#include "model/result.h"

namespace lingrove::glossary {

enum class GlossaryKind : std::uint8_t { Protected, Terminology, Forbidden };
enum class GlossaryScope : std::uint8_t { Project, Workspace, Global };

std::string_view glossary_kind_text(GlossaryKind kind);
std::string_view glossary_scope_text(GlossaryScope scope);

struct GlossaryRecord {
  std::string id;
  std::string name;
  GlossaryKind kind = GlossaryKind::Protected;
  std::string source_locale;
  std::optional<std::string> description;
  bool is_global = false;
  std::optional<std::string> workspace_root;
  std::int64_t term_count = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  GlossaryScope scope() const {
    if (is_global) return GlossaryScope::Global;
    return workspace_root ? GlossaryScope::Workspace : GlossaryScope::Project;
  }
};

struct GlossaryTranslation {
  std::string locale;
  std::string translation;
  std::optional<std::string> notes;
};

struct GlossaryTerm {
  std::string id;
  std::string glossary_id;
  std::string term;
  bool case_sensitive = true;
  bool exact_match = true;
  std::optional<std::string> part_of_speech;
  std::optional<std::string> definition;
  std::optional<std::string> notes;
  std::optional<std::string> replacement;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  OrderedMap<GlossaryTranslation> translations;
};

// One term as a file reader hands it over; the readers supply the defaults.
struct GlossaryTermUpsert {
  std::string term;
  bool case_sensitive = true;
  bool exact_match = true;
  std::optional<std::string> part_of_speech;
  std::optional<std::string> definition;
  std::optional<std::string> notes;
  std::optional<std::string> replacement;
  OrderedMap<std::string> translations;  // locale -> translation text
};

// The kind a text names, with the aliases spreadsheets and other tools use; none otherwise.
std::optional<GlossaryKind> parse_glossary_kind(std::string_view text);

// Maps a row read as id, name, kind, source_locale, description, is_global, workspace_root,
// term count, created_at, updated_at.
GlossaryRecord glossary_from_row(const db::Statement& row);

Result<std::optional<GlossaryRecord>> get_glossary(db::TranslationDatabase& db, std::string_view glossary_id);

Result<GlossaryRecord> create_glossary(db::TranslationDatabase& db, std::string_view name, GlossaryKind kind,
                                       std::string_view source_locale, const std::optional<std::string>& description,
                                       bool is_global, const std::optional<std::filesystem::path>& workspace_root,
                                       std::optional<std::int64_t> attach_project_id);

// A term listed more than once in one upsert, trimmed, with the number of its listings.
struct RepeatedTerm {
  std::string term;
  std::size_t listings = 0;
};
// The terms listed more than once, compared as the store compares them (trimmed, byte-exact), in
// the order their second listings come.
std::vector<RepeatedTerm> repeated_terms(const std::vector<GlossaryTermUpsert>& terms);

// Inserts new terms and updates existing ones (matched by their trimmed text, byte for byte);
// returns the terms written in input order, each with every translation its rows now hold. The
// document is written by a worker of the blocking pool meanwhile: call from outside the pool.
Result<std::vector<GlossaryTerm>> upsert_glossary_terms(db::TranslationDatabase& db, std::string_view glossary_id,
                                                        const std::vector<GlossaryTermUpsert>& terms,
                                                        const std::optional<std::string>& author_label);
// The same, taking the entries' texts over instead of copying them; the entries are left
// emptied. With `repeated` given, it receives `repeated_terms` of the entries as they came.
Result<std::vector<GlossaryTerm>> upsert_glossary_terms(db::TranslationDatabase& db, std::string_view glossary_id,
                                                        std::vector<GlossaryTermUpsert>&& terms,
                                                        const std::optional<std::string>& author_label,
                                                        std::vector<RepeatedTerm>* repeated = nullptr);

// The glossary's terms ordered by their ASCII-lower-cased text (then bytes, then id), each with
// its translations by locale; a filter keeps terms whose term, definition, notes or translation
// texts contain it, ignoring ASCII case.
Result<std::vector<GlossaryTerm>> list_glossary_terms(db::TranslationDatabase& db, std::string_view glossary_id,
                                                      const std::optional<std::string>& filter);

Result<GlossaryRecord> set_glossary_scope(db::TranslationDatabase& db, std::string_view glossary_id,
                                          GlossaryScope scope, std::optional<std::int64_t> project_id,
                                          const std::optional<std::filesystem::path>& workspace_root);

Result<void> attach_glossary_to_project(db::TranslationDatabase& db, std::int64_t project_id,
                                        std::string_view glossary_id);

// Every glossary the project sees, ordered by kind text, then name.
Result<std::vector<GlossaryRecord>> list_project_glossaries(db::TranslationDatabase& db, std::int64_t project_id);

Result<void> upsert_glossary_search_doc(db::Connection& connection, std::string_view glossary_id,
                                        std::string_view term_id, std::string_view locale,
                                        std::string_view entry_key, std::string_view content);
// One term's search document for `upsert_glossary_search_docs`.
struct GlossarySearchRow {
  std::string term_id;
  std::string entry_key;
  std::string content;  // trimmed, not empty
};
// The search documents of many terms of one glossary, written in multi-row statements: the
// full-text index is brought up to date once per statement rather than once per row.
Result<void> upsert_glossary_search_docs(db::Connection& connection, std::string_view glossary_id,
                                         std::string_view locale, const std::vector<GlossarySearchRow>& rows);
Result<void> delete_glossary_search_doc(db::Connection& connection, std::string_view glossary_id,
                                        std::string_view term_id);

}  // namespace lingrove::glossary
