// Storing CRDT documents in the translation database: a snapshot (full save) per document plus a
// log of changes, one row per committed change. The snapshot is rewritten on every 64th logged
// change; change rows are never deleted, and loading applies them all on top of the snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/catalog_doc.h"
#include "db/sqlite.h"
#include "model/result.h"

namespace lingrove::db {

struct LocaleDoc {
  CatalogDocument doc;
  std::int64_t doc_id = 0;
  std::int64_t change_count = 0;
};

struct DocSnapshot {
  std::vector<std::uint8_t> doc_snapshot;
  std::vector<std::uint8_t> heads;  // 32 bytes per head, ascending, no separator
};

struct DocChange {
  crdt::ChangeHash change_hash{};
  std::vector<std::uint8_t> change_bytes;  // exactly the new change chunk
  std::vector<std::uint8_t> heads;
  std::string actor_id;  // lower-case hexadecimal
};

// A snapshot is rewritten when the count of changes logged since the last one would pass this.
inline constexpr std::int64_t kChangesPerSnapshot = 63;

// A `change_count` as read from a document row. The column is only ever written as 0..63; any
// other value (a damaged or foreign row) reads as 63, so the next logged change writes a fresh
// snapshot and the count starts again from 0 instead of overflowing.
std::int64_t stored_change_count(std::int64_t column_value);
// Whether logging one more change after `change_count` rewrites the snapshot.
bool snapshot_due(std::int64_t change_count);

Result<LocaleDoc> load_or_create_locale_doc(Connection& connection, std::int64_t project_id, const std::string& locale,
                                            bool source_is_fluent);

// Commits the document's open transaction and logs it; none when there was nothing to commit.
// The change row and the document row are written in one transaction.
Result<std::optional<crdt::ChangeHash>> persist_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                                  crdt::Document& doc, std::int64_t change_count,
                                                                  const std::optional<std::string>& author_person_id,
                                                                  const std::optional<std::string>& author_label,
                                                                  const std::optional<std::string>& message);

// The logging half of `persist_locale_doc_change`, for a change committed earlier (documents of
// several locales can be edited and committed at once, off the connection's thread).
Result<std::optional<crdt::ChangeHash>> log_locale_doc_change(Connection& connection, std::int64_t doc_id,
                                                              crdt::Document& doc, std::int64_t change_count,
                                                              const DocChange& change,
                                                              const std::optional<std::string>& author_person_id,
                                                              const std::optional<std::string>& author_label,
                                                              const std::optional<std::string>& message);

DocSnapshot save_doc_snapshot(crdt::Document& doc);
std::optional<DocChange> commit_doc_change(crdt::Document& doc, const std::optional<std::string>& message);
Result<crdt::Document> load_doc_with_changes(const std::vector<std::uint8_t>& snapshot,
                                             const std::vector<std::vector<std::uint8_t>>& changes);

std::vector<std::uint8_t> heads_blob(const crdt::Document& doc);
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace lingrove::db
