#include "model/diagnostic.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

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

// What the display and JSON forms read of one diagnostic, whichever way it is held. The message is
// written by the caller's function, which for a compact record puts the message id back in.
struct Fields {
  Severity severity = Severity::Warning;
  DiagnosticCode code = DiagnosticCode::SyntaxError;
  const std::string* target_id = nullptr;
  std::optional<TargetFormat> target_format;
  const std::string* locale = nullptr;
  std::optional<std::string_view> message_id;
  const std::filesystem::path* file = nullptr;
  std::optional<std::uint64_t> line;
  std::optional<std::uint64_t> column;
};

Fields fields_of(const Diagnostic& d) {
  Fields f;
  f.severity = d.severity;
  f.code = d.code;
  f.target_id = d.target_id ? &*d.target_id : nullptr;
  f.target_format = d.target_format;
  f.locale = d.locale ? &*d.locale : nullptr;
  if (d.message_id) f.message_id = *d.message_id;
  f.file = d.file ? &*d.file : nullptr;
  f.line = d.line;
  f.column = d.column;
  return f;
}

void append_number(std::string& out, std::uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

template <class AppendMessage>
void append_display_form(std::string& out, const Fields& f, const AppendMessage& append_message) {
  out += severity_text(f.severity);
  out += '[';
  out += diagnostic_display_code(f.code);
  out += ']';
  if (f.target_id != nullptr) {
    out += "[target:";
    out += *f.target_id;
    out += ']';
  }
  if (f.locale != nullptr) {
    out += '[';
    out += *f.locale;
    out += ']';
  }
  if (f.message_id) {
    out += " (";
    out += *f.message_id;
    out += ')';
  }
  out += ": ";
  append_message(out);
  if (f.file != nullptr) {
    out += " at ";
    // Paths are nearly always UTF-8 already and go in as they are.
    const std::string& native = f.file->native();
    if (is_valid_utf8(native)) {
      out += native;
    } else {
      out += to_utf8_lossy(native);
    }
    if (f.line) {
      out += ':';
      append_number(out, *f.line);
      if (f.column) {
        out += ':';
        append_number(out, *f.column);
      }
    }
  }
}

void append_optional_string(std::string& out, const std::string* value) {
  if (value != nullptr) {
    append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void append_optional_number(std::string& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    append_number(out, *value);
  } else {
    out += "null";
  }
}

Result<void> append_json_form(std::string& out, const Fields& f, std::string_view message) {
  out += "{\"severity\":";
  append_json_string(out, severity_text(f.severity));
  out += ",\"code\":";
  append_json_string(out, diagnostic_code_name(f.code));
  out += ",\"target_id\":";
  append_optional_string(out, f.target_id);
  out += ",\"target_format\":";
  if (f.target_format) {
    append_json_string(out, target_format_name(*f.target_format));
  } else {
    out += "null";
  }
  out += ",\"locale\":";
  append_optional_string(out, f.locale);
  out += ",\"message_id\":";
  if (f.message_id) {
    append_json_string(out, *f.message_id);
  } else {
    out += "null";
  }
  out += ",\"file\":";
  if (f.file != nullptr) {
    const std::string& native = f.file->native();
    if (auto bad = find_invalid_utf8(native)) {
      return CoreError::json("path is not valid UTF-8 at byte " + std::to_string(*bad) + ": " +
                             to_utf8_lossy(native));
    }
    append_json_string(out, native);
  } else {
    out += "null";
  }
  out += ",\"line\":";
  append_optional_number(out, f.line);
  out += ",\"column\":";
  append_optional_number(out, f.column);
  out += ",\"message\":";
  append_json_string(out, message);
  out += '}';
  return {};
}

Result<void> append_diagnostic_json(std::string& out, const Diagnostic& d) {
  return append_json_form(out, fields_of(d), d.message);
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
  append_display_form(out, fields_of(*this), [this](std::string& to) { to += message; });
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


DiagnosticList::DiagnosticList(const DiagnosticList& other)
    : records_(other.records_),
      errors_(other.errors_),
      ids_(other.ids_),
      texts_(other.texts_),
      targets_(other.targets_),
      locales_(other.locales_),
      files_(other.files_),
      contexts_(other.contexts_),
      last_context_(other.last_context_),
      wide_(other.wide_) {
  reindex();
}

DiagnosticList& DiagnosticList::operator=(const DiagnosticList& other) {
  if (this != &other) *this = DiagnosticList(other);
  return *this;
}

void DiagnosticList::reindex() {
  text_index_.clear();
  for (std::size_t i = 0; i < texts_.size(); ++i) text_index_.emplace(texts_[i], static_cast<std::uint32_t>(i));
}

bool DiagnosticList::text_matches(std::uint32_t text, std::string_view message, std::string_view id) const {
  const std::string_view stored = texts_[text];
  std::uint32_t holes;
  std::memcpy(&holes, stored.data() + stored.size() - 4, 4);
  const std::size_t literal_size = stored.size() - 5 - 4 * static_cast<std::size_t>(holes);
  if (literal_size + holes * id.size() != message.size()) return false;
  const std::string_view literal = stored.substr(0, literal_size);
  const char* offsets = stored.data() + literal_size + 1;
  std::size_t at = 0;
  std::size_t in_message = 0;
  for (std::uint32_t h = 0; h < holes; ++h) {
    std::uint32_t offset;
    std::memcpy(&offset, offsets + 4 * static_cast<std::size_t>(h), 4);
    if (message.substr(in_message, offset - at) != literal.substr(at, offset - at)) return false;
    in_message += offset - at;
    if (message.substr(in_message, id.size()) != id) return false;
    in_message += id.size();
    at = offset;
  }
  // The message is the stored text with the id put back: that is all a record needs of it.
  return message.substr(in_message) == literal.substr(at);
}

std::uint32_t DiagnosticList::intern_text(DiagnosticCode code, std::string_view message, std::string_view id) {
  std::uint32_t& last = last_text_[static_cast<std::size_t>(code)];
  if (last != kNoText && text_matches(last, message, id)) return last;
  // The key: the message without its occurrences of the id, then where they were.
  std::string& key = scratch_;
  key.clear();
  std::uint32_t holes = 0;
  std::size_t at = 0;
  if (!id.empty()) {
    for (std::size_t found = message.find(id); found != std::string_view::npos; found = message.find(id, at)) {
      key.append(message.substr(at, found - at));
      at = found + id.size();
      ++holes;
    }
  }
  key.append(message.substr(at));
  key += '\0';
  const auto put32 = [&key](std::uint32_t value) { key.append(reinterpret_cast<const char*>(&value), 4); };
  if (holes > 0) {
    std::uint32_t literal = 0;
    at = 0;
    for (std::size_t found = message.find(id); found != std::string_view::npos; found = message.find(id, at)) {
      literal += static_cast<std::uint32_t>(found - at);
      put32(literal);
      at = found + id.size();
    }
  }
  put32(holes);
  if (const auto found = text_index_.find(key); found != text_index_.end()) return last = found->second;
  const auto index = static_cast<std::uint32_t>(texts_.size());
  const std::string& stored = texts_.emplace_back(key);
  text_index_.emplace(stored, index);
  return last = index;
}

void DiagnosticList::append_message(const Record& record, std::string& out) const {
  const std::string_view stored = text(record);
  std::uint32_t holes;
  std::memcpy(&holes, stored.data() + stored.size() - 4, 4);
  const std::size_t literal_size = stored.size() - 5 - 4 * static_cast<std::size_t>(holes);
  const std::string_view literal = stored.substr(0, literal_size);
  if (holes == 0) {
    out += literal;
    return;
  }
  const std::string_view id = message_id(record);
  const char* offsets = stored.data() + literal_size + 1;
  std::size_t at = 0;
  for (std::uint32_t h = 0; h < holes; ++h) {
    std::uint32_t offset;
    std::memcpy(&offset, offsets + 4 * static_cast<std::size_t>(h), 4);
    out += literal.substr(at, offset - at);
    out += id;
    at = offset;
  }
  out += literal.substr(at);
}

std::uint32_t DiagnosticList::intern_target(const Diagnostic& diagnostic) {
  // A list usually holds one target's diagnostics: the last entry is tried first.
  for (std::size_t i = targets_.size(); i-- > 0;) {
    if (targets_[i].id == diagnostic.target_id && targets_[i].format == diagnostic.target_format) {
      return static_cast<std::uint32_t>(i);
    }
  }
  targets_.push_back({diagnostic.target_id, diagnostic.target_format});
  return static_cast<std::uint32_t>(targets_.size() - 1);
}

std::uint32_t DiagnosticList::intern_locale(std::string_view locale) {
  for (std::size_t i = locales_.size(); i-- > 0;) {
    if (locales_[i] == locale) return static_cast<std::uint32_t>(i);
  }
  locales_.emplace_back(locale);
  return static_cast<std::uint32_t>(locales_.size() - 1);
}

std::uint32_t DiagnosticList::intern_file(const std::filesystem::path& file) {
  for (std::size_t i = files_.size(); i-- > 0;) {
    if (files_[i].native() == file.native()) return static_cast<std::uint32_t>(i);
  }
  files_.push_back(file);
  return static_cast<std::uint32_t>(files_.size() - 1);
}

std::uint32_t DiagnosticList::intern_context(const Context& context) {
  // Warnings come in runs of one target, locale and file.
  if (last_context_ != kNone && contexts_[last_context_] == context) return last_context_;
  for (std::size_t i = contexts_.size(); i-- > 0;) {
    if (contexts_[i] == context) return last_context_ = static_cast<std::uint32_t>(i);
  }
  contexts_.push_back(context);
  return last_context_ = static_cast<std::uint32_t>(contexts_.size() - 1);
}

void DiagnosticList::push_back(const Diagnostic& d) {
  Record record{};
  record.severity = d.severity;
  record.code = d.code;
  record.context = intern_context({intern_target(d), d.locale ? intern_locale(*d.locale) : kNone,
                                   d.file ? intern_file(*d.file) : kNone});
  const std::string_view id = d.message_id ? std::string_view(*d.message_id) : std::string_view();
  if (d.message_id) {
    record.present |= kMessageId;
    // Several warnings about one entry follow each other.
    if (!records_.empty() && (records_.back().present & kMessageId) != 0 && message_id(records_.back()) == id) {
      record.id_offset = records_.back().id_offset;
    } else {
      record.id_offset = ids_.size();
      ids_.append(id);
    }
    record.id_length = static_cast<std::uint32_t>(id.size());
  }
  record.text = intern_text(d.code, d.message, id);
  if (d.line) record.present |= kLine;
  if (d.column) record.present |= kColumn;
  const std::uint64_t line = d.line.value_or(0);
  const std::uint64_t column = d.column.value_or(0);
  if (line > 0xFFFFFFFFu || column > 0xFFFFFFFFu) {
    record.present |= kWide;
    wide_.emplace(records_.size(), Position{line, column});
  } else {
    record.line = static_cast<std::uint32_t>(line);
    record.column = static_cast<std::uint32_t>(column);
  }
  errors_ += d.severity == Severity::Error;
  records_.push_back(record);
}

void DiagnosticList::append(std::span<const Diagnostic> diagnostics) {
  // Lists are filled a locale at a time: growing to the exact size each time would copy them
  // once per locale.
  const std::size_t needed = records_.size() + diagnostics.size();
  if (needed > records_.capacity()) records_.reserve(std::max(needed, 2 * records_.capacity()));
  for (const Diagnostic& d : diagnostics) push_back(d);
}

template <class F>
F DiagnosticList::fields_of(std::size_t index) const {
  const Record& record = records_[index];
  const Context& context = contexts_[record.context];
  const Target& target = targets_[context.target];
  const Position* wide = (record.present & kWide) != 0 ? &wide_.at(index) : nullptr;
  F f;
  f.severity = record.severity;
  f.code = record.code;
  f.target_id = target.id ? &*target.id : nullptr;
  f.target_format = target.format;
  f.locale = context.locale == kNone ? nullptr : &locales_[context.locale];
  if ((record.present & kMessageId) != 0) f.message_id = message_id(record);
  f.file = context.file == kNone ? nullptr : &files_[context.file];
  const std::uint64_t line = wide != nullptr ? wide->line : record.line;
  const std::uint64_t column = wide != nullptr ? wide->column : record.column;
  if ((record.present & kLine) != 0) f.line = line;
  if ((record.present & kColumn) != 0) f.column = column;
  return f;
}

void DiagnosticList::append_display(std::size_t index, std::string& out) const {
  const Record& record = records_[index];
  append_display_form(out, fields_of<Fields>(index), [this, &record](std::string& to) { append_message(record, to); });
}

Result<void> DiagnosticList::append_json(std::size_t index, std::string& out) const {
  std::string message;
  append_message(records_[index], message);
  return append_json_form(out, fields_of<Fields>(index), message);
}

Diagnostic DiagnosticList::operator[](std::size_t index) const {
  const Record& record = records_[index];
  const Context& context = contexts_[record.context];
  const Target& target = targets_[context.target];
  Diagnostic d;
  d.severity = record.severity;
  d.code = record.code;
  d.target_id = target.id;
  d.target_format = target.format;
  if (context.locale != kNone) d.locale = locales_[context.locale];
  if ((record.present & kMessageId) != 0) d.message_id = std::string(message_id(record));
  if (context.file != kNone) d.file = files_[context.file];
  const Position* wide = (record.present & kWide) != 0 ? &wide_.at(index) : nullptr;
  if ((record.present & kLine) != 0) d.line = wide != nullptr ? wide->line : record.line;
  if ((record.present & kColumn) != 0) d.column = wide != nullptr ? wide->column : record.column;
  append_message(record, d.message);
  return d;
}

std::size_t DiagnosticList::memory_bytes() const {
  std::size_t bytes = records_.capacity() * sizeof(Record) + ids_.capacity() + contexts_.capacity() * sizeof(Context);
  for (const std::string& text : texts_) bytes += text.capacity() + sizeof(std::string);
  bytes += text_index_.size() * (sizeof(std::string_view) + 2 * sizeof(void*) + 8);
  return bytes;
}

bool operator==(const DiagnosticList& list, const std::vector<Diagnostic>& diagnostics) {
  if (list.size() != diagnostics.size()) return false;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (list[i] != diagnostics[i]) return false;
  }
  return true;
}

Result<std::string> DiagnosticList::to_json() const {
  std::string out = "[";
  for (std::size_t i = 0; i < size(); ++i) {
    if (i > 0) out += ',';
    LINGROVE_TRY(append_json(i, out));
  }
  out += ']';
  return out;
}

}  // namespace lingrove
