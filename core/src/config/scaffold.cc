/*
 * Creates a new project on disk: a default lingrove.toml and one sample catalogue each for English
 * and Spanish. init_project drives the work: it makes the directories, serialises
 * default_project_config through config_to_toml, and writes the samples that match the source
 * format. Without force, existing files are left alone, so a repeated run only fills in what is
 * missing. The first error stops the run, and files already written stay in place.
 */
#include "config/scaffold.h"

#include <system_error>

#include "config/config_io.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

namespace fs = std::filesystem;

// The subtitle is a message of its own with a dotted key here, whereas the Fluent sample makes it
// an attribute of welcome.
constexpr std::string_view kMf2English =
    "### Sample Localization (ICU MessageFormat v2)\n"
    "\n"
    "# Welcome message\n"
    "welcome = Welcome to Lingrove, {$user}!\n"
    "\n"
    "welcome.subtitle = Edit any .mf2 file to see live compilation.\n"
    "\n"
    "items =\n"
    "    .input {$count :number}\n"
    "    .match $count\n"
    "    one {{{$count :number} item}}\n"
    "    *   {{{$count :number} items}}\n";

// Keeps the message keys and the variables $user and $count of the English sample; change the two
// together.
constexpr std::string_view kMf2Spanish =
    "### Localización de ejemplo (ICU MessageFormat v2)\n"
    "\n"
    "welcome = ¡Bienvenido a Lingrove, {$user}!\n"
    "\n"
    "welcome.subtitle = Edita cualquier archivo .mf2 para ver la compilación en vivo.\n"
    "\n"
    "items =\n"
    "    .input {$count :number}\n"
    "    .match $count\n"
    "    one {{{$count :number} elemento}}\n"
    "    *   {{{$count :number} elementos}}\n";

// The indentation matters: .subtitle belongs to welcome only as an indented line. Fluent also
// requires one default variant, marked with *.
constexpr std::string_view kFluentEnglish =
    "### Sample Localization\n"
    "\n"
    "-brand = Lingrove\n"
    "\n"
    "# Welcome message\n"
    "welcome = Welcome to { -brand }, { $user }!\n"
    "    .subtitle = Edit any .ftl file to see live compilation.\n"
    "\n"
    "items = { $count ->\n"
    "    [one] { NUMBER($count) } item\n"
    "   *[other] { NUMBER($count) } items\n"
    "}\n";

// Defines -brand again because this file's own welcome message refers to it.
constexpr std::string_view kFluentSpanish =
    "### Localización de ejemplo\n"
    "\n"
    "-brand = Lingrove\n"
    "\n"
    "welcome = ¡Bienvenido a { -brand }, { $user }!\n"
    "    .subtitle = Edita cualquier archivo .ftl para ver la compilación en vivo.\n"
    "\n"
    "items = { $count ->\n"
    "    [one] { NUMBER($count) } elemento\n"
    "   *[other] { NUMBER($count) } elementos\n"
    "}\n";

// Leaves plural_style and include_comments at the defaults of TargetConfig.
TargetConfig default_target(std::string id, TargetFormat format, std::string output) {
  TargetConfig target;
  target.id = std::move(id);
  target.format = format;
  target.output = std::move(output);
  return target;
}

// A given name is used as it stands, even when empty. Otherwise the canonical directory is tried
// first, so that "." inside /work/shop gives "shop". The root directory has no last component and
// ends at "MyApp".
std::string scaffold_name(const fs::path& directory, const std::optional<std::string>& name) {
  if (name) return *name;
  std::error_code ec;
  const fs::path canonical = fs::canonical(directory, ec);
  if (!ec) {
    if (const auto last = last_path_component(canonical)) {
      std::string text = to_utf8_lossy(last->native());
      if (!text.empty()) return text;
    }
  }
  if (const auto last = last_path_component(directory)) {
    std::string text = to_utf8_lossy(last->native());
    if (!text.empty()) return text;
  }
  return "MyApp";
}

// Does not follow links, so a dangling symlink counts as existing and is not written through
// unless force is set.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A directory that already exists is not an error.
Result<void> make_directories(const fs::path& directory) {
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return CoreError::io(directory, ec);
  return {};
}

// Keeping an existing file counts as success, so init_project carries on with the next one.
Result<void> write_sample(const fs::path& file, std::string_view text, bool force) {
  if (!force && entry_exists(file)) return {};
  return write_whole_file(file, text);
}

}  // namespace

LingroveConfig default_project_config(std::string name, SourceFormat source_format) {
  LingroveConfig config;
  config.project.name = std::move(name);
  config.project.source_format = source_format;
  config.project.source_locale = "en";
  config.project.locales = {"en", "es"};
  config.project.source_dir = "locales";
  config.project.include = default_include_globs(source_format);
  config.project.strict = false;
  // These six targets go to both kinds of project; a MessageFormat 2 project ends up with seven.
  config.targets = {
      default_target("apple", TargetFormat::AppleXcstrings, "build/apple/Localizable.xcstrings"),
      default_target("android", TargetFormat::AndroidXml, "build/android/res"),
      default_target("flutter", TargetFormat::FlutterArb, "build/arb"),
      default_target("csv", TargetFormat::Csv, "build/export/strings.csv"),
      default_target("icu_v2", TargetFormat::IcuV2, "build/icu2"),
      default_target("gettext", TargetFormat::GettextPo, "build/po"),
  };
  // A Fluent project's sources are already Fluent; only MessageFormat 2 projects get the output.
  if (source_format == SourceFormat::IcuV2) {
    config.targets.push_back(default_target("fluent", TargetFormat::Fluent, "build/fluent"));
  }
  return config;
}

// Every format other than Fluent gets the MessageFormat 2 sample.
std::string_view sample_catalogue_en(SourceFormat source_format) {
  return source_format == SourceFormat::Fluent ? kFluentEnglish : kMf2English;
}

std::string_view sample_catalogue_es(SourceFormat source_format) {
  return source_format == SourceFormat::Fluent ? kFluentSpanish : kMf2Spanish;
}

Result<fs::path> init_project(const fs::path& directory, const std::optional<std::string>& name,
                              SourceFormat source_format, bool force) {
  // Comes first because scaffold_name canonicalises the directory, which fails for a path that
  // does not exist.
  LINGROVE_TRY(make_directories(directory));

  fs::path project_file = directory / "lingrove.toml";
  if (force || !entry_exists(project_file)) {
    LINGROVE_TRY_ASSIGN(const std::string text,
                        config_to_toml(default_project_config(scaffold_name(directory, name), source_format)));
    LINGROVE_TRY(write_whole_file(project_file, text));
  }

  // These paths must agree with source_dir "locales" and the locales "en" and "es" in
  // default_project_config, or the new project would not find its samples.
  const fs::path english_dir = directory / "locales" / "en";
  const fs::path spanish_dir = directory / "locales" / "es";
  LINGROVE_TRY(make_directories(english_dir));
  LINGROVE_TRY(make_directories(spanish_dir));

  const std::string file_name = "main." + std::string(source_format_extension(source_format));
  LINGROVE_TRY(write_sample(english_dir / file_name, sample_catalogue_en(source_format), force));
  LINGROVE_TRY(write_sample(spanish_dir / file_name, sample_catalogue_es(source_format), force));
  // Returned even when an existing project file was kept.
  return project_file;
}

}  // namespace lingrove
