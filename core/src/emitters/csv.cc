/*
 * Merges the messages of the project's locales into one table and writes it as delimited text.
 * emit_csv goes through the locales column by column, flattens their messages into entries and
 * puts the rendered texts into a Table, which matches rows by key. An entry with a top-level
 * select becomes a row per variant. Text is written after the last locale, because a later locale
 * can still add rows or fill cells of earlier ones.
 */
#include "emitters/csv.h"

#include <optional>

#include "emitters/renderers.h"
#include "emitters/shared.h"

namespace lingrove {
namespace {

// An unset cell means the locale has no such key; it is written like an empty text, as nothing
// between two delimiters.
struct Row {
  std::string key;
  std::string comment;
  // One cell per locale column, in column order.
  std::vector<std::optional<std::string>> cells;
};

// Rows stand in the order their keys first appear. index_ maps a key to its position in rows_,
// which stays valid because rows are never removed or reordered.
class Table {
 public:
  Table(std::size_t columns, std::size_t expected) : columns_(columns) {
    rows_.reserve(expected);
    index_.reserve(expected);
  }

  // Sets a locale's cell of the row `key`, appending the row (with `comment`) when it is new.
  void put(std::string key, const std::string& comment, std::size_t column, std::string value) {
    // rows_.size() is read before the push, so it is the position of the row about to be added.
    // The key is copied into the index here and may be moved into the row afterwards.
    auto [position, inserted] = index_.try_emplace(key, rows_.size());
    if (inserted) {
      rows_.push_back(Row{std::move(key), comment, std::vector<std::optional<std::string>>(columns_)});
    }
    // A second value for the same key and column replaces the first, while the row keeps the
    // comment it was created with.
    rows_[position].cells[column] = std::move(value);
  }

  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::size_t columns_;
  std::vector<Row> rows_;
  OrderedMap<std::size_t> index_;
};

}  // namespace

void append_csv_field(std::string& out, std::string_view field, char delimiter) {
  // With ',' the field a,b is quoted, with a tab it is not; say "hi" becomes "say ""hi""" under
  // either.
  const bool quoted = field.find_first_of(std::string_view{"\"\r\n"}) != std::string_view::npos ||
                      field.find(delimiter) != std::string_view::npos;
  if (!quoted) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

Result<TargetOutput> emit_csv(const CompiledProject& project, const TargetConfig& target, char delimiter) {
  TargetOutput output;
  output.target_id = target.id;
  output.format = target.format;
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  inline_fluent_terms(project, target, diagnostics);
  warn_missing_translations(project, target, diagnostics);
  const std::string_view display = target_format_display_name(target.format);

  std::vector<std::string> columns;
  columns.reserve(project.locales.size());
  std::size_t expected = 0;
  for (const auto& [locale_id, sources] : project.locales) {
    columns.push_back(locale_id.to_string());
    // The largest locale rather than the sum, since locales share rows; select variants can still
    // exceed it.
    expected = std::max(expected, sources.messages.size());
  }
  Table table(columns.size(), expected);
  std::string comment;
  for (std::size_t column = 0; column < columns.size(); ++column) {
    const LocaleSources& sources = project.locales.entry(column).second;
    const std::string& locale = columns[column];
    // Rendering warnings wait here until the locale is done, so they follow those the flattener
    // reports.
    std::vector<Diagnostic> written;
    EntryFlattener flattener(sources, target, ".", locale, diagnostics);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        if (target.include_comments && entry.comment) {
          comment = *entry.comment;
        } else {
          comment.clear();
        }
        const Pattern& pattern = entry.pattern;
        // A position equal to the pattern's size means that no top-level select was found.
        std::size_t position = pattern.size();
        for (std::size_t i = 0; i < pattern.size(); ++i) {
          if (pattern[i].kind() == PatternElement::kSelect) {
            position = i;
            break;
          }
        }
        if (position == pattern.size()) {
          table.put(entry.key, comment, column, render_pattern_csv(pattern, target, locale, entry, written));
          continue;
        }
        written.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedSelector,
                                        concat({"select expression in '", entry.key,
                                                "' cannot be represented structurally in ", display,
                                                "; expanding variants into separate rows"})));
        const std::span<const PatternElement> before(pattern.data(), position);
        const std::span<const PatternElement> after(pattern.data() + position + 1, pattern.size() - position - 1);
        // The surrounding text is rendered again for each variant, so its warnings repeat too. A
        // select in cart with the variants one and other gives the rows cart[one] and cart[other].
        for (const Variant& variant : std::get<Select>(pattern[position]).variants) {
          // Rendering is element by element: the three runs give the spliced pattern's text.
          std::string value = render_pattern_csv(before, target, locale, entry, written);
          value += render_pattern_csv(variant.value, target, locale, entry, written);
          value += render_pattern_csv(after, target, locale, entry, written);
          table.put(concat({entry.key, "[", variant.key.value, "]"}), comment, column, std::move(value));
        }
      }
    }
    diagnostics.insert(diagnostics.end(), std::make_move_iterator(written.begin()),
                       std::make_move_iterator(written.end()));
  }

  std::string text;
  std::size_t size = 128;
  for (const Row& row : table.rows()) {
    // The 2 + columns are a row's separators: one after the key, one before each cell and the line
    // feed. Added quotes are not counted.
    size += row.key.size() + row.comment.size() + 2 + columns.size();
    for (const auto& cell : row.cells) size += cell ? cell->size() : 0;
  }
  text.reserve(size);
  text.append("# ").append(generated_by_header()).append("\n");
  text += "key";
  text += delimiter;
  text += "comment";
  for (const std::string& column : columns) {
    text += delimiter;
    append_csv_field(text, column, delimiter);
  }
  text += '\n';
  for (const Row& row : table.rows()) {
    append_csv_field(text, row.key, delimiter);
    text += delimiter;
    append_csv_field(text, row.comment, delimiter);
    for (const auto& cell : row.cells) {
      text += delimiter;
      // The delimiter is written even for a missing cell, so later cells stay under their locale.
      if (cell) append_csv_field(text, *cell, delimiter);
    }
    text += '\n';
  }
  output.files.push_back(
      EmittedFile{target.format == TargetFormat::Tsv ? "strings.tsv" : "strings.csv", std::move(text)});
  return output;
}

}  // namespace lingrove
