// The readers of the line- and token-based text formats: CSV and TSV tables, Java properties,
// TOML and go-i18n TOML, YAML (plain, Ruby i18n, Vue I18n, NEON), PHP arrays and Laravel JSON,
// Windows resource scripts and Mozilla DTDs. Each is a scanner of its own over the decoded text;
// none executes, includes or expands anything from the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/dispatch.h"

namespace lingrove {

// Starts loading the text some way past `pos`. The readers run through their input once, a line
// or a token at a time, and the hardware's own prefetching alone leaves them waiting on memory
// for the text itself; called once per line or entry.
inline void prefetch_text_ahead(std::string_view text, std::size_t pos) {
  constexpr std::size_t kAhead = 1024;
  if (pos + kAhead < text.size()) __builtin_prefetch(text.data() + pos + kAhead);
}

// One message per row, one locale per column named by the header row.
Result<void> import_csv(const ReaderInput& input, char delimiter, NamespaceCatalogs& catalogs);
Result<void> import_csv_file(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_tsv_file(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);

// Backslash escapes of a properties key or value: \t \n \r \f, \uXXXX, any other character itself.
std::string decode_properties_escapes(std::string_view text);
Result<void> import_java_properties(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings);
// The text of a properties file that is not UTF-8, read as ISO-8859-1 as Java does.
std::string latin1_to_utf8(std::string_view bytes);

Result<void> import_toml(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_go_i18n_toml(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                 std::vector<Diagnostic>& warnings);

// Arrays nested deeper than this are passed over with a warning: full keys grow with the depth
// times the entries.
inline constexpr std::size_t kMaxPhpArrayNesting = 256;

Result<void> import_yaml(const ReaderInput& input, bool ruby, NamespaceCatalogs& catalogs,
                         std::vector<Diagnostic>& warnings);
Result<void> import_yaml_file(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_ruby_i18n(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_nette_neon(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
// Tabs leading a line as two spaces each, every line ended by a line feed.
std::string neon_as_yaml(std::string_view text);

struct VueYamlEntry {
  std::string key;
  std::string value;
  std::optional<std::string> comment;
  std::size_t line = 0;
  friend bool operator==(const VueYamlEntry&, const VueYamlEntry&) = default;
};
// `too_deep` counts the key lines passed over below the nesting bound.
std::vector<VueYamlEntry> read_vue_yaml_entries(std::string_view text, std::size_t* too_deep = nullptr);
Result<void> import_vue_i18n_yaml(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                  std::vector<Diagnostic>& warnings);

Result<void> import_php_array(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_laravel_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                 std::vector<Diagnostic>& warnings);
// Laravel's "|" plural forms ("{0} none|[1,*] :count") and ":name" placeholders.
Pattern parse_laravel_message(std::string_view text);
Pattern parse_colon_placeholders(std::string_view text);

Result<void> import_windows_rc(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings);
Result<void> import_mozilla_dtd(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings);

}  // namespace lingrove
