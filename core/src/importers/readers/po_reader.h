// gettext PO and POT catalogues, read by a parser of our own: multi-line strings, C escapes,
// msgctxt, msgid_plural and msgstr[n], "#." "#" "#," comments and flags; obsolete "#~" entries are
// passed over. The plural forms of a PO file get their CLDR categories from its Plural-Forms
// formula, evaluated for the counts 0 to 1000.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/dispatch.h"

namespace lingrove {

struct PoEntry {
  std::optional<std::string> msgctxt;
  std::string msgid;
  std::optional<std::string> msgid_plural;
  std::string msgstr;
  // msgstr[0], msgstr[1], ... of a plural entry, by index.
  std::vector<std::string> forms;
  // "#." lines and "# " lines, each kind joined with line feeds.
  std::string extracted_comments;
  std::string translator_comments;
  std::vector<std::string> flags;
  // The 1-based line of the entry's first line (its first comment or keyword).
  std::size_t line = 0;

  bool is_plural() const { return msgid_plural.has_value(); }
  bool has_flag(std::string_view flag) const;
};

struct PoCatalogue {
  // The entries in file order, the header entry (empty msgid) included.
  std::vector<PoEntry> entries;
};

// The catalogue, or an error text "line N: ..." naming the first line that breaks the syntax.
Result<PoCatalogue, std::string> parse_po_catalogue(std::string_view text);

// A header field's value ("Language", "Plural-Forms"), trimmed; none when absent.
std::optional<std::string> po_header_field(std::string_view header, std::string_view name);

// A Plural-Forms formula ("nplurals=3; plural=(n==1 ? 0 : ...);") made ready for evaluation.
class PluralFormula {
 public:
  // None when the header text has no nplurals or no plural expression that parses.
  static std::optional<PluralFormula> parse(std::string_view plural_forms);

  std::size_t form_count() const { return nplurals_; }
  // The form index the formula selects for n; none when it divides by zero or gives a negative
  // index.
  std::optional<std::size_t> evaluate(std::uint64_t n) const;

  struct Node {
    enum class Kind : std::uint8_t { N, Constant, Not, Negate, Binary, Ternary } kind = Kind::Constant;
    std::string_view op;
    std::int64_t value = 0;
    std::uint32_t a = 0, b = 0, c = 0;
  };

 private:
  std::size_t nplurals_ = 0;
  std::vector<Node> nodes_;
  std::uint32_t root_ = 0;
};

// The CLDR categories ("one", "few", ...) of the forms of a locale's PO files: each form takes the
// category (ICU's plural rules of the locale) of the first count 0..1000 that selects it. None
// when a form is never selected or two forms would share one category.
std::optional<std::vector<std::string>> po_form_categories(const PluralFormula& formula, std::string_view locale);

Result<void> import_gettext_po(const ReaderInput& input, NamespaceCatalogs& catalogs,
                               std::vector<Diagnostic>& warnings);
Result<void> import_gettext_pot(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);

}  // namespace lingrove
