#include "db/materialize.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "db/disk_sync.h"
#include "db/indexing.h"
#include "model/locale_id.h"
#include "model/ordered_map.h"
#include "status/white_space.h"

namespace lingrove::db {
namespace {

namespace fs = std::filesystem;
using status_text::trim;

// A JSON array of strings as SQLite reads it; anything else is an empty list.
Result<std::vector<std::string>> read_string_list(Connection& connection, const std::string& json) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT value, type FROM json_each(CASE WHEN json_valid(?1) AND "
                                       "json_type(?1) = 'array' THEN ?1 ELSE '[]' END)"));
  select.bind(1, json);
  std::vector<std::string> items;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    if (select.column_text(1) != "text") return std::vector<std::string>();
    items.push_back(select.column_text(0));
  }
  return items;
}

struct CatalogueEntry {
  std::string body;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::optional<std::string> comment;
  bool attributes_valid = true;
};

// Lines as the renderer splits them: at '\n', a '\r' before it dropped, a last line only when
// it is not empty.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      f(text.substr(pos));
      return;
    }
    std::string_view line = text.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    pos = newline + 1;
  }
}

bool is_canonical_locale(const std::string& locale) {
  auto parsed = parse_locale_id(locale);
  return parsed && parsed->to_string() == locale;
}

// A stored path may only name a file below its base directory: rows can come from another
// installation, so nothing in them is trusted to stay inside the project.
bool is_safe_rel_path(std::string_view rel_path) {
  if (rel_path.empty() || rel_path.front() == '/' || rel_path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = rel_path.find('/', start);
    const std::string_view part = rel_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

CoreError io_error(const fs::path& path, int error) {
  return CoreError::io(path, std::error_code(error, std::system_category()));
}

// Writes beside the target and renames over it, so a failed write never leaves a truncated
// catalogue; a symbolic link is replaced at its target, not by a plain file.
Result<void> replace_file(const fs::path& path, std::string_view bytes) {
  std::error_code error;
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    target = fs::weakly_canonical(path, error);
    if (error) return CoreError::io(path, error);
  }
  fs::path temporary = target;
  temporary.replace_filename("." + target.filename().string() + ".lingrove-" + std::to_string(::getpid()) + ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return io_error(target, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return io_error(target, saved);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return io_error(target, saved);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    return io_error(target, saved);
  }
  return {};
}

}  // namespace

Result<std::vector<SourceFileRow>> list_source_files(Connection& connection, std::int64_t project_id,
                                                     const std::optional<std::string>& locale) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, locale, rel_path, is_flat_file, resource_comments_json, "
                                       "entry_order_json FROM source_files WHERE project_id = ?1 AND "
                                       "(?2 IS NULL OR locale = ?2) ORDER BY locale ASC, rel_path ASC"));
  select.bind(1, project_id).bind(2, locale);
  struct Raw {
    SourceFileRow row;
    std::string comments_json;
    std::string order_json;
  };
  std::vector<Raw> raw;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    raw.push_back({SourceFileRow{select.column_int(0), select.column_text(1), select.column_text(2),
                                 select.column_int(3) != 0, {}, {}},
                   select.column_text(4), select.column_text(5)});
  }
  std::vector<SourceFileRow> rows;
  rows.reserve(raw.size());
  for (Raw& file : raw) {
    LINGROVE_TRY_ASSIGN(file.row.resource_comments, read_string_list(connection, file.comments_json));
    LINGROVE_TRY_ASSIGN(file.row.entry_order, read_string_list(connection, file.order_json));
    rows.push_back(std::move(file.row));
  }
  return rows;
}

namespace {

using CatalogueEntries = InsertionOrderedMap<std::string, CatalogueEntry, StringHash>;

// The catalogue entries of one locale's files (all of them, or the one file), by file id. The
// locale lets the (project_id, locale) index narrow the rows, as entries have no index on file_id;
// attributes come out of each object in document order, which is json_each's id order.
Result<std::unordered_map<std::int64_t, CatalogueEntries>> read_catalogue_entries(
    Connection& connection, std::int64_t project_id, const std::string& locale, std::optional<std::int64_t> file_id) {
  LINGROVE_TRY_ASSIGN(
      auto select,
      connection.prepare_cached(
          "SELECT e.file_id, e.id, e.entry_kind, e.entry_key, e.raw_body, e.comment, a.key, a.value, a.type, "
          "json_valid(e.attributes_json) AND json_type(e.attributes_json) = 'object' FROM entries AS e "
          "LEFT JOIN json_each(CASE WHEN json_valid(e.attributes_json) AND json_type(e.attributes_json) = 'object' "
          "THEN e.attributes_json ELSE '{}' END) AS a WHERE e.project_id = ?1 AND e.locale = ?2 "
          "AND e.file_id IS NOT NULL AND (?3 IS NULL OR e.file_id = ?3) ORDER BY e.file_id ASC, e.id ASC, a.id ASC"));
  select.bind(1, project_id).bind(2, locale).bind(3, file_id);
  std::unordered_map<std::int64_t, CatalogueEntries> files;
  CatalogueEntries* entries = nullptr;
  std::int64_t current_file = 0;
  std::int64_t current = 0;
  CatalogueEntry* entry = nullptr;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    const std::int64_t file = select.column_int(0);
    const std::int64_t id = select.column_int(1);
    if (entries == nullptr || file != current_file) {
      current_file = file;
      entries = &files[file];
      entry = nullptr;
    }
    if (entry == nullptr || id != current) {
      current = id;
      std::string key = select.column_text(3);
      if (select.column_text(2) == "term") key.insert(0, 1, '-');
      CatalogueEntry fresh{select.column_text(4), {}, select.column_optional_text(5), select.column_int(9) != 0};
      auto [position, inserted] = entries->insert_or_assign(std::move(key), std::move(fresh));
      (void)inserted;
      entry = &entries->entry(position).second;
    }
    if (select.column_is_null(6)) continue;
    if (select.column_text(8) != "text") {
      entry->attributes_valid = false;
      continue;
    }
    entry->attributes.emplace_back(select.column_text(6), select.column_text(7));
  }
  return files;
}

std::string render_catalogue(const CatalogueEntries& entries, const SourceFileRow& file, bool fluent) {
  std::vector<const std::pair<std::string, CatalogueEntry>*> order;
  order.reserve(entries.size());
  std::vector<bool> placed(entries.size(), false);
  for (const std::string& key : file.entry_order) {
    const auto index = entries.index_of(key);
    if (!index || placed[*index]) continue;
    placed[*index] = true;
    order.push_back(&entries.entry(*index));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!placed[i]) order.push_back(&entries.entry(i));
  }

  std::string out;
  for (const std::string& comment : file.resource_comments) {
    for_each_line(comment, [&](std::string_view line) {
      if (trim(line).empty()) {
        out += "###\n";
      } else {
        out += "### ";
        out += line;
        out += '\n';
      }
    });
    out += '\n';
  }

  bool previous_block = false;
  bool first = true;
  for (const auto* item : order) {
    const std::string& key = item->first;
    const CatalogueEntry& e = item->second;
    static const std::vector<std::pair<std::string, std::string>> kNone;
    const auto& attributes = e.attributes_valid ? e.attributes : kNone;
    const bool multi_line = e.body.find('\n') != std::string::npos;
    const bool block = multi_line || (fluent && !attributes.empty());
    const bool has_comment = e.comment && !trim(*e.comment).empty();
    if (!first && (block || has_comment || previous_block)) out += '\n';
    first = false;
    previous_block = block;
    if (has_comment) {
      for_each_line(*e.comment, [&](std::string_view line) {
        const std::string_view trimmed = trim(line);
        if (trimmed.empty()) {
          out += "#\n";
        } else {
          out += "# ";
          out += trimmed;
          out += '\n';
        }
      });
    }
    out += key;
    if (e.body.empty()) {
      out += fluent ? " =\n" : " = {{}}\n";
    } else if (!multi_line) {
      out += " = ";
      out += e.body;
      out += '\n';
    } else {
      out += " =\n";
      for_each_line(e.body, [&](std::string_view line) {
        out += "    ";
        out += line;
        out += '\n';
      });
    }
    if (!fluent) continue;
    for (const auto& [name, value] : attributes) {
      out += "    .";
      out += name;
      if (value.find('\n') == std::string::npos) {
        out += " = ";
        out += value;
        out += '\n';
        continue;
      }
      out += " =\n";
      for_each_line(value, [&](std::string_view line) {
        out += "        ";
        out += line;
        out += '\n';
      });
    }
  }
  return out;
}

}  // namespace

Result<std::string> materialize_source_file(Connection& connection, const ProjectRow& project,
                                            const SourceFileRow& file) {
  LINGROVE_TRY_ASSIGN(auto files, read_catalogue_entries(connection, project.id, file.locale, file.id));
  static const CatalogueEntries kNoEntries;
  const auto found = files.find(file.id);
  return render_catalogue(found == files.end() ? kNoEntries : found->second, file,
                          project.source_format == SourceFormat::Fluent);
}

Result<MaterializeReport> materialize_project(TranslationDatabase& db, const fs::path& root,
                                              const LingroveConfig& config, const std::optional<std::string>& locale) {
  LINGROVE_TRY_ASSIGN(const std::optional<ProjectRow> project, find_project_row(db, root));
  if (!project) {
    return CoreError::storage(fmt::format("project at {} is not initialized in the database", root.string()));
  }
  Connection& connection = db.connection();
  const fs::path source_root = root / config.project.source_dir;
  LINGROVE_TRY_ASSIGN(const std::vector<SourceFileRow> files, list_source_files(connection, project->id, locale));

  std::vector<fs::path> paths;
  paths.reserve(files.size());
  for (const SourceFileRow& file : files) {
    const bool locale_ok = file.is_flat_file || is_canonical_locale(file.locale);
    if (!locale_ok || !is_safe_rel_path(file.rel_path)) {
      const std::string shown = file.is_flat_file ? file.rel_path : file.locale + "/" + file.rel_path;
      return CoreError::storage(fmt::format("invalid stored source path '{}'", shown));
    }
    paths.push_back(file.is_flat_file ? source_root / file.rel_path : source_root / file.locale / file.rel_path);
  }

  MaterializeReport report;
  report.project_id = project->id;
  // One read of the entries per locale; the files come ordered by locale.
  std::unordered_map<std::int64_t, CatalogueEntries> locale_entries;
  static const CatalogueEntries kNoEntries;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const fs::path& path = paths[i];
    if (i == 0 || files[i].locale != files[i - 1].locale) {
      LINGROVE_TRY_ASSIGN(locale_entries, read_catalogue_entries(connection, project->id, files[i].locale, std::nullopt));
    }
    const auto found = locale_entries.find(files[i].id);
    const std::string text = render_catalogue(found == locale_entries.end() ? kNoEntries : found->second, files[i],
                                              project->source_format == SourceFormat::Fluent);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return CoreError::io(path.parent_path(), error);
    LINGROVE_TRY(replace_file(path, text));
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                         "UPDATE source_files SET disk_hash = ?1, disk_mtime_ms = ?2, "
                                         "updated_at = ?3 WHERE id = ?4"));
    update.bind(1, static_cast<std::int64_t>(fnv1a_64(text)))
        .bind(2, file_mtime_ms(path))
        .bind(3, now_ms())
        .bind(4, files[i].id);
    LINGROVE_TRY(update.run());
    report.written.push_back(path);
  }
  return report;
}

}  // namespace lingrove::db
