#include "db/translation_state.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "db/database.h"
#include "model/text_blocks.h"
#include "status/white_space.h"
#include "writers/json_writer.h"

namespace lingrove::db {
namespace {

using Blob = std::optional<std::span<const std::uint8_t>>;

bool same_blob(const Blob& a, const Blob& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || std::ranges::equal(*a, *b);
}

// Texts and blobs of the rows read, in a few large blocks instead of one allocation per value.
class Arena {
 public:
  std::string_view copy(std::string_view bytes) { return texts_.copy(bytes); }

  Blob copy_blob(Statement& statement, int column) {
    if (statement.column_is_null(column)) return std::nullopt;
    const void* blob = sqlite3_column_blob(statement.raw(), column);
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement.raw(), column));
    const std::string_view bytes = copy({static_cast<const char*>(blob), blob == nullptr ? 0 : size});
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }

 private:
  TextBlocks texts_;
};

// One message row of a locale, its texts in the locale's arena.
struct MessageRow {
  std::string_view key;
  std::string_view raw_body;
  std::int64_t semantic_hash = 0;
  bool is_empty = false;
  Blob last_change_hash;
};

// A locale's message rows in key (byte) order.
struct LocaleMessages {
  Arena arena;
  std::vector<MessageRow> rows;
};

bool by_key(const MessageRow& a, const MessageRow& b) { return a.key < b.key; }

Result<void> read_locale_messages(Connection& connection, std::int64_t project_id, const std::string& locale,
                                  LocaleMessages& out) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT entry_key, raw_body, semantic_hash, is_empty, last_change_hash FROM "
                                       "entries WHERE project_id = ?1 AND locale = ?2 AND entry_kind = 'message'"));
  select.bind(1, project_id).bind(2, locale);
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    MessageRow& message = out.rows.emplace_back();
    message.key = out.arena.copy(select.column_view(0));
    message.raw_body = out.arena.copy(select.column_view(1));
    message.semantic_hash = select.column_int(2);
    message.is_empty = select.column_int(3) != 0;
    message.last_change_hash = out.arena.copy_blob(select, 4);
  }
  // The table's unique key makes every key of a locale's messages one row. Read through that key's
  // index, the rows already come in key order.
  if (!std::is_sorted(out.rows.begin(), out.rows.end(), by_key)) std::sort(out.rows.begin(), out.rows.end(), by_key);
  return {};
}

struct StoredState {
  std::string_view key;
  std::int64_t rowid = 0;
  std::string_view state;
  std::optional<std::int64_t> source_hash_at_translation;
  std::optional<std::string_view> source_body_at_translation;
  std::optional<std::int64_t> target_hash;
  Blob source_change_hash;
  Blob target_change_hash;
};

// A locale's state rows in key order, their texts in `arena`.
Result<std::vector<StoredState>> load_states(Connection& connection, std::int64_t project_id,
                                             const std::string& locale, Arena& arena) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT entry_key, rowid, state, source_hash_at_translation, "
                                       "source_body_at_translation, target_hash, source_change_hash, "
                                       "target_change_hash FROM translation_state WHERE project_id = ?1 AND "
                                       "locale = ?2"));
  select.bind(1, project_id).bind(2, locale);
  std::vector<StoredState> states;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    StoredState& state = states.emplace_back();
    state.key = arena.copy(select.column_view(0));
    state.rowid = select.column_int(1);
    state.state = arena.copy(select.column_view(2));
    state.source_hash_at_translation = select.column_optional_int(3);
    if (!select.column_is_null(4)) state.source_body_at_translation = arena.copy(select.column_view(4));
    state.target_hash = select.column_optional_int(5);
    state.source_change_hash = arena.copy_blob(select, 6);
    state.target_change_hash = arena.copy_blob(select, 7);
  }
  const auto key_order = [](const StoredState& a, const StoredState& b) { return a.key < b.key; };
  if (!std::is_sorted(states.begin(), states.end(), key_order)) std::sort(states.begin(), states.end(), key_order);
  return states;
}

void bind_optional_blob(Statement& statement, int index, const Blob& bytes) {
  if (bytes) {
    statement.bind_blob(index, *bytes);
  } else {
    statement.bind_null(index);
  }
}

Result<std::vector<std::string>> target_locales(Connection& connection, std::int64_t project_id,
                                                const std::string& source_locale) {
  // Locales that lost every entry still have state rows to clear.
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT locale FROM entries WHERE project_id = ?1 AND locale != ?2 UNION "
                                       "SELECT locale FROM translation_state WHERE project_id = ?1 AND locale != ?2 "
                                       "ORDER BY locale ASC"));
  select.bind(1, project_id).bind(2, source_locale);
  std::vector<std::string> locales;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    locales.push_back(select.column_text(0));
  }
  return locales;
}

Result<void> delete_state(Connection& connection, std::int64_t project_id, const std::string& locale,
                          std::string_view key) {
  LINGROVE_TRY_ASSIGN(auto remove, connection.prepare_cached(
                                       "DELETE FROM translation_state WHERE project_id = ?1 AND locale = ?2 AND "
                                       "entry_key = ?3"));
  remove.bind(1, project_id).bind(2, locale).bind(3, key);
  return remove.run();
}

// A state row for a key the locale has no row for yet; it points into the caller's maps.
struct NewState {
  std::string_view key;
  std::string_view state;
  std::optional<std::int64_t> source_hash;
  std::optional<std::string_view> source_body;
  std::int64_t target_hash;
  const Blob* source_change_hash;
  const Blob* target_change_hash;
};

constexpr std::size_t kStateBatch = 64;
constexpr int kStateParameters = 7;  // per row, after ?1 project, ?2 locale, ?3 time

// The conflict clause only guards a row that appeared since the locale's rows were read.
constexpr std::string_view kStateInsert =
    "INSERT INTO translation_state (project_id, locale, entry_key, state, origin, source_hash_at_translation, "
    "source_body_at_translation, target_hash, source_change_hash, target_change_hash, updated_at) VALUES ";
constexpr std::string_view kStateConflict =
    " ON CONFLICT (project_id, locale, entry_key) DO UPDATE SET state = excluded.state, "
    "source_hash_at_translation = excluded.source_hash_at_translation, "
    "source_body_at_translation = excluded.source_body_at_translation, target_hash = excluded.target_hash, "
    "source_change_hash = excluded.source_change_hash, target_change_hash = excluded.target_change_hash, "
    "updated_at = excluded.updated_at";

std::string state_insert_sql(std::size_t rows) {
  std::string sql(kStateInsert);
  for (std::size_t row = 0; row < rows; ++row) {
    const int first = 4 + static_cast<int>(row) * kStateParameters;
    sql += row == 0 ? "(" : ", (";
    sql += "?1, ?2, ?" + std::to_string(first) + ", ?" + std::to_string(first + 1) + ", 'import'";
    for (int i = 2; i < kStateParameters; ++i) sql += ", ?" + std::to_string(first + i);
    sql += ", ?3)";
  }
  sql += kStateConflict;
  return sql;
}

// Inserts the rows in their order (their rowids follow it): full batches in one multi-row
// statement each, since a statement per row is most of a first import's cost here.
Result<void> insert_states(Connection& connection, std::int64_t project_id, const std::string& locale,
                           std::int64_t now, std::vector<NewState>& rows) {
  static const std::string batch_sql = state_insert_sql(kStateBatch);
  static const std::string single_sql = state_insert_sql(1);
  std::size_t done = 0;
  while (done < rows.size()) {
    const std::size_t count = rows.size() - done >= kStateBatch ? kStateBatch : 1;
    LINGROVE_TRY_ASSIGN(auto insert, connection.prepare_cached(count == kStateBatch ? batch_sql : single_sql));
    // The rows' texts and hashes are the loaded rows', which outlive the statement's run.
    insert.bind(1, project_id).bind(2, locale).bind(3, now);
    for (std::size_t row = 0; row < count; ++row) {
      const NewState& state = rows[done + row];
      const int first = 4 + static_cast<int>(row) * kStateParameters;
      insert.bind_static(first, state.key).bind_static(first + 1, state.state).bind(first + 2, state.source_hash);
      if (state.source_body) {
        insert.bind_static(first + 3, *state.source_body);
      } else {
        insert.bind_null(first + 3);
      }
      insert.bind(first + 4, state.target_hash);
      for (const auto& [index, hash] : {std::pair{first + 5, state.source_change_hash},
                                        std::pair{first + 6, state.target_change_hash}}) {
        if (*hash) {
          insert.bind_blob_static(index, **hash);
        } else {
          insert.bind_null(index);
        }
      }
    }
    LINGROVE_TRY(insert.run());
    done += count;
  }
  rows.clear();
  return {};
}

}  // namespace

Result<StoredMessages> load_locale_messages(Connection& connection, std::int64_t project_id,
                                            const std::string& locale) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT entry_key, raw_body, semantic_hash, is_empty, last_change_hash FROM "
                                       "entries WHERE project_id = ?1 AND locale = ?2 AND entry_kind = 'message'"));
  select.bind(1, project_id).bind(2, locale);
  StoredMessages messages;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    StoredMessage message{select.column_text(1), select.column_int(2), select.column_int(3) != 0, std::nullopt};
    if (!select.column_is_null(4)) message.last_change_hash = select.column_blob(4);
    messages.insert_or_assign(select.column_text(0), std::move(message));
  }
  return messages;
}

Result<std::uint64_t> recompute_translation_state(Connection& connection, const ProjectRow& project,
                                                  const std::optional<std::set<std::string>>& locales) {
  const std::string source_locale = canonical_locale_text(project.source_locale);
  LINGROVE_TRY_ASSIGN(std::vector<std::string> targets, target_locales(connection, project.id, source_locale));
  std::erase_if(targets, [&](const std::string& locale) { return locales && !locales->contains(locale); });
  // A project with no target locale to recompute (one locale only) never reads its source rows.
  if (targets.empty()) return std::uint64_t{0};
  LocaleMessages source;
  LINGROVE_TRY(read_locale_messages(connection, project.id, source_locale, source));
  const std::int64_t now = now_ms();
  const std::string_view format = project.source_format == SourceFormat::Fluent ? "fluent" : "icu_v2";

  // Every side is in key (byte) order: the source, target and state rows are matched by one walk
  // each, and a locale's state rows are inserted, and later found again, in the order of their
  // primary key, so the writes walk the B-trees front to back.
  struct Pair {
    const MessageRow* from;
    const MessageRow* to;
  };
  std::vector<Pair> translated;
  std::vector<NewState> fresh;  // in key order
  std::uint64_t stale = 0;
  std::string memory;
  std::string unchanged;  // JSON array of the rowids whose values all stay
  for (const std::string& locale : targets) {
    LocaleMessages target;
    LINGROVE_TRY(read_locale_messages(connection, project.id, locale, target));
    Arena state_texts;
    LINGROVE_TRY_ASSIGN(const std::vector<StoredState> states,
                        load_states(connection, project.id, locale, state_texts));

    // Keys that left the source would count as translated and hide what is missing.
    {
      auto from = source.rows.begin();
      for (const StoredState& row : states) {
        while (from != source.rows.end() && from->key < row.key) ++from;
        if (from == source.rows.end() || from->key != row.key) {
          LINGROVE_TRY(delete_state(connection, project.id, locale, row.key));
        }
      }
    }

    translated.clear();
    unchanged.clear();
    fresh.clear();
    auto found = target.rows.cbegin();
    auto stored = states.cbegin();
    for (const MessageRow& from : source.rows) {
      const std::string_view key = from.key;
      while (found != target.rows.cend() && found->key < key) ++found;
      while (stored != states.cend() && stored->key < key) ++stored;
      const bool has_target = found != target.rows.cend() && found->key == key;
      const StoredState* row = stored != states.cend() && stored->key == key ? &*stored : nullptr;
      if (!has_target) {
        if (row != nullptr) {
          // The rows waiting go in first: a delete of the last row would hand its rowid on.
          LINGROVE_TRY(insert_states(connection, project.id, locale, now, fresh));
          LINGROVE_TRY(delete_state(connection, project.id, locale, key));
        }
        continue;
      }
      const MessageRow& to = *found;
      std::string_view state = "translated";
      if (to.is_empty || to.semantic_hash == from.semantic_hash) {
        state = "untranslated";
      } else if (row != nullptr && row->target_hash == to.semantic_hash &&
                 row->source_hash_at_translation != from.semantic_hash) {
        state = "stale";
      }
      if (state == "translated" && !status_text::is_white_space_only(from.raw_body)) {
        translated.push_back({&from, &to});
      }

      // Stale keeps the source it was translated from; the others take the current one.
      std::optional<std::int64_t> source_hash = from.semantic_hash;
      std::optional<std::string_view> source_body = from.raw_body;
      if (state == "stale") {
        ++stale;
        source_hash = row->source_hash_at_translation;
        source_body = row->source_body_at_translation;
      }

      if (row != nullptr) {
        const bool same_state = row->state == state;
        if (same_state && row->source_hash_at_translation == source_hash &&
            row->source_body_at_translation == source_body && row->target_hash == to.semantic_hash &&
            same_blob(row->source_change_hash, from.last_change_hash) &&
            same_blob(row->target_change_hash, to.last_change_hash)) {
          // Only its time moves, with every such row of the locale in one statement.
          unchanged += unchanged.empty() ? '[' : ',';
          unchanged += std::to_string(row->rowid);
          continue;
        }
        // An update that leaves `state` out of its columns leaves the state index alone.
        LINGROVE_TRY_ASSIGN(
            auto update,
            connection.prepare_cached(
                same_state ? "UPDATE translation_state SET source_hash_at_translation = ?2, "
                             "source_body_at_translation = ?3, target_hash = ?4, source_change_hash = ?5, "
                             "target_change_hash = ?6, updated_at = ?7 WHERE rowid = ?1"
                           : "UPDATE translation_state SET source_hash_at_translation = ?2, "
                             "source_body_at_translation = ?3, target_hash = ?4, source_change_hash = ?5, "
                             "target_change_hash = ?6, updated_at = ?7, state = ?8 WHERE rowid = ?1"));
        update.bind(1, row->rowid).bind(2, source_hash);
        if (source_body) {
          update.bind(3, *source_body);
        } else {
          update.bind_null(3);
        }
        update.bind(4, to.semantic_hash);
        bind_optional_blob(update, 5, from.last_change_hash);
        bind_optional_blob(update, 6, to.last_change_hash);
        update.bind(7, now);
        if (!same_state) update.bind(8, state);
        LINGROVE_TRY(update.run());
        continue;
      }

      fresh.push_back(
          {key, state, source_hash, source_body, to.semantic_hash, &from.last_change_hash, &to.last_change_hash});
    }
    LINGROVE_TRY(insert_states(connection, project.id, locale, now, fresh));

    if (!unchanged.empty()) {
      unchanged += ']';
      LINGROVE_TRY_ASSIGN(auto touch, connection.prepare_cached(
                                          "UPDATE translation_state SET updated_at = ?1 WHERE rowid IN "
                                          "(SELECT value FROM json_each(?2))"));
      touch.bind(1, now).bind(2, unchanged);
      LINGROVE_TRY(touch.run());
    }

    if (!translated.empty()) {
      // In the order of the memory's unique index (hash, then target text by bytes): new rows take
      // their ids in that order, so a later recompute's hits walk the table front to back too.
      // Keys that share a pair (the same text in several files) count once each against one
      // row, as the same number of single hits would.
      std::sort(translated.begin(), translated.end(), [](const Pair& a, const Pair& b) {
        if (a.from->semantic_hash != b.from->semantic_hash) return a.from->semantic_hash < b.from->semantic_hash;
        if (a.to->raw_body != b.to->raw_body) return a.to->raw_body < b.to->raw_body;
        return a.from->raw_body < b.from->raw_body;
      });
      memory.clear();
      for (std::size_t i = 0; i < translated.size();) {
        const Pair& pair = translated[i];
        std::size_t hits = 1;
        while (i + hits < translated.size() && translated[i + hits].from->semantic_hash == pair.from->semantic_hash &&
               translated[i + hits].to->raw_body == pair.to->raw_body) {
          ++hits;
        }
        i += hits;
        memory += memory.empty() ? '[' : ',';
        memory += '[';
        memory += std::to_string(pair.from->semantic_hash);
        memory += ',';
        append_json_string(memory, pair.from->raw_body);
        memory += ',';
        append_json_string(memory, pair.to->raw_body);
        memory += ',';
        memory += std::to_string(hits);
        memory += ']';
      }
      memory += ']';
      // One statement per locale: the memory's trigram index costs far less in multi-row inserts.
      LINGROVE_TRY_ASSIGN(
          auto remember,
          connection.prepare_cached(
              "INSERT INTO tm_segments (source_locale, target_locale, source_format, source_hash, source_text, "
              "target_text, origin, project_id, usage_count, last_used_at) SELECT ?1, ?2, ?3, value ->> 0, "
              "value ->> 1, value ->> 2, 'import', ?4, value ->> 3, ?5 FROM json_each(?6) WHERE true "
              "ON CONFLICT (source_locale, target_locale, source_format, source_hash, target_text) DO UPDATE SET "
              "usage_count = usage_count + excluded.usage_count, last_used_at = excluded.last_used_at"));
      remember.bind(1, source_locale).bind(2, locale).bind(3, format).bind(4, project.id).bind(5, now).bind(6, memory);
      LINGROVE_TRY(remember.run());
    }
  }
  return stale;
}

}  // namespace lingrove::db
