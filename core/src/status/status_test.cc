/*
 * Builds small compiled projects in memory and checks the status report computed from them.
 * Patterns come from text(), go into messages through message(), are gathered per locale by
 * locale() and joined by project(); a test then runs compute_locale_status, or
 * index_source_entries or key_filter_matches directly, and inspects the result. Expected hashes
 * are computed with semantic_hash on an equivalent pattern, so the tests rely on equality of
 * hashes and not on particular values. The tests share no state, and the order of locales and
 * messages matters because many expectations compare whole ordered lists.
 */
#include "status/status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "status/hash.h"

namespace lingrove {
namespace {

Pattern text(std::string value) { return {Text{std::move(value)}}; }

// The column is fixed at 1, so expected positions read {line, 1, file}; the file is filled in
// later by locale(). Passing std::nullopt as the value gives a message that contributes its
// attributes alone.
Message message(std::string id, std::optional<Pattern> value, std::uint64_t line,
                std::vector<std::pair<std::string, Pattern>> attributes = {}) {
  Message m;
  m.id = std::move(id);
  m.value = std::move(value);
  for (auto& [name, pattern] : attributes) m.attributes.insert_or_assign(name, std::move(pattern));
  m.line = line;
  m.column = 1;
  return m;
}

// Keeps the messages in the order given and names their file after the tag exactly as written, so
// "fr" gives "fr.ftl". The tag must be one that parse_locale_id accepts, since its result is
// dereferenced at once.
LocaleSources locale(std::string_view tag, std::vector<Message> messages, std::vector<LocaleDuplicate> duplicates = {}) {
  LocaleSources sources = new_locale_sources(*parse_locale_id(tag), SourceFormat::Fluent);
  for (auto& m : messages) {
    m.file = std::string(tag) + ".ftl";
    // The key is copied out first, because the next call moves the whole message, its id included,
    // into the map.
    std::string id(m.id);
    sources.messages.insert_or_assign(std::move(id), std::move(m));
  }
  sources.duplicates = std::move(duplicates);
  return sources;
}

// The source tag need not match any of the locales passed in, which lets a test describe a project
// whose source locale has no messages at all. The locales keep their order, and the report's
// target order follows it.
CompiledProject project(std::string_view source, std::vector<LocaleSources> locales) {
  CompiledProject p;
  p.source_locale = *parse_locale_id(source);
  p.source_format = SourceFormat::Fluent;
  for (auto& l : locales) {
    LocaleId id = l.locale;
    p.locales.insert_or_assign(std::move(id), std::move(l));
  }
  return p;
}

// Sets a line and a file for the second definition but no column, so positions made from these
// records are expected with std::nullopt as the column.
LocaleDuplicate duplicate(std::string_view tag, std::string key, std::uint64_t second_line) {
  LocaleDuplicate d;
  d.first_line = 1;
  d.second_line = second_line;
  d.second_file = std::string(tag) + ".ftl";
  d.locale = std::string(tag);
  d.key = std::move(key);
  return d;
}

std::vector<std::string> keys_of(const StatusReport& report) {
  std::vector<std::string> keys;
  for (const auto& k : report.keys) keys.push_back(k.key);
  return keys;
}

// Joins locale and key as "fr:menu", so one list comparison checks the owner, the key and the
// order together.
std::vector<std::string> extra_keys(const std::vector<ExtraEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& e : entries) keys.push_back(e.locale + ":" + e.key);
  return keys;
}

using Keys = std::vector<std::string>;

TEST(IndexSourceEntries, ValuesThenAttributesWithTheirMessagesPosition) {
  const LocaleSources en = locale("en", {message("menu", std::nullopt, 4, {{"title", text(" Menu ")}}),
                                         message("hi", Pattern{Text{"Hi "}, Variable{"name"}}, 7, {{"tip", {}}})});
  // The format stays at its IcuV2 default although the locale is Fluent; these patterns hold no
  // string literal, so the previews do not depend on it.
  const EntryIndex index = index_source_entries(en.messages);
  ASSERT_EQ(index.size(), 3u);
  const auto& title = index.entry(0).second;
  EXPECT_EQ(title.key, "menu.title");
  EXPECT_EQ(title.line, 4u);
  EXPECT_EQ(title.file, std::filesystem::path("en.ftl"));
  EXPECT_EQ(title.preview, "Menu");
  EXPECT_EQ(title.plain_text, "Menu");
  // " Menu " hashes like "Menu": surrounding white space is no difference, so a target that merely
  // pads the source text still counts as the same text.
  EXPECT_EQ(title.semantic_hash, semantic_hash(text("Menu")));
  EXPECT_FALSE(title.is_empty);
  const auto& hi = index.entry(1).second;
  EXPECT_EQ(hi.key, "hi");
  EXPECT_EQ(hi.preview, "Hi {$name}");
  // A variable leaves the pattern without plain text, yet it is not empty. The pattern of "tip"
  // below has no elements at all and is.
  EXPECT_EQ(hi.plain_text, std::nullopt);
  EXPECT_FALSE(hi.is_empty);
  EXPECT_EQ(index.entry(2).first, "hi.tip");
  EXPECT_TRUE(index.entry(2).second.is_empty);
}

TEST(ComputeLocaleStatus, PreviewsShowTheTextOfFluentLiterals) {
  // The raw string keeps the backslashes, so the literal holds the escaped form as written in a
  // Fluent file, and the preview has to decode it.
  const Pattern quoted{Text{"say "}, StringLiteral{R"(\"hi\")"}};
  CompiledProject p = project("en", {locale("en", {message("q", quoted, 1)}),
                                     locale("fr", {message("q", quoted, 1), message("x", quoted, 2)})});
  StatusReport r = compute_locale_status(p, {});
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_EQ(r.keys[0].preview, "say \"hi\"");
  ASSERT_EQ(r.locales.size(), 2u);
  ASSERT_EQ(r.locales[1].extra_entries.size(), 1u);
  EXPECT_EQ(r.locales[1].extra_entries[0].preview, "say \"hi\"");
  // A literal read from MessageFormat 2 holds its text already.
  for (auto& [id, sources] : p.locales) sources.source_format = SourceFormat::IcuV2;
  // Only the locales' own formats were switched; the project's source_format is still Fluent. The
  // undecoded preview therefore shows that decoding follows the format of the locale the entry
  // comes from.
  r = compute_locale_status(p, {});
  EXPECT_EQ(r.keys[0].preview, R"(say \"hi\")");
}

// In fr, "hello" and "welcome" differ from the source and are translated. "same" equals it after
// trimming, "blank" is white space and "menu.title" is identical, so these three are untranslated;
// "gone" and "menu.tip" have no entry. That gives 2 + 3 + 2 = 7. The source stands second in the
// project to show that its summary still comes first.
TEST(ComputeLocaleStatus, ClassifiesEveryKeyInEveryTarget) {
  const CompiledProject p = project(
      "en",
      {locale("fr",
              {message("hello", text("Bonjour"), 10), message("same", text("  Same \n"), 11),
               message("blank", text(" "), 12),
               message("menu", text("Menu FR"), 13, {{"title", text("Menu")}}),
               message("welcome", Pattern{Text{"Salut "}, Variable{"name"}}, 14), message("extra1", text("x"), 15)}),
       locale("en",
              {message("hello", text("Hello"), 1), message("same", text("Same"), 2), message("blank", text("Text"), 3),
               message("gone", text("Gone"), 4),
               message("menu", std::nullopt, 5, {{"title", text("Menu")}, {"tip", text("Tip")}}),
               message("welcome", Pattern{Text{"Hi "}, Variable{"name"}}, 6)}),
       locale("de", {})});
  const StatusReport r = compute_locale_status(p, {});

  EXPECT_EQ(r.source_locale, "en");
  EXPECT_EQ(r.target_locales, (Keys{"fr", "de"}));
  EXPECT_EQ(keys_of(r), (Keys{"hello", "same", "blank", "gone", "menu.title", "menu.tip", "welcome"}));
  EXPECT_EQ(r.total_keys, 7u);

  ASSERT_EQ(r.locales.size(), 3u);
  const LocaleSummary& en = r.locales[0];
  EXPECT_EQ(en.locale, "en");
  EXPECT_TRUE(en.is_source);
  EXPECT_EQ(en.total, 7u);
  EXPECT_EQ(en.translated, 7u);
  EXPECT_EQ(en.untranslated + en.missing + en.exempt + en.extra, 0u);

  const LocaleSummary& fr = r.locales[1];
  EXPECT_EQ(fr.locale, "fr");
  EXPECT_FALSE(fr.is_source);
  EXPECT_EQ(fr.total, 7u);
  EXPECT_EQ(fr.translated, 2u);
  EXPECT_EQ(fr.untranslated, 3u);
  EXPECT_EQ(fr.missing, 2u);
  EXPECT_EQ(fr.exempt, 0u);
  EXPECT_EQ(fr.untranslated_keys, (Keys{"same", "blank", "menu.title"}));
  EXPECT_EQ(fr.missing_keys, (Keys{"gone", "menu.tip"}));
  EXPECT_EQ(fr.extra, 2u);
  // "menu" is extra although the source has a message of that id: there it has no value, so the
  // source offers "menu.title" and "menu.tip" but no key "menu".
  EXPECT_EQ(extra_keys(fr.extra_entries), (Keys{"fr:menu", "fr:extra1"}));
  EXPECT_EQ(fr.extra_entries[0].preview, "Menu FR");
  EXPECT_EQ(fr.extra_entries[0].semantic_hash, semantic_hash(text("Menu FR")));
  EXPECT_EQ(fr.extra_entries[0].position, (SourcePosition{13, 1, "fr.ftl"}));

  const LocaleSummary& de = r.locales[2];
  EXPECT_EQ(de.missing, 7u);
  EXPECT_EQ(de.missing_keys, keys_of(r));

  EXPECT_EQ(r.translated, 2u);
  EXPECT_EQ(r.untranslated, 3u);
  // Two missing in fr plus all seven in de.
  EXPECT_EQ(r.missing, 9u);
  EXPECT_EQ(r.extra, 2u);
  EXPECT_EQ(r.exempt, 0u);
  EXPECT_EQ(extra_keys(r.extra_entries), (Keys{"fr:menu", "fr:extra1"}));

  const KeyStatus& hello = r.keys[0];
  EXPECT_EQ(hello.preview, "Hello");
  EXPECT_EQ(hello.semantic_hash, semantic_hash(text("Hello")));
  EXPECT_EQ(hello.position, (SourcePosition{1, 1, "en.ftl"}));
  EXPECT_FALSE(hello.exempt);
  ASSERT_EQ(hello.cells.size(), 2u);
  EXPECT_EQ(hello.cells.entry(0).first, "fr");
  EXPECT_EQ(hello.cells.entry(1).first, "de");
  const LocaleCell& translated = hello.cells.entry(0).second;
  EXPECT_EQ(translated.state, KeyState::Translated);
  EXPECT_EQ(translated.semantic_hash, semantic_hash(text("Bonjour")));
  EXPECT_EQ(translated.position, (SourcePosition{10, 1, "fr.ftl"}));
  const LocaleCell& missing = hello.cells.entry(1).second;
  EXPECT_EQ(missing.state, KeyState::Missing);
  EXPECT_EQ(missing.semantic_hash, std::nullopt);
  EXPECT_EQ(missing.position, std::nullopt);

  // An untranslated cell still carries the target's hash and position.
  const LocaleCell* blank = r.keys[2].cells.find("fr");
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->state, KeyState::Untranslated);
  EXPECT_EQ(blank->semantic_hash, semantic_hash(text(" ")));
  EXPECT_EQ(r.keys[4].cells.find("fr")->state, KeyState::Untranslated);
  EXPECT_EQ(r.keys[5].cells.find("fr")->state, KeyState::Missing);
}

// Target entries stand in another order than the source's, some are missing, and an attribute
// key equals a dotted message id: the later definition holds, at the first one's place.
TEST(ComputeLocaleStatus, TargetOrderAndRepeatedKeys) {
  const CompiledProject p = project(
      "en", {locale("en", {message("a", text("A"), 1, {{"b", text("B")}}), message("c", text("C"), 2),
                           message("d", text("D"), 3), message("e", text("E"), 4), message("a.b", text("AB"), 5)}),
             locale("fr", {message("e", text("E fr"), 10), message("a.b", text("B"), 11), message("c", text("C"), 12),
                           message("a", text("A fr"), 13, {{"b", text("B fr")}}), message("x", text("X"), 14)})});
  const StatusReport r = compute_locale_status(p, {});
  // The source's "a.b" is the attribute's row, holding the dotted message's pattern.
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"a", "a.b", "c", "d", "e"}));
  EXPECT_EQ(r.keys[1].semantic_hash, semantic_hash(text("AB")));
  EXPECT_EQ(r.keys[1].position, (SourcePosition{5, 1, "en.ftl"}));

  struct Case {
    std::string key;
    KeyState state;
    std::optional<std::uint64_t> line;
  };
  const std::vector<Case> cases = {
      {"a", KeyState::Translated, 13},  {"a.b", KeyState::Translated, 13}, {"c", KeyState::Untranslated, 12},
      {"d", KeyState::Missing, std::nullopt}, {"e", KeyState::Translated, 10},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].key);
    ASSERT_EQ(r.keys[i].key, cases[i].key);
    const LocaleCell* cell = r.keys[i].cells.find("fr");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->state, cases[i].state);
    // Flattens the optional position and its optional line into one value, so a missing cell
    // compares equal to the std::nullopt in its case.
    EXPECT_EQ(cell->position ? cell->position->line : std::nullopt, cases[i].line);
  }
  EXPECT_EQ(r.keys[1].cells.find("fr")->semantic_hash, semantic_hash(text("B fr")));
  EXPECT_EQ(extra_keys(r.locales[1].extra_entries), (Keys{"fr:x"}));
}

TEST(ComputeLocaleStatus, SourceLocaleNotConfigured) {
  // With no "en" locale there are no source keys, so nothing can be missing and each fr entry is
  // extra. "b" has no value and appears only through "b.u". The source summary is still present,
  // with zero counts.
  const CompiledProject p =
      project("en", {locale("fr", {message("a", text("A"), 1, {{"t", text("T")}}), message("b", std::nullopt, 2,
                                                                                              {{"u", text("U")}})})});
  const StatusReport r = compute_locale_status(p, {});
  EXPECT_EQ(r.total_keys, 0u);
  EXPECT_TRUE(r.keys.empty());
  ASSERT_EQ(r.locales.size(), 2u);
  EXPECT_TRUE(r.locales[0].is_source);
  EXPECT_EQ(r.locales[0].locale, "en");
  EXPECT_EQ(r.locales[0].total + r.locales[0].translated, 0u);
  EXPECT_EQ(r.locales[1].total, 0u);
  EXPECT_EQ(extra_keys(r.extra_entries), (Keys{"fr:a", "fr:a.t", "fr:b.u"}));
  EXPECT_EQ(r.extra, 3u);
}

TEST(ComputeLocaleStatus, OnlyTheSourceLocale) {
  // "pt_br" and "pt-BR" parse to the same locale id, so the one locale is recognised as the source
  // and does not turn up as a target of itself.
  const CompiledProject p = project("pt-BR", {locale("pt_br", {message("a", text("A"), 1)})});
  const StatusReport r = compute_locale_status(p, {});
  EXPECT_EQ(r.source_locale, "pt-BR");
  EXPECT_TRUE(r.target_locales.empty());
  ASSERT_EQ(r.locales.size(), 1u);
  EXPECT_EQ(r.locales[0].translated, 1u);
  ASSERT_EQ(r.keys.size(), 1u);
  EXPECT_TRUE(r.keys[0].cells.empty());
}

// The source text decides whether a key is exempt: "ok" matches the exact set and "brand" the
// lower-case one. "ph" contains a variable and so has no plain text to match, and "save" fails
// because "save!" must equal the whole text. In fr all four texts equal the source, which splits
// them into two exempt and two untranslated.
TEST(ComputeLocaleStatus, ExemptKeysByPlainText) {
  const CompiledProject p = project(
      "en", {locale("en", {message("ok", text("OK"), 1), message("brand", text("\u00c9cole"), 2),
                           message("ph", Pattern{Text{"OK"}, Variable{"x"}}, 3), message("save", text("Save"), 4)}),
             locale("fr", {message("ok", text("OK"), 1), message("brand", text(" \u00c9cole "), 2),
                           message("ph", Pattern{Text{"OK"}, Variable{"x"}}, 3), message("save", text("Save"), 4)}),
             locale("de", {message("ok", text(" "), 1), message("brand", text("Schule"), 2)})});
  StatusKeyFilter filter;
  filter.exact = {"OK"};
  filter.lowercase = {"\u00e9cole", "save!"};
  const StatusReport r = compute_locale_status(p, filter);

  std::vector<bool> exempt;
  for (const auto& k : r.keys) exempt.push_back(k.exempt);
  EXPECT_EQ(exempt, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(r.locales[0].exempt, 2u);
  EXPECT_EQ(r.locales[0].translated, 4u);

  const LocaleSummary& fr = r.locales[1];
  EXPECT_EQ(fr.exempt, 2u);
  EXPECT_EQ(fr.untranslated_keys, (Keys{"ph", "save"}));
  EXPECT_EQ(r.keys[1].cells.find("fr")->state, KeyState::Exempt);

  const LocaleSummary& de = r.locales[2];
  // Exemption excuses a target that repeats the source text, not one that is blank. "Schule"
  // differs from the source and counts as translated even though its key is exempt.
  EXPECT_EQ(de.exempt, 0u);
  EXPECT_EQ(de.untranslated_keys, (Keys{"ok"}));  // an empty translation of an exempt key
  EXPECT_EQ(de.translated, 1u);
  EXPECT_EQ(de.missing_keys, (Keys{"ph", "save"}));
  // Two from fr and none from de; the two in the source summary are left out of the sum.
  EXPECT_EQ(r.exempt, 2u);
  for (const auto& summary : r.locales) {
    if (summary.is_source) continue;  // the source counts every key as translated, exempt ones too
    EXPECT_EQ(summary.translated + summary.exempt + summary.untranslated + summary.missing, summary.total)
        << summary.locale;
  }
}

TEST(ComputeLocaleStatus, DuplicatesBySecondPosition) {
  // Duplicates come from the recorded list, not from the message map, which holds one message per
  // id. "zzz" has no entry in any locale, so its record is listed and counted but attached to no
  // key.
  const CompiledProject p = project(
      "en", {locale("en", {message("a", text("A"), 1), message("b", text("B"), 2)},
                    {duplicate("en", "a", 5), duplicate("en", "a", 9)}),
             locale("fr", {message("a", text("A fr"), 1)}, {duplicate("fr", "zzz", 4), duplicate("fr", "a", 3)})});
  const StatusReport r = compute_locale_status(p, {});

  const KeyStatus& a = r.keys[0];
  // Records of the source locale land on the key itself, those of a target on that target's cell,
  // matched by key and kept in record order.
  EXPECT_EQ(a.source_duplicates,
            (std::vector<SourcePosition>{{5, std::nullopt, "en.ftl"}, {9, std::nullopt, "en.ftl"}}));
  EXPECT_EQ(a.cells.find("fr")->duplicate_positions, (std::vector<SourcePosition>{{3, std::nullopt, "fr.ftl"}}));
  EXPECT_TRUE(r.keys[1].source_duplicates.empty());
  EXPECT_TRUE(r.keys[1].cells.find("fr")->duplicate_positions.empty());

  std::vector<std::string> records;
  for (const auto& d : r.duplicate_records) records.push_back(d.locale + ":" + d.key + ":" + std::to_string(*d.second_line));
  EXPECT_EQ(records, (Keys{"en:a:5", "en:a:9", "fr:zzz:4", "fr:a:3"}));
  EXPECT_EQ(r.duplicates, 4u);
  EXPECT_EQ(r.locales[0].duplicates, 2u);
  EXPECT_EQ(r.locales[0].duplicate_records.size(), 2u);
  EXPECT_EQ(r.locales[1].duplicates, 2u);
  EXPECT_EQ(r.locales[1].duplicate_records[0].key, "zzz");
}

// Catalogues of several thousand entries, each locale in a different shape: the status is made a
// slice of rows at a time across all locales, and must read as one pass per locale would.
TEST(ComputeLocaleStatus, LargeLocalesOfDifferentShapes) {
  constexpr int kKeys = 5000;
  const auto id = [](int i) { return "k" + std::to_string(i); };
  std::vector<Message> en;
  for (int i = 0; i < kKeys; ++i) en.push_back(message(id(i), text("en " + std::to_string(i)), i + 1));
  // de: every key, in reverse order; every third one still the source text.
  std::vector<Message> de;
  for (int i = kKeys - 1; i >= 0; --i) {
    de.push_back(message(id(i), text((i % 3 == 0 ? "en " : "de ") + std::to_string(i)), kKeys - i));
  }
  // fr: the even keys only, then extra keys the source lacks.
  std::vector<Message> fr;
  for (int i = 0; i < kKeys; i += 2) fr.push_back(message(id(i), text("fr " + std::to_string(i)), i + 1));
  for (int i = 0; i < 3000; ++i) fr.push_back(message("extra" + std::to_string(i), text("x"), kKeys + i));
  const StatusReport r = compute_locale_status(
      project("en", {locale("en", std::move(en)), locale("de", std::move(de)), locale("fr", std::move(fr))}), {});

  ASSERT_EQ(r.keys.size(), static_cast<std::size_t>(kKeys));
  for (int i = 0; i < kKeys; ++i) {
    const KeyStatus& key = r.keys[static_cast<std::size_t>(i)];
    ASSERT_EQ(key.key, id(i));
    ASSERT_EQ(key.cells.size(), 2u);
    // The size check above comes first because the lookups are dereferenced directly; a missing
    // key still has a cell, so both are found.
    const LocaleCell& de_cell = *key.cells.find("de");
    EXPECT_EQ(de_cell.state, i % 3 == 0 ? KeyState::Untranslated : KeyState::Translated) << i;
    EXPECT_EQ(de_cell.position->line, static_cast<std::uint64_t>(kKeys - i)) << i;
    const LocaleCell& fr_cell = *key.cells.find("fr");
    EXPECT_EQ(fr_cell.state, i % 2 == 0 ? KeyState::Translated : KeyState::Missing) << i;
    EXPECT_EQ(fr_cell.semantic_hash.has_value(), i % 2 == 0) << i;
  }
  ASSERT_EQ(r.locales.size(), 3u);
  // Counts the multiples of 3 from 0 to 4999, rounded up because 0 is one of them: 5002 / 3 =
  // 1667.
  EXPECT_EQ(r.locales[1].untranslated, static_cast<std::uint64_t>((kKeys + 2) / 3));
  EXPECT_EQ(r.locales[1].untranslated_keys.front(), "k0");
  EXPECT_EQ(r.locales[1].extra, 0u);
  EXPECT_EQ(r.locales[2].missing, static_cast<std::uint64_t>(kKeys / 2));
  // The odd keys are missing in source order, "k1" and then "k3".
  EXPECT_EQ(r.locales[2].missing_keys[1], "k3");
  ASSERT_EQ(r.extra_entries.size(), 3000u);
  EXPECT_EQ(r.extra_entries.front().key, "extra0");
  EXPECT_EQ(r.extra_entries.back().key, "extra2999");
  EXPECT_EQ(r.extra_entries.back().semantic_hash, semantic_hash(text("x")));
  EXPECT_EQ(r.extra, 3000u);
}

// "Ok" is not in the exact set and matches through its lower-case form, while "okay" shows that
// the whole text must match. The ideographic space U+3000 is trimmed like a plain one, leaving
// nothing to match. The lone byte 0xFF is not valid UTF-8 and simply finds no match.
TEST(KeyFilterMatches, TrimsThenTriesExactThenLowerCase) {
  StatusKeyFilter filter;
  filter.exact = {"OK", ""};
  filter.lowercase = {"ok", "\u00e9cole", "\u03bf\u03b4\u03bf\u03c2"};
  struct Case {
    const char* text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {" OK \n", true},
      {"Ok", true},
      {"\u00c9COLE", true},
      {"\u039f\u0394\u039f\u03a3", true},  // final sigma lowers to U+03C2
      {"", false},
      {"\u3000 ", false},
      {"okay", false},
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(key_filter_matches(filter, c.text), c.expected) << c.text;

  // Without lower-case forms the comparison respects case: the exact set is never folded to meet
  // the text.
  StatusKeyFilter exact_only;
  exact_only.exact = {"OK"};
  EXPECT_FALSE(key_filter_matches(exact_only, "ok"));
}

}  // namespace
}  // namespace lingrove
