// A small table-driven command-line parser: a tree of commands, each with positional arguments,
// options and flags, parsed with exact names (no abbreviations), every option at most once, every
// missing required argument reported at once, suggestions for near misses, and generated help and
// usage texts. It prints nothing and exits nothing itself: the outcome says what to print where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lingrove {

enum class ArgForm : std::uint8_t { Positional, Option, Flag };

enum class ValueKind : std::uint8_t {
  Path,        // any bytes but the empty text
  Text,        // UTF-8 text, possibly empty
  Enumerated,  // one of `possible_values`, exactly
  Unsigned64,  // an optional "+" and decimal digits
};

struct ArgSpec {
  std::string_view id;
  ArgForm form = ArgForm::Option;
  std::string_view long_name;   // options and flags
  char short_name = 0;          // 0 when there is none
  std::string_view value_name;  // positionals and options
  ValueKind kind = ValueKind::Text;
  std::span<const std::string_view> possible_values;  // Enumerated only, in declaration order
  std::optional<std::string_view> default_text;
  bool required = false;
  std::string help;  // empty when the argument has no help text
};

struct CommandSpec {
  std::string_view name;
  std::string about;
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;  // when not empty, one of them is required
  std::optional<std::string_view> version;  // shown by -V and --version (the root only)
};

// The index of the chosen possible value of an Enumerated argument.
struct EnumIndex {
  std::size_t index = 0;
  friend bool operator==(const EnumIndex&, const EnumIndex&) = default;
};

// A parsed value: absent (optional argument not given), a path, a text, an enumerated value, a
// number or a flag.
using ArgValue = std::variant<std::monostate, std::filesystem::path, std::string, EnumIndex, std::uint64_t, bool>;

struct ParsedCommand {
  // The names of the chosen command and subcommand, root excluded: {"db", "history"}.
  std::vector<std::string_view> path;
  // One value per argument of the chosen command, in the order of its argument table.
  std::vector<ArgValue> values;
};

// Help, version or a usage error: the whole text to print (ending with a line feed), where, and
// the exit status.
struct ParseExit {
  std::string text;
  bool to_stderr = false;
  int status = 0;
};

using ParseOutcome = std::variant<ParsedCommand, ParseExit>;

// Parses the arguments after the program's own path against the tree. `program` is the name
// that usage lines start with.
ParseOutcome parse_command_line(const CommandSpec& root, std::string_view program,
                                std::span<const std::string> args);

// The full help text of a command; `path` names it from the root, program name first.
std::string render_help(const CommandSpec& command, std::span<const std::string_view> path);

// Matches a text against possible values exactly, byte for byte; nullopt when none matches.
std::optional<std::size_t> match_possible_value(std::string_view text, std::span<const std::string_view> values);

// Reads an unsigned 64-bit integer: "+"? digit+. The error is the reason shown to the user.
std::variant<std::uint64_t, std::string_view> parse_unsigned64(std::string_view text);

// The Jaro similarity of two texts, 0 to 1; suggestions are made above 0.7.
double jaro_similarity(std::string_view a, std::string_view b);

}  // namespace lingrove
