#include "compiler/source_parser.h"

#include <array>

namespace lingrove {
namespace {

constexpr std::array<std::string_view, 1> kFluentExtensions{"ftl"};
constexpr std::array<std::string_view, 1> kMf2Extensions{"mf2"};

}  // namespace

bool FluentSourceParser::supports_terms() const { return true; }

std::span<const std::string_view> FluentSourceParser::extensions() const { return kFluentExtensions; }

ParseOutput FluentSourceParser::parse(std::string_view text, std::string_view path, std::string_view locale) const {
  return parse_fluent_resource(text, path, locale);
}

std::vector<Diagnostic> FluentSourceParser::validate(const LocaleId& locale, const LocaleSources& sources) const {
  return check_fluent_bundle(locale, sources);
}

std::vector<Diagnostic> FluentSourceParser::validate_parsed(const LocaleId& locale, const LocaleSources& sources,
                                                            std::span<const ParseOutput> parsed) const {
  return check_fluent_bundle(locale, sources, parsed);
}

bool Mf2SourceParser::supports_terms() const { return false; }

std::span<const std::string_view> Mf2SourceParser::extensions() const { return kMf2Extensions; }

ParseOutput Mf2SourceParser::parse(std::string_view text, std::string_view path, std::string_view locale) const {
  return parse_mf2_resource(text, path, locale);
}

std::vector<Diagnostic> Mf2SourceParser::validate(const LocaleId&, const LocaleSources&) const { return {}; }

std::vector<Diagnostic> Mf2SourceParser::validate_parsed(const LocaleId&, const LocaleSources&,
                                                         std::span<const ParseOutput>) const {
  return {};
}

const SourceParser& source_parser_for(SourceFormat format) {
  static const FluentSourceParser fluent;
  static const Mf2SourceParser mf2;
  switch (format) {
    case SourceFormat::Fluent: return fluent;
    case SourceFormat::IcuV2: return mf2;
  }
  return mf2;
}

}  // namespace lingrove
