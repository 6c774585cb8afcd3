// Maps a parsed TOML document onto the project-file records. Keys are walked in document order so
// that the first problem in the file is the one reported; keys a record does not define are
// skipped whatever their value; types are strict (no number-to-text or float-to-integer
// conversion).
#include "config/config_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "config/config.h"
#include "config/toml_scan.h"
#include "writers/json_writer.h"

namespace lingrove {
namespace {

// Failure of a mapping step. Text and position stay apart while the error travels up; read_record
// joins them once with located(), so none of the readers below formats a position itself.
struct Failure {
  std::string message;
  toml::source_position where;
};

template <class T>
using Mapped = Result<T, Failure>;

std::string located(std::string_view message, const toml::source_position& where) {
  return fmt::format("{} at line {}, column {}", message, where.line, where.column);
}

// Words a value for "found ..." in error messages. Strings, numbers and booleans show their value
// as well as their type; dates, arrays and tables show the type alone.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string " + json_string(node.as_string()->get());
    case toml::node_type::integer: return fmt::format("integer {}", node.as_integer()->get());
    case toml::node_type::floating_point: {
      std::string number = fmt::format("{}", node.as_floating_point()->get());
      // A float whose formatted text is just digits and minus signs gets ".0", so 1.0 reads "float
      // 1.0" and not "float 1", which would look like an integer. Text such as 1.5, 1e+30 or inf
      // holds another character and stays as it is.
      if (number.find_first_not_of("-0123456789") == std::string::npos) number += ".0";
      return "float " + number;
    }
    case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean true" : "boolean false";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::none: break;
  }
  return "nothing";
}

Failure invalid_type(std::string_view key, const toml::node& node, std::string_view expected) {
  return {fmt::format("invalid type for key '{}': found {}, expected {}", key, describe(node), expected),
          node.source().begin};
}

// An absent key has no position of its own, so the start of the table that lacks it is used. An
// empty label stands for the root table and drops the " in ..." part.
Failure missing_key(std::string_view key, std::string_view table_label, const toml::node& table) {
  std::string message = fmt::format("missing key '{}'", key);
  if (!table_label.empty()) message += fmt::format(" in {}", table_label);
  return {std::move(message), table.source().begin};
}

// toml++ keeps tables sorted by key; the source position of each key restores the file's order.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  // The view and the pointer borrow from the table, and so does the returned list: both are valid
  // only while the table lives unchanged. read_record and the recursion below it keep to this by
  // holding the root until mapping is done.
  struct Entry {
    toml::source_position where;
    std::string_view key;
    const toml::node* node;
  };
  std::vector<Entry> entries;
  entries.reserve(table.size());
  for (auto&& [key, node] : table) entries.push_back({key.source().begin, key.str(), &node});
  // Line decides first, then column, so the keys of an inline table written on one line also come
  // out in the order they were typed.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.where.line != b.where.line ? a.where.line < b.where.line : a.where.column < b.where.column;
  });
  std::vector<std::pair<std::string_view, const toml::node*>> sorted;
  sorted.reserve(entries.size());
  for (const Entry& entry : entries) sorted.emplace_back(entry.key, entry.node);
  return sorted;
}

// Any string passes, the empty one included; whether a text makes sense is not judged here.
// read_path and read_enum build on this, so their type errors have the same wording.
Mapped<std::string> read_text(std::string_view key, const toml::node& node) {
  if (const auto* s = node.as_string()) return s->get();
  return invalid_type(key, node, "a string");
}

Mapped<bool> read_bool(std::string_view key, const toml::node& node) {
  if (const auto* b = node.as_boolean()) return b->get();
  return invalid_type(key, node, "a boolean");
}

// Two different failures share one expected-range text: a value that is no integer, such as 1.0,
// is an "invalid type", while -1 is an "invalid value".
Mapped<std::uint32_t> read_version(std::string_view key, const toml::node& node) {
  constexpr std::string_view kExpected = "an integer from 0 to 4294967295";
  const auto* i = node.as_integer();
  if (i == nullptr) return invalid_type(key, node, kExpected);
  const std::int64_t value = i->get();
  // TOML integers are 64-bit signed here, so the range has to be checked before narrowing:
  // 4294967296 would otherwise wrap to 0 in the cast below. 0 and 4294967295 both pass.
  if (value < 0 || value > std::int64_t{0xFFFFFFFF}) {
    return Failure{fmt::format("invalid value for key '{}': found integer {}, expected {}", key, value, kExpected),
                   node.source().begin};
  }
  return static_cast<std::uint32_t>(value);
}

// Stops at the first element that is not a string and blames that element: ["en", 2] fails with
// "found integer 2, expected a string". An empty array gives an empty list; order and duplicates
// are kept.
Mapped<std::vector<std::string>> read_text_list(std::string_view key, const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return invalid_type(key, node, "an array of strings");
  std::vector<std::string> items;
  items.reserve(array->size());
  for (const toml::node& element : *array) {
    const auto* s = element.as_string();
    if (s == nullptr) return invalid_type(key, element, "a string");
    items.push_back(s->get());
  }
  return items;
}

// Checks the type and nothing else: the path is neither normalized nor looked up on disk.
Mapped<std::filesystem::path> read_path(std::string_view key, const toml::node& node) {
  LINGROVE_TRY_ASSIGN(std::string text, read_text(key, node));
  return std::filesystem::path(std::move(text));
}

// Looks the text up by exact comparison, without trimming or case folding, so "ICU_V2" does not
// match 'icu_v2'. A value that is no string fails earlier, in read_text, and then the list of
// names is not shown.
template <class Enum, std::size_t N>
Mapped<Enum> read_enum(std::string_view key, const toml::node& node,
                       const std::array<std::pair<std::string_view, Enum>, N>& values) {
  LINGROVE_TRY_ASSIGN(const std::string text, read_text(key, node));
  for (const auto& [name, value] : values) {
    if (name == text) return value;
  }
  std::string expected;
  // Two names read as "'icu_v2' or 'fluent'"; any other count becomes "one of 'a', 'b', 'c'".
  // Adding a third row to a two-row table therefore also changes its error wording.
  if constexpr (N == 2) {
    expected = fmt::format("'{}' or '{}'", values[0].first, values[1].first);
  } else {
    expected = "one of ";
    for (std::size_t i = 0; i < N; ++i) expected += fmt::format("{}'{}'", i == 0 ? "" : ", ", values[i].first);
  }
  return Failure{fmt::format("unknown value {} for key '{}', expected {}", json_string(text), key, expected),
                 node.source().begin};
}

// The accepted spellings come from source_format_name, so they cannot drift from the names used
// elsewhere. The rows are listed by hand, however: a new SourceFormat is refused until it gets a
// row here. The table keeps views, so the names must stay valid for as long as the program runs.
const std::array<std::pair<std::string_view, SourceFormat>, 2>& source_format_values() {
  static const std::array<std::pair<std::string_view, SourceFormat>, 2> values = {{
      {source_format_name(SourceFormat::IcuV2), SourceFormat::IcuV2},
      {source_format_name(SourceFormat::Fluent), SourceFormat::Fluent},
  }};
  return values;
}

// Built like source_format_values, with the same need for a row per accepted style.
const std::array<std::pair<std::string_view, AndroidPluralStyle>, 2>& plural_style_values() {
  static const std::array<std::pair<std::string_view, AndroidPluralStyle>, 2> values = {{
      {android_plural_style_name(AndroidPluralStyle::Icu), AndroidPluralStyle::Icu},
      {android_plural_style_name(AndroidPluralStyle::PluralsXml), AndroidPluralStyle::PluralsXml},
  }};
  return values;
}

// Filled from all_target_formats(), so a format added there is accepted here without an edit. Its
// order is also the order in which read_enum lists the names in an error.
const std::array<std::pair<std::string_view, TargetFormat>, kTargetFormatCount>& target_format_values() {
  static const auto values = [] {
    std::array<std::pair<std::string_view, TargetFormat>, kTargetFormatCount> out{};
    for (std::size_t i = 0; i < kTargetFormatCount; ++i) {
      const TargetFormat format = all_target_formats()[i];
      out[i] = {target_format_name(format), format};
    }
    return out;
  }();
  return values;
}

// Reads one element of the targets array. Missing keys are checked after the loop, so a bad value
// in the table is reported before an absent key: a target with just plural_style = "plurals" fails
// on that value, not on the missing id.
Mapped<TargetConfig> read_target(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return invalid_type("targets", node, "struct TargetConfig");
  TargetConfig target;
  // The flags record presence, which the fields cannot show: id = "" counts as given, and format
  // holds some value even when the key is absent. plural_style and include_comments have no flag,
  // as leaving them out keeps the TargetConfig defaults.
  bool have_id = false;
  bool have_format = false;
  bool have_output = false;
  for (const auto& [key, value] : in_document_order(*table)) {
    if (key == "id") {
      LINGROVE_TRY_ASSIGN(target.id, read_text(key, *value));
      have_id = true;
    } else if (key == "format") {
      LINGROVE_TRY_ASSIGN(target.format, read_enum(key, *value, target_format_values()));
      have_format = true;
    } else if (key == "output") {
      LINGROVE_TRY_ASSIGN(target.output, read_path(key, *value));
      have_output = true;
    } else if (key == "plural_style") {
      LINGROVE_TRY_ASSIGN(target.plural_style, read_enum(key, *value, plural_style_values()));
    } else if (key == "include_comments") {
      LINGROVE_TRY_ASSIGN(target.include_comments, read_bool(key, *value));
    }
  }
  constexpr std::string_view kLabel = "[[targets]]";
  // The order of these checks decides which key is named when several are missing; an empty
  // [[targets]] reports 'id'.
  if (!have_id) return missing_key("id", kLabel, node);
  if (!have_format) return missing_key("format", kLabel, node);
  if (!have_output) return missing_key("output", kLabel, node);
  return target;
}

// [[targets]] headers and an inline array both arrive as an array, while a single [targets] table
// is refused. An empty array gives no targets. Ids are not compared with each other, so duplicates
// pass.
Mapped<std::vector<TargetConfig>> read_targets(const toml::node& node) {
  const auto* array = node.as_array();
  if (array == nullptr) return invalid_type("targets", node, "an array of tables");
  std::vector<TargetConfig> targets;
  targets.reserve(array->size());
  for (const toml::node& element : *array) {
    LINGROVE_TRY_ASSIGN(TargetConfig target, read_target(element));
    targets.push_back(std::move(target));
  }
  return targets;
}

// The [project] keys as found; the strict and the draft reading differ only in what they require.
struct ProjectFields {
  // Optional where a missing key must stay distinguishable from a given one: read_project rejects
  // an absent name or source_locale, and the draft hands an absent source_format or source_locale
  // on as unset.
  std::optional<std::string> name;
  std::optional<SourceFormat> source_format;
  std::optional<std::string> source_locale;
  std::vector<std::string> locales;
  // Both readings copy this field over the one in their record, as they do with the fields below,
  // so the defaults written here are the ones that take effect.
  std::filesystem::path source_dir = "locales";
  std::vector<std::string> include;
  bool strict = false;
};

// Checks values but never presence; that is left to the two callers. The description is the type
// name shown when the value of 'project' is not a table, and is the one thing that differs between
// their calls.
Mapped<ProjectFields> read_project_fields(const toml::node& node, std::string_view description) {
  const auto* table = node.as_table();
  if (table == nullptr) return invalid_type("project", node, description);
  ProjectFields fields;
  for (const auto& [key, value] : in_document_order(*table)) {
    if (key == "name") {
      LINGROVE_TRY_ASSIGN(fields.name, read_text(key, *value));
    } else if (key == "source_format") {
      LINGROVE_TRY_ASSIGN(fields.source_format, read_enum(key, *value, source_format_values()));
    } else if (key == "source_locale") {
      LINGROVE_TRY_ASSIGN(fields.source_locale, read_text(key, *value));
    } else if (key == "locales") {
      LINGROVE_TRY_ASSIGN(fields.locales, read_text_list(key, *value));
    } else if (key == "source_dir") {
      LINGROVE_TRY_ASSIGN(fields.source_dir, read_path(key, *value));
    } else if (key == "include") {
      LINGROVE_TRY_ASSIGN(fields.include, read_text_list(key, *value));
    } else if (key == "strict") {
      LINGROVE_TRY_ASSIGN(fields.strict, read_bool(key, *value));
    }
  }
  return fields;
}

// Strict reading. Errors in present keys have already been returned by the call below, so a
// missing key is reported last, with name ahead of source_locale.
Mapped<ProjectConfig> read_project(const toml::node& node) {
  LINGROVE_TRY_ASSIGN(ProjectFields fields, read_project_fields(node, "struct ProjectConfig"));
  constexpr std::string_view kLabel = "[project]";
  // Tests presence, not content: name = "" is accepted.
  if (!fields.name) return missing_key("name", kLabel, node);
  if (!fields.source_locale) return missing_key("source_locale", kLabel, node);
  ProjectConfig project;
  project.name = std::move(*fields.name);
  project.source_format = fields.source_format.value_or(SourceFormat::IcuV2);
  project.source_locale = std::move(*fields.source_locale);
  project.locales = std::move(fields.locales);
  project.source_dir = std::move(fields.source_dir);
  project.include = std::move(fields.include);
  project.strict = fields.strict;
  return project;
}

// Demands no key at all. A missing name turns into an empty string, so a draft cannot tell the two
// apart.
Mapped<ProjectConfigDraft> read_project_draft(const toml::node& node) {
  LINGROVE_TRY_ASSIGN(ProjectFields fields, read_project_fields(node, "struct ProjectConfigDraft"));
  ProjectConfigDraft project;
  project.name = std::move(fields.name).value_or(std::string());
  project.source_format = fields.source_format;
  project.source_locale = std::move(fields.source_locale);
  project.locales = std::move(fields.locales);
  project.source_dir = std::move(fields.source_dir);
  project.include = std::move(fields.include);
  project.strict = fields.strict;
  return project;
}

// Shared by the strict and the draft reading; read_project_table decides how the [project] table
// is read, and its result must be assignable to config.project. Version and targets go through the
// same readers in both, so a target in a draft still needs its id, format and output.
template <class Config, class ReadProject>
Mapped<Config> read_project_file(const toml::table& root, ReadProject read_project_table) {
  Config config;
  bool have_project = false;
  for (const auto& [key, value] : in_document_order(root)) {
    if (key == "version") {
      LINGROVE_TRY_ASSIGN(config.version, read_version(key, *value));
    } else if (key == "project") {
      LINGROVE_TRY_ASSIGN(config.project, read_project_table(*value));
      have_project = true;
    } else if (key == "targets") {
      LINGROVE_TRY_ASSIGN(config.targets, read_targets(*value));
    }
  }
  // The project table is the one required root key; without version or targets the defaults of
  // Config remain.
  if (!have_project) return missing_key("project", "", root);
  return config;
}

// Requires the members key but not a non-empty list: members = [] is accepted.
Mapped<WorkspaceTable> read_workspace_table(const toml::node& node) {
  const auto* table = node.as_table();
  if (table == nullptr) return invalid_type("workspace", node, "struct WorkspaceTable");
  WorkspaceTable workspace;
  bool have_members = false;
  for (const auto& [key, value] : in_document_order(*table)) {
    if (key == "name") {
      LINGROVE_TRY_ASSIGN(workspace.name, read_text(key, *value));
    } else if (key == "members") {
      LINGROVE_TRY_ASSIGN(std::vector<std::string> members, read_text_list(key, *value));
      // Turns each string into a path as it is copied; relative and absolute entries are taken as
      // written.
      workspace.members.assign(members.begin(), members.end());
      have_members = true;
    }
  }
  if (!have_members) return missing_key("members", "[workspace]", node);
  return workspace;
}

// Project and targets are unknown keys in this reading and are skipped unread, so even a
// [[targets]] entry with id = 3 causes no error.
Mapped<WorkspaceConfig> read_workspace_file(const toml::table& root) {
  WorkspaceConfig config;
  bool have_workspace = false;
  for (const auto& [key, value] : in_document_order(root)) {
    if (key == "version") {
      LINGROVE_TRY_ASSIGN(config.version, read_version(key, *value));
    } else if (key == "workspace") {
      LINGROVE_TRY_ASSIGN(config.workspace, read_workspace_table(*value));
      have_workspace = true;
    }
  }
  if (!have_workspace) return missing_key("workspace", "", root);
  return config;
}

// toml++ reports syntax errors by exception; nothing of it leaves this file.
Result<toml::table, std::string> parse_document(std::string_view text) {
  // Has to run before toml::parse, so that a text the scan refuses never reaches the parser. Its
  // message is passed on without located().
  if (auto problem = scan_toml_hazards(text)) return std::move(problem->message);
  // The order of the handlers matters: parse_error and bad_alloc both derive from std::exception,
  // so the general handler must come last. parse_error is also the one that carries a position.
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    return located(e.description(), e.source().begin);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory ends the command as such
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Runs parse and mapping for one record type. The root stays alive until the function ends, which
// keeps the borrowed keys and nodes valid during read; the result owns its strings.
template <class T, class Read>
Result<T, std::string> read_record(std::string_view text, Read read) {
  LINGROVE_TRY_ASSIGN(const toml::table root, parse_document(text));
  Mapped<T> mapped = read(root);
  if (!mapped) return located(mapped.error().message, mapped.error().where);
  return std::move(*mapped);
}

}  // namespace

// Looks at the root keys alone, without mapping them. A dotted project.name also defines
// 'project'. Having both tables or neither is no error here; the caller gets the two flags and
// decides.
Result<TopLevelKeys, std::string> read_top_level_keys(std::string_view text) {
  LINGROVE_TRY_ASSIGN(const toml::table root, parse_document(text));
  return TopLevelKeys{root.contains("workspace"), root.contains("project")};
}

// The lambda picks the strict project reader, since the template cannot be passed on with its
// second parameter still open.
Result<LingroveConfig, std::string> config_from_toml(std::string_view text) {
  return read_record<LingroveConfig>(
      text, [](const toml::table& root) { return read_project_file<LingroveConfig>(root, read_project); });
}

Result<LingroveConfigDraft, std::string> config_draft_from_toml(std::string_view text) {
  return read_record<LingroveConfigDraft>(text, [](const toml::table& root) {
    return read_project_file<LingroveConfigDraft>(root, read_project_draft);
  });
}

Result<WorkspaceConfig, std::string> workspace_config_from_toml(std::string_view text) {
  return read_record<WorkspaceConfig>(text, read_workspace_file);
}

}  // namespace lingrove
