// Writing a synced project's source catalogues back to disk from the translation database: every
// stored file is rendered from its `entries` rows and replaced atomically, and its fingerprint is
// recorded so the next sync sees it unchanged. What the file being replaced holds that no row can
// (text its parser could not read, comments that belong to no entry) is carried into the new text;
// a symbolic link below the source directory is never written through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/database.h"
#include "db/project_rows.h"

namespace lingrove::db {

struct SourceFileRow {
  std::int64_t id = 0;
  std::string locale;
  std::string rel_path;
  bool is_flat_file = false;
  std::vector<std::string> resource_comments;
  std::vector<std::string> entry_order;
};

struct MaterializeReport {
  std::int64_t project_id = 0;
  std::vector<std::filesystem::path> written;
};

Result<MaterializeReport> materialize_project(TranslationDatabase& db, const std::filesystem::path& root,
                                              const LingroveConfig& config, const std::optional<std::string>& locale);

// Ordered by locale, then rel_path; with a locale, only rows of exactly that locale.
Result<std::vector<SourceFileRow>> list_source_files(Connection& connection, std::int64_t project_id,
                                                     const std::optional<std::string>& locale);

Result<std::string> materialize_source_file(Connection& connection, const ProjectRow& project,
                                            const SourceFileRow& file);

}  // namespace lingrove::db
