#include "emitters/text/csv.h"

#include "writers/csv_writer.h"

#include <optional>

#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

struct Row {
  std::string key;
  std::string comment;
  // One cell per locale column, in column order.
  std::vector<std::optional<std::string>> cells;
};

class Table {
 public:
  Table(std::size_t columns, std::size_t expected) : columns_(columns) {
    rows_.reserve(expected);
    index_.reserve(expected);
  }

  // Sets a locale's cell of the row `key`, appending the row (with `comment`) when it is new.
  // Locales mostly list their messages in the same order, so the row after the last one set is
  // tried before the index.
  void put(std::string_view key, std::string_view comment, std::size_t column, std::string value) {
    std::size_t position = next_;
    if (position >= rows_.size() || rows_[position].key != key) {
      if (const std::size_t* found = index_.find(key)) {
        position = *found;
      } else {
        position = rows_.size();
        index_.insert_or_assign(std::string(key), position);
        rows_.push_back(Row{std::string(key), std::string(comment), std::vector<std::optional<std::string>>(columns_)});
      }
    }
    rows_[position].cells[column] = std::move(value);
    next_ = position + 1;
  }

  // The next locale starts at the first row again.
  void restart() { next_ = 0; }

  const std::vector<Row>& rows() const { return rows_; }

 private:
  std::size_t columns_;
  std::size_t next_ = 0;
  std::vector<Row> rows_;
  OrderedMap<std::size_t> index_;
};

}  // namespace

Result<TargetOutput> emit_csv(const CompiledProject& project, const TargetConfig& target, char delimiter) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;
  const std::string_view display = target_format_display_name(target.format);

  std::vector<std::string> columns;
  columns.reserve(project.locales.size());
  std::size_t expected = 0;
  for (const auto& [locale_id, sources] : project.locales) {
    columns.push_back(locale_id.to_string());
    expected = std::max(expected, sources.messages.size());
  }
  // Each locale's cells are rendered on their own, then set into the table in column order,
  // which gives the rows the order and the warnings the order one pass over the locales gives.
  struct Cell {
    std::string key;
    std::string comment;
    std::string value;
  };
  struct Column {
    std::vector<Cell> cells;
    std::vector<Diagnostic> diagnostics;
  };
  std::vector<Column> rendered(columns.size());
  parallel_for(columns.size(), [&](std::size_t column) {
    const LocaleSources& sources = project.locales.entry(column).second;
    const std::string& locale = columns[column];
    std::vector<Cell>& cells = rendered[column].cells;
    cells.reserve(sources.messages.size());
    std::vector<Diagnostic> written;
    EntryFlattener flattener(sources, target, ".", locale, rendered[column].diagnostics);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        const std::string_view comment =
            target.include_comments && entry.comment ? std::string_view(*entry.comment) : std::string_view();
        const std::optional<TopLevelSelect> found = find_top_level_select(entry.pattern);
        if (!found) {
          cells.push_back(Cell{entry.key, std::string(comment),
                               render_pattern_csv(entry.pattern, target, locale, entry, written)});
          continue;
        }
        written.push_back(entry_warning(target, locale, entry, DiagnosticCode::UnsupportedSelector,
                                        concat({"select expression in '", entry.key,
                                                "' cannot be represented structurally in ", display,
                                                "; expanding variants into separate rows"})));
        for (const Variant& variant : found->select->variants) {
          std::string value =
              render_with_variant(render_pattern_csv, *found, &variant.value, target, locale, entry, written);
          cells.push_back(Cell{concat({entry.key, "[", variant.key.value, "]"}), std::string(comment), std::move(value)});
        }
      }
    }
    append_diagnostics(rendered[column].diagnostics, written);
  });
  Table table(columns.size(), expected);
  for (std::size_t column = 0; column < columns.size(); ++column) {
    table.restart();
    for (Cell& cell : rendered[column].cells) table.put(cell.key, cell.comment, column, std::move(cell.value));
    append_diagnostics(diagnostics, rendered[column].diagnostics);
    rendered[column].cells = {};
  }

  std::string text;
  std::size_t size = 128;
  for (const Row& row : table.rows()) {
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
      if (cell) append_csv_field(text, *cell, delimiter);
    }
    text += '\n';
  }
  output.files.push_back(
      EmittedFile{target.format == TargetFormat::Tsv ? "strings.tsv" : "strings.csv", std::move(text)});
  return output;
}

}  // namespace lingrove
