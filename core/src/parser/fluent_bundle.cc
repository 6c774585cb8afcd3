#include "parser/fluent_bundle.h"

#include <unordered_set>

#include "model/diagnostic.h"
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

std::vector<Diagnostic> check_fluent_bundle(const LocaleId& locale, const LocaleSources& sources) {
  std::vector<Diagnostic> diagnostics;
  const std::string locale_text = locale.to_string();
  // Message ids the compiler has already reported as defined twice in this locale.
  std::unordered_set<std::string_view> reported;
  for (const LocaleDuplicate& duplicate : sources.duplicates) reported.insert(duplicate.key);

  // The bundle points into every resource added so far; they live until the check ends.
  std::vector<fluent::Resource> resources;
  resources.reserve(sources.sources.size());
  FluentBundle bundle;
  for (const SourceFile& source : sources.sources) {
    // Syntax errors were reported when the file was read; what parsed still joins the bundle.
    resources.push_back(fluent::parse(source.text));
    for (const FluentBundleError& error : bundle.add_resource(resources.back())) {
      if (error.kind == FluentEntryKind::Message && reported.contains(error.id)) continue;
      Diagnostic diagnostic = Diagnostic::error(
          DiagnosticCode::BundleValidation,
          "Fluent duplicate entry '" + std::string(error.id) + "' in locale '" + locale_text + "': " + error.description());
      diagnostic.locale = locale_text;
      diagnostic.message_id = std::string(error.id);
      diagnostic.file = source.path;
      diagnostics.push_back(std::move(diagnostic));
    }
  }
  return diagnostics;
}

}  // namespace lingrove
