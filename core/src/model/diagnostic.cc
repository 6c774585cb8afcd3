#include "model/diagnostic.h"

#include <array>
#include <charconv>

#include "model/core_error.h"
#include "writers/json_writer.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

struct CodeRow {
  std::string_view name;
  std::string_view display;
};

constexpr std::array<CodeRow, kDiagnosticCodeCount> kCodes = {{
    {"SyntaxError", "E001"},
    {"BundleValidation", "E002"},
    {"UnsupportedTermDefinition", "W001"},
    {"UnresolvedTermReference", "W002"},
    {"ParameterizedTermReference", "W003"},
    {"UnresolvedMessageReference", "W004"},
    {"CyclicReference", "W005"},
    {"FlattenedAttribute", "W006"},
    {"UnsupportedSelector", "W007"},
    {"UnsupportedExactNumericSelector", "W008"},
    {"NestedSelector", "W009"},
    {"LossyFunctionCall", "W010"},
    {"UnsupportedBidiIsolation", "W011"},
    {"UnsupportedComment", "W012"},
    {"MissingLocaleMessage", "W013"},
    {"DuplicateRustIdentifier", "W014"},
    {"UnsupportedMultiSelector", "W015"},
    {"UnsupportedMarkup", "W016"},
    {"InvalidDeclaration", "W017"},
}};

void append_optional_string(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void append_optional_number(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    out += std::to_string(*value);
  } else {
    out += "null";
  }
}

Result<void> append_diagnostic_json(std::string& out, const Diagnostic& d) {
  out += "{\"severity\":";
  append_json_string(out, severity_text(d.severity));
  out += ",\"code\":";
  append_json_string(out, diagnostic_code_name(d.code));
  out += ",\"target_id\":";
  append_optional_string(out, d.target_id);
  out += ",\"target_format\":";
  if (d.target_format) {
    append_json_string(out, target_format_name(*d.target_format));
  } else {
    out += "null";
  }
  out += ",\"locale\":";
  append_optional_string(out, d.locale);
  out += ",\"message_id\":";
  append_optional_string(out, d.message_id);
  out += ",\"file\":";
  if (d.file) {
    const std::string& native = d.file->native();
    if (auto bad = find_invalid_utf8(native)) {
      return CoreError::json("path is not valid UTF-8 at byte " + std::to_string(*bad) + ": " +
                             to_utf8_lossy(native));
    }
    append_json_string(out, native);
  } else {
    out += "null";
  }
  out += ",\"line\":";
  append_optional_number(out, d.line);
  out += ",\"column\":";
  append_optional_number(out, d.column);
  out += ",\"message\":";
  append_json_string(out, d.message);
  out += '}';
  return {};
}

}  // namespace

std::string_view severity_text(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

std::string_view diagnostic_code_name(DiagnosticCode code) {
  return kCodes[static_cast<std::size_t>(code)].name;
}

std::string_view diagnostic_display_code(DiagnosticCode code) {
  return kCodes[static_cast<std::size_t>(code)].display;
}

std::string Diagnostic::display() const {
  std::string out;
  out.reserve(message.size() + 64);
  append_display(out);
  return out;
}

void Diagnostic::append_display(std::string& out) const {
  const auto append_number = [&out](std::uint64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
  };
  out += severity_text(severity);
  out += '[';
  out += diagnostic_display_code(code);
  out += ']';
  if (target_id) {
    out += "[target:";
    out += *target_id;
    out += ']';
  }
  if (locale) {
    out += '[';
    out += *locale;
    out += ']';
  }
  if (message_id) {
    out += " (";
    out += *message_id;
    out += ')';
  }
  out += ": ";
  out += message;
  if (file) {
    out += " at ";
    // Paths are nearly always UTF-8 already and go in as they are.
    const std::string& native = file->native();
    if (is_valid_utf8(native)) {
      out += native;
    } else {
      out += to_utf8_lossy(native);
    }
    if (line) {
      out += ':';
      append_number(*line);
      if (column) {
        out += ':';
        append_number(*column);
      }
    }
  }
}

Result<std::string> diagnostic_to_json(const Diagnostic& diagnostic) {
  std::string out;
  LINGROVE_TRY(append_diagnostic_json(out, diagnostic));
  return out;
}

Result<std::string> diagnostics_to_json(std::span<const Diagnostic> diagnostics) {
  std::string out = "[";
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (i > 0) out += ',';
    LINGROVE_TRY(append_diagnostic_json(out, diagnostics[i]));
  }
  out += ']';
  return out;
}

std::size_t count_errors(std::span<const Diagnostic> diagnostics) {
  std::size_t n = 0;
  for (const auto& d : diagnostics) n += d.severity == Severity::Error;
  return n;
}

std::size_t count_warnings(std::span<const Diagnostic> diagnostics) {
  std::size_t n = 0;
  for (const auto& d : diagnostics) n += d.severity == Severity::Warning;
  return n;
}

}  // namespace lingrove
