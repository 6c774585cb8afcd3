// Translation state per (project, target locale, message key), derived from the `entries` rows
// after a sync, and the cross-project translation memory fed by translated pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "db/project_rows.h"
#include "db/sqlite.h"
#include "model/result.h"

namespace lingrove::db {

struct StoredMessage {
  std::string raw_body;
  std::int64_t semantic_hash = 0;
  bool is_empty = false;
  std::optional<std::vector<std::uint8_t>> last_change_hash;
};

using StoredMessages = std::unordered_map<std::string, StoredMessage>;

Result<StoredMessages> load_locale_messages(Connection& connection, std::int64_t project_id,
                                            const std::string& locale);

// Recomputes every target locale, or only those of `locales`; returns the number of rows written
// "stale". Locales are compared in their canonical text.
Result<std::uint64_t> recompute_translation_state(Connection& connection, const ProjectRow& project,
                                                  const std::optional<std::set<std::string>>& locales);

}  // namespace lingrove::db
