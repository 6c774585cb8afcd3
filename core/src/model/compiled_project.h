// The compiled project: every locale's sources read, parsed and merged; the read-only input of
// every emitter, of the bundle validation and of the status computation. Also the record an
// emitter hands back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/diagnostic.h"
#include "model/locale_id.h"
#include "model/model.h"
#include "model/ordered_map.h"
#include "model/target_format.h"

namespace lingrove {

// One catalogue file as read by the compiler.
struct SourceFile {
  std::filesystem::path path;
  std::string text;
};

// One id defined twice in one locale, within one file or across files.
struct LocaleDuplicate {
  std::optional<std::filesystem::path> first_file;
  std::optional<std::uint64_t> first_line;
  std::optional<std::uint64_t> first_column;
  std::optional<std::filesystem::path> second_file;
  std::optional<std::uint64_t> second_line;
  std::optional<std::uint64_t> second_column;
  std::string locale;
  std::string key;
};

// One locale's sources, read, parsed and merged.
struct LocaleSources {
  std::vector<std::filesystem::path> files;
  std::vector<SourceFile> sources;
  OrderedMap<Message> messages;
  OrderedMap<Term> terms;
  std::vector<std::string> resource_comments;
  std::vector<LocaleDuplicate> duplicates;
  LocaleId locale;
  SourceFormat source_format = SourceFormat::IcuV2;
};

using LocaleMap = InsertionOrderedMap<LocaleId, LocaleSources, LocaleIdHash>;

struct CompiledProject {
  // One entry per configured locale, in the order of the project's locale list.
  LocaleMap locales;
  std::vector<Diagnostic> diagnostics;
  LocaleId source_locale;
  SourceFormat source_format = SourceFormat::IcuV2;
};

LocaleSources new_locale_sources(LocaleId locale, SourceFormat source_format);

// One output file of an emitter, relative to the target's output.
struct EmittedFile {
  std::filesystem::path path;
  std::string contents;
};

// What one emitter returns for one target.
struct TargetOutput {
  std::string target_id;
  std::vector<EmittedFile> files;
  std::vector<Diagnostic> diagnostics;
  TargetFormat format = TargetFormat::Fluent;
};

}  // namespace lingrove
