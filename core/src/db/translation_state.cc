#include "db/translation_state.h"

#include "db/database.h"
#include "status/white_space.h"
#include "writers/json_writer.h"

namespace lingrove::db {
namespace {

struct StoredState {
  std::optional<std::int64_t> source_hash_at_translation;
  std::optional<std::string> source_body_at_translation;
  std::optional<std::int64_t> target_hash;
};

Result<std::unordered_map<std::string, StoredState>> load_states(Connection& connection, std::int64_t project_id,
                                                                 const std::string& locale) {
  LINGROVE_TRY_ASSIGN(auto select, connection.prepare_cached(
                                       "SELECT entry_key, source_hash_at_translation, source_body_at_translation, "
                                       "target_hash FROM translation_state WHERE project_id = ?1 AND locale = ?2"));
  select.bind(1, project_id).bind(2, locale);
  std::unordered_map<std::string, StoredState> states;
  while (true) {
    LINGROVE_TRY_ASSIGN(const bool row, select.step());
    if (!row) break;
    states.emplace(select.column_text(0), StoredState{select.column_optional_int(1), select.column_optional_text(2),
                                                      select.column_optional_int(3)});
  }
  return states;
}

void bind_optional_blob(Statement& statement, int index, const std::optional<std::vector<std::uint8_t>>& bytes) {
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
                          const std::string& key) {
  LINGROVE_TRY_ASSIGN(auto remove, connection.prepare_cached(
                                       "DELETE FROM translation_state WHERE project_id = ?1 AND locale = ?2 AND "
                                       "entry_key = ?3"));
  remove.bind(1, project_id).bind(2, locale).bind(3, key);
  return remove.run();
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
  LINGROVE_TRY_ASSIGN(const StoredMessages source, load_locale_messages(connection, project.id, source_locale));
  const std::int64_t now = now_ms();
  const std::string_view format = project.source_format == SourceFormat::Fluent ? "fluent" : "icu_v2";

  std::uint64_t stale = 0;
  std::string memory;
  for (const std::string& locale : targets) {
    LINGROVE_TRY_ASSIGN(const StoredMessages target, load_locale_messages(connection, project.id, locale));
    LINGROVE_TRY_ASSIGN(const auto states, load_states(connection, project.id, locale));

    // Keys that left the source would count as translated and hide what is missing.
    {
      LINGROVE_TRY_ASSIGN(auto prune, connection.prepare_cached(
                                          "DELETE FROM translation_state WHERE project_id = ?1 AND locale = ?2 AND "
                                          "entry_key NOT IN (SELECT entry_key FROM entries WHERE project_id = ?1 "
                                          "AND locale = ?3 AND entry_kind = 'message')"));
      prune.bind(1, project.id).bind(2, locale).bind(3, source_locale);
      LINGROVE_TRY(prune.run());
    }

    memory.clear();
    for (const auto& [key, from] : source) {
      const auto found = target.find(key);
      if (found == target.end()) {
        if (states.contains(key)) LINGROVE_TRY(delete_state(connection, project.id, locale, key));
        continue;
      }
      const StoredMessage& to = found->second;
      const auto stored = states.find(key);
      std::string_view state = "translated";
      if (to.is_empty || to.semantic_hash == from.semantic_hash) {
        state = "untranslated";
      } else if (stored != states.end() && stored->second.target_hash == to.semantic_hash &&
                 stored->second.source_hash_at_translation != from.semantic_hash) {
        state = "stale";
      }

      LINGROVE_TRY_ASSIGN(
          auto upsert,
          connection.prepare_cached(
              "INSERT INTO translation_state (project_id, locale, entry_key, state, origin, "
              "source_hash_at_translation, source_body_at_translation, target_hash, source_change_hash, "
              "target_change_hash, updated_at) VALUES (?1, ?2, ?3, ?4, 'import', ?5, ?6, ?7, ?8, ?9, ?10) "
              "ON CONFLICT (project_id, locale, entry_key) DO UPDATE SET state = excluded.state, "
              "source_hash_at_translation = excluded.source_hash_at_translation, "
              "source_body_at_translation = excluded.source_body_at_translation, target_hash = excluded.target_hash, "
              "source_change_hash = excluded.source_change_hash, target_change_hash = excluded.target_change_hash, "
              "updated_at = excluded.updated_at"));
      upsert.bind(1, project.id).bind(2, locale).bind(3, key).bind(4, state);
      if (state == "stale") {
        ++stale;
        upsert.bind(5, stored->second.source_hash_at_translation).bind(6, stored->second.source_body_at_translation);
      } else {
        upsert.bind(5, from.semantic_hash).bind(6, from.raw_body);
      }
      upsert.bind(7, to.semantic_hash);
      bind_optional_blob(upsert, 8, from.last_change_hash);
      bind_optional_blob(upsert, 9, to.last_change_hash);
      upsert.bind(10, now);
      LINGROVE_TRY(upsert.run());

      if (state == "translated" && !status_text::is_white_space_only(from.raw_body)) {
        memory += memory.empty() ? '[' : ',';
        memory += '[';
        memory += std::to_string(from.semantic_hash);
        memory += ',';
        append_json_string(memory, from.raw_body);
        memory += ',';
        append_json_string(memory, to.raw_body);
        memory += ']';
      }
    }

    if (!memory.empty()) {
      memory += ']';
      // One statement per locale: the memory's trigram index costs far less in multi-row inserts.
      LINGROVE_TRY_ASSIGN(
          auto remember,
          connection.prepare_cached(
              "INSERT INTO tm_segments (source_locale, target_locale, source_format, source_hash, source_text, "
              "target_text, origin, project_id, usage_count, last_used_at) SELECT ?1, ?2, ?3, value ->> 0, "
              "value ->> 1, value ->> 2, 'import', ?4, 1, ?5 FROM json_each(?6) WHERE true "
              "ON CONFLICT (source_locale, target_locale, source_format, source_hash, target_text) DO UPDATE SET "
              "usage_count = usage_count + 1, last_used_at = excluded.last_used_at"));
      remember.bind(1, source_locale).bind(2, locale).bind(3, format).bind(4, project.id).bind(5, now).bind(6, memory);
      LINGROVE_TRY(remember.run());
    }
  }
  return stale;
}

}  // namespace lingrove::db
