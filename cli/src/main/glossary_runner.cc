/*
 * Carries out the glossary subcommands against the default translation database and prints their
 * results. The public entry function picks the handler by the type of the parsed command. Listing
 * and importing first resolve a configuration and, for a project, make sure it has a row in the
 * database, since glossaries are tied to projects by row id; exporting needs only the id of a
 * glossary. Errors return early through the CLI macros, so a summary line is printed only after
 * the work it describes has succeeded.
 */
#include "main/glossary_runner.h"

#include <fmt/format.h>

#include "config/config.h"
#include "db/database.h"
#include "db/project_rows.h"
#include "glossary/glossary_export.h"
#include "glossary/glossary_import.h"
#include "main/console.h"
#include "main/workspace.h"

namespace lingrove {
namespace {

using namespace lingrove::glossary;

// Joins several lambdas into one callable for std::visit by inheriting from each and exposing all
// their call operators. The deduction guide below takes the base types from the lambdas given in
// the braces.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Prints one block per project as it goes, so if a later project fails to load, the blocks of the
// earlier ones are already out.
CommandResult run_list(const GlossaryCommand::List& list) {
  auto roots = resolve_project_roots(list.config);
  if (!roots) return std::move(roots).error();
  LINGROVE_CLI_TRY_ASSIGN(db::TranslationDatabase database, db::open_default_database());
  for (const std::filesystem::path& project : *roots) {
    const ConfigPaths paths = resolve_config_path(project);
    LINGROVE_CLI_TRY_ASSIGN(const LingroveConfig config, load_config_file(paths.config_path));
    // Listing also writes: the project's row is created or brought up to date here, because the
    // glossary query needs its id.
    LINGROVE_CLI_TRY_ASSIGN(const db::ProjectRow row, db::upsert_project_row(database, paths.root, config));
    LINGROVE_CLI_TRY_ASSIGN(const auto glossaries, list_project_glossaries(database, row.id));
    std::string lines = fmt::format("Project: {} ({} glossaries)", row.name, glossaries.size());
    for (const GlossaryRecord& glossary : glossaries) {
      lines += fmt::format("\n  - {} [{}] ({}, {} terms)  id={}", glossary.name, glossary_kind_text(glossary.kind),
                           glossary_scope_text(glossary.scope()), glossary.term_count, glossary.id);
    }
    print_out(lines);
  }
  return {};
}

// Chooses the scope from the loaded configuration and the flags. A workspace gives workspace scope
// unless global is set. A project gives workspace scope with the workspace flag alone; otherwise
// its row id is passed on, together with the global flag.
CommandResult run_import(const GlossaryCommand::Import& import) {
  const ConfigPaths paths = resolve_config_path(import.config);
  LINGROVE_CLI_TRY_ASSIGN(db::TranslationDatabase database, db::open_default_database());
  std::optional<GlossaryKind> kind;
  // An unknown kind is refused before anything is stored. Without the option, kind stays empty and
  // the importer receives no value.
  if (import.kind) {
    kind = parse_glossary_kind(*import.kind);
    if (!kind) return unknown_glossary_kind_error(*import.kind);
  }
  LINGROVE_CLI_TRY_ASSIGN(const LoadedConfig loaded, load_project_or_workspace(paths.config_path));
  // Used as it stands for a workspace; a project replaces it with the source locale of its own
  // configuration.
  std::string source_locale = "en";
  std::optional<std::int64_t> attach_project;
  std::optional<std::filesystem::path> workspace_root;
  if (std::holds_alternative<ResolvedWorkspace>(loaded)) {
    if (!import.global) workspace_root = paths.root;
  } else {
    LINGROVE_CLI_TRY_ASSIGN(const LingroveConfig config, load_config_file(paths.config_path));
    // Runs before the transaction begins, so a failed import does not undo the project's row.
    LINGROVE_CLI_TRY_ASSIGN(const db::ProjectRow row, db::upsert_project_row(database, paths.root, config));
    source_locale = config.project.source_locale;
    if (import.workspace && !import.global) {
      workspace_root = paths.root;
    } else {
      attach_project = row.id;
    }
  }
  // The glossary, its terms and its scope are stored together: a failure leaves no glossary.
  LINGROVE_CLI_TRY_ASSIGN(auto transaction, db::Transaction::begin(database.connection()));
  LINGROVE_CLI_TRY_ASSIGN(ImportedGlossary imported,
                          import_glossary_file(database, import.file, attach_project, source_locale, kind, import.name,
                                               import.global));
  if (workspace_root) {
    // The returned record replaces the imported one, so that the summary below shows the scope as
    // it is after the change.
    LINGROVE_CLI_TRY_ASSIGN(imported.glossary, set_glossary_scope(database, imported.glossary.id,
                                                                  GlossaryScope::Workspace, std::nullopt,
                                                                  workspace_root));
  }
  // Nothing is reported before this succeeds, so the summary never names a glossary that was not
  // kept.
  LINGROVE_CLI_TRY(transaction.commit());
  const GlossaryRecord& glossary = imported.glossary;
  // The count is what the glossary holds: a term listed twice is one term.
  print_out(fmt::format("Imported glossary \"{}\" [{}] ({}) with {} term(s) (id={})", glossary.name,
                        glossary_kind_text(glossary.kind), glossary_scope_text(glossary.scope()),
                        glossary.term_count, glossary.id));
  for (const MergedTerm& merged : imported.merged) {
    print_err(fmt::format("warning: '{}' is listed {} times in {}: stored as one term, with the fields of the last "
                          "listing and the translations of all",
                          merged.term, merged.listings, display_path(import.file)));
  }
  return {};
}

CommandResult run_export(const GlossaryCommand::Export& export_command) {
  // The format comes from the output's extension and is checked first, so an unsupported one fails
  // without opening the database.
  const auto format = glossary_file_format(export_command.output);
  if (!format) return unsupported_export_extension_error(export_command.output);
  LINGROVE_CLI_TRY_ASSIGN(db::TranslationDatabase database, db::open_default_database());
  std::vector<std::string> warnings;
  // The whole text is made before the output is written, so a failure while exporting leaves an
  // existing file at that path untouched.
  LINGROVE_CLI_TRY_ASSIGN(const std::string text,
                          export_glossary(database, export_command.glossary_id, *format, &warnings));
  LINGROVE_CLI_TRY(write_glossary_export_file(export_command.output, text));
  print_out(fmt::format("Exported glossary {} to {}", export_command.glossary_id, display_path(export_command.output)));
  // Warnings wait until the file is written; if writing fails, only the error is reported.
  for (const std::string& warning : warnings) print_err("warning: " + warning);
  return {};
}

}  // namespace

// The accepted kinds are spelled out by hand here, so this text has to follow any change to what
// parse_glossary_kind accepts.
CliError unknown_glossary_kind_error(std::string_view kind) {
  return CliError::plain(fmt::format("unknown glossary kind '{}' (use protected, terminology or forbidden)", kind));
}

CliError unsupported_export_extension_error(const std::filesystem::path& output) {
  return CliError::plain(
      fmt::format("unsupported export extension for {} (use .tbx, .csv, .tsv or .json)", display_path(output)));
}

// The visitor has no catch-all, so adding an alternative to the command variant without a handler
// here fails to compile.
CommandResult run_glossary_command(const GlossaryCommand& command) {
  return std::visit(Overloaded{
                        [](const GlossaryCommand::List& list) { return run_list(list); },
                        [](const GlossaryCommand::Import& import) { return run_import(import); },
                        [](const GlossaryCommand::Export& export_command) { return run_export(export_command); },
                    },
                    command.command);
}

}  // namespace lingrove
