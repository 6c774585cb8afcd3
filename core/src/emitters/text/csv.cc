#include "emitters/text/csv.h"

#include "writers/csv_writer.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "emitters/compact_diagnostics.h"
#include "emitters/locale_files.h"
#include "emitters/renderers.h"
#include "emitters/shared.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

// One locale's cells, their texts kept one after another in one buffer: a cell per entry (or per
// variant of an expanded select), in the locale's order.
class Column {
 public:
  struct Cell {
    std::size_t offset = 0;  // of the key; the comment and the value follow it
    std::uint32_t key = 0;
    std::uint32_t comment = 0;
    std::uint32_t value = 0;
  };

  void add(std::string_view key_start, std::string_view key_end, std::string_view comment, std::string_view value) {
    Cell& cell = cells_.emplace_back();
    cell.offset = text_.size();
    text_.append(key_start).append(key_end).append(comment).append(value);
    cell.key = static_cast<std::uint32_t>(key_start.size() + key_end.size());
    cell.comment = static_cast<std::uint32_t>(comment.size());
    cell.value = static_cast<std::uint32_t>(value.size());
  }
  void reserve(std::size_t cells) { cells_.reserve(cells); }

  std::size_t size() const { return cells_.size(); }
  std::string_view key(std::size_t i) const { return {text_.data() + cells_[i].offset, cells_[i].key}; }
  std::string_view comment(std::size_t i) const {
    return {text_.data() + cells_[i].offset + cells_[i].key, cells_[i].comment};
  }
  std::string_view value(std::size_t i) const {
    return {text_.data() + cells_[i].offset + cells_[i].key + cells_[i].comment, cells_[i].value};
  }

  DiagnosticList diagnostics;

 private:
  std::string text_;
  std::vector<Cell> cells_;
};

// The rows of the table in order of first appearance, each naming its cell in every column; a
// row's key and comment are those of the cell that made it.
class Table {
 public:
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);

  Table(std::span<const Column> columns, std::size_t expected) : columns_(columns) {
    cells_.reserve(expected * columns.size());
    index_.reserve(expected);
  }

  // Sets the column's cell of the row with the cell's key, appending the row when it is new.
  // Locales mostly list their messages in the same order, so the row after the last one set is
  // tried before the index.
  void put(std::size_t column, std::size_t cell) {
    const std::string_view key = columns_[column].key(cell);
    std::size_t position = next_;
    if (position >= rows_.size() || this->key(position) != key) {
      if (const auto found = index_.find(key); found != index_.end()) {
        position = found->second;
      } else {
        position = rows_.size();
        index_.emplace(key, static_cast<std::uint32_t>(position));
        rows_.push_back({static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(cell)});
        cells_.resize(cells_.size() + columns_.size(), kNone);
      }
    }
    cells_[position * columns_.size() + column] = static_cast<std::uint32_t>(cell);
    next_ = position + 1;
  }

  // The next locale starts at the first row again.
  void restart() { next_ = 0; }

  std::size_t rows() const { return rows_.size(); }
  std::string_view key(std::size_t row) const { return columns_[rows_[row].column].key(rows_[row].cell); }
  std::string_view comment(std::size_t row) const { return columns_[rows_[row].column].comment(rows_[row].cell); }
  // The column whose cell made the row.
  std::size_t made_by(std::size_t row) const { return rows_[row].column; }
  // The column's cell of the row, or kNone.
  std::uint32_t cell(std::size_t row, std::size_t column) const { return cells_[row * columns_.size() + column]; }

 private:
  struct Row {
    std::uint32_t column;
    std::uint32_t cell;
  };

  std::span<const Column> columns_;
  std::size_t next_ = 0;
  std::vector<Row> rows_;
  std::vector<std::uint32_t> cells_;
  std::unordered_map<std::string_view, std::uint32_t> index_;
};

// The cells of the locale's messages [begin, end), the warnings of flattening them going to the
// column and those of rendering them to `written`.
void fill_column(const LocaleSources& sources, std::size_t begin, std::size_t end, const TargetConfig& target,
                 const std::string& locale, Column& column, DiagnosticSink written) {
  const std::string_view display = target_format_display_name(target.format);
  std::string value;
  EntryFlattener flattener(sources, target, ".", locale, column.diagnostics);
  for (std::size_t m = begin; m < end; ++m) {
    for (const FlatEntry& entry : flattener.flatten(sources.messages.entry(m).second)) {
      const std::string_view comment =
          target.include_comments && entry.comment ? std::string_view(*entry.comment) : std::string_view();
      const std::optional<TopLevelSelect> found = find_top_level_select(entry.pattern);
      if (!found) {
        value = render_pattern_csv(entry.pattern, target, locale, entry, written);
        column.add(entry.key, {}, comment, value);
        continue;
      }
      push_entry_warning(written, target, locale, entry, DiagnosticCode::UnsupportedSelector,
                         {"select expression in '", entry.key, "' cannot be represented structurally in ", display,
                          "; expanding variants into separate rows"});
      for (const Variant& variant : found->select->variants) {
        value = render_with_variant(render_pattern_csv, *found, &variant.value, target, locale, entry, written);
        const std::string key_end = concat({"[", variant.key.value, "]"});
        column.add(entry.key, key_end, comment, value);
      }
    }
  }
}

// One row of the table on its line.
void append_row(std::string& text, const Table& table, std::span<const Column> columns, char delimiter,
                std::size_t row) {
  append_csv_field(text, table.key(row), delimiter);
  text += delimiter;
  append_csv_field(text, table.comment(row), delimiter);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    text += delimiter;
    if (const std::uint32_t cell = table.cell(row, c); cell != Table::kNone) {
      append_csv_field(text, columns[c].value(cell), delimiter);
    }
  }
  text += '\n';
}

// Whether the rows of a run of messages come from that run alone, in every locale: the locales
// flatten alike and no message id holds "[", with which an expanded select's row key could be
// another entry's.
bool rows_come_by_message(const CompiledProject& project) {
  if (!locales_flatten_alike(project, ".")) return false;
  for (const auto& [id, message] : project.locales.entry(0).second.messages) {
    if (id.find('[') != std::string::npos) return false;
  }
  return true;
}

}  // namespace

Result<TargetOutput> emit_csv(const CompiledProject& project, const TargetConfig& target, char delimiter) {
  TargetOutput output = begin_target_output(project, target);
  std::vector<Diagnostic>& diagnostics = output.diagnostics;

  std::vector<std::string> names;
  names.reserve(project.locales.size());
  std::size_t expected = 0;
  for (const auto& [locale_id, sources] : project.locales) {
    names.push_back(locale_id.to_string());
    expected = std::max(expected, sources.messages.size());
  }
  const std::string_view file_name = target.format == TargetFormat::Tsv ? "strings.tsv" : "strings.csv";
  const auto write_head = [&](std::string& text) {
    text.append("# ").append(generated_by_header()).append("\n");
    text += "key";
    text += delimiter;
    text += "comment";
    for (const std::string& name : names) {
      text += delimiter;
      append_csv_field(text, name, delimiter);
    }
    text += '\n';
  };
  // Where the locales list their messages alike, the table is made a run of messages at a time,
  // each run's rows from every locale's cells of the run, and handed on in order, instead of
  // holding every locale's cells until the end. The rows the first locale makes come in its
  // order; a row only a later locale makes (a plural category the first has not) comes after every
  // row of the locales before it, so those wait, locale by locale, for the end. Each locale's
  // warnings are gathered run after run, flattening and rendering apart, in the order one pass
  // over each locale gives.
  if (rows_come_by_message(project)) {
    constexpr std::size_t kMessagesPerRun = 1024;
    const std::size_t runs = (expected + kMessagesPerRun - 1) / kMessagesPerRun;
    struct RunLocale {
      DiagnosticList flattened;
      DiagnosticList rendered;
      std::string later_rows;  // the rows this locale makes, when it is not the first
    };
    std::vector<std::string> later_rows(names.size());
    std::vector<std::vector<RunLocale>> made(runs);
    std::vector<DiagnosticList> flattened(names.size());
    std::vector<DiagnosticList> rendered(names.size());
    PieceFile file(LocaleFileSinkScope::current(), names.size(), std::filesystem::path(file_name));
    write_head(file.text());
    make_in_order(
        runs,
        [&](std::size_t r, std::string& text) {
          const std::size_t begin = r * kMessagesPerRun;
          const std::size_t end = std::min(expected, begin + kMessagesPerRun);
          std::vector<Column> columns(names.size());
          made[r].resize(names.size());
          for (std::size_t c = 0; c < columns.size(); ++c) {
            columns[c].reserve(end - begin);
            fill_column(project.locales.entry(c).second, begin, end, target, names[c], columns[c], made[r][c].rendered);
            made[r][c].flattened = std::move(columns[c].diagnostics);
          }
          Table table(columns, end - begin);
          for (std::size_t c = 0; c < columns.size(); ++c) {
            table.restart();
            for (std::size_t cell = 0; cell < columns[c].size(); ++cell) table.put(c, cell);
          }
          for (std::size_t row = 0; row < table.rows(); ++row) {
            const std::size_t by = table.made_by(row);
            append_row(by == 0 ? text : made[r][by].later_rows, table, columns, delimiter, row);
          }
        },
        [&](std::size_t r, std::string& text) {
          for (std::size_t c = 0; c < names.size(); ++c) {
            flattened[c].append(std::move(made[r][c].flattened));
            rendered[c].append(std::move(made[r][c].rendered));
            later_rows[c] += made[r][c].later_rows;
          }
          std::vector<RunLocale>().swap(made[r]);
          file.add(text);
        });
    for (const std::string& rows : later_rows) {
      if (!rows.empty()) file.add(rows);
    }
    output.files.push_back(file.finish());
    hand_over_in_locale_order(diagnostics, flattened, rendered);
    return output;
  }
  // Each locale's cells are rendered on their own, then set into the table in column order,
  // which gives the rows the order and the warnings the order one pass over the locales gives.
  std::vector<Column> columns(names.size());
  std::optional<LocaleDiagnosticsHandOver> hand_over = hand_over_by_locale(diagnostics, columns.size());
  parallel_for(columns.size(), [&](std::size_t c) {
    const LocaleSources& sources = project.locales.entry(c).second;
    const std::string& locale = names[c];
    Column& column = columns[c];
    column.reserve(sources.messages.size());
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    fill_column(sources, 0, sources.messages.size(), target, locale, column, written);
    column.diagnostics.append(std::move(written));
    if (hand_over) hand_over->finished(c, false, nullptr, &column.diagnostics);
  });
  Table table(columns, expected);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    table.restart();
    for (std::size_t cell = 0; cell < columns[c].size(); ++cell) table.put(c, cell);
    DiagnosticSink(diagnostics).append(columns[c].diagnostics);
  }

  std::size_t size = 128;
  for (std::size_t row = 0; row < table.rows(); ++row) {
    size += table.key(row).size() + table.comment(row).size() + 2 + columns.size();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (const std::uint32_t cell = table.cell(row, c); cell != Table::kNone) size += columns[c].value(cell).size();
    }
  }
  PieceFile file(LocaleFileSinkScope::current(), columns.size(), std::filesystem::path(file_name), size);
  write_head(file.text());
  for (std::size_t row = 0; row < table.rows(); ++row) {
    append_row(file.text(), table, columns, delimiter, row);
    file.flush();
  }
  output.files.push_back(file.finish());
  return output;
}

}  // namespace lingrove
