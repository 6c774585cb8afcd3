// Hostile text for every text reader: unterminated strings, quotes and comments, megabyte lines,
// deep nesting, NUL and lone-surrogate escapes, carriage returns alone, a million keys, and random
// mutations of real-looking files. Each reader must end with a result or an error, never a crash,
// and everything it stores must be valid UTF-8.
#include <gtest/gtest.h>

#include <random>

#include "importers/readers/po_reader.h"
#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/text_readers.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// The name labels failures and also picks readers out by text in the million-key run; the seed is
// read by the mutation test alone.
struct NamedReader {
  std::string_view name;
  text_import_testing::ReaderFunction reader;
  std::string_view seed;
};

// An entry here is run by both tests. The functions must fit ReaderFunction, so CSV and YAML stand
// here in their `_file` forms: import_csv takes a delimiter and import_yaml a flag besides.
const NamedReader kReaders[] = {
    {"po", import_gettext_po,
     "msgid \"\"\nmsgstr \"Language: ru\\nPlural-Forms: nplurals=3; plural=(n%10==1 ? 0 : n%10>=2 ? 1 : 2);\\n\"\n\n"
     "#. c\nmsgctxt \"k\"\nmsgid \"a %d\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[1] \"y\"\nmsgstr[2] \"z\"\n"},
    {"pot", import_gettext_pot, "#. c\nmsgid \"a {n}\"\nmsgstr \"\"\n"},
    {"csv", import_csv_file, "key,en,de,note\na,\"b, {c}\",\"x\"\"y\",n\n"},
    {"tsv", import_tsv_file, "key\ten\na\tb\n"},
    {"properties", import_java_properties, "# c\na=b {c} \\u00e9\\\n  d\n"},
    {"toml", import_toml, "# c\na = \"b {c}\"\n[t]\nd = 'e'\n"},
    {"go_toml", import_go_i18n_toml, "[a]\none = \"{{.Count}}\"\nother = \"x\"\n"},
    {"yaml", import_yaml_file, "a:\n  # c\n  one: \"x\"\n  other: '{n}'\n"},
    {"ruby", import_ruby_i18n, "en:\n  a: \"%{b}\"\n"},
    {"vue", import_vue_i18n_yaml, "a:\n  b: |\n    x | y\n"},
    {"neon", import_nette_neon, "a:\n\tb: c\n"},
    {"php", import_php_array, "<?php return ['a' => ['b' => \"c\\n\"], 'd' => 'e' . 'f'];"},
    {"laravel", import_laravel_json, "{\"a\": \"{0} x|[1,*] :y\"}"},
    {"rc", import_windows_rc, "STRINGTABLE\nBEGIN\n  IDS_A \"b\\n\"\nEND\n"},
    {"dtd", import_mozilla_dtd, "<!-- c --><!ENTITY a \"b &#169;\">"},
};

// Goes down into the variants of a select, so text inside plural forms is checked at any depth.
// Other kinds of element, and the expression a select chooses by, are passed over.
void expect_utf8(const Pattern& pattern, std::string_view context) {
  for (const PatternElement& element : pattern) {
    if (const Text* text = element.get_if<Text>()) {
      EXPECT_TRUE(is_valid_utf8(text->value)) << context;
    } else if (const Variable* variable = element.get_if<Variable>()) {
      EXPECT_TRUE(is_valid_utf8(variable->name)) << context;
    } else if (const Select* select = element.get_if<Select>()) {
      for (const Variant& variant : select->variants) expect_utf8(variant.value, context);
    }
  }
}

// The reader's result is not looked at: an error passes as well as a success, and what was stored
// before an error is checked all the same.
void run_checked(const NamedReader& reader, std::string_view text) {
  auto run = text_import_testing::run_reader(reader.reader, text);
  for (const auto& [locale, catalog] : run.catalogs) {
    for (const auto& [key, message] : catalog.messages) {
      EXPECT_TRUE(is_valid_utf8(key)) << reader.name;
      if (message.value) expect_utf8(*message.value, reader.name);
    }
  }
}

TEST(TextReadersHostile, TableOfHostileInputs) {
  std::string deep_brackets = "<?php return " + std::string(200000, '[') + "a = [[{{\n";
  std::string deep_yaml;
  // Each line is indented one space more than the last, 2000 levels in all; the spaces alone come
  // to 1,999,000 bytes.
  for (int i = 0; i < 2000; ++i) deep_yaml += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  std::string many_keys;
  // The lines take 9,888,890 bytes (four fixed characters each, plus the digits), so this room is
  // enough without regrowing.
  many_keys.reserve(16u << 20);
  for (int i = 0; i < 1000000; ++i) many_keys += "k" + std::to_string(i) + "=v\n";
  const std::string long_line(1u << 20, 'x');
  const std::vector<std::string> inputs = {
      "",
      "\"",
      "'",
      "msgid \"unterminated",
      "/* unterminated comment",
      "<!-- unterminated",
      "<!ENTITY a \"unterminated",
      "<!ENT",
      "key,en\na,\"unterminated\n",
      "a = \"\\u0000 \\uD800 \\uDFFF\"\nb: \"\\u0000\"\nmsgid \"\\0\\x00\\xff\"\nmsgstr \"\\377\"\n",
      "k=\\u0000\\uD800x\\u12",
      "a: b\rc: d\rmsgid \"x\"\rmsgstr \"y\"\r",
      long_line,
      "k=" + long_line + "\n",
      "msgid \"" + long_line + "\"\nmsgstr \"\"\n",
      std::string(100000, '{'),
      std::string(100000, '[') + " = 1",
      deep_brackets,
      deep_yaml,
      "a: &anchor\n  b: c\nd: *anchor\ne: <<: *anchor\n",
      // Readers get text the dispatch decoded: valid UTF-8, NUL included.
      to_utf8_lossy(std::string("\xff\xfe\x00\x01", 4)),
  };
  // Every reader gets every input, those written in another format's syntax included.
  for (const NamedReader& reader : kReaders) {
    for (const std::string& input : inputs) run_checked(reader, input);
  }
  // A million keys in one file: linear, whatever the reader.
  for (const NamedReader& reader : kReaders) {
    // Chosen by the names in kReaders: an entry renamed there drops out of this run without any
    // failure.
    if (reader.name == "properties" || reader.name == "csv" || reader.name == "rc") run_checked(reader, many_keys);
  }
  // Run once more because run_checked hands nothing back. The keys k0 to k999999 all differ, so
  // the exact count shows that none was lost or merged.
  auto run = text_import_testing::run_reader(import_java_properties, many_keys);
  EXPECT_EQ(run.catalogs.entry(0).second.messages.size(), 1000000u);
}

TEST(TextReadersHostile, MutatedFilesNeverCrash) {
  // A fixed seed and plain remainders give the same mutations on every run, so a failure can be
  // repeated. The generator is shared: an entry added to kReaders changes the mutations of those
  // after it.
  std::mt19937 rng(20261226);
  static const std::string kInteresting = "{}[]<>'\"%#$:,|/\\.-_=! \n\r\t&;u0\xC3\xA9";
  for (const NamedReader& reader : kReaders) {
    for (int round = 0; round < 400; ++round) {
      std::string text(reader.seed);
      const int steps = 1 + static_cast<int>(rng() % 6);
      for (int step = 0; step < steps; ++step) {
        // May equal the size, so that insertions can also append; erase and substr accept that
        // position, and only the replacement needs its own check.
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        switch (rng() % 4) {
          case 0:
            if (at < text.size()) text[at] = kInteresting[rng() % kInteresting.size()];
            break;
          case 1: text.insert(at, 1, kInteresting[rng() % kInteresting.size()]); break;
          case 2: text.erase(at, rng() % 8); break;
          // Repeats up to 15 bytes in place: "a=b" at 0 with length 2 becomes "a=a=b". substr
          // makes a copy, so the insertion does not read the string it is changing.
          default: text.insert(at, text.substr(at, rng() % 16)); break;
        }
      }
      // Single bytes put in or erased can split a two-byte character, so the text is made valid
      // UTF-8 again before a reader sees it.
      run_checked(reader, to_utf8_lossy(text));
    }
  }
}

}  // namespace
}  // namespace lingrove
