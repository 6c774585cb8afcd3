// A bounded, deterministic fuzz run over mutated project files: the readers must not crash,
// must report what the scan refuses, and a configuration they read must read back equal from the
// text written for it. config_reader_fuzz.cc is the open-ended libFuzzer version of the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "config/config_fuzz_properties.h"

namespace lingrove {
namespace {

// The seeds cover table headers, inline tables, dotted keys, a workspace file and several string
// forms, so that mutations start from different parser paths.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> kSeeds = {
      "version = 1\n\n[project]\nname = \"Demo\"\nsource_format = \"fluent\"\nsource_locale = \"en\"\n"
      "locales = [\"en\", \"fr\"]\nsource_dir = \"l10n\"\ninclude = [\"**/*.ftl\"]\nstrict = true\n\n"
      "[[targets]]\nid = \"android\"\nformat = \"android_xml\"\noutput = \"res\"\nplural_style = \"plurals_xml\"\n"
      "include_comments = false\n",
      "project = { name = 'Inline', source_locale = \"de-CH\" }\n"
      "targets = [ { id = \"a\", format = \"icu_v1\", output = \"\"\"out\"\"\" } ]\n",
      "project.name = \"Dotted\"\nproject.\"source_locale\" = \"ja\" # comment\n[extra.deep]\nx = 1979-05-27T07:32:00Z\n"
      "y = [1.5, inf, -0x1F, 0o17, 0b1, 1_000, [\"\\u00e9\", '''ml\n''']]\n",
      "version = 1\n[workspace]\nname = \"All\"\nmembers = [\"app\", \"lib/core\"]\n",
      "[project]\nname = \"\\\"q\\\" \\\\\"\nsource_locale = \"en\"\n[[targets]]\nid = \"é\"\nformat = \"fluent\"\noutput = 'C:\\out'\n",
  };
  return kSeeds;
}

std::string mutate(std::string text, std::mt19937& rng) {
  static const std::vector<std::string> kPieces = {
      "[", "]", "[[", "]]", "{", "}", ".", ",", "=", "#", "\"", "'", "\"\"\"", "'''", "\\", "\n", "\r\n", " ",
      "a.b.c", "\xD2\x90", "\xEF\xB3\xBF", "\xC2\xA1", "\x01", "1", "-", "true", "project", "targets", "\\u00e9"};
  // Gives an index below the bound; a bound of 0 returns 0 and avoids a modulo by zero.
  const auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(rng() % bound); };
  // Applies one to four edits. The position may equal the text's length, which insert, erase and
  // substr accept, so text can also grow at its end; overwriting a byte needs its own check.
  for (int step = 1 + static_cast<int>(rng() % 4); step > 0; --step) {
    const std::size_t at = pick(text.size() + 1);
    switch (rng() % 5) {
      case 0: text.insert(at, kPieces[pick(kPieces.size())]); break;
      case 1: text.erase(at, pick(6)); break;
      case 2: text.insert(at, text.substr(at, pick(24))); break;
      case 3:
        if (at < text.size()) text[at] = static_cast<char>(rng() & 0xFF);
        break;
      default: {
        // A deep run of one nesting construct, past the bound.
        static const char* const kDeep[] = {"k.", "[", "{a=", "[[x."};
        const char* unit = kDeep[pick(4)];
        std::string run;
        // Repeats the unit 90 to 129 times.
        for (std::size_t i = 0, n = 90 + pick(40); i < n; ++i) run += unit;
        text.insert(at, run);
        break;
      }
    }
  }
  return text;
}

// The untouched seeds must pass first, so that a later failure can be put down to a mutation.
TEST(ConfigReaderFuzz, MutatedProjectFilesKeepTheirProperties) {
  for (const std::string& seed : seeds()) EXPECT_EQ(check_config_reader_properties(seed), "") << seed;
  // A fixed seed with plain modulo gives the same inputs on every platform; the standard
  // distributions may differ between libraries.
  std::mt19937 rng(20261226);
  for (int i = 0; i < 3000; ++i) {
    std::string input = seeds()[rng() % seeds().size()];
    // Runs mutate one to three times, so an input carries up to twelve edits.
    for (int round = static_cast<int>(rng() % 3); round >= 0; --round) input = mutate(std::move(input), rng);
    const std::string problem = check_config_reader_properties(input);
    // Stops at the first failing input and prints it, which is enough to replay the case.
    ASSERT_EQ(problem, "") << input;
  }
}

}  // namespace
}  // namespace lingrove
