/*
 * These tests pin the exact bytes that the scaffold writes for both source formats, and how it
 * treats files that already exist, odd names and blocked paths. The expected project file and
 * samples are spelled out here instead of being taken from the scaffold, so a change to a default
 * or a sample text fails until both sides are edited. Most tests loop over kFormats, which pairs a
 * format with its file extension and its two samples, and work in a temporary directory. Two of
 * them also load the written file again to check what the config reader makes of it.
 */
#include "config/scaffold.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_io.h"
#include "config/config_test_support.h"

namespace lingrove {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds the whole lingrove.toml text by hand, in the key order and blank-line layout that
// config_to_toml must reproduce. The name goes in without escaping, so callers may only pass names
// that need none inside a TOML basic string.
std::string expected_project_file(std::string_view name, SourceFormat format) {
  const bool mf2 = format == SourceFormat::IcuV2;
  std::string text = "version = 1\n\n[project]\nname = \"" + std::string(name) + "\"\n";
  text += mf2 ? "source_format = \"icu_v2\"\n" : "source_format = \"fluent\"\n";
  text +=
      "source_locale = \"en\"\n"
      "locales = [\n"
      "    \"en\",\n"
      "    \"es\",\n"
      "]\n"
      "source_dir = \"locales\"\n";
  text += mf2 ? "include = [\"**/*.mf2\"]\n" : "include = [\"**/*.ftl\"]\n";
  text += "strict = false\n";
  // The order matters twice: it is the order of the [[targets]] blocks in the file, and the fluent
  // target has to stay last because the loop below leaves it out by stopping early.
  const std::pair<std::string_view, std::string_view> targets[] = {
      {"id = \"apple\"\nformat = \"apple_xcstrings\"\n", "build/apple/Localizable.xcstrings"},
      {"id = \"android\"\nformat = \"android_xml\"\n", "build/android/res"},
      {"id = \"flutter\"\nformat = \"flutter_arb\"\n", "build/arb"},
      {"id = \"csv\"\nformat = \"csv\"\n", "build/export/strings.csv"},
      {"id = \"icu_v2\"\nformat = \"icu_v2\"\n", "build/icu2"},
      {"id = \"gettext\"\nformat = \"gettext_po\"\n", "build/po"},
      {"id = \"fluent\"\nformat = \"fluent\"\n", "build/fluent"},
  };
  // MessageFormat 2 projects get all seven targets; Fluent projects stop after six, at gettext,
  // and so have no fluent target.
  for (std::size_t i = 0; i < (mf2 ? 7u : 6u); ++i) {
    text += "\n[[targets]]\n";
    text += targets[i].first;
    text += "output = \"" + std::string(targets[i].second) + "\"\nplural_style = \"icu\"\ninclude_comments = true\n";
  }
  return text;
}

// The subtitle is an entry of its own here, with a dot in its key, while the Fluent sample writes
// it as an attribute of welcome.
constexpr std::string_view kMf2English =
    "### Sample Localization (ICU MessageFormat v2)\n\n# Welcome message\nwelcome = Welcome to Lingrove, "
    "{$user}!\n\nwelcome.subtitle = Edit any .mf2 file to see live compilation.\n\nitems =\n    .input {$count "
    ":number}\n    .match $count\n    one {{{$count :number} item}}\n    *   {{{$count :number} items}}\n";
// The literal is split right after \xa1 because a hex escape takes in every hex digit that
// follows, and the B of "Bienvenido" is one.
constexpr std::string_view kMf2Spanish =
    "### Localizaci\xc3\xb3n de ejemplo (ICU MessageFormat v2)\n\nwelcome = \xc2\xa1"
    "Bienvenido a Lingrove, {$user}!\n\nwelcome.subtitle = Edita cualquier archivo .mf2 para ver la "
    "compilaci\xc3\xb3n en vivo.\n\nitems =\n    .input {$count :number}\n    .match $count\n    one {{{$count "
    ":number} elemento}}\n    *   {{{$count :number} elementos}}\n";
// Unlike the MessageFormat 2 sample, this one defines a term, -brand, and refers to it from
// welcome.
constexpr std::string_view kFluentEnglish =
    "### Sample Localization\n\n-brand = Lingrove\n\n# Welcome message\nwelcome = Welcome to { -brand }, { $user "
    "}!\n    .subtitle = Edit any .ftl file to see live compilation.\n\nitems = { $count ->\n    [one] { "
    "NUMBER($count) } item\n   *[other] { NUMBER($count) } items\n}\n";
// Split after \xa1 for the same reason as the other Spanish sample: the B that follows would be
// read as part of the escape.
constexpr std::string_view kFluentSpanish =
    "### Localizaci\xc3\xb3n de ejemplo\n\n-brand = Lingrove\n\nwelcome = \xc2\xa1"
    "Bienvenido a { -brand }, { $user }!\n    .subtitle = Edita cualquier archivo .ftl para ver la "
    "compilaci\xc3\xb3n en vivo.\n\nitems = { $count ->\n    [one] { NUMBER($count) } elemento\n   *[other] { "
    "NUMBER($count) } elementos\n}\n";

// One row of the format table; the views point at the constants above.
struct FormatCase {
  SourceFormat format;
  std::string extension;
  std::string_view english;
  std::string_view spanish;
};

const FormatCase kFormats[] = {
    {SourceFormat::IcuV2, "mf2", kMf2English, kMf2Spanish},
    {SourceFormat::Fluent, "ftl", kFluentEnglish, kFluentSpanish},
};

TEST(Scaffold, DefaultConfigurationText) {
  for (const auto& f : kFormats) {
    const LingroveConfig config = default_project_config("MyApp", f.format);
    // Checked apart from the text so that a missing or extra target shows up as a plain count.
    EXPECT_EQ(config.targets.size(), f.format == SourceFormat::IcuV2 ? 7u : 6u);
    auto text = config_to_toml(config);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, expected_project_file("MyApp", f.format));
  }
}

TEST(Scaffold, WritesProjectFileAndSamplesIntoAnEmptyDirectory) {
  for (const auto& f : kFormats) {
    TempDir dir;
    // Neither shop-app nor nested exists yet, so init_project has to create the parents too. With
    // no name given, the project is called after the last component, "nested".
    const fs::path project = dir / "shop-app" / "nested";
    auto written = init_project(project, std::nullopt, f.format, false);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(*written, project / "lingrove.toml");
    EXPECT_EQ(read_file(project / "lingrove.toml"), expected_project_file("nested", f.format));
    EXPECT_EQ(read_file(project / "locales" / "en" / ("main." + f.extension)), f.english);
    EXPECT_EQ(read_file(project / "locales" / "es" / ("main." + f.extension)), f.spanish);

    // The round trip shows that the reader accepts the scaffold's own output, which the byte
    // comparison alone does not.
    auto loaded = load_config_file(*written);
    ASSERT_TRUE(loaded) << loaded.error().display();
    EXPECT_EQ(loaded->project.locales, (std::vector<std::string>{"en", "es"}));
    EXPECT_EQ(loaded->project.source_format, f.format);
  }
}

TEST(Scaffold, KeepsExistingFilesUnlessForced) {
  for (const auto& f : kFormats) {
    TempDir dir;
    const fs::path project = dir / "app";
    const fs::path config = project / "lingrove.toml";
    const fs::path english = project / "locales" / "en" / ("main." + f.extension);
    const fs::path spanish = project / "locales" / "es" / ("main." + f.extension);
    const fs::path other = project / "locales" / "en" / "other.txt";
    ASSERT_TRUE(init_project(project, "First", f.format, false));
    // The three files are put in different states: the config and the English sample are edited,
    // the Spanish one is missing. The extra file beside the English sample stands for the user's
    // own work.
    write_file(config, "edited");
    write_file(english, "edited en");
    fs::remove(spanish);
    write_file(other, "mine");

    // Without force only the missing sample comes back.
    auto again = init_project(project, "Second", f.format, false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, config);
    EXPECT_EQ(read_file(config), "edited");
    EXPECT_EQ(read_file(english), "edited en");
    EXPECT_EQ(read_file(spanish), f.spanish);

    // With force the three scaffold files are rewritten; nothing else is touched.
    ASSERT_TRUE(init_project(project, "Third", f.format, true));
    EXPECT_EQ(read_file(config), expected_project_file("Third", f.format));
    EXPECT_EQ(read_file(english), f.english);
    EXPECT_EQ(read_file(spanish), f.spanish);
    EXPECT_EQ(read_file(other), "mine");
  }
}

// A given name is neither trimmed nor checked when it is written. Surrounding blanks survive in
// the file, and a name of blanks only still makes init_project succeed; it is load_config_file
// that rejects it as empty.
TEST(Scaffold, GivenNameIsUsedAsItIs) {
  TempDir dir;
  ASSERT_TRUE(init_project(dir / "a", std::string("  Spaced Name "), SourceFormat::IcuV2, false));
  EXPECT_EQ(read_file(dir / "a" / "lingrove.toml"), expected_project_file("  Spaced Name ", SourceFormat::IcuV2));

  ASSERT_TRUE(init_project(dir / "b", std::string("   "), SourceFormat::Fluent, false));
  auto loaded = load_config_file(dir / "b" / "lingrove.toml");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().display(), "invalid configuration: project.name cannot be empty");
}

TEST(Scaffold, FailuresNameThePath) {
  TempDir dir;
  write_file(dir / "file", "x");
  // The project directory itself is a plain file, so the failure carries that path and not the
  // path of a file inside it.
  auto over_file = init_project(dir / "file", std::nullopt, SourceFormat::IcuV2, false);
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().kind(), CoreErrorKind::Io);
  EXPECT_EQ(over_file.error().path(), dir / "file");

  // A directory where the Spanish locale directory belongs.
  write_file(dir / "p" / "locales" / "es", "not a directory");
  auto blocked = init_project(dir / "p", std::nullopt, SourceFormat::IcuV2, false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), CoreErrorKind::Io);
  EXPECT_EQ(blocked.error().path(), dir / "p" / "locales" / "es");
  // What was written before the failure stays.
  EXPECT_TRUE(fs::exists(dir / "p" / "lingrove.toml"));
  // The project file and the English directory come before the Spanish one, so both exist by the
  // time the failure is met.
  EXPECT_TRUE(fs::exists(dir / "p" / "locales" / "en"));
}

TEST(Scaffold, NameComesFromTheLastNamedComponent) {
  // Trailing slashes and "." are passed over, so "a/b/" gives "b" and "a/./" gives "a". Paths
  // without a usable name, such as the root, "" or "a/..", give nullopt.
  const std::vector<std::pair<fs::path, std::optional<fs::path>>> cases = {
      {"/", std::nullopt}, {"", std::nullopt},    {".", std::nullopt},      {"a/..", std::nullopt},
      {"a/b", "b"},        {"a/b/", "b"},         {"/x/tools", "tools"},   {"a/./", "a"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(last_path_component(path), expected) << path;
}

}  // namespace
}  // namespace lingrove
