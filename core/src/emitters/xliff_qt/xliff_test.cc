/*
 * Checks the parts of the bilingual files first, from white space, forbidden characters and ids to
 * inline pieces and unit plans, and then whole emitted files. The planning tests pass entries
 * through plan_xliff_units and hand the planned units to prepare_xliff_unit_content; the entries
 * must stay alive in between, since a plan holds spans and views into them. Ids come from one
 * XliffIds set per file, so within a test the order of calls decides which key keeps its name and
 * which gets a number. The whole-file tests build a small project, run an emitter, and compare the
 * result with golden files or with a second run that must read the same.
 */
#include "emitters/xliff_qt/xliff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "emitters/compact_diagnostics.h"
#include "emitters/test_projects.h"
#include "emitters/xliff_qt/qt_ts.h"
#include "emitters/xml_layout.h"

namespace lingrove {
namespace {

using namespace test_projects;

// Golden files of small projects: tests/data/emit/xliff_qt/<case>/<file>, the time as <TIME>.
// LINGROVE_UPDATE_GOLDEN=1 rewrites them.
void expect_golden(const std::string& name, const EmittedFile& file) {
  // The name may hold directories of its own, such as polish/xliff_v1/en.xlf, which is why the
  // rewriting branch creates the parent path first.
  const std::filesystem::path path = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit" / "xliff_qt" / name;
  const std::string actual = normalized(file.contents);
  // Any value of the variable counts, even an empty one, because only its presence is tested. The
  // function returns before the comparison, so a rewriting run passes whatever the emitters wrote;
  // the changed golden files have to be read as a diff afterwards.
  if (std::getenv("LINGROVE_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // Both sides are read and written in binary mode, so line endings count. A golden file that does
  // not exist reads as an empty string, and the comparison then fails for any output that is not
  // empty.
  std::ifstream in(path, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

// Returns a reference into `out`, which must therefore outlive every use of it. Files are looked
// up by their exact path, and the first match wins.
const EmittedFile& file_named(const TargetOutput& out, const std::string& name) {
  for (const EmittedFile& file : out.files) {
    if (file.path == name) return file;
  }
  // ADD_FAILURE marks the test as failed without ending it. A function that returns a value cannot
  // use the fatal assertions, so a static empty file is returned and the caller can go on with a
  // valid reference.
  ADD_FAILURE() << "no file " << name;
  static const EmittedFile none;
  return none;
}

// Every test uses the same target apart from format and comments, so a difference between two
// outputs comes from the format or the project and not from other settings.
TargetConfig xliff_target(TargetFormat format, bool comments = true) {
  TargetConfig t = target(format, "x");
  t.include_comments = comments;
  return t;
}

TEST(XliffWhiteSpace, PreserveWhereAReaderWouldChangeTheText) {
  // Each text is paired with whether it needs xml:space="preserve". The lengths place the deciding
  // characters: in "abcdefg  hijk" the two spaces stand at offsets 7 and 8, on both sides of an
  // eight-byte boundary, and in "abcdefghijklmno  q" at 15 and 16, across a sixteen-byte one. The
  // negative partner "abcdefghijklmno p" has a single space at offset 15, so a check that counts
  // one space twice at a block's edge would fail here.
  const std::pair<std::string_view, bool> cases[] = {
      {"", false},           {"plain", false},     {"a b", false},         {" lead", true},
      {"trail ", true},      {"two  spaces", true}, {"tab\there", true},   {"line\nbreak", true},
      {"cr\rhere", true},    {"\xC2\xA0nbsp", true}, {"ideographic\xE3\x80\x80", true},
      {"a\xE2\x80\x83" "b", false},  // an em space inside is one white-space character, not two spaces
      {" ", true},
      // Longer texts, with what counts on either side of an eight-byte boundary.
      {"a sentence of single spaces only", false}, {"abcdefg  hijk", true}, {"abcdefgh  ijk", true},
      {"abcdefghijklmno \tp", true},               {"abcdefghijklmnop\nq", true}, {"abcdefghijklmno p q", false},
      // Sixteen-byte blocks: a pair of spaces across a block's end, a single one there, and pairs,
      // tabs and carriage returns in the bytes after the last whole block.
      {"abcdefghijklmno  q", true}, {"abcdefghijklmno p", false}, {"abcdefghijklmnopqrstuvwxyz  ab", true},
      {"abcdefghijklmnopqrstuvwxyz\tab", true}, {"abcdefghijklmnopqrstuvwxyz a\rb", true},
      {"abcdefghijklmnopqrstuvwxyz a b c d", false},
  };
  for (const auto& [text, preserve] : cases) EXPECT_EQ(needs_space_preserve(text), preserve) << "'" << text << "'";

  using Pieces = std::vector<XliffMappedPiece>;
  // One placeholder stands in for any inline code. The checks below depend only on its position,
  // since it counts as a letter whatever its code says.
  const XliffMappedPlaceholder x{"1", "d1", "{$x}", "{$x}"};
  EXPECT_FALSE(segments_need_preserve(Pieces{x}));
  // Joined, this reads like "a x b": each space has a neighbour that is not white space, although
  // each text run taken alone ends or starts with one.
  EXPECT_FALSE(segments_need_preserve(Pieces{std::string("a "), x, std::string(" b")}));
  EXPECT_FALSE(segments_need_preserve(Pieces{x, std::string(" b")}));  // the placeholder is no space
  // The last run is a single space after the placeholder, so the joined content ends in white
  // space even though no two spaces meet.
  EXPECT_TRUE(segments_need_preserve(Pieces{std::string("a "), x, std::string(" ")}));
  EXPECT_TRUE(segments_need_preserve(Pieces{std::string("a "), std::string(" b")}));  // joined: two spaces
  EXPECT_FALSE(segments_need_preserve(Pieces{}));
}

TEST(XmlForbidden, FoundAtAnyOffsetPastLongRuns) {
  // The run is 24 bytes long: sixteen letters, then tab, line feed and carriage return, the three
  // control characters below U+0020 that XML 1.0 allows, then a two-byte and a three-byte
  // character. U+FFFD ends in the byte BD, right before the forbidden U+FFFE (BE) and U+FFFF (BF),
  // so the last byte has to be looked at to tell them apart.
  const std::string run = "abcdefghijklmnop\t\n\r\xC3\xA9\xEF\xBF\xBD";  // allowed, U+FFFD included
  // Three runs make 72 allowed bytes, so nothing may be reported at any of the places where the
  // run repeats.
  EXPECT_FALSE(find_xml_forbidden(run + run + run).has_value());
  const std::pair<std::string, char32_t> marks[] = {{"\x01", 1}, {"\x1F", 0x1F}, {"\x0B", 0x0B},
                                                    {"\xEF\xBF\xBE", 0xFFFE}, {"\xEF\xBF\xBF", 0xFFFF}};
  for (const auto& [mark, code_point] : marks) {
    // The mark goes in at offsets 0 to 19. At 19 the text before it ends with the carriage return,
    // just ahead of the two-byte character, so the cut never splits a character and the mark is
    // the only thing to find.
    for (std::size_t at = 0; at < 20; ++at) {
      const std::string text = run.substr(0, at) + mark + run;
      // The result is given in bytes for offset and length, but as a code point for the character:
      // U+FFFE at offset 7 gives offset 7, length 3 and 0xFFFE.
      const std::optional<XmlForbiddenChar> found = find_xml_forbidden(text);
      ASSERT_TRUE(found.has_value()) << at;
      EXPECT_EQ(found->offset, at);
      EXPECT_EQ(found->length, mark.size());
      EXPECT_EQ(found->code_point, code_point);
      // The second argument is the offset to search from. Starting at offset plus length steps
      // over the character just found, which is how a caller can go through several of them; here
      // only allowed text is left.
      EXPECT_FALSE(find_xml_forbidden(text, at + mark.size()).has_value());
    }
  }
}

TEST(XliffIds, UniqueWithinTheFile) {
  XliffIds ids;
  // The space becomes "_", so this key takes the id that the next key has by nature. The key that
  // comes first wins, and "a_b" has to move on to "a_b_2" although it needed no change itself.
  EXPECT_EQ(xliff_unique_id("a b", ids), "a_b");
  EXPECT_EQ(xliff_unique_id("a_b", ids), "a_b_2");
  // The accented letter is two bytes but one character, and gives one "_". The emoji at the end of
  // this test is four bytes and also gives one, so with the "!" after it the id is "__".
  EXPECT_EQ(xliff_unique_id("caf\xC3\xA9", ids), "caf_");
  // An empty key would make an empty id and falls back to "unit". The key "!" does not: its
  // replacement "_" is left, so it is an id already.
  EXPECT_EQ(xliff_unique_id("", ids), "unit");
  EXPECT_EQ(xliff_unique_id("", ids), "unit_2");
  EXPECT_EQ(xliff_unique_id("!", ids), "_");
  // The key "x_2" is taken before "x" is ever repeated. The first "x" is free and keeps its name;
  // the second tries x_2, finds it taken and gets x_3, so a numbered id never collides with a key
  // that happens to look like one.
  EXPECT_EQ(xliff_unique_id("x_2", ids), "x_2");
  EXPECT_EQ(xliff_unique_id("x", ids), "x");
  EXPECT_EQ(xliff_unique_id("x", ids), "x_3");  // x_2 is a key of its own
  EXPECT_EQ(xliff_unique_id("ok-1.2:z", ids), "ok-1.2:z");
  EXPECT_EQ(xliff_unique_id("\xF0\x9F\x98\x80!", ids), "__");
}

// Every byte at every place of keys around the lengths the id check reads at once: a key is
// kept as it is only when each of its bytes may stand in an id.
TEST(XliffIds, EachByteOfAKeyIsCheckedAtEveryPlace) {
  // Both ends of each allowed range are here, together with the four signs an id may hold.
  const std::string_view allowed = "azAZ09-.:_";
  // Most of these bytes are direct neighbours of an allowed range: "/" comes before "0", "@"
  // before "A", "[" after "Z", "`" before "a" and "{" after "z". A range check that is off by one
  // accepts one of them. The length 14 is given because the last byte is a zero, where a view made
  // from the plain literal would end.
  const std::string_view refused = std::string_view("/@[`{ ,;!\x80\xFF\x7F\x01\0", 14);
  // Lengths up to 40 cover keys shorter than, equal to and longer than several machine words, and
  // every position in them, so a byte in the tail after the last whole word is tested like one at
  // the front.
  for (std::size_t length = 1; length <= 40; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (const std::string_view bytes : {allowed, refused}) {
        for (const char c : bytes) {
          std::string key(length, 'k');
          key[at] = c;
          // A new set for each key keeps numbers out of the result; with a shared one, the many
          // keys that become the same id would come back as _2, _3 and so on.
          XliffIds ids;
          std::string expected;
          // The expected id comes from the replacing function, so the quick check for valid keys
          // and the replacement are held to the same list of characters: a key the check lets
          // through must be one that the replacement would leave alone.
          push_xliff_id_chars(key, expected);
          ASSERT_EQ(xliff_unique_id(key, ids), expected) << length << " " << at << " " << static_cast<int>(c);
        }
      }
    }
  }
}

// Keys looked at a few units ahead are taken as if they were not: the same bytes elsewhere, or
// more keys ahead than are remembered, give the same ids.
TEST(XliffIds, KeysFetchedAheadAreTakenAlike) {
  // Taken in order these give a, b, a_2, c, d, e, a_3, f, b_2, b_3. The key "b_2" near the end
  // takes the number that the last "b" would have had.
  const std::vector<std::string> keys = {"a", "b", "a", "c", "d", "e", "a", "f", "b_2", "b"};
  // The set without any fetching gives the expected ids, so the test states only that fetching
  // ahead changes nothing.
  XliffIds plain;
  std::vector<std::string> expected;
  for (const std::string& key : keys) expected.emplace_back(xliff_unique_id(key, plain));
  // The set remembers the last four prefetched bases. Key i is taken right after key i + distance
  // is fetched, so up to a distance of 3 its hash is still remembered; from 4 on it has been
  // overwritten, except near the end where no more keys are fetched. A distance of 12 exceeds the
  // ten keys and fetches all of them before the loop.
  for (const std::size_t distance : {1, 3, 4, 6, 8, 9, 12}) {
    XliffIds ids;
    // prefetch returns at once while the table has no slots, so the set is given room before the
    // first key is fetched ahead.
    ids.reserve(64);
    // Equal text at other addresses. Remembered hashes are matched by pointer and size, not by
    // content, so a copy is not recognised and is hashed again, with the same result.
    std::vector<std::string> copies(keys.begin(), keys.end());
    for (std::size_t i = 0; i < distance && i < keys.size(); ++i) ids.prefetch(keys[i]);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i + distance < keys.size()) ids.prefetch(keys[i + distance]);
      // Odd units take a copy of the key, at other bytes than those fetched.
      const std::string_view id = i % 2 == 0 ? xliff_unique_id(keys[i], ids) : xliff_unique_id(copies[i], ids);
      EXPECT_EQ(id, expected[i]) << distance << " " << i;
    }
  }
}

TEST(XliffIds, IdsOfALargeFileStayValidAndUnique) {
  // Enough copied ids that they fill several blocks of storage, each asked for twice; the first
  // ids must still read as given once the later ones are made.
  XliffIds ids;
  std::vector<std::string_view> first;
  std::vector<std::string_view> second;
  // Two ids per key make 40,000 in all, so the set has to grow many times while the views given
  // out earlier are still in use.
  constexpr int kIds = 20'000;
  for (int i = 0; i < kIds; ++i) {
    // The key is a local string that is gone at the end of each pass. It is a valid id as it
    // stands, but the returned views are read after the loop and must therefore point to bytes the
    // set owns, not to the key.
    const std::string key = "screen" + std::to_string(i / 100) + "-item" + std::to_string(i) + ".other";
    first.push_back(xliff_unique_id(key, ids));
    second.push_back(xliff_unique_id(key, ids));
  }
  for (int i = 0; i < kIds; ++i) {
    // The keys are made again instead of being stored, so the ids are compared with text that
    // shares no memory with them.
    const std::string key = "screen" + std::to_string(i / 100) + "-item" + std::to_string(i) + ".other";
    ASSERT_EQ(first[i], key) << i;
    ASSERT_EQ(second[i], key + "_2") << i;
  }
  // An id is a view and needs its bytes in one piece, so this one of 100,000 bytes must fit into a
  // single block of storage.
  EXPECT_EQ(xliff_unique_id(std::string(100'000, 'k'), ids), std::string(100'000, 'k'));
  // The first key was asked for twice at the start of the loop. After all the other ids its next
  // number is still 3, so growing the table loses neither the id nor its count.
  EXPECT_EQ(xliff_unique_id("screen0-item0.other", ids), "screen0-item0.other_3");
}

TEST(XliffInline, PiecesOfEachElement) {
  const TargetConfig t = xliff_target(TargetFormat::XliffV21);
  const FlatEntry e = entry("k");
  std::vector<Diagnostic> d;
  // String and number literals are known text and join the run before them, giving "ab3". The
  // opening markup and the empty text at the end add no piece at all.
  Pattern p{text("a"), PatternElement{StringLiteral{"b"}}, PatternElement{NumberLiteral{"3"}}, var("n"),
            call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}}), call_el("NOW"),
            PatternElement{MessageReference{"m", std::string("attr")}}, PatternElement{TermReference{"brand", {}, {}}},
            markup("b", MarkupKind::Open), text("")};
  const std::vector<XliffPiece> pieces = build_xliff_segments({p, {}, {}}, e, "en", t, d);
  // A placeholder starts with the key by which source and translation are matched. For a function
  // call the second string is the whole call with its options and the third only the variable it
  // formats; NOW has no argument, and "value" takes that place. The attribute of the message
  // reference appears in none of its strings.
  const std::vector<XliffPiece> expected = {
      std::string("ab3"),
      XliffPlaceholder{"var:n", "{$n}", "{$n}"},
      XliffPlaceholder{"fn:NUMBER:n", "{NUMBER($n, style: \"percent\")}", "{$n}"},
      XliffPlaceholder{"fn:NOW:value", "{NOW()}", "{$value}"},
      XliffPlaceholder{"ref:m", "{m}", "{m}"},
      XliffPlaceholder{"ref:brand", "{brand}", "{brand}"},
  };
  EXPECT_EQ(pieces, expected);
  // Only the two calls warn, in pattern order. Variables and references are placeholders as well,
  // but produce no warning.
  EXPECT_EQ(summaries(d), (std::vector<std::string>{
                              "W010 k: function 'NUMBER()' in 'k' is emitted as an opaque XLIFF <ph> placeholder",
                              "W010 k: function 'NOW()' in 'k' is emitted as an opaque XLIFF <ph> placeholder"}));

  // Arguments are rendered by the same rules as the outer expression, so a call inside a call
  // comes out in full.
  EXPECT_EQ(render_xliff_equiv(FunctionCall{"F", {var_expr("a"), num_expr("1"), Expression{call("G", {var_expr("b")})}}, {}}),
            "F($a, 1, G($b))");
  // Written as an expression, a term keeps its leading "-" and its attribute, while the
  // placeholder for a term above shows the bare name in braces.
  EXPECT_EQ(render_xliff_equiv(Expression{TermReference{"t", std::string("x"), {}}}), "-t.x");
  EXPECT_EQ(render_xliff_equiv(Expression{MessageReference{"m", std::nullopt}}), "m");

  // A select without default or "other" renders its last variant, after the warning.
  d.clear();
  Pattern s{select(var_expr("g"), {variant("male", {text("he")}), variant("female", {text("she")})})};
  // The pattern goes straight to the inline step without a plan, so even a select at the top level
  // is treated as an inner one and is not split into units.
  EXPECT_EQ(build_xliff_segments({s, {}, {}}, e, "en", t, d), std::vector<XliffPiece>{std::string("she")});
  EXPECT_EQ(summaries(d), (std::vector<std::string>{"W009 k: nested or inline select expression in 'k' cannot be "
                                                    "represented in XLIFF 2.1 (.xlf); using default variant"}));
}

TEST(XliffUnitContent, PlaceholdersNumberedAcrossSourceAndTarget) {
  const TargetConfig t = xliff_target(TargetFormat::XliffV2);
  FlatEntry s = entry("k");
  // The source uses one variable twice, and the translation below uses it once and adds another,
  // so the unit has a shared placeholder, one missing from the translation and one missing from
  // the source.
  s.pattern = {var("n"), text(" and "), var("n")};
  FlatEntry tr = entry("k");
  tr.pattern = {var("n"), text(" / "), var("m")};
  XliffIds ids;
  XliffEntryPlan plan;
  plan_xliff_units(s, &tr, false, t, ids, plan);
  ASSERT_EQ(plan.units.size(), 1u);
  std::vector<Diagnostic> d;
  const XliffUnitContent c = prepare_xliff_unit_content(plan.units[0], s, &tr, false, "de", t, d);
  // The two uses of $n are separate placeholders with ids 1 and 2, but have the same code and so
  // share the data entry d1.
  const std::vector<XliffMappedPiece> source = {XliffMappedPlaceholder{"1", "d1", "{$n}", "{$n}"}, std::string(" and "),
                                                XliffMappedPlaceholder{"2", "d1", "{$n}", "{$n}"}};
  // The first $n of the translation is paired with the first of the source and gets id 1. $m has
  // no partner, so it takes the next number after those of the source, 3, and its new code becomes
  // d2.
  const std::vector<XliffMappedPiece> target = {XliffMappedPlaceholder{"1", "d1", "{$n}", "{$n}"}, std::string(" / "),
                                                XliffMappedPlaceholder{"3", "d2", "{$m}", "{$m}"}};
  EXPECT_EQ(c.source, source);
  EXPECT_EQ(c.target, target);
  EXPECT_EQ(c.data, (std::vector<std::pair<std::string, std::string>>{{"d1", "{$n}"}, {"d2", "{$m}"}}));
}

TEST(XliffPlan, PolishTargetGroupAndSharedIds) {
  const TargetConfig t = xliff_target(TargetFormat::XliffV1);
  FlatEntry s = entry("files");
  s.comment = "source note";
  s.pattern = {text("You have "),
               select(var_expr("n"), {variant("one", {text("one file")}), default_variant("other", {text("files")})})};
  // Polish has four plural forms where the source has two, so the units have to follow the
  // translation's variants and not the source's.
  FlatEntry pl = entry("files");
  pl.pattern = {text("Masz "), select(var_expr("n"), {variant("one", {text("1")}), variant("few", {text("2")}),
                                                      variant("many", {text("5")}), default_variant("other", {text("x")})})};
  XliffIds ids;
  XliffEntryPlan plan;
  plan_xliff_units(s, &pl, false, t, ids, plan);
  ASSERT_TRUE(plan.is_group);
  EXPECT_EQ(plan.group_id, "files");
  // The source comment stands once on the group. The units inside carry no note, as checked in the
  // loop below, so it is not repeated four times.
  EXPECT_EQ(plan.group_note, std::optional<std::string_view>("source note"));
  ASSERT_EQ(plan.units.size(), 4u);
  std::vector<Diagnostic> d;
  // The source has no "few" or "many" variant, so those units show its default text, "files". The
  // text before the select is spliced in front of each variant and merged with it, which leaves a
  // single text piece.
  const std::string expected_sources[] = {"You have one file", "You have files", "You have files", "You have files"};
  const std::string expected_ids[] = {"files.one", "files.few", "files.many", "files.other"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(plan.units[i].id, expected_ids[i]);
    EXPECT_FALSE(plan.units[i].note.has_value());
    const XliffUnitContent c = prepare_xliff_unit_content(plan.units[i], s, &pl, false, "pl", t, d);
    EXPECT_EQ(c.source, std::vector<XliffMappedPiece>{expected_sources[i]}) << i;
  }
  // The select has been split into units completely, so nothing was lost and no warning may
  // appear.
  EXPECT_TRUE(d.empty());

  // Group and unit ids share the file's set: a later message "files.one" moves on.
  FlatEntry later = entry("files.one");
  later.pattern = {text("z")};
  plan_xliff_units(later, nullptr, false, t, ids, plan);
  // The group's first unit has already taken "files.one", so the message whose own key that is
  // gets the number. The plan is the one used for the group before; its old units must not show
  // through.
  EXPECT_EQ(plan.units[0].id, "files.one_2");
}

TEST(XliffPlan, TargetWithoutSelectKeepsTheSourceSelectAndDropsItsWarning) {
  const TargetConfig t = xliff_target(TargetFormat::XliffV1);
  FlatEntry s = entry("k");
  s.pattern = {select(var_expr("n"), {variant("one", {text("one")}), default_variant("other", {text("many")})})};
  FlatEntry tr = entry("k");
  tr.pattern = {text("viele")};
  XliffIds ids;
  XliffEntryPlan plan;
  plan_xliff_units(s, &tr, false, t, ids, plan);
  // The translation is one plain text and gives nothing to split by, so the plan is a single unit
  // and the select of the source has to be rendered inline.
  ASSERT_FALSE(plan.is_group);
  std::vector<Diagnostic> d;
  const XliffUnitContent c = prepare_xliff_unit_content(plan.units[0], s, &tr, false, "de", t, d);
  // The inline source falls back to its default variant "many". That would normally warn, but with
  // a translation beside it the warning is left out, since the source locale's own file deals with
  // it.
  EXPECT_EQ(c.source, std::vector<XliffMappedPiece>{std::string("many")});
  EXPECT_TRUE(d.empty());
  // Without a translation the source's warning is kept.
  plan_xliff_units(s, nullptr, false, t, ids, plan);
  // With no translation to follow, the variants of the source decide, and the same entry now
  // becomes a group.
  ASSERT_TRUE(plan.is_group);
  XliffEntryPlan single;
  FlatEntry nested = entry("j");
  nested.pattern = {text("a "), s.pattern[0]};
  // A select after text is still the first top-level select: a group again.
  plan_xliff_units(nested, nullptr, true, t, ids, single);
  EXPECT_TRUE(single.is_group);
}

// Each message brings one difficulty: two keys that become the same id, white space at both ends,
// a repeated variable against a different one, two plural forms against four, a control character
// that XML 1.0 does not allow, a message only the source has and one only Polish has. The literal
// "ring\x07" is closed before "bell" because b and e are hexadecimal digits and would be read as
// part of the escape.
CompiledProject part_examples() {
  return project(
      "en",
      {locale("en", {message("a b", Pattern{text("spaced")}, {}, std::string("A comment")),
                     message("a_b", Pattern{text(" lead and trail ")}),
                     message("caf\xC3\xA9", Pattern{var("n"), text(" & "), var("n")}),
                     message("files", Pattern{select(var_expr("n"), {variant("one", {text("one file")}),
                                                                     default_variant("other", {var("n"), text(" files")})})},
                             {}, std::string("Files -- count")),
                     message("bell", Pattern{text("ring\x07" "bell")}),
                     message("gone", Pattern{text("missing in pl")})}),
       locale("pl", {message("a b", Pattern{text("spacja")}, {}, std::string("Polish comment")),
                     message("a_b", Pattern{text("x")}),
                     message("caf\xC3\xA9", Pattern{var("n"), text(" / "), var("m")}),
                     message("files", Pattern{select(var_expr("n"), {variant("one", {text("plik")}),
                                                                     variant("few", {var("n"), text(" pliki")}),
                                                                     variant("many", {var("n"), text(" plik\xC3\xB3w")}),
                                                                     default_variant("other", {var("n"), text(" pliku")})})}),
                     message("bell", Pattern{text("dzwo\x07nek")}),
                     message("only-pl", Pattern{text("tylko")})})});
}

TEST(EmitXliff, GoldenFilesOfThePolishProject) {
  const CompiledProject p = part_examples();
  const Result<TargetOutput> v1 = emit_xliff_v1(p, xliff_target(TargetFormat::XliffV1));
  ASSERT_TRUE(v1.ok());
  EXPECT_EQ(v1->format, TargetFormat::XliffV1);
  expect_golden("polish/xliff_v1/en.xlf", file_named(*v1, "en.xlf"));
  expect_golden("polish/xliff_v1/pl.xlf", file_named(*v1, "pl.xlf"));
  // The warnings are joined to one text with a line each, so their wording and their order across
  // both files are held by a golden file as well.
  std::string warnings;
  for (const Diagnostic& d : v1->diagnostics) warnings += d.display() + "\n";
  expect_golden("polish/xliff_v1/diagnostics.txt", EmittedFile{"", warnings});
  // The three versions share one emitter, and each has its own directory of golden files named
  // after its format. Comments are switched off here and on for version 1, so both settings are
  // covered by this project.
  for (const auto& [format, version] : {std::pair{TargetFormat::XliffV2, "2.0"}, std::pair{TargetFormat::XliffV21, "2.1"},
                                        std::pair{TargetFormat::XliffV22, "2.2"}}) {
    const Result<TargetOutput> v2 = emit_xliff2(p, xliff_target(format, false), version, format);
    ASSERT_TRUE(v2.ok());
    EXPECT_EQ(v2->format, format);
    const std::string dir = "polish/" + std::string(target_format_name(format)) + "/";
    expect_golden(dir + "en.xlf", file_named(*v2, "en.xlf"));
    expect_golden(dir + "pl.xlf", file_named(*v2, "pl.xlf"));
  }
}

// Source and translation number their placeholders alike: the n-th of a key shares its id, one
// data id per distinct code; units with many placeholders are numbered the same way.
CompiledProject numbering_examples() {
  // Makes the element for NUMBER on one variable. Options are part of the rendered call, so calls
  // with different options have different codes.
  const auto number = [](const std::string& name, std::vector<std::pair<std::string, Expression>> options = {}) {
    return call_el("NUMBER", {var_expr(name)}, std::move(options));
  };
  // English has v1 to v40 in order, German v40 down to v1, so nearly every placeholder stands at
  // another place than its partner and pairing by position would give wrong ids.
  Pattern many_en;
  Pattern many_de;
  for (int i = 1; i <= 40; ++i) {
    many_en.push_back(var("v" + std::to_string(i)));
    many_en.push_back(text(" "));
    many_de.push_back(var("v" + std::to_string(41 - i)));
  }
  // A second v1 in the German text has no partner, because the source uses v1 once. It needs a
  // number of its own after the 40 of the source.
  many_de.push_back(text(" "));
  many_de.push_back(var("v1"));
  // A smaller unit for the other way of numbering: 10 placeholders in the source and 20 in the
  // translation make 30, while the unit above has 40 and 41, which make 81.
  Pattern ten_en;
  Pattern ten_de;
  for (int i = 1; i <= 10; ++i) {
    ten_en.push_back(var("w" + std::to_string(i)));
    ten_en.push_back(text("-"));
    // Each variable comes twice in a row in German. The first use shares the id of the source's
    // only one, and the second gets a new number.
    ten_de.push_back(var("w" + std::to_string(11 - i)));
    ten_de.push_back(var("w" + std::to_string(11 - i)));
  }
  // In "swap" $a is 1 and $b is 2 in the source, so the German text starts with id 2. In "more"
  // the first $a is 1 and the two further ones are new. "same" drops one of two equal calls, and
  // "added" has a placeholder only in the translation.
  return project(
      "en",
      {locale("en", {message("swap", Pattern{var("a"), text(" and "), var("b")}),
                     message("more", Pattern{var("a"), text("!")}),
                     message("same", Pattern{number("a"), text(" or "), number("a")}),
                     message("added", Pattern{text("plain")}),
                     message("opts", Pattern{number("n", {{"minimumFractionDigits", num_expr("2")}}), text(" left")}),
                     message("many", many_en),
                     message("ten", ten_en)}),
       locale("de", {message("swap", Pattern{var("b"), text(" und "), var("a")}),
                     message("more", Pattern{var("a"), text(" "), var("a"), text(" "), var("a")}),
                     message("same", Pattern{number("a")}),
                     message("added", Pattern{var("z")}),
                     message("opts", Pattern{number("n", {{"minimumFractionDigits", num_expr("2")}})}),
                     message("many", many_de),
                     message("ten", ten_de)})});
}

TEST(EmitXliff, PlaceholderNumberingOfSourceAndTarget) {
  const CompiledProject p = numbering_examples();
  const Result<TargetOutput> v1 = emit_xliff_v1(p, xliff_target(TargetFormat::XliffV1));
  ASSERT_TRUE(v1.ok());
  expect_golden("numbering/xliff_v1/de.xlf", file_named(*v1, "de.xlf"));
  const Result<TargetOutput> v2 = emit_xliff2(p, xliff_target(TargetFormat::XliffV2), "2.0", TargetFormat::XliffV2);
  ASSERT_TRUE(v2.ok());
  expect_golden("numbering/xliff_v2/en.xlf", file_named(*v2, "en.xlf"));
  expect_golden("numbering/xliff_v2/de.xlf", file_named(*v2, "de.xlf"));
  // One warning per function call of the source locale's file and of each translation.
  EXPECT_EQ(v2->diagnostics.size(), 5u);
}

// A unit with more placeholders than are numbered by looking along it is written the other way;
// its warnings are reported once whichever way it goes, also when the placeholders past the limit
// stand in the variant a select or match is written as. Each case's source file and translation
// warn alike, in pattern order; the list is the same kept in full or compact.
TEST(EmitXliff, UnitsAroundTheNumberingLimitWarnOnce) {
  // Each variable has a name of its own, so `count` is also the number of different placeholder
  // keys.
  const auto vars = [](int count) {
    Pattern pattern;
    for (int i = 0; i < count; ++i) {
      pattern.push_back(var("v" + std::to_string(i)));
      pattern.push_back(text(" "));
    }
    return pattern;
  };
  const auto number = [] { return call_el("NUMBER", {var_expr("n")}); };
  // Joins two patterns. Both come in by value, so the elements can be moved without touching the
  // caller's patterns.
  const auto with = [](Pattern pattern, Pattern more) {
    for (PatternElement& element : more) pattern.push_back(std::move(element));
    return pattern;
  };
  // The call under test sits in the fallback variant, the one with "*" for both selectors, so it
  // is reached only after the match itself has been reported. That gives the order kMatch,
  // kFunction in the cases below.
  const auto fallback_of = [](Pattern value) {
    return match({var_expr("a"), var_expr("b")},
                 {match_variant({"x", "y"}, Pattern{text("other")}), match_variant({"*", "*"}, std::move(value), true)});
  };
  const auto inline_select = [](Pattern value) {
    return select(var_expr("g"), {variant("x", Pattern{text("x")}), default_variant("other", std::move(value))});
  };
  enum Warning { kFunction, kMatch, kSelect };
  struct Case {
    std::string name;
    Pattern pattern;
    std::vector<Warning> warnings;
  };
  // The limit is 32 placeholders per unit. In the source file, 31 variables and a call reach it
  // and 32 and a call pass it. A translation's file counts both sides: 15 and a call make 16 + 16
  // = 32, one variable more makes 34. In the match cases the variant adds two, so 30 + 2 = 32 and
  // 31 + 2 = 33. "function-first" has its call before the limit is reached, where a unit that is
  // started one way and finished the other would report it twice.
  const std::vector<Case> cases = {
      // A source file numbers the source's placeholders, a translation's file both patterns'.
      {"at-limit", with(vars(31), {number()}), {kFunction}},
      {"over-limit", with(vars(32), {number()}), {kFunction}},
      {"translation-at-limit", with(vars(15), {number()}), {kFunction}},
      {"translation-over-limit", with(vars(16), {number()}), {kFunction}},
      {"function-first", with(Pattern{number()}, vars(40)), {kFunction}},
      {"match-at-limit", with(vars(30), {fallback_of(Pattern{number(), var("w")})}), {kMatch, kFunction}},
      {"match-over-limit", with(vars(31), {fallback_of(Pattern{number(), var("w")})}), {kMatch, kFunction}},
      // The first select makes a group; the second is written as its default variant.
      {"select-over-limit",
       with(Pattern{inline_select(Pattern{text("a")})}, {text(" "), inline_select(with(vars(33), {number()}))}),
       {kSelect, kFunction}},
  };
  for (const TargetFormat format : {TargetFormat::XliffV1, TargetFormat::XliffV2}) {
    const TargetConfig t = xliff_target(format);
    const std::string display(target_format_display_name(format));
    for (const Case& c : cases) {
      // Both locales have the very same pattern, so the two files must produce equal warnings and
      // the expected list is simply the case's list repeated.
      const CompiledProject p = project("en", {locale("en", {message("k", c.pattern)}), locale("de", {message("k", c.pattern)})});
      std::vector<std::string> expected;
      // The group of the select case has one unit per variant of the first select.
      const int units = c.name == "select-over-limit" ? 2 : 1;
      // The order is by file, then by unit, then by place in the pattern. The select case gives 2
      // files with 2 units and 2 warnings each, 8 in all; each other case gives its own list
      // twice.
      for (int file = 0; file < 2; ++file) {
        for (int unit = 0; unit < units; ++unit) {
          for (const Warning w : c.warnings) {
            switch (w) {
              case kFunction:
                expected.push_back("W010 k: function 'NUMBER()' in 'k' is emitted as an opaque XLIFF <ph> placeholder");
                break;
              case kMatch:
                expected.push_back("W015 k: multi-selector '.match' expression in 'k' is not supported natively by " +
                                   display + "; using fallback variant");
                break;
              case kSelect:
                expected.push_back("W009 k: nested or inline select expression in 'k' cannot be represented in " +
                                   display + "; using default variant");
                break;
            }
          }
        }
      }
      // One function runs the format under test on the same project, so the full and the compact
      // run differ only in how diagnostics are kept.
      const auto emit = [&] {
        return format == TargetFormat::XliffV1 ? emit_xliff_v1(p, t) : emit_xliff2(p, t, "2.0", format);
      };
      const Result<TargetOutput> full = emit();
      ASSERT_TRUE(full.ok());
      EXPECT_EQ(summaries(full->diagnostics), expected) << display << " " << c.name;
      // Declared outside the block because it is compared after the scope has ended.
      DiagnosticList listed;
      {
        const CompactDiagnosticsScope scope(listed);
        const Result<TargetOutput> compact = emit();
        ASSERT_TRUE(compact.ok());
        // The diagnostics that the result still carries are added at the end, so `listed` has the
        // complete list whichever way they were handed over.
        listed.append(compact->diagnostics);
        // The way warnings are kept must not change the text of any file. The files are compared
        // by place, as both runs list the locales in the same order.
        for (std::size_t f = 0; f < full->files.size(); ++f) {
          EXPECT_EQ(normalized(compact->files[f].contents), normalized(full->files[f].contents)) << c.name;
        }
      }
      EXPECT_TRUE(listed == full->diagnostics) << display << " " << c.name;
    }
  }
}

TEST(EmitXliff, EmptyLocaleAndMissingSource) {
  // The source locale is there but has no messages, and the only message exists in German alone.
  // This differs from a source locale that is not in the project, which comes further down.
  const CompiledProject p = project("en", {locale("en", {}), locale("de", {message("x", Pattern{text("nur")})})});
  const Result<TargetOutput> v2 = emit_xliff2(p, xliff_target(TargetFormat::XliffV2), "2.0", TargetFormat::XliffV2);
  ASSERT_TRUE(v2.ok());
  expect_golden("empty/xliff_v2/en.xlf", file_named(*v2, "en.xlf"));
  const Result<TargetOutput> v1 = emit_xliff_v1(p, xliff_target(TargetFormat::XliffV1));
  ASSERT_TRUE(v1.ok());
  expect_golden("empty/xliff_v1/en.xlf", file_named(*v1, "en.xlf"));
  // A locale-only message is its own source and target.
  EXPECT_NE(file_named(*v2, "de.xlf").contents.find("<source>nur</source>\n        <target>nur</target>"),
            std::string::npos);

  // No compiled source locale: every file lists its own entries, translated.
  const CompiledProject q = project("fr", {locale("de", {message("x", Pattern{text("nur")})})});
  // The project names "fr" as its source but has no entries for it, and this must still succeed
  // instead of being an error.
  const Result<TargetOutput> only = emit_xliff_v1(q, xliff_target(TargetFormat::XliffV1));
  ASSERT_TRUE(only.ok());
  const std::string& de = file_named(*only, "de.xlf").contents;
  // The source language is still the one the project names, although the source text shown is
  // German.
  EXPECT_NE(de.find("source-language=\"fr\" target-language=\"de\""), std::string::npos);
  EXPECT_NE(de.find("<target state=\"translated\">nur</target>"), std::string::npos);
}

// A locale's file and warnings read the same whether the project has that one translation or
// several, for sources whose text depends on what stands beside them: a translation with a
// variable of its own, a plural on another operand, a plain translation of a plural source, no
// translation, function calls, more placeholders than a unit numbers by looking along it.
TEST(BilingualFiles, EachLocaleReadsAsWithItsTranslationAlone) {
  // Builds a two-form plural on `operand`, while the text always contains $n. With "count" as
  // operand the variable that selects and the one that is shown are different.
  const auto plural_on = [](const std::string& operand, const std::string& prefix) {
    return Pattern{select(var_expr(operand), {variant("one", Pattern{text(prefix + " one "), var("n")}),
                                              default_variant("other", Pattern{var("n"), text(prefix + " items")})})};
  };
  Pattern many;
  // The names repeat after 37, so v0, v1 and v2 occur twice among the 40 placeholders. The unit is
  // past the numbering limit and still has to pair second uses correctly.
  for (int i = 0; i < 40; ++i) many.push_back(var("v" + std::to_string(i % 37)));
  // Builds one locale. A translation puts its tag in front of its texts, so a text that ends up in
  // the wrong locale's file shows as a difference.
  const auto sources = [&](const std::string& tag, bool translated) {
    std::vector<Message> messages;
    const std::string t = translated ? tag + " " : "";
    messages.push_back(message("plain", Pattern{text(t + "Hello "), var("name")}, {}, "note"));
    messages.push_back(message("extra", translated ? Pattern{var("b"), text(t), var("a")} : Pattern{text("Hi "), var("a")}));
    // Source and translation select on different variables here, so their variants cannot simply
    // be paired as forms of the same number.
    messages.push_back(message("operand", plural_on(translated ? "n" : "count", t)));
    messages.push_back(message("plural-source", translated ? Pattern{text(t + "items")} : plural_on("count", "")));
    // The default is the first variant and is called "x", so code that looks for "other" or takes
    // the last variant would choose wrongly.
    messages.push_back(message("selected", Pattern{text(t), select(var_expr("g"), {default_variant("x", Pattern{text("x")}),
                                                                                 variant("y", Pattern{text("y")})})}));
    messages.push_back(message("fn", Pattern{text(t), call_el("NUMBER", {var_expr("x")}), call_el("DATE", {var_expr("d")})}));
    messages.push_back(message("many", many));
    // Other variant keys beside the source's, and variants of no text.
    messages.push_back(message(
        "keys", translated ? Pattern{text(t), select(var_expr("n"), {variant("few", Pattern{text("f")}), variant("many", Pattern{}),
                                                                     default_variant("other", Pattern{var("n")})})}
                           : plural_on("n", "")));
    messages.push_back(message("empty-variants", Pattern{text(t + "x"), select(var_expr("n"), {variant("one", Pattern{}),
                                                                                       default_variant("other", Pattern{})}),
                                                         var("n")}));
    // Only the source gets this message. It contains a function call, so its warning has to appear
    // in each translation's file too, where no translated text stands beside it.
    if (!translated) messages.push_back(message("missing", Pattern{call_el("NUMBER", {var_expr("m")}), text(" left")}));
    return locale(tag, std::move(messages));
  };
  // The emitters take different parameters. Lambdas that capture nothing convert to plain function
  // pointers, which gives them all one signature to loop over.
  struct Emitter {
    TargetFormat format;
    Result<TargetOutput> (*emit)(const CompiledProject&, const TargetConfig&);
  };
  const Emitter emitters[] = {
      {TargetFormat::XliffV1, [](const CompiledProject& p, const TargetConfig& t) { return emit_xliff_v1(p, t); }},
      {TargetFormat::XliffV2,
       [](const CompiledProject& p, const TargetConfig& t) { return emit_xliff2(p, t, "2.0", TargetFormat::XliffV2); }},
      {TargetFormat::QtTsId,
       [](const CompiledProject& p, const TargetConfig& t) { return emit_qt_ts(p, t, QtTsVariant::IdBased); }},
      {TargetFormat::QtTsContext,
       [](const CompiledProject& p, const TargetConfig& t) { return emit_qt_ts(p, t, QtTsVariant::ContextBased); }},
  };
  const std::vector<std::string> tags = {"de", "fr", "pl"};
  // The source comes first and the translations follow in the order of `tags`, so all[i + 1] and
  // files[i + 1] both belong to tags[i].
  std::vector<LocaleSources> all = {sources("en", false)};
  for (const std::string& tag : tags) all.push_back(sources(tag, true));
  const CompiledProject together = project("en", all);
  // The run with all locales also has the warnings of the source file and of the other
  // translations. Only those of one locale can be compared with the run that has that locale
  // alone.
  const auto of_locale = [](const TargetOutput& out, const std::string& tag) {
    std::vector<Diagnostic> kept;
    for (const Diagnostic& d : out.diagnostics) {
      if (d.locale == tag) kept.push_back(d);
    }
    return summaries(kept);
  };
  for (const Emitter& e : emitters) {
    const TargetConfig t = xliff_target(e.format);
    const Result<TargetOutput> whole = e.emit(together, t);
    ASSERT_TRUE(whole.ok());
    ASSERT_EQ(whole->files.size(), tags.size() + 1);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const CompiledProject alone = project("en", {all[0], all[i + 1]});
      const Result<TargetOutput> one = e.emit(alone, t);
      ASSERT_TRUE(one.ok());
      ASSERT_EQ(one->files.size(), 2u);
      const std::string name = std::string(target_format_name(e.format)) + " " + tags[i];
      EXPECT_EQ(normalized(whole->files[i + 1].contents), normalized(one->files[1].contents)) << name;
      // Warnings are compared as well as files: source content used by several files must report
      // for each locale exactly what it would report if made for that one.
      EXPECT_EQ(of_locale(*whole, tags[i]), of_locale(*one, tags[i])) << name;
    }
  }
}

// Ids that meet: keys that read alike once made ids, the units of a group beside keys of their
// names (before and after the group, from the source's variants or from a translation's own),
// numbers that run into keys of their own, and a locale's own keys. Every file, the source
// locale's too, reads as with one translation alone, where no ids are shared between files.
TEST(BilingualFiles, IdsThatMeetReadAsWithTheirTranslationAlone) {
  // The default variant "other" is always added last, so `keys` names only the forms before it and
  // every group has at least the unit "<key>.other".
  const auto plural = [](const std::string& t, std::vector<std::string> keys) {
    std::vector<Variant> variants;
    for (const std::string& key : keys) variants.push_back(variant(key, Pattern{text(t + key)}));
    variants.push_back(default_variant("other", Pattern{text(t + "other")}));
    return Pattern{select(var_expr("n"), std::move(variants))};
  };
  const auto sources = [&](const std::string& tag, bool translated) {
    const std::string t = translated ? tag + " " : "";
    std::vector<Message> messages;
    // Adds a message whose text is its own key, so a unit that gets the id of another one can be
    // recognised by its content.
    const auto plain = [&](const std::string& id) { messages.push_back(message(id, Pattern{text(t + id)})); };
    plain("a b");
    plain("a_b");
    plain("z.one");
    messages.push_back(message("z", plural(t, {"one"})));
    messages.push_back(message("count", plural(t, {"one"})));
    plain("count.one");
    plain("count.one_2");
    plain("count.other_2");
    plain("count.other");
    // Polish adds variants of its own, one of them named as a key that comes later.
    messages.push_back(message("k", plural(t, tag == "pl" ? std::vector<std::string>{"one", "few"}
                                                          : std::vector<std::string>{"one"})));
    plain("k.few");
    plain("caf\xC3\xA9");
    plain("caf_");
    if (translated) {
      plain("z.other");
      plain("own " + tag);
      plain("own_" + tag);
    }
    return locale(tag, std::move(messages));
  };
  const std::vector<std::string> tags = {"de", "fr", "pl"};
  std::vector<LocaleSources> all = {sources("en", false)};
  for (const std::string& tag : tags) all.push_back(sources(tag, true));
  const CompiledProject together = project("en", all);
  struct Emitter {
    TargetFormat format;
    Result<TargetOutput> (*emit)(const CompiledProject&, const TargetConfig&);
  };
  const Emitter emitters[] = {
      {TargetFormat::XliffV1, [](const CompiledProject& p, const TargetConfig& t) { return emit_xliff_v1(p, t); }},
      {TargetFormat::XliffV21,
       [](const CompiledProject& p, const TargetConfig& t) { return emit_xliff2(p, t, "2.1", TargetFormat::XliffV21); }},
  };
  for (const Emitter& e : emitters) {
    const TargetConfig t = xliff_target(e.format);
    const Result<TargetOutput> whole = e.emit(together, t);
    ASSERT_TRUE(whole.ok());
    ASSERT_EQ(whole->files.size(), tags.size() + 1);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const Result<TargetOutput> one = e.emit(project("en", {all[0], all[i + 1]}), t);
      ASSERT_TRUE(one.ok());
      ASSERT_EQ(one->files.size(), 2u);
      const std::string name = std::string(target_format_name(e.format)) + " " + tags[i];
      // The source file is compared too, since its ids come from the same shared bases and a
      // translation's extra units must not change them.
      EXPECT_EQ(normalized(whole->files[0].contents), normalized(one->files[0].contents)) << name;
      EXPECT_EQ(normalized(whole->files[i + 1].contents), normalized(one->files[1].contents)) << name;
    }
    const std::string unit = e.format == TargetFormat::XliffV1 ? "<trans-unit id=\"" : "<unit id=\"";
    // The files are en, de, fr, pl, so index 3 is Polish.
    const std::string& pl = whole->files[3].contents;
    // "count.one" is first the unit of the group, so the key of that name becomes count.one_2, and
    // the key "count.one_2" then becomes count.one_2_2. "count.other_2" is free when its key
    // comes, so the later key "count.other" finds both it and the unit's id taken and becomes
    // count.other_3.
    for (const std::string id : {"a_b", "a_b_2", "z.one", "z.one_2", "count.one", "count.one_2", "count.one_2_2",
                                 "count.other", "count.other_2", "count.other_3", "k.few", "k.few_2", "caf_", "caf__2",
                                 "z.other", "own_pl", "own_pl_2"}) {
      // The closing quote is part of the text searched for; without it "count.one" would also be
      // found inside "count.one_2".
      EXPECT_NE(pl.find(unit + id + "\""), std::string::npos) << target_format_name(e.format) << " " << id;
    }
    // Only Polish has the unit k.few before the key of that name.
    EXPECT_EQ(whole->files[1].contents.find(unit + "k.few_2\""), std::string::npos);
  }
}

// The same over enough messages that the source content made for every file spans several runs
// of entries, the kinds mixed so that units of every shape meet at the runs' edges, and entries a
// translation lacks or adds.
TEST(BilingualFiles, ManyRunsOfSourcesReadAsWithTheirTranslationAlone) {
  constexpr int kMessages = 9'000;
  const auto sources = [&](const std::string& tag, bool translated) {
    std::vector<Message> messages;
    const std::string t = translated ? tag + " " : "";
    for (int i = 0; i < kMessages; ++i) {
      const std::string id = "m" + std::to_string(i);
      const std::string n = std::to_string(i);
      // Leaves out 93 messages. The first ones, 5, 102, 199, 296 and 393, fall on each of the five
      // kinds below once, so every kind is also seen without a translation.
      if (translated && i % 97 == 5) continue;
      // The kinds alternate with every message, so neighbours always differ: a note with a
      // variable, a plural with a call in one variant, white space to be preserved, a call beside
      // characters that XML must escape, and plain text.
      switch (i % 5) {
        case 0:
          messages.push_back(message(id, Pattern{text(t + "Hello " + n + " "), var("name")}, {}, "note " + n));
          break;
        case 1:
          // Only the "one" variant contains the call, so within one group one unit warns and the
          // other does not.
          messages.push_back(message(
              id, Pattern{text(t), select(var_expr("n"), {variant("one", Pattern{call_el("NUMBER", {var_expr("n")}),
                                                                                 text(" file " + n)}),
                                                          default_variant("other", Pattern{var("n"), text(" files")})})}));
          break;
        case 2:
          messages.push_back(message(id, Pattern{text(t + "a  b\t" + n)}));
          break;
        case 3:
          messages.push_back(message(id, Pattern{call_el("DATE", {var_expr("d")}), text(t + " & <" + n + ">")}));
          break;
        default:
          messages.push_back(message(id, Pattern{text(t + "Plain " + n)}));
          break;
      }
    }
    // One message per translation that the source lacks, added after the thousands it shares with
    // the source.
    if (translated) messages.push_back(message("only-" + tag, Pattern{text(t + "own")}));
    return locale(tag, std::move(messages));
  };
  const std::vector<std::string> tags = {"de", "fr"};
  std::vector<LocaleSources> all = {sources("en", false)};
  for (const std::string& tag : tags) all.push_back(sources(tag, true));
  const CompiledProject together = project("en", all);
  struct Emitter {
    TargetFormat format;
    Result<TargetOutput> (*emit)(const CompiledProject&, const TargetConfig&);
  };
  const Emitter emitters[] = {
      {TargetFormat::XliffV1, [](const CompiledProject& p, const TargetConfig& t) { return emit_xliff_v1(p, t); }},
      {TargetFormat::XliffV22,
       [](const CompiledProject& p, const TargetConfig& t) { return emit_xliff2(p, t, "2.2", TargetFormat::XliffV22); }},
      {TargetFormat::QtTsContext,
       [](const CompiledProject& p, const TargetConfig& t) { return emit_qt_ts(p, t, QtTsVariant::ContextBased); }},
  };
  for (const Emitter& e : emitters) {
    const TargetConfig t = xliff_target(e.format);
    const Result<TargetOutput> whole = e.emit(together, t);
    ASSERT_TRUE(whole.ok());
    ASSERT_EQ(whole->files.size(), tags.size() + 1);
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const Result<TargetOutput> one = e.emit(project("en", {all[0], all[i + 1]}), t);
      // Failing fatally here matters, because the file is read by index afterwards and a missing
      // one would be read past the end of the list.
      ASSERT_TRUE(one.ok());
      ASSERT_EQ(one->files.size(), 2u);
      // Compared whole, not as a diff of two files of some megabytes.
      EXPECT_TRUE(normalized(whole->files[i + 1].contents) == normalized(one->files[1].contents))
          << target_format_name(e.format) << " " << tags[i];
    }
  }
}

}  // namespace
}  // namespace lingrove
