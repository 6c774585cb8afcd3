#include "parser/fluent_bundle.h"

#include <optional>
#include <unordered_set>

#include "model/diagnostic.h"
#include "model/ordered_map.h"
#include "compiler/source_parser.h"

namespace lingrove {

std::string FluentBundleError::description() const {
  if (kind == FluentEntryKind::Term) return "term '-" + std::string(id) + "' overrides an earlier entry with the same id";
  return "message '" + std::string(id) + "' overrides an earlier entry with the same id";
}

std::vector<FluentBundleError> FluentBundle::add_resource(const fluent::Resource& resource) {
  std::vector<FluentBundleError> errors;
  for (const fluent::Entry& entry : resource.body) {
    if (const auto* message = std::get_if<fluent::Message>(&entry.value)) {
      if (!entries_.try_emplace(message->id, Slot{FluentEntryKind::Message, message}).second) {
        errors.push_back({FluentEntryKind::Message, message->id});
      }
    } else if (const auto* term = std::get_if<fluent::Term>(&entry.value)) {
      if (!entries_.try_emplace(term->id, Slot{FluentEntryKind::Term, term}).second) {
        errors.push_back({FluentEntryKind::Term, term->id});
      }
    }
  }
  return errors;
}

const fluent::Message* FluentBundle::message(std::string_view id) const {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.kind != FluentEntryKind::Message) return nullptr;
  return static_cast<const fluent::Message*>(it->second.node);
}

const fluent::Term* FluentBundle::term(std::string_view id) const {
  const auto it = entries_.find(id);
  if (it == entries_.end() || it->second.kind != FluentEntryKind::Term) return nullptr;
  return static_cast<const fluent::Term*>(it->second.node);
}

namespace {

// Every message and term of a text in source order; junk is skipped.
template <class Add>
void for_each_defined_entry(std::string_view text, const Add& add) {
  fluent::EntryReader reader(text);
  while (std::optional<fluent::Entry> entry = reader.next()) {
    if (const auto* message = std::get_if<fluent::Message>(&entry->value)) {
      add(FluentEntryKind::Message, message->id);
    } else if (const auto* term = std::get_if<fluent::Term>(&entry->value)) {
      add(FluentEntryKind::Term, term->id);
    }
  }
}

// The check over the entries of each file in turn: `entries_of(f, add)` calls add(kind, id) for
// every message and term of file f in source order. The ids view the files' texts.
template <class EntriesOf>
std::vector<Diagnostic> check_bundle(const LocaleId& locale, const LocaleSources& sources, const EntriesOf& entries_of) {
  std::vector<Diagnostic> diagnostics;
  const std::string locale_text = locale.to_string();
  // Message ids the compiler has already reported as defined twice in this locale.
  std::unordered_set<std::string_view> reported;
  for (const LocaleDuplicate& duplicate : sources.duplicates) reported.insert(duplicate.key);

  // The first entry of each bare id, as a Fluent runtime keeps them: one flat table for the
  // whole locale, sized for its messages and terms.
  InsertionOrderedMap<std::string_view, FluentEntryKind, StringHash> first;
  first.reserve(sources.messages.size() + sources.terms.size());
  for (std::size_t f = 0; f < sources.sources.size(); ++f) {
    entries_of(f, [&](FluentEntryKind kind, std::string_view id) {
      if (first.try_emplace(id, kind).second) return;
      if (kind == FluentEntryKind::Message && reported.contains(id)) return;
      const FluentBundleError error{kind, id};
      Diagnostic diagnostic = Diagnostic::error(
          DiagnosticCode::BundleValidation,
          "Fluent duplicate entry '" + std::string(id) + "' in locale '" + locale_text + "': " + error.description());
      diagnostic.locale = locale_text;
      diagnostic.message_id = std::string(id);
      diagnostic.file = sources.sources[f].path;
      diagnostics.push_back(std::move(diagnostic));
    });
  }
  return diagnostics;
}

}  // namespace

std::vector<Diagnostic> check_fluent_bundle(const LocaleId& locale, const LocaleSources& sources) {
  return check_bundle(locale, sources, [&sources](std::size_t f, const auto& add) {
    // Syntax errors were reported when the file was read; what parsed still joins the bundle.
    for_each_defined_entry(sources.sources[f].text, add);
  });
}

std::vector<Diagnostic> check_fluent_bundle(const LocaleId& locale, const LocaleSources& sources,
                                            std::span<const ParseOutput> parsed) {
  return check_bundle(locale, sources, [&parsed](std::size_t f, const auto& add) {
    for (const DefinedEntry& entry : parsed[f].defined) {
      add(entry.term ? FluentEntryKind::Term : FluentEntryKind::Message, entry.id);
    }
  });
}

}  // namespace lingrove
