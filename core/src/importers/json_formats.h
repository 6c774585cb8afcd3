// The readers of the JSON dialects of web and mobile libraries: i18next, go-i18n, Vue I18n,
// next-intl, Flutter ARB, Windows RESJSON, Chrome extensions, React Intl and Angular Translate.
// Each reads one file into the catalog of one locale; members are taken in document order and
// companion members (ARB "@key", RESJSON "_key.comment") are found through the object's index.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "importers/dispatch.h"
#include "importers/json_reader.h"
#include "importers/source_readers.h"

namespace lingrove {

// The file's JSON document; a member name repeated in one object keeps its first place and its
// later value, with a warning.
Result<JsonDocument> read_import_json(const ReaderInput& input, std::vector<Diagnostic>& warnings);
// The same, refusing a document that is not an object.
Result<JsonDocument> read_import_json_object(const ReaderInput& input, std::vector<Diagnostic>& warnings);

// A pattern of one select on NUMBER($variable).
Pattern number_select(std::string variable, std::vector<Variant> variants);

// "apple_one" as ("apple", "one"); none for a key without a plural category suffix.
std::optional<std::pair<std::string_view, std::string_view>> split_i18next_plural_key(std::string_view key);

struct GoI18nReadMessage {
  Pattern pattern;
  std::optional<std::string> comment;
};
// One go-i18n message: a string, or an object of plural forms, "translation" and "description".
std::optional<GoI18nReadMessage> read_go_i18n_message(const JsonValue& value);

// Every string leaf as (dotted key, value); only "$comment" members are passed over. The values
// view the document.
void flatten_json_object(const JsonObject& object, std::string_view prefix, FlattenedStrings& out);

// A Chrome message text: "$name$" placeholders (lower-cased), "$$" a dollar sign.
Pattern parse_chrome_message(std::string_view text);

Result<void> import_next_intl(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_i18next(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_go_i18n_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                 std::vector<Diagnostic>& warnings);
Result<void> import_vue_i18n_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                  std::vector<Diagnostic>& warnings);
Result<void> import_flutter_arb(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);
Result<void> import_resjson(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_chrome_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);
Result<void> import_react_intl_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings);
Result<void> import_angular_translate_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                           std::vector<Diagnostic>& warnings);

}  // namespace lingrove
