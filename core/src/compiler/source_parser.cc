#include "compiler/source_parser.h"

#include <algorithm>
#include <array>

#include "parser/icu_mf2.h"

namespace lingrove {
namespace {

constexpr std::array<std::string_view, 1> kFluentExtensions{"ftl"};
constexpr std::array<std::string_view, 1> kMf2Extensions{"mf2"};

}  // namespace

std::size_t SourceParser::next_range_start(std::string_view, std::size_t) const { return std::string_view::npos; }

RangeParseOutput SourceParser::parse_range(std::string_view range, std::string_view path, std::string_view locale,
                                           std::uint64_t first_line) const {
  // A syntax that never cuts its files is never asked for a range; read as a whole file, only a
  // range at the top would count its lines right.
  RangeParseOutput read{parse(range, path, locale)};
  read.line_diagnostics = first_line == 1 ? read.output.diagnostics.size() : 0;
  return read;
}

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

// An entry starts afresh on a line that begins with a character a key may begin with (so it is
// neither blank, nor indented, nor a comment) after a line that is not a comment: no entry's
// continuation runs past it, and no comment before it is waiting for an entry.
std::size_t Mf2SourceParser::next_range_start(std::string_view text, std::size_t from) const {
  const auto starts_entry = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  // The first line that starts at or after `from`, past the top of the text.
  std::size_t line = std::max<std::size_t>(from, 1);
  if (line > text.size()) return std::string_view::npos;
  if (text[line - 1] != '\n') {
    line = text.find('\n', line);
    if (line == std::string_view::npos) return std::string_view::npos;
    ++line;
  }
  // Where the line ahead of it starts.
  std::size_t before = 0;
  if (line >= 2) {
    const std::size_t newline = text.rfind('\n', line - 2);
    before = newline == std::string_view::npos ? 0 : newline + 1;
  }
  // The byte-order mark an editor may put first is not part of the first line.
  const auto comment_at = [text](std::size_t start) {
    if (start == 0 && text.starts_with("\xEF\xBB\xBF")) start = 3;
    return start < text.size() && text[start] == '#';
  };
  while (line < text.size()) {
    if (starts_entry(text[line]) && !comment_at(before)) return line;
    const std::size_t newline = text.find('\n', line);
    if (newline == std::string_view::npos) break;
    before = line;
    line = newline + 1;
  }
  return std::string_view::npos;
}

RangeParseOutput Mf2SourceParser::parse_range(std::string_view range, std::string_view path,
                                              std::string_view locale, std::uint64_t first_line) const {
  return parse_mf2_range(range, path, locale, first_line);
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
