#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <unordered_map>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/readers/csv_reader.h"
#include "importers/inference.h"
#include "importers/readers/store_ahead.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

struct PreparedTable {
  // From the first line that is neither blank nor a '#' comment; its CR LF line ends are left for
  // the record reader to read as line feeds.
  std::string_view text;
  // The file's line number of the table's first line.
  std::size_t first_line = 1;
};

// The comment block and blank lines at the top dropped.
PreparedTable prepare_table(std::string_view text) {
  PreparedTable out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = import_text::trim_ascii(line);
    if (!trimmed.empty() && trimmed.front() != '#') {
      out.text = text.substr(start);
      return out;
    }
    ++out.first_line;
    start = end + 1;
  }
  return out;
}

bool header_is(std::string_view cell, std::initializer_list<std::string_view> names) {
  const std::string lowered = import_text::lower(trim_unicode_white_space(cell));
  for (std::string_view name : names) {
    if (lowered == name) return true;
  }
  return false;
}

std::string display(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

bool is_plural_key(std::string_view key) {
  static constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};
  if (std::find(std::begin(kCategories), std::end(kCategories), key) != std::end(kCategories)) return true;
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) { return import_text::is_digit(c); });
}

// "files[one]" split into "files" and "one"; none for a key of another shape.
std::optional<std::pair<std::string_view, std::string_view>> variant_row(std::string_view key) {
  if (key.size() < 4 || key.back() != ']') return std::nullopt;
  const std::size_t open = key.rfind('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  return std::pair(key.substr(0, open), key.substr(open + 1, key.size() - open - 2));
}

// Our CSV emitter writes a plural message as one row per variant, "files[one]", "files[other]":
// such rows, when every key is a plural category or a count and one is "other", become one plural
// message again instead of a message per row.
void join_plural_rows(LocaleSources& catalog) {
  // Base key: whether its rows make a plural. The keys are copies: the keys of the catalogue are
  // its messages' ids, which the joining below moves away.
  std::unordered_map<std::string, bool, StringHash, std::equal_to<>> plural;
  for (const auto& [key, message] : catalog.messages) {
    auto row = variant_row(key);
    if (!row) continue;
    auto [held, created] = plural.try_emplace(std::string(row->first), true);
    held->second = held->second && is_plural_key(row->second);
  }
  for (auto& [base, joins] : plural) {
    if (!joins || catalog.messages.contains(base)) {
      joins = false;
      continue;
    }
    joins = catalog.messages.contains(std::string(base) + "[other]");
  }
  if (std::none_of(plural.begin(), plural.end(), [](const auto& entry) { return entry.second; })) return;
  OrderedMap<Message> joined;
  joined.reserve(catalog.messages.size());
  for (std::size_t i = 0; i < catalog.messages.size(); ++i) {
    const std::string_view key = catalog.messages.entry(i).first;
    Message& message = catalog.messages.entry(i).second;
    auto row = variant_row(key);
    auto group = row ? plural.find(row->first) : plural.end();
    if (group == plural.end() || !group->second) {
      joined.insert_or_assign(key, std::move(message));
      continue;
    }
    Variant variant;
    const bool number = import_text::is_digit(row->second.front());
    variant.key = number ? VariantKey::number(std::string(row->second)) : VariantKey::identifier(std::string(row->second));
    variant.is_default = row->second == "other";
    variant.value = message.value ? std::move(*message.value) : Pattern{};
    // `row` views the message's id, which moving the message takes along.
    std::string base(row->first);
    auto [target, created] = joined.try_emplace(base);
    if (created) {
      FunctionCall call;
      call.name = "NUMBER";
      call.args.emplace_back(Variable{"count"});
      target = std::move(message);
      target.id = std::move(base);
      target.value = Pattern{};
      target.value->emplace_back(Select{Expression(std::move(call)), {}});
    } else if (!target.comment) {
      target.comment = std::move(message.comment);
    }
    target.value->front().as<Select>().variants.push_back(std::move(variant));
  }
  catalog.messages = std::move(joined);
}

}  // namespace

Result<void> import_csv(const ReaderInput& input, char delimiter, NamespaceCatalogs& catalogs) {
  const PreparedTable table = prepare_table(input.text);
  CsvRecordReader reader(table.text, delimiter, table.first_line, /*crlf_as_lf=*/true);
  auto header = reader.next_fields();
  if (!header) return {};
  if (!*header) {
    return CoreError::invalid_config(fmt::format("failed to read header in {}: {}", display(input.path), header->error()));
  }
  const std::span<const std::string_view> cells = **header;
  std::size_t key_column = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (header_is(cells[i], {"id", "message_id", "key"})) {
      key_column = i;
      break;
    }
  }
  std::optional<std::size_t> comment_column;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != key_column && header_is(cells[i], {"note", "notes", "comment", "description"})) {
      comment_column = i;
      break;
    }
  }
  std::vector<std::pair<std::size_t, std::string>> locale_columns;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i == key_column || i == comment_column) continue;
    if (auto locale = locale_from_segment(cells[i])) locale_columns.emplace_back(i, std::move(*locale));
  }
  // A row per line at most. Once a catalog holds a sample of messages, it is given room for as
  // many as its share of the rows read so far promises for the whole table, which spares a large
  // catalog its regrowing; a column that is mostly empty is not sized by the rows.
  const std::size_t rows = count_line_feeds(table.text) + 1;
  constexpr std::size_t kSample = 4096;
  std::size_t rows_read = 0;
  // The catalog of each locale column, asked for again whenever a new locale may have moved them.
  std::vector<LocaleSources*> column_catalogs(locale_columns.size(), nullptr);
  std::size_t known_locales = catalogs.size();
  // Only keys that end in ']' can be rows of a plural: a table without them needs no joining pass.
  bool variant_rows = false;
  StoreAhead store(input.file, input.text);
  while (auto row = reader.next_fields()) {
    if (!*row) {
      // An unclosed quote would swallow the rest of the file into one cell.
      if (row->error().starts_with("unclosed")) {
        store.flush();
        return CoreError::invalid_config(fmt::format("failed to read {}: {}", display(input.path), row->error()));
      }
      continue;
    }
    const std::span<const std::string_view> fields = **row;
    ++rows_read;
    if (key_column >= fields.size()) continue;
    const std::string_view key = trim_text(fields[key_column]);
    if (key.empty()) continue;
    variant_rows = variant_rows || key.back() == ']';
    // Cleaned once for every locale column of the row.
    std::optional<std::string_view> comment;
    if (comment_column && *comment_column < fields.size()) comment = cleaned_comment(fields[*comment_column]);
    for (std::size_t c = 0; c < locale_columns.size(); ++c) {
      const auto& [column, locale] = locale_columns[c];
      if (column >= fields.size() || fields[column].empty()) continue;
      if (column_catalogs[c] == nullptr) {
        // A new record may move the others, which the entries held point to.
        store.flush();
        LocaleSources* catalog = catalog_for_locale(catalogs, locale, input.source_format);
        if (catalogs.size() != known_locales) {
          std::fill(column_catalogs.begin(), column_catalogs.end(), nullptr);
          known_locales = catalogs.size();
        }
        column_catalogs[c] = catalog;
      }
      LocaleSources* catalog = column_catalogs[c];
      if (catalog == nullptr) continue;
      if (catalog->messages.size() == kSample) {
        catalog->messages.reserve(std::min(rows, kSample * 2 + kSample * rows / rows_read * 5 / 4));
      }
      store.add_cleaned(*catalog, key, parse_brace_placeholders(fields[column]), comment);
    }
  }
  store.flush();
  if (variant_rows) {
    for (auto& [locale, catalog] : catalogs) join_plural_rows(catalog);
  }
  return {};
}

Result<void> import_csv_file(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  return import_csv(input, ',', catalogs);
}

Result<void> import_tsv_file(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>&) {
  return import_csv(input, '\t', catalogs);
}

}  // namespace lingrove
