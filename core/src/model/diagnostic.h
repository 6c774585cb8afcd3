// Diagnostics: every non-fatal problem found in sources, in a locale's sources or while rendering
// a target. They are collected in ordered lists and never stop the work that finds them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

enum class Severity : std::uint8_t { Warning = 0, Error = 1 };

// "warning" or "error".
std::string_view severity_text(Severity severity);

enum class DiagnosticCode : std::uint8_t {
  SyntaxError = 0,                   // E001
  BundleValidation = 1,              // E002
  UnsupportedTermDefinition = 2,     // W001
  UnresolvedTermReference = 3,       // W002
  ParameterizedTermReference = 4,    // W003
  UnresolvedMessageReference = 5,    // W004
  CyclicReference = 6,               // W005
  FlattenedAttribute = 7,            // W006
  UnsupportedSelector = 8,           // W007
  UnsupportedExactNumericSelector = 9,  // W008
  NestedSelector = 10,               // W009
  LossyFunctionCall = 11,            // W010
  UnsupportedBidiIsolation = 12,     // W011
  UnsupportedComment = 13,           // W012
  MissingLocaleMessage = 14,         // W013
  DuplicateRustIdentifier = 15,      // W014
  UnsupportedMultiSelector = 16,     // W015
  UnsupportedMarkup = 17,            // W016
  InvalidDeclaration = 18,           // W017
};

inline constexpr std::size_t kDiagnosticCodeCount = 19;

// The code's name as serialised, for example "SyntaxError".
std::string_view diagnostic_code_name(DiagnosticCode code);
// The fixed four-character display code, for example "E001"; it does not follow the severity.
std::string_view diagnostic_display_code(DiagnosticCode code);

struct Diagnostic {
  Severity severity = Severity::Warning;
  DiagnosticCode code = DiagnosticCode::SyntaxError;
  std::optional<std::string> target_id;
  std::optional<TargetFormat> target_format;
  std::optional<std::string> locale;
  std::optional<std::string> message_id;
  std::optional<std::filesystem::path> file;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
  std::string message;

  static Diagnostic make(Severity severity, DiagnosticCode code, std::string message) {
    Diagnostic d;
    d.severity = severity;
    d.code = code;
    d.message = std::move(message);
    return d;
  }
  static Diagnostic error(DiagnosticCode code, std::string message) {
    return make(Severity::Error, code, std::move(message));
  }
  static Diagnostic warning(DiagnosticCode code, std::string message) {
    return make(Severity::Warning, code, std::move(message));
  }

  // The one-line display form, for example
  // "error[E002][fr] (greeting): duplicate message key 'greeting' in locale 'fr' at locales/fr.ftl:7:1".
  std::string display() const;
  // The display form appended to `out`, for callers that write many into one buffer.
  void append_display(std::string& out) const;

  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// The compact JSON object of one diagnostic: ten members, always all present, absent values null.
// Fails when the file path is not valid UTF-8.
Result<std::string> diagnostic_to_json(const Diagnostic& diagnostic);
// A JSON array of the diagnostics in list order; "[]" when empty.
Result<std::string> diagnostics_to_json(std::span<const Diagnostic> diagnostics);

// Counts by severity.
std::size_t count_errors(std::span<const Diagnostic> diagnostics);
std::size_t count_warnings(std::span<const Diagnostic> diagnostics);

}  // namespace lingrove
