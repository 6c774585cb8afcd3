// Runs one import reader on an inline text and shows what it stored as one line per message,
// "locale key: comment | pattern", in the order of locales and messages.
#pragma once

#include <string>
#include <vector>

#include "importers/dispatch.h"
#include "importers/import_test_support.h"

namespace lingrove::import_testing {

using ReaderFunction = Result<void> (*)(const ReaderInput&, NamespaceCatalogs&, std::vector<Diagnostic>&);

struct ReaderRun {
  std::optional<CoreError> error;
  NamespaceCatalogs catalogs;
  std::vector<Diagnostic> warnings;
  std::vector<std::string> lines;
};

inline ReaderRun run_reader(ReaderFunction reader, std::string_view text, std::string_view locale = "en",
                            const std::filesystem::path& path = "in/messages.json") {
  ReaderRun run;
  const SharedPath file(path);
  const ReaderInput input{path, file, text, locale, SourceFormat::IcuV2};
  Result<void> result = reader(input, run.catalogs, run.warnings);
  if (!result) run.error = std::move(result).error();
  for (const auto& [locale_id, catalog] : run.catalogs) {
    for (const auto& [key, message] : catalog.messages) {
      run.lines.push_back(locale_id.to_string() + " " + key + ": " + message.comment.value_or("") + " | " +
                          (message.value ? describe(*message.value) : "<none>"));
    }
  }
  return run;
}

}  // namespace lingrove::import_testing
