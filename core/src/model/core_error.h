// CoreError: the one error type of the core library. It carries enough context for one
// self-contained line and, where a lower layer failed, that layer's error as its cause, so the
// command line can print the error followed by its chain of causes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace lingrove {

enum class CoreErrorKind : std::uint8_t {
  Io,
  ConfigParse,
  ConfigSerialize,
  InvalidConfig,
  InvalidLocale,
  InvalidGlob,
  TargetNotFound,
  Xml,
  Json,
  Csv,
  Plist,
  CompilationFailed,
  Database,
  Storage,
};

class CoreError {
 public:
  // "I/O error at {path}: {os error}"; the cause is the operating system's error.
  static CoreError io(std::filesystem::path path, std::error_code error);
  static CoreError io(std::filesystem::path path, std::string os_message);
  // "failed to parse configuration {path}: {reader error}"; the cause is the reader's error.
  static CoreError config_parse(std::filesystem::path path, std::string reader_error);
  // "failed to serialize configuration: {writer error}".
  static CoreError config_serialize(std::string writer_error);
  // "invalid configuration: {text}"; no cause.
  static CoreError invalid_config(std::string text);
  // "invalid locale identifier '{tag}': {reason}"; no cause.
  static CoreError invalid_locale(std::string tag, std::string reason);
  // "failed to parse glob pattern '{pattern}': {matcher error}".
  static CoreError invalid_glob(std::string pattern, std::string matcher_error);
  // "target '{id}' not found in configuration".
  static CoreError target_not_found(std::string id);
  // "XML serialization error: {text}"; no cause.
  static CoreError xml(std::string text);
  static CoreError json(std::string error);
  static CoreError csv(std::string error);
  static CoreError plist(std::string error);
  // "compilation failed with {errors} error(s) and {warnings} warning(s)".
  static CoreError compilation_failed(std::uint64_t errors, std::uint64_t warnings);
  static CoreError database(std::string error);
  // "storage error: {text}"; no cause.
  static CoreError storage(std::string text);

  CoreErrorKind kind() const { return kind_; }

  // The display text, without any cause and without a trailing line break.
  std::string display() const;

  // The chain of causes below this error, nearest first; empty for variants without a cause.
  const std::vector<std::string>& causes() const { return causes_; }
  // Adds a deeper cause below the last one (for a wrapped error that has a cause of its own).
  CoreError&& with_deeper_cause(std::string text) &&;

  // Fields. `path` belongs to Io and ConfigParse; `text` is the single text of the other
  // variants (the tag of InvalidLocale, the pattern of InvalidGlob, the id of TargetNotFound,
  // the wrapped error's text of ConfigSerialize, Json, Csv, Plist and Database); `reason` is the
  // reason of InvalidLocale and the wrapped error of Io, ConfigParse and InvalidGlob.
  const std::filesystem::path& path() const { return path_; }
  const std::string& text() const { return text_; }
  const std::string& reason() const { return reason_; }
  std::error_code io_error() const { return io_error_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t warnings() const { return warnings_; }

 private:
  explicit CoreError(CoreErrorKind kind) : kind_(kind) {}

  CoreErrorKind kind_;
  std::filesystem::path path_;
  std::string text_;
  std::string reason_;
  std::error_code io_error_;
  std::uint64_t errors_ = 0;
  std::uint64_t warnings_ = 0;
  std::vector<std::string> causes_;
};

}  // namespace lingrove
