#include "compiler/compiler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "compiler/discovery.h"
#include "emitters/platform/android.h"
#include "emitters/web/angular_translate.h"
#include "emitters/apple/apple.h"
#include "emitters/compact_diagnostics.h"
#include "emitters/web/chrome_json.h"
#include "emitters/emitters.h"
#include "emitters/locale_files.h"
#include "emitters/web/flutter_arb.h"
#include "emitters/web/i18next.h"
#include "emitters/web/laravel.h"
#include "emitters/web/next_intl.h"
#include "emitters/platform/platform_emitters.h"
#include "emitters/web/react_intl.h"
#include "emitters/shared_flat_cache.h"
#include "emitters/web/vue_i18n.h"
#include "compiler/output.h"
#include "runtime/allocator.h"
#include "runtime/runtime.h"
#include "compiler/source_parser.h"
#include "compiler/source_ranges.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

CoreError errno_error(const std::filesystem::path& path, int error) {
  return CoreError::io(path, std::error_code(error, std::system_category()));
}

// Large texts are checked in pieces side by side. A piece starts at the first byte at or after
// its nominal start that does not continue a sequence (at most three further on in valid text),
// so every valid sequence lies within one piece; in invalid text some piece is invalid too.
constexpr std::size_t kUtf8PieceBytes = 256 * 1024;

bool is_valid_utf8_text(std::string_view text) {
  if (text.size() < 2 * kUtf8PieceBytes) return is_valid_utf8(text);
  std::vector<std::size_t> starts{0};
  for (std::size_t at = kUtf8PieceBytes; at < text.size(); at += kUtf8PieceBytes) {
    std::size_t start = at;
    for (int i = 0; i < 3 && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++i) {
      ++start;
    }
    starts.push_back(start);
  }
  starts.push_back(text.size());
  std::atomic<bool> valid{true};
  parallel_for(starts.size() - 1, [&](std::size_t i) {
    if (!is_valid_utf8(text.substr(starts[i], starts[i + 1] - starts[i]))) valid.store(false, std::memory_order_relaxed);
  });
  return valid.load();
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error(path, errno);
  // Read straight into the text, as large as the file was when it was opened; a file that grows
  // meanwhile is read on to its end.
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  char buffer[1 << 16];
  for (;;) {
    const bool into_text = filled < text.size();
    char* to = into_text ? text.data() + filled : buffer;
    const std::size_t room = into_text ? text.size() - filled : sizeof buffer;
    const ssize_t n = ::read(fd, to, room);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return errno_error(path, error);
    }
    if (into_text) {
      filled += static_cast<std::size_t>(n);
    } else {
      text.append(buffer, static_cast<std::size_t>(n));
      filled = text.size();
    }
  }
  ::close(fd);
  text.resize(filled);
  if (!is_valid_utf8_text(text)) return CoreError::io(path, "stream did not contain valid UTF-8");
  return text;
}

struct ReadSlot {
  const std::filesystem::path* path = nullptr;
  std::string text;
  std::optional<CoreError> error;
};

// Reads every file on the blocking pool and reports the first failure in the given order, so the
// outcome does not depend on which read finishes first.
Result<void> read_all(std::vector<ReadSlot>& slots) {
  parallel_for(slots.size(), [&slots](std::size_t i) {
    ReadSlot& slot = slots[i];
    try {
      auto text = read_utf8_file(*slot.path);
      if (text) {
        slot.text = std::move(*text);
      } else {
        slot.error = std::move(text).error();
      }
    } catch (const std::bad_alloc&) {
      throw;  // out of memory ends the command as such
    } catch (const std::exception& e) {
      slot.error = CoreError::io(*slot.path, fmt::format("reading task failed: {}", e.what()));
    }
  });
  for (ReadSlot& slot : slots) {
    if (slot.error) return std::move(*slot.error);
  }
  return {};
}

Result<CompiledProject> parse_grouped(const ProjectConfig& project, GroupedSources grouped, bool known_valid_utf8,
                                      SourceTexts keep);

SourcePosition position_of(const Message& message) { return {message.line, message.column, message.file}; }

// Folds one file's parse into its locale, reporting what the file and the merge find in the order
// a sequential parse meets it.
void merge_parsed(LocaleSources& record, ParseOutput& parsed, std::string_view locale,
                  std::vector<Diagnostic>& diagnostics) {
  std::move(parsed.diagnostics.begin(), parsed.diagnostics.end(), std::back_inserter(diagnostics));
  Resource& resource = parsed.resource;
  std::move(resource.resource_comments.begin(), resource.resource_comments.end(),
            std::back_inserter(record.resource_comments));
  for (DuplicateEntry& duplicate : resource.duplicates) {
    report_duplicate_key(record, diagnostics, locale, duplicate.id,
                         {duplicate.first_line, duplicate.first_column, std::move(duplicate.first_file)},
                         {duplicate.second_line, duplicate.second_column, std::move(duplicate.second_file)});
  }
  // A locale's first file (often its only one) hands over its maps whole.
  if (record.terms.empty()) {
    record.terms = std::move(resource.terms);
  } else {
    for (auto& [id, term] : resource.terms) record.terms.insert_or_assign(std::move(id), std::move(term));
  }
  if (record.messages.empty()) {
    record.messages = std::move(resource.messages);
    return;
  }
  for (auto& [id, message] : resource.messages) {
    if (const Message* earlier = record.messages.find(id)) {
      report_duplicate_key(record, diagnostics, locale, id, position_of(*earlier), position_of(message));
    }
    record.messages.insert_or_assign(std::move(id), std::move(message));
  }
}

}  // namespace

Result<CompiledProject> compile_project(const std::filesystem::path& project_root, const LingroveConfig& config,
                                        SourceTexts texts) {
  LINGROVE_TRY_ASSIGN(SourceSet set, discover_sources(project_root, config.project));
  std::vector<ReadSlot> slots;
  for (const auto& [locale, paths] : set) {
    for (const auto& path : paths) slots.push_back({&path, {}, {}});
  }
  LINGROVE_TRY(read_all(slots));

  GroupedSources grouped;
  std::size_t next = 0;
  for (const auto& [locale, paths] : set) {
    std::vector<SourceFile> files;
    files.reserve(paths.size());
    for (const auto& path : paths) files.push_back({path, std::move(slots[next++].text)});
    grouped.insert_or_assign(locale.to_string(), std::move(files));
  }
  return parse_grouped(config.project, std::move(grouped), true, texts);
}

void report_duplicate_key(LocaleSources& record, std::vector<Diagnostic>& diagnostics, std::string_view locale,
                          std::string_view key, SourcePosition first, SourcePosition second) {
  Diagnostic d = Diagnostic::error(DiagnosticCode::BundleValidation,
                                   fmt::format("duplicate message key '{}' in locale '{}'", key, locale));
  d.locale = std::string(locale);
  d.message_id = std::string(key);
  d.file = second.file;
  d.line = second.line;
  d.column = second.column;
  diagnostics.push_back(std::move(d));

  LocaleDuplicate duplicate;
  duplicate.first_file = std::move(first.file);
  duplicate.first_line = first.line;
  duplicate.first_column = first.column;
  duplicate.second_file = std::move(second.file);
  duplicate.second_line = second.line;
  duplicate.second_column = second.column;
  duplicate.locale = std::string(locale);
  duplicate.key = std::string(key);
  record.duplicates.push_back(std::move(duplicate));
}


namespace {

// Frees a text's memory, not only its contents.
void release_text(std::string& text) { std::string().swap(text); }

// parse_sources; `known_valid_utf8` when every text was checked as it was read.
Result<CompiledProject> parse_grouped(const ProjectConfig& project, GroupedSources grouped, bool known_valid_utf8,
                                      SourceTexts keep) {
  LINGROVE_TRY_ASSIGN(LocaleId source_locale, parse_locale_id(project.source_locale));
  std::vector<LocaleId> locales;
  locales.reserve(project.locales.size());
  for (const std::string& tag : project.locales) {
    LINGROVE_TRY_ASSIGN(LocaleId locale, parse_locale_id(tag));
    locales.push_back(std::move(locale));
  }

  const SourceParser& parser = source_parser_for(project.source_format);
  const auto logger = spdlog::get(std::string(kCompilerLogTarget));
  const bool log_debug = logger && logger->should_log(spdlog::level::debug);
  const std::string_view format_name = source_format_log_name(project.source_format);

  // A locale listed twice is parsed twice; only its last pass may take the texts out of `grouped`.
  std::vector<std::string> texts;
  texts.reserve(locales.size());
  std::unordered_map<std::string, std::size_t> last_pass;
  for (std::size_t i = 0; i < locales.size(); ++i) {
    texts.push_back(locales[i].to_string());
    last_pass[texts.back()] = i;
  }

  // Each pass gets its texts first, so the parses below only read them.
  std::vector<LocaleSources> records;
  records.reserve(locales.size());
  for (std::size_t i = 0; i < locales.size(); ++i) {
    const std::string& text = texts[i];
    LocaleSources& record = records.emplace_back(new_locale_sources(locales[i], project.source_format));
    auto found = grouped.find(text);
    if (found == grouped.end()) continue;
    const bool take = last_pass[text] == i;
    record.files.reserve(found->second.size());
    record.sources.reserve(found->second.size());
    for (SourceFile& file : found->second) {
      if (log_debug) logger->debug("parsing source locale={} format={} file={}", text, format_name, file.path.string());
      record.files.push_back(file.path);
      record.sources.push_back(take ? std::move(file) : file);
    }
  }

  // Every file parses on its own; then each locale folds its files together in order and is
  // checked as a whole. The diagnostics are gathered per locale and joined in locale order, so
  // the report is the one a sequential parse gives.
  std::vector<std::pair<std::size_t, std::size_t>> files;  // (pass, file)
  std::vector<std::vector<ParseOutput>> parsed(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    parsed[i].resize(records[i].sources.size());
    for (std::size_t f = 0; f < records[i].sources.size(); ++f) files.emplace_back(i, f);
  }
  // Large files are cut into ranges so that the pool has some four pieces of work per thread; a
  // project whose files already give it that much is cut no finer than it needs.
  std::size_t source_bytes = 0;
  for (const auto& [i, f] : files) source_bytes += records[i].sources[f].text.size();
  const std::size_t range_bytes =
      std::max(kParseRangeBytes, source_bytes / (4 * BlockingPool::global().thread_count()));
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& [i, f] : files) paths.push_back(records[i].sources[f].path.string());
  std::vector<SourceText> sources;
  sources.reserve(files.size());
  for (std::size_t n = 0; n < files.size(); ++n) {
    const auto [i, f] = files[n];
    sources.push_back({records[i].sources[f].text, paths[n], texts[i]});
  }
  // A file whose output views nothing of its text frees it as soon as it is read; the others
  // once their locale is checked.
  const bool release = keep == SourceTexts::Release;
  TextReading reading;
  reading.known_valid_utf8 = known_valid_utf8;
  if (release) {
    reading.discard_read_ranges = true;
    reading.parsed = [&records, &files](std::size_t n, const ParseOutput& output) {
      if (!output.defined.empty()) return;
      const auto [i, f] = files[n];
      release_text(records[i].sources[f].text);
    };
  }
  std::vector<ParseOutput> outputs = parse_source_texts(parser, sources, range_bytes, reading);
  for (std::size_t n = 0; n < files.size(); ++n) {
    const auto [i, f] = files[n];
    parsed[i][f] = std::move(outputs[n]);
  }
  std::vector<ParseOutput>().swap(outputs);

  std::vector<std::vector<Diagnostic>> locale_diagnostics(records.size());
  parallel_for(records.size(), [&](std::size_t i) {
    LocaleSources& record = records[i];
    std::vector<Diagnostic>& diagnostics = locale_diagnostics[i];
    for (ParseOutput& output : parsed[i]) merge_parsed(record, output, texts[i], diagnostics);
    // The texts stay where the parse saw them until the locale is checked.
    std::vector<Diagnostic> checked = parser.validate_parsed(record.locale, record, parsed[i]);
    parsed[i].clear();
    if (release) {
      for (SourceFile& file : record.sources) release_text(file.text);
    }
    std::move(checked.begin(), checked.end(), std::back_inserter(diagnostics));
  });

  CompiledProject compiled;
  compiled.source_locale = std::move(source_locale);
  compiled.source_format = project.source_format;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::move(locale_diagnostics[i].begin(), locale_diagnostics[i].end(), std::back_inserter(compiled.diagnostics));
    compiled.locales.insert_or_assign(std::move(locales[i]), std::move(records[i]));
  }
  return compiled;
}

}  // namespace

Result<CompiledProject> parse_sources(const ProjectConfig& project, GroupedSources grouped, SourceTexts texts) {
  return parse_grouped(project, std::move(grouped), false, texts);
}

DiagnosticsView::iterator::iterator(const BuildReport* report, std::size_t part) : report_(report), part_(part) {
  settle();
}

std::size_t DiagnosticsView::iterator::part_size() const {
  if (part_ == 0) return report_->diagnostics.size();
  const std::size_t target = (part_ - 1) / 2;
  if (part_ % 2 == 1) {
    return target < report_->target_diagnostics.size() ? report_->target_diagnostics[target].size() : 0;
  }
  return report_->targets[target].diagnostics.size();
}

void DiagnosticsView::iterator::settle() {
  const std::size_t parts = 1 + 2 * report_->targets.size();
  while (part_ < parts && index_ >= part_size()) {
    ++part_;
    index_ = 0;
  }
}

Diagnostic DiagnosticsView::iterator::operator*() const {
  if (part_ == 0) return report_->diagnostics[index_];
  const std::size_t target = (part_ - 1) / 2;
  if (part_ % 2 == 1) return report_->target_diagnostics[target][index_];
  return report_->targets[target].diagnostics[index_];
}

DiagnosticsView::iterator& DiagnosticsView::iterator::operator++() {
  ++index_;
  settle();
  return *this;
}

std::size_t DiagnosticsView::size() const {
  std::size_t total = report_->diagnostics.size();
  for (const DiagnosticList& list : report_->target_diagnostics) total += list.size();
  for (const TargetOutput& output : report_->targets) total += output.diagnostics.size();
  return total;
}

DiagnosticsView all_diagnostics(const BuildReport& report) { return DiagnosticsView(report); }

std::size_t error_count(const BuildReport& report) {
  std::size_t errors = count_errors(report.diagnostics);
  for (const DiagnosticList& list : report.target_diagnostics) errors += list.error_count();
  for (const TargetOutput& output : report.targets) errors += count_errors(output.diagnostics);
  return errors;
}

std::size_t warning_count(const BuildReport& report) { return all_diagnostics(report).size() - error_count(report); }

bool has_blocking_diagnostics(const BuildReport& report, bool strict) {
  return error_count(report) > 0 || (strict && warning_count(report) > 0);
}

namespace {

// Formats whose emitters are not part of this build fail loudly rather than emit nothing.

}  // namespace

Result<TargetOutput> emit_target(const CompiledProject& compiled, const TargetConfig& target) {
  TargetOutput output;
  switch (target.format) {
    case TargetFormat::Fluent:
      output = emit_fluent(compiled, target);
      break;
    case TargetFormat::RustKeys:
      output = emit_rust_keys(compiled, target);
      break;
    case TargetFormat::IcuV1: {
      LINGROVE_TRY_ASSIGN(output, emit_icu(compiled, target, 1));
      break;
    }
    case TargetFormat::IcuV2: {
      LINGROVE_TRY_ASSIGN(output, emit_icu(compiled, target, 2));
      break;
    }
    case TargetFormat::XliffV1: {
      LINGROVE_TRY_ASSIGN(output, emit_xliff_v1(compiled, target));
      break;
    }
    case TargetFormat::XliffV2: {
      LINGROVE_TRY_ASSIGN(output, emit_xliff2(compiled, target, "2.0", TargetFormat::XliffV2));
      break;
    }
    case TargetFormat::XliffV21: {
      LINGROVE_TRY_ASSIGN(output, emit_xliff2(compiled, target, "2.1", TargetFormat::XliffV21));
      break;
    }
    case TargetFormat::XliffV22: {
      LINGROVE_TRY_ASSIGN(output, emit_xliff2(compiled, target, "2.2", TargetFormat::XliffV22));
      break;
    }
    case TargetFormat::QtTsId: {
      LINGROVE_TRY_ASSIGN(output, emit_qt_ts(compiled, target, QtTsVariant::IdBased));
      break;
    }
    case TargetFormat::QtTsContext: {
      LINGROVE_TRY_ASSIGN(output, emit_qt_ts(compiled, target, QtTsVariant::ContextBased));
      break;
    }
    case TargetFormat::AppleXcstrings: {
      LINGROVE_TRY_ASSIGN(output, emit_apple_xcstrings(compiled, target));
      break;
    }
    case TargetFormat::AppleStrings: {
      LINGROVE_TRY_ASSIGN(output, emit_apple_strings(compiled, target));
      break;
    }
    case TargetFormat::AppleXcloc: {
      LINGROVE_TRY_ASSIGN(output, emit_apple_xcloc(compiled, target));
      break;
    }
    case TargetFormat::ApplePlist: {
      LINGROVE_TRY_ASSIGN(output, emit_apple_plist(compiled, target));
      break;
    }
    case TargetFormat::GettextPo: {
      LINGROVE_TRY_ASSIGN(output, emit_gettext_po(compiled, target));
      break;
    }
    case TargetFormat::GettextPot: {
      LINGROVE_TRY_ASSIGN(output, emit_gettext_pot(compiled, target));
      break;
    }
    case TargetFormat::JavaProperties:
      output = emit_java_properties(compiled, target);
      break;
    case TargetFormat::Toml:
      output = emit_toml(compiled, target);
      break;
    case TargetFormat::Csv: {
      LINGROVE_TRY_ASSIGN(output, emit_csv(compiled, target, ','));
      break;
    }
    case TargetFormat::Tsv: {
      LINGROVE_TRY_ASSIGN(output, emit_csv(compiled, target, '\t'));
      break;
    }
    case TargetFormat::Yaml:
      output = emit_yaml(compiled, target, false);
      break;
    case TargetFormat::RubyI18n:
      output = emit_yaml(compiled, target, true);
      break;
    // nette_neon has no emitter of its own: it is the YAML one followed by
    // replace_file_extensions(output, "neon").
    case TargetFormat::NetteNeon:
      output = emit_yaml(compiled, target, false);
      replace_file_extensions(output, "neon");
      break;
    case TargetFormat::GoI18nJson: {
      LINGROVE_TRY_ASSIGN(output, emit_go_i18n(compiled, target, GoI18nFlavour::Json));
      break;
    }
    case TargetFormat::GoI18nToml: {
      LINGROVE_TRY_ASSIGN(output, emit_go_i18n(compiled, target, GoI18nFlavour::Toml));
      break;
    }
    case TargetFormat::AndroidXml:
      output = emit_android_xml(compiled, target);
      break;
    case TargetFormat::ComposeResources:
      output = emit_compose_resources(compiled, target);
      break;
    case TargetFormat::DotnetResx:
      output = emit_resx(compiled, target, false);
      break;
    case TargetFormat::WindowsResw:
      output = emit_resx(compiled, target, true);
      break;
    case TargetFormat::WpfXaml: {
      LINGROVE_TRY_ASSIGN(output, emit_wpf_xaml(compiled, target));
      break;
    }
    case TargetFormat::WindowsRc:
      output = emit_windows_rc(compiled, target);
      break;
    case TargetFormat::WindowsResjson: {
      LINGROVE_TRY_ASSIGN(output, emit_resjson(compiled, target));
      break;
    }
    case TargetFormat::WixWxl: {
      LINGROVE_TRY_ASSIGN(output, emit_wix_wxl(compiled, target));
      break;
    }
    case TargetFormat::MozillaDtd:
      output = emit_mozilla_dtd(compiled, target);
      break;
    case TargetFormat::FlutterArb: {
      LINGROVE_TRY_ASSIGN(output, emit_flutter_arb(compiled, target));
      break;
    }
    case TargetFormat::I18next: {
      LINGROVE_TRY_ASSIGN(output, emit_i18next(compiled, target));
      break;
    }
    case TargetFormat::NextIntl: {
      LINGROVE_TRY_ASSIGN(output, emit_next_intl(compiled, target));
      break;
    }
    case TargetFormat::VueI18nJson: {
      LINGROVE_TRY_ASSIGN(output, emit_vue_i18n_json(compiled, target));
      break;
    }
    case TargetFormat::VueI18nYaml:
      output = emit_vue_i18n_yaml(compiled, target);
      break;
    case TargetFormat::PhpArray:
      output = emit_php_array(compiled, target);
      break;
    case TargetFormat::LaravelJson: {
      LINGROVE_TRY_ASSIGN(output, emit_laravel_json(compiled, target));
      break;
    }
    case TargetFormat::ChromeJson: {
      LINGROVE_TRY_ASSIGN(output, emit_chrome_json(compiled, target));
      break;
    }
    case TargetFormat::ReactIntlJson: {
      LINGROVE_TRY_ASSIGN(output, emit_react_intl_json(compiled, target));
      break;
    }
    case TargetFormat::AngularTranslateJson: {
      LINGROVE_TRY_ASSIGN(output, emit_angular_translate_json(compiled, target));
      break;
    }
  }
  for (const EmittedFile& file : output.files) LINGROVE_TRY(check_emitted_path(target, file.path));
  return output;
}

void replace_file_extensions(TargetOutput& output, std::string_view extension) {
  for (EmittedFile& file : output.files) file.path.replace_extension(extension);
}

Result<BuildReport> emit_targets(const LingroveConfig& config, const CompiledProject& compiled,
                                 std::optional<std::string_view> target_filter, const StatusKeyFilter& key_filter) {
  return emit_targets(config, compiled, target_filter, &key_filter, nullptr);
}

namespace {

// Hands each locale's files of one target to the staged outputs as soon as they are made.
class StagingSink final : public LocaleFileSink {
 public:
  StagingSink(StagedOutputs& staged, std::size_t index, std::string_view target_id)
      : staged_(staged), index_(index), target_id_(target_id) {}
  void locale_files(std::size_t locale, std::span<EmittedFile> files) override {
    staged_.stage_locale(index_, target_id_, locale, files);
  }
  std::unique_ptr<FilePieces> open_pieces(std::size_t locale, const std::filesystem::path& relative) override {
    return staged_.open_pieces(index_, target_id_, locale, relative);
  }

 private:
  StagedOutputs& staged_;
  std::size_t index_;
  std::string_view target_id_;
};

// How long a format's emitter runs on the benchmark mix, against the others: the order in which
// targets start, longest first. Only the order matters.
int start_weight(TargetFormat format) {
  switch (format) {
    case TargetFormat::XliffV1:
    case TargetFormat::XliffV2:
    case TargetFormat::XliffV21:
    case TargetFormat::XliffV22:
      return 4;
    case TargetFormat::QtTsId:
    case TargetFormat::QtTsContext:
    case TargetFormat::GettextPo:
    case TargetFormat::AppleXcloc:
    case TargetFormat::AppleXcstrings:
      return 3;
    case TargetFormat::NextIntl:
    case TargetFormat::WixWxl:
    case TargetFormat::WindowsRc:
    case TargetFormat::WpfXaml:
    case TargetFormat::MozillaDtd:
    case TargetFormat::GoI18nJson:
    case TargetFormat::GoI18nToml:
    case TargetFormat::VueI18nJson:
    case TargetFormat::VueI18nYaml:
    case TargetFormat::AngularTranslateJson:
    case TargetFormat::ChromeJson:
    case TargetFormat::WindowsResjson:
    case TargetFormat::ReactIntlJson:
    case TargetFormat::I18next:
    case TargetFormat::ComposeResources:
      return 2;
    default:
      return 1;
  }
}

// Targets emitted at once by a pool of `threads`: one per thread. Half of them, the other half
// helping, left the helpers idle most of the build (a target's locales mostly run on its own
// thread, and only some emitters cut a locale into slices), so that about half the cores did the
// work of all; a thread that runs out of targets helps those still running instead.
std::size_t targets_in_flight(std::size_t threads) { return std::max<std::size_t>(1, threads); }

// The budget of the targets' loops over locales (see emit_targets): one item a thread for a target
// emitted alone, otherwise one item a target running at once and at least four (or one a thread,
// on fewer threads).
std::size_t locales_in_flight(std::size_t targets, std::size_t threads) {
  if (targets <= 1) return std::max<std::size_t>(1, threads);
  return std::max<std::size_t>({1, std::min(targets, threads), std::min<std::size_t>(threads, 4)});
}

// Runs its function when the scope ends, however it ends.
template <class F>
struct WaitOnExit {
  F wait;
  ~WaitOnExit() { wait(); }
};

}  // namespace

Result<BuildReport> emit_targets(const LingroveConfig& config, const CompiledProject& compiled,
                                 std::optional<std::string_view> target_filter, const StatusKeyFilter* key_filter,
                                 StagedOutputs* staged) {
  std::vector<const TargetConfig*> selected;
  if (target_filter) {
    const auto found = std::find_if(config.targets.begin(), config.targets.end(),
                                    [&](const TargetConfig& target) { return target.id == *target_filter; });
    if (found == config.targets.end()) return CoreError::target_not_found(std::string(*target_filter));
    selected.push_back(&*found);
  } else {
    for (const TargetConfig& target : config.targets) selected.push_back(&target);
  }

  // A build of a few targets gives the memory its emitters free back at once, until it ends.
  const FewTargetsAllocation allocation;
  // Emitters only read the compiled project, so the targets (and the status, which nothing
  // depends on) are built side by side on the blocking pool. Results are taken in target order:
  // the report and the first error are what one target after another would give.
  // Targets flattening the same way share one flattening of each locale; each target tells it
  // when it is done, so that it is freed once no target left reads it.
  FlatEntryCache shared_flattening(compiled, selected);
  // Each target's diagnostics are made compact by its own task while they are fresh (a locale's as
  // soon as it is emitted), and counted as they go in, so that no pass over millions of warnings
  // is left for the end.
  struct Emitted {
    Result<TargetOutput> output;
    DiagnosticList diagnostics;
  };
  struct Slot {
    std::optional<Emitted> emitted;
    std::exception_ptr failure;
  };
  std::vector<Slot> slots(selected.size());
  std::vector<std::future<void>> tasks;
  std::future<StatusReport> status;
  // Every task is waited for, even after a failure: they all borrow `compiled` (and the shared
  // flattening, which is destroyed after this). An exception (out of memory, from a task or from
  // here) leaves through this too.
  const WaitOnExit waited{[&]() noexcept {
    for (auto& task : tasks) {
      if (task.valid()) task.wait();
    }
    if (status.valid()) status.wait();
  }};
  if (staged != nullptr) staged->expect(selected.size());
  // An emitter's loop over locales holds each locale's working memory (its entries, warnings and
  // text) until the locale is done, so every target running its locales side by side held as many
  // locales at once as there were threads. The targets' loops over locales share one item per
  // thread instead: while every thread runs a target of its own, each target's locales run one
  // after another on it, and the threads left without a target near the end help the targets
  // still running. The loops over a locale's slices are not bound.
  //
  // When fewer targets than threads run, one item a thread let each of them hold several locales
  // at once, each with its working memory (the Fluent target's locales of a 50,000 message project
  // took 6-7 MB each, up to 65 MB at once beside a model of 190 MB), while the loops over each
  // locale's slices keep the threads busy all the same. The budget is then one locale a running
  // target, and four at the least, however many cores there are, so that a target with a step over
  // all of a locale's messages before its slices does not run its locales one after another.
  // Targets that end give their items to those left. A target emitted alone keeps one item a
  // thread: with no other target to fill the pool during such steps, four locales at a time made
  // the Fluent target alone 5-25% slower on 15 cores.
  const auto locale_budget =
      std::make_shared<LoopBudget>(locales_in_flight(selected.size(), BlockingPool::global().thread_count()));
  const auto emit_one = [&compiled, &shared_flattening, &selected, &slots, staged,
                         &locale_budget](std::size_t i) {
    const TargetConfig* target = selected[i];
    bool done = false;
    try {
      DiagnosticList diagnostics;
      Result<TargetOutput> output = [&] {
        const CompactDiagnosticsScope compact(diagnostics);
        // nette_neon renames its files after they are made, so they wait for the whole output.
        std::optional<StagingSink> sink;
        if (staged != nullptr && target->format != TargetFormat::NetteNeon) sink.emplace(*staged, i, target->id);
        const LocaleFileSinkScope files(sink ? &*sink : nullptr);
        const LoopBudgetScope bounded(locale_budget);
        return emit_target(compiled, *target);
      }();
      Emitted emitted{std::move(output), std::move(diagnostics)};
      shared_flattening.done(target->format);
      done = true;
      if (emitted.output) {
        emitted.diagnostics.append(emitted.output->diagnostics);
        std::vector<Diagnostic>().swap(emitted.output->diagnostics);
        if (staged != nullptr) staged->stage(i, *emitted.output);
      }
      slots[i].emitted.emplace(std::move(emitted));
    } catch (...) {
      if (!done) shared_flattening.done(target->format);
      slots[i].failure = std::current_exception();
    }
  };
  // Targets that do not flatten start at once; the others once the shared flattening is made.
  std::vector<std::size_t> flattening;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    if (FlatEntryCache::flattens(selected[i]->format)) {
      flattening.push_back(i);
    } else {
      tasks.push_back(spawn_blocking([&emit_one, i] { emit_one(i); }));
    }
  }
  if (key_filter != nullptr) {
    status = spawn_blocking([&compiled, key_filter] { return compute_locale_status(compiled, *key_filter); });
  }
  shared_flattening.prepare();
  // The longest targets start first, so that none of them is left running alone at the end. One
  // runner a thread takes the targets one after another; a runner that finds none left ends, and
  // its thread helps the targets still running with their locales, so that the last ones end sooner.
  std::stable_sort(flattening.begin(), flattening.end(), [&selected](std::size_t a, std::size_t b) {
    return start_weight(selected[a]->format) > start_weight(selected[b]->format);
  });
  std::atomic<std::size_t> next_target{0};
  const std::size_t runners =
      std::min(flattening.size(), targets_in_flight(BlockingPool::global().thread_count()));
  for (std::size_t r = 0; r < runners; ++r) {
    tasks.push_back(spawn_blocking([&emit_one, &flattening, &next_target] {
      for (std::size_t at = next_target.fetch_add(1); at < flattening.size(); at = next_target.fetch_add(1)) {
        emit_one(flattening[at]);
      }
    }));
  }
  for (auto& task : tasks) task.get();

  BuildReport report;
  report.targets.reserve(selected.size());
  report.target_diagnostics.reserve(selected.size());
  std::optional<CoreError> first_error;
  for (Slot& slot : slots) {
    if (slot.failure) std::rethrow_exception(slot.failure);
    Emitted emitted = std::move(*slot.emitted);
    slot.emitted.reset();
    if (first_error) continue;
    if (!emitted.output) {
      first_error = std::move(emitted.output).error();
      continue;
    }
    report.targets.push_back(std::move(*emitted.output));
    report.target_diagnostics.push_back(std::move(emitted.diagnostics));
  }
  if (status.valid()) report.status = status.get();
  if (first_error) return std::move(*first_error);
  report.project_name = config.project.name;
  report.source_locale = config.project.source_locale;
  report.locales.reserve(compiled.locales.size());
  for (const auto& [locale, sources] : compiled.locales) report.locales.push_back(locale.to_string());
  report.diagnostics = compiled.diagnostics;
  return report;
}

}  // namespace lingrove
