/*
 * Turns a glossary and its terms into TBX, CSV, TSV or JSON text, and writes such text to a file.
 * export_glossary reads the record and the terms from the database, has render_glossary_export
 * pick the writer for the format, and for TBX also reports what that format drops. Writing the
 * file is a separate step for the caller, so a failed export touches no output. The TBX and
 * delimited writers build the whole text first and check it for invalid UTF-8 at the end; TBX also
 * refuses characters that XML cannot carry.
 */
#include "glossary/glossary_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "compiler/output.h"
#include "config/config_io.h"
#include "model/utf8.h"
#include "runtime/runtime.h"
#include "writers/csv_writer.h"
#include "writers/json_writer.h"
#include "writers/xml_writer.h"

namespace lingrove::glossary {
namespace {

// The offset counts from the start of the finished export text, not from the start of the field
// that holds the bad bytes.
CoreError glossary_utf8_error(std::size_t offset) {
  return CoreError::storage(fmt::format("UTF-8 encode error: invalid UTF-8 sequence at byte {}", offset));
}

// The first character XML 1.0 cannot carry: C0 controls other than tab, line feed and carriage
// return, and the non-characters U+FFFE and U+FFFF. No reference can stand for them either.
std::optional<char32_t> xml_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // char may be signed; without the cast, bytes from 0x80 up could be negative and pass for
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return static_cast<char32_t>(c);
    // In UTF-8, U+FFFE is EF BF BE and U+FFFF is EF BF BF. The bound on i keeps a sequence cut off
    // at the end from being read past the text; it is not reported here, and the UTF-8 check on
    // the finished text deals with it.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      if (last == 0xBE || last == 0xBF) return last == 0xBE ? U'\uFFFE' : U'\uFFFF';
    }
  }
  return std::nullopt;
}

// `owner` opens the message, as in "the source locale holds U+0001, which XML 1.0 cannot carry".
Result<void> check_xml_text(std::string_view text, std::string_view owner) {
  if (auto c = xml_forbidden_character(text)) {
    return CoreError::xml(fmt::format("{} holds U+{:04X}, which XML 1.0 cannot carry", owner, static_cast<std::uint32_t>(*c)));
  }
  return {};
}

// Stops at the first text that fails. The replacement is not looked at, because write_glossary_tbx
// does not write it.
Result<void> check_term_for_xml(const GlossaryTerm& term) {
  // The term is named only when one of its texts fails.
  auto check = [&](std::string_view text) -> Result<void> {
    if (!xml_forbidden_character(text)) return {};
    return check_xml_text(text, fmt::format("term '{}'", term.term));
  };
  // The list holds pointers so that the strings are not copied; the first star reaches the
  // optional, the second its text.
  for (const std::optional<std::string>* text : {&term.definition, &term.part_of_speech, &term.notes}) {
    if (*text) LINGROVE_TRY(check(**text));
  }
  LINGROVE_TRY(check(term.term));
  for (const auto& [locale, translation] : term.translations) {
    LINGROVE_TRY(check(locale));
    LINGROVE_TRY(check(translation.translation));
  }
  return {};
}

// The bytes of every text of the terms, for sizing an output buffer before writing it.
struct TermsSize {
  std::size_t text_bytes = 0;
  std::size_t translations = 0;
};
// An estimate for reserve only: it counts ids, which CSV leaves out, and replacements, which TBX
// leaves out, but not the bytes that escaping adds. A wrong sum costs memory or a reallocation,
// not correctness.
TermsSize terms_size(const std::vector<GlossaryTerm>& terms) {
  TermsSize size;
  auto add = [&](const std::optional<std::string>& text) { size.text_bytes += text ? text->size() : 0; };
  for (const GlossaryTerm& term : terms) {
    size.text_bytes += term.term.size() + term.id.size();
    add(term.part_of_speech);
    add(term.definition);
    add(term.notes);
    add(term.replacement);
    size.translations += term.translations.size();
    for (const auto& [locale, translation] : term.translations) {
      size.text_bytes += locale.size() + translation.translation.size();
    }
  }
  return size;
}

// A text of nothing but white space counts as absent, so TBX gets no empty element for it. A text
// that passes is written untrimmed.
bool has_content(const std::optional<std::string>& text) {
  return text && !trim_unicode_white_space(*text).empty();
}

// The view points into the optional's string, which must outlive it. An unset text and an empty
// one both give an empty field.
std::string_view optional_field(const std::optional<std::string>& text) { return text ? *text : std::string_view(); }

// The key is written even without a text, so that every term object has the same keys.
void optional_json(PrettyJsonWriter& writer, std::string_view key, const std::optional<std::string>& text) {
  writer.key(key);
  if (text) {
    writer.string_value(*text);
  } else {
    writer.raw_value("null");
  }
}

}  // namespace

void write_tbx_element(XmlWriter& writer, std::string_view name, std::optional<std::string_view> type,
                       std::string_view text) {
  if (type) {
    writer.start_element(name, {{"type", *type}});
  } else {
    writer.start_element(name);
  }
  // Escaping happens here, so callers pass the raw text; escaping it beforehand would double it.
  writer.text(escape_xml_text(text));
  writer.end_element(name);
}

Result<std::string> write_glossary_tbx(const GlossaryRecord& glossary, const std::vector<GlossaryTerm>& terms) {
  LINGROVE_TRY(check_xml_text(glossary.name, "the glossary name"));
  LINGROVE_TRY(check_xml_text(glossary.source_locale, "the source locale"));
  XmlWriter writer(' ', 2);
  // Room for the whole text at once (the markup of a term and of a translation is a few hundred
  // bytes), so that it is not copied again and again as it grows.
  const TermsSize size = terms_size(terms);
  // For 1000 terms with two translations each this is 1024 + 320000 + 256000 = 577024 bytes on top
  // of the texts.
  writer.reserve(1024 + size.text_bytes + terms.size() * 320 + size.translations * 128);
  writer.declaration("UTF-8");
  writer.start_element("tbx", {{"type", "TBX-Basic"},
                               {"style", "dca"},
                               {"xml:lang", glossary.source_locale},
                               {"xmlns", "urn:iso:std:iso:30042:ed-2"}});
  writer.start_element("tbxHeader");
  writer.start_element("fileDesc");
  writer.start_element("titleStmt");
  write_tbx_element(writer, "title", std::nullopt, glossary.name);
  writer.end_element("titleStmt");
  writer.end_element("fileDesc");
  writer.end_element("tbxHeader");
  writer.start_element("text");
  writer.start_element("body");
  for (const GlossaryTerm& term : terms) {
    // Checked term by term just before writing; on a failure the half-built text goes away with
    // the writer.
    LINGROVE_TRY(check_term_for_xml(term));
    // The id is an XML ID, which cannot start with a digit as most UUIDs do.
    const std::string entry_id = "_" + term.id;
    writer.start_element("conceptEntry", {{"id", entry_id}});
    if (has_content(term.definition)) write_tbx_element(writer, "descrip", "definition", *term.definition);
    if (glossary.kind == GlossaryKind::Protected) write_tbx_element(writer, "descrip", "nonTranslatable", "true");
    writer.start_element("langSet", {{"xml:lang", glossary.source_locale}});
    writer.start_element("termSec");
    write_tbx_element(writer, "term", std::nullopt, term.term);
    if (has_content(term.part_of_speech)) write_tbx_element(writer, "termNote", "partOfSpeech", *term.part_of_speech);
    // Only the kind decides this note. A protected term is thus marked twice: on the concept, by
    // the nonTranslatable descrip above, and here on the term itself.
    switch (glossary.kind) {
      case GlossaryKind::Protected:
        write_tbx_element(writer, "termNote", "transferComment", "non-translatable");
        break;
      case GlossaryKind::Forbidden:
        write_tbx_element(writer, "termNote", "administrativeStatus", "supersededTerm-admn-sts");
        break;
      case GlossaryKind::Terminology:
        break;
    }
    if (has_content(term.notes)) write_tbx_element(writer, "note", std::nullopt, *term.notes);
    writer.end_element("termSec");
    writer.end_element("langSet");
    // Each translation gets a langSet of its own beside the source's, holding just the term; part
    // of speech and notes stay with the source term.
    for (const auto& [locale, translation] : term.translations) {
      writer.start_element("langSet", {{"xml:lang", translation.locale}});
      writer.start_element("termSec");
      write_tbx_element(writer, "term", std::nullopt, translation.translation);
      writer.end_element("termSec");
      writer.end_element("langSet");
    }
    writer.end_element("conceptEntry");
  }
  writer.end_element("body");
  writer.end_element("text");
  writer.end_element("tbx");
  std::string text = writer.take();
  if (auto bad = find_invalid_utf8(text)) return glossary_utf8_error(*bad);
  return text;
}

Result<std::string> write_glossary_csv(GlossaryKind kind, const std::vector<GlossaryTerm>& terms, char delimiter) {
  // The distinct locales, in order; a glossary has a handful, met again in every term.
  std::vector<std::string_view> locales;
  std::unordered_set<std::string_view> seen;
  for (const GlossaryTerm& term : terms) {
    for (const auto& [locale, translation] : term.translations) {
      // insert() reports true only for a locale not met before. The views point at the keys inside
      // `terms`, which must stay unchanged until the last record is written.
      if (seen.insert(locale).second) locales.push_back(locale);
    }
  }
  // Sorting makes the column order independent of which term came first.
  std::sort(locales.begin(), locales.end());
  // A forbidden glossary has the column even when no term holds a replacement; the other kinds get
  // it as soon as one term does.
  const bool with_replacement =
      kind == GlossaryKind::Forbidden ||
      std::any_of(terms.begin(), terms.end(), [](const GlossaryTerm& term) { return term.replacement.has_value(); });

  std::string out;
  const TermsSize size = terms_size(terms);
  // With 10 terms and 3 locales: 256 + 10 * (32 + 12) = 696 bytes on top of the texts.
  out.reserve(256 + size.text_bytes + terms.size() * (32 + 4 * locales.size()));
  // The order here must match the order of the push_back calls in the loop below, or values land
  // under the wrong heading.
  std::vector<std::string_view> fields = {"term", "case_sensitive", "exact_match", "part_of_speech", "definition",
                                          "notes"};
  if (with_replacement) fields.push_back("replacement");
  fields.insert(fields.end(), locales.begin(), locales.end());
  append_csv_record(out, fields, delimiter);
  for (const GlossaryTerm& term : terms) {
    fields.clear();
    fields.push_back(term.term);
    fields.push_back(term.case_sensitive ? "true" : "false");
    fields.push_back(term.exact_match ? "true" : "false");
    fields.push_back(optional_field(term.part_of_speech));
    fields.push_back(optional_field(term.definition));
    fields.push_back(optional_field(term.notes));
    if (with_replacement) fields.push_back(optional_field(term.replacement));
    for (const std::string_view locale : locales) {
      // A term without this locale still gets an empty field. With columns de and fr, a term
      // translated only into fr gives an empty field and then its text; skipping the gap would
      // move the fr text under de.
      const GlossaryTranslation* translation = term.translations.find(locale);
      fields.push_back(translation != nullptr ? std::string_view(translation->translation) : std::string_view());
    }
    append_csv_record(out, fields, delimiter);
  }
  if (auto bad = find_invalid_utf8(out)) return glossary_utf8_error(*bad);
  return out;
}

// Keeps only the text for each locale; whatever else a GlossaryTranslation holds is dropped.
OrderedMap<std::string> collect_string_map(const OrderedMap<GlossaryTranslation>& translations) {
  OrderedMap<std::string> map;
  for (const auto& [locale, translation] : translations) map.insert_or_assign(locale, translation.translation);
  return map;
}

std::vector<GlossaryTermUpsert> collect_glossary_export_rows(const std::vector<GlossaryTerm>& terms) {
  std::vector<GlossaryTermUpsert> rows;
  rows.reserve(terms.size());
  for (const GlossaryTerm& term : terms) {
    // The values are matched by position, and several neighbours share a type, so swapping two of
    // them would still compile. The term's id does not go along.
    rows.push_back(GlossaryTermUpsert{term.term, term.case_sensitive, term.exact_match, term.part_of_speech,
                                      term.definition, term.notes, term.replacement,
                                      collect_string_map(term.translations)});
  }
  return rows;
}

namespace {

// These two overloads let write_term_json walk the translations of a row (plain strings) and of a
// stored term alike. The string one has to stand before the template: a lookup at instantiation
// would search only namespace std for it.
std::string_view translation_text(const std::string& text) { return text; }
std::string_view translation_text(const GlossaryTranslation& translation) { return translation.translation; }

// One term's object, from a stored term or from a row of the same fields.
template <class Term>
void write_term_json(const Term& term, PrettyJsonWriter& writer) {
  writer.begin_object();
  writer.key("term");
  writer.string_value(term.term);
  writer.key("case_sensitive");
  // raw_value writes the word without quotes, so it reads as a JSON boolean rather than a string.
  writer.raw_value(term.case_sensitive ? "true" : "false");
  writer.key("exact_match");
  writer.raw_value(term.exact_match ? "true" : "false");
  optional_json(writer, "part_of_speech", term.part_of_speech);
  optional_json(writer, "definition", term.definition);
  optional_json(writer, "notes", term.notes);
  optional_json(writer, "replacement", term.replacement);
  writer.key("translations");
  // The object is written even when there are no translations.
  writer.begin_object();
  for (const auto& [locale, translation] : term.translations) {
    writer.key(locale);
    writer.string_value(translation_text(translation));
  }
  writer.end_object();
  writer.end_object();
}

}  // namespace

// Gives code outside this file the same term layout as the full export, since the template itself
// is local to the file.
void serialize_glossary_term_json(const GlossaryTermUpsert& term, PrettyJsonWriter& writer) {
  write_term_json(term, writer);
}

std::string write_glossary_json(const GlossaryRecord& glossary, const std::vector<GlossaryTerm>& terms) {
  PrettyJsonWriter writer;
  writer.begin_object();
  writer.key("schema_version");
  writer.raw_value("1");
  writer.key("name");
  writer.string_value(glossary.name);
  writer.key("kind");
  writer.string_value(glossary_kind_text(glossary.kind));
  writer.key("source_locale");
  writer.string_value(glossary.source_locale);
  // Unlike a term's optional fields, an unset description leaves out its key instead of writing
  // null.
  if (glossary.description) {
    writer.key("description");
    writer.string_value(*glossary.description);
  }
  writer.key("is_global");
  writer.raw_value(glossary.is_global ? "true" : "false");
  writer.key("terms");
  writer.begin_array();
  for (const GlossaryTerm& term : terms) write_term_json(term, writer);
  writer.end_array();
  writer.end_object();
  return writer.take();
}

Result<std::string> render_glossary_export(const GlossaryRecord& glossary, const std::vector<GlossaryTerm>& terms,
                                           GlossaryFileFormat format) {
  switch (format) {
    case GlossaryFileFormat::Tbx: return write_glossary_tbx(glossary, terms);
    // The delimited formats differ only in the delimiter. They receive the kind and the terms, so
    // the glossary's name, description and locale do not reach the table.
    case GlossaryFileFormat::Csv: return write_glossary_csv(glossary.kind, terms, ',');
    case GlossaryFileFormat::Tsv: return write_glossary_csv(glossary.kind, terms, '\t');
    case GlossaryFileFormat::Json: return write_glossary_json(glossary, terms);
  }
  // An enum variable can hold a value outside its enumerators; such a value ends up as JSON
  // instead of running off the end of the function.
  return write_glossary_json(glossary, terms);
}

// Gives at most one warning for each kind of loss, and an empty list when nothing is lost. The
// table has to be kept in step with write_glossary_tbx: a field it starts to write must leave the
// table.
std::vector<std::string> tbx_export_losses(const std::vector<GlossaryTerm>& terms) {
  struct Loss {
    std::string_view what;
    // A lambda without captures converts to a plain function pointer, which lets the table be
    // constexpr.
    bool (*lost)(const GlossaryTerm&);
  };
  static constexpr Loss kLosses[] = {
      {"a term's replacement", [](const GlossaryTerm& term) { return term.replacement.has_value(); }},
      {"case_sensitive = false (it reads back as true)", [](const GlossaryTerm& term) { return !term.case_sensitive; }},
      {"exact_match = false (it reads back as true)", [](const GlossaryTerm& term) { return !term.exact_match; }},
  };
  constexpr std::size_t kNamed = 3;
  std::vector<std::string> warnings;
  for (const Loss& loss : kLosses) {
    std::size_t count = 0;
    std::string named;
    for (const GlossaryTerm& term : terms) {
      if (!loss.lost(term)) continue;
      // Only the first three terms are named, but all are counted: five terms a to e give "'a',
      // 'b', 'c' and 2 more".
      if (count < kNamed) named += fmt::format("{}'{}'", count == 0 ? "" : ", ", term.term);
      ++count;
    }
    if (count == 0) continue;
    if (count > kNamed) named += fmt::format(" and {} more", count - kNamed);
    warnings.push_back(fmt::format("TBX-Basic cannot hold {}; left out for {} term(s): {}", loss.what, count, named));
  }
  return warnings;
}

Result<std::string> export_glossary(db::TranslationDatabase& db, std::string_view glossary_id,
                                    GlossaryFileFormat format, std::vector<std::string>* warnings) {
  LINGROVE_TRY_ASSIGN(const auto glossary, get_glossary(db, glossary_id));
  if (!glossary) return CoreError::storage(fmt::format("glossary '{}' not found", glossary_id));
  LINGROVE_TRY_ASSIGN(auto terms, list_glossary_terms(db, glossary_id, std::nullopt));
  // A large glossary's terms take a while to free: the pool does it while the caller writes.
  struct FreeTerms {
    std::vector<GlossaryTerm>& terms;
    // Runs on every return below, also when rendering fails. Being declared after `terms`, the
    // guard is destroyed first, so the vector is already moved out when its own destructor runs.
    ~FreeTerms() {
      // The swap frees the terms inside the task, on the pool's thread, instead of whenever the
      // closure is destroyed; `mutable` is what allows it to change `held`.
      static_cast<void>(spawn_blocking([held = std::move(terms)]() mutable { std::vector<GlossaryTerm>().swap(held); }));
    }
  } free_terms{terms};
  LINGROVE_TRY_ASSIGN(std::string text, render_glossary_export(*glossary, terms, format));
  // Reached only after a successful render. The warnings are appended to what the caller's list
  // already holds, and a null pointer means they are not wanted.
  if (warnings != nullptr && format == GlossaryFileFormat::Tbx) {
    for (std::string& warning : tbx_export_losses(terms)) warnings->push_back(std::move(warning));
  }
  return text;
}

Result<void> write_glossary_export_file(const std::filesystem::path& output, std::string_view text) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link to a regular file takes the first branch,
  // together with devices and pipes. A path that does not exist, or whose status cannot be read,
  // goes to write_output_file like a regular file.
  const auto status = std::filesystem::symlink_status(output, error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return write_whole_file(output, text);
  }
  return write_output_file(output, text);
}

}  // namespace lingrove::glossary
