/*
 * Checks the gettext output from the bottom up: how one field is quoted and wrapped, how one
 * message is laid out, which plural rule a locale gets, and then the whole .po and .pot documents
 * built from small in-memory projects. The document tests build a project, run the emitter,
 * require success, and compare the text that messages_of leaves once the header is cut off.
 * Expected strings are exact, so entry order, blank lines and flags are all part of what is
 * checked. The brace tests cover the helpers that tell placeholders from literal braces, and the
 * rule for flagging an entry python-brace-format.
 */
#include "emitters/text/gettext.h"

#include <gtest/gtest.h>

#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

// append_po_field adds to the string it is given, so starting from an empty one makes the result
// exactly one field, its closing line feed included.
std::string field(std::string_view name, std::string_view text) {
  std::string out;
  append_po_field(out, name, text);
  return out;
}

// A wrapped field opens with an empty string and puts its text on the lines below. One line feed
// inside a short text does not wrap it, but two do, even when the second ends the text: "a\nb\n"
// becomes two continuation lines with no empty third. Tab and carriage return are written as
// escapes, while a form feed goes out as the raw byte.
TEST(PoField, OneLineOrWrappedAfterLineFeedsAndSpaces) {
  // Has no space to break at, so it must stay whole on its continuation line however wide that
  // gets.
  const std::string word80(80, 'w');
  // 40 + 1 + 40 + 1 + 8 = 90 characters. The first break falls after the first space, since adding
  // the b's would make 81 characters; the 49 that remain fit on the second line. The space stays
  // at the end of the line it closes, so joining the pieces gives the text back unchanged.
  const std::string words90 = std::string(40, 'a') + " " + std::string(40, 'b') + " " + std::string(8, 'c');
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "msgid \"plain\"\n"},
      // The name's 5 bytes and 73 characters are the widest one-line form; one more wraps.
      {std::string(73, 'x'), "msgid \"" + std::string(73, 'x') + "\"\n"},
      {std::string(74, 'x'), "msgid \"\"\n\"" + std::string(74, 'x') + "\"\n"},
      {"one\nline feed", "msgid \"one\\nline feed\"\n"},
      {"a\nb\nc", "msgid \"\"\n\"a\\n\"\n\"b\\n\"\n\"c\"\n"},
      {"a\nb\n", "msgid \"\"\n\"a\\n\"\n\"b\\n\"\n"},
      {words90, "msgid \"\"\n\"" + std::string(40, 'a') + " \"\n\"" + std::string(40, 'b') + " " +
                    std::string(8, 'c') + "\"\n"},
      {word80, "msgid \"\"\n\"" + word80 + "\"\n"},
      {"q\"b\\t\tr\rf\f", "msgid \"q\\\"b\\\\t\\tr\\rf\f\"\n"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(field("msgid", text), want) << text;
  }
  // Characters, not bytes, are counted: seventy-three two-byte characters stay on one line.
  std::string accented;
  // Each round adds one character of two bytes, so the text is 73 characters but 146 bytes; a
  // limit counted in bytes would wrap it.
  for (int i = 0; i < 73; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(field("msgid", accented), "msgid \"" + accented + "\"\n");
  EXPECT_EQ(field("msgid", accented + "\xC3\xA9"), "msgid \"\"\n\"" + accented + "\xC3\xA9\"\n");
  // Escapes and two-byte characters together: 36 quotes and one more character make 73, two make 74.
  const std::string quotes(36, '"');
  // The 36 quotes as they appear in the output, each behind its backslash: 72 characters.
  const std::string escaped_quotes = [] {
    std::string out;
    for (int i = 0; i < 36; ++i) out += "\\\"";
    return out;
  }();
  EXPECT_EQ(field("msgid", quotes + "\xC3\xA9"), "msgid \"" + escaped_quotes + "\xC3\xA9\"\n");
  // Width is measured on the escaped text: the raw text has only 38 characters, but 72 + 2 = 74
  // are written, one over the limit.
  EXPECT_EQ(field("msgid", quotes + "\xC3\xA9\xC3\xA9"), "msgid \"\"\n\"" + escaped_quotes + "\xC3\xA9\xC3\xA9\"\n");
  // Escapes count as two characters: 36 quotes make 72, 37 make 74.
  EXPECT_EQ(field("msgid", std::string(36, '"')).find('\n'), field("msgid", std::string(36, '"')).size() - 1);
  EXPECT_NE(field("msgid", std::string(37, '"')).find("\"\"\n"), std::string::npos);
}

TEST(PoMessage, CommentLinesSplitAtEveryLineBreak) {
  PoMessage message;
  // Holds the three kinds of break: a lone carriage return, a CR LF pair that must count as one
  // break, and a final line feed that leaves an empty last line, written as "#. " with its
  // trailing space. A break left inside the comment would put the rest of it on a line without the
  // "#." prefix, where it would be read as part of the entry.
  message.comment = "first\rinjected\r\nthird\n";
  message.context = "k";
  message.msgid = "a";
  message.msgstr = "b";
  std::string out;
  append_po_message(out, message);
  EXPECT_EQ(out, "#. first\n#. injected\n#. third\n#. \nmsgctxt \"k\"\nmsgid \"a\"\nmsgstr \"b\"\n\n");
}

// Each plural form under its index, past the six any language has too.
TEST(PoMessage, EveryFormUnderItsIndex) {
  // Eleven forms, so that the last index, 10, has two digits.
  const std::string forms[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10"};
  PoMessage message;
  message.msgid = "a";
  message.msgid_plural = "as";
  message.plural = true;
  message.msgstrs = forms;
  std::string out;
  append_po_message(out, message);
  // No msgctxt line is expected, because the message is given no context.
  std::string want = "msgid \"a\"\nmsgid_plural \"as\"\n";
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    want += "msgstr[" + std::to_string(i) + "] \"" + forms[i] + "\"\n";
  }
  // The added line feed is the blank line that ends an entry.
  EXPECT_EQ(out, want + "\n");
}

// The rule and the categories have to agree: the number the rule yields for n is the position of
// the category whose text fills that msgstr. For Russian, 22 gives 1, "few", since 22%10 is 2 and
// 22%100 is at least 20; 11 gives 2, "many", since 11%100 rules out the first branch. Polish sends
// 21 to "many", where Russian sends it to "one".
TEST(GettextPluralForms, EachLanguageItsRuleAndCategories) {
  // A language with no rule of its own, such as "xx", is expected to get the English one. The
  // region counts where it changes the rule: pt-BR puts 0 in the first form, pt-PT in the second.
  struct Case {
    std::string tag;
    std::string rule;
    std::vector<std::string_view> categories;
  };
  const Case cases[] = {
      {"en", "nplurals=2; plural=(n != 1);", {"one", "other"}},
      {"de-AT", "nplurals=2; plural=(n != 1);", {"one", "other"}},
      {"xx", "nplurals=2; plural=(n != 1);", {"one", "other"}},
      {"pt-PT", "nplurals=2; plural=(n != 1);", {"one", "other"}},
      {"pt-BR", "nplurals=2; plural=(n > 1);", {"one", "other"}},
      {"fr", "nplurals=2; plural=(n > 1);", {"one", "other"}},
      {"ja", "nplurals=1; plural=0;", {"other"}},
      {"zh-Hant-TW", "nplurals=1; plural=0;", {"other"}},
      {"ru",
       "nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
       {"one", "few", "many"}},
      {"pl", "nplurals=3; plural=(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
       {"one", "few", "many"}},
      {"cs", "nplurals=3; plural=(n==1 ? 0 : n>=2 && n<=4 ? 1 : 2);", {"one", "few", "other"}},
      {"ar",
       "nplurals=6; plural=(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5);",
       {"zero", "one", "two", "few", "many", "other"}},
  };
  for (const Case& c : cases) {
    // The parse result is dereferenced unchecked, so every tag in the table must be a valid locale
    // id.
    const GettextPluralForms& forms = gettext_plural_forms(*parse_locale_id(c.tag));
    EXPECT_EQ(forms.rule, c.rule) << c.tag;
    // Order is compared as well as content, because swapped categories would put texts under the
    // wrong index.
    EXPECT_EQ(std::vector<std::string_view>(forms.categories.begin(), forms.categories.end()), c.categories)
        << c.tag;
  }
}

// The body of a file after its generated-by line and header entry.
std::string messages_of(const std::string& po) {
  // The first blank line ends the header entry, so this holds only while nothing before that point
  // contains one. A document without a blank line gives an empty string, just as one with a header
  // and no messages does.
  const std::size_t end = po.find("\n\n");
  return end == std::string::npos ? std::string() : po.substr(end + 2);
}

// A pattern whose only element is a select on the variable n, the shape the plural tests share.
// The variants keep the order they are given in.
Pattern count_select(std::vector<Variant> variants) {
  return Pattern{select(var_expr("n"), std::move(variants))};
}

TEST(EmitGettextPo, PluralSlotsFollowTheLanguage) {
  // The source has one and other; Russian fills one, few and many; Japanese has a single form;
  // English drops a "few" it has no slot for.
  const CompiledProject p = project(
      "en",
      {locale("en", {message("files", count_select({variant("one", {text("one file")}),
                                                    variant("few", {text("few files")}),
                                                    default_variant("other", {var("n"), text(" files")})}))}),
       locale("ru", {message("files", count_select({variant("one", {var("n"), text(" файл")}),
                                                    variant("few", {var("n"), text(" файла")}),
                                                    default_variant("other", {var("n"), text(" файлов")})}))}),
       locale("ja", {message("files", count_select({variant("0", {text("なし")}),
                                                    default_variant("other", {var("n"), text(" ファイル")})}))})});
  const Result<TargetOutput> out = emit_gettext_po(p, target(TargetFormat::GettextPo, "po"));
  ASSERT_TRUE(out.ok());
  // Stops the test on a wrong count, since the files are indexed below in the order of the
  // project's locales.
  ASSERT_EQ(out->files.size(), 3u);
  // The source's "one" text becomes msgid and its "other" text msgid_plural. The entry keeps its
  // flag although msgstr[0] lacks {n}.
  EXPECT_EQ(messages_of(out->files[0].contents),
            "#, python-brace-format\nmsgctxt \"files\"\nmsgid \"one file\"\nmsgid_plural \"{n} files\"\n"
            "msgstr[0] \"one file\"\nmsgstr[1] \"{n} files\"\n\n");
  EXPECT_EQ(messages_of(out->files[1].contents),
            "#, python-brace-format\nmsgctxt \"files\"\nmsgid \"one file\"\nmsgid_plural \"{n} files\"\n"
            "msgstr[0] \"{n} файл\"\nmsgstr[1] \"{n} файла\"\nmsgstr[2] \"{n} файлов\"\n\n");
  // The plural rule stands in the header, which messages_of cuts off, so the whole document is
  // searched for it.
  EXPECT_NE(out->files[1].contents.find("\"Plural-Forms: nplurals=3; plural=(n%10==1"), std::string::npos);
  // Japanese has one slot, filled from "other"; the text of the exact "0" variant appears nowhere
  // in the file.
  EXPECT_EQ(messages_of(out->files[2].contents),
            "#, python-brace-format\nmsgctxt \"files\"\nmsgid \"one file\"\nmsgid_plural \"{n} files\"\n"
            "msgstr[0] \"{n} ファイル\"\n\n");
  EXPECT_EQ(summaries(out->diagnostics),
            (std::vector<std::string>{
                "W008 files: plural variant '[few]' in 'files' has no plural form in gettext .po for 'en'; variant "
                "dropped",
                "W008 files: exact numeric variant '[0]' in 'files' cannot be represented in gettext .po plural slots",
            }));
}

// Polish needs one, few and many. In "a", few and many are missing and take "other". In "b" there
// is no "other", so many takes the default variant, which is "one". The source locale has neither
// message, so msgid is the key itself and msgid_plural the key with "_plural" added.
TEST(EmitGettextPo, MissingFormsTakeOtherThenTheDefault) {
  const CompiledProject p = project(
      "en", {locale("en", {}),
             locale("pl", {message("a", count_select({variant("one", {text("jeden")}),
                                                      default_variant("other", {text("inne")})})),
                           message("b", count_select({default_variant("one", {text("jeden")}),
                                                      variant("few", {text("kilka")})}))})});
  const Result<TargetOutput> out = emit_gettext_po(p, target(TargetFormat::GettextPo));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(messages_of(out->files[1].contents),
            "msgctxt \"a\"\nmsgid \"a\"\nmsgid_plural \"a_plural\"\nmsgstr[0] \"jeden\"\nmsgstr[1] \"inne\"\n"
            "msgstr[2] \"inne\"\n\n"
            "msgctxt \"b\"\nmsgid \"b\"\nmsgid_plural \"b_plural\"\nmsgstr[0] \"jeden\"\nmsgstr[1] \"kilka\"\n"
            "msgstr[2] \"jeden\"\n\n");
}

TEST(EmitGettextPo, OneMessagePerContextAndMsgid) {
  // "a.b" is both a message and the attribute b of a; msgfmt takes them for one message, so the
  // later replaces the earlier in its place, whether singular or plural.
  const CompiledProject p = project(
      "en", {locale("en", {message("a.b", count_select({variant("one", {text("x")}), default_variant("other", {text("x")})})),
                           message("c", Pattern{text("c")}),
                           message("a", std::nullopt, {{"b", Pattern{text("x")}}}, "later")})});
  const Result<TargetOutput> out = emit_gettext_po(p, target(TargetFormat::GettextPo));
  ASSERT_TRUE(out.ok());
  // The merged entry keeps the first position, ahead of "c", but has the later one's singular form
  // and comment. The message "a" has no pattern and so makes no entry of its own; its comment
  // shows up on its attribute's entry.
  EXPECT_EQ(messages_of(out->files[0].contents),
            "#. later\nmsgctxt \"a.b\"\nmsgid \"x\"\nmsgstr \"x\"\n\nmsgctxt \"c\"\nmsgid \"c\"\nmsgstr \"c\"\n\n");
}

// A program calls str.format only on a brace format string: literal braces are doubled in the
// entries that hold a placeholder (in any of their texts), which carry the flag that says so, and
// stay as written everywhere else.
TEST(EmitGettextPo, LiteralBracesDoubledOnlyBesideAPlaceholder) {
  const CompiledProject p = project(
      "en", {locale("en", {message("lit", Pattern{text("{literally} N")}),
                           message("mixed", Pattern{text("{x} and }} "), var("name")}),
                           message("plain", Pattern{text("Go {here}")}),
                           message("dropped", Pattern{text("{Hi} "), var("name")}),
                           message("files", count_select({variant("one", {text("{one} file")}),
                                                          default_variant("other", {text("{many} files")})}))}),
             locale("de", {message("lit", Pattern{text("{wörtlich} N")}),
                           message("mixed", Pattern{text("{x} und }} "), var("name")}),
                           message("plain", Pattern{text("Geh "), var("where")}),
                           message("files", count_select({variant("one", {text("{eine} Datei")}),
                                                          default_variant("other", {var("n"), text(" {Dateien}")})})),
                           message("orphan", Pattern{text("{nur} "), var("n")}),
                           message("dropped", Pattern{text("{Hallo}")})})});
  const Result<TargetOutput> out = emit_gettext_po(p, target(TargetFormat::GettextPo));
  ASSERT_TRUE(out.ok());
  // In "files" the number is only selected on and no text prints it, so the entry is not a format
  // string and its braces stay single.
  EXPECT_EQ(messages_of(out->files[0].contents),
            "msgctxt \"lit\"\nmsgid \"{literally} N\"\nmsgstr \"{literally} N\"\n\n"
            "#, python-brace-format\nmsgctxt \"mixed\"\nmsgid \"{{x}} and }}}} {name}\"\nmsgstr \"{{x}} and }}}} {name}\"\n\n"
            "msgctxt \"plain\"\nmsgid \"Go {here}\"\nmsgstr \"Go {here}\"\n\n"
            "#, python-brace-format\nmsgctxt \"dropped\"\nmsgid \"{{Hi}} {name}\"\nmsgstr \"{{Hi}} {name}\"\n\n"
            "msgctxt \"files\"\nmsgid \"{one} file\"\nmsgid_plural \"{many} files\"\nmsgstr[0] \"{one} file\"\n"
            "msgstr[1] \"{many} files\"\n\n");
  // A placeholder in any text makes the entry a format string, its msgid included. msgfmt refuses
  // the flag where the placeholders of msgid and msgstr differ (a translation that added or left
  // out one, a message the source lacks, whose msgid is its key): those are format strings
  // without it.
  EXPECT_EQ(messages_of(out->files[1].contents),
            "msgctxt \"lit\"\nmsgid \"{literally} N\"\nmsgstr \"{wörtlich} N\"\n\n"
            "#, python-brace-format\nmsgctxt \"mixed\"\nmsgid \"{{x}} and }}}} {name}\"\nmsgstr \"{{x}} und }}}} {name}\"\n\n"
            "msgctxt \"plain\"\nmsgid \"Go {{here}}\"\nmsgstr \"Geh {where}\"\n\n"
            "msgctxt \"files\"\nmsgid \"{{one}} file\"\nmsgid_plural \"{{many}} files\"\n"
            "msgstr[0] \"{{eine}} Datei\"\nmsgstr[1] \"{n} {{Dateien}}\"\n\n"
            "msgctxt \"orphan\"\nmsgid \"orphan\"\nmsgstr \"{{nur}} {n}\"\n\n"
            "msgctxt \"dropped\"\nmsgid \"{{Hi}} {name}\"\nmsgstr \"{{Hallo}}\"\n\n");

  // The template is made from the source locale alone: "orphan" is absent, and "plain" keeps
  // single braces although its German text has a placeholder. Both entries with {name} are
  // flagged, since an empty msgstr has no placeholders to disagree with.
  const Result<TargetOutput> pot = emit_gettext_pot(p, target(TargetFormat::GettextPot));
  ASSERT_TRUE(pot.ok());
  EXPECT_EQ(messages_of(pot->files[0].contents),
            "msgctxt \"lit\"\nmsgid \"{literally} N\"\nmsgstr \"\"\n\n"
            "#, python-brace-format\nmsgctxt \"mixed\"\nmsgid \"{{x}} and }}}} {name}\"\nmsgstr \"\"\n\n"
            "msgctxt \"plain\"\nmsgid \"Go {here}\"\nmsgstr \"\"\n\n"
            "#, python-brace-format\nmsgctxt \"dropped\"\nmsgid \"{{Hi}} {name}\"\nmsgstr \"\"\n\n"
            "msgctxt \"files\"\nmsgid \"{one} file\"\nmsgid_plural \"{many} files\"\nmsgstr[0] \"\"\n"
            "msgstr[1] \"\"\n\n");
}

// What msgfmt -c (gettext 0.21) says of these entries when flagged python-brace-format.
TEST(BraceFormat, FlaggedOnlyWhereMsgfmtAcceptsThePlaceholders) {
  const std::string one_other[] = {"{n} файл", "{n} файла", "{n} файлов"};
  // Form 0 has no {n}, which is accepted only when bit 0 of the mask is set.
  const std::string dropped_first[] = {"один файл", "{n} файла", "{n} файлов"};
  const std::string dropped_second[] = {"{n} файл", "файла", "{n} файлов"};
  const std::string extra[] = {"{n} файл", "{n} {x} файла", "{n} файлов"};
  const std::string empty[] = {"", ""};
  const std::string reordered[] = {"{x} {n} a", "{n}{x}{n} b"};
  const std::string reordered_short[] = {"{x} {n} a", "{x} b"};
  // The spans point into the arrays above, which therefore have to outlive the table. In a plural
  // row msgid may lack a name that msgid_plural has, but not add one: "one {x}" beside "{n} files"
  // is refused.
  struct Case {
    std::string_view msgid;
    std::string_view msgid_plural;  // empty: singular
    std::string_view msgstr;
    std::span<const std::string> msgstrs;
    // A bit for each form, the lowest for form 0, marking those that may leave out a placeholder.
    // In reordered_short it is form 1 that lacks {n}, so 0b10 accepts the entry and 0b01 does not.
    std::uint32_t rare;
    bool accepted;
  };
  const Case cases[] = {
      {"Hi {name}", "", "Hallo {name}", {}, 0, true},
      {"{a} {b}", "", "{b} {a} {a}", {}, 0, true},
      {"Hi {name}", "", "Hallo", {}, 0, false},
      {"Hi", "", "Hallo {name}", {}, 0, false},
      {"Hi {name}", "", "", {}, 0, true},
      {"one file", "{n} files", "", one_other, 0, true},
      {"one {x}", "{n} files", "", one_other, 0, false},
      {"one file", "{n} files", "", dropped_first, 0, false},
      {"one file", "{n} files", "", dropped_first, 0b1, true},
      {"one file", "{n} files", "", dropped_second, 0b1, false},
      {"one file", "{n} files", "", extra, 0b1, false},
      {"{x} file", "{n} {x} files", "", empty, 0, true},
      // The same names in another order or repeated are the same placeholders.
      {"{a} {a}", "", "{a}", {}, 0, true},
      {"{a} {b}", "", "{a} {c}", {}, 0, false},
      {"{a}{b}", "", "{a}{b}{c}", {}, 0, false},
      {"{x} file", "{n} {x} files", "", reordered, 0, true},
      {"{x} file", "{n} {x} files", "", reordered_short, 0b10, true},
      {"{x} file", "{n} {x} files", "", reordered_short, 0b01, false},
  };
  for (const Case& c : cases) {
    PoMessage message;
    message.msgid = c.msgid;
    message.msgid_plural = c.msgid_plural;
    message.msgstr = c.msgstr;
    message.msgstrs = c.msgstrs;
    // Whether a row is plural follows from its msgid_plural, which leaves msgstr unused in plural
    // rows and msgstrs in singular ones.
    message.plural = !c.msgid_plural.empty();
    EXPECT_EQ(msgfmt_accepts_brace_format(message, c.rare), c.accepted) << c.msgid << " / " << c.msgstr;
  }
}

// Doubled braces are paired from the left, so "{{{x}" is a literal brace followed by the
// placeholder {x}. An opening brace that is never closed still counts as holding a placeholder,
// but yields no name; a lone closing brace counts as neither.
TEST(BraceFormat, PlaceholdersAreTheBracesNotDoubled) {
  const std::pair<std::string_view, bool> texts[] = {
      {"", false}, {"{{x}}", false}, {"}}{{", false}, {"{x}", true}, {"{{{x}", true}, {"a {", true}, {"}", false}};
  for (const auto& [text, placeholder] : texts) EXPECT_EQ(holds_brace_placeholder(text), placeholder) << text;
  const std::pair<std::string, std::string> halved[] = {
      {"{{x}} and }}}}", "{x} and }}"}, {"{{{{", "{{"}, {"no braces", "no braces"}, {"{{{n}", "{{n}"}};
  // Copied out of the constant table by value, because halve_doubled_braces edits the string in
  // place.
  for (auto [text, want] : halved) {
    halve_doubled_braces(text);
    EXPECT_EQ(text, want);
  }
  // Long runs of plain text between the braces, and braces at either end, as a scan that skips
  // from brace to brace meets them.
  const std::string long_run(40, 'x');
  const std::pair<std::string, std::vector<std::string_view>> named[] = {
      {"", {}},
      {"no braces at all", {}},
      {"{a}", {"a"}},
      {"{{a}} {b}", {"b"}},
      {"}}{{{c}", {"c"}},
      {"} {d} }", {"d"}},
      {"{}", {""}},
      {long_run + "{e}" + long_run + "{{" + long_run + "{f}", {"e", "f"}},
      {"{g} {unclosed", {"g"}},
      {"trailing {", {}},
      {"{h}}", {"h"}},
  };
  for (const auto& [text, want] : named) {
    // Fresh for each text, since names are appended to what the vector already holds.
    std::vector<std::string_view> names;
    append_brace_placeholder_names(text, names);
    EXPECT_EQ(names, want) << text;
  }
}

TEST(EmitGettextPot, TemplateNameAndTwoEmptyForms) {
  const CompiledProject p = project(
      "en", {locale("en", {message("files", count_select({variant("0", {text("none")}), variant("one", {text("one")}),
                                                          default_variant("other", {text("many")})}))}),
             locale("ru", {message("only-ru", Pattern{text("x")})})});
  TargetConfig t = target(TargetFormat::GettextPot, "pot");
  // Only the last part of the output path is used as the name, and only when it ends in lower-case
  // ".pot"; otherwise the name is messages.pot.
  const std::pair<std::string, std::string> names[] = {
      {"po/app.pot", "app.pot"}, {"po", "messages.pot"}, {"po/App.POT", "messages.pot"}, {"", "messages.pot"}};
  for (const auto& [output, name] : names) {
    t.output = output;
    const Result<TargetOutput> out = emit_gettext_pot(p, t);
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->files.size(), 1u);
    EXPECT_EQ(out->files[0].path, std::filesystem::path(name)) << output;
    // The exact "0" variant is left out of the template without a warning, whereas the .po emitter
    // reports W008 for one.
    EXPECT_TRUE(out->diagnostics.empty());
    EXPECT_EQ(messages_of(out->files[0].contents),
              "msgctxt \"files\"\nmsgid \"one\"\nmsgid_plural \"many\"\nmsgstr[0] \"\"\nmsgstr[1] \"\"\n\n");
    EXPECT_NE(out->files[0].contents.find("\"Plural-Forms: nplurals=1; plural=0;\\n\"\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace lingrove
