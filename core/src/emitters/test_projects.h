// Builders of messages, locales and compiled projects for the emitter tests.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "model/compiled_project.h"
#include "emitters/test_patterns.h"

namespace lingrove::test_projects {

using namespace test_patterns;

// A message or term with its attributes and comment; positions come from locale().
template <class Entry, class Value>
Entry entry_of(std::string id, Value value, std::vector<std::pair<std::string, Pattern>> attributes,
               std::optional<std::string> comment) {
  Entry e;
  e.id = std::move(id);
  e.value = std::move(value);
  for (auto& [name, pattern] : attributes) e.attributes.insert_or_assign(std::move(name), std::move(pattern));
  e.comment = std::move(comment);
  return e;
}

inline Message message(std::string id, std::optional<Pattern> value,
                       std::vector<std::pair<std::string, Pattern>> attributes = {},
                       std::optional<std::string> comment = std::nullopt) {
  return entry_of<Message>(std::move(id), std::move(value), std::move(attributes), std::move(comment));
}

inline Term term(std::string id, Pattern value, std::vector<std::pair<std::string, Pattern>> attributes = {},
                 std::optional<std::string> comment = std::nullopt) {
  return entry_of<Term>(std::move(id), std::move(value), std::move(attributes), std::move(comment));
}

// One locale's sources; entries without a position get "<tag>.ftl", line = their number, column 1.
inline LocaleSources locale(const std::string& tag, std::vector<Message> messages, std::vector<Term> terms = {},
                            SourceFormat format = SourceFormat::Fluent) {
  LocaleSources sources = new_locale_sources(*parse_locale_id(tag), format);
  std::uint64_t line = 1;
  auto place = [&](auto& entry) {
    if (!entry.file) {
      entry.file = tag + ".ftl";
      entry.line = line;
      entry.column = 1;
    }
    ++line;
  };
  for (Term& t : terms) {
    place(t);
    std::string id(t.id);
    sources.terms.insert_or_assign(std::move(id), std::move(t));
  }
  for (Message& m : messages) {
    place(m);
    std::string id(m.id);
    sources.messages.insert_or_assign(std::move(id), std::move(m));
  }
  return sources;
}

inline CompiledProject project(const std::string& source_locale, std::vector<LocaleSources> locales,
                               SourceFormat format = SourceFormat::Fluent) {
  CompiledProject p;
  p.source_locale = *parse_locale_id(source_locale);
  p.source_format = format;
  for (LocaleSources& sources : locales) {
    LocaleId id = sources.locale;
    p.locales.insert_or_assign(std::move(id), std::move(sources));
  }
  return p;
}

// The output with every generated-by time replaced by <TIME>.
inline std::string normalized(const std::string& text) {
  static const std::regex kTime("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
  return std::regex_replace(text, kTime, "<TIME>");
}

// Every diagnostic as "CODE key: message" lines, for order and text checks.
inline std::vector<std::string> summaries(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) {
    out.push_back(std::string(diagnostic_display_code(d.code)) + " " + d.message_id.value_or("-") + ": " + d.message);
  }
  return out;
}

}  // namespace lingrove::test_projects
