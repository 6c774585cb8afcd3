#include "emitters/shared.h"

#include <chrono>
#include <cstdio>

#include "emitters/references.h"
#include "emitters/text_helpers.h"
#include "json_writer.h"
#include "utf8.h"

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
                                  "standalone Fluent term '-" + id + "' is not natively supported by " +
                                      std::string(display) + "; term references are statically inlined");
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
    for (const auto& [id, message] : source->messages) {
      if (sources.messages.contains(id)) continue;
      Diagnostic d = base_warning(target, locale, DiagnosticCode::MissingLocaleMessage,
                                  "message '" + id + "' exists in source locale '" + source_text +
                                      "' but is missing in '" + locale + "'");
      d.message_id = id;
      diagnostics.push_back(std::move(d));
    }
  }
}

std::vector<FlatEntry> flatten_fluent_attributes(const LocaleSources& sources, const TargetConfig& target,
                                                 std::string_view separator,
                                                 std::vector<Diagnostic>& diagnostics) {
  const std::string locale = sources.locale.to_string();
  const bool warn_attributes = target.format != TargetFormat::Fluent && target.format != TargetFormat::RustKeys;
  const std::string_view display = target_format_display_name(target.format);
  std::vector<FlatEntry> entries;
  entries.reserve(sources.messages.size());

  auto make_entry = [](const Message& message, std::string key, Pattern pattern, bool is_attribute) {
    FlatEntry entry;
    entry.key = std::move(key);
    entry.pattern = std::move(pattern);
    entry.comment = message.comment;
    entry.file = message.file;
    entry.line = message.line;
    entry.column = message.column;
    entry.is_attribute = is_attribute;
    return entry;
  };

  for (const auto& [id, message] : sources.messages) {
    if (message.value) {
      ResolveContext context{sources, target.id, locale, id, message, diagnostics, target.format};
      Pattern resolved = resolve_message_pattern(*message.value, context);
      entries.push_back(make_entry(message, id, std::move(resolved), false));
    }
    for (const auto& [name, pattern] : message.attributes) {
      std::string key;
      key.reserve(id.size() + separator.size() + name.size());
      key.append(id).append(separator).append(name);
      if (warn_attributes) {
        Diagnostic d = base_warning(target, locale, DiagnosticCode::FlattenedAttribute,
                                    "Fluent attribute '" + id + "." + name + "' is not natively supported by " +
                                        std::string(display) + "; flattened as '" + key + "'");
        d.message_id = id;
        d.file = message.file;
        d.line = message.line;
        d.column = message.column;
        diagnostics.push_back(std::move(d));
      }
      ResolveContext context{sources, target.id, locale, key, message, diagnostics, target.format};
      Pattern resolved = resolve_message_pattern(pattern, context);
      entries.push_back(make_entry(message, std::move(key), std::move(resolved), true));
    }
  }
  return entries;
}

void warn_multi_selector(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                         std::vector<Diagnostic>& diagnostics) {
  diagnostics.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedMultiSelector,
                                      "multi-selector '.match' expression in '" + entry.key +
                                          "' is not supported natively by " +
                                          std::string(target_format_display_name(target.format)) +
                                          "; using fallback variant"));
}

UniqueName unique_name(std::string_view name, NameSet& used) {
  if (used.find(name) == used.end()) {
    used.emplace(name);
    return {std::string(name), false};
  }
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = std::string(name) + "_" + std::to_string(n);
    if (used.find(candidate) == used.end()) {
      used.insert(candidate);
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

Result<std::string> to_pretty_json(const OrderedMap<std::string>& members) {
  PrettyJsonWriter writer;
  std::size_t size = 4;
  for (const auto& [key, value] : members) size += key.size() + value.size() + 10;
  writer.buffer().reserve(size);
  writer.begin_object();
  for (const auto& [key, value] : members) {
    for (std::string_view text : {std::string_view(key), std::string_view(value)}) {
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

}  // namespace lingrove
