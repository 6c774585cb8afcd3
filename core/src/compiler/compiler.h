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

// Discovers the project's sources, reads each as UTF-8 (the reads run on the blocking pool) and
// parses them. The first file that cannot be read, or is not UTF-8, ends it with Io; problems
// inside the catalogues become diagnostics of the result.
Result<CompiledProject> compile_project(const std::filesystem::path& project_root, const LingroveConfig& config);

// Parses and merges every configured locale's files; a locale missing from `grouped` has none.
// Fails only with InvalidLocale, for the source locale first, then for the configured locales.
Result<CompiledProject> parse_sources(const ProjectConfig& project, GroupedSources grouped);

// Records an id defined twice in one locale: an E002 error at the later definition, and a
// LocaleDuplicate in the locale's record.
void report_duplicate_key(LocaleSources& record, std::vector<Diagnostic>& diagnostics, std::string_view locale,
                          std::string_view key, SourcePosition first, SourcePosition second);

struct BuildReport {
  std::string project_name;
  // As written in the project file, not canonicalised.
  std::string source_locale;
  std::vector<std::string> locales;
  // The compile diagnostics; each target's own are in its output.
  std::vector<Diagnostic> diagnostics;
  std::vector<TargetOutput> targets;
  StatusReport status;
  // The errors among all diagnostics, counted by emit_targets as each target's list came in, and
  // how many diagnostics that count covers: error_count trusts it while the lists keep that size
  // and counts again otherwise (a report assembled or changed by hand).
  std::size_t counted_errors = 0;
  std::size_t counted_diagnostics = static_cast<std::size_t>(-1);
};

// Every diagnostic of a report without copying any: the compile diagnostics, then each target's
// in target order.
class DiagnosticsView {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Diagnostic;
    using difference_type = std::ptrdiff_t;
    using pointer = const Diagnostic*;
    using reference = const Diagnostic&;

    iterator() = default;
    reference operator*() const { return (*list_)[index_]; }
    pointer operator->() const { return &(*list_)[index_]; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) {
      return a.target_ == b.target_ && a.index_ == b.index_;
    }

   private:
    friend class DiagnosticsView;
    iterator(const BuildReport* report, std::size_t target);
    void settle();

    const BuildReport* report_ = nullptr;
    // 0 for the compile diagnostics, 1 + i for target i; targets.size() + 1 at the end.
    std::size_t target_ = 0;
    std::size_t index_ = 0;
    const std::vector<Diagnostic>* list_ = nullptr;
  };

  explicit DiagnosticsView(const BuildReport& report) : report_(&report) {}
  iterator begin() const { return iterator(report_, 0); }
  iterator end() const { return iterator(report_, report_->targets.size() + 1); }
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
// that they can go to disk while the other targets are still being emitted.
Result<BuildReport> emit_targets(const LingroveConfig& config, const CompiledProject& compiled,
                                 std::optional<std::string_view> target_filter, const StatusKeyFilter& key_filter,
                                 StagedOutputs* staged);

// Runs the emitter of the target's format. An emitted path that is absolute or climbs out with
// ".." fails here, before anything could be written.
Result<TargetOutput> emit_target(const CompiledProject& compiled, const TargetConfig& target);

// Replaces the extension of every emitted file's name (L.yaml becomes L.neon).
void replace_file_extensions(TargetOutput& output, std::string_view extension);

}  // namespace lingrove
