/*
 * Builds errors through named factories and turns them into one line of text. A factory fixes the
 * kind and fills the fields that kind uses; display() later switches on the kind and reads those
 * same fields, so the two must change together. Where a factory records a cause, the text is
 * stored twice: in a field for the display line, and as the first entry of causes_, which callers
 * read apart from that line.
 */
#include "model/core_error.h"

#include "model/utf8.h"

namespace lingrove {
namespace {

// An error line must come out even for a path that is not UTF-8, so the conversion is lossy;
// path() still returns the original.
std::string display_path(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace

// Delegates to the string overload for the text, then adds the code, so io_error() is set only on
// errors built here; the other overload leaves it at zero.
CoreError CoreError::io(std::filesystem::path path, std::error_code error) {
  CoreError e = io(std::move(path), error.message());
  e.io_error_ = error;
  return e;
}

CoreError CoreError::io(std::filesystem::path path, std::string os_message) {
  CoreError e(CoreErrorKind::Io);
  e.path_ = std::move(path);
  e.reason_ = std::move(os_message);
  // Copied from the field, because os_message has already been moved from.
  e.causes_ = {e.reason_};
  return e;
}

CoreError CoreError::config_parse(std::filesystem::path path, std::string reader_error) {
  CoreError e(CoreErrorKind::ConfigParse);
  e.path_ = std::move(path);
  e.reason_ = std::move(reader_error);
  e.causes_ = {e.reason_};
  return e;
}

CoreError CoreError::config_serialize(std::string writer_error) {
  CoreError e(CoreErrorKind::ConfigSerialize);
  e.text_ = std::move(writer_error);
  e.causes_ = {e.text_};
  return e;
}

CoreError CoreError::invalid_config(std::string text) {
  CoreError e(CoreErrorKind::InvalidConfig);
  e.text_ = std::move(text);
  return e;
}

CoreError CoreError::invalid_locale(std::string tag, std::string reason) {
  CoreError e(CoreErrorKind::InvalidLocale);
  e.text_ = std::move(tag);
  e.reason_ = std::move(reason);
  return e;
}

CoreError CoreError::invalid_glob(std::string pattern, std::string matcher_error) {
  CoreError e(CoreErrorKind::InvalidGlob);
  e.text_ = std::move(pattern);
  e.reason_ = std::move(matcher_error);
  e.causes_ = {e.reason_};
  return e;
}

CoreError CoreError::target_not_found(std::string id) {
  CoreError e(CoreErrorKind::TargetNotFound);
  e.text_ = std::move(id);
  return e;
}

CoreError CoreError::xml(std::string text) {
  CoreError e(CoreErrorKind::Xml);
  e.text_ = std::move(text);
  return e;
}

CoreError CoreError::json(std::string error) {
  CoreError e(CoreErrorKind::Json);
  e.text_ = std::move(error);
  e.causes_ = {e.text_};
  return e;
}

CoreError CoreError::csv(std::string error) {
  CoreError e(CoreErrorKind::Csv);
  e.text_ = std::move(error);
  e.causes_ = {e.text_};
  return e;
}

CoreError CoreError::plist(std::string error) {
  CoreError e(CoreErrorKind::Plist);
  e.text_ = std::move(error);
  e.causes_ = {e.text_};
  return e;
}

CoreError CoreError::compilation_failed(std::uint64_t errors, std::uint64_t warnings) {
  CoreError e(CoreErrorKind::CompilationFailed);
  e.errors_ = errors;
  e.warnings_ = warnings;
  return e;
}

CoreError CoreError::database(std::string error) {
  CoreError e(CoreErrorKind::Database);
  e.text_ = std::move(error);
  e.causes_ = {e.text_};
  return e;
}

CoreError CoreError::storage(std::string text) {
  CoreError e(CoreErrorKind::Storage);
  e.text_ = std::move(text);
  return e;
}

// Appending keeps the nearest-first order: json("a") followed by "b" gives {"a", "b"}. On a kind
// without a cause the text becomes the first one. The result refers to this same object, so a
// caller starting from a temporary must move it into a variable or return value within the same
// expression.
CoreError&& CoreError::with_deeper_cause(std::string text) && {
  causes_.push_back(std::move(text));
  return std::move(*this);
}

std::string CoreError::display() const {
  switch (kind_) {
    case CoreErrorKind::Io: return "I/O error at " + display_path(path_) + ": " + reason_;
    case CoreErrorKind::ConfigParse:
      return "failed to parse configuration " + display_path(path_) + ": " + reason_;
    case CoreErrorKind::ConfigSerialize: return "failed to serialize configuration: " + text_;
    case CoreErrorKind::InvalidConfig: return "invalid configuration: " + text_;
    case CoreErrorKind::InvalidLocale: return "invalid locale identifier '" + text_ + "': " + reason_;
    case CoreErrorKind::InvalidGlob: return "failed to parse glob pattern '" + text_ + "': " + reason_;
    case CoreErrorKind::TargetNotFound: return "target '" + text_ + "' not found in configuration";
    case CoreErrorKind::Xml: return "XML serialization error: " + text_;
    case CoreErrorKind::Json: return "JSON serialization error: " + text_;
    case CoreErrorKind::Csv: return "CSV serialization error: " + text_;
    case CoreErrorKind::Plist: return "plist serialization error: " + text_;
    case CoreErrorKind::CompilationFailed:
      return "compilation failed with " + std::to_string(errors_) + " error(s) and " +
             std::to_string(warnings_) + " warning(s)";
    case CoreErrorKind::Database: return "database error: " + text_;
    case CoreErrorKind::Storage: return "storage error: " + text_;
  }
  // Every enumerator returns above; this is reached only by a value outside the enumeration. A new
  // kind needs its own case, or it displays as an empty string.
  return {};
}

}  // namespace lingrove
