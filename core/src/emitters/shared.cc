#include "emitters/shared.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "emitters/references.h"
#include "emitters/text_helpers.h"
#include "writers/json_writer.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

Diagnostic base_warning(const TargetConfig& target, std::string_view locale, DiagnosticCode code,
                        std::string message) {
  Diagnostic d = Diagnostic::warning(code, std::move(message));
  d.target_id = target.id;
  d.target_format = target.format;
  d.locale = std::string(locale);
  return d;
}

bool is_ascii(std::string_view text) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    high |= word;
  }
  for (; i < text.size(); ++i) high |= static_cast<unsigned char>(text[i]);
  return (high & 0x8080808080808080ULL) == 0;
}

void collect_expression_variable(const Expression& expression, std::vector<std::string>& names,
                                 NameSet& seen) {
  if (auto name = first_variable_name(expression)) {
    if (seen.find(*name) == seen.end()) {
      seen.emplace(*name);
      names.emplace_back(*name);
    }
  }
}

}  // namespace

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) out.append(part);
  return out;
}

std::string_view attribute_separator(TargetFormat format) {
  switch (format) {
    case TargetFormat::WindowsRc:
    case TargetFormat::AndroidXml:
    case TargetFormat::FlutterArb:
    case TargetFormat::ComposeResources:
    case TargetFormat::ChromeJson:
      return "_";
    case TargetFormat::Fluent:
    case TargetFormat::RustKeys:
      return "";
    default:
      return ".";
  }
}

Diagnostic emitter_warning(const TargetConfig& target, std::string_view locale, DiagnosticCode code,
                           std::string message) {
  return base_warning(target, locale, code, std::move(message));
}

Diagnostic entry_warning(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                         DiagnosticCode code, std::string message) {
  Diagnostic d = base_warning(target, locale, code, std::move(message));
  d.message_id = entry.key;
  d.file = entry.file;
  d.line = entry.line;
  d.column = entry.column;
  return d;
}

Diagnostic entry_key_warning(const TargetConfig& target, std::string_view locale, std::string_view key,
                             DiagnosticCode code, std::string message) {
  Diagnostic d = base_warning(target, locale, code, std::move(message));
  d.message_id = std::string(key);
  return d;
}

void inline_fluent_terms(const CompiledProject& project, const TargetConfig& target,
                         std::vector<Diagnostic>& diagnostics) {
  if (target.format == TargetFormat::Fluent) return;
  const std::string_view display = target_format_display_name(target.format);
  for (const auto& [locale_id, sources] : project.locales) {
    if (sources.terms.empty()) continue;
    const std::string locale = locale_id.to_string();
    for (const auto& [id, term] : sources.terms) {
      Diagnostic d = base_warning(target, locale, DiagnosticCode::UnsupportedTermDefinition,
                                  concat({"standalone Fluent term '-", id, "' is not natively supported by ", display,
                                          "; term references are statically inlined"}));
      d.message_id = "-" + id;
      d.file = term.file;
      d.line = term.line;
      d.column = term.column;
      diagnostics.push_back(std::move(d));
    }
  }
}

void warn_missing_translations(const CompiledProject& project, const TargetConfig& target,
                               std::vector<Diagnostic>& diagnostics) {
  const LocaleSources* source = project.locales.find(project.source_locale);
  if (source == nullptr) return;
  const std::string source_text = project.source_locale.to_string();
  for (const auto& [locale_id, sources] : project.locales) {
    if (locale_id == project.source_locale) continue;
    const std::string locale = locale_id.to_string();
    // Locales usually list their messages in the source's order, so the entry at the same
    // position is tried before a lookup.
    const std::size_t count = sources.messages.size();
    std::size_t position = 0;
    for (const auto& [id, message] : source->messages) {
      const bool same_place = position < count && sources.messages.entry(position).first == id;
      ++position;
      if (same_place || sources.messages.contains(id)) continue;
      Diagnostic d = base_warning(target, locale, DiagnosticCode::MissingLocaleMessage,
                                  concat({"message '", id, "' exists in source locale '", source_text,
                                          "' but is missing in '", locale, "'"}));
      d.message_id = id;
      diagnostics.push_back(std::move(d));
    }
  }
}

FlatEntry& EntryFlattener::next_entry(const Message& message, bool is_attribute) {
  if (used_ == entries_.size()) entries_.emplace_back();
  FlatEntry& entry = entries_[used_++];
  // Assignments reuse the buffers the entry held for the previous message.
  if (message.comment) {
    entry.comment = *message.comment;
  } else {
    entry.comment.reset();
  }
  // Messages of a locale mostly share a few files; assigning a path splits it again.
  if (!message.file) {
    entry.file.reset();
  } else if (!entry.file || entry.file->native() != message.file->native()) {
    entry.file = *message.file;
  }
  entry.line = message.line;
  entry.column = message.column;
  entry.is_attribute = is_attribute;
  return entry;
}

std::span<FlatEntry> EntryFlattener::flatten(const Message& message) {
  used_ = 0;
  const std::string& id = message.id;
  if (message.value) {
    FlatEntry& entry = next_entry(message, false);
    entry.key = id;
    ResolveContext context{sources_, target_.id, locale_, entry.key, message, diagnostics_, target_.format};
    resolve_message_pattern_into(*message.value, context, entry.pattern);
  }
  const bool warn_attributes = target_.format != TargetFormat::Fluent && target_.format != TargetFormat::RustKeys;
  for (const auto& [name, pattern] : message.attributes) {
    FlatEntry& entry = next_entry(message, true);
    entry.key.assign(id).append(separator_).append(name);
    if (warn_attributes) {
      Diagnostic d = base_warning(target_, locale_, DiagnosticCode::FlattenedAttribute,
                                  concat({"Fluent attribute '", id, ".", name, "' is not natively supported by ",
                                          target_format_display_name(target_.format), "; flattened as '", entry.key,
                                          "'"}));
      d.message_id = id;
      d.file = message.file;
      d.line = message.line;
      d.column = message.column;
      diagnostics_.push_back(std::move(d));
    }
    ResolveContext context{sources_, target_.id, locale_, entry.key, message, diagnostics_, target_.format};
    resolve_message_pattern_into(pattern, context, entry.pattern);
  }
  return {entries_.data(), used_};
}

std::vector<FlatEntry> flatten_fluent_attributes(const LocaleSources& sources, const TargetConfig& target,
                                                 std::string_view separator,
                                                 std::vector<Diagnostic>& diagnostics) {
  const std::string locale = sources.locale.to_string();
  std::vector<FlatEntry> entries;
  entries.reserve(sources.messages.size());
  EntryFlattener flattener(sources, target, separator, locale, diagnostics);
  for (const auto& [id, message] : sources.messages) {
    for (FlatEntry& entry : flattener.flatten(message)) entries.push_back(std::move(entry));
  }
  return entries;
}

void warn_multi_selector(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                         std::vector<Diagnostic>& diagnostics) {
  diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedMultiSelector,
                                      concat({"multi-selector '.match' expression in '", entry.key,
                                              "' is not supported natively by ",
                                              target_format_display_name(target.format), "; using fallback variant"})));
}

UniqueName unique_name(std::string_view name, NameSet& used) {
  NameCounters tried;
  return unique_name(name, used, tried);
}

UniqueName unique_name(std::string_view name, NameSet& used, NameCounters& tried) {
  if (used.find(name) == used.end()) {
    used.emplace(name);
    return {std::string(name), false};
  }
  std::uint64_t* last = tried.find(name);
  if (last == nullptr) last = &tried[std::string(name)];
  for (std::uint64_t n = std::max<std::uint64_t>(*last + 1, 2);; ++n) {
    std::string candidate = std::string(name) + "_" + std::to_string(n);
    if (used.find(candidate) == used.end()) {
      used.insert(candidate);
      *last = n;
      return {std::move(candidate), true};
    }
  }
}

std::string format_timestamp(std::int64_t seconds) {
  if (seconds < -377705023201LL || seconds > 253402207200LL) seconds = 0;
  // Days since the epoch to a proleptic Gregorian date (H. Hinnant's civil_from_days).
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%s%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year < 0 ? "-" : "",
                static_cast<long long>(year < 0 ? -year : year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buffer;
}

std::string generated_by_header_at(std::int64_t seconds) {
  return "generated by lingrove on " + format_timestamp(seconds) + ", auto-generated - DO NOT EDIT";
}

std::string generated_by_header() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return generated_by_header_at(now.time_since_epoch().count());
}

void collect_pattern_variables(const Pattern& pattern, std::vector<std::string>& names, NameSet& seen) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kVariable: {
        const auto& name = std::get<Variable>(element).name;
        if (seen.find(name) == seen.end()) {
          seen.insert(name);
          names.push_back(name);
        }
        break;
      }
      case PatternElement::kFunctionCall:
        for (const Expression& arg : std::get<FunctionCall>(element).args) {
          collect_expression_variable(arg, names, seen);
        }
        break;
      case PatternElement::kSelect: {
        const auto& select = std::get<Select>(element);
        collect_expression_variable(select.selector, names, seen);
        for (const Variant& variant : select.variants) collect_pattern_variables(variant.value, names, seen);
        break;
      }
      case PatternElement::kMatch: {
        const auto& match = std::get<Match>(element);
        for (const Expression& selector : match.selectors) collect_expression_variable(selector, names, seen);
        for (const MatchVariant& variant : match.variants) collect_pattern_variables(variant.value, names, seen);
        break;
      }
      default:
        break;
    }
  }
}

std::vector<std::string> collect_variables(const Pattern& pattern) {
  std::vector<std::string> names;
  NameSet seen;
  collect_pattern_variables(pattern, names, seen);
  return names;
}

SelectClass classify_select(std::span<const Variant> variants) {
  bool all_categories = true;
  bool other_identifier = false;
  bool category_besides_zero = false;
  for (const Variant& variant : variants) {
    const std::string& key = variant.key.value;
    if (is_plural_category(key)) {
      if (key != "zero") category_besides_zero = true;
      continue;
    }
    all_categories = false;
    if (!variant.key.is_number()) other_identifier = true;
  }
  if (all_categories) return SelectClass::Plural;
  if (other_identifier) return SelectClass::NonPlural;
  return category_besides_zero ? SelectClass::PluralExact : SelectClass::NonPlural;
}

std::size_t default_variant_index(std::span<const Variant> variants) {
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].is_default) return i;
  }
  return variants.size() - 1;
}

const MatchVariant* match_fallback(const Match& match) {
  for (const MatchVariant& variant : match.variants) {
    if (variant.is_default) return &variant;
  }
  return match.variants.empty() ? nullptr : &match.variants.back();
}

Result<std::string> to_pretty_json(const OrderedMap<std::string>& members, std::size_t size_hint) {
  PrettyJsonWriter writer;
  if (size_hint == 0) {
    for (const auto& [key, value] : members) size_hint += key.size() + value.size();
  }
  writer.buffer().reserve(size_hint + 10 * members.size() + 4);
  writer.begin_object();
  for (const auto& [key, value] : members) {
    for (std::string_view text : {std::string_view(key), std::string_view(value)}) {
      if (is_ascii(text)) continue;
      if (auto bad = find_invalid_utf8(text)) {
        return CoreError::json("invalid UTF-8 at byte " + std::to_string(*bad) + " of '" + to_utf8_lossy(text) +
                               "'");
      }
    }
    writer.key(key);
    writer.string_value(value);
  }
  writer.end_object();
  return writer.take();
}

Pattern copy_pattern_elements(std::span<const PatternElement> elements) {
  return Pattern(elements.begin(), elements.end());
}

std::vector<std::string_view> comment_lines(std::string_view comment) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < comment.size()) {
    const std::size_t end = comment.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(comment.substr(start));
      break;
    }
    std::string_view line = comment.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::vector<std::string_view> comment_lines_at_any_break(std::string_view comment, bool final_break_starts_line) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < comment.size()) {
    const std::size_t end = comment.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(comment.substr(start));
      return lines;
    }
    lines.push_back(comment.substr(start, end - start));
    start = end + 1;
    if (comment[end] == '\r' && start < comment.size() && comment[start] == '\n') ++start;
  }
  if (final_break_starts_line && !comment.empty()) lines.emplace_back();
  return lines;
}

}  // namespace lingrove
