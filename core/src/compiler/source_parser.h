// The one interface behind which the two source syntaxes sit. The pipeline picks the
// implementation by the project's SourceFormat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "model/compiled_project.h"
#include "model/diagnostic.h"
#include "model/locale_id.h"
#include "model/model.h"
#include "model/target_format.h"

namespace lingrove {

// One range of a file, read apart from the rest (SourceParser::parse_range).
struct RangeParseOutput {
  ParseOutput output;
  // The first this many of the output's diagnostics are about the range's lines; the others are
  // about its entries, which a reading of the whole file reports after every line's.
  std::size_t line_diagnostics = 0;
};

class SourceParser {
 public:
  virtual ~SourceParser() = default;
  // Whether the syntax has terms (Fluent's "-name" entries).
  virtual bool supports_terms() const = 0;
  // File extensions without the leading dot.
  virtual std::span<const std::string_view> extensions() const = 0;
  // Parses one file; never fails: problems come back as diagnostics.
  virtual ParseOutput parse(std::string_view text, std::string_view path, std::string_view locale) const = 0;
  // Checks one locale's merged sources after all its files were parsed.
  virtual std::vector<Diagnostic> validate(const LocaleId& locale, const LocaleSources& sources) const = 0;
  // The same check from what parsing found: `parsed` holds the outputs of `sources.sources`, in
  // their order (their resources may have been merged away already).
  virtual std::vector<Diagnostic> validate_parsed(const LocaleId& locale, const LocaleSources& sources,
                                                  std::span<const ParseOutput> parsed) const = 0;
  // Where a large file may be cut, so that its ranges are read side by side and still give what a
  // reading from the top gives: the offset of the first line starting at or after `from` where
  // such a reading holds nothing over from the lines before, or npos. A syntax whose files are
  // never cut always returns npos.
  virtual std::size_t next_range_start(std::string_view text, std::size_t from) const;
  // Reads one range of a file's valid UTF-8 text, cut where next_range_start says, whose first
  // line is line `first_line` of the file; its positions count from the top of the file.
  virtual RangeParseOutput parse_range(std::string_view range, std::string_view path, std::string_view locale,
                                       std::uint64_t first_line) const;
};

// Fluent catalogues (`.ftl`): parse_fluent_resource, then check_fluent_bundle per locale.
class FluentSourceParser final : public SourceParser {
 public:
  bool supports_terms() const override;
  std::span<const std::string_view> extensions() const override;
  ParseOutput parse(std::string_view text, std::string_view path, std::string_view locale) const override;
  std::vector<Diagnostic> validate(const LocaleId& locale, const LocaleSources& sources) const override;
  std::vector<Diagnostic> validate_parsed(const LocaleId& locale, const LocaleSources& sources,
                                          std::span<const ParseOutput> parsed) const override;
};

// MessageFormat 2 catalogues (`.mf2`): parse_mf2_resource; every check happens while parsing.
class Mf2SourceParser final : public SourceParser {
 public:
  bool supports_terms() const override;
  std::span<const std::string_view> extensions() const override;
  ParseOutput parse(std::string_view text, std::string_view path, std::string_view locale) const override;
  std::vector<Diagnostic> validate(const LocaleId& locale, const LocaleSources& sources) const override;
  std::vector<Diagnostic> validate_parsed(const LocaleId& locale, const LocaleSources& sources,
                                          std::span<const ParseOutput> parsed) const override;
  std::size_t next_range_start(std::string_view text, std::size_t from) const override;
  RangeParseOutput parse_range(std::string_view range, std::string_view path, std::string_view locale,
                               std::uint64_t first_line) const override;
};

// The shared, stateless parser for a source format.
const SourceParser& source_parser_for(SourceFormat format);

}  // namespace lingrove

namespace lingrove {

// The MessageFormat 2 catalogue reader: one `.mf2` file into a resource and its diagnostics.
ParseOutput parse_mf2_resource(std::string_view text, std::string_view path, std::string_view locale);

// The Fluent reader: one `.ftl` file into a resource and its diagnostics.
ParseOutput parse_fluent_resource(std::string_view text, std::string_view path, std::string_view locale);

// Checks one locale's merged Fluent sources as one bundle (duplicate entries across files).
std::vector<Diagnostic> check_fluent_bundle(const LocaleId& locale, const LocaleSources& sources);
// The same check from the entries each file's parse recorded (ParseOutput::defined), `parsed`
// in the order of `sources.sources`.
std::vector<Diagnostic> check_fluent_bundle(const LocaleId& locale, const LocaleSources& sources,
                                            std::span<const ParseOutput> parsed);

}  // namespace lingrove
