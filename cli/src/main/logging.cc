/*
 * Turns the text of an environment variable into a level per log target and sets up the loggers
 * that use it. The text is split at commas, parse_directive makes a directive or an explanation of
 * each piece, and LogFilter::level_for picks the level for one target from the whole list.
 * install_logging joins these steps and has to run before log_debug, which writes nothing when it
 * finds no registered logger. A malformed piece is reported and the rest of the filter still
 * applies.
 */
#include "main/logging.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>

#include <fmt/format.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/spdlog.h>

#include "main/error_report.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Log targets of the program: its own and the compiler's.
constexpr std::string_view kLogTargets[] = {kCliLogTarget, "lingrove_core::compiler"};

// Letter case is ignored for ASCII only, and the digits grow with verbosity, from 0 for off to 5
// for trace. An empty result is not an error yet: parse_directive goes on to read a whole piece
// without a level as a target.
std::optional<LogLevel> parse_level(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "trace" || lower == "5") return LogLevel::Trace;
  if (lower == "debug" || lower == "4") return LogLevel::Debug;
  if (lower == "info" || lower == "3") return LogLevel::Info;
  if (lower == "warn" || lower == "2") return LogLevel::Warn;
  if (lower == "error" || lower == "1") return LogLevel::Error;
  if (lower == "off" || lower == "0") return LogLevel::Off;
  return std::nullopt;
}

bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
         c == '-' || c == '.';
}

// "name" or "name=value" pairs between braces; values are regular expressions, unless quoted.
std::optional<std::string> check_fields(std::string_view fields) {
  // The bound includes the size, so an empty list, as in "[{}]", still gets one pass and is
  // rejected for its missing name.
  std::size_t start = 0;
  while (start <= fields.size()) {
    const std::size_t comma = fields.find(',', start);
    const std::string_view field =
        fields.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t equals = field.find('=');
    const std::string_view name = field.substr(0, equals);
    if (name.empty()) return "expected a field name";
    for (char c : name) {
      if (!is_target_char(c)) return fmt::format("invalid character '{}' in field name '{}'", c, name);
    }
    if (equals != std::string_view::npos) {
      const std::string_view value = field.substr(equals + 1);
      const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
      if (!quoted) {
        try {
          // Built only to learn whether the expression compiles, then dropped; a bad one throws
          // std::regex_error, which becomes the explanation for the piece.
          std::regex pattern{std::string(value)};
        } catch (const std::regex_error& error) {
          return fmt::format("invalid field value pattern '{}': {}", value, error.what());
        }
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return std::nullopt;
}

// Parses one piece; the error is the explanation shown to the user.
std::variant<LogDirective, std::string> parse_directive(std::string_view piece) {
  LogDirective directive;
  if (const std::optional<LogLevel> level = parse_level(piece)) {
    directive.level = *level;
    return directive;
  }
  // The level follows the last "=" outside the span and field brackets.
  std::size_t depth = 0;
  std::optional<std::size_t> equals;
  // In "a[b{f=x}]=debug" the "=" at index 5 is at depth 2 and is passed over, so the one at index
  // 9 splits off "debug". The depth stops at zero because a stray closing bracket would wrap the
  // unsigned count.
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    if (c == '=' && depth == 0) equals = i;
  }
  std::string_view selector = piece;
  if (equals) {
    const std::string_view level_text = piece.substr(*equals + 1);
    const std::optional<LogLevel> level = parse_level(level_text);
    if (!level) {
      return fmt::format("invalid level '{}': expected one of off, error, warn, info, debug, trace, or a number 0-5",
                         level_text);
    }
    directive.level = *level;
    selector = piece.substr(0, *equals);
  }
  const std::size_t bracket = selector.find('[');
  const std::string_view target = selector.substr(0, bracket);
  for (char c : target) {
    if (!is_target_char(c)) return fmt::format("invalid character '{}' in target '{}'", c, target);
  }
  if (bracket != std::string_view::npos) {
    if (!selector.ends_with(']')) return "expected ']' at the end of the span filter";
    // The ']' just checked lies after the '[', so the size is at least bracket + 2 and the
    // subtraction cannot wrap. "a[b{f=x}]" has size 9 and bracket 1, which gives the 6 characters
    // "b{f=x}".
    const std::string_view span = selector.substr(bracket + 1, selector.size() - bracket - 2);
    const std::size_t brace = span.find('{');
    const std::string_view span_name = span.substr(0, brace);
    for (char c : span_name) {
      if (!is_target_char(c)) return fmt::format("invalid character '{}' in span name '{}'", c, span_name);
    }
    if (brace != std::string_view::npos) {
      if (!span.ends_with('}')) return "expected '}' at the end of the field filter";
      if (auto error = check_fields(span.substr(brace + 1, span.size() - brace - 2))) return *error;
    }
    directive.span_constrained = true;
  } else if (target.empty()) {
    // An empty target is accepted with a span filter, as in "[build]=debug", but "=debug" selects
    // nothing and ends here.
    return "expected a level or a target";
  }
  if (!target.empty()) directive.target = std::string(target);
  return directive;
}

// A plain prefix is not enough: the match has to stop at a "::" or at the end. "lingrove_core"
// covers "lingrove_core::compiler", while "lingrove" leaves "_core::compiler" and does not match.
bool target_matches(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

spdlog::level::level_enum spdlog_level(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return spdlog::level::trace;
    case LogLevel::Debug: return spdlog::level::debug;
    case LogLevel::Info: return spdlog::level::info;
    case LogLevel::Warn: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

// The level in upper case, right-aligned to five characters: " INFO", "DEBUG".
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view text;
    switch (msg.level) {
      case spdlog::level::trace: text = "TRACE"; break;
      case spdlog::level::debug: text = "DEBUG"; break;
      case spdlog::level::info: text = " INFO"; break;
      case spdlog::level::warn: text = " WARN"; break;
      // Critical messages share this label: spdlog has a level above err, and LogLevel has none.
      default: text = "ERROR"; break;
    }
    dest.append(text.data(), text.data() + text.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

}  // namespace

LogLevel LogFilter::level_for(std::string_view target) const {
  // Counts parsed directives, so a filter whose pieces were all ignored, such as "bogus=xx", also
  // ends at Error.
  if (directives.empty()) return LogLevel::Error;
  std::optional<LogLevel> chosen;
  std::size_t chosen_length = 0;
  bool chosen_has_target = false;
  for (const LogDirective& directive : directives) {
    // Skipped, yet it makes the list non-empty: "[build]=debug" alone yields Off, not Error.
    if (directive.span_constrained) continue;
    if (!directive.target) {
      // A bare level never replaces one chosen by target, so "lingrove_core::compiler=off,debug"
      // keeps the compiler target off.
      if (!chosen_has_target) chosen = directive.level;
      continue;
    }
    if (!target_matches(*directive.target, target)) continue;
    // With equal lengths the later directive wins. For "lingrove_core::compiler", a directive
    // naming it in full (length 23) beats "lingrove_core" (length 13) in either order.
    if (!chosen_has_target || directive.target->size() >= chosen_length) {
      chosen = directive.level;
      chosen_length = directive.target->size();
      chosen_has_target = true;
    }
  }
  return chosen.value_or(LogLevel::Off);
}

ParsedLogFilter parse_log_filter(std::string_view value) {
  ParsedLogFilter parsed;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!piece.empty()) {
      std::variant<LogDirective, std::string> directive = parse_directive(piece);
      if (auto* ok = std::get_if<LogDirective>(&directive)) {
        parsed.filter.directives.push_back(std::move(*ok));
      } else {
        parsed.ignored.push_back(fmt::format("ignoring `{}`: {}", piece, std::get<std::string>(directive)));
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parsed;
}

bool colours_enabled(const char* no_color) {
  if (no_color == nullptr) return true;
  const std::string_view value(no_color);
  return value.empty() || !is_valid_utf8(value);
}

// The static keeps the result of the first call, null included, so a call made before
// install_logging would silence this function for the rest of the process.
void log_debug(std::string_view text) {
  // Looked up once: the registry lookup takes a lock.
  static const std::shared_ptr<spdlog::logger> logger = spdlog::get(std::string(kCliLogTarget));
  // The text goes in as an argument, not as the format, so braces in a path are printed as they
  // are.
  if (logger && logger->should_log(spdlog::level::debug)) logger->debug("{}", text);
}

void install_logging() {
  static bool installed = false;
  if (installed) internal_failure("Unable to install global subscriber");
  installed = true;

  const bool colours = colours_enabled(std::getenv("NO_COLOR"));
  const char* raw_filter = std::getenv(std::string(kLogFilterVariable).c_str());
  std::string_view filter_text = raw_filter != nullptr ? std::string_view(raw_filter) : std::string_view();
  // Text that is not valid UTF-8 counts as unset, which leaves both targets at Error.
  if (!is_valid_utf8(filter_text)) filter_text = {};
  const ParsedLogFilter parsed = parse_log_filter(filter_text);
  for (const std::string& line : parsed.ignored) std::fprintf(stderr, "%s\n", line.c_str());

  auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_mt>(colours ? spdlog::color_mode::always
                                                                               : spdlog::color_mode::never);
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
  // The flag is added before the pattern is set, because the pattern is compiled at that moment
  // and 'L' would otherwise mean spdlog's own short level. The %^ and %$ marks limit the colour to
  // the level.
  formatter->add_flag<LevelFlag>('L').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%L%$ %v");
  sink->set_formatter(std::move(formatter));

  for (std::string_view target : kLogTargets) {
    const std::string name(target);
    if (spdlog::get(name) != nullptr) internal_failure("Unable to install global subscriber");
    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_level(spdlog_level(parsed.filter.level_for(target)));
    spdlog::register_logger(logger);
    if (target == kCliLogTarget) spdlog::set_default_logger(logger);
  }
}

}  // namespace lingrove
