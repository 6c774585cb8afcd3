// Builders of messages, locales and compiled projects for the emitter tests.
#pragma once

#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "compiled_project.h"
#include "emitters/test_patterns.h"

namespace lingrove::test_projects {

using namespace test_patterns;

inline Message message(std::string id, std::optional<Pattern> value,
                       std::vector<std::pair<std::string, Pattern>> attributes = {},
                       std::optional<std::string> comment = std::nullopt) {
  Message m;
  m.id = std::move(id);
  m.value = std::move(value);
  for (auto& [name, pattern] : attributes) m.attributes.insert_or_assign(std::move(name), std::move(pattern));
  m.comment = std::move(comment);
  return m;
}

inline Term term(std::string id, Pattern value, std::vector<std::pair<std::string, Pattern>> attributes = {},
                 std::optional<std::string> comment = std::nullopt) {
  Term t;
  t.id = std::move(id);
  t.value = std::move(value);
  for (auto& [name, pattern] : attributes) t.attributes.insert_or_assign(std::move(name), std::move(pattern));
  t.comment = std::move(comment);
  return t;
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
    std::string id = t.id;
    sources.terms.insert_or_assign(std::move(id), std::move(t));
  }
  for (Message& m : messages) {
    place(m);
    std::string id = m.id;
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

// The samples of a new project, as the readers give them (Fluent: with the term brand and the
// attribute subtitle; MessageFormat 2: welcome.subtitle as a message of its own).
inline std::vector<LocaleSources> scaffold_sample(SourceFormat format) {
  const bool fluent = format == SourceFormat::Fluent;
  auto items = [&](const std::string& singular, const std::string& plural) {
    const Expression selector = fluent ? var_expr("count") : Expression(call("NUMBER", {var_expr("count")}));
    return Pattern{select(selector,
                          {variant("one", Pattern{call_el("NUMBER", {var_expr("count")}), text(" " + singular)}),
                           default_variant("other", Pattern{call_el("NUMBER", {var_expr("count")}), text(" " + plural)})})};
  };
  auto welcome = [&](const std::string& before, const std::string& subtitle, std::optional<std::string> comment) {
    std::vector<Message> out;
    if (fluent) {
      out.push_back(message("welcome",
                            Pattern{text(before + " "), TermReference{"brand", std::nullopt, {}}, text(", "),
                                    var("user"), text("!")},
                            {{"subtitle", Pattern{text(subtitle)}}}, std::move(comment)));
    } else {
      out.push_back(message("welcome", Pattern{text(before + " Lingrove, "), var("user"), text("!")}, {},
                            std::move(comment)));
      out.push_back(message("welcome.subtitle", Pattern{text(subtitle)}));
    }
    return out;
  };
  const std::string ext = fluent ? "ftl" : "mf2";
  std::vector<Message> en = welcome("Welcome to", "Edit any ." + ext + " file to see live compilation.", "Welcome message");
  en.push_back(message("items", items("item", "items")));
  std::vector<Message> es = welcome("\xC2\xA1" "Bienvenido a",
                                    "Edita cualquier archivo ." + ext + " para ver la compilaci\xC3\xB3n en vivo.",
                                    std::nullopt);
  es.push_back(message("items", items("elemento", "elementos")));
  std::vector<Term> terms;
  if (fluent) terms.push_back(term("brand", Pattern{text("Lingrove")}));
  LocaleSources en_sources = locale("en", std::move(en), terms, format);
  LocaleSources es_sources = locale("es", std::move(es), terms, format);
  en_sources.resource_comments = {fluent ? "Sample Localization" : "Sample Localization (ICU MessageFormat v2)"};
  es_sources.resource_comments = {fluent ? "Localizaci\xC3\xB3n de ejemplo"
                                         : "Localizaci\xC3\xB3n de ejemplo (ICU MessageFormat v2)"};
  return {std::move(en_sources), std::move(es_sources)};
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
