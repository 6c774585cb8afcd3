// Names and texts a target's own readers would refuse or lose, built by the real program: each is
// written so that the reader takes it, with a warning that says what changed.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace lingrove::testing {
namespace {

// Builds one small two-locale project for nine targets at once and compares the warnings and the
// written files with exact text. SetUp only writes the config and the two Fluent files; the test
// runs the build itself, then picks single lines out of the output with line_with. The keys and
// texts are chosen to collide or to need escaping in at least one target, so the source files, the
// warning list and the expected lines have to change together.
class EmitterNames : public CliFixture {
 protected:
  void SetUp() override {
    std::string config =
        "version = 1\n\n[project]\nname = \"Names\"\nsource_format = \"fluent\"\nsource_locale = \"en\"\n"
        "locales = [\"en\", \"de\"]\n";
    // The ids reappear in the expected warnings as [target:id], and the outputs are the paths the
    // test reads back.
    for (const auto& [id, format, output] : {
             std::tuple{"android", "android_xml", "out/android"},
             {"resx", "dotnet_resx", "out/resx"},
             {"keys", "rust_keys", "out/keys.rs"},
             {"go", "go_i18n_json", "out/go"},
             {"ruby", "ruby_i18n", "out/ruby"},
             {"vue", "vue_i18n_json", "out/vue"},
             {"vue_yaml", "vue_i18n_yaml", "out/vue_yaml"},
             {"rc", "windows_rc", "out/rc"},
             {"qt", "qt_ts_context", "out/qt"},
         }) {
      config += std::string("\n[[targets]]\nid = \"") + id + "\"\nformat = \"" + format + "\"\noutput = \"" + output +
                "\"\n";
    }
    write("lingrove.toml", config);
    // The order of the messages matters, because the warnings quote positions: neg is the sixth
    // line, hence en.ftl:6:1. A message inserted above it shifts every later position.
    write("locales/en.ftl",
          "switch = On\nalert = Alert\nAlert = ALERT\napp-title = App\napp_title = App too\n"
          "neg = Hi { $first-name }\nbs = \\{\"{\"} x { $b }\nempty = { \"\" }\n");
    // German has Alert but not alert, so the clash that renames Alert exists in English alone. Its
    // empty message has text where the English one has none.
    write("locales/de.ftl", "switch = An\nAlert = ACHTUNG\nempty = leer\n");
  }

  // The file's line that holds `needle`, or "<none>".
  std::string line_with(const std::string& file, std::string_view needle) {
    const std::string text = read(file);
    const std::size_t at = text.find(needle);
    if (at == std::string::npos) return "<none>";
    // On the first line rfind gives npos, and adding 1 wraps it to 0, the start of the file.
    const std::size_t start = text.rfind('\n', at) + 1;
    // Without a closing newline the count is huge, and substr cuts it at the end of the text.
    return text.substr(start, text.find('\n', at) - start);
  }
};

TEST_F(EmitterNames, EveryReaderTakesWhatTheBuildWrites) {
  const RunResult result = run({"build"});
  // Renames and sanitized names are warnings, so the build must still exit with 0.
  ASSERT_EQ(result.status, 0) << result.err;
  // Both streams are joined so that the checks hold whichever one carries the warnings.
  const std::string output = result.out + result.err;
  for (std::string_view warning : {
           "warning[W014][target:android][en] (switch): key 'switch' gives Android resource name 'switch', a Java "
           "keyword; renamed to '_switch' at ./locales/en.ftl:1:1\n",
           "warning[W014][target:resx][en] (Alert): key 'Alert' gives .NET resource name 'Alert', the same as 'alert' "
           "ignoring case; renamed to 'Alert_2' at ./locales/en.ftl:3:1\n",
           "warning[W014][target:keys] (Alert): message 'alert' and 'Alert' both normalize to Rust identifier 'ALERT'; "
           "renamed to 'ALERT_2'\n",
           "warning[W014][target:keys] (app_title): message 'app-title' and 'app_title' both normalize to Rust "
           "identifier 'APP_TITLE'; renamed to 'APP_TITLE_2'\n",
           "warning[W010][target:go][en] (neg): variable 'first-name' in 'neg' contains characters unsupported by Go "
           "go-i18n (.json); sanitized to 'first_name' at ./locales/en.ftl:6:1\n",
           "warning[W010][target:ruby][en] (neg): variable 'first-name' in 'neg' contains characters unsupported by "
           "Ruby i18n (.yml); sanitized to 'first_name' at ./locales/en.ftl:6:1\n",
           "warning[W010][target:rc][en] (empty): string 'empty' is empty, which a Win32 STRINGTABLE cannot hold: the "
           "resource compiler drops it and LoadString finds no string at ./locales/en.ftl:8:1\n",
           "warning[W010][target:qt][de] (empty): message 'empty' has an empty source text, which Qt Linguist "
           "Context-based (.ts) reads as its context's comment: Qt keeps one such message per context, without its "
           "key at ./locales/en.ftl:8:1\n",
       }) {
    EXPECT_NE(output.find(warning), std::string::npos) << warning << "\n" << output;
  }
  // The German file has only a translated "empty": the RC warning is the English one alone.
  EXPECT_EQ(output.find("warning[W010][target:rc][de]"), std::string::npos) << output;

  // The search goes by the text, not the name, so a wrong name shows up in the failure message.
  EXPECT_EQ(line_with("out/android/values/strings.xml", ">On<"), "    <string name=\"_switch\">On</string>");
  EXPECT_EQ(line_with("out/android/values-de/strings.xml", ">An<"), "    <string name=\"_switch\">An</string>");
  EXPECT_EQ(line_with("out/resx/Strings.en.resx", "\"Alert"), "  <data name=\"Alert_2\" xml:space=\"preserve\">");
  // German must use the renamed key too, though it has no alert of its own to clash with.
  EXPECT_EQ(line_with("out/resx/Strings.de.resx", "\"Alert"), "  <data name=\"Alert_2\" xml:space=\"preserve\">");
  // Only the constant is renamed; its value stays the message's real key.
  EXPECT_EQ(line_with("out/keys.rs", "\"Alert\""), "pub const ALERT_2: &str = \"Alert\";");
  EXPECT_EQ(line_with("out/keys.rs", "\"app_title\""), "pub const APP_TITLE_2: &str = \"app_title\";");
  EXPECT_EQ(line_with("out/go/active.en.json", "Hi "), "    \"other\": \"Hi {{.first_name}}\"");
  EXPECT_EQ(line_with("out/ruby/en.yml", "neg:"), "  neg: \"Hi %{first_name}\"");
  // The source's single backslash is doubled inside the quoted Vue literal and doubled again by
  // the JSON string, which makes four in the file.
  EXPECT_EQ(line_with("out/vue/en.json", "\"bs\""), R"(  "bs": "{'\\\\'}{'{'} x {b}",)");
  EXPECT_EQ(line_with("out/vue_yaml/en.yaml", "bs:"), R"(bs: "{'\\\\'}{'{'} x {b}")");
  // The empty string and the empty source are still written.
  EXPECT_EQ(line_with("out/rc/en.rc", "IDS_EMPTY"), "    IDS_EMPTY \"\"");
  // The match spans two lines, so it searches the whole file instead of using line_with.
  EXPECT_NE(read("out/qt/de.ts").find("<source></source>\n      <translation>leer</translation>"), std::string::npos);
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
