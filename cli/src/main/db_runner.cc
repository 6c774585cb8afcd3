/*
 * Runs one db command for each project that the given config path resolves to. The database is
 * opened once and shared by all of them, while every project gets its own configuration, loaded
 * just before its turn. The kind of request then picks one of four handlers, which call the
 * database layer and print the result. The first handler that fails ends the loop.
 */
#include "main/db_runner.h"

#include <fmt/format.h>

#include "config/config.h"
#include "db/disk_sync.h"
#include "db/materialize.h"
#include "db/project_rows.h"
#include "main/console.h"
#include "main/workspace.h"

namespace lingrove {
namespace {

namespace fs = std::filesystem;

struct DbProject {
  fs::path root;
  LingroveConfig config;
};

CommandResult init(db::TranslationDatabase& database, const DbProject& project, const std::string& database_path) {
  LINGROVE_CLI_TRY_ASSIGN(const db::SyncReport report,
                          db::sync_project_from_disk(database, project.root, project.config));
  print_out(fmt::format("Initialized database for \"{}\" at {} ({} files checked, {} ingested, {} entries upserted, "
                        "{} stale)",
                        project.config.project.name, database_path, report.files_checked, report.files_ingested,
                        report.entries_upserted, report.stale_entries));
  return {};
}

CommandResult materialize(db::TranslationDatabase& database, const DbProject& project,
                          const std::optional<std::string>& locale) {
  // An absent locale is passed on as it is. The project is not synced from disk here, unlike in
  // init and status.
  LINGROVE_CLI_TRY_ASSIGN(const db::MaterializeReport report,
                          db::materialize_project(database, project.root, project.config, locale));
  // This line is printed even if nothing was written; it then reports 0 files and no paths follow.
  print_out(fmt::format("Materialized {} file(s) for \"{}\":", report.written.size(), project.config.project.name));
  for (const fs::path& path : report.written) print_out("  " + display_path(path));
  return {};
}

CommandResult status(db::TranslationDatabase& database, const DbProject& project, bool first) {
  // The sync comes before the status query, so that the counts include what is on disk now. This
  // means that asking for the status can also change the database.
  LINGROVE_CLI_TRY(db::sync_project_from_disk(database, project.root, project.config));
  LINGROVE_CLI_TRY_ASSIGN(const db::ProjectStatus status,
                          db::project_status(database, project.root, project.config));
  // The path is the same for all projects, so it is printed once, ahead of the first.
  if (first) print_out("Database: " + status.database_path);
  print_out("");
  print_out(fmt::format("Project:  {} (id={}, source_locale={})", status.project.name, status.project.id,
                        status.project.source_locale));
  print_out("Locales:");
  for (const db::LocaleStatus& locale : status.locales) {
    print_out(fmt::format("  - {} ({}): {} entries, {} changes, {} translated, {} untranslated, {} stale, {} missing",
                          locale.locale, locale.is_source ? "source" : "target", locale.entries, locale.changes,
                          locale.translated, locale.untranslated, locale.stale, locale.missing));
  }
  return {};
}

CommandResult history(db::TranslationDatabase& database, const DbProject& project, bool several,
                      const DbCommand::History& request) {
  // The query below needs the project's row id. Upserting supplies one even for a project that has
  // no row yet, which then gets the "No history" line.
  LINGROVE_CLI_TRY_ASSIGN(const db::ProjectRow row, db::upsert_project_row(database, project.root, project.config));
  if (several) {
    print_out("");
    print_out("Project: " + row.name);
  }
  // The limit is passed with each project's query and is not shared out among several projects.
  LINGROVE_CLI_TRY_ASSIGN(const std::vector<db::HistoryEntry> entries,
                          db::change_history(database, row.id, request.locale, request.limit));
  if (entries.empty()) {
    print_out(fmt::format("No history recorded yet for \"{}\".", row.name));
    return {};
  }
  for (const db::HistoryEntry& entry : entries) {
    // Shows the first 12 characters of the hash; a shorter one is printed whole. A missing author
    // reads "unknown" and a missing message is left empty.
    print_out(fmt::format("{}  [{}]  {}  ({})  {}", entry.change_hash.substr(0, 12), entry.locale, entry.created_at,
                          entry.author_label.value_or("unknown"), entry.message.value_or("")));
  }
  return {};
}

// Works because every request record has a config field, which a new one would need too. The
// explicit return type keeps the result a reference into the command instead of a copy.
const fs::path& config_of(const DbCommand& command) {
  return std::visit([](const auto& request) -> const fs::path& { return request.config; }, command.command);
}

}  // namespace

CommandResult run_db_command(const DbCommand& command) {
  LINGROVE_CLI_TRY_ASSIGN(const std::vector<fs::path> roots, resolve_project_roots(config_of(command)));
  LINGROVE_CLI_TRY_ASSIGN(db::TranslationDatabase database, db::open_default_database());
  const std::string database_path = database.display_path();
  for (std::size_t i = 0; i < roots.size(); ++i) {
    const ConfigPaths paths = resolve_config_path(roots[i]);
    LINGROVE_CLI_TRY_ASSIGN(LingroveConfig config, load_config_file(paths.config_path));
    // The configuration is moved in, so it must be read through project from here on.
    const DbProject project{paths.root, std::move(config)};
    CommandResult done = std::visit(
        [&](const auto& request) -> CommandResult {
          using Request = std::decay_t<decltype(request)>;
          // The request type is known at compile time, so each instantiation keeps one branch. The
          // last branch accepts nothing but a history request; a further record type would fail to
          // compile there.
          if constexpr (std::is_same_v<Request, DbCommand::Init>) {
            return init(database, project, database_path);
          } else if constexpr (std::is_same_v<Request, DbCommand::Materialize>) {
            return materialize(database, project, request.locale);
          } else if constexpr (std::is_same_v<Request, DbCommand::Status>) {
            return status(database, project, i == 0);
          } else {
            return history(database, project, roots.size() > 1, request);
          }
        },
        command.command);
    // Later projects are skipped after a failure, but what earlier ones printed stays.
    if (!done) return done;
  }
  return {};
}

}  // namespace lingrove
