/*
 * Describes the command line as a tree of command and argument specs, runs the process arguments
 * against it, and turns the parsed values into one typed record per command. The argument id joins
 * the two halves: the tree builders give each argument an id and the record builders fetch its
 * value by that id, so a change on one side needs the same change on the other. Control runs from
 * the process arguments through the parser, then down the command path to the matching spec, and
 * ends in a record. Help, version and usage errors leave that route early, as text with an exit
 * status.
 */
#include "main/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "i18n/catalogue.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

constexpr std::string_view kDefaultConfig = "lingrove.toml";

ArgSpec positional(std::string_view id, std::string_view value_name, ValueKind kind, bool required,
                   std::optional<std::string_view> default_text, std::string_view help_id) {
  ArgSpec spec;
  spec.id = id;
  spec.form = ArgForm::Positional;
  spec.value_name = value_name;
  spec.kind = kind;
  spec.required = required;
  spec.default_text = default_text;
  // An empty help id means no help text: the catalogue is not asked and the field keeps its
  // initial value.
  if (!help_id.empty()) spec.help = cli_message(help_id);
  return spec;
}

// A short_name of 0 stands for an option that has just its long form. The required parameter comes
// last with a default, so only the two mandatory output options have to pass it.
ArgSpec option(std::string_view id, std::string_view long_name, char short_name, std::string_view value_name,
               ValueKind kind, std::optional<std::string_view> default_text, std::string_view help_id,
               bool required = false) {
  ArgSpec spec;
  spec.id = id;
  spec.form = ArgForm::Option;
  spec.long_name = long_name;
  spec.short_name = short_name;
  spec.value_name = value_name;
  spec.kind = kind;
  spec.default_text = default_text;
  spec.required = required;
  if (!help_id.empty()) spec.help = cli_message(help_id);
  return spec;
}

ArgSpec enumerated(std::string_view id, std::string_view long_name, std::string_view value_name,
                   std::span<const std::string_view> values, std::string_view default_text, std::string_view help_id) {
  // Built as a plain option first, then given its list of values. The parsed result is an index
  // into that list, so the order of the list matters to the code that casts the index to an
  // enumeration.
  ArgSpec spec = option(id, long_name, 0, value_name, ValueKind::Enumerated, default_text, help_id);
  spec.possible_values = values;
  return spec;
}

// A flag takes no value name, kind or default here; its parsed value is read back as a bool.
ArgSpec flag(std::string_view id, std::string_view long_name, std::string_view help_id) {
  ArgSpec spec;
  spec.id = id;
  spec.form = ArgForm::Flag;
  spec.long_name = long_name;
  if (!help_id.empty()) spec.help = cli_message(help_id);
  return spec;
}

ArgSpec config_option(std::string_view help_id) {
  return option("config", "config", 'c', "CONFIG", ValueKind::Path, kDefaultConfig, help_id);
}

// Unlike the help ids, about_id is looked up without a check for an empty string, so a command
// needs a real message id.
CommandSpec command(std::string_view name, std::string_view about_id, std::vector<ArgSpec> args) {
  CommandSpec spec;
  spec.name = name;
  spec.about = cli_message(about_id);
  spec.args = std::move(args);
  return spec;
}

// The build-like commands share their first three arguments; only the help texts differ.
std::vector<ArgSpec> build_arguments(std::string_view command_name) {
  // The command name becomes part of the message id: "build" gives "cli-build-", and so
  // "cli-build-config-help". Another command that uses this function needs its own config, target
  // and strict messages in the catalogue.
  const std::string prefix = "cli-" + std::string(command_name) + "-";
  return {
      config_option(prefix + "config-help"),
      option("target", "target", 't', "TARGET", ValueKind::Text, std::nullopt, prefix + "target-help"),
      flag("strict", "strict", prefix + "strict-help"),
  };
}

// Reads the parsed values of one command by argument id.
class Values {
 public:
  // Keeps references to both arguments, so the spec and the parsed command must outlive this
  // object.
  Values(const CommandSpec& command, ParsedCommand& parsed) : command_(command), parsed_(parsed) {}

  // Moves the path out of the parsed command, so each id should be read once; a second read would
  // find a moved-from value. The same holds for the two text readers below. A kind in the tree
  // that differs from the type asked for makes std::get throw.
  std::filesystem::path path(std::string_view id) { return std::get<std::filesystem::path>(std::move(at(id))); }
  std::string text(std::string_view id) { return std::get<std::string>(std::move(at(id))); }
  std::optional<std::string> optional_text(std::string_view id) {
    // The empty alternative means that the argument was not given and has no default. An argument
    // given as empty text, such as --name=, is a string and comes back as a present but empty
    // optional.
    ArgValue& value = at(id);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return std::get<std::string>(std::move(value));
  }
  bool flag(std::string_view id) { return std::get<bool>(at(id)); }
  std::size_t index(std::string_view id) { return std::get<EnumIndex>(at(id)).index; }
  std::uint64_t number(std::string_view id) { return std::get<std::uint64_t>(at(id)); }

 private:
  // Relies on the parser's values standing in the same order as the command's arguments: the
  // position of the id in the spec is the position of its value.
  ArgValue& at(std::string_view id) {
    for (std::size_t i = 0; i < command_.args.size(); ++i) {
      if (command_.args[i].id == id) return parsed_.values[i];
    }
    std::abort();  // the tree and the record disagree: a programming error
  }

  const CommandSpec& command_;
  ParsedCommand& parsed_;
};

// Searches one level of the tree per name, which keeps the top-level "import" apart from "import"
// under "glossary". For the path "db", "history" it steps from the root to db and then to history.
// A name without a match leaves the position unchanged. The result refers into root, which must
// stay alive while it is used.
const CommandSpec& find_command(const CommandSpec& root, std::span<const std::string_view> path) {
  const CommandSpec* current = &root;
  for (std::string_view name : path) {
    for (const CommandSpec& sub : current->subcommands) {
      if (sub.name == name) {
        current = &sub;
        break;
      }
    }
  }
  return *current;
}

// The last return takes whatever name the tests above did not, which is "history" in the present
// tree. A new db subcommand needs its own test before it, or it would be read as a history
// request.
DbCommand db_record(std::string_view name, Values& v) {
  if (name == "init") return {DbCommand::Init{v.path("config")}};
  if (name == "materialize") return {DbCommand::Materialize{v.path("config"), v.optional_text("locale")}};
  if (name == "status") return {DbCommand::Status{v.path("config")}};
  return {DbCommand::History{v.path("config"), v.optional_text("locale"), v.number("limit")}};
}

// As in db_record, the final return stands for the one remaining name, here "export".
GlossaryCommand glossary_record(std::string_view name, Values& v) {
  if (name == "list") return {GlossaryCommand::List{v.path("config")}};
  if (name == "import") {
    return {GlossaryCommand::Import{v.path("file"), v.path("config"), v.optional_text("name"),
                                    v.optional_text("kind"), v.flag("global"), v.flag("workspace")}};
  }
  return {GlossaryCommand::Export{v.text("glossary_id"), v.path("output")}};
}

// Needs a path with at least one name, and with two for db and glossary, whose records are chosen
// by the second name. Since glossary is the fall-through case, a new top-level command has to be
// tested before the last line.
CliCommand command_record(const std::vector<std::string_view>& path, Values& v) {
  const std::string_view name = path.front();
  if (name == "init") {
    return {CliCommand::Init{v.path("path"), v.optional_text("name"),
                             static_cast<SourceFormat>(v.index("source_format")), v.flag("force")}};
  }
  if (name == "build") {
    return {CliCommand::Build{v.path("config"), v.optional_text("target"), v.flag("strict"), v.flag("dry_run")}};
  }
  if (name == "check") return {CliCommand::Check{v.path("config"), v.optional_text("target"), v.flag("strict")}};
  if (name == "inspect") return {CliCommand::Inspect{v.path("config")}};
  if (name == "watch") return {CliCommand::Watch{v.path("config"), v.optional_text("target"), v.flag("strict")}};
  if (name == "import") {
    CliCommand::Import record;
    record.source = v.path("source");
    record.output = v.path("output");
    record.source_locale = v.optional_text("source_locale");
    record.source_format = static_cast<SourceFormat>(v.index("source_format"));
    record.name = v.optional_text("name");
    record.no_comments = v.flag("no_comments");
    record.no_targets = v.flag("no_targets");
    record.on_duplicate = static_cast<OnDuplicate>(v.index("on_duplicate"));
    record.force = v.flag("force");
    return {std::move(record)};
  }
  if (name == "db") return {db_record(path[1], v)};
  return {glossary_record(path[1], v)};
}

}  // namespace

std::string_view default_source_format() { return kSourceFormatValues[0]; }
std::string_view default_on_duplicate() { return kOnDuplicateValues[0]; }
// Defaults are given to the parser as text, so the number is written out as "20". The string is
// static because the returned view must not point into a local that is gone after the return. The
// value has to agree with the initial limit in DbCommand::History.
std::string_view default_history_limit() {
  static const std::string text = std::to_string(20);
  return text;
}

CommandSpec cli_command() {
  CommandSpec root;
  root.name = "lingrove";
  root.about = cli_message("cli-about");
  root.version = kProgramVersion;
  return cli_subcommands(std::move(root));
}

// Takes the root by value and returns it, so a caller can move its spec through without copying
// the tree.
CommandSpec cli_subcommands(CommandSpec root) {
  root.subcommands.push_back(command(
      "init", "cli-init-about",
      {
          positional("path", "PATH", ValueKind::Path, false, ".", "cli-init-path-help"),
          option("name", "name", 0, "NAME", ValueKind::Text, std::nullopt, "cli-init-name-help"),
          enumerated("source_format", "source-format", "SOURCE_FORMAT", kSourceFormatValues, default_source_format(),
                     "cli-init-source-format-help"),
          flag("force", "force", "cli-init-force-help"),
      }));

  // The dry run is added on top of the shared arguments because build alone reads it.
  std::vector<ArgSpec> build_args = build_arguments("build");
  build_args.push_back(flag("dry_run", "dry-run", "cli-build-dry-run-help"));
  root.subcommands.push_back(command("build", "cli-build-about", std::move(build_args)));
  root.subcommands.push_back(command("check", "cli-check-about", build_arguments("check")));
  root.subcommands.push_back(command("inspect", "cli-inspect-about", {config_option("cli-inspect-config-help")}));
  root.subcommands.push_back(command("watch", "cli-watch-about", build_arguments("watch")));

  root.subcommands.push_back(command(
      "import", "cli-import-about",
      {
          positional("source", "SOURCE", ValueKind::Path, true, std::nullopt, "cli-import-source-help"),
          option("output", "output", 'o', "OUTPUT", ValueKind::Path, std::nullopt, "cli-import-output-help", true),
          option("source_locale", "source-locale", 0, "SOURCE_LOCALE", ValueKind::Text, std::nullopt,
                 "cli-import-source-locale-help"),
          enumerated("source_format", "source-format", "SOURCE_FORMAT", kSourceFormatValues, default_source_format(),
                     "cli-import-source-format-help"),
          option("name", "name", 0, "NAME", ValueKind::Text, std::nullopt, "cli-import-name-help"),
          flag("no_comments", "no-comments", "cli-import-no-comments-help"),
          flag("no_targets", "no-targets", "cli-import-no-targets-help"),
          enumerated("on_duplicate", "on-duplicate", "ON_DUPLICATE", kOnDuplicateValues, default_on_duplicate(),
                     "cli-import-on-duplicate-help"),
          flag("force", "force", "cli-import-force-help"),
      }));

  // The db subcommands receive copies of these two specs, so the option reads the same under each
  // of them.
  const ArgSpec db_config = config_option("cli-db-config-help");
  const ArgSpec db_locale =
      option("locale", "locale", 'l', "LOCALE", ValueKind::Text, std::nullopt, "cli-db-locale-help");
  // The group has no arguments of its own; its subcommands carry them all, and the record is built
  // from the subcommand's spec.
  CommandSpec db = command("db", "cli-db-about", {});
  db.subcommands.push_back(command("init", "cli-db-init-about", {db_config}));
  db.subcommands.push_back(command("materialize", "cli-db-materialize-about", {db_config, db_locale}));
  db.subcommands.push_back(command("status", "cli-db-status-about", {db_config}));
  db.subcommands.push_back(command(
      "history", "cli-db-history-about",
      {db_config, db_locale,
       option("limit", "limit", 0, "LIMIT", ValueKind::Unsigned64, default_history_limit(), "cli-db-limit-help")}));
  root.subcommands.push_back(std::move(db));

  // The glossary arguments have no help texts.
  const ArgSpec glossary_config = option("config", "config", 'c', "CONFIG", ValueKind::Path, kDefaultConfig, "");
  CommandSpec glossary = command("glossary", "cli-glossary-about", {});
  glossary.subcommands.push_back(command("list", "cli-glossary-list-about", {glossary_config}));
  glossary.subcommands.push_back(command("import", "cli-glossary-import-about",
                                         {
                                             positional("file", "FILE", ValueKind::Path, true, std::nullopt, ""),
                                             glossary_config,
                                             option("name", "name", 0, "NAME", ValueKind::Text, std::nullopt, ""),
                                             option("kind", "kind", 0, "KIND", ValueKind::Text, std::nullopt, ""),
                                             flag("global", "global", ""),
                                             flag("workspace", "workspace", ""),
                                         }));
  glossary.subcommands.push_back(
      command("export", "cli-glossary-export-about",
              {
                  positional("glossary_id", "GLOSSARY_ID", ValueKind::Text, true, std::nullopt, ""),
                  option("output", "output", 'o', "OUTPUT", ValueKind::Path, std::nullopt, "", true),
              }));
  root.subcommands.push_back(std::move(glossary));
  return root;
}

std::variant<Cli, ParseExit> parse_cli_args(std::span<const std::string> args) {
  const CommandSpec root = cli_command();
  std::string_view program = "lingrove";
  if (!args.empty()) {
    const std::string_view self = args.front();
    const std::size_t slash = self.find_last_of('/');
    // Keeps the part after the last slash: "/usr/bin/lingrove" gives "lingrove". A path that ends
    // in a slash gives an empty name, and then the default set above stays.
    const std::string_view name = slash == std::string_view::npos ? self : self.substr(slash + 1);
    if (!name.empty()) program = name;
  }
  // The name may hold bytes that are not UTF-8; they are replaced before the parser gets it.
  const std::string program_name = to_utf8_lossy(program);
  // An empty list is passed on as it is, because subspan(1) on an empty span is undefined.
  ParseOutcome outcome = parse_command_line(root, program_name, args.empty() ? args : args.subspan(1));
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return std::move(*exit);
  ParsedCommand& parsed = std::get<ParsedCommand>(outcome);
  // The spec found here points into root and the values into outcome; both are locals that live
  // until the record has been built.
  Values values(find_command(root, parsed.path), parsed);
  return Cli{command_record(parsed.path, values)};
}

// Returns only with a valid command; in the other case the process ends here, and the caller needs
// no error path.
Cli parse_cli(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  std::variant<Cli, ParseExit> parsed = parse_cli_args(args);
  if (auto* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  const ParseExit& exit = std::get<ParseExit>(parsed);
  std::FILE* stream = exit.to_stderr ? stderr : stdout;
  // Written by length and without an added line feed, so the text has to bring its own line ends.
  std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
  std::fflush(stream);
  std::exit(exit.status);
}

}  // namespace lingrove
