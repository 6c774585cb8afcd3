// Runs one import reader on a text in memory and shows what it stored, one line per message:
// "key = <pattern> # comment", for the readers' unit tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "importers/dispatch.h"
#include "importers/import_test_support.h"

namespace lingrove::text_import_testing {

using import_testing::describe;

using ReaderFunction = Result<void> (*)(const ReaderInput&, NamespaceCatalogs&, std::vector<Diagnostic>&);

struct ReaderRun {
  Result<void> result;
  NamespaceCatalogs catalogs;
  std::vector<Diagnostic> warnings;

  // The locales read, in order.
  std::vector<std::string> locales() const {
    std::vector<std::string> out;
    for (const auto& [locale, catalog] : catalogs) out.push_back(locale.to_string());
    return out;
  }

  // Every message of the locale (the first one read when empty).
  std::vector<std::string> lines(std::string_view locale = {}) const {
    std::vector<std::string> out;
    for (const auto& [id, catalog] : catalogs) {
      if (!locale.empty() && id.to_string() != locale) continue;
      for (const auto& [key, message] : catalog.messages) {
        std::string line = key + " = " + (message.value ? describe(*message.value) : std::string("<none>"));
        if (message.comment) line.append(" # ").append(*message.comment);
        out.push_back(std::move(line));
      }
      break;
    }
    return out;
  }
};

inline ReaderRun run_reader(ReaderFunction reader, std::string_view text, std::string_view locale = "en",
                            const std::filesystem::path& path = "messages.txt") {
  ReaderRun run{Result<void>{}, {}, {}};
  const SharedPath file(path);
  const ReaderInput input{path, file, text, locale, SourceFormat::IcuV2};
  run.result = reader(input, run.catalogs, run.warnings);
  return run;
}

}  // namespace lingrove::text_import_testing
