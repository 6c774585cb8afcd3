/*
 * Pins down what the strict, draft and workspace readings accept, which defaults they fill in, and
 * the exact text of their errors. Accepted texts are compared with whole expected records, so a
 * field that a test does not mention is still checked. Rejected texts sit in tables of ErrorCase
 * rows that expect_errors runs through one of the readers, comparing the full message with its
 * line and column. Most inputs are built from kMinimal, whose three lines set the line numbers
 * expected in the messages.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

namespace lingrove {
namespace {

// Ends inside [project] without a further header, so keys appended to it belong to that table.
// Root keys such as version therefore have to be put in front of it.
constexpr std::string_view kMinimal = "[project]\nname = \"App\"\nsource_locale = \"en\"\n";

// Sets just the two required keys and leaves the rest to the record's own defaults. Comparing a
// reading with it shows that the defaults in the reader and in the record agree.
LingroveConfig minimal_config() {
  LingroveConfig config;
  config.project.name = "App";
  config.project.source_locale = "en";
  return config;
}

// The single checks fix the literal default values; the comparison at the end would also catch a
// field they leave out. Changing a default in the reader but not in the record, or the reverse,
// fails here.
TEST(ConfigReader, MinimalProjectTakesEveryDefault) {
  auto config = config_from_toml(kMinimal);
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->version, 1u);
  EXPECT_EQ(config->project.source_format, SourceFormat::IcuV2);
  EXPECT_TRUE(config->project.locales.empty());
  EXPECT_EQ(config->project.source_dir, "locales");
  EXPECT_TRUE(config->project.include.empty());
  EXPECT_FALSE(config->project.strict);
  EXPECT_TRUE(config->targets.empty());
  EXPECT_EQ(*config, minimal_config());
}

TEST(ConfigReader, ReadsEveryKey) {
  // The single-quoted source_dir is a TOML literal string, so its backslash is kept and not taken
  // as an escape. The spaces around the name must survive as well, since the reader does not trim.
  auto config = config_from_toml(R"(version = 1
[project]
name = " My App "
source_format = "fluent"
source_locale = "en-US"
locales = ["fr", "en-US"]
source_dir = 'i18n\src'
include = ["**/*.ftl", "extra/*.ftl"]
strict = true

[[targets]]
id = "web"
format = "csv"
output = "out/strings.csv"

[[targets]]
id = "droid"
format = "android_xml"
output = "res"
plural_style = "plurals_xml"
include_comments = false
)");
  ASSERT_TRUE(config) << config.error();
  LingroveConfig expected;
  expected.project = {" My App ", SourceFormat::Fluent, "en-US", {"fr", "en-US"}, "i18n\\src",
                      {"**/*.ftl", "extra/*.ftl"}, true};
  // The first target leaves out both optional keys and must get Icu and true; the second sets both
  // to the opposite, which proves that they are read and not just defaulted.
  expected.targets = {
      {"web", TargetFormat::Csv, "out/strings.csv", AndroidPluralStyle::Icu, true},
      {"droid", TargetFormat::AndroidXml, "res", AndroidPluralStyle::PluralsXml, false},
  };
  EXPECT_EQ(*config, expected);
}

// Unknown keys at every level, and the other TOML spellings of tables, change nothing.
TEST(ConfigReader, IgnoresUnknownKeysAndAcceptsEveryTableForm) {
  // The first text includes near misses such as Name and source-locale, which must be skipped and
  // not matched loosely, and gives description a number to show that the type of an unknown key
  // does not matter. The other two write the same project as an inline table and with dotted keys.
  // All three must give the same record.
  const std::vector<std::string> texts = {
      R"(description = "root"
extra = [1, { a = 2 }]
[project]
name = "App"
Name = "ignored"
source-locale = "ignored"
description = 3
source_locale = "en"
[project.nested]
deep = true
[[targets]]
id = "t"
format = "csv"
output = "o"
notes = { any = [1, 2] }
[whatever]
x = 1.5
)",
      R"(project = { name = "App", source_locale = "en" }
targets = [{ id = "t", format = "csv", output = "o" }]
)",
      R"(project.name = "App"
project.source_locale = "en"
targets = [{ id = "t", format = "csv", output = "o" }]
)",
  };
  LingroveConfig expected = minimal_config();
  expected.targets = {{"t", TargetFormat::Csv, "o", AndroidPluralStyle::Icu, true}};
  for (const auto& text : texts) {
    auto config = config_from_toml(text);
    ASSERT_TRUE(config) << config.error() << "\n" << text;
    EXPECT_EQ(*config, expected) << text;
  }
}

// Includes both ends of the 32-bit range. The reader accepts a version such as 2 without asking
// whether it is supported. The version line goes before kMinimal because after it the key would be
// read as part of [project].
TEST(ConfigReader, VersionRangeIsCheckedHereAndItsValueLater) {
  for (const auto& [text, version] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"version = 0\n", 0}, {"version = 2\n", 2}, {"version = 4294967295\n", 4294967295u}}) {
    auto config = config_from_toml(text + std::string(kMinimal));
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->version, version);
  }
}

// One rejected text. The name appears only in failure output; the error is compared in full, so a
// change to wording or position needs an edit here.
struct ErrorCase {
  std::string name;
  std::string text;
  std::string error;
};

// Read can be any callable that takes the text and gives a Result with a string error. A text that
// is accepted by mistake ends the run, because there is no error to compare, whereas a wrong
// message lets the remaining cases go on.
template <class Read>
void expect_errors(const std::vector<ErrorCase>& cases, Read read) {
  for (const auto& c : cases) {
    auto result = read(c.text);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

std::string with_project(std::string_view rest) { return std::string(kMinimal) + std::string(rest); }

// Covers each way the strict reading can fail: missing keys, wrong types, values out of range,
// unknown names and syntax errors. Type and value errors point at the value, while missing keys
// point at the start of the table.
TEST(ConfigReader, StrictReadingErrors) {
  // The row with format "CSV" spells out all target formats in their listed order, so adding,
  // renaming or moving one means editing that row. The rows for a key or table defined twice
  // contain toml++'s own wording, which an update of the library may change.
  const std::vector<ErrorCase> cases = {
      {"empty text", "", "missing key 'project' at line 1, column 1"},
      {"only comments", "# nothing\n# here\n", "missing key 'project' at line 1, column 1"},
      {"name with capital letter", "[project]\nName = \"App\"\nsource_locale = \"en\"\n",
       "missing key 'name' in [project] at line 1, column 1"},
      {"no source locale", "\n[project]\nname = \"App\"\n",
       "missing key 'source_locale' in [project] at line 2, column 1"},
      {"name is a number", "[project]\nname = 1\n",
       "invalid type for key 'name': found integer 1, expected a string at line 2, column 8"},
      {"upper-case source format", with_project("source_format = \"ICU_V2\"\n"),
       "unknown value \"ICU_V2\" for key 'source_format', expected 'icu_v2' or 'fluent' at line 4, column 17"},
      {"command-line source format", with_project("source_format = \"icu-v2\"\n"),
       "unknown value \"icu-v2\" for key 'source_format', expected 'icu_v2' or 'fluent' at line 4, column 17"},
      {"strict as a string", with_project("strict = \"true\"\n"),
       "invalid type for key 'strict': found string \"true\", expected a boolean at line 4, column 10"},
      {"locales as one string", with_project("locales = \"en\"\n"),
       "invalid type for key 'locales': found string \"en\", expected an array of strings at line 4, column 11"},
      {"locale that is not a string", with_project("locales = [\"en\", 2]\n"),
       "invalid type for key 'locales': found integer 2, expected a string at line 4, column 18"},
      {"include with a table", with_project("include = [{}]\n"),
       "invalid type for key 'include': found table, expected a string at line 4, column 12"},
      {"project as a string", "project = \"App\"\n",
       "invalid type for key 'project': found string \"App\", expected struct ProjectConfig at line 1, column 11"},
      {"version as a float", "version = 1.0\n",
       "invalid type for key 'version': found float 1.0, expected an integer from 0 to 4294967295 at line 1, "
       "column 11"},
      {"version as a string", "version = \"1\"\n",
       "invalid type for key 'version': found string \"1\", expected an integer from 0 to 4294967295 at line 1, "
       "column 11"},
      {"negative version", "version = -1\n",
       "invalid value for key 'version': found integer -1, expected an integer from 0 to 4294967295 at line 1, "
       "column 11"},
      {"version too large", "version = 4294967296\n",
       "invalid value for key 'version': found integer 4294967296, expected an integer from 0 to 4294967295 at "
       "line 1, column 11"},
      {"targets as one table", with_project("[targets]\nid = \"t\"\n"),
       "invalid type for key 'targets': found table, expected an array of tables at line 4, column 1"},
      {"target that is a number", "targets = [3]\n" + std::string(kMinimal),
       "invalid type for key 'targets': found integer 3, expected struct TargetConfig at line 1, column 12"},
      {"empty target", with_project("\n[[targets]]\n"), "missing key 'id' in [[targets]] at line 5, column 1"},
      {"target with id only", with_project("[[targets]]\nid = \"t\"\n"),
       "missing key 'format' in [[targets]] at line 4, column 1"},
      {"target without output", with_project("[[targets]]\nformat = \"csv\"\nid = \"t\"\n"),
       "missing key 'output' in [[targets]] at line 4, column 1"},
      {"upper-case target format",
       "targets = [{ id = \"t\", format = \"CSV\", output = \"o\" }]\n" + std::string(kMinimal),
       "unknown value \"CSV\" for key 'format', expected one of 'fluent', 'rust_keys', 'apple_xcstrings', "
       "'apple_strings', 'apple_xcloc', 'apple_plist', 'android_xml', 'flutter_arb', 'csv', 'tsv', 'icu_v1', "
       "'icu_v2', 'i18next', 'next_intl', 'gettext_po', 'xliff_v1', 'xliff_v2', 'xliff_v21', 'xliff_v22', "
       "'qt_ts_id', 'qt_ts_context', 'windows_resjson', 'windows_rc', 'wix_wxl', 'wpf_xaml', 'dotnet_resx', "
       "'windows_resw', 'mozilla_dtd', 'go_i18n_json', 'go_i18n_toml', 'compose_resources', 'vue_i18n_json', "
       "'vue_i18n_yaml', 'java_properties', 'yaml', 'ruby_i18n', 'php_array', 'laravel_json', 'gettext_pot', "
       "'toml', 'chrome_json', 'react_intl_json', 'angular_translate_json', 'nette_neon' at line 1, column 33"},
      {"plural style alone", with_project("[[targets]]\nplural_style = \"plurals\"\n"),
       "unknown value \"plurals\" for key 'plural_style', expected 'icu' or 'plurals_xml' at line 5, column 16"},
      {"include_comments as a string", with_project("[[targets]]\ninclude_comments = \"yes\"\n"),
       "invalid type for key 'include_comments': found string \"yes\", expected a boolean at line 5, column 20"},
      {"key defined twice", "[project]\nname = \"a\"\nname = \"b\"\n",
       "Error while parsing key-value pair: cannot redefine existing string 'name' at line 3, column 8"},
      {"table defined twice", "[project]\n[project]\n",
       "Error while parsing table header: cannot redefine existing table 'project' at line 2, column 1"},
      // The first problem in the file wins, even when it sits in a table that comes later in key order.
      {"earlier target error first", "[[targets]]\nid = 1\n[project]\nname = 2\n",
       "invalid type for key 'id': found integer 1, expected a string at line 2, column 6"},
      {"type error before missing key", "[project]\nstrict = 1\n",
       "invalid type for key 'strict': found integer 1, expected a boolean at line 2, column 10"},
  };
  expect_errors(cases, config_from_toml);
}

// Two targets are enough to show that a name leads to its own value, and that the plural style is
// stored with the target that set it.
TEST(ConfigReader, EnumerationNamesReadAsTheirValues) {
  auto config = config_from_toml(with_project(
      "[[targets]]\nid = \"a\"\nformat = \"csv\"\noutput = \"o\"\n"
      "[[targets]]\nid = \"b\"\nformat = \"gettext_pot\"\noutput = \"o\"\nplural_style = \"plurals_xml\"\n"));
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->targets[0].format, TargetFormat::Csv);
  EXPECT_EQ(config->targets[1].format, TargetFormat::GettextPot);
  EXPECT_EQ(config->targets[1].plural_style, AndroidPluralStyle::PluralsXml);
  // Neither a leading space nor hyphens in place of underscores may be forgiven. The format key
  // comes last so that the target is complete apart from its bad value.
  for (const std::string bad : {" csv", "apple-xcstrings"}) {
    auto rejected = config_from_toml(with_project("[[targets]]\nid = \"a\"\noutput = \"o\"\nformat = \"" + bad + "\"\n"));
    ASSERT_FALSE(rejected) << bad;
    // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
    // message is the long list of formats, already checked in full by the strict cases.
    EXPECT_EQ(rejected.error().rfind("unknown value \"" + bad + "\" for key 'format'", 0), 0u) << rejected.error();
  }
}

// A bare [project] header must read as a default-constructed draft, so the draft record and the
// reader have to share their defaults, source_dir among them.
TEST(ConfigReader, DraftRequiresOnlyTheProjectTable) {
  auto draft = config_draft_from_toml("[project]\n");
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(*draft, LingroveConfigDraft{});
  EXPECT_EQ(draft->project.name, "");
  EXPECT_FALSE(draft->project.source_locale.has_value());
  EXPECT_FALSE(draft->project.source_format.has_value());

  // A text that satisfies the strict reading also works as a draft. Comparing the optionals with
  // plain values checks presence too, as an empty optional never equals a value.
  auto full = config_draft_from_toml(with_project("source_format = \"icu_v2\"\n"));
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->project.name, "App");
  EXPECT_EQ(full->project.source_locale, "en");
  EXPECT_EQ(full->project.source_format, SourceFormat::IcuV2);

  // Being a draft relaxes missing project keys and nothing more: a present source_format must
  // still be a known name, and a target must still be complete. The type error names
  // ProjectConfigDraft, which shows that the draft reader was the one that ran.
  const std::vector<ErrorCase> cases = {
      {"no project", "version = 1\n", "missing key 'project' at line 1, column 1"},
      {"project as a string", "project = \"x\"\n",
       "invalid type for key 'project': found string \"x\", expected struct ProjectConfigDraft at line 1, column 11"},
      {"target without output", "[project]\n[[targets]]\nid = \"t\"\nformat = \"csv\"\n",
       "missing key 'output' in [[targets]] at line 2, column 1"},
      {"unknown source format", "[project]\nsource_format = \"mf2\"\n",
       "unknown value \"mf2\" for key 'source_format', expected 'icu_v2' or 'fluent' at line 2, column 17"},
  };
  expect_errors(cases, config_draft_from_toml);
}

// The first text holds a target whose id is a number; a project file would be refused for it, but
// here the table is unknown and skipped. The relative and the absolute member both come back as
// written, and a missing name stays unset.
TEST(ConfigReader, WorkspaceFile) {
  auto config = workspace_config_from_toml(
      "[workspace]\nmembers = [\"a\", \"/abs/b\"]\n[[targets]]\nid = 3\n[other]\nx = 1\n");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->version, 1u);
  EXPECT_FALSE(config->workspace.name.has_value());
  EXPECT_EQ(config->workspace.members, (std::vector<std::filesystem::path>{"a", "/abs/b"}));

  // Uses the inline form with an empty members list, which counts as present, and a name whose
  // spaces are kept.
  auto named = workspace_config_from_toml("version = 1\nworkspace = { name = \" Tools \", members = [] }\n");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(named->workspace.name, " Tools ");

  // An empty text lacks the workspace table itself and is reported without a table name; a table
  // without members is reported with " in [workspace]" and the position of its header.
  const std::vector<ErrorCase> cases = {
      {"empty text", "", "missing key 'workspace' at line 1, column 1"},
      {"no members", "[workspace]\nname = \"w\"\n", "missing key 'members' in [workspace] at line 1, column 1"},
      {"workspace as a number", "workspace = 3\n",
       "invalid type for key 'workspace': found integer 3, expected struct WorkspaceTable at line 1, column 13"},
      {"members as a string", "[workspace]\nmembers = \"a\"\n",
       "invalid type for key 'members': found string \"a\", expected an array of strings at line 2, column 11"},
      {"name as a boolean", "[workspace]\nname = false\nmembers = []\n",
       "invalid type for key 'name': found boolean false, expected a string at line 2, column 8"},
  };
  expect_errors(cases, workspace_config_from_toml);
}

}  // namespace
}  // namespace lingrove
