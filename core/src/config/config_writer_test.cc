/*
 * Tests config_to_toml in three ways: exact text for the layout, exact errors for text that is not
 * UTF-8, and a round trip through the reader for awkward strings. example_config is the shared
 * valid starting point, which tests copy and alter. The exact-text tests also pin the defaults of
 * the configuration types, so changing a default breaks them.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace lingrove {
namespace {

// Leaves version, source_format, source_dir and strict at their defaults; the expected text below
// shows them as 1, icu_v2, locales and false.
LingroveConfig example_config() {
  LingroveConfig config;
  config.project.name = "MyApp";
  config.project.source_locale = "en";
  config.project.locales = {"en", "es"};
  config.project.include = {"**/*.mf2"};
  config.targets = {{"csv", TargetFormat::Csv, "build/export/strings.csv", AndroidPluralStyle::Icu, true}};
  return config;
}

TEST(ConfigToToml, WritesEveryKeyInTheFixedLayout) {
  auto text = config_to_toml(example_config());
  ASSERT_TRUE(text) << text.error().display();
  // An array of two elements is spread over lines with a trailing comma, while an array of one
  // stays on a single line.
  EXPECT_EQ(*text,
            "version = 1\n"
            "\n"
            "[project]\n"
            "name = \"MyApp\"\n"
            "source_format = \"icu_v2\"\n"
            "source_locale = \"en\"\n"
            "locales = [\n"
            "    \"en\",\n"
            "    \"es\",\n"
            "]\n"
            "source_dir = \"locales\"\n"
            "include = [\"**/*.mf2\"]\n"
            "strict = false\n"
            "\n"
            "[[targets]]\n"
            "id = \"csv\"\n"
            "format = \"csv\"\n"
            "output = \"build/export/strings.csv\"\n"
            "plural_style = \"icu\"\n"
            "include_comments = true\n");
}

// If targets = [] came after the [project] header, it would be read as a key of that table.
TEST(ConfigToToml, EmptyTargetListStaysInTheRootTable) {
  LingroveConfig config = example_config();
  config.targets.clear();
  config.project.locales = {"de"};
  config.project.include.clear();
  config.project.source_format = SourceFormat::Fluent;
  // The backslashes make the writer choose single quotes, where TOML does no escaping, so the path
  // appears unchanged.
  config.project.source_dir = R"(C:\src\i18n)";
  config.project.strict = true;
  auto text = config_to_toml(config);
  ASSERT_TRUE(text) << text.error().display();
  EXPECT_EQ(*text,
            "version = 1\n"
            "targets = []\n"
            "\n"
            "[project]\n"
            "name = \"MyApp\"\n"
            "source_format = \"fluent\"\n"
            "source_locale = \"en\"\n"
            "locales = [\"de\"]\n"
            "source_dir = 'C:\\src\\i18n'\n"
            "include = []\n"
            "strict = true\n");
}

TEST(ConfigToToml, RefusesTextThatTomlCannotHold) {
  LingroveConfig bad_path = example_config();
  // The byte 0xff cannot occur in UTF-8. This goes through the path check, so the message speaks
  // of a path.
  bad_path.targets[0].output = "build/\xff";
  auto path_error = config_to_toml(bad_path);
  ASSERT_FALSE(path_error);
  EXPECT_EQ(path_error.error().kind(), CoreErrorKind::ConfigSerialize);
  EXPECT_EQ(path_error.error().display(), "failed to serialize configuration: path contains invalid UTF-8 characters");

  LingroveConfig bad_name = example_config();
  // 0xc3 starts a two-byte sequence that never finishes; as a plain string it gets the writer's
  // own message.
  bad_name.project.locales.push_back("\xc3");
  auto name_error = config_to_toml(bad_name);
  ASSERT_FALSE(name_error);
  EXPECT_EQ(name_error.error().display(),
            "failed to serialize configuration: string contains invalid UTF-8 characters");
}

TEST(ConfigToToml, ReadsBackToAnEqualConfiguration) {
  LingroveConfig config;
  // The loader accepts only version 1, so 7 shows that config_from_toml decodes without
  // validating.
  config.version = 7;
  // TOML drops a line feed right after the opening quotes of a multi-line string, so a leading one
  // is easily lost.
  config.project.name = "\nStarts with a line feed \"quoted\" 'single' \\ back\x7f\r\n\ttab";
  config.project.source_format = SourceFormat::Fluent;
  config.project.source_locale = "pt-BR";
  // Mixes quotes and backslashes so that no single TOML quoting style fits every value: text
  // containing ''' cannot stand in a literal string.
  config.project.locales = {"it's", "say \"\"\"hi\"\"\"", "''' and \\", "", "ünïcødé"};
  config.project.source_dir = "dir with\nline feed";
  config.project.include = {"a\\b\n'''", "\x01"};
  config.project.strict = true;
  for (const TargetFormat format : all_target_formats()) {
    TargetConfig target;
    target.id = std::string(target_format_name(format)) + " \"id\"";
    target.format = format;
    target.output = std::string("out\\") + std::string(target_format_name(format));
    // The remainders vary both settings independently across the formats, so a value written for
    // the wrong target would show up.
    target.plural_style = static_cast<int>(format) % 2 ? AndroidPluralStyle::PluralsXml : AndroidPluralStyle::Icu;
    target.include_comments = static_cast<int>(format) % 3 != 0;
    config.targets.push_back(target);
  }
  config.targets.push_back({"", TargetFormat::Csv, "", AndroidPluralStyle::Icu, true});

  auto text = config_to_toml(config);
  ASSERT_TRUE(text) << text.error().display();
  auto read = config_from_toml(*text);
  ASSERT_TRUE(read) << read.error() << "\n" << *text;
  EXPECT_EQ(*read, config);

  // A valid configuration also passes the loader unchanged.
  auto loaded = parse_config(*config_to_toml(example_config()), "lingrove.toml");
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(*loaded, example_config());
}

}  // namespace
}  // namespace lingrove
