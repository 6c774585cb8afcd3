/*
 * Turns the words after the program name into either a set of typed values or a finished text with
 * its stream and exit status. Parsing has two phases that share one read position: first each word
 * descends the command tree until a command without subcommands is reached, then the remaining
 * words are matched against that command's argument table. The first failure ends the parse at
 * once, except for missing required arguments, which are gathered after the last word and reported
 * together. Help, usage and error texts are built from the same tables that drive the parse, so a
 * change to a table changes both.
 */
#include "main/arg_parser.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "model/utf8.h"

namespace lingrove {
namespace {

// A candidate must score strictly above this, so one at exactly 0.7 is not suggested.
constexpr double kSuggestionThreshold = 0.7;
constexpr std::string_view kHelpSubcommandAbout = "Print this message or the help of the given subcommand(s)";

// A lone "-" does not count, so it can be a positional value or the value of an option. "--" does
// count, as does a negative number such as "-5".
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// How an argument is named in messages: "--config <CONFIG>", "--strict", "<SOURCE>", "[PATH]".
std::string arg_display(const ArgSpec& arg) {
  switch (arg.form) {
    case ArgForm::Positional:
      return arg.required ? fmt::format("<{}>", arg.value_name) : fmt::format("[{}]", arg.value_name);
    case ArgForm::Option:
      return fmt::format("--{} <{}>", arg.long_name, arg.value_name);
    case ArgForm::Flag:
      return fmt::format("--{}", arg.long_name);
  }
  return {};
}

// A command with subcommands shows only " <COMMAND>", and its own arguments are left out.
// Otherwise the optional options and flags collapse into "[OPTIONS]", the required ones are
// spelled out, and positionals come last in table order: "Usage: prog build [OPTIONS] --config
// <CONFIG> [PATH]".
std::string usage_line(const CommandSpec& command, std::span<const std::string_view> path) {
  std::string out = "Usage:";
  for (std::string_view name : path) out += fmt::format(" {}", name);
  if (!command.subcommands.empty()) return out + " <COMMAND>";
  const bool has_optional = std::any_of(command.args.begin(), command.args.end(), [](const ArgSpec& arg) {
    return arg.form != ArgForm::Positional && !arg.required;
  });
  if (has_optional) out += " [OPTIONS]";
  for (const ArgSpec& arg : command.args) {
    if (arg.form != ArgForm::Positional && arg.required) out += " " + arg_display(arg);
  }
  for (const ArgSpec& arg : command.args) {
    if (arg.form == ArgForm::Positional) out += " " + arg_display(arg);
  }
  return out;
}

// One help row: the argument's forms on the left, its help, default and possible values on the
// right.
struct HelpRow {
  std::string left;
  std::string right;
};

// An empty section gets no heading. The left column is padded to `width`, which the caller
// computes, so that two sections can share one column; a row without a right side is not padded
// and so leaves no trailing spaces.
void append_rows(std::string& out, std::string_view heading, const std::vector<HelpRow>& rows, std::size_t width) {
  if (rows.empty()) return;
  out += fmt::format("\n{}:\n", heading);
  for (const HelpRow& row : rows) {
    if (row.right.empty()) {
      out += fmt::format("  {}\n", row.left);
    } else {
      out += fmt::format("  {:<{}}  {}\n", row.left, width, row.right);
    }
  }
}

// The parts are joined by single spaces, and an empty help text leaves no leading space: "Output
// format [default: json] [possible values: json, text]".
std::string arg_help_text(const ArgSpec& arg) {
  std::string out = arg.help;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += ' ';
    out += part;
  };
  if (arg.default_text) add(fmt::format("[default: {}]", *arg.default_text));
  if (arg.kind == ValueKind::Enumerated && !arg.possible_values.empty()) {
    add(fmt::format("[possible values: {}]", fmt::join(arg.possible_values, ", ")));
  }
  return out;
}

std::string help_text(const CommandSpec& command, std::span<const std::string_view> path) {
  std::string out;
  if (!command.about.empty()) out += command.about + "\n\n";
  out += usage_line(command, path) + "\n";

  std::vector<HelpRow> commands;
  for (const CommandSpec& sub : command.subcommands) commands.push_back({std::string(sub.name), sub.about});
  if (!command.subcommands.empty()) commands.push_back({"help", std::string(kHelpSubcommandAbout)});

  std::vector<HelpRow> positionals;
  std::vector<HelpRow> options;
  for (const ArgSpec& arg : command.args) {
    if (arg.form == ArgForm::Positional) {
      positionals.push_back({arg_display(arg), arg_help_text(arg)});
      continue;
    }
    // Four spaces stand in for "-c, ", which is four characters long, so that the long names line
    // up whether or not there is a short one.
    const std::string shorts = arg.short_name != 0 ? fmt::format("-{}, ", arg.short_name) : std::string("    ");
    options.push_back({shorts + arg_display(arg), arg_help_text(arg)});
  }
  options.push_back({"-h, --help", "Print help"});
  if (command.version) options.push_back({"-V, --version", "Print version"});

  std::size_t command_width = 0;
  for (const HelpRow& row : commands) command_width = std::max(command_width, row.left.size());
  // Arguments and options share one width, so their help texts start in the same column; the
  // command list has its own.
  std::size_t arg_width = 0;
  for (const HelpRow& row : positionals) arg_width = std::max(arg_width, row.left.size());
  for (const HelpRow& row : options) arg_width = std::max(arg_width, row.left.size());

  append_rows(out, "Commands", commands, command_width);
  append_rows(out, "Arguments", positionals, arg_width);
  append_rows(out, "Options", options, arg_width);
  return out;
}

// Picks the highest score above the threshold. Because each candidate must beat the best so far
// strictly, the earlier one wins a tie. The result is a view of the candidate's text and does not
// own it.
std::optional<std::string_view> best_suggestion(std::string_view given, const std::vector<std::string_view>& candidates) {
  std::optional<std::string_view> best;
  double best_score = kSuggestionThreshold;
  for (std::string_view candidate : candidates) {
    const double score = jaro_similarity(given, candidate);
    if (score > best_score) {
      best_score = score;
      best = candidate;
    }
  }
  return best;
}

// Walks the arguments of one parse; each failure is a ParseExit carrying the usage of the
// command reached so far.
class Parser {
 public:
  Parser(const CommandSpec& root, std::string_view program, std::span<const std::string> args)
      : command_(&root), args_(args) {
    path_.push_back(program);
  }

  // Runs once per parser, since it moves `next_` and the current command forward. A command with
  // subcommands accepts just help, version where it has one, and a subcommand name; its argument
  // table is not used for parsing.
  ParseOutcome run() {
    // No arguments at all gives the help as a failure, on standard error with status 2, even when
    // the root has no subcommands and could have been run. An explicit request for help goes to
    // standard output with status 0.
    if (args_.empty()) return help_exit(true, 2);
    while (!command_->subcommands.empty()) {
      if (next_ == args_.size()) return help_exit(true, 2);
      const std::string& arg = args_[next_++];
      if (arg == "-h" || arg == "--help") return help_exit(false, 0);
      if (command_->version && (arg == "-V" || arg == "--version")) {
        return ParseExit{fmt::format("{} {}\n", path_.front(), *command_->version), false, 0};
      }
      if (looks_like_option(arg)) return unexpected_argument(arg);
      // Tested before the lookup, so a subcommand that is itself named "help" in the tree could
      // not be reached.
      if (arg == "help") return help_subcommand();
      const CommandSpec* sub = find_subcommand(*command_, arg);
      if (sub == nullptr) return unrecognized_subcommand(*command_, arg);
      // The command and its path move together: every later usage line prints `path_` next to the
      // arguments of `command_`.
      command_ = sub;
      path_.push_back(sub->name);
      chosen_.push_back(sub->name);
    }
    return parse_arguments();
  }

 private:
  static const CommandSpec* find_subcommand(const CommandSpec& command, std::string_view name) {
    for (const CommandSpec& sub : command.subcommands) {
      if (sub.name == name) return &sub;
    }
    return nullptr;
  }

  ParseExit help_exit(bool to_stderr, int status) const {
    return ParseExit{help_text(*command_, path_), to_stderr, status};
  }

  // All usage errors leave through here, so they share the layout, standard error and status 2.
  // The optional tip stands between the message and the usage line.
  ParseExit usage_error(std::string message, std::optional<std::string> tip = std::nullopt) const {
    std::string text = fmt::format("error: {}\n\n", message);
    if (tip) text += fmt::format("  tip: {}\n\n", *tip);
    text += usage_line(*command_, path_) + "\n\nFor more information, try '--help'.\n";
    return ParseExit{std::move(text), true, 2};
  }

  ParseExit unrecognized_subcommand(const CommandSpec& command, std::string_view name) const {
    std::vector<std::string_view> names;
    for (const CommandSpec& sub : command.subcommands) names.push_back(sub.name);
    names.push_back("help");
    std::optional<std::string> tip;
    if (const auto similar = best_suggestion(name, names)) {
      tip = fmt::format("a similar subcommand exists: '{}'", *similar);
    }
    return usage_error(fmt::format("unrecognized subcommand '{}'", to_utf8_lossy(name)), tip);
  }

  // Only long names get a tip. The value is cut off before comparing, so "--confg=x" is looked up
  // as "confg". "help" and, where there is one, "version" are added by hand because they are not
  // in the argument table.
  ParseExit unexpected_argument(std::string_view arg) const {
    std::optional<std::string> tip;
    if (arg.starts_with("--")) {
      std::string_view name = arg.substr(2);
      name = name.substr(0, name.find('='));
      std::vector<std::string_view> names;
      for (const ArgSpec& spec : command_->args) {
        if (spec.form != ArgForm::Positional) names.push_back(spec.long_name);
      }
      names.push_back("help");
      if (command_->version) names.push_back("version");
      if (const auto similar = best_suggestion(name, names)) {
        tip = fmt::format("a similar argument exists: '--{}'", *similar);
      }
    }
    return usage_error(fmt::format("unexpected argument '{}' found", to_utf8_lossy(arg)), tip);
  }

  // `help` followed by the names of a command and its subcommands.
  ParseOutcome help_subcommand() {
    // Each name moves one level down, so `help db history` prints the help of `history` under
    // `db`; with no names left, the command reached so far is shown. `chosen_` is left alone,
    // since this path always ends in a ParseExit.
    while (next_ < args_.size()) {
      const std::string& name = args_[next_++];
      // At a command with subcommands, "help" asks for help on the help subcommand itself, which
      // has no entry in the tree, so its text is written out here. At a command without
      // subcommands the word is looked up like any other name.
      if (name == "help" && !command_->subcommands.empty()) {
        path_.push_back("help");
        return ParseExit{fmt::format("{}\n\nUsage:{} [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the "
                                     "subcommand(s)\n",
                                     kHelpSubcommandAbout, fmt::format(" {}", fmt::join(path_, " "))),
                         false, 0};
      }
      const CommandSpec* sub = find_subcommand(*command_, name);
      if (sub == nullptr) return unrecognized_subcommand(*command_, name);
      command_ = sub;
      path_.push_back(sub->name);
    }
    return help_exit(false, 0);
  }

  // `values` and `seen` run parallel to the argument table, index for index. Words are handled
  // strictly in order, so an error before `--help` is reported instead of the help, while a
  // missing required argument after it is not.
  ParseOutcome parse_arguments() {
    const std::vector<ArgSpec>& specs = command_->args;
    std::vector<ArgValue> values(specs.size());
    std::vector<bool> seen(specs.size(), false);
    std::size_t positional = 0;
    bool only_positionals = false;

    while (next_ < args_.size()) {
      const std::string& arg = args_[next_++];
      // Only the first "--" is dropped. After it every word is positional, including "-x" and a
      // second "--".
      if (!only_positionals && arg == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && arg.starts_with("--")) {
        const std::string_view body = std::string_view(arg).substr(2);
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        std::optional<std::string_view> attached;
        if (equals != std::string_view::npos) attached = body.substr(equals + 1);
        // Help takes no value, so "--help=x" is not accepted here and goes on to the table lookup.
        if (name == "help" && !attached) return help_exit(false, 0);
        const auto index = find_arg(specs, [name](const ArgSpec& spec) {
          return spec.form != ArgForm::Positional && spec.long_name == name;
        });
        if (!index) return unexpected_argument(arg);
        if (auto exit = take_option(*index, attached, values, seen)) return *exit;
        continue;
      }
      if (!only_positionals && looks_like_option(arg)) {
        // A cluster of short options; an option's value is the rest of the cluster or the next
        // argument.
        for (std::size_t j = 1; j < arg.size(); ++j) {
          // With a flag `v` and an option `o`, "-vofile" sets `v` and gives `o` the value "file".
          // A letter that is not in the table ends the parse, though the letters before it have
          // already been applied.
          const char letter = arg[j];
          if (letter == 'h') return help_exit(false, 0);
          const auto index = find_arg(specs, [letter](const ArgSpec& spec) {
            return spec.form != ArgForm::Positional && spec.short_name == letter;
          });
          if (!index) return unexpected_argument(fmt::format("-{}", letter));
          if (specs[*index].form == ArgForm::Flag) {
            if (auto exit = take_option(*index, std::nullopt, values, seen)) return *exit;
            continue;
          }
          std::optional<std::string_view> attached;
          std::string_view rest = std::string_view(arg).substr(j + 1);
          // One "=" is dropped, so "-o=file" and "-ofile" mean the same. "-o=" attaches an empty
          // value, which is not the same as none: the next argument is then not consumed.
          if (rest.starts_with('=')) {
            attached = rest.substr(1);
          } else if (!rest.empty()) {
            attached = rest;
          }
          if (auto exit = take_option(*index, attached, values, seen)) return *exit;
          // The option has used up the rest of the cluster, so its remaining characters must not
          // be read as letters.
          break;
        }
        continue;
      }
      // A positional value.
      std::optional<std::size_t> index;
      std::size_t found = 0;
      for (std::size_t i = 0; i < specs.size(); ++i) {
        if (specs[i].form != ArgForm::Positional) continue;
        // Counts the positionals in the table until the one numbered `positional`, from zero. For
        // a table of option, positional, flag, positional, the second positional value finds index
        // 3. When the values outnumber the positionals, no index is found and the value is
        // rejected.
        if (found++ == positional) {
          index = i;
          break;
        }
      }
      if (!index) return usage_error(fmt::format("unexpected argument '{}' found", to_utf8_lossy(arg)));
      ++positional;
      seen[*index] = true;
      if (auto exit = store_value(*index, arg, values)) return *exit;
    }

    std::vector<std::string> missing;
    for (std::size_t i = 0; i < specs.size(); ++i) {
      // Checked before defaults are filled in, so a required argument must be given even if it has
      // a default text.
      if (specs[i].required && !seen[i]) missing.push_back(arg_display(specs[i]));
    }
    // Positionals are listed after the options, as the usage line shows them.
    std::stable_partition(missing.begin(), missing.end(), [](const std::string& name) { return name.starts_with("--"); });
    if (!missing.empty()) {
      std::string message = "the following required arguments were not provided:";
      for (const std::string& name : missing) message += "\n  " + name;
      return usage_error(std::move(message));
    }
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (seen[i]) continue;
      if (specs[i].form == ArgForm::Flag) {
        values[i] = false;
      } else if (specs[i].default_text) {
        // Defaults take the same path as typed values, so one that does not fit its kind ends in a
        // usage error. An absent option or positional without a default stays `std::monostate`,
        // whereas an absent flag becomes false.
        if (auto exit = store_value(i, *specs[i].default_text, values)) return *exit;
      }
    }
    return ParsedCommand{chosen_, std::move(values)};
  }

  // Returns the first match, so if two arguments shared a name the earlier one in the table would
  // be used.
  template <class Predicate>
  static std::optional<std::size_t> find_arg(const std::vector<ArgSpec>& specs, Predicate predicate) {
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (predicate(specs[i])) return i;
    }
    return std::nullopt;
  }

  // An option or flag met on the command line, with the value attached to it, if any.
  std::optional<ParseExit> take_option(std::size_t index, std::optional<std::string_view> attached,
                                       std::vector<ArgValue>& values, std::vector<bool>& seen) {
    const ArgSpec& spec = command_->args[index];
    // Applies to flags as well, and to long and short forms together, since both lead to the same
    // index.
    if (seen[index]) {
      return usage_error(fmt::format("the argument '{}' cannot be used multiple times", arg_display(spec)));
    }
    seen[index] = true;
    if (spec.form == ArgForm::Flag) {
      if (attached) {
        return usage_error(fmt::format("unexpected value '{}' for '{}' found; no more were expected",
                                       to_utf8_lossy(*attached), arg_display(spec)));
      }
      values[index] = true;
      return std::nullopt;
    }
    std::string_view value;
    if (attached) {
      // An attached value is taken as it is, even if it starts with "-": "--count=-5" passes "-5"
      // on, while "--count -5" reports a missing value.
      value = *attached;
    } else if (next_ < args_.size() && !looks_like_option(args_[next_])) {
      // Moves the shared read position, so the main loop does not see this word again as a
      // positional.
      value = args_[next_++];
    } else {
      return missing_value(spec);
    }
    return store_value(index, value, values);
  }

  ParseExit missing_value(const ArgSpec& spec) const {
    return usage_error(fmt::format("a value is required for '{}' but none was supplied", arg_display(spec)));
  }

  // Converts a text to the argument's kind and stores it; an empty optional means success, and
  // otherwise the exit must be returned by the caller. Typed values, attached values and defaults
  // all pass through here.
  std::optional<ParseExit> store_value(std::size_t index, std::string_view text, std::vector<ArgValue>& values) const {
    const ArgSpec& spec = command_->args[index];
    switch (spec.kind) {
      case ValueKind::Path:
        if (text.empty()) return missing_value(spec);
        // The bytes are not checked for UTF-8, because a file name need not be valid UTF-8.
        values[index] = std::filesystem::path(std::string(text));
        return std::nullopt;
      case ValueKind::Text:
        if (!is_valid_utf8(text)) return usage_error("invalid UTF-8 was detected in one or more arguments");
        values[index] = std::string(text);
        return std::nullopt;
      case ValueKind::Enumerated: {
        if (const auto chosen = match_possible_value(text, spec.possible_values)) {
          values[index] = EnumIndex{*chosen};
          return std::nullopt;
        }
        // The text may hold invalid UTF-8 here, as this kind does not check it first, so a
        // repaired copy is used for both the message and the comparison.
        const std::string shown = to_utf8_lossy(text);
        std::optional<std::string> tip;
        const std::vector<std::string_view> candidates(spec.possible_values.begin(), spec.possible_values.end());
        if (const auto similar = best_suggestion(shown, candidates)) {
          tip = fmt::format("a similar value exists: '{}'", *similar);
        }
        return usage_error(fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", shown, arg_display(spec),
                                       fmt::join(spec.possible_values, ", ")),
                           tip);
      }
      case ValueKind::Unsigned64: {
        if (!is_valid_utf8(text)) return usage_error("invalid UTF-8 was detected in one or more arguments");
        const auto number = parse_unsigned64(text);
        // The variant holds either the number or the reason for the failure, which is put at the
        // end of the message.
        if (const auto* reason = std::get_if<std::string_view>(&number)) {
          return usage_error(fmt::format("invalid value '{}' for '{}': {}", text, arg_display(spec), *reason));
        }
        values[index] = std::get<std::uint64_t>(number);
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Points into the caller's tree, which must stay alive and unchanged during the parse.
  const CommandSpec* command_;
  std::span<const std::string> args_;
  // Index of the next unread word. An option that takes its value from the following word advances
  // it too, not just the loops.
  std::size_t next_ = 0;
  // Begins with the program name and is used for usage lines, whereas `chosen_` leaves it out and
  // becomes the path of the result.
  std::vector<std::string_view> path_;
  std::vector<std::string_view> chosen_;
};

}  // namespace

// A ParsedCommand's path holds views of the names in the tree, so those names must outlive the
// result. A ParseExit owns its text.
ParseOutcome parse_command_line(const CommandSpec& root, std::string_view program, std::span<const std::string> args) {
  return Parser(root, program, args).run();
}

std::string render_help(const CommandSpec& command, std::span<const std::string_view> path) {
  return help_text(command, path);
}

std::optional<std::size_t> match_possible_value(std::string_view text, std::span<const std::string_view> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == text) return i;
  }
  return std::nullopt;
}

std::variant<std::uint64_t, std::string_view> parse_unsigned64(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // Tests the whole text rather than `digits`, so that a lone "+" is reported as an invalid digit
  // and not as an empty string.
  if (text.empty()) return std::string_view("cannot parse integer from empty string");
  if (digits.empty()) return std::string_view("invalid digit found in string");
  // Digits are taken in order and the first problem is the one reported, as a standard integer
  // parse does.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::string_view("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, as unsigned arithmetic would wrap silently. At
    // 1844674407370955161, a next digit 5 gives the limit 1844674407370955161 and passes, reaching
    // the largest value; a digit 6 gives 1844674407370955160 and fails.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::string_view("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Compares bytes, not characters. For "hlep" and "help" all four letters match and two are out of
// order, which counts as one transposition: (1 + 1 + 3/4) / 3 is about 0.92, enough for a
// suggestion.
double jaro_similarity(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // How far apart two equal bytes may stand and still match. The inner maximum keeps the
  // subtraction from wrapping below zero when both texts are one byte long.
  const std::size_t window = std::max<std::size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> a_matched(a.size(), false);
  std::vector<bool> b_matched(b.size(), false);
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t low = i > window ? i - window : 0;
    const std::size_t high = std::min(b.size(), i + window + 1);
    for (std::size_t j = low; j < high; ++j) {
      // Each byte of `b` can be matched once, so repeated letters in `a` do not all count against
      // a single one in `b`.
      if (b_matched[j] || a[i] != b[j]) continue;
      a_matched[i] = b_matched[j] = true;
      ++matches;
      break;
    }
  }
  // Also keeps the division by `m` below from dividing by zero.
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    // Both sides have the same number of matched bytes, so `j` finds a partner for each matched
    // `i` without running past the end. Each swapped pair is counted twice, hence the division by
    // two in the result.
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  const double m = static_cast<double>(matches);
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
          (m - static_cast<double>(transpositions) / 2.0) / m) /
         3.0;
}

}  // namespace lingrove
