#include "glossary/glossary_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "db/doc_storage.h"
#include "db/project_rows.h"
#include "glossary/glossary_doc.h"
#include "glossary/glossary_new_doc.h"
#include "glossary/glossary_rows.h"
#include "importers/ascii.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove::glossary {
namespace {

using db::Transaction;

constexpr std::string_view kRecordColumns =
    "g.id, g.name, g.kind, g.source_locale, g.description, g.is_global, g.workspace_root, "
    "(SELECT COUNT(*) FROM glossary_terms t WHERE t.glossary_id = g.id), g.created_at, g.updated_at";

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

CoreError not_found(std::string_view glossary_id) {
  return CoreError::storage(fmt::format("glossary '{}' not found", glossary_id));
}

std::string search_source_ref(std::string_view glossary_id, std::string_view term_id) {
  return fmt::format("glossary:{}:{}", glossary_id, term_id);
}

// The search documents of terms as rows c0 (entry key), c1 (source reference), c2 (content).
class SearchRowSource {
 public:
  SearchRowSource(std::string_view glossary_id, const std::vector<GlossarySearchRow>& rows)
      : rows_(rows), prefix_(search_source_ref(glossary_id, "")) {}
  RowSource source() const {
    return RowSource{rows_.size(), this, [](const void* held, std::size_t at, int column, RowCell& cell) {
                       const SearchRowSource& data = *static_cast<const SearchRowSource*>(held);
                       const GlossarySearchRow& row = data.rows_[at];
                       if (column == 0) {
                         cell.put_text(row.entry_key);
                       } else if (column == 1) {
                         data.source_ref_.assign(data.prefix_).append(row.term_id);
                         cell.put_copied_text(data.source_ref_);
                       } else {
                         cell.put_text(row.content);
                       }
                     }};
  }

 private:
  const std::vector<GlossarySearchRow>& rows_;
  std::string prefix_;
  mutable std::string source_ref_;  // the current row's, copied by SQLite
};

Result<void> insert_attachment(db::Connection& connection, std::int64_t project_id, std::string_view glossary_id) {
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT INTO project_glossaries (project_id, glossary_id, enabled, attached_at) "
                                       "VALUES (?1, ?2, 1, ?3) "
                                       "ON CONFLICT (project_id, glossary_id) DO UPDATE SET enabled = 1"));
  insert.bind(1, project_id).bind(2, glossary_id).bind(3, db::now_ms());
  return insert.run();
}

// The text the term's search document holds: the term, the glossary's name, the term's
// descriptive texts and its translations, joined by " — ".
std::string search_text(const GlossaryTerm& term, std::string_view glossary_name) {
  std::string text = term.term;
  auto add = [&](std::string_view piece) {
    text += " \u2014 ";
    text += piece;
  };
  add(glossary_name);
  for (const auto* optional : {&term.definition, &term.notes, &term.replacement}) {
    if (!*optional) continue;
    const std::string_view piece = trim_unicode_white_space(**optional);
    if (!piece.empty()) add(piece);
  }
  for (const auto& [locale, translation] : term.translations) add(translation.translation);
  return text;
}

// Writes the terms of one upsert into the glossary's document on a worker while the connection's
// thread goes on with the rows of the next terms, then commits the document there (its change
// and any snapshot due) while the connection's thread writes the search documents. The terms
// live in a vector reserved for all of them up front, so a published term never moves.
class TermDocWriter {
 public:
  // `fresh[i]` tells that terms[i] got a new id in this upsert, so the document cannot hold it;
  // both vectors are reserved up front.
  TermDocWriter(GlossaryDocument& doc, const std::vector<GlossaryTerm>& terms, const std::vector<char>& fresh)
      : doc_(doc), terms_(terms), fresh_(fresh) {
    done_ = spawn_blocking([this] { run(); });
  }
  ~TermDocWriter() {
    if (!done_.valid()) return;
    close(std::nullopt);
    done_.wait();
  }
  TermDocWriter(const TermDocWriter&) = delete;
  TermDocWriter& operator=(const TermDocWriter&) = delete;

  // `terms[0..count)` are complete and will not change again. They are handed over in batches:
  // waking the worker for every term would cost more than writing the term.
  void publish(std::size_t count) {
    complete_ = count;
    if (count - handed_ < kBatch) return;
    handed_ = count;
    {
      std::lock_guard lock(mutex_);
      published_ = count;
    }
    ready_.notify_one();
  }

  struct Commit {
    std::string message;
    std::int64_t change_count = 0;
    db::StoredDocSize stored;
  };
  // No more terms come: once the published ones are written, the document is committed.
  void commit(Commit commit) { close(std::move(commit)); }

  // Waits for the document's change (null when nothing changed) while any snapshot due is still
  // being saved: the change's row can go in meanwhile.
  Result<const db::DocChange*> change() {
    std::unique_lock lock(mutex_);
    change_made_.wait(lock, [&] { return change_known_; });
    if (error_) return *error_;
    return prepared_.change ? &*prepared_.change : nullptr;
  }

  // Waits for the commit; the first failure, if any.
  Result<PreparedGlossaryChange> finish() {
    if (done_.valid()) done_.get();
    if (error_) return *error_;
    return std::move(prepared_);
  }

 private:
  void close(std::optional<Commit> commit) {
    {
      std::lock_guard lock(mutex_);
      // Without a commit (a failed upsert) the terms not handed over yet are not written.
      if (commit) published_ = complete_;
      closed_ = true;
      commit_ = std::move(commit);
    }
    ready_.notify_one();
  }

  void run() {
    std::optional<Commit> commit = write_terms();
    if (commit) prepared_.change = db::commit_doc_change(doc_, commit->message);
    {
      std::lock_guard lock(mutex_);
      change_known_ = true;
    }
    change_made_.notify_all();
    if (!commit) return;
    if (prepared_.change &&
        db::snapshot_due(commit->change_count, commit->stored, prepared_.change->change_bytes.size())) {
      prepared_.snapshot = db::save_doc_snapshot(doc_);
    }
    // The change and any snapshot hold all that is stored of the document from here on: it is
    // freed now, beside the rows still being written.
    release_glossary_doc(std::move(doc_));
  }

  // Writes the terms as they are published; the commit once all are written, none after a
  // failure or without one.
  std::optional<Commit> write_terms() {
    std::size_t next = 0;
    std::optional<db::crdt::ObjId> terms_map;
    for (;;) {
      std::size_t available = 0;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || published_ > next; });
        available = published_;
        if (available == next && closed_) break;
      }
      for (; next < available; ++next) {
        Result<void> written;
        if (fresh_[next]) {
          if (!terms_map) {
            auto map = glossary_doc_map_at(doc_, db::crdt::kRoot, "terms");
            if (!map) {
              error_ = std::move(map).error();
              return std::nullopt;
            }
            terms_map = *map;
          }
          written = write_new_glossary_term_doc(doc_, *terms_map, terms_[next]);
        } else {
          written = write_glossary_term_doc(doc_, terms_[next]);
        }
        if (!written) {
          error_ = std::move(written).error();
          return std::nullopt;
        }
      }
    }
    std::lock_guard lock(mutex_);
    return std::move(commit_);
  }

  GlossaryDocument& doc_;
  const std::vector<GlossaryTerm>& terms_;
  const std::vector<char>& fresh_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable change_made_;
  bool change_known_ = false;
  static constexpr std::size_t kBatch = 64;
  std::size_t complete_ = 0;  // the calling thread's alone
  std::size_t handed_ = 0;    // the calling thread's alone
  std::size_t published_ = 0;
  bool closed_ = false;
  std::optional<Commit> commit_;
  PreparedGlossaryChange prepared_;
  std::optional<CoreError> error_;
  std::future<void> done_;
};

// Version 4 UUIDs (lowercase, hyphenated) for the new terms of one upsert: the random bytes come
// from the system a few kilobytes at a time rather than in one call per id.
class UuidSource {
 public:
  std::string next() {
    if (at_ == pool_.size()) {
      db::fill_random_bytes(pool_);
      at_ = 0;
    }
    const std::span<std::uint8_t, 16> bytes(pool_.data() + at_, 16);
    at_ += 16;
    return db::uuid_v4_text(bytes);
  }

  // `count` ids in ascending order (their text order is their bytes' order).
  static std::vector<std::string> ascending(std::size_t count) {
    using Bytes = std::array<std::uint8_t, 16>;
    if (count == 0) return {};
    std::vector<Bytes> drawn(count);
    db::fill_random_bytes(std::span(drawn.data()->data(), count * sizeof(Bytes)));
    for (Bytes& bytes : drawn) {
      bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
      bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    }
    std::sort(drawn.begin(), drawn.end());
    std::vector<std::string> ids;
    ids.reserve(count);
    for (Bytes& bytes : drawn) ids.push_back(db::uuid_v4_text(bytes));
    return ids;
  }

 private:
  std::array<std::uint8_t, 4096> pool_{};
  std::size_t at_ = pool_.size();
};

bool contains_lowered(const std::optional<std::string>& text, std::string_view needle) {
  return text && import_text::lower(*text).find(needle) != std::string::npos;
}

}  // namespace

std::string_view glossary_kind_text(GlossaryKind kind) {
  switch (kind) {
    case GlossaryKind::Protected: return "protected";
    case GlossaryKind::Terminology: return "terminology";
    case GlossaryKind::Forbidden: return "forbidden";
  }
  return "protected";
}

std::string_view glossary_scope_text(GlossaryScope scope) {
  switch (scope) {
    case GlossaryScope::Project: return "project";
    case GlossaryScope::Workspace: return "workspace";
    case GlossaryScope::Global: return "global";
  }
  return "project";
}

std::optional<GlossaryKind> parse_glossary_kind(std::string_view text) {
  const std::string key = import_text::lower(trim_unicode_white_space(text));
  if (key == "protected" || key == "dnt" || key == "do_not_translate" || key == "non_translatable") {
    return GlossaryKind::Protected;
  }
  if (key == "terminology" || key == "termbase" || key == "bilingual") return GlossaryKind::Terminology;
  if (key == "forbidden" || key == "blacklist" || key == "prohibited") return GlossaryKind::Forbidden;
  return std::nullopt;
}

GlossaryRecord glossary_from_row(const db::Statement& row) {
  GlossaryRecord record;
  record.id = row.column_text(0);
  record.name = row.column_text(1);
  record.kind = parse_glossary_kind(row.column_text(2)).value_or(GlossaryKind::Protected);
  record.source_locale = row.column_text(3);
  record.description = row.column_optional_text(4);
  record.is_global = row.column_int(5) != 0;
  record.workspace_root = row.column_optional_text(6);
  record.term_count = row.column_int(7);
  record.created_at = row.column_int(8);
  record.updated_at = row.column_int(9);
  return record;
}

Result<std::optional<GlossaryRecord>> get_glossary(db::TranslationDatabase& db, std::string_view glossary_id) {
  LINGROVE_TRY_ASSIGN(auto select, db.connection().prepare_cached(
                                       fmt::format("SELECT {} FROM glossaries g WHERE g.id = ?1", kRecordColumns)));
  select.bind(1, glossary_id);
  LINGROVE_TRY_ASSIGN(const bool found, select.step());
  if (!found) return std::optional<GlossaryRecord>();
  return std::optional<GlossaryRecord>(glossary_from_row(select));
}

Result<GlossaryRecord> create_glossary(db::TranslationDatabase& db, std::string_view name, GlossaryKind kind,
                                       std::string_view source_locale, const std::optional<std::string>& description,
                                       bool is_global, const std::optional<std::filesystem::path>& workspace_root,
                                       std::optional<std::int64_t> attach_project_id) {
  const std::int64_t now = db::now_ms();
  GlossaryRecord record;
  record.id = db::new_uuid_v4();
  record.name = trimmed(name);
  if (record.name.empty()) return CoreError::storage("glossary name cannot be empty");
  record.kind = kind;
  record.source_locale = std::string(source_locale);
  record.description = description;
  record.is_global = is_global;
  if (!is_global && workspace_root) record.workspace_root = db::canonicalize_root(*workspace_root);
  record.created_at = now;
  record.updated_at = now;

  db::Connection& connection = db.connection();
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT INTO glossaries (id, name, kind, source_locale, description, is_global, "
                                       "workspace_root, created_at, updated_at) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"));
  insert.bind(1, record.id)
      .bind(2, record.name)
      .bind(3, glossary_kind_text(kind))
      .bind(4, record.source_locale)
      .bind(5, record.description)
      .bind(6, std::int64_t{is_global ? 1 : 0})
      .bind(7, record.workspace_root)
      .bind(8, now);
  LINGROVE_TRY(insert.run());

  LINGROVE_TRY_ASSIGN(GlossaryDocument doc, write_glossary_doc(record.name, kind, record.source_locale, description,
                                                               is_global, record.workspace_root));
  const db::DocSnapshot snapshot = db::save_doc_snapshot(doc);
  LINGROVE_TRY_ASSIGN(auto insert_doc, connection.prepare_cached(
                                           "INSERT INTO glossary_automerge_docs (glossary_id, doc_snapshot, heads, "
                                           "change_count, updated_at) VALUES (?1, ?2, ?3, 0, ?4)"));
  insert_doc.bind(1, record.id).bind_blob(2, snapshot.doc_snapshot).bind_blob(3, snapshot.heads).bind(4, now);
  LINGROVE_TRY(insert_doc.run());

  if (!record.workspace_root && !is_global && attach_project_id) {
    LINGROVE_TRY(insert_attachment(connection, *attach_project_id, record.id));
  }
  LINGROVE_TRY(transaction.commit());
  return record;
}

namespace {

// A text of an upsert entry, trimmed: taken over whole when the entry is the upsert's own and
// nothing is trimmed away, copied otherwise.
template <class Text>
std::string trimmed_text(Text&& text) {
  const std::string_view kept = trim_unicode_white_space(text);
  if constexpr (!std::is_const_v<std::remove_reference_t<Text>>) {
    if (kept.size() == text.size()) return std::move(text);
  }
  return std::string(kept);
}

// A written term's search document; none when the term has nothing left to search.
std::optional<GlossarySearchRow> search_row_of(const GlossaryTerm& term, std::string_view glossary_name) {
  std::string content = search_text(term, glossary_name);
  const std::string_view content_text = trim_unicode_white_space(content);
  if (content_text.empty()) return std::nullopt;
  if (content_text.size() != content.size()) content = std::string(content_text);
  return GlossarySearchRow{term.id, term.term, std::move(content)};
}

// Queues a written term's search document, or removes its stored one when the term has nothing
// left to search.
Result<void> queue_search_row(db::Connection& connection, std::string_view glossary_id, std::string_view glossary_name,
                              const GlossaryTerm& term, std::vector<GlossarySearchRow>& search_rows) {
  std::optional<GlossarySearchRow> row = search_row_of(term, glossary_name);
  if (!row) return delete_glossary_search_doc(connection, glossary_id, term.id);
  search_rows.push_back(std::move(*row));
  return {};
}

// The rows of the terms of an upsert into a glossary without terms: it can meet only its own
// terms again, so the state each entry leaves is known without reading the tables, and the
// rows of each term are written once, in one statement per table.
struct NewTermRows {
  // One per distinct term: the entry (in `written`) whose values the row keeps, and, once the
  // term came twice, its translations as stored after each entry (by locale).
  struct Term {
    std::size_t last = 0;
    std::unique_ptr<std::map<std::string, std::string, std::less<>>> stored;
  };
  std::vector<Term> terms;
};

// A new term's row beside the entry whose values it keeps.
struct NewTermRow {
  std::string_view id;
  const GlossaryTerm* term;
  const NewTermRows::Term* rows;
  std::string_view lowered;
};

// Sorts in parts on the pool, then merges neighbouring parts on the pool until one is left.
template <class T, class Less>
void sort_on_pool(std::vector<T>& items, Less less) {
  constexpr std::size_t kPart = 16384;
  const std::size_t size = items.size();
  const auto at = [&](std::size_t index) { return items.begin() + static_cast<std::ptrdiff_t>(std::min(index, size)); };
  parallel_for((size + kPart - 1) / kPart, [&](std::size_t part) { std::sort(at(part * kPart), at((part + 1) * kPart), less); });
  for (std::size_t width = kPart; width < size; width *= 2) {
    parallel_for((size + 2 * width - 1) / (2 * width), [&](std::size_t pair) {
      const std::size_t begin = pair * 2 * width;
      std::inplace_merge(at(begin), at(begin + width), at(begin + 2 * width), less);
    });
  }
}

// The order the new terms' rows go in: the order a listing reads them back (the terms'
// ASCII-lower-cased text, then their bytes). The listing then meets terms and translations in
// the same order and makes them one after another in memory, which is what the export's writers
// read. The ids are left to the caller.
std::vector<NewTermRow> new_term_row_order(const std::vector<GlossaryTerm>& written, const NewTermRows& rows) {
  std::vector<NewTermRow> order;
  order.reserve(rows.terms.size());
  std::size_t text_bytes = 0;
  for (const NewTermRows::Term& term : rows.terms) text_bytes += written[term.last].term.size();
  std::string lowered;
  lowered.reserve(text_bytes);
  for (const NewTermRows::Term& term : rows.terms) {
    const GlossaryTerm& entry = written[term.last];
    for (const char c : entry.term) lowered += import_text::to_lower(c);
    order.push_back(NewTermRow{{}, &entry, &term, {}});
  }
  for (std::size_t i = 0, at = 0; i < order.size(); at += order[i].term->term.size(), ++i) {
    order[i].lowered = std::string_view(lowered).substr(at, order[i].term->term.size());
  }
  // Distinct terms differ in their bytes, so the order is total and does not depend on how it is
  // reached.
  sort_on_pool(order, [](const NewTermRow& a, const NewTermRow& b) {
    if (const int c = a.lowered.compare(b.lowered); c != 0) return c < 0;
    return a.term->term < b.term->term;
  });
  for (NewTermRow& row : order) row.lowered = {};
  return order;
}

// Gives the new terms their ids: fresh random ones, handed out in ascending order along the rows'
// order. Every index keyed by a term id (the terms' own, their translations' and the translations'
// check of their term) then takes the new keys one after another instead of all over the tree.
// Each entry of a term listed more than once carries the term's one id.
// `ids` holds one id per distinct term, ascending.
void assign_new_term_ids(std::vector<GlossaryTerm>& written, const std::vector<std::size_t>& term_of_entry,
                         const NewTermRows& rows, std::vector<NewTermRow>& order, std::vector<std::string> ids) {
  std::vector<std::string*> id_of_term(rows.terms.size(), nullptr);
  for (std::size_t i = 0; i < order.size(); ++i) {
    id_of_term[static_cast<std::size_t>(order[i].rows - rows.terms.data())] = &ids[i];
  }
  for (std::size_t i = 0; i < written.size(); ++i) written[i].id = *id_of_term[term_of_entry[i]];
  for (NewTermRow& row : order) row.id = row.term->id;
}

Result<void> insert_new_term_rows(db::Connection& connection, std::string_view glossary_id, std::int64_t now,
                                  const std::vector<NewTermRow>& order) {
  LINGROVE_TRY(register_row_source(connection));
  const RowSource term_source{order.size(), &order, [](const void* data, std::size_t at, int column, RowCell& cell) {
                                const GlossaryTerm& term = *(*static_cast<const std::vector<NewTermRow>*>(data))[at].term;
                                switch (column) {
                                  case 0: cell.put_text(term.id); break;
                                  case 1: cell.put_text(term.term); break;
                                  case 2: cell.put_int(term.case_sensitive ? 1 : 0); break;
                                  case 3: cell.put_int(term.exact_match ? 1 : 0); break;
                                  case 4: cell.put_optional_text(term.part_of_speech); break;
                                  case 5: cell.put_optional_text(term.definition); break;
                                  case 6: cell.put_optional_text(term.notes); break;
                                  default: cell.put_optional_text(term.replacement); break;
                                }
                              }};
  {
    LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                         "INSERT INTO glossary_terms (id, glossary_id, term, case_sensitive, "
                                         "exact_match, part_of_speech, definition, notes, replacement, created_at, "
                                         "updated_at) SELECT c0, ?2, c1, c2, c3, c4, c5, c6, c7, ?3, ?3 "
                                         "FROM lingrove_rows(?1)"));
    bind_row_source(insert, 1, term_source);
    insert.bind(2, glossary_id).bind(3, now);
    LINGROVE_TRY(insert.run());
  }

  // The translation rows, each term's by locale.
  struct TranslationRow {
    std::string_view term_id;
    std::string_view locale;
    std::string_view text;
  };
  std::vector<TranslationRow> translations;
  translations.reserve(order.size() * 3);
  for (const NewTermRow& row : order) {
    if (row.rows->stored) {
      for (const auto& [locale, text] : *row.rows->stored) translations.push_back({row.id, locale, text});
      continue;
    }
    const std::size_t first = translations.size();
    for (const auto& [locale, translation] : row.term->translations) {
      translations.push_back({row.id, locale, translation.translation});
    }
    std::sort(translations.begin() + static_cast<std::ptrdiff_t>(first), translations.end(),
              [](const TranslationRow& a, const TranslationRow& b) { return a.locale < b.locale; });
  }
  const RowSource translation_source{
      translations.size(), &translations, [](const void* data, std::size_t at, int column, RowCell& cell) {
        const TranslationRow& row = (*static_cast<const std::vector<TranslationRow>*>(data))[at];
        cell.put_text(column == 0 ? row.term_id : column == 1 ? row.locale : row.text);
      }};
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT INTO glossary_translations (term_id, locale, translation, notes, "
                                       "updated_at) SELECT c0, c1, c2, NULL, ?2 FROM lingrove_rows(?1)"));
  bind_row_source(insert, 1, translation_source);
  insert.bind(2, now);
  return insert.run();
}

// A table's rows as one connection reads them, for another connection to write: every cell keeps
// its type, and the bytes of texts and blobs share one buffer.
class CopiedRows {
 public:
  // Fails on a real number, which no table copied here holds.
  Result<void> read(db::Connection& connection, std::string_view select, int columns) {
    columns_ = columns;
    LINGROVE_TRY_ASSIGN(auto statement, connection.prepare(select));
    for (;;) {
      LINGROVE_TRY_ASSIGN(const bool row, statement.step());
      if (!row) break;
      ++rows_;
      for (int i = 0; i < columns; ++i) {
        sqlite3_stmt* raw = statement.raw();
        Cell cell{sqlite3_column_type(raw, i), 0, bytes_.size(), 0};
        if (cell.type == SQLITE_INTEGER) {
          cell.value = sqlite3_column_int64(raw, i);
        } else if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB) {
          const auto* data = static_cast<const std::uint8_t*>(cell.type == SQLITE_TEXT
                                                                  ? static_cast<const void*>(sqlite3_column_text(raw, i))
                                                                  : sqlite3_column_blob(raw, i));
          cell.size = static_cast<std::size_t>(sqlite3_column_bytes(raw, i));
          if (cell.size != 0) bytes_.insert(bytes_.end(), data, data + cell.size);
        } else if (cell.type != SQLITE_NULL) {
          return CoreError::database("a real number in a copied table");
        }
        cells_.push_back(cell);
      }
    }
    return {};
  }

  RowSource source() const {
    return RowSource{rows_, this, [](const void* held, std::size_t at, int column, RowCell& out) {
                       const CopiedRows& rows = *static_cast<const CopiedRows*>(held);
                       const Cell& cell = rows.cells_[at * static_cast<std::size_t>(rows.columns_) +
                                                      static_cast<std::size_t>(column)];
                       const std::span<const std::uint8_t> bytes(rows.bytes_.data() + cell.at, cell.size);
                       switch (cell.type) {
                         case SQLITE_INTEGER: out.put_int(cell.value); break;
                         case SQLITE_TEXT:
                           out.put_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
                           break;
                         case SQLITE_BLOB: out.put_blob(bytes); break;
                         default: out.put_null(); break;
                       }
                     }};
  }

 private:
  struct Cell {
    int type = SQLITE_NULL;
    std::int64_t value = 0;
    std::size_t at = 0;
    std::size_t size = 0;
  };
  int columns_ = 0;
  std::size_t rows_ = 0;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> bytes_;
};

// The full-text index of the search documents of many new terms, built on a connection of its
// own while the database's connection writes the terms' rows, then written into the index's
// tables as they stand. It is built only when the stored index holds nothing: the index SQLite
// makes of the same rows in the same order, with the same settings, from nothing, is then the
// same row for row, but for the count of setting changes at the start of the structure record,
// which stays the stored one.
class SideSearchIndex {
 public:
  // Fewer rows are indexed where they are written: a connection of its own costs more.
  static constexpr std::size_t kMinRows = 4096;

  // Null when the stored index holds anything, or when the documents are too few. The documents
  // are those of `rows` that are set, in order; the ids they will take follow the table's last one.
  static Result<std::unique_ptr<SideSearchIndex>> start(db::Connection& connection,
                                                        const std::vector<std::optional<GlossarySearchRow>>& rows) {
    std::size_t count = 0;
    for (const auto& row : rows) count += row ? 1 : 0;
    if (count < kMinRows) return std::unique_ptr<SideSearchIndex>();
    // Takes the index into the transaction, with anything it holds in memory written out first.
    LINGROVE_TRY(connection.execute("DELETE FROM search_index_fts WHERE rowid = -1"));
    LINGROVE_TRY_ASSIGN(const bool empty, index_empty(connection));
    if (!empty) return std::unique_ptr<SideSearchIndex>();
    auto side = std::unique_ptr<SideSearchIndex>(new SideSearchIndex());
    side->take_texts(rows, count);
    {
      LINGROVE_TRY_ASSIGN(auto read, connection.prepare(
                                         "SELECT (SELECT sql FROM sqlite_master WHERE name = 'search_index_fts'), "
                                         "(SELECT seq FROM sqlite_sequence WHERE name = 'search_documents'), "
                                         "(SELECT v FROM search_index_fts_config WHERE k = 'version')"));
      LINGROVE_TRY_ASSIGN(const bool row, read.step());
      if (!row || read.column_is_null(0)) return std::unique_ptr<SideSearchIndex>();
      side->definition_ = read.column_text(0);
      side->first_id_ = read.column_optional_int(1).value_or(0) + 1;
      side->version_ = read.column_optional_int(2);
    }
    {
      LINGROVE_TRY_ASSIGN(auto settings, connection.prepare(
                                             "SELECT k, v, typeof(v) = 'integer' FROM search_index_fts_config "
                                             "WHERE k <> 'version' ORDER BY k"));
      for (;;) {
        LINGROVE_TRY_ASSIGN(const bool row, settings.step());
        if (!row) break;
        side->settings_.push_back(Setting{settings.column_text(0), settings.column_int(2) != 0,
                                          settings.column_int(1), settings.column_text(1)});
      }
    }
    side->built_ = spawn_blocking([held = side.get()] { return held->build(); });
    return side;
  }

  ~SideSearchIndex() {
    if (built_.valid()) built_.wait();
  }
  SideSearchIndex(const SideSearchIndex&) = delete;
  SideSearchIndex& operator=(const SideSearchIndex&) = delete;

  // Writes the built index into the connection's, once the documents are stored under the ids it
  // was built with. False, with nothing written, when it cannot be used: the caller indexes the
  // documents itself.
  Result<bool> write_into(db::Connection& connection) {
    Result<void> built = built_.get();
    if (!built) return false;
    {
      // The table holds the documents alone, one after another from the first id.
      LINGROVE_TRY_ASSIGN(auto ids, connection.prepare("SELECT (SELECT min(id) FROM search_documents), "
                                                       "(SELECT max(id) FROM search_documents), "
                                                       "(SELECT count(*) FROM search_documents)"));
      LINGROVE_TRY_ASSIGN(const bool row, ids.step());
      const auto count = static_cast<std::int64_t>(texts_.size());
      if (!row || ids.column_int(0) != first_id_ || ids.column_int(1) != first_id_ + count - 1 ||
          ids.column_int(2) != count) {
        return false;
      }
    }
    LINGROVE_TRY_ASSIGN(const bool empty, index_empty(connection));
    if (!empty) return false;
    std::vector<std::uint8_t> structure;
    {
      LINGROVE_TRY_ASSIGN(auto read, connection.prepare("SELECT block FROM search_index_fts_data WHERE id = 10"));
      LINGROVE_TRY_ASSIGN(const bool row, read.step());
      if (!row) return false;
      structure = read.column_blob(0);
    }
    // The stored count of setting changes, then the built structure.
    structure.resize(kCookieBytes);
    structure.insert(structure.end(), structure_.begin() + kCookieBytes, structure_.end());
    LINGROVE_TRY_ASSIGN(auto update, connection.prepare("UPDATE search_index_fts_data SET block = ?2 WHERE id = ?1"));
    update.bind(1, std::int64_t{1}).bind_blob(2, averages_);
    LINGROVE_TRY(update.run());
    update.reset();
    update.bind(1, std::int64_t{10}).bind_blob(2, structure);
    LINGROVE_TRY(update.run());
    LINGROVE_TRY(register_row_source(connection));
    for (const auto& [table, sql] : {std::pair{&data_, "INSERT INTO search_index_fts_data (id, block) "
                                                       "SELECT c0, c1 FROM lingrove_rows(?1)"},
                                     std::pair{&terms_, "INSERT INTO search_index_fts_idx (segid, term, pgno) "
                                                        "SELECT c0, c1, c2 FROM lingrove_rows(?1)"},
                                     std::pair{&sizes_, "INSERT INTO search_index_fts_docsize (id, sz) "
                                                        "SELECT c0, c1 FROM lingrove_rows(?1)"}}) {
      const RowSource source = table->source();
      LINGROVE_TRY_ASSIGN(auto insert, connection.prepare(sql));
      bind_row_source(insert, 1, source);
      LINGROVE_TRY(insert.run());
    }
    // The connection's index keeps the structure it read earlier, across transactions too: going
    // back to a savepoint makes it read the stored one again.
    LINGROVE_TRY(connection.execute("SAVEPOINT lingrove_side_index; ROLLBACK TO lingrove_side_index; "
                                    "RELEASE lingrove_side_index"));
    return true;
  }

 private:
  static constexpr std::size_t kCookieBytes = 4;
  struct Setting {
    std::string key;
    bool integer = false;
    std::int64_t number = 0;
    std::string text;
  };

  SideSearchIndex() = default;

  // The documents' entry keys and contents, copied into one buffer: the worker reads its own.
  void take_texts(const std::vector<std::optional<GlossarySearchRow>>& rows, std::size_t count) {
    std::size_t bytes = 0;
    for (const auto& row : rows) bytes += row ? row->entry_key.size() + row->content.size() : 0;
    text_bytes_.reserve(bytes);
    texts_.reserve(count);
    for (const auto& row : rows) {
      if (!row) continue;
      const std::size_t at = text_bytes_.size();
      text_bytes_ += row->entry_key;
      text_bytes_ += row->content;
      texts_.push_back(Texts{at, row->entry_key.size(), row->content.size()});
    }
  }

  // Nothing indexed, nothing pending: the averages record empty, a structure without levels.
  static Result<bool> index_empty(db::Connection& connection) {
    LINGROVE_TRY_ASSIGN(auto read, connection.prepare(
                                       "SELECT (SELECT count(*) FROM search_index_fts_data), "
                                       "(SELECT length(block) FROM search_index_fts_data WHERE id = 1), "
                                       "(SELECT hex(substr(block, 5)) FROM search_index_fts_data WHERE id = 10), "
                                       "EXISTS (SELECT 1 FROM search_index_fts_docsize), "
                                       "EXISTS (SELECT 1 FROM search_index_fts_idx)"));
    LINGROVE_TRY_ASSIGN(const bool row, read.step());
    return row && read.column_int(0) == 2 && read.column_optional_int(1) == std::optional<std::int64_t>(0) &&
           read.column_optional_text(2) == std::optional<std::string>("000000") && read.column_int(3) == 0 &&
           read.column_int(4) == 0;
  }

  Result<void> build() {
    LINGROVE_TRY_ASSIGN(auto side, db::Connection::open_in_memory());
    LINGROVE_TRY(side.execute("CREATE TABLE search_documents (id INTEGER PRIMARY KEY, entry_key TEXT, content TEXT)"));
    LINGROVE_TRY(side.execute(definition_));
    {
      LINGROVE_TRY_ASSIGN(auto version, side.prepare("SELECT v FROM search_index_fts_config WHERE k = 'version'"));
      LINGROVE_TRY_ASSIGN(const bool row, version.step());
      if (!row || version.column_optional_int(0) != version_) return CoreError::database("another index version");
    }
    LINGROVE_TRY(side.execute("BEGIN"));
    for (const Setting& setting : settings_) {
      LINGROVE_TRY_ASSIGN(auto set, side.prepare("INSERT INTO search_index_fts (search_index_fts, rank) VALUES (?1, ?2)"));
      set.bind(1, setting.key);
      if (setting.integer) {
        set.bind(2, setting.number);
      } else {
        set.bind(2, setting.text);
      }
      LINGROVE_TRY(set.run());
    }
    LINGROVE_TRY(register_row_source(side));
    const RowSource source{texts_.size(), this, [](const void* held, std::size_t at, int column, RowCell& cell) {
                             const SideSearchIndex& index = *static_cast<const SideSearchIndex*>(held);
                             const Texts& texts = index.texts_[at];
                             const std::string_view bytes(index.text_bytes_);
                             if (column == 0) {
                               cell.put_int(index.first_id_ + static_cast<std::int64_t>(at));
                             } else if (column == 1) {
                               cell.put_text(bytes.substr(texts.at, texts.key));
                             } else {
                               cell.put_text(bytes.substr(texts.at + texts.key, texts.content));
                             }
                           }};
    {
      LINGROVE_TRY_ASSIGN(auto insert, side.prepare("INSERT INTO search_index_fts (rowid, entry_key, content) "
                                                    "SELECT c0, c1, c2 FROM lingrove_rows(?1)"));
      bind_row_source(insert, 1, source);
      LINGROVE_TRY(insert.run());
    }
    LINGROVE_TRY(side.execute("COMMIT"));
    {
      LINGROVE_TRY_ASSIGN(auto read, side.prepare("SELECT (SELECT block FROM search_index_fts_data WHERE id = 1), "
                                                  "(SELECT block FROM search_index_fts_data WHERE id = 10)"));
      LINGROVE_TRY_ASSIGN(const bool row, read.step());
      if (!row) return CoreError::database("no index structure");
      averages_ = read.column_blob(0);
      structure_ = read.column_blob(1);
      if (structure_.size() <= kCookieBytes) return CoreError::database("no index structure");
    }
    LINGROVE_TRY(data_.read(side, "SELECT id, block FROM search_index_fts_data WHERE id NOT IN (1, 10) ORDER BY id", 2));
    LINGROVE_TRY(terms_.read(side, "SELECT segid, term, pgno FROM search_index_fts_idx ORDER BY segid, term", 3));
    LINGROVE_TRY(sizes_.read(side, "SELECT id, sz FROM search_index_fts_docsize ORDER BY id", 2));
    return {};
  }

  struct Texts {
    std::size_t at = 0, key = 0, content = 0;
  };
  std::string text_bytes_;
  std::vector<Texts> texts_;
  std::string definition_;
  std::int64_t first_id_ = 1;
  std::optional<std::int64_t> version_;
  std::vector<Setting> settings_;
  std::vector<std::uint8_t> averages_, structure_;
  CopiedRows data_, terms_, sizes_;
  std::future<Result<void>> built_;
};

// The search documents of terms new to a glossary, each term listed once: none can meet a stored
// document, as their references name the terms' fresh ids. The rows go in with the triggers
// paused, straight from memory rather than through the temporary copy SQLite makes of an
// INSERT ... SELECT into a table with triggers, and the full-text index then takes the new rows in
// one statement in row order (`index_search_docs_after`), as the insert trigger would have taken
// them one by one. Gives the last id stored before them.
Result<std::int64_t> store_new_glossary_search_docs(db::Connection& connection, std::string_view glossary_id,
                                                    std::string_view locale,
                                                    const std::vector<GlossarySearchRow>& rows) {
  // Every row written from here on has a larger id than any stored one.
  std::int64_t before = 0;
  {
    LINGROVE_TRY_ASSIGN(auto highest, connection.prepare_cached("SELECT max(id) FROM search_documents"));
    LINGROVE_TRY_ASSIGN(const bool row, highest.step());
    if (row) before = highest.column_int(0);
  }
  const SearchRowSource data(glossary_id, rows);
  const RowSource source = data.source();
  LINGROVE_TRY(register_row_source(connection));
  {
    LINGROVE_TRY_ASSIGN(PausedTriggers paused, PausedTriggers::pause(connection));
    LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                         "INSERT INTO search_documents (scope_key, project_id, locale, doc_type, "
                                         "entry_key, source_ref, content, updated_at) "
                                         "SELECT 'glossary', NULL, ?2, 'glossary_term', c0, c1, c2, ?3 "
                                         "FROM lingrove_rows(?1)"));
    bind_row_source(insert, 1, source);
    insert.bind(2, locale).bind(3, db::now_ms());
    LINGROVE_TRY(insert.run());
  }
  return before;
}

// Takes the search documents stored after the id `before` into the full-text index.
Result<void> index_search_docs_after(db::Connection& connection, std::int64_t before) {
  LINGROVE_TRY_ASSIGN(auto index, connection.prepare_cached(
                                      "INSERT INTO search_index_fts (rowid, entry_key, content) "
                                      "SELECT id, entry_key, content FROM search_documents WHERE id > ?1 ORDER BY id"));
  index.bind(1, before);
  return index.run();
}

// The one body of both upserts: `Terms` is a const vector when the caller keeps its entries, and
// a mutable one when they are the upsert's to take apart.
template <class Terms>
Result<std::vector<GlossaryTerm>> upsert_terms(db::TranslationDatabase& db, std::string_view glossary_id,
                                               Terms& terms, const std::optional<std::string>& author_label,
                                               std::vector<RepeatedTerm>* repeated_out) {
  constexpr bool kOwned = !std::is_const_v<Terms>;
  auto take = [](auto& field) -> decltype(auto) {
    if constexpr (kOwned) {
      return std::move(field);
    } else {
      return std::as_const(field);
    }
  };
  std::vector<GlossaryTerm> written;
  if (repeated_out != nullptr) repeated_out->clear();
  if (terms.empty()) return written;
  db::Connection& connection = db.connection();
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  LINGROVE_TRY_ASSIGN(const auto glossary, get_glossary(db, glossary_id));
  if (!glossary) return not_found(glossary_id);
  LINGROVE_TRY_ASSIGN(LoadedGlossaryDoc loaded, load_glossary_doc(connection, glossary_id));
  const std::int64_t now = db::now_ms();
  // What an entry gives its term as it stands, on both paths.
  auto fill_entry_fields = [&](GlossaryTerm& term, auto& entry) {
    term.glossary_id = std::string(glossary_id);
    term.case_sensitive = entry.case_sensitive;
    term.exact_match = entry.exact_match;
    term.part_of_speech = take(entry.part_of_speech);
    term.definition = take(entry.definition);
    term.notes = take(entry.notes);
    term.replacement = take(entry.replacement);
    term.updated_at = now;
  };
  written.reserve(terms.size());

  LINGROVE_TRY_ASSIGN(auto find_term, connection.prepare_cached(
                                          "SELECT id, created_at FROM glossary_terms "
                                          "WHERE glossary_id = ?1 AND term = ?2"));
  LINGROVE_TRY_ASSIGN(auto upsert_term,
                      connection.prepare_cached(
                          "INSERT INTO glossary_terms (id, glossary_id, term, case_sensitive, exact_match, "
                          "part_of_speech, definition, notes, replacement, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10) "
                          "ON CONFLICT (glossary_id, term) DO UPDATE SET case_sensitive = excluded.case_sensitive, "
                          "exact_match = excluded.exact_match, part_of_speech = excluded.part_of_speech, "
                          "definition = excluded.definition, notes = excluded.notes, "
                          "replacement = excluded.replacement, updated_at = excluded.updated_at"));
  LINGROVE_TRY_ASSIGN(auto upsert_translation,
                      connection.prepare_cached(
                          "INSERT INTO glossary_translations (term_id, locale, translation, notes, updated_at) "
                          "VALUES (?1, ?2, ?3, NULL, ?4) "
                          "ON CONFLICT (term_id, locale) DO UPDATE SET translation = excluded.translation, "
                          "updated_at = excluded.updated_at"));
  // A term that is new to the glossary conflicts with no row: its rows go in by plain inserts,
  // which spare SQLite the conflict probe of an upsert.
  LINGROVE_TRY_ASSIGN(auto insert_term,
                      connection.prepare_cached(
                          "INSERT INTO glossary_terms (id, glossary_id, term, case_sensitive, exact_match, "
                          "part_of_speech, definition, notes, replacement, created_at, updated_at) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10)"));
  LINGROVE_TRY_ASSIGN(auto insert_translation,
                      connection.prepare_cached(
                          "INSERT INTO glossary_translations (term_id, locale, translation, notes, updated_at) "
                          "VALUES (?1, ?2, ?3, NULL, ?4)"));
  LINGROVE_TRY_ASSIGN(auto delete_translation,
                      connection.prepare_cached("DELETE FROM glossary_translations WHERE term_id = ?1 AND locale = ?2"));
  LINGROVE_TRY_ASSIGN(auto stored_translations,
                      connection.prepare_cached("SELECT locale, translation, notes FROM glossary_translations "
                                                "WHERE term_id = ?1 ORDER BY locale"));

  std::vector<GlossarySearchRow> search_rows;
  search_rows.reserve(terms.size());
  // A glossary without terms (a new one being imported) can only meet its own terms again: the
  // terms are made in memory first, and their rows written afterwards, in key order.
  const bool was_empty = glossary->term_count == 0;
  NewTermRows new_rows;
  UuidSource uuids;
  std::vector<char> fresh;
  fresh.reserve(terms.size());
  // The first terms of a glossary whose document is still the created one are encoded straight
  // into its change once all are known, unless a term comes twice (then the document's own writer
  // follows each entry, as on a glossary with terms).
  std::optional<CreatedGlossaryDoc> created;
  if (was_empty) created = created_glossary_doc(loaded.doc, *glossary);
  // The new terms of a glossary without terms get their ids once all are known (see
  // assign_new_term_ids); until then each entry notes its distinct term.
  std::vector<std::size_t> term_of_entry;
  bool repeated = false;
  std::optional<TermDocWriter> doc_writer;
  if (!was_empty) doc_writer.emplace(loaded.doc, written, fresh);
  // A glossary without terms: each listing's distinct term is found first, in input order. The
  // entries of terms listed once are then made on the pool, each on its own; those of terms
  // listed more than once one after another in input order, each carrying what the earlier
  // listings stored.
  std::vector<std::optional<GlossarySearchRow>> new_search_rows;
  std::unique_ptr<SideSearchIndex> side_index;
  // The documents stored after this id wait for the index built beside the rows: the document's
  // rows go in meanwhile.
  std::optional<std::int64_t> unindexed_after;
  std::future<std::vector<std::string>> drawn_ids;
  if (was_empty) {
    std::vector<std::size_t> kept;  // the entry of each written term
    std::vector<std::size_t> listings;  // per distinct term
    {
      std::unordered_map<std::string_view, std::size_t> index_of;
      index_of.reserve(terms.size());
      kept.reserve(terms.size());
      term_of_entry.reserve(terms.size());
      std::vector<std::size_t> second_listed;  // distinct terms, as their second listings come
      for (std::size_t i = 0; i < terms.size(); ++i) {
        const std::string_view text = trim_unicode_white_space(terms[i].term);
        if (text.empty()) continue;
        const auto [at, inserted] = index_of.try_emplace(text, listings.size());
        if (inserted) listings.push_back(0);
        if (++listings[at->second] == 2) second_listed.push_back(i);
        kept.push_back(i);
        term_of_entry.push_back(at->second);
      }
      if (repeated_out != nullptr) {
        repeated_out->reserve(second_listed.size());
        for (const std::size_t i : second_listed) {
          const std::string_view text = trim_unicode_white_space(terms[i].term);
          repeated_out->push_back(RepeatedTerm{std::string(text), listings[index_of.find(text)->second]});
        }
      }
    }
    // The ids are drawn and sorted on the pool while the entries are made.
    drawn_ids = spawn_blocking([count = listings.size()] { return UuidSource::ascending(count); });
    written.resize(kept.size());
    fresh.assign(kept.size(), 0);
    new_search_rows.resize(kept.size());
    new_rows.terms.resize(listings.size());
    // Makes written[k] from its entry; `same` is the term's row when an earlier listing made it.
    auto make_entry = [&](std::size_t k, NewTermRows::Term* same) {
      auto& entry = terms[kept[k]];
      GlossaryTerm term;
      term.term = trimmed_text(take(entry.term));
      fill_entry_fields(term, entry);
      term.created_at = now;
      if (same && !same->stored) {
        // The term's second entry: from here on its rows are followed locale by locale.
        same->stored = std::make_unique<std::map<std::string, std::string, std::less<>>>();
        for (const auto& [locale, translation] : written[same->last].translations) {
          same->stored->emplace(locale, translation.translation);
        }
      }
      for (auto& [raw_locale, raw_text] : entry.translations) {
        std::string locale = trimmed(raw_locale);
        if (locale.empty()) continue;
        std::string text = trimmed_text(take(raw_text));
        if (text.empty()) {
          if (same) same->stored->erase(locale);
          term.translations.erase(locale);
          continue;
        }
        if (same) same->stored->insert_or_assign(locale, text);
        auto [slot, inserted] = term.translations.try_emplace(locale);
        slot.locale = std::move(locale);
        slot.translation = std::move(text);
        slot.notes = std::nullopt;
      }
      // A repeated term carries the translations its earlier entries stored, by locale.
      if (same) {
        for (const auto& [locale, text] : *same->stored) {
          term.translations.insert_or_assign(locale, GlossaryTranslation{locale, text, std::nullopt});
        }
      }
      new_search_rows[k] = search_row_of(term, glossary->name);
      written[k] = std::move(term);
      if (same) {
        same->last = k;
      } else {
        new_rows.terms[term_of_entry[k]] = NewTermRows::Term{k, nullptr};
        fresh[k] = 1;
      }
    };
    constexpr std::size_t kChunk = 4096;
    parallel_for((kept.size() + kChunk - 1) / kChunk, [&](std::size_t chunk) {
      const std::size_t end = std::min(kept.size(), (chunk + 1) * kChunk);
      for (std::size_t k = chunk * kChunk; k < end; ++k) {
        if (listings[term_of_entry[k]] == 1) make_entry(k, nullptr);
      }
    });
    std::vector<char> made(listings.size(), 0);
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const std::size_t term = term_of_entry[k];
      if (listings[term] == 1) continue;
      repeated = true;
      make_entry(k, made[term] ? &new_rows.terms[term] : nullptr);
      made[term] = 1;
    }
  }
  if (!was_empty) {
    if (repeated_out != nullptr) *repeated_out = repeated_terms(terms);
    for (auto& entry : terms) {
      GlossaryTerm term;
      term.term = trimmed_text(take(entry.term));
      if (term.term.empty()) continue;
      bool existing = false;
      find_term.bind(1, glossary_id).bind(2, term.term);
      LINGROVE_TRY_ASSIGN(existing, find_term.step());
      if (existing) {
        term.id = find_term.column_text(0);
        term.created_at = find_term.column_int(1);
      }
      find_term.reset();
      if (!existing) {
        term.id = uuids.next();
        term.created_at = now;
      }
      fill_entry_fields(term, entry);
      db::Statement& write_term = existing ? upsert_term : insert_term;
      write_term.bind(1, term.id)
          .bind(2, glossary_id)
          .bind(3, term.term)
          .bind(4, std::int64_t{term.case_sensitive ? 1 : 0})
          .bind(5, std::int64_t{term.exact_match ? 1 : 0})
          .bind(6, term.part_of_speech)
          .bind(7, term.definition)
          .bind(8, term.notes)
          .bind(9, term.replacement)
          .bind(10, now);
      LINGROVE_TRY(write_term.run());
      write_term.reset();

      for (auto& [raw_locale, raw_text] : entry.translations) {
        std::string locale = trimmed(raw_locale);
        if (locale.empty()) continue;
        std::string text = trimmed_text(take(raw_text));
        // A new term's stored translations are exactly those in its map so far (two locales of the
        // entry may trim to the same one).
        const bool stored = existing || term.translations.contains(locale);
        if (text.empty()) {
          if (stored) {
            delete_translation.bind(1, term.id).bind(2, locale);
            LINGROVE_TRY(delete_translation.run());
            delete_translation.reset();
            term.translations.erase(locale);
          }
          continue;
        }
        db::Statement& write_translation = stored ? upsert_translation : insert_translation;
        write_translation.bind(1, term.id).bind(2, locale).bind(3, text).bind(4, now);
        LINGROVE_TRY(write_translation.run());
        write_translation.reset();
        auto [slot, inserted] = term.translations.try_emplace(locale);
        slot.locale = std::move(locale);
        slot.translation = std::move(text);
        slot.notes = std::nullopt;
      }
      // An existing term may hold translations (and notes) this upsert did not name: the term, its
      // document and its search text carry them too, after the ones named here.
      if (existing) {
        stored_translations.bind(1, term.id);
        for (;;) {
          LINGROVE_TRY_ASSIGN(const bool row, stored_translations.step());
          if (!row) break;
          GlossaryTranslation stored{stored_translations.column_text(0), stored_translations.column_text(1),
                                     stored_translations.column_optional_text(2)};
          std::string key = stored.locale;
          term.translations.insert_or_assign(std::move(key), std::move(stored));
        }
        stored_translations.reset();
      }

      LINGROVE_TRY(queue_search_row(connection, glossary_id, glossary->name, term, search_rows));
      written.push_back(std::move(term));
      fresh.push_back(existing ? 0 : 1);
      doc_writer->publish(written.size());
    }
  }
  std::vector<NewTermRow> new_row_order;
  // The search documents' index is built beside the rows when the stored one holds nothing.
  if (was_empty && !repeated) {
    LINGROVE_TRY_ASSIGN(side_index, SideSearchIndex::start(connection, new_search_rows));
  }
  if (was_empty) {
    new_row_order = new_term_row_order(written, new_rows);
    assign_new_term_ids(written, term_of_entry, new_rows, new_row_order, drawn_ids.get());
    for (std::size_t k = 0; k < new_search_rows.size(); ++k) {
      if (new_search_rows[k]) {
        new_search_rows[k]->term_id = written[k].id;
        search_rows.push_back(std::move(*new_search_rows[k]));
      } else {
        LINGROVE_TRY(delete_glossary_search_doc(connection, glossary_id, written[k].id));
      }
    }
    new_search_rows = {};
    // Without the created document to encode into, or with a term listed twice, the document's
    // own writer follows each entry, as on a glossary with terms.
    if (!created || repeated) {
      created.reset();
      doc_writer.emplace(loaded.doc, written, fresh);
      doc_writer->publish(written.size());
    }
  }
  const std::string message = fmt::format("Upsert {} term(s) in '{}'", written.size(), glossary->name);
  const std::int64_t change_count = db::stored_change_count(loaded.change_count);
  LINGROVE_TRY_ASSIGN(const db::StoredDocSize stored, stored_glossary_doc_size(connection, glossary_id, change_count));
  // Encoded on a worker beside the rows; the guard keeps the worker's terms alive until it is done.
  std::future<std::optional<PreparedGlossaryChange>> encoded;
  struct WaitForEncoder {
    std::future<std::optional<PreparedGlossaryChange>>& future;
    ~WaitForEncoder() {
      if (future.valid()) future.wait();
    }
  } wait_for_encoder{encoded};
  if (doc_writer) {
    doc_writer->commit({message, change_count, stored});
  } else {
    encoded = spawn_blocking([&] {
      return encode_new_glossary_terms(*created, *glossary, written, message, [&](std::size_t change_bytes) {
        return db::snapshot_due(change_count, stored, change_bytes);
      });
    });
  }
  if (was_empty) LINGROVE_TRY(insert_new_term_rows(connection, glossary_id, now, new_row_order));
  if (was_empty && !repeated) {
    if (!search_rows.empty()) {
      LINGROVE_TRY_ASSIGN(const std::int64_t before, store_new_glossary_search_docs(connection, glossary_id,
                                                                                    glossary->source_locale, search_rows));
      if (side_index) {
        unindexed_after = before;
      } else {
        LINGROVE_TRY(index_search_docs_after(connection, before));
      }
    }
  } else {
    LINGROVE_TRY(upsert_glossary_search_docs(connection, glossary_id, glossary->source_locale, search_rows));
  }
  std::optional<PreparedGlossaryChange> direct;
  if (!doc_writer) {
    direct = encoded.get();
    if (!direct) {
      // Terms the encoder does not take: the document's writer makes what it makes of them.
      doc_writer.emplace(loaded.doc, written, fresh);
      doc_writer->publish(written.size());
      doc_writer->commit({message, change_count, stored});
    }
  }
  // The change's row goes in while the worker may still be saving the snapshot.
  const db::DocChange* change = nullptr;
  if (doc_writer) {
    LINGROVE_TRY_ASSIGN(change, doc_writer->change());
  } else if (direct->change) {
    change = &*direct->change;
  }
  const std::int64_t stored_at = db::now_ms();
  if (change) {
    const db::Person& person = db.local_person();
    const std::optional<std::string> person_id = author_label ? std::nullopt : std::optional<std::string>(person.id);
    const std::optional<std::string> label = author_label ? author_label : std::optional<std::string>(person.display_name);
    LINGROVE_TRY(store_glossary_change_row(connection, glossary_id, *change, person_id, label, message, stored_at));
  }
  PreparedGlossaryChange prepared;
  if (doc_writer) {
    LINGROVE_TRY_ASSIGN(prepared, doc_writer->finish());
  } else {
    prepared = std::move(*direct);
  }
  if (prepared.change) {
    LINGROVE_TRY(store_glossary_doc_row(connection, glossary_id, change_count, *prepared.change, prepared.snapshot,
                                        stored_at));
  }
  if (unindexed_after) {
    LINGROVE_TRY_ASSIGN(const bool written, side_index->write_into(connection));
    if (!written) LINGROVE_TRY(index_search_docs_after(connection, *unindexed_after));
  }
  LINGROVE_TRY_ASSIGN(auto touch, connection.prepare_cached("UPDATE glossaries SET updated_at = ?2 WHERE id = ?1"));
  touch.bind(1, glossary_id).bind(2, now);
  LINGROVE_TRY(touch.run());
  LINGROVE_TRY(transaction.commit());
  release_glossary_doc(std::move(loaded.doc));
  return written;
}

}  // namespace

std::vector<RepeatedTerm> repeated_terms(const std::vector<GlossaryTermUpsert>& terms) {
  std::unordered_map<std::string_view, std::size_t> counts;
  counts.reserve(terms.size());
  std::vector<std::string_view> repeated;
  for (const GlossaryTermUpsert& term : terms) {
    const std::string_view text = trim_unicode_white_space(term.term);
    if (text.empty()) continue;
    if (++counts[text] == 2) repeated.push_back(text);
  }
  std::vector<RepeatedTerm> found;
  found.reserve(repeated.size());
  for (const std::string_view text : repeated) found.push_back(RepeatedTerm{std::string(text), counts[text]});
  return found;
}

Result<std::vector<GlossaryTerm>> upsert_glossary_terms(db::TranslationDatabase& db, std::string_view glossary_id,
                                                        const std::vector<GlossaryTermUpsert>& terms,
                                                        const std::optional<std::string>& author_label) {
  return upsert_terms(db, glossary_id, terms, author_label, nullptr);
}

Result<std::vector<GlossaryTerm>> upsert_glossary_terms(db::TranslationDatabase& db, std::string_view glossary_id,
                                                        std::vector<GlossaryTermUpsert>&& terms,
                                                        const std::optional<std::string>& author_label,
                                                        std::vector<RepeatedTerm>* repeated) {
  return upsert_terms(db, glossary_id, terms, author_label, repeated);
}

Result<std::vector<GlossaryTerm>> list_glossary_terms(db::TranslationDatabase& db, std::string_view glossary_id,
                                                      const std::optional<std::string>& filter) {
  std::optional<std::string> needle;
  if (filter) {
    std::string lowered = import_text::lower(trim_unicode_white_space(*filter));
    if (!lowered.empty()) needle = std::move(lowered);
  }
  // The terms first, then their translations in a second pass. Ordering is done here rather than
  // by SQLite, whose sorter would carry every column of every row through a temporary b-tree.
  LINGROVE_TRY_ASSIGN(auto select,
                      db.connection().prepare_cached(
                          "SELECT id, glossary_id, term, case_sensitive, exact_match, part_of_speech, definition, "
                          "notes, replacement, created_at, updated_at FROM glossary_terms WHERE glossary_id = ?1"));
  select.bind(1, glossary_id);
  std::vector<GlossaryTerm> found;
  {
    LINGROVE_TRY_ASSIGN(auto count, db.connection().prepare_cached(
                                        "SELECT COUNT(*) FROM glossary_terms WHERE glossary_id = ?1"));
    count.bind(1, glossary_id);
    LINGROVE_TRY_ASSIGN(const bool row, count.step());
    if (row) found.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.column_int(0), 0)));
  }
  for (;;) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    GlossaryTerm& term = found.emplace_back();
    term.id = select.column_text(0);
    term.glossary_id = select.column_text(1);
    term.term = select.column_text(2);
    term.case_sensitive = select.column_int(3) != 0;
    term.exact_match = select.column_int(4) != 0;
    term.part_of_speech = select.column_optional_text(5);
    term.definition = select.column_optional_text(6);
    term.notes = select.column_optional_text(7);
    term.replacement = select.column_optional_text(8);
    term.created_at = select.column_int(9);
    term.updated_at = select.column_int(10);
  }
  select.reset();
  // Each term's translations, in locale order.
  auto read_translations = [&]() -> Result<void> {
    // Translations are written right after their term, so rows of the same owner come together
    // and owners in the terms' storage order: the owner is nearly always the last one or the
    // next. Anything else (a term edited later, another glossary's rows) goes through an index
    // made the first time it is needed.
    std::unordered_map<std::string_view, std::size_t> index_of;
    std::size_t last = 0;
    auto owner_of = [&](std::string_view term_id) -> std::optional<std::size_t> {
      if (found[last].id == term_id) return last;
      if (last + 1 < found.size() && found[last + 1].id == term_id) return ++last;
      if (index_of.empty()) {
        index_of.reserve(found.size());
        for (std::size_t i = 0; i < found.size(); ++i) index_of.emplace(found[i].id, i);
      }
      const auto owner = index_of.find(term_id);
      if (owner == index_of.end()) return std::nullopt;
      return last = owner->second;
    };
    // A glossary that holds a good share of all terms reads the translations table in storage
    // order and keeps its own rows; a small one among many seeks its terms' rows by key.
    std::int64_t all_terms = 0;
    {
      LINGROVE_TRY_ASSIGN(auto highest, db.connection().prepare_cached("SELECT max(rowid) FROM glossary_terms"));
      LINGROVE_TRY_ASSIGN(const bool row, highest.step());
      if (row) all_terms = highest.column_int(0);
    }
    const bool scan = static_cast<std::int64_t>(found.size()) * 4 >= all_terms;
    LINGROVE_TRY_ASSIGN(auto rows, db.connection().prepare_cached(
                                       scan ? "SELECT term_id, locale, translation, notes FROM glossary_translations"
                                            : "SELECT tr.term_id, tr.locale, tr.translation, tr.notes "
                                              "FROM glossary_translations tr JOIN glossary_terms t ON t.id = tr.term_id "
                                              "WHERE t.glossary_id = ?1"));
    if (!scan) rows.bind(1, glossary_id);
    // A run of rows of one term gathers here and goes into the term's map in locale order when
    // the run ends. A term whose rows come in more than one run is put in order at the end.
    std::vector<GlossaryTranslation> run;
    std::size_t run_owner = 0;
    std::vector<std::size_t> reordered;
    auto by_locale = [](const GlossaryTranslation& a, const GlossaryTranslation& b) { return a.locale < b.locale; };
    auto end_run = [&] {
      if (run.empty()) return;
      auto& map = found[run_owner].translations;
      if (!map.empty()) reordered.push_back(run_owner);
      std::sort(run.begin(), run.end(), by_locale);
      map.reserve(map.size() + run.size());
      for (GlossaryTranslation& translation : run) {
        std::string locale = translation.locale;
        map.insert_or_assign(std::move(locale), std::move(translation));
      }
      run.clear();
    };
    for (;;) {
      LINGROVE_TRY_ASSIGN(const bool row, rows.step());
      if (!row) break;
      const auto owner = owner_of(rows.column_view(0));
      if (!owner) continue;
      if (*owner != run_owner) {
        end_run();
        run_owner = *owner;
      }
      run.push_back(GlossaryTranslation{rows.column_text(1), rows.column_text(2), rows.column_optional_text(3)});
    }
    end_run();
    std::sort(reordered.begin(), reordered.end());
    reordered.erase(std::unique(reordered.begin(), reordered.end()), reordered.end());
    for (const std::size_t owner : reordered) {
      auto& map = found[owner].translations;
      for (auto& [locale, translation] : map) run.push_back(std::move(translation));
      map = {};
      run_owner = owner;
      end_run();
    }
    return {};
  };
  // Terms by their ASCII-lower-cased text, then their bytes, then id: stable across exports. The
  // lowered texts share one buffer, and each sort key sits beside its term's index. The sort
  // reads only the texts and ids, so it runs beside the translations' reading.
  struct SortKey {
    std::string_view lowered;
    std::size_t index;
  };
  std::string lowered;
  std::vector<SortKey> order;
  auto sort_terms = [&] {
    std::size_t key_bytes = 0;
    for (const GlossaryTerm& term : found) key_bytes += term.term.size();
    lowered.reserve(key_bytes);
    for (const GlossaryTerm& term : found) {
      for (const char c : term.term) lowered += import_text::to_lower(c);
    }
    order.reserve(found.size());
    for (std::size_t i = 0, at = 0; i < found.size(); at += found[i].term.size(), ++i) {
      order.push_back(SortKey{std::string_view(lowered).substr(at, found[i].term.size()), i});
    }
    std::sort(order.begin(), order.end(), [&](const SortKey& a, const SortKey& b) {
      if (const int c = a.lowered.compare(b.lowered); c != 0) return c < 0;
      if (const int c = found[a.index].term.compare(found[b.index].term); c != 0) return c < 0;
      return found[a.index].id < found[b.index].id;
    });
  };
  if (!found.empty()) {
    Result<void> translations_read;
    parallel_for(2, [&](std::size_t part) {
      if (part == 0) {
        translations_read = read_translations();
      } else {
        sort_terms();
      }
    });
    LINGROVE_TRY(translations_read);
  }
  // The terms are put in that order where they stand, one cycle of the permutation at a time.
  {
    std::vector<char> placed(found.size(), 0);
    for (std::size_t start = 0; start < found.size(); ++start) {
      if (placed[start] || order[start].index == start) continue;
      GlossaryTerm held = std::move(found[start]);
      std::size_t at = start;
      for (;;) {
        placed[at] = 1;
        const std::size_t from = order[at].index;
        if (from == start) {
          found[at] = std::move(held);
          break;
        }
        found[at] = std::move(found[from]);
        at = from;
      }
    }
  }
  std::vector<GlossaryTerm> terms = std::move(found);
  if (!needle) return terms;
  std::vector<GlossaryTerm> kept;
  for (GlossaryTerm& term : terms) {
    bool keep = import_text::lower(term.term).find(*needle) != std::string::npos ||
                contains_lowered(term.definition, *needle) || contains_lowered(term.notes, *needle);
    for (const auto& [locale, translation] : term.translations) {
      keep = keep || import_text::lower(translation.translation).find(*needle) != std::string::npos;
    }
    if (keep) kept.push_back(std::move(term));
  }
  return kept;
}

Result<GlossaryRecord> set_glossary_scope(db::TranslationDatabase& db, std::string_view glossary_id,
                                          GlossaryScope scope, std::optional<std::int64_t> project_id,
                                          const std::optional<std::filesystem::path>& workspace_root) {
  if (scope == GlossaryScope::Workspace && !workspace_root) {
    return CoreError::storage("workspace_root is required for workspace scope");
  }
  if (scope == GlossaryScope::Project && !project_id) {
    return CoreError::storage("project_id is required for project scope");
  }
  const bool is_global = scope == GlossaryScope::Global;
  std::optional<std::string> root;
  if (scope == GlossaryScope::Workspace) root = db::canonicalize_root(*workspace_root);

  db::Connection& connection = db.connection();
  LINGROVE_TRY_ASSIGN(auto transaction, Transaction::begin(connection));
  LINGROVE_TRY_ASSIGN(LoadedGlossaryDoc loaded, load_glossary_doc(connection, glossary_id));
  LINGROVE_TRY(write_glossary_scope_doc(loaded.doc, is_global, root));
  const db::Person& person = db.local_person();
  LINGROVE_TRY(commit_glossary_doc(connection, glossary_id, loaded.doc, loaded.change_count, person.id,
                                   person.display_name,
                                   fmt::format("Change glossary scope to {}", glossary_scope_text(scope))));
  LINGROVE_TRY_ASSIGN(auto update, connection.prepare_cached(
                                       "UPDATE glossaries SET is_global = ?2, workspace_root = ?3, updated_at = ?4 "
                                       "WHERE id = ?1"));
  update.bind(1, glossary_id).bind(2, std::int64_t{is_global ? 1 : 0}).bind(3, root).bind(4, db::now_ms());
  LINGROVE_TRY(update.run());
  LINGROVE_TRY_ASSIGN(auto detach, connection.prepare_cached("DELETE FROM project_glossaries WHERE glossary_id = ?1"));
  detach.bind(1, glossary_id);
  LINGROVE_TRY(detach.run());
  if (scope == GlossaryScope::Project) LINGROVE_TRY(insert_attachment(connection, *project_id, glossary_id));
  LINGROVE_TRY_ASSIGN(auto record, get_glossary(db, glossary_id));
  if (!record) return not_found(glossary_id);
  LINGROVE_TRY(transaction.commit());
  release_glossary_doc(std::move(loaded.doc));
  return std::move(*record);
}

Result<void> attach_glossary_to_project(db::TranslationDatabase& db, std::int64_t project_id,
                                        std::string_view glossary_id) {
  return insert_attachment(db.connection(), project_id, glossary_id);
}

Result<std::vector<GlossaryRecord>> list_project_glossaries(db::TranslationDatabase& db, std::int64_t project_id) {
  // A workspace glossary reaches the projects at or below its root: an exact prefix test on
  // whole path components ('/' only), compared byte for byte. LIKE would read '%' and '_' in a
  // root as wildcards and fold ASCII case.
  LINGROVE_TRY_ASSIGN(
      auto select,
      db.connection().prepare_cached(fmt::format(
          "SELECT {} FROM glossaries g "
          "LEFT JOIN project_glossaries pg ON pg.glossary_id = g.id AND pg.project_id = ?1 AND pg.enabled = 1 "
          "LEFT JOIN projects p ON p.id = ?1 "
          "WHERE g.is_global = 1 OR pg.project_id IS NOT NULL "
          "OR (g.workspace_root IS NOT NULL AND p.canonical_root IS NOT NULL AND "
          "(p.canonical_root = g.workspace_root OR "
          "substr(p.canonical_root, 1, length(g.workspace_root || '/') - (substr(g.workspace_root, -1) = '/')) = "
          "(CASE WHEN substr(g.workspace_root, -1) = '/' THEN g.workspace_root ELSE g.workspace_root || '/' END))) "
          "ORDER BY g.kind, g.name",
          kRecordColumns)));
  select.bind(1, project_id);
  std::vector<GlossaryRecord> records;
  for (;;) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    records.push_back(glossary_from_row(select));
  }
  return records;
}

Result<void> upsert_glossary_search_doc(db::Connection& connection, std::string_view glossary_id,
                                        std::string_view term_id, std::string_view locale,
                                        std::string_view entry_key, std::string_view content) {
  const std::string_view text = trim_unicode_white_space(content);
  if (text.empty()) return delete_glossary_search_doc(connection, glossary_id, term_id);
  LINGROVE_TRY_ASSIGN(auto upsert, connection.prepare_cached(
                                       "INSERT INTO search_documents (scope_key, project_id, locale, doc_type, "
                                       "entry_key, source_ref, content, updated_at) "
                                       "VALUES ('glossary', NULL, ?1, 'glossary_term', ?2, ?3, ?4, ?5) "
                                       "ON CONFLICT (scope_key, doc_type, source_ref) DO UPDATE SET "
                                       "locale = excluded.locale, entry_key = excluded.entry_key, "
                                       "content = excluded.content, updated_at = excluded.updated_at"));
  upsert.bind(1, locale).bind(2, entry_key).bind(3, search_source_ref(glossary_id, term_id)).bind(4, text).bind(
      5, db::now_ms());
  return upsert.run();
}

Result<void> upsert_glossary_search_docs(db::Connection& connection, std::string_view glossary_id,
                                         std::string_view locale, const std::vector<GlossarySearchRow>& rows) {
  if (rows.empty()) return {};
  const SearchRowSource data(glossary_id, rows);
  const RowSource source = data.source();
  LINGROVE_TRY(register_row_source(connection));
  // A term listed twice meets its own row: the later one wins, as row by row.
  LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(
                                       "INSERT INTO search_documents (scope_key, project_id, locale, doc_type, "
                                       "entry_key, source_ref, content, updated_at) "
                                       "SELECT 'glossary', NULL, ?2, 'glossary_term', c0, c1, c2, ?3 "
                                       "FROM lingrove_rows(?1) WHERE true "
                                       "ON CONFLICT (scope_key, doc_type, source_ref) DO UPDATE SET "
                                       "locale = excluded.locale, entry_key = excluded.entry_key, "
                                       "content = excluded.content, updated_at = excluded.updated_at"));
  bind_row_source(insert, 1, source);
  insert.bind(2, locale).bind(3, db::now_ms());
  return insert.run();
}

Result<void> delete_glossary_search_doc(db::Connection& connection, std::string_view glossary_id,
                                        std::string_view term_id) {
  LINGROVE_TRY_ASSIGN(auto remove, connection.prepare_cached(
                                       "DELETE FROM search_documents WHERE scope_key = 'glossary' "
                                       "AND doc_type = 'glossary_term' AND source_ref = ?1"));
  remove.bind(1, search_source_ref(glossary_id, term_id));
  return remove.run();
}

}  // namespace lingrove::glossary
