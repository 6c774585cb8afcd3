// A bounded, deterministic fuzz run over mutated foreign catalogue text: the JSON reader, format
// detection and every conversion must not crash, must give the same result twice, and must keep
// all text they produce valid UTF-8.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "importers/conversions.h"
#include "importers/detection.h"
#include "importers/import_test_support.h"
#include "importers/readers/json_reader.h"
#include "importers/readers/yaml_entries.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Built once on first use and shared from then on, so mutate() can keep a reference into the list.
// The mix of syntaxes matters: the splice case puts a piece of one format inside another.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> kSeeds = {
      R"({"a": "Hello {name}", "b": {"c": "{n, plural, one {# item} other {# items}}"}})",
      R"({"x": "It''s '{quoted}' <b>bold</b> {d, date, short}", "y": [1, 2.5e3, true, null]})",
      "%1$s has %2$d files, 50% off %(name)s %%",
      "{{name}} {{ .Count }} {{- raw}} {{n, number}}",
      "en:\n  greeting: \"Hi %{name}\"\n  apples:\n    one: 'an apple'\n",
      "key,en,de\nhello,\"Hello, world\",Hallo\n",
      "<?php\nreturn ['a' => 'b'];",
      "<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"de\"><unit id=\"a\"/></xliff>",
      "{g, select, male {he} female {she} other {{n, plural, =0 {none} other {#}}}}",
      "no apples | one apple | {count} apples :name",
  };
  return kSeeds;
}

// Applies one to four random edits at byte positions, so an edit can cut a multi-byte character in
// half; the lossy conversion at the end makes the text valid UTF-8 again. All randomness comes
// from the caller's generator, which keeps the run repeatable.
std::string mutate(std::string text, std::mt19937& rng) {
  static const std::string kInteresting = "{}[]<>'\"%#$:,|/\\.-_ \n\r\tnu0\xC3\xA9";
  // Yields a value below the bound, and 0 for a bound of 0, where the modulo would divide by zero.
  const auto pick = [&](std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(rng() % bound); };
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int step = 0; step < steps; ++step) {
    // The position may equal the size, so that inserts can also append. The overwrite case has to
    // check for that, while insert, erase and substr accept it.
    const std::size_t at = pick(text.size() + 1);
    switch (rng() % 5) {
      case 0:
        if (at < text.size()) text[at] = kInteresting[pick(kInteresting.size())];
        break;
      case 1: text.insert(at, 1, kInteresting[pick(kInteresting.size())]); break;
      case 2: text.erase(at, pick(8)); break;
      case 3: text.insert(at, text.substr(at, pick(16))); break;
      default: {
        const std::string& other = seeds()[pick(seeds().size())];
        const std::size_t from = pick(other.size());
        // A seed is not empty, so the start lies inside it and the length runs from 0 up to the
        // rest of the seed.
        text.insert(at, other.substr(from, pick(other.size() - from + 1)));
        break;
      }
    }
  }
  return to_utf8_lossy(text);
}

// Descends into the variants of nested selects. A failed ASSERT leaves just the current call, so
// the outer levels go on checking; it also requires the function to return void.
void expect_valid(const Pattern& pattern, const std::string& input) {
  for (const PatternElement& element : pattern) {
    if (const Text* text = element.get_if<Text>()) {
      ASSERT_TRUE(is_valid_utf8(text->value)) << input;
    } else if (const Select* select = element.get_if<Select>()) {
      ASSERT_FALSE(select->variants.empty()) << input;
      for (const Variant& variant : select->variants) expect_valid(variant.value, input);
    }
  }
}

TEST(ImportFuzz, ReadersAndConversionsHoldOnMutatedInput) {
  // The fixed seed produces the same 3000 texts on each run, and the failing text is printed with
  // the message.
  std::mt19937 rng(20261226);
  for (int round = 0; round < 3000; ++round) {
    // Each of the ten seeds is the starting point 300 times, always from its unmutated form.
    const std::string text = mutate(seeds()[static_cast<std::size_t>(round) % seeds().size()], rng);
    const auto json = read_json(text);
    EXPECT_EQ(json.ok(), read_json(text).ok()) << text;
    for (std::string_view extension : {"json", "yml", "csv", "php", "xlf", "ts", "toml", "po", "xml", "rc"}) {
      // The text rarely fits the extension, so detection also has to cope with contradicting
      // hints.
      EXPECT_EQ(detect_file_format("f." + std::string(extension), extension, text),
                detect_file_format("f." + std::string(extension), extension, text))
          << text;
    }
    using import_testing::describe;
    const Pattern icu = parse_icu_v1_pattern(text, round % 2 == 0);
    // Comparing descriptions rather than patterns makes a mismatch readable in the test output.
    EXPECT_EQ(describe(icu), describe(parse_icu_v1_pattern(text, round % 2 == 0))) << text;
    expect_valid(icu, text);
    expect_valid(parse_brace_placeholders(text), text);
    expect_valid(parse_printf_placeholders(text), text);
    expect_valid(parse_double_brace_placeholders(text), text);
    expect_valid(parse_vue_message(text), text);
    expect_valid(parse_yaml_value(text, round % 2 == 0), text);
    for (const YamlEntry& entry : read_yaml_entries(text)) {
      EXPECT_TRUE(is_valid_utf8(entry.key) && is_valid_utf8(entry.value)) << text;
    }
  }
}

}  // namespace
}  // namespace lingrove
