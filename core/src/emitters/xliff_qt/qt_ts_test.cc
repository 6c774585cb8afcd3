/*
 * Checks the Qt Linguist output on two levels: the functions that turn one entry into a message,
 * and whole files made by emit_qt_ts. Small builders make patterns whose texts spell out their own
 * plural category, so an expected list shows which variant filled which form. Message tests call
 * build_qt_message with a source entry, a translation or null, and a diagnostics vector that
 * collects across calls until it is cleared. File tests build a project, emit it ID-based or
 * context-based, and compare the contents with golden files or search them for fragments.
 */
#include "emitters/xliff_qt/qt_ts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

// Compares contents with the golden file of that name below the test data directory. A golden that
// cannot be opened reads as an empty text, so the comparison then fails for any output that is not
// empty itself.
void expect_golden(const std::string& name, const std::string& contents) {
  const std::filesystem::path path = std::filesystem::path(LINGROVE_TEST_DATA_DIR) / "emit" / "xliff_qt" / name;
  const std::string actual = normalized(contents);
  // With the variable set, whatever its value, the golden is overwritten and the function returns
  // before comparing. Such a run proves nothing about the output; the changed goldens have to be
  // read, and the tests run again without it.
  if (std::getenv("LINGROVE_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

// The format is what warnings name, as in "Qt Linguist ID-based (.ts)", while emit_qt_ts takes its
// variant as a separate argument. A test that checks context-based warning texts has to pass both.
TargetConfig qt_target(TargetFormat format = TargetFormat::QtTsId, bool comments = true) {
  TargetConfig t = target(format, "qt");
  t.include_comments = comments;
  return t;
}

// A pattern of one select whose variants each hold prefix + key as their text: keys one and other
// with prefix "de-" give "de-one" and "de-other". The variant keyed "other" is the default; a list
// without it has no default unless it holds "*0".
Pattern plural(std::vector<std::string> keys, std::string prefix = "", std::string selector = "count") {
  std::vector<Variant> variants;
  for (const std::string& key : keys) {
    variants.push_back(variant(key, {text(prefix + key)}, key == "other" || key == "*0"));
  }
  return Pattern{select(var_expr(selector), std::move(variants))};
}

FlatEntry flat(std::string key, Pattern pattern) {
  FlatEntry e = entry(std::move(key));
  e.pattern = std::move(pattern);
  return e;
}

// Wrapped as the variant type, so that a comparison fails on a wrong alternative as well as on
// wrong forms.
QtTranslation numerus(std::vector<std::string> forms) { return QtNumerus{std::move(forms)}; }

// In the index order of QtCategoryTexts. Lists expected for a language are in Qt's slot order
// instead, which can differ: Latvian puts zero last.
const std::vector<std::string> kAll = {"zero", "one", "two", "few", "many", "other"};

// The forms written for a translation with every category, and the unfinished count, per language.
TEST(QtNumerus, FormsFollowQtsRulePerLanguage) {
  // A row serves two checks: its texts are the forms of a full translation, and its length is the
  // count of an unfinished one. A repeated text is a slot of its own, so Macedonian has three
  // forms although only two categories show. The tag of a new row must parse, as the result is
  // dereferenced unchecked.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"de", {"one", "other"}},
      {"fr", {"one", "other"}},
      {"km", {"one", "other"}},
      {"lo", {"one", "other"}},
      {"haw", {"one", "other"}},  // not two letters
      {"ja", {"other"}},
      {"tr", {"other"}},
      {"hu", {"other"}},
      {"fa", {"other"}},
      {"pl", {"one", "few", "many"}},
      {"ru", {"one", "few", "many"}},
      {"cs", {"one", "few", "other"}},
      {"lt", {"one", "few", "other"}},
      {"lv", {"one", "other", "zero"}},
      {"ga", {"one", "two", "other"}},
      {"se", {"one", "two", "other"}},
      {"mk", {"one", "other", "other"}},
      {"sl", {"one", "two", "few", "other"}},
      {"gd", {"one", "two", "few", "other"}},
      {"mt", {"one", "few", "many", "other"}},
      {"cy", {"zero", "one", "two", "many", "other"}},
      {"ar", {"zero", "one", "two", "few", "many", "other"}},
  };
  const TargetConfig t = qt_target();
  for (const auto& [tag, forms] : cases) {
    const LocaleId id = *parse_locale_id(tag);
    // The source has two categories for every language, so the number of forms can only come from
    // the locale.
    const FlatEntry source = flat("k", plural({"one", "other"}));
    const FlatEntry translation = flat("k", plural(kAll));
    std::vector<Diagnostic> d;
    const QtMessage m = build_qt_message(source, &translation, false, id, tag, t, d);
    EXPECT_EQ(m.translation, numerus(forms)) << tag;
    // Without a translation the message still records how many empty forms to write, for Polish 3.
    const QtMessage missing = build_qt_message(source, nullptr, false, id, tag, t, d);
    EXPECT_EQ(missing.translation, QtTranslation{QtNumerusUnfinished{forms.size()}}) << tag;
    // Neither categories the language has no slot for nor a missing translation is warned about at
    // this level. The vector is new for each language, so a failure names the right tag.
    EXPECT_TRUE(d.empty()) << tag;
  }
}

TEST(QtNumerus, FallbacksOfTheWorkedResults) {
  const TargetConfig t = qt_target();
  // Returns the translation alone, which owns its strings. The whole message must not leave the
  // lambda: its id and comment are views into the two local entries, which end with the call.
  auto forms = [&](const std::string& tag, const Pattern& pattern, std::vector<Diagnostic>& d) {
    const FlatEntry source = flat("k", plural({"one", "other"}));
    const FlatEntry translation = flat("k", pattern);
    return build_qt_message(source, &translation, false, *parse_locale_id(tag), tag, t, d).translation;
  };
  std::vector<Diagnostic> d;
  // Russian has the slots one, few, many. The translation has no text for the last two, so its
  // default text, "other", stands in both.
  EXPECT_EQ(forms("ru", plural({"one", "other"}), d), numerus({"one", "other", "other"}));
  // Czech has no slot for "many", so that text is dropped; the check of the empty diagnostics
  // below shows that this happens silently.
  EXPECT_EQ(forms("cs", plural({"one", "few", "many", "other"}), d), numerus({"one", "few", "other"}));
  EXPECT_EQ(forms("ja", plural({"one", "other"}), d), numerus({"other"}));
  // Of the six Arabic slots only the second, one, finds its own text; the other five take the
  // default's.
  EXPECT_EQ(forms("ar", plural({"one", "other"}), d),
            numerus({"other", "one", "other", "other", "other", "other"}));
  EXPECT_TRUE(d.empty());
  // A number key marked default is warned about and skipped; "one" is the fallback.
  Pattern exact{select(var_expr("count"), {variant("one", {text("one")}), default_variant("0", {text("none")})})};
  EXPECT_EQ(forms("de", exact, d), numerus({"one", "one"}));
  EXPECT_EQ(summaries(d), (std::vector<std::string>{"W008 k: exact numeric variant '[0]' in 'k' cannot be represented "
                                                    "in Qt Linguist <numerusform> slots"}));
  // A plain translation under a plural source fills every form.
  d.clear();
  // The count is written as %n although this translation has no select: the operand is known from
  // the select of the source.
  EXPECT_EQ(forms("pl", Pattern{text("wszystkie "), var("count")}, d),
            numerus({"wszystkie %n", "wszystkie %n", "wszystkie %n"}));
}

TEST(QtMessageBuilder, OperandVariablesAndSourceText) {
  const TargetConfig t = qt_target();
  const LocaleId de = *parse_locale_id("de");
  std::vector<Diagnostic> d;
  // NUMBER($count) as selector: count is %n, the others %1, %2 without a gap.
  Pattern source{var("user"), text(": "),
                 select(Expression{call("NUMBER", {var_expr("count")})},
                        {variant("one", {call_el("NUMBER", {var_expr("count")}), text(" file in "), var("dir")}),
                         default_variant("other", {var("count"), text(" files in "), var("dir")})})};
  const FlatEntry s = flat("files", source);
  const QtMessage m = build_qt_message(s, nullptr, false, de, "de", t, d);
  // The source text is that of the default variant. Numbering skips the operand, so user is %1 and
  // dir is %2, although count is met between them.
  EXPECT_EQ(m.source, "%1: %n files in %2");
  EXPECT_EQ(m.id, "files");
  // A NUMBER call on the operand, as selector or inside a variant, brings no warning.
  EXPECT_TRUE(d.empty());

  // A source without select whose translation has one is still numerus; the source is whole.
  const FlatEntry plain = flat("p", Pattern{text("Files: "), var("count")});
  const FlatEntry tr = flat("p", plural({"one", "other"}, "x-"));
  const QtMessage from_plain = build_qt_message(plain, &tr, false, de, "de", t, d);
  // Here the operand comes from the select of the translation, and the source's count becomes %n
  // through it.
  EXPECT_EQ(from_plain.source, "Files: %n");
  EXPECT_EQ(from_plain.translation, numerus({"x-one", "x-other"}));

  // A select on a literal has no operand: no %n anywhere.
  const FlatEntry literal =
      flat("l", Pattern{var("a"), select(str_expr("x"), {variant("one", {text("1")}), default_variant("other", {var("b")})})});
  // The variable before the select is met first and gets %1; the one inside the default variant
  // follows as %2.
  EXPECT_EQ(build_qt_message(literal, nullptr, false, de, "de", t, d).source, "%1%2");

  // A non-plural select: single text, UnsupportedSelector for the kept warnings only.
  d.clear();
  const FlatEntry gender = flat("g", Pattern{select(var_expr("g"), {variant("male", {text("he")}),
                                                                    default_variant("other", {text("they")})})});
  // The same entry is source and translation, so its select is reduced twice, yet the list below
  // holds one warning: the source's is not reported beside a translation.
  const QtMessage single = build_qt_message(gender, &gender, false, de, "de", t, d);
  EXPECT_EQ(single.translation, QtTranslation{QtFinished{"they"}});
  EXPECT_EQ(summaries(d), (std::vector<std::string>{
                              "W007 g: non-plural selector in 'g' is unsupported in Qt Linguist ID-based (.ts); using "
                              "default variant"}));
  // A default keyed male wins over "other".
  const FlatEntry male = flat("m", Pattern{select(var_expr("g"), {default_variant("male", {text("he")}),
                                                                  variant("other", {text("they")})})});
  EXPECT_EQ(build_qt_message(male, nullptr, false, de, "de", t, d).source, "he");
}

TEST(QtMessageBuilder, CommentsAndVariableMap) {
  TargetConfig t = qt_target();
  const LocaleId fr = *parse_locale_id("fr");
  std::vector<Diagnostic> d;
  FlatEntry s = flat("k", Pattern{text("a")});
  s.comment = "source";
  FlatEntry tr = flat("k", Pattern{text("b")});
  tr.comment = "translation";
  // The translation's comment wins over the source's; the next check shows the source's used when
  // there is no translation entry.
  EXPECT_EQ(build_qt_message(s, &tr, false, fr, "fr", t, d).comment, std::optional<std::string>("translation"));
  EXPECT_EQ(build_qt_message(s, nullptr, false, fr, "fr", t, d).comment, std::optional<std::string>("source"));
  t.include_comments = false;
  // Both entries still have comments here, so only the option can have removed them.
  EXPECT_EQ(build_qt_message(s, &tr, false, fr, "fr", t, d).comment, std::nullopt);

  const std::vector<std::string> names = {"count", "user", "file", "user"};
  const VariablePositions map = qt_variable_map(names, "count");
  // Of the four names, count is skipped as the operand and the second user adds nothing: user is
  // 1, file is 2, and the map holds two.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(*map.find("user"), 1u);
  EXPECT_EQ(*map.find("file"), 2u);
}

// Variables are numbered in the order they are first met, the source's then the translation's,
// each name once however often it comes back, for few names and for many.
TEST(QtMessageBuilder, VariablesNumberedOnceInFirstSeenOrder) {
  const TargetConfig t = qt_target();
  const LocaleId de = *parse_locale_id("de");
  for (const int count : {1, 3, 15, 16, 17, 40}) {
    Pattern source;
    std::string source_text;
    for (int i = 0; i < count; ++i) {
      source.push_back(var("v" + std::to_string(i)));
      source.push_back(text(" "));
      source_text += "%" + std::to_string(i + 1) + " ";
    }
    // Names met again keep their numbers.
    source.push_back(var("v0"));
    // For a count of 3 the source reads "%1 %2 %3 %1%3". For 1 the first and last name are the
    // same, giving "%1 %1%1".
    source.push_back(var("v" + std::to_string(count - 1)));
    source_text += "%1%" + std::to_string(count);
    // New names go on after the source's. For a count of 3, w is %4, v1 keeps %2, w comes back as
    // %4 and x is %5, so the text is "%4 %2%4%5".
    const Pattern translation{var("w"), text(" "), var("v" + std::to_string(count / 2)), var("w"), var("x")};
    const std::string translated = "%" + std::to_string(count + 1) + " %" + std::to_string(count / 2 + 1) + "%" +
                                   std::to_string(count + 1) + "%" + std::to_string(count + 2);
    const FlatEntry s = flat("k", source);
    const FlatEntry tr = flat("k", translation);
    std::vector<Diagnostic> d;
    const QtMessage m = build_qt_message(s, &tr, false, de, "de", t, d);
    EXPECT_EQ(m.source, source_text) << count;
    EXPECT_EQ(m.translation, QtTranslation{QtFinished{translated}}) << count;
  }
}

TEST(QtContextName, FileStemUnlessItNamesALocale) {
  const LocaleId en = *parse_locale_id("en");
  const LocaleId pt = *parse_locale_id("pt-BR");
  // Names the context for a file of locale pt-BR in a project whose source locale is en, so a stem
  // naming either of the two is refused. A null file stands for an entry that has none.
  auto name = [&](std::optional<std::string> file, QtTsVariant v = QtTsVariant::ContextBased) {
    FlatEntry e = entry("k");
    e.file = file ? std::optional<std::filesystem::path>(*file) : std::nullopt;
    return qt_context_name(v, e, en, pt);
  };
  EXPECT_EQ(name("locales/en/Shop.mf2"), "Shop");
  // The path has a usable stem, but an ID-based file does not use it.
  EXPECT_EQ(name("locales/en/app.mf2", QtTsVariant::IdBased), "");
  EXPECT_EQ(name("locales/de.ftl"), "de");  // not a locale of this file
  // Locale names are matched regardless of case, and the next line shows "_" taken like "-".
  EXPECT_EQ(name("locales/EN.ftl"), "messages");
  EXPECT_EQ(name("locales/pt_br.ftl"), "messages");
  EXPECT_EQ(name("locales/pt-BR.ftl"), "messages");
  // The stem is trimmed before use; one of spaces alone is empty after that and falls back to
  // "messages".
  EXPECT_EQ(name("locales/ spaced .ftl"), "spaced");
  EXPECT_EQ(name("locales/ .ftl"), "messages");
  EXPECT_EQ(name(std::nullopt), "messages");
  EXPECT_EQ(name("<memory>"), "messages");
  EXPECT_EQ(qt_language_tag(*parse_locale_id("zh-Hant-TW")), "zh_Hant_TW");
}

TEST(EmitQtTs, GermanIdBasedFile) {
  const CompiledProject p = project(
      "en", {locale("en", {message("greeting", Pattern{text("Hello")}),
                           message("files", plural({"one", "other"}, "en-"))}),
             locale("de", {message("greeting", Pattern{text("Hallo")}), message("files", plural({"one", "other"}, "de-"))})});
  const Result<TargetOutput> out = emit_qt_ts(p, qt_target(), QtTsVariant::IdBased);
  ASSERT_TRUE(out.ok());
  // Files come in the project's locale order, en then de. The assertion ends the test before the
  // second one is indexed if there are fewer.
  ASSERT_EQ(out->files.size(), 2u);
  EXPECT_EQ(out->files[1].path, "de.ts");
  expect_golden("german/qt_ts_id/de.ts", out->files[1].contents);
}

TEST(EmitQtTs, ContextsCommentsEscapingAndForbiddenCharacters) {
  Message shop_a = message("buy", Pattern{text("Buy")});
  shop_a.file = "locales/en/Shop.mf2";
  Message shop_b = message("purchase", Pattern{text("Buy")});
  shop_b.file = "locales/en/Shop.mf2";
  Message other = message("also", Pattern{text("Buy")});
  other.file = "locales/en/Cart.mf2";
  // Three entries share the source text "Buy", two of them in the same context, so only something
  // besides the text can keep them apart. "extra" exists in pt-BR alone. The literal "ring\x01"
  // "bell" is split because a hex escape runs on over hex digits, and would otherwise swallow the
  // b and e.
  const CompiledProject p = project(
      "en-US",
      {locale("en-US", {shop_a, shop_b, other, message("a\"&b", Pattern{text("line\nfeed\rcr <&>")}, {}, "note"),
                        message("bell", Pattern{text("ring\x01" "bell")})}),
       locale("pt-BR", {message("buy", Pattern{text("Comprar")}), message("extra", Pattern{text("s\xC3\xB3")})})});
  const Result<TargetOutput> ctx = emit_qt_ts(p, qt_target(TargetFormat::QtTsContext), QtTsVariant::ContextBased);
  ASSERT_TRUE(ctx.ok());
  ASSERT_EQ(ctx->files.size(), 2u);
  // The file name uses the tag with an underscore, not the locale's own "pt-BR".
  EXPECT_EQ(ctx->files[1].path, "pt_BR.ts");
  expect_golden("contexts/qt_ts_context/pt_BR.ts", ctx->files[1].contents);
  expect_golden("contexts/qt_ts_context/en_US.ts", ctx->files[0].contents);
  const Result<TargetOutput> ids = emit_qt_ts(p, qt_target(), QtTsVariant::IdBased);
  ASSERT_TRUE(ids.ok());
  expect_golden("contexts/qt_ts_id/en_US.ts", ids->files[0].contents);
  // A locale without messages: one unnamed context ID-based, none context-based.
  const CompiledProject empty = project("en", {locale("ja", {})});
  // The project's source locale has no entry here, so the first file is the Japanese one. The
  // fragment runs to the end tag, which shows that no other context follows.
  EXPECT_NE(emit_qt_ts(empty, qt_target(), QtTsVariant::IdBased)->files[0].contents.find(
                "  <context>\n    <name></name>\n  </context>\n</TS>\n"),
            std::string::npos);
  EXPECT_EQ(emit_qt_ts(empty, qt_target(), QtTsVariant::ContextBased)->files[0].contents.find("<context>"),
            std::string::npos);

  const CompiledProject none = project("en", {});
  // A project without locales is a success with no files, not an error.
  EXPECT_TRUE(emit_qt_ts(none, qt_target(), QtTsVariant::IdBased)->files.empty());
}

// An id-based file is written message by message; the warnings of characters dropped from ids
// still come after those of making the messages, as for a file written at the end.
TEST(EmitQtTs, DroppedIdCharactersAreReportedAfterTheMessages) {
  // "bell" comes before "count", so warnings pushed while each message is written would put the
  // dropped character first. The expected order is the reverse.
  const CompiledProject p = project(
      "en", {locale("en", {message("bell\x01", Pattern{text("Ring")}),
                           message("count", Pattern{select(var_expr("n"), {variant("0", {text("none")}),
                                                                          default_variant("other", {text("some")})})})})});
  const Result<TargetOutput> ids = emit_qt_ts(p, qt_target(), QtTsVariant::IdBased);
  ASSERT_TRUE(ids.ok());
  std::vector<std::string> reported;
  // Ten characters hold the code, a space and a key of five characters, as both keys here are; a
  // key of another length needs another cut.
  for (const Diagnostic& d : ids->diagnostics) reported.push_back(summaries({d})[0].substr(0, 10));
  EXPECT_EQ(reported, (std::vector<std::string>{"W008 count", "W011 bell\x01"}));
  // The written id has lost the control character, while the warning above still names the key
  // with it.
  EXPECT_NE(ids->files[0].contents.find("<message id=\"bell\">"), std::string::npos);
}

// Without an id, a message of no source text is what Qt reads as its context's comment: such a
// message is written, with a warning in every context-based file that holds it.
TEST(EmitQtTs, EmptySourceTextsWarnInContextBasedFiles) {
  // "blank" and "gap" have no source text, "count" has that of its default variant. In the German
  // file "blank" is translated and still warned about, since the source text decides, and
  // "only-de", missing from the source locale, is its own source.
  const CompiledProject p = project(
      "en", {locale("en", {message("blank", Pattern{}), message("full", Pattern{text("Full")}),
                           message("count", plural({"one", "other"}, "", "n")), message("gap", Pattern{text("")})}),
             locale("de", {message("blank", Pattern{text("Leer")}), message("only-de", Pattern{})})});
  const Result<TargetOutput> ctx = emit_qt_ts(p, qt_target(TargetFormat::QtTsContext), QtTsVariant::ContextBased);
  ASSERT_TRUE(ctx.ok());
  const std::string w = " has an empty source text, which Qt Linguist Context-based (.ts) reads as its context's "
                        "comment: Qt keeps one such message per context, without its key";
  std::vector<std::string> empties;
  for (const Diagnostic& d : ctx->diagnostics) {
    // Other warnings, such as those for missing translations, may be in the list too, so only the
    // code under test is kept.
    if (d.code != DiagnosticCode::LossyFunctionCall) continue;
    // The locale goes in front because the same key is reported once for each file that holds it.
    empties.push_back(*d.locale + " " + summaries({d})[0]);
  }
  // Warnings follow the file order, en then de, and within the German file the entry that only
  // German has comes after the source's.
  EXPECT_EQ(empties, (std::vector<std::string>{"en W010 blank: message 'blank'" + w, "en W010 gap: message 'gap'" + w,
                                               "de W010 blank: message 'blank'" + w, "de W010 gap: message 'gap'" + w,
                                               "de W010 only-de: message 'only-de'" + w}));
  // The key is written as the message's comment.
  EXPECT_NE(ctx->files[1].contents.find("<source></source>\n      <comment>blank</comment>"), std::string::npos)
      << ctx->files[1].contents;
  const Result<TargetOutput> ids = emit_qt_ts(p, qt_target(), QtTsVariant::IdBased);
  ASSERT_TRUE(ids.ok());
  // The same project written with ids must not give this warning, because there the id identifies
  // the message.
  for (const Diagnostic& d : ids->diagnostics) EXPECT_NE(d.code, DiagnosticCode::LossyFunctionCall) << d.message;
}

}  // namespace
}  // namespace lingrove
