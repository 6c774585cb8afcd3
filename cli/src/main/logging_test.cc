/*
 * Checks the path from filter text to the level of a target, the explanations for pieces that do
 * not parse, and the colour switch. The functions get plain strings, so no environment variable is
 * read and no logger is installed. Most level cases check two targets at once, because a directive
 * for one also decides whether the other is off.
 */
#include "main/logging.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

// Spelled out again because the list in logging.cc sits in an unnamed namespace; the two spellings
// have to agree.
constexpr std::string_view kCompiler = "lingrove_core::compiler";

TEST(LogFilter, ChoosesTheLevelOfEachTarget) {
  struct Case {
    std::string_view value;
    LogLevel cli;
    LogLevel compiler;
  };
  const Case cases[] = {
      {"", LogLevel::Error, LogLevel::Error},
      {"debug", LogLevel::Debug, LogLevel::Debug},
      {"DEBUG", LogLevel::Debug, LogLevel::Debug},
      {"4", LogLevel::Debug, LogLevel::Debug},
      // Targets no directive names are off once any directive applies.
      {"lingrove_core::compiler=debug", LogLevel::Off, LogLevel::Debug},
      {"lingrove_core=trace", LogLevel::Off, LogLevel::Trace},
      {"lingrove_core::compiler", LogLevel::Off, LogLevel::Trace},
      // "lingrove" is not a parent of "lingrove_core".
      {"lingrove=info", LogLevel::Info, LogLevel::Off},
      // The most specific directive wins, wherever it stands.
      {"lingrove_core::compiler=off,debug", LogLevel::Debug, LogLevel::Off},
      {"warn,lingrove_core=info,lingrove_core::compiler=trace", LogLevel::Warn, LogLevel::Trace},
      // Span-constrained directives match nothing outside spans.
      {"[build]=debug", LogLevel::Off, LogLevel::Off},
      {"lingrove_core[build{file=main}]=debug,error", LogLevel::Error, LogLevel::Error},
      {"bogus=xx", LogLevel::Error, LogLevel::Error},
  };
  for (const Case& c : cases) {
    const ParsedLogFilter parsed = parse_log_filter(c.value);
    EXPECT_EQ(parsed.filter.level_for(kCliLogTarget), c.cli) << c.value;
    EXPECT_EQ(parsed.filter.level_for(kCompiler), c.compiler) << c.value;
  }
}

TEST(LogFilter, ReportsEachPieceThatDoesNotParse) {
  const ParsedLogFilter parsed = parse_log_filter("info,,bogus=xx,,a[{f=(}]=debug,b c,x[span=debug,trace");
  // The text splits into eight pieces: two are empty and dropped silently, "info" and "trace"
  // parse, and the other four are reported in order.
  EXPECT_EQ(parsed.filter.directives.size(), 2u);
  ASSERT_EQ(parsed.ignored.size(), 4u);
  EXPECT_EQ(parsed.ignored[0],
            "ignoring `bogus=xx`: invalid level 'xx': expected one of off, error, warn, info, debug, trace, or a "
            "number 0-5");
  // Compares only the start, since the rest is the text of std::regex_error, which differs between
  // standard libraries.
  EXPECT_TRUE(parsed.ignored[1].starts_with("ignoring `a[{f=(}]=debug`: invalid field value pattern '(': "));
  EXPECT_EQ(parsed.ignored[2], "ignoring `b c`: invalid character ' ' in target 'b c'");
  // The open bracket keeps the "=" at depth 1, so no level is split off and the whole piece is
  // read as a selector.
  EXPECT_EQ(parsed.ignored[3], "ignoring `x[span=debug`: expected ']' at the end of the span filter");
  EXPECT_EQ(parsed.filter.level_for(kCompiler), LogLevel::Trace);
}

TEST(LogFilter, ColoursFollowNoColor) {
  EXPECT_TRUE(colours_enabled(nullptr));
  EXPECT_TRUE(colours_enabled(""));
  EXPECT_TRUE(colours_enabled("\xff"));
  EXPECT_FALSE(colours_enabled("1"));
  EXPECT_FALSE(colours_enabled("0"));
}

}  // namespace
}  // namespace lingrove
