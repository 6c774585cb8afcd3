// Large files are read in runs on several cores. Each text here is read twice, once from front to
// back and once cut into runs wherever a run may end (every run as short as it can be), and both
// readings must store the same messages, in the same order, with the same comments, warnings and
// errors.
#include <gtest/gtest.h>

#include "importers/import_test_support.h"
#include "importers/ordered_runs.h"
#include "importers/readers/json_formats.h"
#include "importers/readers/po_reader.h"
#include "importers/readers/text_readers.h"
#include "importers/readers/xml_formats.h"

namespace lingrove {
namespace {

using import_testing::describe;
using ReaderFunction = Result<void> (*)(const ReaderInput&, NamespaceCatalogs&, std::vector<Diagnostic>&);

// Everything a reader left behind, one line each: every message of every locale (with its comment
// and file line) and of the source texts, and every warning; or its error alone (a file rejected
// hands back nothing).
std::vector<std::string> read_all(ReaderFunction reader, std::string_view text, bool with_source_texts) {
  const std::filesystem::path path = "in/file";
  const SharedPath file(path);
  NamespaceCatalogs catalogs;
  NamespaceCatalogs source_texts;
  std::vector<Diagnostic> warnings;
  ReaderInput input{path, file, text, "de", SourceFormat::IcuV2};
  input.source_locale = "en";
  if (with_source_texts) input.source_texts = &source_texts;
  Result<void> result = reader(input, catalogs, warnings);
  std::vector<std::string> out;
  if (!result) return {"error: " + result.error().text()};
  for (const NamespaceCatalogs* each : {&catalogs, &source_texts}) {
    for (const auto& [locale, catalog] : *each) {
      for (const auto& [key, message] : catalog.messages) {
        out.push_back(locale.to_string() + " " + key + " = " + (message.value ? describe(*message.value) : "<none>") +
                      " # " + message.comment.value_or("-") + " @" + std::to_string(message.line.value_or(0)));
      }
    }
  }
  for (const Diagnostic& warning : warnings) out.push_back("warning: " + warning.message);
  return out;
}

struct RunsOfOne {
  RunsOfOne() : saved(import_run_sizes()) { import_run_sizes() = ImportRunSizes{0, 1, 1}; }
  ~RunsOfOne() { import_run_sizes() = saved; }
  ImportRunSizes saved;
};

void expect_same_in_runs(ReaderFunction reader, std::string_view text, bool with_source_texts = false) {
  const std::vector<std::string> whole = read_all(reader, text, with_source_texts);
  std::vector<std::string> in_runs;
  {
    RunsOfOne runs;
    in_runs = read_all(reader, text, with_source_texts);
  }
  EXPECT_EQ(in_runs, whole) << text;
  EXPECT_FALSE(whole.empty()) << text;
}

constexpr std::string_view kPoHeader =
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Language: ru\\n\"\n"
    "\"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || \"\n"
    "\"n%100>=20) ? 1 : 2);\\n\"\n"
    "\n";

TEST(ReaderRuns, GettextPoReadsAlikeInRuns) {
  const std::string entries =
      "#. extracted\n# translator\n#, python-brace-format\nmsgctxt \"menu\"\nmsgid \"Open {name}\"\nmsgstr \"\"\n"
      "\"Öffnen {name}\\n\"\n\"zweite Zeile\"\n\n"
      // A comment and a context that a blank line does not end: they belong to the entry after it.
      "# carried over\n\nmsgid \"carried\"\nmsgstr \"c\"\n\n"
      "msgctxt \"ctx\"\n\nmsgid \"held\"\nmsgstr \"h\"\n\n"
      // Obsolete entries, with and without a blank line before the live entry.
      "#~ msgid \"old\"\n#~ msgstr \"alt\"\n\n#~ msgid \"old2\"\n#~ msgstr \"alt2\"\nmsgid \"live\"\nmsgstr \"l\"\n\n"
      "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d файл\"\nmsgstr[1] \"%d файла\"\n"
      "msgstr[2] \"%d файлов\"\n\n"
      // Entries without blank lines between them, and blank lines of spaces.
      "msgid \"a\"\nmsgstr \"1\"\nmsgid \"b\"\nmsgstr \"2\"\n   \n\t\nmsgid \"c\"\nmsgstr \"\"\n\n"
      // A repeated key keeps its first place and comment and takes the last value.
      "#. first comment\nmsgid \"dup\"\nmsgstr \"first\"\n\n\n#. second comment\nmsgid \"dup\"\nmsgstr \"second\"\n\n"
      "#. later\nmsgid \"a\"\nmsgstr \"again\"\n\n"
      // An empty msgid under a context is a message; a second header is passed over.
      "msgctxt \"empty\"\nmsgid \"\"\nmsgstr \"e\"\n\nmsgid \"\"\nmsgstr \"Language: fr\\n\"\n\n"
      "msgid \"crlf\"\r\nmsgstr \"r\"\r\n\r\nmsgid \"after crlf\"\r\nmsgstr \"r2\"\r\n\r\n";
  const struct {
    std::string text;
    bool source_texts;
  } cases[] = {
      {std::string(kPoHeader) + entries + entries, false},
      {std::string(kPoHeader) + entries, true},
      // The last entry without a line feed at its end.
      {std::string(kPoHeader) + entries + "msgid \"end\"\nmsgstr \"e\"", false},
      // A header followed by an entry with no blank line between them is read as a whole.
      {"msgid \"\"\nmsgstr \"Language: de\\n\"\n#. c\nmsgid \"x\"\nmsgstr \"y\"\n\n" + entries, false},
      // Forms the Plural-Forms header does not declare: the first such entry is named.
      {std::string(kPoHeader) + entries +
           "msgid \"one\"\nmsgid_plural \"two\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n\n" + entries +
           "msgid \"four\"\nmsgid_plural \"x\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\nmsgstr[2] \"c\"\nmsgstr[3] \"d\"\n\n",
       false},
      // Without a Plural-Forms header the warning comes only with a plural entry, late or not at all.
      {"msgid \"\"\nmsgstr \"Language: de\\n\"\n\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr \"d\"\n\n"
       "msgid \"%d x\"\nmsgid_plural \"%d xs\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n\n",
       false},
      {"msgid \"\"\nmsgstr \"Language: de\\n\"\n\nmsgid \"a\"\nmsgstr \"b\"\n\nmsgid \"c\"\nmsgstr \"d\"\n\n", false},
      // Syntax errors late in the file: the first one is reported, on its own line.
      {std::string(kPoHeader) + entries + "msgid \"bad\"\nmsgstr \"v\" junk\n\n" + entries + "msgid \"x\"\n\n", false},
      {std::string(kPoHeader) + entries + entries + "msgid \"no msgstr\"\n\nmsgid \"y\"\nmsgstr \"z\"\n", false},
      {std::string(kPoHeader) + entries + "\"a string of no keyword\"\n", false},
  };
  for (const auto& c : cases) expect_same_in_runs(import_gettext_po, c.text, c.source_texts);
}

TEST(ReaderRuns, JavaPropertiesReadAlikeInRuns) {
  const std::string entries =
      "# comment of a\n! second line of it\na=1\nb : 2\n\n# lost to the blank line\n\nc 3\n"
      // Continuations: an odd run of backslashes continues, an even one does not.
      "long = first \\\n    second \\\n    # not a comment\nafter = x\\\\\n# a comment\nd = 4\n"
      // A continued line followed by an empty one, and a comment right above an entry.
      "cont = a\\\n\n# above e\ne = 5\n"
      "crlf = 1\r\n# crlf comment\r\nlone = 2\r# after a lone return\rnext = 3\rlast = 4\r# above f\nf = 6\n"
      "escaped\\ key = \\u00e9t\\u00e9 {0}\ndup = first\n# Generated by Lingrove 1.0\ndup = second\n"
      "a = again\n";
  const std::string cases[] = {
      entries + entries,
      entries + "tail = no line feed at the end",
      entries + "ends = in a continuation \\",
      "\n\n\n" + entries + "\n\n",
  };
  for (const std::string& text : cases) expect_same_in_runs(import_java_properties, text);
}

TEST(ReaderRuns, I18nextJsonReadsAlikeInRuns) {
  const std::string cases[] = {
      // Plural forms far apart, a group of one "other" form, a lone "one" form that is a plain key,
      // nested objects and a key that repeats a group's base.
      R"({"files_one": "{{count}} file", "title": "Hello {{name}}",
          "nested": {"a": "x", "deep": {"b": "y", "items_one": "one", "items_other": "many"}},
          "lone_one": "just one", "solo_other": "other only", "files": "plain files",
          "files_few": "a few", "z": "last", "files_other": "{{count}} files", "files_many": "many files"})",
      R"({"a": "1", "b": "2", "c": "3", "a": "4", "d_one": "x", "d_other": "y", "e": "5", "f": "6"})",
      // A root that wraps the messages, once or twice: its names lead every key.
      "{\"translation\": {\n\"a_one\": \"x\",\n\"b\": {\"c\": \"y\"},\n\"a_other\": \"z\",\n\"a\": \"w\",\n"
      "\"d\": 1,\n\"b\": {\"e\": \"v\"}\n}}",
      "{\"en\": {\"translation\": {\n\"a_one\": \"x\",\n\"a_other\": \"z\",\n\"b\": \"y\",\n\"c\": [1]\n}}}",
      "{\"@@x\": {\n\"a\": \"x\",\n\"b\": \"y\"\n}, \"c\": \"z\"}",
      "{\"w\": {\n\"a\": \"x\",\n\"b\": \"y\"\n}, \"v\": {\n\"a\": \"z\"\n}}",
      // Names and texts decoded from escapes, in the runs and in a wrapper's name.
      R"({"tr\u00e4ger": {"a\u00e9_one": "x\ty", "b": {"c\"": "\u00e9\n"}, "a\u00e9_other": "\\z", "d": "plain"}})",
      R"({"a\u00e9_one": "x\ty", "b": {"c\"": "\u00e9\n"}, "a\u00e9_other": "\\z", "\u0064": "plain"})",
  };
  for (const std::string& text : cases) expect_same_in_runs(import_i18next, text);
}

TEST(ReaderRuns, XliffReadsAlikeInRuns) {
  const std::string head = "<?xml version=\"1.0\"?>\n<xliff version=\"1.2\">\n";
  const std::string unit =
      "<trans-unit id=\"a\"><source>Hello <ph id=\"1\">{$name}</ph></source><target>Hallo <ph id=\"1\">{$name}</ph>"
      "</target><note>first</note></trans-unit>\n"
      "<trans-unit id=\"b\"><source>Only a source</source></trans-unit>\n"
      "<trans-unit id=\"c\"><source>x</source><target>y</target><alt-trans><target>not this</target></alt-trans>"
      "</trans-unit>\n";
  const std::string body = "<file source-language=\"en\" target-language=\"de\"><body>\n" + unit +
                           // A repeated id: its place and note stay those of the first.
                           "<trans-unit id=\"a\"><source>Again</source><target>Wieder</target><note>later</note>"
                           "</trans-unit>\n</body></file>\n";
  const std::string cases[] = {
      head + body + "</xliff>\n",
      // A second file of another target language, and one that declares none of its own.
      head + body + "<file source-language=\"en\" target-language=\"fr\"><body>\n" + unit + "</body></file>\n" +
          "<file><body>\n" + unit + "</body></file>\n</xliff>\n",
      // No source language at all: the sources are read as the given one.
      head + "<file target-language=\"de\"><body>\n" + unit + "</body></file>\n</xliff>\n",
      // Source and target of one language go to one record.
      head + "<file source-language=\"de\" target-language=\"de\"><body>\n" + unit + "</body></file>\n</xliff>\n",
      // Ids with references and white space to normalise, longer than a short text, or given as a
      // resname alone; notes that clean to nothing, one that is kept trimmed.
      head + "<file source-language=\"en\" target-language=\"de\"><body>\n" + unit +
          "<trans-unit id=\"a &amp; b\tc\"><source>s</source><target>t</target><note> DO NOT EDIT </note>"
          "</trans-unit>\n<trans-unit id=\"an.identifier.longer.than.sixteen\" resname=\"r\"><source>s2</source>"
          "<target>t2</target><note>  kept  </note><note> </note></trans-unit>\n"
          "<trans-unit resname=\"only&#x2D;resname\"><source>s3</source><note>Generated by Lingrove</note>"
          "</trans-unit>\n" + unit + "</body></file>\n</xliff>\n",
      // An end tag of a unit inside a comment, a CDATA section and an alternative translation:
      // no place to cut there.
      head + "<file source-language=\"en\" target-language=\"de\"><body>\n<!-- </trans-unit> -->\n" + unit +
          "</body></file>\n</xliff>\n",
      head + "<file source-language=\"en\" target-language=\"de\"><body>\n" + unit +
          "<trans-unit id=\"d\"><source><![CDATA[a </trans-unit> b]]></source><target>z</target></trans-unit>\n" +
          unit + "</body></file>\n</xliff>\n",
      head + "<file source-language=\"en\" target-language=\"de\"><body>\n" + unit +
          "<trans-unit id=\"e\"><source>s</source><alt-trans><trans-unit id=\"f\"><source>q</source></trans-unit>"
          "<target>alt</target></alt-trans><target>t</target></trans-unit>\n" +
          unit + "</body></file>\n</xliff>\n",
      // Files that are no XML: the error is the one a reading from the front meets.
      head + body,
      head + body + "</xliff>\n</extra>\n",
      head + "<file source-language=\"en\" target-language=\"de\"><body>\n" + unit + "</file></body>\n</xliff>\n",
      head + "<file source-language=\"en\" target-language=\"de\"><body>\n" + unit + "<trans-unit id=\"x\"><source>"
          "open</trans-unit>\n" + unit + "</body></file>\n</xliff>\n",
  };
  for (const std::string& text : cases) expect_same_in_runs(import_xliff, text);
}

TEST(ReaderRuns, Xliff2ReadsAlikeInRuns) {
  const std::string head = "<?xml version=\"1.0\"?>\n<xliff version=\"2.0\" srcLang=\"en\" trgLang=\"de\">\n";
  const std::string units =
      "<unit id=\"a\"><notes><note>first</note><note>second</note></notes><segment><source>Hello "
      "<ph id=\"1\" equiv=\"{$name}\"/></source><target>Hallo <ph id=\"1\" equiv=\"{$name}\"/></target></segment>"
      "</unit>\n"
      // Original data by reference, two segments (the last one wins) and matches that are no text.
      "<unit id=\"b\"><originalData><data id=\"d1\">{$count}</data></originalData><segment><source>one</source>"
      "</segment><segment><source><ph id=\"1\" dataRef=\"d1\"/> two</source><target>zwei</target></segment>"
      "<mtc:matches><mtc:match><source>m</source><target>not this</target></mtc:match></mtc:matches></unit>\n"
      "<group id=\"g\"><unit id=\"c\"><segment><source>in a group</source><target>in einer Gruppe</target>"
      "</segment></unit>\n<unit id=\"d\"><segment><source>only a source</source></segment></unit>\n</group>\n"
      "<unit id=\"a\"><segment><source>Again</source><target>Wieder</target></segment></unit>\n";
  const std::string cases[] = {
      head + "<file id=\"f\">\n" + units + "</file>\n</xliff>\n",
      // Units nested in a group that a run starts and another ends, and a second file.
      head + "<file id=\"f\">\n<group id=\"outer\">\n" + units + units + "</group>\n</file>\n<file id=\"g\">\n" +
          units + "</file>\n</xliff>\n",
      // An end tag of a unit inside a comment and a CDATA section: no place to cut there.
      head + "<file id=\"f\">\n<!-- </unit> -->\n" + units + "<unit id=\"e\"><segment><source><![CDATA[a </unit> b]]>"
          "</source><target>z</target></segment></unit>\n" + units + "</file>\n</xliff>\n",
      // Files that are no XML: the error is the one a reading from the front meets.
      head + "<file id=\"f\">\n" + units,
      head + "<file id=\"f\">\n" + units + "<unit id=\"x\"><segment><source>open</unit>\n" + units +
          "</file>\n</xliff>\n",
      head + "<file id=\"f\">\n" + units + "</xliff>\n</file>\n",
  };
  for (const std::string& text : cases) expect_same_in_runs(import_xliff, text);
}

TEST(ReaderRuns, AndroidAndComposeResourcesReadAlikeInRuns) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources xmlns:xliff=\"urn:x\">\n";
  const std::string entries =
      "  <!-- Shown on the first screen -->\n  <string name=\"title\">Hello %1$s &amp; it\\'s <b>bold</b></string>\n"
      "  <string name=\"empty\"/>\n  <string name=\"held\">Hi <xliff:g id=\"n\">%1$s</xliff:g></string>\n"
      "  <!-- Files -->\n  <plurals name=\"files\">\n    <item quantity=\"one\">%d file</item>\n"
      "    <item quantity=\"other\">%d files</item>\n  </plurals>\n"
      "  <string-array name=\"days\"><item>Mon</item></string-array>\n"
      "  <string name=\"cdata\"><![CDATA[<i>as written</i>]]></string>\n"
      "  <!-- the second one keeps the first's place and comment -->\n  <string name=\"title\">Again</string>\n";
  const std::string cases[] = {
      head + entries + entries + "</resources>\n",
      // Names with references and white space to normalise or longer than a short text, comments
      // that clean to nothing and one kept trimmed.
      head + entries + "  <!-- DO NOT EDIT -->\n  <string name=\"a&amp;b\tc\">x</string>\n"
          "  <!--   kept   -->\n  <string name=\"a_resource_name_longer_than_sixteen\">y</string>\n"
          "  <!-- Generated by Lingrove -->\n  <plurals name=\"p&#x2D;q\"><item quantity=\"other\">z</item></plurals>\n"
          "  <string name=\"bad&zz;\">dropped</string>\n" + entries + "</resources>\n",
      // A comment before a string without a name is taken by the next string.
      head + entries + "  <!-- taken later -->\n  <string>no name</string>\n  <string name=\"later\">x</string>\n" +
          entries + "</resources>\n",
      // An end tag of a string inside a comment, a CDATA section and a plural: no place to cut there.
      head + entries + "  <!-- </string> -->\n" + entries + "</resources>\n",
      head + entries + "  <string name=\"c\"><![CDATA[a </string> b]]></string>\n" + entries + "</resources>\n",
      head + entries + "  <plurals name=\"p\"><string name=\"inner\">x</string><item quantity=\"other\">y</item>"
          "</plurals>\n" + entries + "</resources>\n",
      // Files that are no XML: the error is the one a reading from the front meets.
      head + entries,
      head + entries + "</resources>\n</more>\n",
      head + entries + "  <string name=\"open\">text</plurals>\n" + entries + "</resources>\n",
  };
  for (const std::string& text : cases) {
    expect_same_in_runs(import_android_xml, text);
    expect_same_in_runs(import_compose_resources, text);
  }
}

}  // namespace
}  // namespace lingrove
