#include "main/import_runner.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "config/config_io.h"
#include "i18n/catalogue.h"
#include "importers/builder.h"
#include "importers/scan.h"
#include "importers/writer.h"
#include "main/console.h"
#include "model/utf8.h"
#include "runtime/teardown.h"

namespace lingrove {
namespace {

// Warnings go out in blocks, as the build prints them: an import of a large tree can raise many.
void print_warnings(const std::vector<Diagnostic>& warnings) {
  constexpr std::size_t kBlockSize = 64 * 1024;
  std::string block;
  for (const Diagnostic& warning : warnings) {
    block += warning.display();
    block += '\n';
    if (block.size() >= kBlockSize) {
      print_err_block(block);
      block.clear();
    }
  }
  if (!block.empty()) print_err_block(block);
}

std::string project_name(const CliCommand::Import& request) {
  if (request.name) return *request.name;
  if (auto last = last_path_component(request.output)) {
    const std::string text = last->string();
    if (is_valid_utf8(text)) return text;
  }
  return "Imported Project";
}

// Why nothing was found: how many candidate files were left out, by reason, with the first few
// of each by name.
std::string no_files_message(const std::filesystem::path& source, const ImportScan& scan) {
  if (scan.left_out.empty()) return cli_message_args("import-no-files", {{"path", display_path(source)}});
  constexpr std::size_t kNamed = 3;
  std::vector<std::pair<std::string_view, std::vector<const LeftOutFile*>>> reasons;
  for (const LeftOutFile& file : scan.left_out) {
    auto found = std::find_if(reasons.begin(), reasons.end(), [&](const auto& entry) { return entry.first == file.reason; });
    if (found == reasons.end()) found = reasons.insert(reasons.end(), {file.reason, {}});
    found->second.push_back(&file);
  }
  std::string detail;
  for (const auto& [reason, files] : reasons) {
    if (!detail.empty()) detail += "; ";
    std::string names;
    for (std::size_t i = 0; i < files.size() && i < kNamed; ++i) {
      if (i > 0) names += ", ";
      const std::filesystem::path relative = files[i]->path.lexically_relative(source);
      names += display_path(relative.empty() ? files[i]->path : relative);
    }
    if (files.size() > kNamed) names += ", ...";
    detail += fmt::format("{} {}: {}", cli_message_count("count-files", files.size()), reason, names);
  }
  return cli_message_args("import-no-files-left-out", {{"path", display_path(source)},
                                                        {"files", cli_message_count("count-candidate-files", scan.left_out.size())},
                                                        {"reasons", detail}});
}

}  // namespace

CommandResult run_import(const CliCommand::Import& request) {
  const std::filesystem::path config_path = request.output / "lingrove.toml";
  std::error_code error;
  const bool present = std::filesystem::symlink_status(config_path, error).type() != std::filesystem::file_type::not_found &&
                       !error;
  if (present && !request.force) {
    return CliError::plain(cli_message_args("init-already-exists", {{"path", display_path(config_path)}}));
  }

  ScanOptions scan_options;
  scan_options.skip_directory = request.output;
  LINGROVE_CLI_TRY_ASSIGN(const ImportScan scan, scan_import_directory(request.source, scan_options));
  print_warnings(scan.warnings);
  if (scan.files.empty()) return CliError::plain(no_files_message(request.source, scan));
  // Default files (res/values/, messages.properties, Strings.resx) say nothing of their locale:
  // read as a guessed source locale they would be merged into another language's texts.
  const auto default_file = std::find_if(scan.files.begin(), scan.files.end(), names_no_locale);
  std::string source_locale;
  if (request.source_locale) {
    source_locale = *request.source_locale;
  } else if (scan.suggested_source_locale && default_file == scan.files.end()) {
    source_locale = *scan.suggested_source_locale;
  } else {
    if (scan.suggested_source_locale) {
      print_err(cli_message_args("import-default-file", {{"path", display_path(default_file->path)}}));
    }
    return CliError::plain(cli_message("import-no-source-locale"));
  }

  ImportOptions options;
  options.name = project_name(request);
  options.source_locale = source_locale;
  options.source_locale_given = request.source_locale.has_value();
  options.files.reserve(scan.files.size());
  for (const DetectedFile& file : scan.files) {
    options.files.push_back(ImportInput{file.path, file.namespace_name, file.locale.value_or(source_locale), file.format});
  }
  options.source_format = request.source_format;
  options.include_comments = !request.no_comments;
  options.add_targets = !request.no_targets;
  options.on_duplicate = request.on_duplicate;
  // The catalogues are only written out: each is written below the output directory while it is
  // rendered (or, where that cannot be, kept as it was made, in parts), and moved into place with
  // the project file once every warning is out.
  options.text_in_parts = true;
  ImportStaging staging(request.output);
  options.staging = &staging;

  LINGROVE_CLI_TRY_ASSIGN(ImportedProject project, build_imported_project(options));
  print_warnings(project.warnings);
  LINGROVE_CLI_TRY_ASSIGN(const std::filesystem::path written,
                          write_imported_project(request.output, project, &staging));
  if (request.force) {
    for (const std::filesystem::path& stale : catalogue_files_not_written(request.output, project)) {
      print_err(cli_message_args("import-stale-catalogue", {{"path", display_path(stale)}}));
    }
  }
  print_out(cli_message_args(
      "import-complete", {{"files", cli_message_count("count-generated-files", project.files.size())},
                          {"path", display_path(written)},
                          {"format", source_format_label(request.source_format)},
                          {"source", source_locale}}));
  // A large import holds millions of messages: the process may end without freeing them.
  retire(std::move(project));
  return {};
}

}  // namespace lingrove
