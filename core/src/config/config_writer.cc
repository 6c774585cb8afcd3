/*
 * Serialises a LingroveConfig to TOML text with a fixed key order. config_to_toml owns the writer
 * and passes it to write_config; the first refused value ends the run, and the partial text is
 * dropped. Values are not validated, so an unsupported version is still written.
 */
#include "config/config.h"
#include "writers/toml_writer.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Checked here so that the error speaks of a path; other strings are refused by the writer with
// its own message.
TomlWriteResult write_path(TomlWriter& writer, std::string_view key, const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!is_valid_utf8(text)) return TomlWriteError{"path contains invalid UTF-8 characters"};
  return writer.write_string(key, text);
}

TomlWriteResult write_config(TomlWriter& w, const LingroveConfig& config) {
  LINGROVE_TRY(w.write_integer("version", config.version));
  // An empty target list stays a plain key of the root table: it has to come before [project],
  // which closes the root table.
  if (config.targets.empty()) LINGROVE_TRY(w.write_string_array("targets", {}));

  const ProjectConfig& project = config.project;
  w.begin_table({"project"});
  LINGROVE_TRY(w.write_string("name", project.name));
  LINGROVE_TRY(w.write_string("source_format", source_format_name(project.source_format)));
  LINGROVE_TRY(w.write_string("source_locale", project.source_locale));
  LINGROVE_TRY(w.write_string_array("locales", project.locales));
  LINGROVE_TRY(write_path(w, "source_dir", project.source_dir));
  LINGROVE_TRY(w.write_string_array("include", project.include));
  LINGROVE_TRY(w.write_bool("strict", project.strict));

  // Keys belong to the latest header, so each target's keys must directly follow its own
  // [[targets]]. With no targets the loop adds nothing to the plain key written above.
  for (const TargetConfig& target : config.targets) {
    w.begin_array_table({"targets"});
    LINGROVE_TRY(w.write_string("id", target.id));
    LINGROVE_TRY(w.write_string("format", target_format_name(target.format)));
    LINGROVE_TRY(write_path(w, "output", target.output));
    LINGROVE_TRY(w.write_string("plural_style", android_plural_style_name(target.plural_style)));
    LINGROVE_TRY(w.write_bool("include_comments", target.include_comments));
  }
  return {};
}

}  // namespace

Result<std::string> config_to_toml(const LingroveConfig& config) {
  TomlWriter writer;
  // Turns the writer's bare message into a ConfigSerialize error.
  if (auto written = write_config(writer, config); !written) {
    return CoreError::config_serialize(std::move(written).error().message);
  }
  return std::move(writer).text();
}

}  // namespace lingrove
