/*
 * Reads and writes project rows and derives per-locale figures from the entry, state and change
 * tables. A root path becomes canonical text before it is looked up or stored, so different
 * spellings of an existing directory meet in one row, whose id then keys the other queries.
 * project_status ties this together: it finds the row, counts the source messages and builds one
 * result per configured locale. Statements come from the connection's cache and return to it when
 * their variable leaves scope.
 */
#include "db/project_rows.h"

#include <limits>
#include <system_error>

#include "db/sha256.h"
#include "model/locale_id.h"
#include "model/utf8.h"

namespace lingrove::db {

namespace {

namespace fs = std::filesystem;

// project_from_row reads these columns by position, so the two must change together.
constexpr std::string_view kSelectProject =
    "SELECT id, canonical_root, name, source_format, source_locale, source_dir, strict, ir_schema_version, "
    "created_at, updated_at FROM projects WHERE canonical_root = ?1";

ProjectRow project_from_row(const Statement& row) {
  ProjectRow project;
  project.id = row.column_int(0);
  project.canonical_root = row.column_text(1);
  project.name = row.column_text(2);
  // Any stored text other than "fluent" reads as IcuV2; upsert_project_row writes only "fluent" or
  // "icu_v2".
  project.source_format = row.column_text(3) == "fluent" ? SourceFormat::Fluent : SourceFormat::IcuV2;
  project.source_locale = row.column_text(4);
  project.source_dir = row.column_text(5);
  project.strict = row.column_int(6) != 0;
  project.ir_schema_version = row.column_int(7);
  project.created_at = row.column_int(8);
  project.updated_at = row.column_int(9);
  return project;
}

// The SQL must take the project id as ?1 and the locale as ?2 and yield the number in its first
// column. The locale is matched as given, so callers canonicalise it first.
Result<std::uint64_t> count(Connection& connection, std::string_view sql, std::int64_t project_id,
                            const std::string& locale) {
  LINGROVE_TRY_ASSIGN(auto statement, connection.prepare_cached(sql));
  statement.bind(1, project_id).bind(2, locale);
  LINGROVE_TRY_ASSIGN(const bool row, statement.step());
  if (!row) return CoreError::database("no row");
  const std::int64_t value = statement.column_int(0);
  return value < 0 ? 0u : static_cast<std::uint64_t>(value);
}

}  // namespace

std::string canonical_locale_text(const std::string& tag) {
  auto parsed = parse_locale_id(tag);
  return parsed ? parsed->to_string() : tag;
}

std::string canonicalize_root(const fs::path& path) {
  std::error_code error;
  // Resolves links and ".." but fails for a path that does not exist. The fs::absolute fallback
  // makes the path absolute and leaves links in it unresolved.
  fs::path chosen = fs::canonical(path, error);
  if (error) {
    error.clear();
    chosen = path.empty() ? path : fs::absolute(path, error);
    if (error) chosen = path;
  }
  return to_utf8_lossy(chosen.native());
}

// An unknown root is a success holding an empty optional; only database failures are errors. One
// step is enough because canonical_root is unique, as the ON CONFLICT clause of the upsert
// requires.
Result<std::optional<ProjectRow>> find_project_row(TranslationDatabase& db, const fs::path& root) {
  LINGROVE_TRY_ASSIGN(auto select, db.connection().prepare_cached(kSelectProject));
  select.bind(1, canonicalize_root(root));
  LINGROVE_TRY_ASSIGN(const bool row, select.step());
  if (!row) return std::optional<ProjectRow>();
  return std::optional<ProjectRow>(project_from_row(select));
}

Result<ProjectRow> upsert_project_row(TranslationDatabase& db, const fs::path& root, const LingroveConfig& config) {
  const ProjectConfig& project = config.project;
  const std::int64_t now = now_ms();
  // On insert ?7 fills both created_at and updated_at. On conflict created_at is absent from the
  // SET list and so keeps its value; "excluded" names the row the insert would have added.
  LINGROVE_TRY_ASSIGN(
      auto upsert,
      db.connection().prepare_cached(
          "INSERT INTO projects (canonical_root, name, source_format, source_locale, source_dir, strict, "
          "ir_schema_version, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7, ?7) "
          "ON CONFLICT (canonical_root) DO UPDATE SET name = excluded.name, source_format = excluded.source_format, "
          "source_locale = excluded.source_locale, source_dir = excluded.source_dir, strict = excluded.strict, "
          "updated_at = excluded.updated_at"));
  upsert.bind(1, canonicalize_root(root))
      .bind(2, project.name)
      .bind(3, project.source_format == SourceFormat::Fluent ? "fluent" : "icu_v2")
      .bind(4, project.source_locale)
      .bind(5, to_utf8_lossy(project.source_dir.native()))
      .bind(6, std::int64_t{project.strict ? 1 : 0})
      .bind(7, now);
  LINGROVE_TRY(upsert.run());
  // Read back because the id, and after a conflict also created_at, are known only from the stored
  // row.
  LINGROVE_TRY_ASSIGN(auto stored, find_project_row(db, root));
  if (!stored) return CoreError::storage("failed to load synced project row");
  return std::move(*stored);
}

Result<std::vector<HistoryEntry>> change_history(TranslationDatabase& db, std::int64_t project_id,
                                                 const std::optional<std::string>& locale, std::uint64_t limit) {
  // A limit above the signed range could turn negative in a plain cast, and SQLite takes a
  // negative LIMIT as no limit at all; such values become 50 instead. A limit of 0 stays 0 and
  // yields no rows.
  const std::int64_t bound =
      limit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 50 : static_cast<std::int64_t>(limit);
  LINGROVE_TRY_ASSIGN(
      auto select,
      db.connection().prepare_cached(
          "SELECT d.locale, c.change_hash, c.actor_id, c.author_person_id, c.author_label, c.message, c.created_at "
          "FROM automerge_changes c JOIN automerge_docs d ON d.id = c.doc_id "
          "WHERE d.project_id = ?1 AND (?2 IS NULL OR d.locale = ?2) "
          "ORDER BY c.created_at DESC, c.id DESC LIMIT ?3"));
  // An absent locale binds NULL, which makes the "?2 IS NULL" test true and so switches the locale
  // filter off.
  select.bind(1, project_id).bind(2, locale).bind(3, bound);
  std::vector<HistoryEntry> entries;
  for (;;) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    HistoryEntry entry;
    entry.locale = select.column_text(0);
    entry.change_hash = to_hex(select.column_blob(1));
    entry.actor_id = select.column_text(2);
    entry.author_person_id = select.column_optional_text(3);
    entry.author_label = select.column_optional_text(4);
    entry.message = select.column_optional_text(5);
    entry.created_at = select.column_int(6);
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<StateCounts> locale_state_counts(TranslationDatabase& db, std::int64_t project_id, const std::string& locale,
                                        std::uint64_t source_messages) {
  LINGROVE_TRY_ASSIGN(auto select, db.connection().prepare_cached(
                                       "SELECT state, COUNT(*) FROM translation_state WHERE project_id = ?1 AND "
                                       "locale = ?2 GROUP BY state"));
  select.bind(1, project_id).bind(2, locale);
  StateCounts counts;
  std::uint64_t total = 0;
  for (;;) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    const std::string state = select.column_text(0);
    const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(0, select.column_int(1)));
    // Four states fold into one figure, so translated includes drafts and entries still in
    // needs_review.
    if (state == "translated" || state == "draft" || state == "needs_review" || state == "approved") {
      counts.translated += n;
    } else if (state == "untranslated") {
      counts.untranslated += n;
    } else if (state == "stale") {
      counts.stale += n;
    }
    // Also counts a state not named above: it joins none of the figures, but its message is not
    // missing either.
    total += n;
  }
  // A missing message has no state row, so the figure is the gap between the source count and all
  // rows: 3 source messages with one approved and one stale row leave 1. With 4 rows against 3
  // messages the unsigned subtraction would wrap, hence the 0.
  counts.missing = source_messages > total ? source_messages - total : 0;
  return counts;
}

Result<ProjectStatus> project_status(TranslationDatabase& db, const fs::path& root, const LingroveConfig& config) {
  LINGROVE_TRY_ASSIGN(auto found, find_project_row(db, root));
  if (!found) return CoreError::storage("project not initialized in database");
  ProjectStatus status;
  status.database_path = db.display_path();
  status.project = std::move(*found);
  const ProjectRow& project = status.project;

  // The row keeps the source locale as written ("en-us"); entries are keyed by canonical tags.
  const std::string source_locale = canonical_locale_text(project.source_locale);
  // Counts messages only, while row.entries below takes every kind: a source locale with three
  // messages and one term shows 4 entries and 3 translated.
  LINGROVE_TRY_ASSIGN(
      const std::uint64_t source_messages,
      count(db.connection(),
            "SELECT COUNT(*) FROM entries WHERE project_id = ?1 AND locale = ?2 AND entry_kind = 'message'",
            project.id, source_locale));

  // All tags are parsed before any per-locale query, so one malformed tag fails the whole status.
  // The stored source locale is treated more leniently and falls back to its written text.
  std::vector<std::string> locales;
  locales.reserve(config.project.locales.size());
  for (const std::string& tag : config.project.locales) {
    LINGROVE_TRY_ASSIGN(const LocaleId id, parse_locale_id(tag));
    locales.push_back(id.to_string());
  }

  for (std::string& locale : locales) {
    LocaleStatus row;
    row.is_source = locale == source_locale;
    LINGROVE_TRY_ASSIGN(row.entries, count(db.connection(),
                                           "SELECT COUNT(*) FROM entries WHERE project_id = ?1 AND locale = ?2",
                                           project.id, locale));
    LINGROVE_TRY_ASSIGN(row.changes,
                        count(db.connection(),
                              "SELECT COUNT(*) FROM automerge_changes c JOIN automerge_docs d ON d.id = c.doc_id "
                              "WHERE d.project_id = ?1 AND d.locale = ?2",
                              project.id, locale));
    // Other locales are measured against the source, so state rows of the source locale itself are
    // not read and its untranslated, stale and missing figures stay 0.
    if (row.is_source) {
      row.translated = source_messages;
    } else {
      LINGROVE_TRY_ASSIGN(const StateCounts counts, locale_state_counts(db, project.id, locale, source_messages));
      row.translated = counts.translated;
      row.untranslated = counts.untranslated;
      row.stale = counts.stale;
      row.missing = counts.missing;
    }
    // Moved only here, because the queries above still need the tag.
    row.locale = std::move(locale);
    status.locales.push_back(std::move(row));
  }
  return status;
}

}  // namespace lingrove::db
