// The compiler: a project's catalogues read and parsed into one CompiledProject, then every
// configured target emitted from it into a BuildReport. Nothing here writes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "config/config.h"
#include "model/diagnostic.h"
#include "model/result.h"
#include "status/status.h"

namespace lingrove {

// The log target of the compiler's events ("parsing source" at debug level, one per file).
inline constexpr std::string_view kCompilerLogTarget = "lingrove_core::compiler";

// A project's source files grouped by locale text, in ascending byte order of that text.
using GroupedSources = std::map<std::string, std::vector<SourceFile>, std::less<>>;

// What the compiled project keeps of each source file's text once the file is parsed.
enum class SourceTexts : std::uint8_t {
  // LocaleSources::sources holds every file's whole text.
  Keep,
  // Each file's text is freed as soon as its parse and its locale's checks no longer read it:
  // LocaleSources::sources keeps the paths, with empty texts. For callers that read only the
  // merged messages (a build), which would otherwise hold the sources' size again in memory.
  Release,
};

// Discovers the project's sources, reads each as UTF-8 (the reads run on the blocking pool) and
// parses them. The first file that cannot be read, or is not UTF-8, ends it with Io; problems
// inside the catalogues become diagnostics of the result.
Result<CompiledProject> compile_project(const std::filesystem::path& project_root, const LingroveConfig& config,
                                        SourceTexts texts = SourceTexts::Keep);

// Parses and merges every configured locale's files; a locale missing from `grouped` has none.
// Fails only with InvalidLocale, for the source locale first, then for the configured locales.
Result<CompiledProject> parse_sources(const ProjectConfig& project, GroupedSources grouped,
                                      SourceTexts texts = SourceTexts::Keep);

// Records an id defined twice in one locale: an E002 error at the later definition, and a
// LocaleDuplicate in the locale's record.
void report_duplicate_key(LocaleSources& record, std::vector<Diagnostic>& diagnostics, std::string_view locale,
                          std::string_view key, SourcePosition first, SourcePosition second);

struct BuildReport {
  std::string project_name;
  // As written in the project file, not canonicalised.
  std::string source_locale;
  std::vector<std::string> locales;
  // The compile diagnostics; each target's own are in target_diagnostics.
  std::vector<Diagnostic> diagnostics;
  std::vector<TargetOutput> targets;
  // The diagnostics of targets[i], held compactly: emit_targets moves each target's list here as
  // soon as its emitter returns, leaving the output's own list empty. Anything in an output's list
  // counts after its compact list (a report assembled or changed by hand).
  std::vector<DiagnosticList> target_diagnostics;
  StatusReport status;
};

// Every diagnostic of a report in order: the compile diagnostics, then each target's in target
// order. Each is made up on access from where it is held; nothing is copied in advance.
class DiagnosticsView {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Diagnostic;
    using difference_type = std::ptrdiff_t;
    using reference = Diagnostic;

    iterator() = default;
    Diagnostic operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.part_ == b.part_ && a.index_ == b.index_;
    }

   private:
    friend class DiagnosticsView;
    iterator(const BuildReport* report, std::size_t part);
    std::size_t part_size() const;
    void settle();

    const BuildReport* report_ = nullptr;
    // 0 for the compile diagnostics; for target i, 1 + 2i for its compact list and 2 + 2i for its
    // output's own; 1 + 2 * targets.size() at the end.
    std::size_t part_ = 0;
    std::size_t index_ = 0;
  };

  explicit DiagnosticsView(const BuildReport& report) : report_(&report) {}
  iterator begin() const { return iterator(report_, 0); }
  iterator end() const { return iterator(report_, 1 + 2 * report_->targets.size()); }
  std::size_t size() const;

 private:
  const BuildReport* report_;
};

DiagnosticsView all_diagnostics(const BuildReport& report);
std::size_t error_count(const BuildReport& report);
std::size_t warning_count(const BuildReport& report);
// Any error fails a build; in strict mode any warning does too.
bool has_blocking_diagnostics(const BuildReport& report, bool strict);

// Emits every configured target, or only the first whose id equals `target_filter` byte for byte
// (TargetNotFound when none does), then computes the per-locale status. The first emitter error
// ends it and no later emitter runs.
Result<BuildReport> emit_targets(const LingroveConfig& config, const CompiledProject& compiled,
                                 std::optional<std::string_view> target_filter, const StatusKeyFilter& key_filter);

class StagedOutputs;

// As above; each target's files are also handed to `staged` as soon as its emitter finishes, so
// that they can go to disk while the other targets are still being emitted. Without a key filter
// no status is computed and the report's is left empty: the build command, which never shows it,
// spares itself a pass over every locale.
Result<BuildReport> emit_targets(const LingroveConfig& config, const CompiledProject& compiled,
                                 std::optional<std::string_view> target_filter, const StatusKeyFilter* key_filter,
                                 StagedOutputs* staged);

// Runs the emitter of the target's format. An emitted path that is absolute or climbs out with
// ".." fails here, before anything could be written.
Result<TargetOutput> emit_target(const CompiledProject& compiled, const TargetConfig& target);

// Replaces the extension of every emitted file's name (L.yaml becomes L.neon).
void replace_file_extensions(TargetOutput& output, std::string_view extension);

}  // namespace lingrove
