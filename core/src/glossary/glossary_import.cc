/*
 * Turns a TBX, CSV, TSV or JSON file into a ParsedGlossary and stores it as a new glossary in one
 * transaction. The extension picks the reader, and the file is parsed in full before the
 * transaction begins, so a malformed one fails before the database is written. The TBX and CSV
 * readers start from a default locale and kind and adjust them by what the file holds; the JSON
 * reader demands both from the file and reports the earliest problem with its line and column. A
 * kind or name passed to the import overrides what the file gave.
 */
#include "glossary/glossary_import.h"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <system_error>
#include <limits>
#include <unordered_map>

#include "config/config_io.h"
#include "db/disk_sync.h"
#include "db/entry_rows.h"
#include "db/sqlite.h"
#include "importers/ascii.h"
#include "importers/readers/json_reader.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove::glossary {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string trimmed(std::string_view text) { return std::string(trim_unicode_white_space(text)); }

// ---- TBX ----

enum class TbxElement : std::uint8_t { None, Term, Note, Title, Descrip, TermNote };

// Names are matched exactly, case included. A tag that maps to None leaves the reader's current
// element and its type unchanged.
TbxElement tbx_element(std::string_view name) {
  if (name == "term") return TbxElement::Term;
  if (name == "note") return TbxElement::Note;
  if (name == "title") return TbxElement::Title;
  if (name == "descrip") return TbxElement::Descrip;
  if (name == "termNote") return TbxElement::TermNote;
  return TbxElement::None;
}

// The concept entry being read. It is emptied at both the start and the end tag of an entry, so
// nothing carries over into the next one, and it yields a glossary term only if `term` was set.
struct TbxEntry {
  std::optional<std::string> term;
  std::optional<std::string> part_of_speech;
  std::optional<std::string> definition;
  std::optional<std::string> notes;
  OrderedMap<std::string> translations;
};

// A state machine over XML events: on_start records the current element and language, on_text
// files text under them, and on_end closes the element or stores the finished entry. The markers
// that decide the kind are gathered over the whole file, so one marked entry sets it for the
// glossary. read moves the results out of the fields, so one reader serves for one text.
class TbxReader {
 public:
  TbxReader(std::string_view default_source_locale, GlossaryKind default_kind)
      : source_locale_(default_source_locale), default_kind_(default_kind) {}

  Result<ParsedGlossary> read(std::string_view text) {
    XmlPullReader reader(text);
    // Text and entity references arrive as separate events. They are joined here first, so a term
    // with an ampersand in the middle is stored as one string and not as its last piece.
    std::string run;
    for (;;) {
      auto event = reader.next();
      if (!event) return CoreError::xml(std::move(event).error());
      switch (event->kind) {
        case XmlEventKind::Text:
          append_xml_text(run, event->raw);
          continue;
        case XmlEventKind::Reference:
          append_entity_reference_text(run, event->name);
          continue;
        default:
          break;
      }
      // A run of text and references ends at the next piece of markup.
      if (!run.empty()) {
        // The text is handed over before the tag that ended it is handled, because on_end clears
        // the current element and on_start may replace it. In the other order the text would be
        // dropped or filed under the wrong element.
        on_text(trim_unicode_white_space(run));
        run.clear();
      }
      if (event->kind == XmlEventKind::StartTag) {
        on_start(*event);
      } else if (event->kind == XmlEventKind::EndTag) {
        on_end(event->name);
      } else if (event->kind == XmlEventKind::EndOfInput) {
        break;
      }
    }
    ParsedGlossary parsed;
    parsed.source_locale = std::move(source_locale_);
    parsed.terms = std::move(terms_);
    parsed.name = std::move(name_);
    // The order matters: an exported protected glossary may carry translations as well as its
    // markers, and it has to read back as protected, not as terminology. The default is used when
    // the file has neither markers nor translations.
    parsed.kind = forbidden_ ? GlossaryKind::Forbidden
                  : protected_ ? GlossaryKind::Protected
                  : has_translation_ ? GlossaryKind::Terminology
                                     : default_kind_;
    return parsed;
  }

 private:
  void on_start(const XmlEvent& tag) {
    // Held apart from type_ until the tag proves to be one whose text is kept, so other tags do
    // not disturb the type of the element still open.
    type_for_tag_ = tbx_attribute(tag, "type");
    if (tag.name == "tbx") {
      // Without the attribute the default locale given to the constructor stays.
      if (auto lang = tbx_attribute(tag, "xml:lang")) source_locale_ = std::move(*lang);
    } else if (tag.name == "termEntry" || tag.name == "conceptEntry") {
      entry_ = TbxEntry{};
    } else if (tag.name == "langSet") {
      // Assigned even when the attribute is absent: language_ is then empty, and on_text takes the
      // terms that follow as source language.
      language_ = tbx_attribute(tag, "xml:lang");
    } else if (const TbxElement element = tbx_element(tag.name); element != TbxElement::None) {
      element_ = element;
      element_name_ = std::string(tag.name);
      type_ = std::move(type_for_tag_);
    }
  }

  void on_end(std::string_view name) {
    if (name == "termEntry" || name == "conceptEntry") {
      // An entry that never got a term text is dropped, along with its definition, notes and other
      // fields.
      if (entry_.term) {
        GlossaryTermUpsert term;
        term.term = std::move(*entry_.term);
        term.translations = std::move(entry_.translations);
        term.part_of_speech = std::move(entry_.part_of_speech);
        term.definition = std::move(entry_.definition);
        term.notes = std::move(entry_.notes);
        terms_.push_back(std::move(term));
      }
      entry_ = TbxEntry{};
    }
    // Compared with the tag name that opened the element, so the end of some other tag inside it
    // does not close it.
    if (element_ != TbxElement::None && name == element_name_) {
      element_ = TbxElement::None;
      element_name_.clear();
      type_.reset();
    }
  }

  void on_text(std::string_view text) {
    if (text.empty() || element_ == TbxElement::None) return;
    const std::string_view type = type_ ? std::string_view(*type_) : std::string_view();
    switch (element_) {
      case TbxElement::Term: {
        const std::string& language = language_ ? *language_ : source_locale_;
        // A term in the source language, compared without case, becomes the entry's term, and so
        // does the first text of an entry whatever its language, so an entry lacking the source
        // language still has a term. With source en, the texts EN Save and DE Sichern give the
        // term Save and a translation under DE. The locale en-US is not equal to en and would be a
        // translation.
        if (import_text::equals_ignoring_case(language, source_locale_) || !entry_.term) {
          entry_.term = std::string(text);
        } else {
          entry_.translations.insert_or_assign(language, std::string(text));
          has_translation_ = true;
        }
        break;
      }
      case TbxElement::Note: entry_.notes = std::string(text); break;
      case TbxElement::Title: name_ = std::string(text); break;
      case TbxElement::Descrip:
        if (type_ && type == "nonTranslatable") {
          // Once set, the flag stays: a later entry marked false does not take it back.
          protected_ = protected_ || import_text::equals_ignoring_case(text, "true");
        } else if (type_ && type == "definition") {
          entry_.definition = std::string(text);
        }
        break;
      case TbxElement::TermNote:
        if (!type_) break;
        if (type == "administrativeStatus") {
          // Matched by substring, which covers the value supersededTerm-admn-sts that the export
          // writes.
          forbidden_ = forbidden_ || text.find("superseded") != std::string_view::npos ||
                       text.find("notRecommended") != std::string_view::npos;
        } else if (type == "transferComment") {
          // Lowered first, so Non-Translatable in any ASCII case matches. This is the second of
          // two markers that make the glossary protected; either is enough.
          const std::string lowered = import_text::lower(text);
          protected_ = protected_ || lowered.find("non-translatable") != std::string::npos ||
                       lowered.find("do not translate") != std::string::npos;
        } else if (type == "partOfSpeech") {
          entry_.part_of_speech = std::string(text);
        }
        break;
      case TbxElement::None: break;
    }
  }

  std::string source_locale_;
  GlossaryKind default_kind_;
  std::optional<std::string> name_;
  bool protected_ = false;
  bool forbidden_ = false;
  // Set when a text is stored as a translation. It affects nothing but the choice of kind at the
  // end of read.
  bool has_translation_ = false;
  TbxEntry entry_;
  std::vector<GlossaryTermUpsert> terms_;
  TbxElement element_ = TbxElement::None;
  std::string element_name_;
  std::optional<std::string> type_;
  std::optional<std::string> type_for_tag_;
  std::optional<std::string> language_;
};

// ---- JSON ----

struct JsonFailure {
  // Position in the text given to the parser. It orders the failures and is turned into a line and
  // column for the message.
  std::size_t offset = 0;
  std::string message;
};

// Words a found value for an "invalid type" message. Scalars are shown with their value, arrays
// and objects by kind alone, so a message does not grow with the size of a container.
std::string describe(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::Null: return "null";
    case JsonValue::Kind::Boolean: return fmt::format("boolean `{}`", value.boolean ? "true" : "false");
    case JsonValue::Kind::Number:
      // The spelling decides, not the value: 1.0 and 1e3 are called floating point although both
      // are whole numbers.
      if (value.text().find_first_of(".eE") != std::string::npos) return fmt::format("floating point `{}`", value.text());
      return fmt::format("integer `{}`", value.text());
    case JsonValue::Kind::String: return fmt::format("string \"{}\"", value.text());
    case JsonValue::Kind::Array: return "sequence";
    case JsonValue::Kind::Object: return "map";
  }
  return "value";
}

JsonFailure invalid_type(const JsonValue& value, std::string_view expected) {
  return {value.offset(), fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

// Reads one object's known members. Within an object the earliest problem (a repeated known
// member, a value of the wrong type, anywhere below) is reported; a missing member only when
// there is none.
class JsonObjectReader {
 public:
  JsonObjectReader(const JsonValue& object, const std::vector<JsonRepeatedMember>& repeated,
                   std::initializer_list<std::string_view> known)
      : object_(object) {
    for (const JsonRepeatedMember& member : repeated) {
      // The list covers the whole document, so members repeated in other objects are skipped here
      // and left to the reader of that object. Names outside `known` may be repeated without
      // failing.
      if (member.object_offset != object.offset()) continue;
      for (const std::string_view name : known) {
        if (member.name == name) note(JsonFailure{member.offset, fmt::format("duplicate field `{}`", name)});
      }
    }
  }

  void note(std::optional<JsonFailure> failure) {
    // Keeps the failure with the smallest offset, so the members can be read in any order and the
    // result is the same. On equal offsets the one noted first stays.
    if (failure && (!failure_ || failure->offset < failure_->offset)) failure_ = std::move(failure);
  }

  const JsonValue* get(std::string_view name) const { return object_.member(name); }

  // A present null is a type failure here, unlike in optional_string. On any failure `out` keeps
  // its earlier value, and the read goes on so that an earlier problem can still be found.
  void string(std::string_view name, std::string& out, bool required) {
    const JsonValue* value = get(name);
    if (value == nullptr) {
      if (required) require(name);
      return;
    }
    if (!value->is_string()) return note(invalid_type(*value, "a string"));
    out = std::string(value->text());
  }

  // Null and an absent member mean the same and leave `out` untouched; the JSON export writes null
  // for unset term fields, so this is what lets them read back.
  void optional_string(std::string_view name, std::optional<std::string>& out) {
    const JsonValue* value = get(name);
    if (value == nullptr || value->kind == JsonValue::Kind::Null) return;
    if (!value->is_string()) return note(invalid_type(*value, "a string"));
    out = std::string(value->text());
  }

  // An absent member leaves `out` at the value it came with, which is how the default of a term's
  // flags survives.
  void boolean(std::string_view name, bool& out) {
    const JsonValue* value = get(name);
    if (value == nullptr) return;
    if (value->kind != JsonValue::Kind::Boolean) return note(invalid_type(*value, "a boolean"));
    out = value->boolean;
  }

  void require(std::string_view name) {
    // The first missing name is kept, so among several missing members the order of the calls
    // decides which is reported.
    if (!missing_) missing_ = std::string(name);
  }

  std::optional<JsonFailure> finish() {
    if (failure_) return failure_;
    // A missing member has no position of its own, so the offset of the object that lacks it is
    // used.
    if (missing_) return JsonFailure{object_.offset(), fmt::format("missing field `{}`", *missing_)};
    return std::nullopt;
  }

 private:
  const JsonValue& object_;
  std::optional<JsonFailure> failure_;
  std::optional<std::string> missing_;
};

// Fills `term` as it goes, so on a failure it may be partly set and must not be used.
std::optional<JsonFailure> read_json_term(const JsonValue& value, const std::vector<JsonRepeatedMember>& repeated,
                                          GlossaryTermUpsert& term) {
  if (!value.is_object()) return invalid_type(value, "struct GlossaryTermUpsert");
  JsonObjectReader reader(value, repeated,
                          {"term", "case_sensitive", "exact_match", "part_of_speech", "definition", "notes",
                           "replacement", "translations"});
  reader.string("term", term.term, true);
  reader.boolean("case_sensitive", term.case_sensitive);
  reader.boolean("exact_match", term.exact_match);
  reader.optional_string("part_of_speech", term.part_of_speech);
  reader.optional_string("definition", term.definition);
  reader.optional_string("notes", term.notes);
  reader.optional_string("replacement", term.replacement);
  if (const JsonValue* translations = reader.get("translations")) {
    if (!translations->is_object()) {
      reader.note(invalid_type(*translations, "a map"));
    } else {
      // The loop goes on after a wrong value and leaves the choice of the earliest to note.
      // Locales are not checked against a list, and a repeated locale is not reported, because the
      // translations object has no JsonObjectReader of its own.
      for (const auto& [locale, text] : translations->object()) {
        if (!text.is_string()) {
          reader.note(invalid_type(text, "a string"));
          continue;
        }
        term.translations.insert_or_assign(std::string(locale), std::string(text.text()));
      }
    }
  }
  return reader.finish();
}

std::optional<JsonFailure> read_json_glossary(const JsonValue& root, const std::vector<JsonRepeatedMember>& repeated,
                                              ParsedGlossary& parsed) {
  if (!root.is_object()) return invalid_type(root, "struct LingroveGlossaryJson");
  JsonObjectReader reader(root, repeated,
                          {"schema_version", "name", "kind", "source_locale", "description", "is_global", "terms"});
  if (const JsonValue* version = reader.get("schema_version")) {
    std::uint32_t number = 0;
    const std::string_view digits = version->text();
    // A number with a fraction or an exponent is a wrong type, while a whole number out of range
    // is a wrong value, reported below with different words.
    if (version->kind != JsonValue::Kind::Number || digits.find_first_of(".eE") != std::string_view::npos) {
      reader.note(invalid_type(*version, "u32"));
    } else {
      const char* end = digits.data() + digits.size();
      const auto [ptr, ec] = std::from_chars(digits.data(), end, number);
      // Both tests are needed: from_chars fails on a minus sign or on overflow, and otherwise
      // stops at the first character that is not a digit. So 4294967295 passes, while 4294967296
      // and -1 are refused.
      if (ec != std::errc() || ptr != end) {
        reader.note(JsonFailure{version->offset(), fmt::format("invalid value: integer `{}`, expected u32", digits)});
      }
    }
  } else {
    reader.require("schema_version");
  }
  std::string name;
  reader.string("name", name, true);
  parsed.name = name;
  if (const JsonValue* kind = reader.get("kind")) {
    if (!kind->is_string()) {
      reader.note(invalid_type(*kind, "enum GlossaryKind"));
    } else if (kind->text() == "protected") {
      parsed.kind = GlossaryKind::Protected;
    } else if (kind->text() == "terminology") {
      parsed.kind = GlossaryKind::Terminology;
    } else if (kind->text() == "forbidden") {
      parsed.kind = GlossaryKind::Forbidden;
    } else {
      reader.note(JsonFailure{kind->offset(), fmt::format("unknown variant `{}`, expected one of `protected`, "
                                                        "`terminology`, `forbidden`",
                                                        kind->text())});
    }
  } else {
    reader.require("kind");
  }
  reader.string("source_locale", parsed.source_locale, true);
  // The description and is_global are checked for type, so a wrong one fails the file, but their
  // values do not reach `parsed`.
  std::optional<std::string> description;
  reader.optional_string("description", description);
  bool is_global = false;
  reader.boolean("is_global", is_global);
  if (const JsonValue* terms = reader.get("terms")) {
    if (!terms->is_array()) {
      reader.note(invalid_type(*terms, "a sequence"));
    } else {
      parsed.terms.reserve(terms->array().size());
      for (const JsonValue& value : terms->array()) {
        GlossaryTermUpsert& term = parsed.terms.emplace_back();
        if (auto failure = read_json_term(value, repeated, term)) {
          reader.note(std::move(failure));
          // Later terms stand further on in the text, so none of them can hold an earlier problem.
          // The members after the array have been or will still be checked by this reader.
          break;
        }
      }
    }
  } else {
    reader.require("terms");
  }
  return reader.finish();
}

}  // namespace

std::optional<std::string> tbx_attribute(const XmlEvent& tag, std::string_view name) {
  return element_attribute(tag, name);
}

// Gives nothing for a column the header lacks, for a row too short to reach it and for a cell that
// is blank once trimmed, so callers need not tell these apart.
std::optional<std::string> csv_cell(const CsvRecord& record, std::optional<std::size_t> column) {
  if (!column || *column >= record.size()) return std::nullopt;
  std::string cell = trimmed(record[*column]);
  if (cell.empty()) return std::nullopt;
  return cell;
}

// Anything but the four words for false counts as true, an empty cell included: " No " is false,
// while "" and "x" are true.
bool parse_bool_cell(std::string_view cell) {
  const std::string value = import_text::lower(trim_unicode_white_space(cell));
  return !(value == "false" || value == "no" || value == "n" || value == "0");
}

Result<ParsedGlossary> read_glossary_tbx(std::string_view text, std::string_view default_source_locale,
                                         GlossaryKind default_kind) {
  return TbxReader(default_source_locale, default_kind).read(text);
}

Result<ParsedGlossary> read_glossary_csv(std::string_view text, char delimiter, std::string_view default_source_locale,
                                         GlossaryKind default_kind) {
  // Left in place, the mark would become part of the first header cell, and a column named term
  // would not be recognised.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  ParsedGlossary parsed;
  parsed.source_locale = std::string(default_source_locale);
  parsed.kind = default_kind;
  CsvRecordReader reader(text, delimiter);
  auto header = reader.next();
  // The reader gives nothing at the end of the text and a result that may hold an error otherwise.
  // A text without records is an empty glossary with the default locale and kind, not a failure.
  if (!header) return parsed;
  if (!*header) return CoreError::csv(std::move(*header).error());

  std::optional<std::size_t> term_column, case_column, exact_column, pos_column, definition_column, notes_column,
      replacement_column;
  std::vector<std::pair<std::size_t, std::string>> locale_columns;
  // Names are matched lowered but not trimmed. When two headers stand for the same field, such as
  // term and source, the later column wins.
  for (std::size_t i = 0; i < (*header)->size(); ++i) {
    const std::string& cell = (**header)[i];
    const std::string name = import_text::lower(cell);
    if (name == "term" || name == "source" || name == "keyword" || name == "source_term") {
      term_column = i;
    } else if (name == "case" || name == "case_sensitive") {
      case_column = i;
    } else if (name == "exact" || name == "exact_match") {
      exact_column = i;
    } else if (name == "pos" || name == "part_of_speech") {
      pos_column = i;
    } else if (name == "definition" || name == "description") {
      definition_column = i;
    } else if (name == "note" || name == "notes" || name == "comment") {
      notes_column = i;
    } else if (name == "preferred" || name == "replacement") {
      replacement_column = i;
    } else if (name == "dnt" || name == "protected" || name == "do_not_translate" || name.empty()) {
      // Skipped by name so that these columns are not taken for locales by the branch below.
      continue;
    } else {
      // Any other header is taken as a locale and keeps its spelling, so DE and de stay two
      // separate translations.
      locale_columns.emplace_back(i, cell);
    }
  }
  // With no recognised term header, the first column holds the terms.
  const std::size_t term_at = term_column.value_or(0);
  bool has_translation = false;
  // A missing column or a short row means true, which is also what an empty cell gives.
  auto flag = [](const CsvRecord& record, std::optional<std::size_t> column) {
    return !column || *column >= record.size() || parse_bool_cell(record[*column]);
  };
  while (auto record = reader.next()) {
    if (!*record) return CoreError::csv(std::move(*record).error());
    const CsvRecord& cells = **record;
    auto term_text = csv_cell(cells, term_at);
    // A row whose term is blank is skipped whole, even if it has translations, and so does not
    // affect the kind.
    if (!term_text) continue;
    GlossaryTermUpsert& term = parsed.terms.emplace_back();
    term.term = std::move(*term_text);
    for (const auto& [column, locale] : locale_columns) {
      if (auto translation = csv_cell(cells, column)) {
        term.translations.insert_or_assign(locale, std::move(*translation));
        has_translation = true;
      }
    }
    term.case_sensitive = flag(cells, case_column);
    term.exact_match = flag(cells, exact_column);
    term.part_of_speech = csv_cell(cells, pos_column);
    term.definition = csv_cell(cells, definition_column);
    term.notes = csv_cell(cells, notes_column);
    term.replacement = csv_cell(cells, replacement_column);
  }
  // One translation anywhere turns the result into terminology, even when the caller's default is
  // another kind; import_glossary_file still puts an explicitly requested kind above this.
  if (has_translation) parsed.kind = GlossaryKind::Terminology;
  return parsed;
}

Result<ParsedGlossary> read_glossary_json(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<JsonRepeatedMember> repeated;
  auto document = read_json(text, &repeated);
  if (!document) return CoreError::json(std::move(document).error());
  ParsedGlossary parsed;
  if (auto failure = read_json_glossary(document->root(), repeated, parsed)) {
    // The offset counts from the text after the byte order mark, and so does this view, so the
    // mark does not shift the columns of the first line.
    const JsonPosition position = json_position(text, failure->offset);
    return CoreError::json(fmt::format("{} at line {} column {}", failure->message, position.line, position.column));
  }
  return parsed;
}

// The defaults do not go to the JSON reader, because there the kind and source_locale are required
// members.
Result<ParsedGlossary> parse_glossary_text(GlossaryFileFormat format, std::string_view text,
                                           std::string_view default_source_locale, GlossaryKind default_kind) {
  switch (format) {
    case GlossaryFileFormat::Tbx: return read_glossary_tbx(text, default_source_locale, default_kind);
    case GlossaryFileFormat::Csv: return read_glossary_csv(text, ',', default_source_locale, default_kind);
    case GlossaryFileFormat::Tsv: return read_glossary_csv(text, '\t', default_source_locale, default_kind);
    case GlossaryFileFormat::Json: return read_glossary_json(text);
  }
  return read_glossary_json(text);
}

Result<ParsedGlossary> read_glossary_file(const std::filesystem::path& path, std::string_view default_source_locale,
                                          GlossaryKind default_kind) {
  const auto format = glossary_file_format(path);
  // The path may hold bytes that are not UTF-8, so it is converted before it goes into the
  // message.
  if (!format) return CoreError::storage(fmt::format("unsupported glossary file extension: {}", to_utf8_lossy(path.string())));
  LINGROVE_TRY_ASSIGN(const std::string text, read_utf8_file(path));
  LINGROVE_TRY_ASSIGN(ParsedGlossary parsed, parse_glossary_text(*format, text, default_source_locale, default_kind));
  // A file without a name of its own takes the file's stem, so terms.csv becomes terms. A stem
  // that is not valid UTF-8 leaves the name unset, and the import then falls back to a fixed one.
  // JSON files do not get here without a name, since it is required there.
  if (!parsed.name) {
    const std::string stem = path.stem().string();
    if (is_valid_utf8(stem)) parsed.name = stem;
  }
  return parsed;
}

std::vector<MergedTerm> merged_terms(const std::vector<GlossaryTermUpsert>& terms) { return repeated_terms(terms); }

namespace {

// A glossary stores about twenty times its file's bytes (term and translation rows, search
// documents and their index, the document's change and snapshot), all of it new pages that stay
// dirty until the commit: more than the page cache a sync of as many source bytes gets. A page
// spilled to the log before the commit is written there again when it changes, and the commit
// then reads every page logged after it back to checksum it. The cache is raised as for a file of
// twice the size, which holds them all.
constexpr std::uintmax_t kCacheScale = 2;

}  // namespace

Result<ImportedGlossary> import_glossary_file(db::TranslationDatabase& db, const std::filesystem::path& path,
                                              std::optional<std::int64_t> attach_project_id,
                                              std::string_view default_source_locale,
                                              std::optional<GlossaryKind> kind,
                                              const std::optional<std::string>& name, bool is_global) {
  // The requested kind serves twice: here as the reader's default, and again at create_glossary,
  // where it wins over what the file says. With none requested, a CSV without translations ends up
  // protected.
  LINGROVE_TRY_ASSIGN(ParsedGlossary parsed,
                      read_glossary_file(path, default_source_locale, kind.value_or(GlossaryKind::Protected)));
  const std::string glossary_name = name ? *name : parsed.name ? *parsed.name : std::string("Imported Glossary");
  // The glossary, its document and its terms arrive together or not at all.
  LINGROVE_TRY_ASSIGN(auto transaction, db::Transaction::begin(db.connection()));
  // A large file's search documents go in with the full-text buffer and the page cache of a large
  // write; the buffer is restored before the commit (a failed import rolls it back with the rest),
  // the cache when the import ends.
  std::error_code size_error;
  // The overload with an error code does not throw. If the size cannot be read, the import goes on
  // with the ordinary buffers, since the size decides nothing but the tuning below.
  const std::uintmax_t file_bytes = std::filesystem::file_size(path, size_error);
  std::optional<db::WidenedIndexBuffers> widened_index_buffers;
  std::optional<db::LargeWriteCache> cache;
  if (!size_error && file_bytes >= db::kLargeWriteBytes) {
    LINGROVE_TRY_ASSIGN(widened_index_buffers,
                        db::widen_full_text_buffers(db.connection(), db::kLargeWriteFullTextBuffer));
    LINGROVE_TRY_ASSIGN(auto raised, db::LargeWriteCache::raise(db.connection(), file_bytes * kCacheScale));
    cache.emplace(std::move(raised));
  }
  LINGROVE_TRY_ASSIGN(const GlossaryRecord created,
                      create_glossary(db, glossary_name, kind.value_or(parsed.kind), parsed.source_locale,
                                      std::nullopt, is_global, std::nullopt, attach_project_id));
  // The upsert finds the terms listed more than once as it reads them, before it takes their
  // texts over.
  std::vector<MergedTerm> merged;
  LINGROVE_TRY_ASSIGN(auto written,
                      upsert_glossary_terms(db, created.id, std::move(parsed.terms), std::string("import"), &merged));
  // Taken before the vector is moved into the task below, after which it can no longer be counted.
  const std::size_t terms_written = written.size();
  // Only the count is wanted from here on; a large import's terms take a while to free, and the
  // pool does it while the rows are committed.
  static_cast<void>(spawn_blocking([held = std::move(written), entries = std::move(parsed.terms)]() mutable {
    std::vector<GlossaryTerm>().swap(held);
    std::vector<GlossaryTermUpsert>().swap(entries);
  }));
  // Read back inside the transaction, after the terms are in; if the lookup finds nothing, the
  // record from create_glossary is returned instead.
  LINGROVE_TRY_ASSIGN(auto stored, get_glossary(db, created.id));
  if (widened_index_buffers) LINGROVE_TRY(db::restore_full_text_buffers(db.connection(), *widened_index_buffers));
  {
    // The block ends the early write-back right after the commit, while the raised cache is still
    // in place. Small files have no cache and go straight to the commit.
    std::optional<db::EarlyWriteback> writeback;
    if (cache) writeback.emplace(db.connection());
    LINGROVE_TRY(transaction.commit());
  }
  return ImportedGlossary{stored ? std::move(*stored) : created, terms_written, std::move(merged)};
}

}  // namespace lingrove::glossary
