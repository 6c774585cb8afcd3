// The core of `import`: every file read into catalogs per namespace and locale, the duplicate-key
// policy applied across namespaces, one source catalogue rendered per namespace and locale, the
// catalogs merged per locale, and the new project's configuration with a target per format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "importers/dispatch.h"
#include "importers/on_duplicate.h"
#include "model/diagnostic.h"
#include "model/ordered_map.h"
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

class ImportStaging;

struct ImportOptions {
  // Blank means "Imported Project".
  std::string name;
  // As given; canonicalised here.
  std::string source_locale;
  // The user named the source locale (rather than the scan proposing it): files that name no
  // source language of their own take it without a warning.
  bool source_locale_given = true;
  std::vector<ImportInput> files;
  // Per key: deduplicate keeping that namespace, or (none) prefix. The command line leaves it empty.
  OrderedMap<std::optional<std::string>> resolutions;
  SourceFormat source_format = SourceFormat::IcuV2;
  bool include_comments = true;
  bool add_targets = true;
  OnDuplicate on_duplicate = OnDuplicate::Deduplicate;
  // A large catalogue's text may come in parts (GeneratedSource::parts) instead of joined into one:
  // for a caller that only writes it out.
  bool text_in_parts = false;
  // For a caller that writes the project with write_imported_project: each catalogue is written
  // below this staging while it is rendered (when the staging can begin), and no text is kept.
  ImportStaging* staging = nullptr;
};

struct GeneratedSource {
  // Relative to the new project's directory: locales/{locale}/{namespace}.{mf2|ftl}.
  std::filesystem::path path;
  std::string text;
  // With ImportOptions::text_in_parts, the text of a catalogue made in several parts: they follow
  // one another in it, and `text` is empty.
  std::vector<std::string> parts = {};
  // Written below ImportOptions::staging already; `text` and `parts` are empty.
  bool staged = false;
  friend bool operator==(const GeneratedSource&, const GeneratedSource&) = default;
};

struct ImportedProject {
  LingroveConfig config;
  CompiledProject project;
  std::vector<GeneratedSource> files;
  // The readers' warnings, then the duplicate warnings, then those of rendering.
  std::vector<Diagnostic> warnings;
  std::vector<TargetFormat> formats;
};

Result<ImportedProject> build_imported_project(const ImportOptions& options);

// The default target of an imported format: id and output.
struct DefaultTarget {
  std::string_view id;
  std::string_view output;
};
DefaultTarget default_import_target(TargetFormat format);

}  // namespace lingrove
