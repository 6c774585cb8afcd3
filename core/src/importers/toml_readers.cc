/*
 * Turns two kinds of TOML catalogue into messages of one locale's catalogue. Both importers send
 * their text through parse_toml_catalogue, ask catalog_for_locale where the messages go, and hand
 * each one to insert_imported_message. import_toml flattens nested tables into dotted keys and
 * scans the raw text a second time for comments, which toml++ does not keep. import_go_i18n_toml
 * looks at top-level entries only, where a table is one message with its plural forms. Parse
 * failures travel as plain strings until each importer wraps them in its own kind of error.
 */
#include <fmt/format.h>
#include <toml++/toml.h>

#include <map>

#include "config/toml_scan.h"
#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/text_readers.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

using import_text::trim_ascii;

// The nesting bound first (toml++ recurses without one), then toml++, whose errors are exceptions.
Result<toml::table, std::string> parse_toml_catalogue(std::string_view text) {
  if (auto problem = scan_toml_hazards(text)) return std::move(problem->message);
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // This handler has to stay ahead of the general one, which would also match a parse_error and
    // lose its line and column.
    return fmt::format("{} at line {}, column {}", e.description(), e.source().begin.line, e.source().begin.column);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

using TomlPairs = std::vector<std::pair<std::string, std::string>>;

// String leaves as (dotted key, text) in the tables' key order; the scan bounds the depth.
void flatten_toml_table(const toml::table& table, const std::string* prefix, TomlPairs& out) {
  for (const auto& [key, node] : table) {
    // Null marks the top level, so a table whose name is empty still counts as a prefix: x inside
    // it becomes ".x".
    std::string path = prefix != nullptr ? fmt::format("{}.{}", *prefix, key.str()) : std::string(key.str());
    // Numbers, booleans, dates and arrays match neither branch and give no message, nor do tables
    // held in an array.
    if (const auto* text = node.as_string()) {
      out.emplace_back(std::move(path), text->get());
    } else if (const toml::table* inner = node.as_table()) {
      flatten_toml_table(*inner, &path, out);
    }
  }
}

// The quotes need not pair up, and a text of nothing but quotes ends up empty, which toml_comments
// checks for.
std::string_view strip_around(std::string_view text, char quote) {
  while (!text.empty() && text.front() == quote) text.remove_prefix(1);
  while (!text.empty() && text.back() == quote) text.remove_suffix(1);
  return text;
}

// Full dotted key to the comment lines written directly above it.
std::map<std::string, std::string, std::less<>> toml_comments(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  std::string table;
  std::vector<std::string> pending;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_unicode_white_space(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) {
      pending.clear();
      continue;
    }
    // The closing bracket must end the line. With "[f] # trailing" at the start of a file the
    // table name stays empty, so a comment above g is filed under "g" instead of "f.g".
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']' && !line.starts_with("[[")) {
      table = std::string(trim_unicode_white_space(line.substr(1, line.size() - 2)));
      pending.clear();
      continue;
    }
    if (line.front() == '#') {
      if (auto cleaned = clean_import_comment(line.substr(1))) pending.push_back(std::move(*cleaned));
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = strip_around(strip_around(trim_unicode_white_space(line.substr(0, equals)), '"'), '\'');
    if (!key.empty() && !pending.empty()) {
      std::string comment = std::move(pending[0]);
      for (std::size_t i = 1; i < pending.size(); ++i) comment.append("\n").append(pending[i]);
      std::string full = table.empty() ? std::string(key) : fmt::format("{}.{}", table, key);
      out.insert_or_assign(std::move(full), std::move(comment));
    }
    // Each assignment uses up the pending lines, so a comment never reaches past the first key
    // below it.
    pending.clear();
  }
  return out;
}

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace

Result<void> import_toml(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  // Parsing comes before the locale lookup, so a broken file is an error even when there is no
  // catalogue to fill; a null catalogue alone is a success that imports nothing.
  auto document = parse_toml_catalogue(input.text);
  if (!document) {
    return CoreError::invalid_config(fmt::format("invalid TOML {}: {}", display(input.path), document.error()));
  }
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  const auto comments = toml_comments(input.text);
  TomlPairs pairs;
  flatten_toml_table(*document, nullptr, pairs);
  for (auto& [key, text] : pairs) {
    // Views text owned by `comments`, not by the key, so it stays valid when the key is moved away
    // below.
    std::optional<std::string_view> comment;
    // The full key is tried first, then its last segment: "f.g" falls back to "g", which covers
    // headers the comment scan did not recognise.
    if (auto found = comments.find(key); found != comments.end()) {
      comment = found->second;
    } else if (const std::size_t dot = key.rfind('.'); dot != std::string::npos) {
      if (auto last = comments.find(std::string_view(key).substr(dot + 1)); last != comments.end()) comment = last->second;
    }
    std::vector<PatternElement> elements;
    parse_icu_v1_message(text, std::nullopt, false, elements);
    insert_imported_message(*catalog, std::move(key), build_import_pattern(std::move(elements)), comment, input.file,
                            std::nullopt);
  }
  return {};
}

Result<void> import_go_i18n_toml(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  auto document = parse_toml_catalogue(input.text);
  if (!document) return CoreError::config_parse(input.path, std::move(document).error());
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  static constexpr std::string_view kForms[] = {"zero", "one", "two", "few", "many", "other"};
  for (const auto& [key, node] : *document) {
    Pattern pattern;
    std::optional<std::string_view> comment;
    if (const auto* text = node.as_string()) {
      pattern = parse_double_brace_placeholders(text->get());
    } else if (const toml::table* table = node.as_table()) {
      if (const auto* description = (*table)["description"].as_string()) comment = description->get();
      std::vector<std::pair<std::string_view, const std::string*>> forms;
      // Walking kForms rather than the table fixes the order of the variants and ignores other
      // members, such as a hash. The pointers collected here refer to strings inside `document`.
      for (std::string_view form : kForms) {
        if (const auto* text = (*table)[form].as_string()) forms.emplace_back(form, &text->get());
      }
      // A table with only a description, or only nested tables, is passed over.
      if (forms.empty()) continue;
      // A lone "other" leaves nothing to choose and becomes a plain pattern; a lone "one" still
      // becomes a select, with no default variant.
      if (forms.size() == 1 && forms[0].first == "other") {
        pattern = parse_double_brace_placeholders(*forms[0].second);
      } else {
        FunctionCall call;
        call.name = "NUMBER";
        // The same argument that {{.Count}} in the text becomes, so the selector and the printed
        // number agree.
        call.args.emplace_back(Variable{"Count"});
        Select select{Expression(std::move(call)), {}};
        for (const auto& [form, text] : forms) {
          Variant variant;
          variant.key = VariantKey::identifier(std::string(form));
          variant.value = parse_double_brace_placeholders(*text);
          variant.is_default = form == "other";
          select.variants.push_back(std::move(variant));
        }
        pattern.emplace_back(std::move(select));
      }
    } else {
      continue;
    }
    insert_imported_message(*catalog, std::string(key.str()), std::move(pattern), comment, input.file, std::nullopt);
  }
  return {};
}

}  // namespace lingrove
