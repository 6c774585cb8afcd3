#include <gtest/gtest.h>

#include <random>
#include <set>

#include "importers/readers/text_reader_test_support.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/yaml_entries.h"

namespace lingrove {
namespace {

using text_import_testing::run_reader;
using Lines = std::vector<std::string>;

TEST(ImportYamlFile, PluralGroupsBlockedParentsAndPlaceholders) {
  const std::string text =
      "# Items\n"
      "items:\n"
      "  one: \"{count} item\"\n"
      "  other: \"{count} items\"\n"
      "lonely:\n"
      "  one: Just one\n"
      "nope:\n"
      "  few: a\n"
      "  many: b\n"
      "mixed:\n"
      "  one: x\n"
      "  title: Mixed\n"
      "greet: Hello {name} and 100%\n"
      "greet: Hello again {name}\n"
      "alias: *ref\n";
  auto run = run_reader(import_yaml_file, text);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"items = {$count: one => $count \" item\"; *other => $count \" items\";} # Items",
                                "lonely.one = \"Just one\"", "nope.few = \"a\"", "nope.many = \"b\"",
                                "mixed.one = \"x\"", "mixed.title = \"Mixed\"", "greet = \"Hello again \" $name"}));
}

// A key given again keeps the place where it was first given and takes the value and the comment
// (or the want of one) of the last time; into a catalogue that holds it already from another file,
// the file's last entry goes in as any entry does.
TEST(ImportYamlFile, RepeatedKeysTakeTheLastValueAndComment) {
  struct Case {
    std::string_view text;
    Lines expected;
  };
  const Case cases[] = {
      {"# first\na: 1\nb: 2\n# second\na: 3\n", {"a = \"3\" # second", "b = \"2\""}},
      {"# first\na: 1\nb: 2\na: 3\n", {"a = \"3\"", "b = \"2\""}},
      {"a: 1\n# later\na: 2\nm:\n  k: x\nm:\n  # again\n  k: y\n", {"a = \"2\" # later", "m.k = \"y\" # again"}},
      {"a:\n  b: x\na.b: y\n", {"a.b = \"y\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_reader(import_yaml_file, c.text).lines(), c.expected) << c.text;
    EXPECT_EQ(run_reader(import_nette_neon, c.text).lines(), c.expected) << c.text;
  }
  // Two files of one locale: the second one's entries go into what the first one stored.
  NamespaceCatalogs catalogs;
  std::vector<Diagnostic> warnings;
  const SharedPath file(std::filesystem::path("a.yml"));
  for (std::string_view text : {"# kept\na: 1\nb: 2\n", "# new\nb: 3\nc: 4\n# again\nb: 5\nc: 6\n"}) {
    const ReaderInput input{"a.yml", file, text, "en", SourceFormat::IcuV2};
    ASSERT_TRUE(import_yaml_file(input, catalogs, warnings));
  }
  text_import_testing::ReaderRun run{Result<void>{}, std::move(catalogs), {}};
  EXPECT_EQ(run.lines(), (Lines{"a = \"1\" # kept", "b = \"5\" # again", "c = \"6\""}));
}

// What a group of entries stores, worked out the slow and obvious way: a parent whose members are
// all plural categories takes its forms as one plural message, placed at its first form, when it
// has at least two forms with "one" or "other" among them, and as messages of their own placed
// there otherwise; a parent with any other member is no plural, and its forms are plain entries.
// A plain key keeps its first place and takes the value and comment of its last entry. Storing
// keeps a key's place, takes the new value and keeps the comment it had unless it had none.
Lines grouped_the_slow_way(const std::vector<YamlEntry>& entries) {
  auto is_form = [](std::string_view key) {
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view last = key.substr(dot + 1);
    return last == "zero" || last == "one" || last == "two" || last == "few" || last == "many" || last == "other";
  };
  auto parent = [](std::string_view key) { return std::string(key.substr(0, key.rfind('.'))); };
  std::set<std::string> parents;
  std::set<std::string> blocked;
  for (const YamlEntry& entry : entries) {
    if (is_form(entry.key)) parents.insert(parent(entry.key));
  }
  for (const YamlEntry& entry : entries) {
    if (!is_form(entry.key) && entry.key.find('.') != std::string::npos && parents.contains(parent(entry.key))) {
      blocked.insert(parent(entry.key));
    }
  }
  auto grouped = [&](const YamlEntry& entry) { return is_form(entry.key) && !blocked.contains(parent(entry.key)); };
  struct Stored {
    std::string key;
    std::string value;
    std::optional<std::string> comment;
  };
  std::vector<Stored> stored;
  auto store = [&](const std::string& key, const std::string& value, const std::optional<std::string>& comment) {
    for (Stored& held : stored) {
      if (held.key != key) continue;
      held.value = value;
      if (!held.comment) held.comment = comment;
      return;
    }
    stored.push_back({key, value, comment});
  };
  std::set<std::string> done_parents;
  std::set<std::string> done_keys;
  for (const YamlEntry& entry : entries) {
    if (!grouped(entry)) {
      if (!done_keys.insert(entry.key).second) continue;
      const YamlEntry* last = &entry;
      for (const YamlEntry& other : entries) {
        if (!grouped(other) && other.key == entry.key) last = &other;
      }
      store(entry.key, "\"" + last->value + "\"", last->comment);
      continue;
    }
    const std::string name = parent(entry.key);
    if (!done_parents.insert(name).second) continue;
    std::vector<const YamlEntry*> forms;
    bool one_or_other = false;
    for (const YamlEntry& other : entries) {
      if (!grouped(other) || parent(other.key) != name) continue;
      forms.push_back(&other);
      const std::string category = other.key.substr(name.size() + 1);
      one_or_other = one_or_other || category == "one" || category == "other";
    }
    if (forms.size() < 2 || !one_or_other) {
      for (const YamlEntry* form : forms) store(form->key, "\"" + form->value + "\"", form->comment);
      continue;
    }
    std::string plural = "{$count:";
    std::optional<std::string> comment;
    for (const YamlEntry* form : forms) {
      const std::string category = form->key.substr(name.size() + 1);
      plural += " " + std::string(category == "other" ? "*" : "") + category + " => \"" + form->value + "\";";
      if (!comment) comment = form->comment;
    }
    store(name, plural + "}", comment);
  }
  Lines out;
  for (const Stored& held : stored) out.push_back(held.key + " = " + held.value + (held.comment ? " # " + *held.comment : ""));
  return out;
}

// Nested mappings with keys drawn from a few names, so that parents come back, plural forms come
// late, apart or beside other members, keys repeat and plain keys share a parent's name.
std::string random_yaml(std::mt19937& random, std::size_t lines) {
  static constexpr std::string_view kNames[] = {"one", "other", "few", "title", "a", "b", "items", "a.one", "b.other"};
  std::string text;
  std::size_t depth = 0;
  for (std::size_t line = 0; line < lines; ++line) {
    const std::string indent(2 * depth, ' ');
    if (random() % 6 == 0) text += indent + "# note " + std::to_string(line) + "\n";
    const std::string_view name = kNames[random() % std::size(kNames)];
    if (depth < 3 && random() % 3 == 0) {
      text += indent + std::string(name) + ":\n";
      ++depth;
    } else {
      text += indent + std::string(name) + ": v" + std::to_string(line) + "\n";
      if (depth > 0 && random() % 3 == 0) depth = random() % depth;
    }
  }
  return text;
}

// The readers group the entries while reading them, and store a file without plural forms as it
// is read; both must store what the whole list of entries, grouped at the end, gives.
TEST(ImportYamlFile, StoresWhatTheGroupedEntriesGive) {
  std::vector<std::string> texts;
  std::mt19937 random(20261228);
  for (std::size_t round = 0; round < 400; ++round) texts.push_back(random_yaml(random, 4 + round % 60));
  // Plural forms and members that block them long after the first entries.
  std::string late;
  for (std::size_t i = 0; i < 5000; ++i) late += "k" + std::to_string(i % 4500) + ": v" + std::to_string(i) + "\n";
  texts.push_back(late + "p:\n  one: x\n  other: y\n");
  texts.push_back(late + "p:\n  one: x\n  other: y\n" + late + "p.title: z\n");
  texts.push_back("# c\n" + late + "k1.one: a\nk1:\n  other: b\nk2.few: c\n");
  for (const std::string& text : texts) {
    const Lines expected = grouped_the_slow_way(read_yaml_entries(text));
    EXPECT_EQ(run_reader(import_yaml_file, text).lines(), expected) << text;
    EXPECT_EQ(run_reader(import_nette_neon, text).lines(), expected) << text;
    std::string nested = "de:\n";
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      nested += "  " + text.substr(start, end + 1 - start);
      start = end + 1;
    }
    EXPECT_EQ(run_reader(import_ruby_i18n, nested, "fr").lines("de"), expected) << nested;
  }
}

// Two locales of one Rails file, each read in parts between the other's: each locale's entries
// are grouped as one list.
TEST(ImportRubyI18n, EachLocaleIsGroupedAsAWhole) {
  std::mt19937 random(7);
  for (std::size_t round = 0; round < 100; ++round) {
    std::string text;
    for (std::size_t part = 0; part < 4; ++part) {
      const std::string body = random_yaml(random, 3 + round % 40);
      text += part % 2 == 0 ? "de:\n" : "fr:\n";
      for (std::size_t start = 0; start < body.size();) {
        const std::size_t end = body.find('\n', start);
        text += "  " + body.substr(start, end + 1 - start);
        start = end + 1;
      }
    }
    std::vector<YamlEntry> de;
    std::vector<YamlEntry> fr;
    for (YamlEntry entry : read_yaml_entries(text)) {
      std::vector<YamlEntry>& into = entry.key.starts_with("de.") ? de : fr;
      entry.key.erase(0, 3);
      into.push_back(std::move(entry));
    }
    auto run = run_reader(import_ruby_i18n, text, "en");
    EXPECT_EQ(run.lines("de"), grouped_the_slow_way(de)) << text;
    EXPECT_EQ(run.lines("fr"), grouped_the_slow_way(fr)) << text;
  }
}

// Entries under a locale's own first level and those of the file's locale, spelt another way, go
// into one catalogue, the first group's whole before the other's.
TEST(ImportRubyI18n, TwoSpellingsOfOneLocaleFillItsCatalogueGroupByGroup) {
  auto run = run_reader(import_ruby_i18n,
                        "pt-BR:\n  a: x\nconfig:\n  k: y\npt-BR:\n  b: z\n  c:\n    one: '1'\n    other: '2'\n", "pt-br");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.locales(), (Lines{"pt-BR"}));
  EXPECT_EQ(run.lines(), (Lines{"a = \"x\"", "b = \"z\"", "c = {$count: one => \"1\"; *other => \"2\";}", "config.k = \"y\""}));
}

TEST(ImportRubyI18n, TheFirstLevelIsTheLocale) {
  const std::string text =
      "en:\n"
      "  devise:\n"
      "    hello: \"Hello %{name}\"\n"
      "    count:\n"
      "      one: \"%{count} thing\"\n"
      "      other: \"%{count} things\"\n"
      "de:\n"
      "  devise:\n"
      "    hello: \"Hallo %{name}\"\n"
      "config:\n"
      "  hello: not a locale\n";
  auto run = run_reader(import_ruby_i18n, text, "fr");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.locales(), (Lines{"en", "de", "fr"}));
  EXPECT_EQ(run.lines("en"), (Lines{"devise.hello = \"Hello \" $name",
                                    "devise.count = {$count: one => $count \" thing\"; *other => $count \" things\";}"}));
  EXPECT_EQ(run.lines("de"), (Lines{"devise.hello = \"Hallo \" $name"}));
  EXPECT_EQ(run.lines("fr"), (Lines{"config.hello = \"not a locale\""}));
}

// A comment line that marks a generated file is no message's comment, whatever its length;
// one a byte short of a mark is kept.
TEST(ImportYamlFile, CommentsThatMarkAGeneratedFileAreDropped) {
  struct Case {
    std::string comment;
    std::string kept;  // empty when dropped
  };
  const std::vector<Case> cases = {
      {"DO NOT EDIT", ""},          {"  DO NOT EDIT\t", ""},       {"x DO NOT EDIT", ""},
      {"DO NOT EDI", "DO NOT EDI"}, {"Generated by Lingrove", ""}, {"Generated by Lingrove 1.0", ""},
      {"Title", "Title"},           {" ", ""},                     {"  O NOT EDIT ", "O NOT EDIT"},
  };
  for (const Case& c : cases) {
    auto run = run_reader(import_yaml_file, "#" + c.comment + "\nk: v\n");
    ASSERT_TRUE(run.result) << c.comment;
    EXPECT_EQ(run.lines(), (Lines{c.kept.empty() ? "k = \"v\"" : "k = \"v\" # " + c.kept})) << c.comment;
  }
}

TEST(ImportYamlFile, NestingPastTheBoundIsPassedOverWithAWarning) {
  std::string text;
  for (std::size_t depth = 0; depth < 300; ++depth) text += std::string(depth, ' ') + "k:\n";
  text += std::string(300, ' ') + "deep: x\n";
  text += "shallow: y\n";
  auto run = run_reader(import_yaml_file, text, "en", "deep.yml");
  EXPECT_EQ(run.lines(), (Lines{"shallow = \"y\""}));
  ASSERT_EQ(run.warnings.size(), 1u);
  EXPECT_EQ(run.warnings[0].message, "1 entry nested deeper than 256 levels passed over");
  auto vue = run_reader(import_vue_i18n_yaml, text, "en", "deep.yml");
  EXPECT_EQ(vue.lines(), (Lines{"shallow = \"y\""}));
  EXPECT_EQ(vue.warnings.size(), 1u);
  // A key of exactly as many levels as the bound still reads.
  std::string at_bound;
  for (std::size_t depth = 0; depth + 1 < kMaxYamlNesting; ++depth) at_bound += std::string(depth, ' ') + "k:\n";
  at_bound += std::string(kMaxYamlNesting, ' ') + "leaf: z\n";
  EXPECT_EQ(run_reader(import_yaml_file, at_bound).lines().size(), 1u);
}

// No message can hold a list: flow and block sequences are left out, never read as text, and one
// warning names the file, how many there were and the first keys.
TEST(ImportYamlFile, SequencesAreLeftOutWithOneWarning) {
  const std::string text =
      "date:\n"
      "  day_names: [Sonntag, Montag]\n"
      "  month_names:\n"
      "    - Januar\n"
      "    - Februar\n"
      "  order:\n"
      "  - :day\n"
      "  - :month\n"
      "title: Kalender\n"
      "people:\n"
      "  - name: Ada\n"
      "    # a comment inside\n"
      "    age: 36\n"
      "after: x\n"
      "quoted: \"[not, a, list]\"\n";
  for (auto reader : {import_yaml_file, import_vue_i18n_yaml}) {
    auto run = run_reader(reader, text, "de", "config/locales/de.yml");
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.lines(), (Lines{"title = \"Kalender\"", "after = \"x\"", "quoted = \"[not, a, list]\""}));
    ASSERT_EQ(run.warnings.size(), 1u);
    EXPECT_EQ(run.warnings[0].message,
              "4 values left out: no message can hold sequences ('date.day_names', 'date.month_names', 'date.order' "
              "and 1 more)");
    EXPECT_EQ(run.warnings[0].file, std::filesystem::path("config/locales/de.yml"));
  }
  auto one = run_reader(import_ruby_i18n, "de:\n  list: [a]\n  ok: ja\n", "de");
  EXPECT_EQ(one.lines(), (Lines{"ok = \"ja\""}));
  ASSERT_EQ(one.warnings.size(), 1u);
  EXPECT_EQ(one.warnings[0].message, "1 value left out: no message can hold sequences ('de.list')");
  EXPECT_TRUE(run_reader(import_yaml_file, "a: x - y\nb: \"- z\"\n").warnings.empty());
}

TEST(ImportNetteNeon, LeadingTabsReadAsTwoSpaces) {
  EXPECT_EQ(neon_as_yaml("a:\r\n\tb:\r\r\n\t\tc: x\t y\n\t  d: e"), "a:\n  b:\n    c: x\t y\n    d: e\n");
  auto run = run_reader(import_nette_neon, "menu:\r\n\titems:\r\n\t\tone: One item\r\n\t\tother: Items\r\n\ttitle: Menu\r\n");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"menu.items = {$count: one => \"One item\"; *other => \"Items\";}",
                                "menu.title = \"Menu\""}));
}

// Our YAML, NEON and Vue writers escape control characters as "\u000C"; the escapes read back as
// the characters, a surrogate pair as one, a lone surrogate as U+FFFD, a broken escape as its letter.
TEST(UnquoteYamlScalar, DecodesYamlEscapes) {
  EXPECT_EQ(unquote_yaml_scalar(R"("a\u000Cb\u007Fc\u0085d\u2028e\u001Bf")"), "a\fb\x7F" "c\u0085d\u2028e\x1B" "f");
  EXPECT_EQ(unquote_yaml_scalar(R"("\x41\e\N\_\L\P\0\/\"\\")"), std::string("A\x1B\u0085\u00A0\u2028\u2029") + '\0' + "/\"\\");
  EXPECT_EQ(unquote_yaml_scalar(R"("\ud83d\ude00 \ud800 \U0001F389 \uZZ \q")"), "😀 \uFFFD 🎉 uZZ q");
  auto run = run_reader(import_nette_neon, "controls: \"a\\u000Cb\\tc\"\n");
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.lines(), (Lines{"controls = \"a\fb\tc\""}));
}

// The NEON reader reads the text in place; it must read it exactly as the YAML reader reads the
// converted text.
TEST(ImportNetteNeon, ReadsAsTheConvertedText) {
  const std::vector<std::string> texts = {
      "a:\r\n\tb:\r\r\n\t\tc: x\t y\n\t  d: e",
      "# top\r\nmenu:\n\t# inside\n\titems:\n\t\tone: '%count% item'\n\t\tother: \"{count} items\"\n\ttitle: Menu\n",
      " \tspace: before the tab\nx:\n\t\t\tdeep: three tabs\n\t  mixed: tab then spaces\n  \ttwo: spaces then a tab\n",
      "a:\n\tb: |\n\t\tblock\n\t\t\r\n\tc: &anchor x\n\t\r\n\td: last\r\r",
  };
  for (const std::string& text : texts) {
    auto neon = run_reader(import_nette_neon, text);
    auto yaml = run_reader(import_yaml_file, neon_as_yaml(text));
    ASSERT_TRUE(neon.result);
    EXPECT_EQ(neon.lines(), yaml.lines()) << text;
  }
}

TEST(ReadVueYamlEntries, MappingsQuotesBlocksCommentsAndLines) {
  const std::string text =
      "en:\n"
      "  # first\n"
      "\n"
      "  # second\n"
      "  home:\n"
      "    title: Home\n"
      "  \"a: b\": \"quoted\\n\"\n"
      "  plain: back\\nslash\n"
      "  # dropped with the parent\n"
      "  block:\n"
      "    literal: |+\n"
      "        line one\n"
      "      less\n"
      "\n"
      "        line three\n"
      "\n"
      "    folded: >\n"
      "      a\n"
      "      b\n"
      "\n"
      "      c\n"
      "  pipes: one | many\n"
      "  - item\n"
      "  after: x\n";
  const std::vector<VueYamlEntry> entries = read_vue_yaml_entries(text);
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0], (VueYamlEntry{"en.home.title", "Home", std::nullopt, 6}));
  EXPECT_EQ(entries[1], (VueYamlEntry{"en.a: b", "quoted\n", std::nullopt, 7}));
  EXPECT_EQ(entries[2], (VueYamlEntry{"en.plain", "back\\nslash", std::nullopt, 8}));
  EXPECT_EQ(entries[3], (VueYamlEntry{"en.block.literal", "line one\nless\n\nline three", std::nullopt, 11}));
  EXPECT_EQ(entries[4], (VueYamlEntry{"en.block.folded", "a b  c", std::nullopt, 17}));
  EXPECT_EQ(entries[5].key, "en.pipes");
  EXPECT_EQ(entries[6], (VueYamlEntry{"en.after", "x", std::nullopt, 24}));
  auto run = run_reader(import_vue_i18n_yaml, "# Two\n# lines\nitems: one | many\n");
  EXPECT_EQ(run.lines(), (Lines{"items = {NUMBER($count): one => \"one\"; *other => \"many\";} # Two\nlines"}));
  EXPECT_EQ(run.catalogs.entry(0).second.messages.entry(0).second.line, 3u);
}

}  // namespace
}  // namespace lingrove
