// Projects in the translation database: one `projects` row per canonical root directory, the
// per-locale translation status and the edit history of a project's catalogue documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/database.h"
#include "model/result.h"

namespace lingrove::db {

struct ProjectRow {
  std::int64_t id = 0;
  std::string canonical_root;
  std::string name;
  SourceFormat source_format = SourceFormat::IcuV2;
  std::string source_locale;  // as written in the project file
  std::string source_dir;
  bool strict = false;
  std::int64_t ir_schema_version = 1;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};

struct HistoryEntry {
  std::string locale;
  std::string change_hash;  // lower-case hexadecimal
  std::string actor_id;
  std::optional<std::string> author_person_id;
  std::optional<std::string> author_label;
  std::optional<std::string> message;
  std::int64_t created_at = 0;
};

struct StateCounts {
  std::uint64_t translated = 0;
  std::uint64_t untranslated = 0;
  std::uint64_t stale = 0;
  std::uint64_t missing = 0;
};

struct LocaleStatus {
  std::string locale;  // canonical tag
  std::uint64_t entries = 0;
  std::uint64_t changes = 0;
  std::uint64_t translated = 0;
  std::uint64_t untranslated = 0;
  std::uint64_t stale = 0;
  std::uint64_t missing = 0;
  bool is_source = false;
};

struct ProjectStatus {
  std::string database_path;
  ProjectRow project;
  std::vector<LocaleStatus> locales;  // in the project file's order
};

// The canonical text of a root: the resolved path, else the absolute one, else the path as given;
// invalid UTF-8 replaced by U+FFFD. Never fails.
std::string canonicalize_root(const std::filesystem::path& path);

// Locales are compared in their canonical text; a tag that does not parse stays as written.
std::string canonical_locale_text(const std::string& tag);

Result<std::optional<ProjectRow>> find_project_row(TranslationDatabase& db, const std::filesystem::path& root);

// Inserts the project's row or refreshes its name, source format, source locale, source directory,
// strict flag and update time; id, created_at and ir_schema_version stay.
Result<ProjectRow> upsert_project_row(TranslationDatabase& db, const std::filesystem::path& root,
                                      const LingroveConfig& config);

// Changes of the project's documents, newest first (equal times: the later row first), of one
// locale (compared exactly) or of all.
Result<std::vector<HistoryEntry>> change_history(TranslationDatabase& db, std::int64_t project_id,
                                                 const std::optional<std::string>& locale, std::uint64_t limit);

Result<ProjectStatus> project_status(TranslationDatabase& db, const std::filesystem::path& root,
                                     const LingroveConfig& config);

Result<StateCounts> locale_state_counts(TranslationDatabase& db, std::int64_t project_id, const std::string& locale,
                                        std::uint64_t source_messages);

}  // namespace lingrove::db
