#include "emitters/shared.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "emitters/compact_diagnostics.h"
#include "emitters/icu_fluent/fluent.h"
#include "emitters/locale_files.h"
#include "emitters/references.h"
#include "emitters/shared_flat_cache.h"
#include "emitters/text_helpers.h"
#include "runtime/runtime.h"
#include "writers/json_writer.h"
#include "model/nfc.h"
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

DiagnosticFields emitter_warning_fields(const TargetConfig& target, std::string_view locale, DiagnosticCode code) {
  DiagnosticFields f;
  f.code = code;
  f.target_id = &target.id;
  f.target_format = target.format;
  f.locale = locale;
  return f;
}

DiagnosticFields entry_warning_fields(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                                      DiagnosticCode code) {
  DiagnosticFields f = emitter_warning_fields(target, locale, code);
  f.message_id = entry.key;
  f.set_file(entry.file);
  f.line = entry.line;
  f.column = entry.column;
  return f;
}

void push_emitter_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                          DiagnosticCode code, std::initializer_list<std::string_view> message) {
  diagnostics.push(emitter_warning_fields(target, locale, code), message);
}

void push_entry_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                        const FlatEntry& entry, DiagnosticCode code, std::initializer_list<std::string_view> message) {
  diagnostics.push(entry_warning_fields(target, locale, entry, code), message);
}

void push_entry_key_warning(DiagnosticSink diagnostics, const TargetConfig& target, std::string_view locale,
                            std::string_view key, DiagnosticCode code,
                            std::initializer_list<std::string_view> message) {
  DiagnosticFields f = emitter_warning_fields(target, locale, code);
  f.message_id = key;
  diagnostics.push(f, message);
}

void inline_fluent_terms(const CompiledProject& project, const TargetConfig& target, DiagnosticSink diagnostics) {
  if (target.format == TargetFormat::Fluent) return;
  const std::string_view display = target_format_display_name(target.format);
  std::string term_id;
  for (const auto& [locale_id, sources] : project.locales) {
    if (sources.terms.empty()) continue;
    const std::string locale = locale_id.to_string();
    for (const auto& [id, term] : sources.terms) {
      term_id.assign("-").append(id);
      DiagnosticFields f = emitter_warning_fields(target, locale, DiagnosticCode::UnsupportedTermDefinition);
      f.message_id = term_id;
      f.set_file(term.file);
      f.line = term.line;
      f.column = term.column;
      diagnostics.push(f, {"standalone Fluent term '-", id, "' is not natively supported by ", display,
                           "; term references are statically inlined"});
    }
  }
}

void warn_missing_translations(const CompiledProject& project, const TargetConfig& target, DiagnosticSink diagnostics) {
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
      push_entry_key_warning(
          diagnostics, target, locale, id, DiagnosticCode::MissingLocaleMessage,
          {"message '", id, "' exists in source locale '", source_text, "' but is missing in '", locale, "'"});
    }
  }
}

void fill_entry(FlatEntry& entry, const Message& message, bool is_attribute) {
  if (message.comment) {
    entry.comment = *message.comment;
  } else {
    entry.comment.reset();
  }
  // The message's path is shared, not copied; messages of a locale mostly share a few files. The
  // spellings are compared, not the paths' parsed components: a path spelled otherwise is taken
  // from the message, as it names the file in warnings.
  if (entry.file.has_value() != message.file.has_value() ||
      (message.file && entry.file->native() != message.file->native())) {
    entry.file = message.file;
  }
  entry.line = message.line;
  entry.column = message.column;
  entry.is_attribute = is_attribute;
}

namespace {

bool warns_flattened_attributes(TargetFormat format) {
  return format != TargetFormat::Fluent && format != TargetFormat::RustKeys;
}

}  // namespace

EntryFlattener::EntryFlattener(const LocaleSources& sources, const TargetConfig& target, std::string_view separator,
                               std::string_view locale, DiagnosticSink diagnostics)
    : sources_(sources), target_(target), separator_(separator), locale_(locale), diagnostics_(diagnostics) {
  // The shared entries name the locale by its own text in their warnings.
  if (const CachedLocaleEntries* shared = FlatEntryCache::find(sources, separator);
      shared != nullptr && sources.locale.to_string() == locale) {
    shared_ = shared;
  }
}

FlatEntry& EntryFlattener::next_entry(const Message& message, bool is_attribute) {
  if (used_ == entries_.size()) entries_.emplace_back();
  FlatEntry& entry = entries_[used_++];
  fill_entry(entry, message, is_attribute);
  return entry;
}

void EntryFlattener::push_flattened_attribute(const Message& message, std::string_view name, std::string_view key) {
  DiagnosticFields f = emitter_warning_fields(target_, locale_, DiagnosticCode::FlattenedAttribute);
  f.message_id = message.id;
  f.set_file(message.file);
  f.line = message.line;
  f.column = message.column;
  diagnostics_.push(f, {"Fluent attribute '", message.id, ".", name, "' is not natively supported by ",
                        target_format_display_name(target_.format), "; flattened as '", key, "'"});
}

bool EntryFlattener::take_shared(const Message& message, std::span<FlatEntry>& out) {
  const auto& messages = sources_.messages;
  std::size_t index = cursor_;
  if (index >= messages.size() || &messages.entry(index).second != &message) {
    const std::optional<std::size_t> found = messages.index_of(message.id);
    if (!found || &messages.entry(*found).second != &message) return false;
    index = *found;
  }
  cursor_ = index + 1;
  const CachedLocaleEntries* shared = shared_;
  if (shared->reuse[index] == CachedLocaleEntries::Reuse::Base) shared = shared->base;
  if (!shared->reusable(index, target_.format)) return false;
  const std::uint32_t first = shared->first_entry[index];
  const std::uint32_t last = shared->first_entry[index + 1];
  const bool warn_attributes = warns_flattened_attributes(target_.format) && !message.attributes.empty();
  // Most messages raise nothing: their entries are then left for the caller to touch first.
  const bool warned = shared->first_warning[first] != shared->first_warning[last];
  auto attribute = message.attributes.begin();
  for (std::uint32_t e = first; (warned || warn_attributes) && e < last; ++e) {
    const FlatEntry& entry = shared->entries[e];
    if (entry.is_attribute) {
      if (warn_attributes) push_flattened_attribute(message, attribute->first, entry.key);
      ++attribute;
    }
    for (std::uint32_t w = shared->first_warning[e]; w < shared->first_warning[e + 1]; ++w) {
      const Diagnostic& cached = shared->warnings[w];
      DiagnosticFields f = diagnostic_fields(cached);
      f.target_id = &target_.id;
      f.target_format = target_.format;
      f.locale = locale_;
      diagnostics_.push(f, {cached.message});
    }
  }
  // Read only from here on: see flatten.
  out = {const_cast<FlatEntry*>(shared->entries.data()) + first, last - first};
  return true;
}

std::size_t EntryFlattener::take_shared_run(std::size_t from, std::vector<const FlatEntry*>& out) {
  if (shared_ == nullptr) return from;
  const std::size_t messages = sources_.messages.size();
  const bool fluent = target_.format == TargetFormat::Fluent;
  const bool warn_attributes = warns_flattened_attributes(target_.format);
  std::size_t m = from;
  for (; m < messages; ++m) {
    const CachedLocaleEntries* shared = shared_;
    CachedLocaleEntries::Reuse reuse = shared->reuse[m];
    if (reuse == CachedLocaleEntries::Reuse::Base) {
      shared = shared->base;
      reuse = shared->reuse[m];
    }
    if (reuse != CachedLocaleEntries::Reuse::Any && (reuse != CachedLocaleEntries::Reuse::NotFluent || fluent)) break;
    const std::uint32_t first = shared->first_entry[m];
    const std::uint32_t last = shared->first_entry[m + 1];
    if (shared->first_warning[first] != shared->first_warning[last]) break;
    const FlatEntry* const entries = shared->entries.data();
    // A message with attributes ends with one, which this target warns of.
    if (warn_attributes && last > first && entries[last - 1].is_attribute) break;
    for (std::uint32_t e = first; e < last; ++e) out.push_back(entries + e);
  }
  cursor_ = m;
  return m;
}

std::span<FlatEntry> EntryFlattener::flatten(const Message& message) {
  used_ = 0;
  if (shared_ != nullptr) {
    std::span<FlatEntry> entries;
    last_shared_ = take_shared(message, entries);
    if (last_shared_) return entries;
  }
  const std::string_view id = message.id;
  // A pattern with nothing to resolve is read in place, as the shared entries read theirs.
  const bool decode_literals =
      sources_.source_format == SourceFormat::Fluent && target_.format != TargetFormat::Fluent;
  const bool keeps_isolates = target_.format == TargetFormat::Fluent;
  const auto resolve = [&](FlatEntry& entry, const Pattern& pattern) {
    if (resolves_to_itself(pattern, decode_literals, keeps_isolates)) {
      entry.pattern.view_keeping_buffer(pattern);
      return;
    }
    Pattern& own = entry.pattern.reset();
    ResolveContext context{sources_, target_.id, locale_, entry.key, message, diagnostics_, target_.format};
    resolve_message_pattern_into(pattern, context, own);
    normalize_variable_names(own);
  };
  if (message.value) {
    FlatEntry& entry = next_entry(message, false);
    entry.key = id;
    resolve(entry, *message.value);
  }
  const bool warn_attributes = warns_flattened_attributes(target_.format);
  for (const auto& [name, pattern] : message.attributes) {
    FlatEntry& entry = next_entry(message, true);
    entry.key.assign(id).append(separator_).append(name);
    if (warn_attributes) push_flattened_attribute(message, name, entry.key);
    resolve(entry, pattern);
  }
  return {entries_.data(), used_};
}

CachedLocaleEntries flatten_for_sharing(const LocaleSources& sources, std::string_view separator,
                                        const CachedLocaleEntries* base, std::size_t slice_messages) {
  // Resolved as for a format other than fluent; the warnings whose text would name the format
  // mark their entry as one each target resolves itself, so the format chosen never shows.
  TargetConfig target;
  target.format = TargetFormat::Csv;
  const std::string locale = sources.locale.to_string();
  const bool decode_literals = sources.source_format == SourceFormat::Fluent;
  CachedLocaleEntries out;
  out.base = base;
  // Every message's entries are counted first, so that the slices below each fill their own
  // part of the tables in place.
  const std::size_t messages = sources.messages.size();
  out.first_entry.resize(messages + 1);
  std::size_t count = 0;
  for (std::size_t m = 0; m < messages; ++m) {
    out.first_entry[m] = static_cast<std::uint32_t>(count);
    const Message& message = sources.messages.entry(m).second;
    if (base == nullptr || !message.attributes.empty()) count += (message.value ? 1 : 0) + message.attributes.size();
  }
  out.first_entry[messages] = static_cast<std::uint32_t>(count);
  out.entries.resize(count);
  out.reuse.resize(messages);
  out.first_warning.resize(count + 1);
  // A large locale is resolved in slices side by side: every target that shares it waits for it.
  const std::size_t slice = std::max<std::size_t>(1, slice_messages);
  const std::size_t slices = (messages + slice - 1) / slice;
  // Each slice's warnings, counted in first_warning from the slice's first.
  std::vector<std::vector<Diagnostic>> warnings(slices);
  const auto flatten_slice = [&](std::size_t s) {
    std::vector<Diagnostic>& found = warnings[s];
    Pattern resolved;
    const std::size_t last = std::min(messages, (s + 1) * slice);
    for (std::size_t m = s * slice; m < last; ++m) {
      const auto& [id, message] = sources.messages.entry(m);
      if (base != nullptr && message.attributes.empty()) {
        out.reuse[m] = CachedLocaleEntries::Reuse::Base;
        continue;
      }
      std::size_t e = out.first_entry[m];
      bool dependent = false;
      bool decoded = false;
      const auto resolve = [&](const Pattern& pattern) {
        FlatEntry& entry = out.entries[e];
        out.first_warning[e] = static_cast<std::uint32_t>(found.size());
        ++e;
        // Most patterns have nothing to resolve: the entry then reads the message's own pattern,
        // known without resolving a copy. Such a resolution warns of nothing and depends on no
        // format; it decodes literals (for every target but fluent) as soon as it meets any
        // element but a text at the top.
        if (resolves_to_itself(pattern, decode_literals, false)) {
          entry.pattern.view(pattern);
          decoded = decoded || (decode_literals && std::any_of(pattern.begin(), pattern.end(), [](const auto& element) {
                                  return element.kind() != PatternElement::kText;
                                }));
          return;
        }
        ResolveContext context{sources, target.id, locale, entry.key, message, found, target.format};
        resolve_message_pattern_into(pattern, context, resolved);
        normalize_variable_names(resolved);
        // A pattern may still resolve to itself.
        if (resolved == pattern) {
          entry.pattern.view(pattern);
        } else {
          entry.pattern = std::move(resolved);
          resolved = Pattern();
        }
        dependent = dependent || context.format_dependent;
        decoded = decoded || context.literals_decoded;
      };
      if (message.value) {
        FlatEntry& entry = out.entries[e];
        fill_entry(entry, message, false);
        entry.key = id;
        resolve(*message.value);
      }
      for (const auto& [name, pattern] : message.attributes) {
        FlatEntry& entry = out.entries[e];
        fill_entry(entry, message, true);
        entry.key.assign(id).append(separator).append(name);
        resolve(pattern);
      }
      out.reuse[m] = dependent  ? CachedLocaleEntries::Reuse::None
                     : decoded ? CachedLocaleEntries::Reuse::NotFluent
                               : CachedLocaleEntries::Reuse::Any;
    }
  };
  if (slices == 1) {
    flatten_slice(0);
  } else if (slices > 1) {
    parallel_for(slices, flatten_slice);
  }
  std::size_t total = 0;
  for (const std::vector<Diagnostic>& found : warnings) total += found.size();
  out.warnings.reserve(total);
  for (std::size_t s = 0; s < slices; ++s) {
    const auto before = static_cast<std::uint32_t>(out.warnings.size());
    const std::size_t first = out.first_entry[s * slice];
    const std::size_t last = out.first_entry[std::min(messages, (s + 1) * slice)];
    for (std::size_t e = first; e < last; ++e) out.first_warning[e] += before;
    std::move(warnings[s].begin(), warnings[s].end(), std::back_inserter(out.warnings));
  }
  out.first_warning[count] = static_cast<std::uint32_t>(out.warnings.size());
  for (Diagnostic& d : out.warnings) {
    d.target_id.reset();
    d.target_format.reset();
    d.locale.reset();
  }
  return out;
}

std::vector<FlatEntry> flatten_fluent_attributes(const LocaleSources& sources, const TargetConfig& target,
                                                 std::string_view separator, DiagnosticSink diagnostics) {
  const std::string locale = sources.locale.to_string();
  std::vector<FlatEntry> entries;
  entries.reserve(sources.messages.size());
  EntryFlattener flattener(sources, target, separator, locale, diagnostics);
  for (const auto& [id, message] : sources.messages) {
    const std::span<FlatEntry> flat = flattener.flatten(message);
    if (flattener.last_shared()) {
      entries.insert(entries.end(), flat.begin(), flat.end());
    } else {
      for (FlatEntry& entry : flat) entries.push_back(std::move(entry));
    }
  }
  return entries;
}

void warn_multi_selector(const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                         DiagnosticSink diagnostics) {
  push_entry_warning(diagnostics, target, locale, entry, DiagnosticCode::UnsupportedMultiSelector,
                     {"multi-selector '.match' expression in '", entry.key, "' is not supported natively by ",
                      target_format_display_name(target.format), "; using fallback variant"});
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

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A name of ASCII digits only that ICU would read as an argument number it rejects: a leading
// zero or more than fits in 31 bits.
bool is_bad_icu_argument_number(std::string_view name) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_ascii_digit)) return false;
  if (name.size() > 1 && name[0] == '0') return true;
  // ICU gives up once the value so far reaches INT32_MAX / 10 with digits still to come.
  return name.size() > 10 || (name.size() == 10 && name.substr(0, 9) >= "214748364");
}

bool is_nfc(std::string_view text) {
  if (is_ascii(text)) return true;
  const icu::Normalizer2* nfc = nfc_normalizer();
  if (nfc == nullptr) return true;
  UErrorCode status = U_ZERO_ERROR;
  const bool normalized = nfc->isNormalized(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(),
                                                                                         static_cast<int32_t>(text.size()))),
                                            status);
  return U_FAILURE(status) || normalized;
}

bool has_valid_characters(std::string_view name, ArgumentNameRule rule) {
  if (name.empty()) return false;
  if (rule == ArgumentNameRule::Fluent) return is_fluent_identifier(name);
  std::size_t pos = 0;
  while (pos < name.size()) {
    const auto c = decode_utf8(name, pos);
    if (!c || is_icu_pattern_syntax_or_space(*c)) return false;
  }
  return !is_bad_icu_argument_number(name);
}

std::string sanitized_argument_name(std::string_view name, ArgumentNameRule rule) {
  std::string out;
  out.reserve(name.size() + 1);
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    const auto c = decode_utf8(name, pos);
    if (pos == start) ++pos;
    bool keep;
    if (rule == ArgumentNameRule::Fluent) {
      keep = c && *c < 0x80 && (is_ascii_letter(static_cast<char>(*c)) || is_ascii_digit(static_cast<char>(*c)) ||
                                *c == '_' || *c == '-');
    } else {
      keep = c && !is_icu_pattern_syntax_or_space(*c);
    }
    if (keep) {
      out.append(name.substr(start, pos - start));
    } else {
      out += '_';
    }
  }
  if (rule == ArgumentNameRule::Fluent) {
    if (out.empty() || !is_ascii_letter(out[0])) out.insert(0, "v");
  } else if (out.empty() || is_bad_icu_argument_number(out)) {
    out.insert(0, "_");
  }
  return out;
}

template <class Visit>
void visit_expression_names(const Expression& expression, bool references, Visit& visit);

template <class Visit>
void visit_option_names(const OrderedMap<Expression>& options, bool references, Visit& visit) {
  for (const auto& [name, value] : options) visit_expression_names(value, references, visit);
}

template <class Visit>
void visit_expression_names(const Expression& expression, bool references, Visit& visit) {
  switch (expression.kind()) {
    case Expression::kVariable: visit(expression.as<Variable>().name); break;
    case Expression::kFunctionCall: {
      const auto& call = expression.as<FunctionCall>();
      for (const Expression& arg : call.args) visit_expression_names(arg, references, visit);
      visit_option_names(call.options, references, visit);
      break;
    }
    case Expression::kMessageReference:
      if (references) visit(expression.as<MessageReference>().id);
      break;
    case Expression::kTermReference: {
      const auto& term = expression.as<TermReference>();
      if (references) visit(term.id);
      visit_option_names(term.arguments, references, visit);
      break;
    }
    default: break;
  }
}

// Every name the pattern may write as an argument, depth first, repeats included.
template <class Visit>
void visit_argument_names(const Pattern& pattern, bool references, Visit& visit) {
  for (const PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kVariable: visit(element.as<Variable>().name); break;
      case PatternElement::kFunctionCall: {
        const auto& call = element.as<FunctionCall>();
        for (const Expression& arg : call.args) visit_expression_names(arg, references, visit);
        visit_option_names(call.options, references, visit);
        break;
      }
      case PatternElement::kMessageReference:
        if (references) visit(element.as<MessageReference>().id);
        break;
      case PatternElement::kTermReference: {
        const auto& term = element.as<TermReference>();
        if (references) visit(term.id);
        visit_option_names(term.arguments, references, visit);
        break;
      }
      case PatternElement::kSelect: {
        const auto& select = element.as<Select>();
        visit_expression_names(select.selector, references, visit);
        for (const Variant& variant : select.variants) visit_argument_names(variant.value, references, visit);
        break;
      }
      case PatternElement::kMatch: {
        const auto& match = element.as<Match>();
        for (const Expression& selector : match.selectors) visit_expression_names(selector, references, visit);
        for (const MatchVariant& variant : match.variants) visit_argument_names(variant.value, references, visit);
        break;
      }
      default: break;
    }
  }
}

void normalize_expression_names(Expression& expression);

void normalize_option_names(OrderedMap<Expression>& options) {
  for (std::size_t i = 0; i < options.size(); ++i) normalize_expression_names(options.entry(i).second);
}

void normalize_name(CompactString& name) {
  if (!is_ascii(name) && !is_nfc(name)) name = to_nfc(name);
}

void normalize_expression_names(Expression& expression) {
  if (auto* variable = expression.get_if<Variable>()) {
    normalize_name(variable->name);
  } else if (auto* call = expression.get_if<FunctionCall>()) {
    for (Expression& arg : call->args) normalize_expression_names(arg);
    normalize_option_names(call->options);
  } else if (auto* term = expression.get_if<TermReference>()) {
    normalize_option_names(term->arguments);
  }
}

}  // namespace

namespace {

std::uint64_t load_bytes(const char* p, std::size_t n) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, n);
  return word;
}

// is_ascii for the short texts and names of a pattern: a few overlapping loads instead of a loop
// over the bytes after the last whole word.
[[gnu::always_inline]] inline bool is_ascii_short(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  std::uint64_t high = 0;
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) high |= load_bytes(p, 8);
    high |= load_bytes(p + n - 8, 8);
  } else if (n >= 4) {
    high = load_bytes(p, 4) | load_bytes(p + n - 4, 4);
  } else if (n > 0) {
    high = static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[n / 2]) |
           static_cast<unsigned char>(p[n - 1]);
  }
  return (high & 0x8080808080808080ULL) == 0;
}

[[gnu::always_inline]] inline bool name_in_nfc(std::string_view name) { return is_ascii_short(name) || is_nfc(name); }

// Whether decoding literals and normalising names leave the expression as it is. Only the kinds a
// resolution copies as they are count; any other is taken as changed.
bool expression_kept(const Expression& expression, bool decode_literals) {
  switch (expression.kind()) {
    case Expression::kVariable: return name_in_nfc(expression.as<Variable>().name);
    case Expression::kStringLiteral:
      return !decode_literals || expression.as<StringLiteral>().value.find('\\') == std::string::npos;
    case Expression::kNumberLiteral: return true;
    case Expression::kFunctionCall: {
      const auto& call = expression.as<FunctionCall>();
      for (const Expression& arg : call.args) {
        if (!expression_kept(arg, decode_literals)) return false;
      }
      for (const auto& [name, value] : call.options) {
        if (!expression_kept(value, decode_literals)) return false;
      }
      return true;
    }
    default: return false;
  }
}

// The same, a variable (what most arguments and selectors are) tested in place.
inline bool argument_kept(const Expression& expression, bool decode_literals) {
  if (expression.kind() == Expression::kVariable) return name_in_nfc(expression.as<Variable>().name);
  return expression_kept(expression, decode_literals);
}

}  // namespace

bool resolves_to_itself(std::span<const PatternElement> pattern, bool decode_literals, bool keeps_isolates) {
  bool after_text = false;
  for (const PatternElement& element : pattern) {
    const bool text = element.kind() == PatternElement::kText;
    switch (element.kind()) {
      case PatternElement::kText:
        if (after_text) return false;
        // Isolates are beyond ASCII; most texts are not.
        if (!keeps_isolates && !is_ascii_short(element.as<Text>().value) &&
            holds_isolate_characters(element.as<Text>().value)) {
          return false;
        }
        break;
      case PatternElement::kVariable:
        if (!name_in_nfc(element.as<Variable>().name)) return false;
        break;
      case PatternElement::kStringLiteral:
        if (decode_literals && element.as<StringLiteral>().value.find('\\') != std::string::npos) return false;
        break;
      case PatternElement::kNumberLiteral: break;
      case PatternElement::kFunctionCall: {
        const auto& call = element.as<FunctionCall>();
        for (const Expression& arg : call.args) {
          if (!argument_kept(arg, decode_literals)) return false;
        }
        for (const auto& [name, value] : call.options) {
          if (!argument_kept(value, decode_literals)) return false;
        }
        break;
      }
      case PatternElement::kSelect: {
        const auto& select = element.as<Select>();
        if (!argument_kept(select.selector, decode_literals)) return false;
        for (const Variant& variant : select.variants) {
          if (!resolves_to_itself(variant.value, decode_literals, keeps_isolates)) return false;
        }
        break;
      }
      case PatternElement::kMatch: {
        const auto& match = element.as<Match>();
        for (const Expression& selector : match.selectors) {
          if (!argument_kept(selector, decode_literals)) return false;
        }
        for (const MatchVariant& variant : match.variants) {
          if (!resolves_to_itself(variant.value, decode_literals, keeps_isolates)) return false;
        }
        break;
      }
      default: return false;
    }
    after_text = text;
  }
  return true;
}

bool is_icu_pattern_syntax_or_space(char32_t c) {
  if (c < 0x80) {
    // The ASCII members, spelled out: names are nearly always ASCII, and this runs per character.
    return c <= 0x20 || (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) ||
           c == 0x60 || c >= 0x7B;
  }
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_PATTERN_SYNTAX) ||
         u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_PATTERN_WHITE_SPACE);
}

bool is_valid_argument_name(std::string_view name, ArgumentNameRule rule) {
  return has_valid_characters(name, rule) && is_nfc(name);
}

std::string to_nfc(std::string_view text) {
  if (is_ascii(text)) return std::string(text);
  const icu::Normalizer2* nfc = nfc_normalizer();
  if (nfc == nullptr) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

void normalize_variable_names(Pattern& pattern) {
  for (PatternElement& element : pattern) {
    switch (element.kind()) {
      case PatternElement::kVariable: normalize_name(element.as<Variable>().name); break;
      case PatternElement::kFunctionCall: {
        auto& call = element.as<FunctionCall>();
        for (Expression& arg : call.args) normalize_expression_names(arg);
        normalize_option_names(call.options);
        break;
      }
      case PatternElement::kTermReference: normalize_option_names(element.as<TermReference>().arguments); break;
      case PatternElement::kSelect: {
        auto& select = element.as<Select>();
        normalize_expression_names(select.selector);
        for (Variant& variant : select.variants) normalize_variable_names(variant.value);
        break;
      }
      case PatternElement::kMatch: {
        auto& match = element.as<Match>();
        for (Expression& selector : match.selectors) normalize_expression_names(selector);
        for (MatchVariant& variant : match.variants) normalize_variable_names(variant.value);
        break;
      }
      case PatternElement::kMarkup: normalize_option_names(element.as<Markup>().options); break;
      default: break;
    }
  }
}

void ArgumentNames::settle(std::span<const Pattern* const> patterns, bool references) {
  changed_.clear();
  renamings_.clear();
  bool all_valid = true;
  auto check = [&](std::string_view name) {
    if (all_valid && !is_valid_argument_name(name, rule_)) all_valid = false;
  };
  for (const Pattern* pattern : patterns) visit_argument_names(*pattern, references, check);
  if (all_valid) return;

  // Distinct names in first-seen order; those valid once normalised are reserved before any
  // other is renamed.
  std::vector<std::string_view> names;
  NameSet seen;
  auto gather = [&](std::string_view name) {
    if (seen.emplace(name).second) names.push_back(name);
  };
  for (const Pattern* pattern : patterns) visit_argument_names(*pattern, references, gather);
  NameSet used;
  std::vector<std::string> normalized(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    normalized[i] = to_nfc(names[i]);
    if (has_valid_characters(normalized[i], rule_)) used.insert(normalized[i]);
  }
  NameCounters tried;
  // Renamed names by their normal form: two spellings of one name are one argument.
  std::vector<std::pair<std::string_view, std::string_view>> renamed;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    if (has_valid_characters(normalized[i], rule_)) {
      if (normalized[i] != name) changed_.push_back({std::string(name), normalized[i]});
      continue;
    }
    const auto same = std::find_if(renamed.begin(), renamed.end(),
                                   [&](const auto& pair) { return pair.first == normalized[i]; });
    if (same != renamed.end()) {
      changed_.push_back({std::string(name), std::string(same->second)});
      continue;
    }
    UniqueName unique = unique_name(sanitized_argument_name(normalized[i], rule_), used, tried);
    changed_.push_back({std::string(name), unique.name});
    renamings_.push_back({std::string(name), std::move(unique.name)});
    renamed.emplace_back(normalized[i], renamings_.back().to);
  }
}

std::string_view ArgumentNames::operator()(std::string_view name) const {
  for (const Renaming& change : changed_) {
    if (change.from == name) return change.to;
  }
  return name;
}

std::string renamed_argument_text(const ArgumentNames::Renaming& renaming, std::string_view key,
                                  TargetFormat format) {
  return concat({"variable '", renaming.from, "' in '", key, "' contains characters unsupported by ",
                 target_format_display_name(format), "; sanitized to '", renaming.to, "'"});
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
  for_each_pattern_variable(pattern, [&](std::string_view name) {
    if (seen.find(name) == seen.end()) {
      seen.emplace(name);
      names.emplace_back(name);
    }
  });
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
    const std::string_view key = variant.key.value;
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
  for_each_comment_line_at_any_break(comment, final_break_starts_line,
                                     [&lines](std::string_view line) { lines.push_back(line); });
  return lines;
}

bool has_repeated_entry_keys(const LocaleSources& sources, std::string_view separator) {
  std::string key;
  for (const auto& [id, message] : sources.messages) {
    for (const auto& [name, pattern] : message.attributes) {
      key.assign(id).append(separator).append(name);
      if (const Message* other = sources.messages.find(key); other != nullptr && other->value) return true;
    }
  }
  return false;
}

bool locales_flatten_alike(const CompiledProject& project, std::string_view separator) {
  if (project.locales.empty()) return false;
  const auto& first = project.locales.entry(0).second.messages;
  std::vector<std::string> attribute_keys;
  std::unordered_set<std::string_view> keys;
  keys.reserve(first.size());
  for (const auto& [id, message] : first) {
    if (message.value && !keys.insert(id).second) return false;
    for (const auto& [name, pattern] : message.attributes) attribute_keys.push_back(concat({id, separator, name}));
  }
  for (const std::string& key : attribute_keys) {
    if (!keys.insert(key).second) return false;
  }
  for (std::size_t l = 1; l < project.locales.size(); ++l) {
    const auto& messages = project.locales.entry(l).second.messages;
    if (messages.size() != first.size()) return false;
    for (std::size_t m = 0; m < messages.size(); ++m) {
      const auto& [id, message] = messages.entry(m);
      const auto& [first_id, first_message] = first.entry(m);
      if (id != first_id || message.value.has_value() != first_message.value.has_value() ||
          message.attributes.size() != first_message.attributes.size()) {
        return false;
      }
      for (std::size_t a = 0; a < message.attributes.size(); ++a) {
        if (message.attributes.entry(a).first != first_message.attributes.entry(a).first) return false;
      }
    }
  }
  return true;
}

KeyedText::KeyedText(bool track_keys, std::size_t expected_entries, std::size_t bytes_per_entry)
    : track_keys_(track_keys) {
  text_.reserve(bytes_per_entry * expected_entries + 256);
  if (track_keys_) {
    ranges_.reserve(expected_entries);
    index_.reserve(expected_entries);
  }
}

void KeyedText::close(std::string_view key, std::size_t start) {
  if (!track_keys_) return;
  if (ranges_.empty()) prefix_end_ = start;
  auto [slot, inserted] = index_.try_emplace(std::string(key), ranges_.size());
  if (inserted) {
    ranges_.emplace_back(start, text_.size());
  } else {
    ranges_[slot] = {start, text_.size()};
    moved_ = true;
  }
}

std::string KeyedText::take() {
  if (!moved_) return std::move(text_);
  std::string out;
  out.reserve(text_.size());
  out.append(text_, 0, prefix_end_);
  for (const auto& [start, end] : ranges_) out.append(text_, start, end - start);
  text_.clear();
  return out;
}

TargetOutput begin_target_output(const CompiledProject& project, const TargetConfig& target, bool warn_missing) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = target.format;
  inline_fluent_terms(project, target, output.diagnostics);
  if (warn_missing) warn_missing_translations(project, target, output.diagnostics);
  return output;
}

void append_diagnostics(std::vector<Diagnostic>& to, std::vector<Diagnostic>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  from.clear();
}

Result<void> emit_each_locale(const CompiledProject& project, TargetOutput& output, const LocaleEmitter& emit) {
  struct Made {
    LocaleOutput output;
    Result<void> result;
  };
  std::vector<Made> made(project.locales.size());
  DiagnosticList* const compact = CompactDiagnosticsScope::current();
  LocaleFileSink* const sink = LocaleFileSinkScope::current();
  for (std::size_t i = 0; i < made.size(); ++i) {
    made[i].output.locale = i;
    made[i].output.sink = sink;
  }
  if (compact == nullptr) {
    parallel_for(made.size(), [&](std::size_t i) {
      const auto& [locale_id, sources] = project.locales.entry(i);
      made[i].result = emit(locale_id, sources, made[i].output);
      if (made[i].result) hand_over_locale_files(sink, i, made[i].output.files);
    });
  } else {
    compact->append(output.diagnostics);
    std::vector<Diagnostic>().swap(output.diagnostics);
    LocaleDiagnosticsHandOver hand_over(*compact, made.size());
    parallel_for(made.size(), [&](std::size_t i) {
      const auto& [locale_id, sources] = project.locales.entry(i);
      made[i].result = emit(locale_id, sources, made[i].output);
      if (made[i].result) hand_over_locale_files(sink, i, made[i].output.files);
      hand_over.finished(i, !made[i].result, &made[i].output.diagnostics, &made[i].output.listed);
    });
  }
  for (Made& locale : made) {
    if (!locale.result) return std::move(locale.result).error();
    append_diagnostics(output.diagnostics, locale.output.diagnostics);
    DiagnosticSink(output.diagnostics).append(locale.output.listed);
    output.files.insert(output.files.end(), std::make_move_iterator(locale.output.files.begin()),
                        std::make_move_iterator(locale.output.files.end()));
  }
  return {};
}

std::optional<TopLevelSelect> find_top_level_select(const Pattern& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (const auto* select = pattern[i].get_if<Select>()) {
      return TopLevelSelect{select, {pattern.data(), i}, {pattern.data() + i + 1, pattern.size() - i - 1}};
    }
  }
  return std::nullopt;
}

std::string render_with_variant(PatternRenderer render, const TopLevelSelect& found, const Pattern* value,
                                const TargetConfig& target, std::string_view locale, const FlatEntry& entry,
                                DiagnosticSink diagnostics) {
  std::string out = render(found.before, target, locale, entry, diagnostics);
  if (value != nullptr) out += render(*value, target, locale, entry, diagnostics);
  out += render(found.after, target, locale, entry, diagnostics);
  return out;
}

std::optional<std::string_view> trimmed_comment(const FlatEntry& entry, const TargetConfig& target) {
  if (!target.include_comments || !entry.comment) return std::nullopt;
  const std::string_view comment = trim_unicode_white_space(*entry.comment);
  if (comment.empty()) return std::nullopt;
  return comment;
}

}  // namespace lingrove

namespace lingrove {

namespace {
thread_local DiagnosticList* compact_diagnostics = nullptr;
}  // namespace

CompactDiagnosticsScope::CompactDiagnosticsScope(DiagnosticList& list) : previous_(compact_diagnostics) {
  compact_diagnostics = &list;
}

CompactDiagnosticsScope::~CompactDiagnosticsScope() { compact_diagnostics = previous_; }

DiagnosticList* CompactDiagnosticsScope::current() { return compact_diagnostics; }

namespace {
thread_local LocaleFileSink* locale_file_sink = nullptr;
}  // namespace

LocaleFileSinkScope::LocaleFileSinkScope(LocaleFileSink* sink) : previous_(locale_file_sink) {
  locale_file_sink = sink;
}

LocaleFileSinkScope::~LocaleFileSinkScope() { locale_file_sink = previous_; }

LocaleFileSink* LocaleFileSinkScope::current() { return locale_file_sink; }

}  // namespace lingrove
