#include "importers/readers/xml_formats.h"

#include <gtest/gtest.h>

#include "importers/ordered_runs.h"
#include "importers/readers/reader_test_support.h"

namespace lingrove {
namespace {

using import_testing::run_reader;
using Lines = std::vector<std::string>;

struct Case {
  const char* name;
  import_testing::ReaderFunction reader;
  const char* text;
  Lines expected;
};

TEST(ImportXmlFormats, ReadEachFormat) {
  const Case cases[] = {
      {"android", import_android_xml,
       "<?xml version=\"1.0\"?>\n<!-- Licence -->\n<resources>\n"
       "<string name=\"quoted\">  \"  two  blanks \"  </string>\n"
       "<string name=\"empty\"></string><string name=\"short\"/>\n"
       "<string name=\"printf\">%1$s has %2$d</string>\n"
       "<string name=\"brace\">Hi {name}</string>\n"
       "<string name=\"icu\">{n, plural, one {# %} other {# %%}}</string>\n"
       "<string name=\"escapes\">It\\'s \\\"q\\\"\\n\\u2026 \\q</string>\n"
       "<string name=\"collapse\">a \n\t b</string>\n"
       "<string name=\"markup\">Say <b>bold</b> <![CDATA[<i>&amp;</i>]]> &amp; &#65; &nbsp;</string>\n"
       "<string name=\"literal\" formatted=\"false\">100%</string>\n"
       "<string name=\"skip\" translatable=\"false\">kept</string>\n"
       "<!-- Plural note -->\n<plurals name=\"p\"><item quantity=\"one\">%d file</item><item quantity=\"few\"/></plurals>\n"
       "<!-- lost --><plurals name=\"none\"></plurals>\n"
       "<string-array name=\"arr\"><item>x</item></string-array>\n"
       "</resources>\n",
       {"en quoted: Licence | \"  two  blanks \"", "en empty:  | ", "en short:  | ",
        "en printf:  | $arg1 \" has \" NUMBER($arg2)", "en brace:  | \"Hi \" $name",
        "en icu:  | {NUMBER($n): one => $n \" %\"; *other => $n \" %%\";}",
        "en escapes:  | \"It's \"q\"\n\xE2\x80\xA6 \\q\"", "en collapse:  | \"a b\"",
        "en markup:  | \"Say bold <i>&amp;</i> & A &nbsp;\"", "en literal:  | \"100%\"", "en skip:  | \"kept\"",
        "en p: Plural note | {NUMBER($arg1): one => NUMBER($arg1) \" file\"; *few => ;}"}},
      // As aapt compiles them: a styled value collapses each run between its tags and trims
      // nothing; xliff:g is no style; a no-break space is no XML white space.
      {"android styled values", import_android_xml,
       "<resources xmlns:xliff=\"urn:oasis:names:tc:xliff:document:1.2\">"
       "<string name=\"styled\">  x <b> y </b> z  </string>"
       "<string name=\"font\"><font size=\"12\">NEW: </font></string>"
       "<string name=\"xliff\">x  <xliff:g id=\"a\"> %1$s </xliff:g>  z </string>"
       "<string name=\"nbsp\"> km\xC2\xA0 </string>"
       "<plurals name=\"p\"><item quantity=\"other\"><b>%d</b> files </item></plurals></resources>",
       {"en styled:  | \" x  y  z \"", "en font:  | \"NEW: \"", "en xliff:  | \"x \" $arg1 \" z\"",
        "en nbsp:  | \"km\xC2\xA0\"", "en p:  | {NUMBER($arg1): *other => NUMBER($arg1) \" files \";}"}},
      {"compose keeps white space", import_compose_resources,
       "<resources><string name=\"a\">\"x  y\"</string><string name=\"b\">x \n y</string></resources>",
       {"en a:  | \"x  y\"", "en b:  | \"x \n y\""}},
      {"qt", import_qt_ts,
       "<TS language=\"de\" sourcelanguage=\"en\"><context><name>Main</name>"
       "<message id=\"welcome.title\"><source>Welcome</source><translation>Willkommen</translation></message>"
       "<message id=\"  \"><source>Open file</source><translation type=\"unfinished\"></translation>"
       "<comment>c1</comment><extracomment>c2</extracomment><translatorcomment>no</translatorcomment></message>"
       "<message numerus=\"yes\"><source>%n files</source><translation><numerusform>%n Datei</numerusform>"
       "<numerusform/></translation></message>"
       "<message><source>Deleted %n of %1, 100%, %L1</source><translation><![CDATA[x<y]]><byte value=\"x1\"/></translation></message>"
       "</context></TS>",
       {        "en welcome.title:  | \"Welcome\"", "en Main.Open file: c1\nc2 | \"Open file\"",
        "en Main.Deleted %n of %1, 100%, %L1:  | \"Deleted \" NUMBER($n) \" of \" $arg1 \", 100%, %L1\"",
        "de welcome.title:  | \"Willkommen\"",
        "de Main.%n files:  | {NUMBER($n): one => NUMBER($n) \" Datei\"; *other => ;}",
        "de Main.Deleted %n of %1, 100%, %L1:  | \"x<y\x01\""}},
      {"android quotes, a closing backslash and a comment with CR LF", import_android_xml,
       "<resources><!-- one\r\ntwo --><string name=\"c\">x\\</string>"
       "<string name=\"d\">a  \" b  c \"  d</string></resources>",
       {"en c: one\ntwo | \"x\\\"", "en d:  | \"a  b  c  d\""}},
      {"qt placeholders next to literal percent signs", import_qt_ts,
       "<TS language=\"de\"><context><name></name><message><source>%%n 50% %12x %</source></message>"
       "</context></TS>",
       {"de %%n 50% %12x %:  | \"%\" NUMBER($n) \" 50% \" $arg12 \"x %\""}},
      {"qt untranslated numerus forms fall back to the source", import_qt_ts,
       "<TS language=\"de\"><context><name></name><message numerus=\"yes\"><source>%n things</source>"
       "<translation><numerusform></numerusform><numerusform> </numerusform><numerusform/>"
       "</translation></message></context></TS>",
       {"de %n things:  | NUMBER($n) \" things\""}},
      // Not translated yet: the locale lacks the message, and the source language keeps the text.
      {"qt unfinished translations without text", import_qt_ts,
       "<TS language=\"de\" sourcelanguage=\"en\"><context><name>M</name>"
       "<message><source>Open</source><translation type=\"unfinished\"></translation></message>"
       "<message numerus=\"yes\"><source>%n things</source><translation type=\"unfinished\">"
       "<numerusform></numerusform><numerusform/></translation></message>"
       "<message><source>Save</source><translation type=\"unfinished\">Sichern</translation></message>"
       "<message><source>Quit</source><translation>Beenden</translation></message></context></TS>",
       {"en M.Open:  | \"Open\"", "en M.Save:  | \"Save\"", "en M.Quit:  | \"Quit\"", "de M.Save:  | \"Sichern\"",
        "de M.Quit:  | \"Beenden\""}},
      {"qt unfinished in a file of the source language", import_qt_ts,
       "<TS language=\"en\" sourcelanguage=\"en\"><context><name>M</name>"
       "<message><source>Open</source><translation type=\"unfinished\"></translation></message></context></TS>",
       {"en M.Open:  | \"Open\""}},
      // One source twice in a context, told apart by a disambiguating comment: the comment joins
      // the key of each such message (and stays its comment); a source met once keeps its key.
      {"qt messages of one source told apart by their comment", import_qt_ts,
       "<TS language=\"de\"><context><name>M</name>"
       "<message><source>Open</source><comment>verb</comment><translation>Öffnen</translation></message>"
       "<message><source>Open</source><comment>adjective</comment><translation>Offen</translation></message>"
       "<message><source>Open</source><translation>Auf</translation></message>"
       "<message><source>Close</source><comment>verb</comment><translation>Schließen</translation></message>"
       "</context><context><name>N</name><message><source>Open</source><comment>verb</comment>"
       "<translation>Öffne</translation></message></context></TS>",
       {"de M.Open.verb: verb | \"Öffnen\"", "de M.Open.adjective: adjective | \"Offen\"", "de M.Open:  | \"Auf\"",
        "de M.Close: verb | \"Schließen\"", "de N.Open: verb | \"Öffne\""}},
      // Our own context files give that comment exactly then, holding the message's key.
      {"qt our own context file", import_qt_ts,
       "<!-- generated by lingrove on 2026-01-01T00:00:00Z, auto-generated - DO NOT EDIT -->"
       "<TS language=\"de\" sourcelanguage=\"en\"><context><name>app</name>"
       "<message><source>Hello</source><comment>greeting</comment><extracomment>Start</extracomment>"
       "<translation>Hallo</translation></message>"
       "<message><source>Hello</source><comment>salutation</comment><translation>Guten Tag</translation></message>"
       "</context></TS>",
       {"en greeting: Start | \"Hello\"", "en salutation:  | \"Hello\"", "de greeting: Start | \"Hallo\"",
        "de salutation:  | \"Guten Tag\""}},
      {"qt language tags as Qt writes them", import_qt_ts,
       "<TS version=\"2.1\" language=\"pt_BR\" sourcelanguage=\"en_US\"><context><name>Main</name>"
       "<message><source>Open</source><translation>Abrir</translation></message></context></TS>",
       {"en-US Main.Open:  | \"Open\"", "pt-BR Main.Open:  | \"Abrir\""}},
      {"qt numerus forms by their count", import_qt_ts,
       "<TS language=\"fr\"><context><name></name><message numerus=\"yes\"><source>s</source><translation>"
       "<numerusform>a</numerusform><numerusform>b</numerusform><numerusform>c</numerusform><numerusform>d</numerusform>"
       "</translation></message></context></TS>",
       {"fr s:  | {NUMBER($n): zero => \"a\"; one => \"b\"; two => \"c\"; *few => \"d\";}"}},
      {"xliff 1.2", import_xliff,
       "<xliff version=\"1.2\"><file source-language=\"en\" target-language=\"fr\"><body>"
       "<trans-unit id=\"a\" resname=\"r\"><source>Hello <ph id=\"1\" equiv-text=\"{$name}\">{$name}</ph></source>"
       "<target>Bonjour <ph id=\"1\">{$name}</ph></target><note>n1</note><note> </note><note>n2</note>"
       "<alt-trans><source>old</source><target>vieux</target></alt-trans></trans-unit>"
       "<trans-unit resname=\"r\"><source>%d items</source><target/></trans-unit>"
       "<trans-unit><source>no id</source></trans-unit>"
       "<trans-unit id=\"n\"><source>Price <ph id=\"2\">{NUMBER($n, minimumFractionDigits: 2)}</ph></source>"
       "<target><![CDATA[P {x}]]></target></trans-unit>"
       "</body></file></xliff>",
       {"en a: n1\nn2 | \"Hello \" $name", "en r:  | NUMBER($arg1) \" items\"",
        "en n:  | \"Price \" NUMBER($n minimumFractionDigits: 2)", "fr a: n1\nn2 | \"Bonjour \" $name",
        "fr n:  | \"P \" $x"}},
      // Names and ids are their attributes' normalised values; one that cannot be normalised
      // names nothing (a unit then falls back to its resname).
      {"android names normalised", import_android_xml,
       "<resources><string name=\"a&amp;b&#x2D;c d\te\">x</string><string name=\"bad&zz;\">dropped</string>"
       "<plurals name=\"p&lt;\"><item quantity=\"other\">y</item></plurals></resources>",
       {"en a&b-c d e:  | \"x\"", "en p<:  | {NUMBER($count): *other => \"y\";}"}},
      {"xliff ids normalised", import_xliff,
       "<xliff version=\"1.2\"><file source-language=\"en\" target-language=\"fr\"><body>"
       "<trans-unit id=\"u&amp;1\r\n2\"><source>s</source><target>t</target><note>n</note></trans-unit>"
       "<trans-unit id=\"&zz;\" resname=\"r&#65;\"><source>s2</source></trans-unit>"
       "</body></file></xliff>",
       {"en u&1 2: n | \"s\"", "en rA:  | \"s2\"", "fr u&1 2: n | \"t\""}},
      {"xliff 2", import_xliff,
       "<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"de\"><file id=\"f\"><unit id=\"u\">"
       "<originalData><data id=\"d1\">{$who}</data></originalData>"
       "<segment><source>Hi <ph id=\"p\" dataRef=\"d1\" equiv=\"{$x}\"/></source><target>Hallo <ph id=\"p\" dataRef=\"d1\"/></target></segment>"
       "<ignorable><source> </source><target> </target></ignorable>"
       "<segment><source>bye<cp hex=\"0001\"/></source><target>tschüss<ph id=\"q\" disp=\"{$d}\"/></target></segment>"
       "<mtc:matches><mtc:match><source>m</source><target>m</target></mtc:match></mtc:matches>"
       "</unit></file></xliff>",
       {"en u:  | \"Hi \" $who \" bye\x01\"", "de u:  | \"Hallo \" $who \" tschüss\" $d"}},
      // As other tools write 2.0: "{name}" in a ph's equiv or disp is a variable, not a message
      // reference (our writer keeps references in the unit's data); the line breaks and indents
      // of a pretty-printed source are layout, unless xml:space says to keep them.
      {"xliff 2 from other tools", import_xliff,
       "<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"de\"><file id=\"f\">"
       "<unit id=\"a\"><originalData><data id=\"d1\">{other}</data></originalData><segment>"
       "<source>Hi \n   <ph id=\"1\" equiv=\"{name}\" disp=\"name\"/>!\n  </source>"
       "<target>Hallo\n   <ph id=\"1\" disp=\"{name}\"/>\n   <pc id=\"2\">hier\n </pc> <ph id=\"3\" dataRef=\"d1\"/>\n</target>"
       "</segment></unit>"
       "<unit id=\"b\"><segment><source xml:space=\"preserve\">x\n  <ph id=\"1\" equiv=\"%d\"/>\n </source>"
       "<target>one\ntwo</target></segment></unit></file></xliff>",
       {"en a:  | \"Hi \" $name \"!\"", "en b:  | \"x\n  \" NUMBER($arg1) \"\n \"",
        "de a:  | \"Hallo\" $name \"hier \" msg:other", "de b:  | \"one\ntwo\""}},
      {"wix", import_wix_wxl,
       "<!-- first --><WixLocalization Culture=\"de-de\"><String Id=\"Greeting\">Hello {name}</String>"
       "<String Id=\"V\" Value=\"From value\"/><String Id=\"E\"/><String Value=\"no id\"/>"
       "<String Id=\"T\" Value=\"attr\"></String><String Id=\"C\"><![CDATA[c]]></String></WixLocalization>",
       {"de-DE Greeting: first | \"Hello \" $name", "de-DE V:  | \"From value\"", "de-DE E:  | ",
        "de-DE T:  | \"attr\"", "de-DE C:  | \"c\""}},
      // The entries belong to the culture named last, wherever it is named; a key given twice keeps
      // its first comment and takes its last value.
      {"wix culture named again", import_wix_wxl,
       "<WixLocalization Culture=\"de-de\"><!-- c1 --><String Id=\"a\">x</String><!-- c2 --><String Id=\"a\">y"
       "</String><WixLocalization Culture=\"fr-fr\"><String Id=\"b\">z</String></WixLocalization></WixLocalization>",
       {"fr-FR a: c1 | \"y\"", "fr-FR b:  | \"z\""}},
      {"wix culture named after an entry", import_wix_wxl,
       "<Root><String Id=\"a\">x</String><WixLocalization Culture=\"fr-fr\"><String Id=\"b\">y</String>"
       "</WixLocalization></Root>",
       {"fr-FR a:  | \"x\"", "fr-FR b:  | \"y\""}},
      {"wix culture that names no locale", import_wix_wxl,
       "<WixLocalization Culture=\"not a locale!\"><String Id=\"a\">x</String></WixLocalization>", {}},
      {"wpf", import_wpf_xaml,
       "<ResourceDictionary xmlns:x=\"x\" xmlns:sys=\"s\"><!-- Title --><sys:String x:Key=\"app_title\">{}{word}</sys:String>"
       "<String Key=\"k\">v</String><sys:String x:Key=\"e\"/></ResourceDictionary>",
       {"en app_title: Title | $word", "en k:  | \"v\"", "en e:  | "}},
      {"resx", import_resx,
       "<root><resheader name=\"h\"><value>text/microsoft-resx</value></resheader>"
       "<data name=\"a\" xml:space=\"preserve\"><value>Hi {name}</value><comment>  </comment></data>"
       "<data name=\"typed\" type=\"System.String\"><value>x</value></data>"
       "<data name=\"mime\" mimetype=\"m\"><value>x</value></data>"
       "<data name=\"empty\"><value></value><comment>C</comment></data><data name=\"short\"><value/></data>"
       "<data name=\"cr\"><value><![CDATA[a\r\nb]]></value></data><data name=\"  \"><value>x</value></data>"
       "<data name=\"novalue\"></data></root>",
       {"en a:  | \"Hi \" $name", "en empty: C | ", "en short:  | ", "en cr:  | \"a\r\nb\""}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    auto run = run_reader(test.reader, test.text);
    ASSERT_FALSE(run.error) << run.error->display();
    EXPECT_EQ(run.lines, test.expected);
  }
}

// Layout white space is looked for at the end of the text run only: a long run of inline tags
// without a line break must not be searched back through at every tag.
TEST(ImportXmlFormats, XliffTextOfManyInlineTagsReadsInOnePass) {
  std::string pieces;
  for (int i = 0; i < 200'000; ++i) pieces += "a<cp hex=\"0001\"/>";
  const std::string text = "<xliff version=\"2.0\" srcLang=\"en\"><file id=\"f\"><unit id=\"u\"><segment><source>" +
                           pieces + "\n  </source></segment></unit></file></xliff>";
  auto run = run_reader(import_xliff, text);
  ASSERT_FALSE(run.error) << run.error->display();
  std::string expected = "en u:  | \"";
  for (int i = 0; i < 200'000; ++i) expected += "a\x01";
  EXPECT_EQ(run.lines, (Lines{expected + "\""}));
}

// Large files are read in runs, and the reader may give the text back once they are read. Whatever
// the runs' size against the system's pages, the catalogues and warnings come out as those of a
// reading in one piece.
TEST(ImportXmlFormats, FilesReadInRunsThatGiveTheirTextBackReadAlike) {
  std::string android = "<?xml version=\"1.0\"?>\n<resources>\n";
  std::string xliff1 = "<xliff version=\"1.2\"><file source-language=\"en\" target-language=\"de\"><body>\n";
  std::string xliff2 = "<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"fr\"><file id=\"f\">\n";
  // The same Android and XLIFF 1.2 files with an end tag of an entry inside a CDATA section
  // halfway (no place to cut there: the rest is read from the front's point of view, over text
  // given back before it), and with an error after that on a line of characters beyond ASCII (the
  // message gives the line and column a reading from the front gives).
  std::string android_cut, xliff_cut, android_bad, xliff_bad;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    if (i == 2000) {
      android += "<string name=\"cut\"><![CDATA[a </string> b]]></string>\n";
      xliff1 += "<trans-unit id=\"cut\"><source><![CDATA[a </trans-unit> b]]></source></trans-unit>\n";
      android_cut = android;
      xliff_cut = xliff1;
    }
    if (i == 2500) {
      android_bad = android + "<string name=\"bad\">\xC3\xBC\xC3\xBC</plurals>\n";
      xliff_bad = xliff1 + "\xC3\xBC<trans-unit id=\"bad\"><source>\xC3\xBC</target></trans-unit>\n";
    }
    android += "<!-- Note " + n + " --><string name=\"s" + n + "\">Hallo %1$s, \\'" + n + "\\' <b>fett</b></string>\n";
    if (i % 7 == 0) {
      android += "<plurals name=\"p" + n + "\"><item quantity=\"one\">%d Datei</item>"
                 "<item quantity=\"other\">%d Dateien</item></plurals>\n";
    }
    if (i % 11 == 0) android += "<string-array name=\"a" + n + "\"><item>x</item></string-array>\n";
    xliff1 += "<trans-unit id=\"u" + n + "\"><source>Hello <x id=\"1\"/> " + n + "</source>";
    // Some units have no target: the source and target records take different units of a run.
    if (i % 5 != 0) xliff1 += "<target>Hallo <x id=\"1\"/> " + n + "</target>";
    xliff1 += "<note>Note " + n + "</note></trans-unit>\n";
    // A second file of other languages halfway: the later units go to records of their own.
    if (i == 1500) xliff1 += "</body></file><file source-language=\"en\" target-language=\"it\"><body>\n";
    xliff2 += "<unit id=\"u" + n + "\"><notes><note>N" + n + "</note></notes><segment><source>One " + n +
              " <ph id=\"p\"/></source>" + (i % 3 == 0 ? "" : "<target>Un " + n + "</target>") + "</segment></unit>\n";
  }
  android += "</resources>\n";
  xliff1 += "</body></file></xliff>\n";
  xliff2 += "</file></xliff>\n";
  android_bad += android.substr(android_cut.size());
  xliff_bad += xliff1.substr(xliff_cut.size());
  // Without the CDATA section: a file cut everywhere.
  const auto uncut = [](const std::string& text, std::string_view cdata) {
    const std::size_t at = text.find(cdata);
    return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
  };
  const std::string android_whole = uncut(android, "<string name=\"cut\">");
  const std::string xliff_whole = uncut(xliff1, "<trans-unit id=\"cut\">");
  const struct {
    const char* name;
    import_testing::ReaderFunction reader;
    const std::string& text;
    const char* error = nullptr;  // where the file is wrong
  } cases[] = {
      {"android", import_android_xml, android_whole},
      {"compose", import_compose_resources, android_whole},
      {"xliff 1.2", import_xliff, xliff_whole},
      {"xliff 2.0", import_xliff, xliff2},
      {"android cut halfway", import_android_xml, android},
      {"xliff 1.2 cut halfway", import_xliff, xliff1},
      {"android with an error", import_android_xml, android_bad, "at line 3090, column 22"},
      {"xliff 1.2 with an error", import_xliff, xliff_bad, "at line 2504, column 32"},
  };
  // What a reading gives, on a copy of the text that the reader may give back.
  auto read = [](import_testing::ReaderFunction reader, std::string text) {
    import_testing::ReaderRun run;
    const std::filesystem::path path = "in/strings.xml";
    const SharedPath file(path);
    ReaderInput input{path, file, text, "en", SourceFormat::IcuV2};
    input.text_releasable = true;
    Result<void> result = reader(input, run.catalogs, run.warnings);
    if (!result) run.error = std::move(result).error();
    for (const auto& [locale_id, catalog] : run.catalogs) {
      for (const auto& [key, message] : catalog.messages) {
        run.lines.push_back(locale_id.to_string() + " " + key + ": " + message.comment.value_or("") + " | " +
                            (message.value ? import_testing::describe(*message.value) : "<none>"));
      }
    }
    for (const Diagnostic& warning : run.warnings) run.lines.push_back("warning: " + warning.message);
    return run;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const import_testing::ReaderRun whole = read(c.reader, c.text);
    ASSERT_EQ(whole.error.has_value(), c.error != nullptr);
    if (c.error) {
      EXPECT_TRUE(whole.error->display().ends_with(c.error)) << whole.error->display();
    } else {
      ASSERT_GT(whole.lines.size(), 3000u);
    }
    const ImportRunSizes saved = import_run_sizes();
    for (std::size_t run_bytes : {std::size_t{1}, std::size_t{3000}, std::size_t{20000}}) {
      SCOPED_TRACE(run_bytes);
      import_run_sizes() = ImportRunSizes{0, run_bytes, saved.pairs_per_run};
      const import_testing::ReaderRun in_runs = read(c.reader, c.text);
      import_run_sizes() = saved;
      ASSERT_EQ(in_runs.error.has_value(), c.error != nullptr);
      if (c.error) {
        EXPECT_EQ(in_runs.error->display(), whole.error->display());
      } else {
        EXPECT_EQ(in_runs.lines, whole.lines);
      }
    }
  }
}

TEST(ImportXmlFormats, WarningsForWhatNoMessageHolds) {
  auto arrays = run_reader(import_android_xml,
                           "<resources><string name=\"a\">A</string><string-array name=\"planets\"><item>Mars</item>"
                           "</string-array><string-array name=\"moons\"><item>Io</item></string-array>"
                           "<string-array><item>x</item></string-array><string-array name=\"d\"/></resources>",
                           "en", "res/values/strings.xml");
  EXPECT_EQ(arrays.lines, (Lines{"en a:  | \"A\""}));
  ASSERT_EQ(arrays.warnings.size(), 1u);
  EXPECT_EQ(arrays.warnings[0].message,
            "4 values left out: no message can hold string arrays ('planets', 'moons', '' and 1 more)");
  EXPECT_EQ(arrays.warnings[0].file, std::filesystem::path("res/values/strings.xml"));
  EXPECT_TRUE(run_reader(import_android_xml, "<resources><string name=\"a\">A</string></resources>").warnings.empty());

  auto lost = run_reader(import_qt_ts,
                         "<TS language=\"de\"><context><name>M</name><message><source>Open</source>"
                         "<translation type=\"unfinished\"/></message></context></TS>",
                         "de", "de.ts");
  EXPECT_TRUE(lost.lines.empty());
  ASSERT_EQ(lost.warnings.size(), 1u);
  EXPECT_EQ(lost.warnings[0].message,
            "1 message marked unfinished without a translation left out of de, and the file names no other "
            "sourcelanguage to hold the source text");
}

TEST(ImportXmlFormats, MalformedFilesAndInvalidLocales) {
  for (auto reader : {import_android_xml, import_compose_resources, import_qt_ts, import_xliff, import_wix_wxl,
                      import_wpf_xaml, import_resx}) {
    auto run = run_reader(reader, "<resources><string name=\"a\">x</b></resources>");
    ASSERT_TRUE(run.error);
    EXPECT_EQ(run.error->kind(), CoreErrorKind::Xml);
    EXPECT_EQ(run.error->display(),
              "XML serialization error: mismatched end tag: expected </string>, found </b> at line 1, column 30");
    EXPECT_TRUE(run_reader(reader, "<resources/>", "not a locale!").catalogs.empty());
  }
  // A fault after entries were read leaves no record behind.
  auto broken = run_reader(import_wix_wxl, "<WixLocalization Culture=\"de-de\"><String Id=\"a\">x</String>"
                                           "<String Id=\"b\">&bad</String></WixLocalization>");
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->kind(), CoreErrorKind::Xml);
  EXPECT_TRUE(broken.catalogs.empty());
  // An undeclared entity stays literal; a declared one is never expanded.
  auto run = run_reader(import_android_xml,
                        "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><resources>"
                        "<string name=\"a\">&e;</string></resources>");
  ASSERT_FALSE(run.error);
  EXPECT_EQ(run.lines, (Lines{"en a:  | \"&e;\""}));
}

}  // namespace
}  // namespace lingrove
