// The lingrove command line: its commands and arguments, and the parsed record the dispatch
// works on. Help, version and usage errors end the process inside parse_cli.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "importers/on_duplicate.h"
#include "main/arg_parser.h"
#include "model/target_format.h"

namespace lingrove {

struct DbCommand {
  struct Init {
    std::filesystem::path config;
  };
  struct Materialize {
    std::filesystem::path config;
    std::optional<std::string> locale;
  };
  struct Status {
    std::filesystem::path config;
  };
  struct History {
    std::filesystem::path config;
    std::optional<std::string> locale;
    std::uint64_t limit = 20;
  };
  std::variant<Init, Materialize, Status, History> command;
};

struct GlossaryCommand {
  struct List {
    std::filesystem::path config;
  };
  struct Import {
    std::filesystem::path file;
    std::filesystem::path config;
    std::optional<std::string> name;
    std::optional<std::string> kind;
    bool global = false;
    bool workspace = false;
  };
  struct Export {
    std::string glossary_id;
    std::filesystem::path output;
  };
  std::variant<List, Import, Export> command;
};

struct CliCommand {
  struct Init {
    std::filesystem::path path;
    std::optional<std::string> name;
    SourceFormat source_format = SourceFormat::IcuV2;
    bool force = false;
  };
  struct Build {
    std::filesystem::path config;
    std::optional<std::string> target;
    bool strict = false;
    bool dry_run = false;
  };
  struct Check {
    std::filesystem::path config;
    std::optional<std::string> target;
    bool strict = false;
  };
  struct Inspect {
    std::filesystem::path config;
  };
  struct Watch {
    std::filesystem::path config;
    std::optional<std::string> target;
    bool strict = false;
  };
  struct Import {
    std::filesystem::path source;
    std::filesystem::path output;
    std::optional<std::string> source_locale;
    SourceFormat source_format = SourceFormat::IcuV2;
    std::optional<std::string> name;
    bool no_comments = false;
    bool no_targets = false;
    OnDuplicate on_duplicate = OnDuplicate::Deduplicate;
    bool force = false;
  };
  using Db = DbCommand;
  using Glossary = GlossaryCommand;
  std::variant<Init, Build, Check, Inspect, Watch, Import, Db, Glossary> command;
};

struct Cli {
  CliCommand command;
};

inline constexpr std::string_view kProgramVersion = "0.1.0";

// The root command with the whole tree; its about and help texts are looked up in the catalogue.
CommandSpec cli_command();
// Adds the eight commands and their arguments to the root.
CommandSpec cli_subcommands(CommandSpec root);

// The command-line values of the enumerations, in declaration order (index = numeric value).
inline constexpr std::string_view kSourceFormatValues[] = {"icu-v2", "fluent"};
inline constexpr std::string_view kOnDuplicateValues[] = {"deduplicate", "prefix", "keep"};

std::string_view default_source_format();
std::string_view default_on_duplicate();
std::string_view default_history_limit();

// Parses `args` (the process arguments, the program's own path first) into a Cli, or says what
// to print and with which status the process ends.
std::variant<Cli, ParseExit> parse_cli_args(std::span<const std::string> args);

// parse_cli_args on the process arguments; prints and exits on help, version and usage errors.
Cli parse_cli(int argc, char** argv);

}  // namespace lingrove
