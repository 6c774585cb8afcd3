#include "db/disk_sync.h"

#include <sys/stat.h>

#include <set>

#include <fmt/format.h>

#include "compiler/discovery.h"
#include "config/config_io.h"
#include "db/doc_storage.h"
#include "db/entry_rows.h"
#include "db/indexing.h"
#include "db/project_rows.h"
#include "db/translation_state.h"
#include "model/utf8.h"
#include "runtime/runtime.h"
#include "writers/json_writer.h"

namespace lingrove::db {
namespace {

namespace fs = std::filesystem;

std::string json_string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, items[i]);
  }
  out += ']';
  return out;
}

// One discovered file whose modification time moved (or that the database does not know yet):
// read, hashed and, when its bytes changed, indexed off the connection's thread.
struct Candidate {
  std::size_t locale_index = 0;
  ChangedSourceFile file;
  std::optional<std::int64_t> known_hash;
  std::optional<std::int64_t> known_id;
  std::optional<CoreError> error;
  bool touched_only = false;
  IndexedFile indexed;
};

struct LocalePlan {
  std::string locale;
  KnownSourceFiles known;
  std::vector<std::pair<std::int64_t, std::string>> vanished;  // id, rel_path
  std::vector<std::size_t> candidates;
};

}  // namespace

std::pair<std::string, bool> relative_source_path(const fs::path& source_dir, const std::string& locale,
                                                  const fs::path& path) {
  const fs::path locale_dir = source_dir / locale;
  auto dir_part = locale_dir.begin();
  auto path_part = path.begin();
  while (dir_part != locale_dir.end() && path_part != path.end() && *dir_part == *path_part) {
    ++dir_part;
    ++path_part;
  }
  // A trailing empty component ("dir/") matches anything.
  if (dir_part != locale_dir.end() && dir_part->empty() && std::next(dir_part) == locale_dir.end()) {
    dir_part = locale_dir.end();
  }
  if (dir_part == locale_dir.end() && path_part != path.end()) {
    std::string rel;
    for (; path_part != path.end(); ++path_part) {
      if (!rel.empty()) rel += '/';
      rel += to_utf8_lossy(path_part->native());
    }
    return {std::move(rel), false};
  }
  return {to_utf8_lossy(path.filename().native()), true};
}

std::int64_t file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

Result<KnownSourceFiles> known_source_files(Connection& connection, std::int64_t project_id,
                                            const std::string& locale) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, rel_path, disk_hash, disk_mtime_ms FROM source_files WHERE "
                                       "project_id = ?1 AND locale = ?2"));
  select.bind(1, project_id).bind(2, locale);
  KnownSourceFiles known;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    known.emplace(select.column_text(1),
                  KnownSourceFile{select.column_int(0), select.column_optional_int(2), select.column_optional_int(3)});
  }
  return known;
}

Result<std::int64_t> upsert_source_file(Connection& connection, std::int64_t project_id, const std::string& locale,
                                        const ChangedSourceFile& file, const IndexedFile& indexed) {
  LINGROVE_TRY_ASSIGN(
      auto upsert,
      connection.prepare_cached(
          "INSERT INTO source_files (project_id, locale, rel_path, is_flat_file, resource_comments_json, "
          "entry_order_json, disk_hash, disk_mtime_ms, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
          "ON CONFLICT (project_id, locale, rel_path) DO UPDATE SET is_flat_file = excluded.is_flat_file, "
          "resource_comments_json = excluded.resource_comments_json, entry_order_json = excluded.entry_order_json, "
          "disk_hash = excluded.disk_hash, disk_mtime_ms = excluded.disk_mtime_ms, updated_at = excluded.updated_at "
          "RETURNING id"));
  upsert.bind(1, project_id)
      .bind(2, locale)
      .bind(3, file.rel_path)
      .bind(4, std::int64_t{file.is_flat_file ? 1 : 0})
      .bind(5, json_string_array(indexed.resource_comments))
      .bind(6, json_string_array(indexed.entry_order))
      .bind(7, static_cast<std::int64_t>(file.disk_hash))
      .bind(8, file.disk_mtime_ms)
      .bind(9, now_ms());
  LINGROVE_TRY_ASSIGN(const bool row, upsert.step());
  if (!row) return CoreError::database("no row");
  const std::int64_t id = upsert.column_int(0);
  LINGROVE_TRY(upsert.run());
  return id;
}

Result<std::vector<EntryRef>> file_entry_refs(Connection& connection, std::int64_t project_id,
                                              std::int64_t file_id) {
  // The file's locale lets the (project_id, locale) index narrow the rows; entries have no index
  // on file_id.
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT id, entry_kind, entry_key FROM entries WHERE project_id = ?1 AND "
                                       "locale = (SELECT locale FROM source_files WHERE id = ?2) AND "
                                       "file_id = ?2"));
  select.bind(1, project_id).bind(2, file_id);
  std::vector<EntryRef> rows;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    rows.push_back({select.column_int(0), select.column_text(1), select.column_text(2)});
  }
  return rows;
}

Result<void> delete_source_file_rows(Connection& connection, std::int64_t project_id, std::int64_t file_id) {
  LINGROVE_TRY_ASSIGN(const std::vector<EntryRef> rows, file_entry_refs(connection, project_id, file_id));
  for (const EntryRef& row : rows) LINGROVE_TRY(delete_entry_search_docs(connection, project_id, row.id));
  LINGROVE_TRY_ASSIGN(auto remove_entries,
                      connection.prepare_cached(
                          "DELETE FROM entries WHERE project_id = ?2 AND locale = (SELECT locale FROM source_files "
                          "WHERE id = ?1) AND file_id = ?1"));
  remove_entries.bind(1, file_id).bind(2, project_id);
  LINGROVE_TRY(remove_entries.run());
  LINGROVE_TRY(delete_search_doc(connection, project_id, SearchDocType::ResourceComment,
                                 "file_rc:" + std::to_string(file_id)));
  LINGROVE_TRY_ASSIGN(auto remove_file, connection.prepare_cached("DELETE FROM source_files WHERE id = ?1"));
  remove_file.bind(1, file_id);
  return remove_file.run();
}

Result<void> delete_source_file(Connection& connection, CatalogDocument& doc, std::int64_t project_id,
                                std::int64_t file_id) {
  LINGROVE_TRY_ASSIGN(const std::vector<EntryRef> rows, file_entry_refs(connection, project_id, file_id));
  for (const EntryRef& row : rows) {
    LINGROVE_TRY(row.kind == "term" ? delete_doc_term(doc, row.key) : delete_doc_message(doc, row.key));
  }
  return delete_source_file_rows(connection, project_id, file_id);
}

Result<void> upsert_resource_comment_search_doc(Connection& connection, std::int64_t project_id,
                                                const std::string& locale, std::int64_t file_id,
                                                const std::vector<std::string>& resource_comments) {
  std::string joined;
  for (std::size_t i = 0; i < resource_comments.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += resource_comments[i];
  }
  return upsert_search_doc(connection, project_id, locale, SearchDocType::ResourceComment, "",
                           "file_rc:" + std::to_string(file_id), joined);
}

Result<SyncReport> sync_project_from_disk(TranslationDatabase& db, const fs::path& root,
                                          const LingroveConfig& config) {
  Connection& connection = db.connection();
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  LINGROVE_TRY_ASSIGN(const ProjectRow project, upsert_project_row(db, root, config));
  LINGROVE_TRY_ASSIGN(const SourceSet sources, discover_sources(root, config.project));
  const fs::path source_dir = root / config.project.source_dir;
  const std::string source_locale = canonical_locale_text(project.source_locale);

  SyncReport report;
  report.project_id = project.id;

  std::vector<LocalePlan> plans;
  std::vector<Candidate> candidates;
  plans.reserve(sources.size());
  for (const auto& [locale_id, paths] : sources) {
    LocalePlan& plan = plans.emplace_back();
    plan.locale = locale_id.to_string();
    LINGROVE_TRY_ASSIGN(plan.known, known_source_files(connection, project.id, plan.locale));
    std::set<std::string, std::less<>> seen;
    for (const fs::path& path : paths) {
      auto [rel_path, is_flat] = relative_source_path(source_dir, plan.locale, path);
      const std::int64_t mtime = file_mtime_ms(path);
      ++report.files_checked;
      const auto known = plan.known.find(rel_path);
      seen.insert(rel_path);
      if (known != plan.known.end() && known->second.disk_mtime_ms == mtime && known->second.disk_hash) continue;
      Candidate& candidate = candidates.emplace_back();
      candidate.locale_index = plans.size() - 1;
      candidate.file.path = path;
      candidate.file.rel_path = std::move(rel_path);
      candidate.file.is_flat_file = is_flat;
      candidate.file.disk_mtime_ms = mtime;
      if (known != plan.known.end()) {
        candidate.known_hash = known->second.disk_hash;
        candidate.known_id = known->second.id;
      }
      plan.candidates.push_back(candidates.size() - 1);
    }
    for (const auto& [rel_path, known] : plan.known) {
      if (!seen.contains(rel_path)) plan.vanished.emplace_back(known.id, rel_path);
    }
  }

  // Reading, hashing and indexing need no connection; they run on all cores.
  const SourceFormat format = project.source_format;
  parallel_for(candidates.size(), [&](std::size_t i) {
    Candidate& candidate = candidates[i];
    auto text = read_utf8_file(candidate.file.path);
    if (!text) {
      candidate.error = std::move(text).error();
      return;
    }
    candidate.file.text = std::move(*text);
    candidate.file.disk_hash = fnv1a_64(candidate.file.text);
    if (candidate.known_hash && *candidate.known_hash == static_cast<std::int64_t>(candidate.file.disk_hash)) {
      candidate.touched_only = true;
      return;
    }
    candidate.indexed = index_source_file(format, plans[candidate.locale_index].locale,
                                          to_utf8_lossy(candidate.file.path.native()), candidate.file.text);
  });
  for (Candidate& candidate : candidates) {
    if (candidate.error) return std::move(*candidate.error);
  }

  // Per locale with changes: the SQL before the document edits runs here, the edits and the
  // commit of every such locale's document run in parallel, then the change is logged and the
  // entries rows written, locale after locale.
  struct LocaleWork {
    LocalePlan* plan = nullptr;
    std::vector<Candidate*> changed;
    std::vector<std::int64_t> file_ids;
    std::vector<EntryRef> vanished_entries;
    LocaleDoc doc;
    std::optional<CoreError> error;
    std::optional<DocChange> change;
    std::string message;
  };
  std::vector<LocaleWork> work;
  for (LocalePlan& plan : plans) {
    std::vector<Candidate*> changed;
    for (const std::size_t index : plan.candidates) {
      Candidate& candidate = candidates[index];
      if (!candidate.touched_only) {
        changed.push_back(&candidate);
        continue;
      }
      LINGROVE_TRY_ASSIGN(auto touch,
                          connection.prepare_cached("UPDATE source_files SET disk_mtime_ms = ?1 WHERE id = ?2"));
      touch.bind(1, candidate.file.disk_mtime_ms).bind(2, *candidate.known_id);
      LINGROVE_TRY(touch.run());
    }
    if (changed.empty() && plan.vanished.empty()) continue;

    LocaleWork& locale = work.emplace_back();
    locale.plan = &plan;
    LINGROVE_TRY_ASSIGN(locale.doc, load_or_create_locale_doc(connection, project.id, plan.locale,
                                                              format == SourceFormat::Fluent));
    for (Candidate* candidate : changed) {
      const IndexedFile& indexed = candidate->indexed;
      LINGROVE_TRY_ASSIGN(const std::int64_t file_id,
                          upsert_source_file(connection, project.id, plan.locale, candidate->file, indexed));
      ++report.files_ingested;
      LINGROVE_TRY(
          upsert_resource_comment_search_doc(connection, project.id, plan.locale, file_id, indexed.resource_comments));
      locale.file_ids.push_back(file_id);
    }
    for (const auto& [file_id, rel_path] : plan.vanished) {
      LINGROVE_TRY_ASSIGN(std::vector<EntryRef> rows, file_entry_refs(connection, project.id, file_id));
      locale.vanished_entries.insert(locale.vanished_entries.end(), rows.begin(), rows.end());
    }
    locale.message = fmt::format("Sync {} file(s) from disk ({})", changed.size(), plan.locale);
    locale.changed = std::move(changed);
  }

  parallel_for(work.size(), [&](std::size_t i) {
    LocaleWork& locale = work[i];
    auto edit = [&]() -> Result<void> {
      for (const Candidate* candidate : locale.changed) {
        const IndexedFile& indexed = candidate->indexed;
        LINGROVE_TRY(put_doc_file(locale.doc.doc, candidate->file.rel_path,
                                  DocFile{indexed.resource_comments, indexed.entry_order, candidate->file.is_flat_file}));
        LINGROVE_TRY(sync_file_entries_to_doc(locale.doc.doc, candidate->file.rel_path, indexed));
      }
      for (const EntryRef& row : locale.vanished_entries) {
        LINGROVE_TRY(row.kind == "term" ? delete_doc_term(locale.doc.doc, row.key)
                                        : delete_doc_message(locale.doc.doc, row.key));
      }
      return {};
    };
    if (auto done = edit(); !done) {
      locale.error = std::move(done).error();
      return;
    }
    locale.change = commit_doc_change(locale.doc.doc, locale.message);
  });

  std::set<std::string> changed_locales;
  bool source_changed = false;
  for (LocaleWork& locale : work) {
    if (locale.error) return std::move(*locale.error);
    const LocalePlan& plan = *locale.plan;
    for (const auto& [file_id, rel_path] : plan.vanished) {
      LINGROVE_TRY(delete_source_file_rows(connection, project.id, file_id));
    }
    std::optional<crdt::ChangeHash> change;
    if (locale.change) {
      LINGROVE_TRY_ASSIGN(change, log_locale_doc_change(connection, locale.doc.doc_id, locale.doc.doc,
                                                        locale.doc.change_count, *locale.change,
                                                        db.local_person().id, std::string("disk-sync"),
                                                        locale.message));
    }
    for (std::size_t f = 0; f < locale.changed.size(); ++f) {
      LINGROVE_TRY_ASSIGN(const std::uint64_t written,
                          replace_file_entries(connection, project.id, plan.locale, locale.file_ids[f],
                                               locale.changed[f]->indexed, change));
      report.entries_upserted += written;
    }
    ++report.locales_changed;
    changed_locales.insert(plan.locale);
    if (plan.locale == source_locale) source_changed = true;
  }

  if (!changed_locales.empty() || source_changed) {
    std::optional<std::set<std::string>> filter;
    if (!source_changed) filter = std::move(changed_locales);
    LINGROVE_TRY_ASSIGN(report.stale_entries, recompute_translation_state(connection, project, filter));
  }
  LINGROVE_TRY(transaction.commit());
  return report;
}

}  // namespace lingrove::db
