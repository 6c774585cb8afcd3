#include "importers/builder.h"

#include <gtest/gtest.h>

#include "config/config_test_support.h"
#include "importers/conversions.h"
#include "importers/ordered_runs.h"
#include "importers/rendering.h"
#include "importers/writer.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

using testing::TempDir;
using testing::write_file;

class ImportBuilder : public ::testing::Test {
 protected:
  void file(const std::string& path, std::string_view text, TargetFormat format = TargetFormat::IcuV1) {
    write_file(dir_ / path, text);
    options_.files.push_back(ImportInput{dir_ / path, std::nullopt, std::nullopt, format});
  }

  Result<ImportedProject> build() {
    options_.source_locale = options_.source_locale.empty() ? "en" : options_.source_locale;
    return build_imported_project(options_);
  }

  // "path: text" of every generated file.
  static std::vector<std::string> files(const ImportedProject& project) {
    std::vector<std::string> out;
    for (const GeneratedSource& source : project.files) out.push_back(source.path.string() + ": " + source.text);
    return out;
  }

  static std::vector<std::string> warnings(const ImportedProject& project) {
    std::vector<std::string> out;
    for (const Diagnostic& warning : project.warnings) {
      Diagnostic shown = warning;
      shown.file.reset();
      out.push_back(shown.display());
    }
    return out;
  }

  TempDir dir_;
  ImportOptions options_;
};

TEST_F(ImportBuilder, DeduplicateKeepsTheFirstNamespaceAndSaysWhatItDropped) {
  file("app.en.json", R"({"title":"Home"})");
  file("web.en.json", R"({"title":"Start"})");
  auto project = build();
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/en/app.mf2: title = Home\n"}));
  EXPECT_EQ(warnings(*project),
            (std::vector<std::string>{
                "warning[E002][en] (title): duplicate key 'title' in 'web' differed from 'app' (en) and was dropped"}));
}

TEST_F(ImportBuilder, DeduplicateDropsEqualCopiesQuietlyAndMovesTranslationsTheKeptNamespaceLacks) {
  file("app/en.json", R"({"title":"Home","only":"x"})");
  file("app/de.json", R"({"title":"Start"})");
  file("web/en.json", R"({"title":"Home"})");
  file("web/fr.json", R"({"title":"Accueil"})");
  options_.files[0].namespace_name = options_.files[1].namespace_name = "app";
  options_.files[2].namespace_name = options_.files[3].namespace_name = "web";
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/en/app.mf2: title = Home\n\nonly = x\n",
                                                       "locales/de/app.mf2: title = Start\n",
                                                       "locales/fr/app.mf2: title = Accueil\n"}));
  EXPECT_EQ(warnings(*project),
            (std::vector<std::string>{"warning[E002][fr] (title): duplicate key 'title' in 'web' was moved into "
                                      "'app', which had no translation of it (fr)"}));
  EXPECT_EQ(project->config.project.locales, (std::vector<std::string>{"en", "de", "fr"}));
}

TEST_F(ImportBuilder, DeduplicateComparesLaterCopiesWithTheMovedTranslation) {
  // The first namespace has only the source locale: every other locale of the key moves into it.
  file("a/en.json", R"({"title":"Home"})");
  file("b/fr.json", R"({"title":"Accueil"})");
  file("c/fr.json", R"({"title":"Maison"})");
  file("c/ru.json", R"({"title":"Dom"})");
  options_.files[0].namespace_name = "a";
  options_.files[1].namespace_name = "b";
  options_.files[2].namespace_name = options_.files[3].namespace_name = "c";
  auto project = build();
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/en/a.mf2: title = Home\n",
                                                       "locales/fr/a.mf2: title = Accueil\n",
                                                       "locales/ru/a.mf2: title = Dom\n"}));
  EXPECT_EQ(warnings(*project),
            (std::vector<std::string>{
                "warning[E002][fr] (title): duplicate key 'title' in 'b' was moved into 'a', which had no translation "
                "of it (fr)",
                "warning[E002][fr] (title): duplicate key 'title' in 'c' differed from 'a' (fr) and was dropped",
                "warning[E002][ru] (title): duplicate key 'title' in 'c' was moved into 'a', which had no translation "
                "of it (ru)"}));
  EXPECT_EQ(project->config.project.locales, (std::vector<std::string>{"en", "fr", "ru"}));
}

TEST_F(ImportBuilder, GettextMsgidsAreTheSourceTextsOnlyWhereTheSourceHasNoFile) {
  const auto po = [](std::string_view language, std::string_view text) {
    return "msgid \"\"\nmsgstr \"Language: " + std::string(language) + "\\n\"\n\nmsgid \"Open\"\nmsgstr \"" +
           std::string(text) + "\"\n";
  };
  file("po/de.po", po("de", "Offen"), TargetFormat::GettextPo);
  file("po/fr.po", po("fr", "Ouvrir"), TargetFormat::GettextPo);
  options_.files[0].namespace_name = options_.files[1].namespace_name = "messages";
  auto project = build();
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/de/messages.mf2: Open = Offen\n",
                                                       "locales/fr/messages.mf2: Open = Ouvrir\n",
                                                       "locales/en/messages.mf2: Open = Open\n"}));
  // A catalogue of the source language of its own is read as it stands, and a source language
  // that any file of the tree holds is no language of the msgids.
  file("po/en.po", po("en", "Open it"), TargetFormat::GettextPo);
  options_.files[2].namespace_name = "messages";
  project = build();
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/de/messages.mf2: Open = Offen\n",
                                                       "locales/fr/messages.mf2: Open = Ouvrir\n",
                                                       "locales/en/messages.mf2: Open = Open it\n"}));
  write_file(dir_ / "po/en.po", "msgid \"\"\nmsgstr \"Language: en\\n\"\n\nmsgid \"Close\"\nmsgstr \"Close it\"\n");
  options_.files[2].namespace_name = "other";
  project = build();
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/de/messages.mf2: Open = Offen\n",
                                                       "locales/fr/messages.mf2: Open = Ouvrir\n",
                                                       "locales/en/other.mf2: Close = Close it\n"}));
  EXPECT_TRUE(project->warnings.empty()) << warnings(*project).front();
}

TEST_F(ImportBuilder, AKeyTwoFilesOfOneLocaleGiveKeepsTheLaterTextAndSaysSo) {
  file("fr/browser/app.json", R"({"hi":"Salut","same":"x"})");
  file("fr/global/app.json", R"({"hi":"Bonjour","same":"x"})");
  options_.files[0].namespace_name = options_.files[1].namespace_name = "app";
  auto project = build();
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/fr/app.mf2: hi = Bonjour\n\nsame = x\n"}));
  ASSERT_EQ(project->warnings.size(), 1u);
  EXPECT_EQ(project->warnings[0].message,
            "key 'hi' of " + (dir_ / "fr/browser/app.json").string() + " is given again by " +
                (dir_ / "fr/global/app.json").string() + ", whose text replaces the first one (fr)");
}

TEST_F(ImportBuilder, PrefixRenamesEveryCopy) {
  file("app/en.json", R"({"title":"A","app.title":"taken","app.title_2":"taken too"})");
  file("web/en.json", R"({"title":"W"})");
  options_.files[0].namespace_name = "my app";
  options_.files[1].namespace_name = "-ui-";
  options_.on_duplicate = OnDuplicate::Prefix;
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(files(*project),
            (std::vector<std::string>{
                "locales/en/my app.mf2: app.title = taken\n\napp.title_2 = taken too\n\nmy-app.title = A\n",
                "locales/en/-ui-.mf2: ui.title = W\n"}));

  options_.source_format = SourceFormat::Fluent;
  options_.files[0].namespace_name = "2fa";
  auto fluent = build();
  ASSERT_TRUE(fluent);
  ASSERT_EQ(fluent->files.size(), 2u);
  EXPECT_NE(fluent->files[0].text.find("imported-title = A\n"), std::string::npos) << fluent->files[0].text;
  EXPECT_NE(fluent->files[1].text.find("ui-title = W\n"), std::string::npos) << fluent->files[1].text;
}

TEST_F(ImportBuilder, ResolutionsOverrideThePolicyPerKey) {
  file("app/en.json", R"({"title":"A","name":"N1","size":"S1"})");
  file("web/en.json", R"({"title":"W","name":"N2","size":"S2"})");
  options_.files[0].namespace_name = "app";
  options_.files[1].namespace_name = "web";
  options_.resolutions.insert_or_assign("title", std::string("web"));
  options_.resolutions.insert_or_assign("name", std::nullopt);
  options_.resolutions.insert_or_assign("size", std::string("nowhere"));
  options_.on_duplicate = OnDuplicate::Keep;
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(files(*project),
            (std::vector<std::string>{"locales/en/app.mf2: size = S1\n\napp.name = N1\n",
                                      "locales/en/web.mf2: title = W\n\nweb.name = N2\n"}));
}

// The build reads every catalogue of a locale as one, so the same written key twice would fail it.
TEST_F(ImportBuilder, KeysWrittenAlikeGetUniqueNames) {
  file("app/en.json", R"({"title":"A","a b":"1","a_b":"2"})");
  file("web/en.json", R"({"title":"W"})");
  options_.files[0].namespace_name = "app";
  options_.files[1].namespace_name = "web";
  options_.on_duplicate = OnDuplicate::Keep;
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/en/app.mf2: title = A\n\na_b = 1\n\na_b_2 = 2\n",
                                                       "locales/en/web.mf2: title_2 = W\n"}));
  EXPECT_EQ(warnings(*project),
            (std::vector<std::string>{
                "warning[W014][target:mf2_source][en] (a_b): key 'a_b' is written as 'a_b', which another message of "
                "locale 'en' already takes; written as 'a_b_2'",
                "warning[W014][target:mf2_source][en] (title): key 'title' is written as 'title', which another message "
                "of locale 'en' already takes; written as 'title_2'"}));
  const LocaleSources* merged = project->project.locales.find(LocaleId{"en", {}, {}, {}});
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->messages.size(), 4u);

  options_.source_format = SourceFormat::Fluent;
  file("x/en.json", R"({"menu.open":"Open"})");
  file("y/en.json", R"({"menu.close":"Close"})");
  options_.files[2].namespace_name = "x";
  options_.files[3].namespace_name = "y";
  auto fluent = build();
  ASSERT_TRUE(fluent);
  EXPECT_NE(fluent->files[3].text.find("menu_2 =\n    .close = Close\n"), std::string::npos) << fluent->files[3].text;
}

// Each locale holds its own subset of the keys: a key's Fluent id must not depend on which other
// keys of the same written form the locale has, or its translation lands on another message.
TEST_F(ImportBuilder, KeysWrittenAlikeKeepOneFluentIdInEveryLocale) {
  file("en.json", R"({"a b":"1","a:b":"2"})", TargetFormat::IcuV2);
  file("de.json", R"({"a:b":"Z"})", TargetFormat::IcuV2);
  file("fr.ftl", "-brand = Boutique\n", TargetFormat::Fluent);
  options_.source_format = SourceFormat::Fluent;
  auto project = build();
  ASSERT_TRUE(project);
  std::string all;
  for (const std::string& text : files(*project)) all += text + "\n";
  EXPECT_NE(all.find("a-b = 1\n"), std::string::npos) << all;
  EXPECT_NE(all.find("a-b_2 = 2\n"), std::string::npos) << all;
  EXPECT_NE(all.find("a-b_2 = Z\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("a-b = Z"), std::string::npos) << all;
  // A catalogue of terms alone (a branding file) is written, not dropped.
  EXPECT_NE(all.find("-brand = Boutique\n"), std::string::npos) << all;
}

// The same for .mf2 keys: de lists the two keys the other way round, fr holds only the second, and
// de's file comes first; every locale still writes each message under the source locale's key.
TEST_F(ImportBuilder, KeysWrittenAlikeKeepOneMf2KeyInEveryLocale) {
  file("de.json", R"({"a_b":"Z2","a b":"Z1"})");
  file("en.json", R"({"a b":"1","a_b":"2","c":"3"})");
  file("fr.json", R"({"a_b":"F2","c d":"F4"})");
  auto project = build();
  ASSERT_TRUE(project) << project.error().display();
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/de/messages.mf2: a_b_2 = Z2\n\na_b = Z1\n",
                                                       "locales/en/messages.mf2: a_b = 1\n\na_b_2 = 2\n\nc = 3\n",
                                                       "locales/fr/messages.mf2: a_b_2 = F2\n\nc_d = F4\n"}));
  EXPECT_EQ(warnings(*project),
            (std::vector<std::string>{
                "warning[W014][target:mf2_source][en] (a_b): key 'a_b' is written as 'a_b', which another message of "
                "locale 'en' already takes; written as 'a_b_2'"}));
  const LocaleSources* german = project->project.locales.find(LocaleId{"de", {}, {}, {}});
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(german->messages.size(), 2u);
}

// Keys of one namespace that write alike, in ways that only some of them show: a key that the
// catalogue spells otherwise, and a Fluent attribute flattened onto another file's dotted key.
TEST_F(ImportBuilder, KeysOfOneNamespaceWrittenAlikeGetUniqueNames) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // path, text
    std::vector<std::string> expected;
    std::size_t collisions;
  };
  const std::vector<Case> cases = {
      {{{"en.json", R"({"a b":"1","a_b":"2"})"}}, {"locales/en/messages.mf2: a_b = 1\n\na_b_2 = 2\n"}, 1},
      {{{"en/messages.ftl", "a = A\n    .b = B\nc = C\n"}, {"de/messages.json", R"({"a.b":"X","c":"Z"})"}},
       {"locales/en/messages.mf2: a = A\n\na.b = B\n\nc = C\n", "locales/de/messages.mf2: a.b_2 = X\n\nc = Z\n"},
       1},
      // A collision that only a later locale shows, beside a key the first locale holds too.
      {{{"en.json", R"({"a b":"1","c":"3"})"}, {"de.json", R"({"c":"Z3","a b":"Z1","a_b":"Z2"})"}},
       {"locales/en/messages.mf2: a_b = 1\n\nc = 3\n", "locales/de/messages.mf2: c = Z3\n\na_b = Z1\n\na_b_2 = Z2\n"},
       1},
      // The same keys in every locale are one message's, not a collision.
      {{{"en.json", R"({"a.b":"1","c-d":"2"})"}, {"de.json", R"({"c-d":"4","a.b":"3"})"}},
       {"locales/en/messages.mf2: a.b = 1\n\nc-d = 2\n", "locales/de/messages.mf2: c-d = 4\n\na.b = 3\n"},
       0},
      // Keys at the same places as the source locale's, then one place apart, then a key at a place
      // the source holds another key in that writes alike.
      {{{"en.json", R"({"a b":"1","x":"2","c d":"3","e":"5"})"}, {"de.json", R"({"a b":"Z1","c d":"Z3","c_d":"Z4"})"}},
       {"locales/en/messages.mf2: a_b = 1\n\nx = 2\n\nc_d = 3\n\ne = 5\n",
        "locales/de/messages.mf2: a_b = Z1\n\nc_d = Z3\n\nc_d_2 = Z4\n"},
       1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ImportOptions options;
    options.source_locale = "en";
    for (const auto& [path, text] : c.files) {
      write_file(dir / path, text);
      options.files.push_back(ImportInput{dir / path, std::nullopt, std::nullopt,
                                          path.ends_with(".ftl") ? TargetFormat::Fluent : TargetFormat::IcuV1});
    }
    auto project = build_imported_project(options);
    ASSERT_TRUE(project) << project.error().display();
    EXPECT_EQ(files(*project), c.expected) << c.files[0].second;
    std::size_t collisions = 0;
    for (const Diagnostic& warning : project->warnings) {
      collisions += warning.code == DiagnosticCode::DuplicateRustIdentifier ? 1 : 0;
    }
    EXPECT_EQ(collisions, c.collisions) << c.files[0].second;
  }
}

// Many keys that the catalogue spells otherwise, over several of the key check's runs and in two
// locales: the one key that writes as another's is renamed wherever it stands, and without it
// nothing is.
TEST_F(ImportBuilder, ManyRespelledKeysAreRenamedOnlyWhereTwoWriteAlike) {
  constexpr int kKeys = 40000;
  struct Case {
    int colliding;  // the index of the message whose key writes as the first one's; -1: none
    std::size_t collisions;
  };
  for (const Case c : {Case{-1, 0}, Case{kKeys - 1, 1}, Case{20000, 1}}) {
    TempDir dir;
    std::string en = "{";
    std::string de = "{";
    for (int i = 0; i < kKeys; ++i) {
      const std::string key = i == c.colliding ? "k_0" : "k " + std::to_string(i);
      en += (i > 0 ? "," : "") + ("\"" + key + "\":\"v\"");
      de += (i > 0 ? "," : "") + ("\"" + key + "\":\"w\"");
    }
    write_file(dir / "en.json", en + "}");
    write_file(dir / "de.json", de + "}");
    ImportOptions options;
    options.source_locale = "en";
    options.files.push_back(ImportInput{dir / "en.json", std::nullopt, std::nullopt, TargetFormat::IcuV1});
    options.files.push_back(ImportInput{dir / "de.json", std::nullopt, std::nullopt, TargetFormat::IcuV1});
    auto project = build_imported_project(options);
    ASSERT_TRUE(project) << project.error().display();
    std::size_t collisions = 0;
    for (const Diagnostic& warning : project->warnings) {
      collisions += warning.code == DiagnosticCode::DuplicateRustIdentifier ? 1 : 0;
    }
    // The name is settled once for both locales.
    EXPECT_EQ(collisions, c.collisions) << c.colliding;
    for (const std::string& text : files(*project)) {
      EXPECT_EQ(text.find("\nk_0_2 = ") != std::string::npos, c.collisions == 1) << c.colliding;
      EXPECT_NE(text.find("\nk_39998 = "), std::string::npos);
    }
  }
}

// A catalogue large enough to be written in several runs reads as one written in a single pass:
// entries one blank line apart across the runs' seams, the flattening warnings of all messages
// before the warnings of writing them, each group in message order.
TEST_F(ImportBuilder, LargeCataloguesReadAsOneWrittenInOnePass) {
  constexpr int kMessages = 20000;
  std::string source;
  std::string expected = "locales/en/messages.mf2: ";
  for (int i = 0; i < kMessages; ++i) {
    const std::string n = std::to_string(i);
    if (i > 0) expected += "\n";
    if (i == 3 || i == 15000) {
      source += "m" + n + " = { CUSTOM($x) }\n";
      expected += "m" + n + " = {$x :custom}\n";
    } else if (i == 4 || i == 15001) {
      source += "m" + n + " = v" + n + "\n    .tip = T\n";
      expected += "m" + n + " = v" + n + "\n\nm" + n + ".tip = T\n";
    } else {
      source += "m" + n + " = v" + n + "\n";
      expected += "m" + n + " = v" + n + "\n";
    }
  }
  file("en/messages.ftl", source, TargetFormat::Fluent);
  auto project = build();
  ASSERT_TRUE(project) << project.error().display();
  ASSERT_EQ(project->files.size(), 1u);
  EXPECT_TRUE(files(*project)[0] == expected);
  std::vector<std::string> order;
  for (const Diagnostic& warning : project->warnings) order.push_back(*warning.message_id);
  EXPECT_EQ(order, (std::vector<std::string>{"m4", "m15001", "m3", "m15000"}));
}

TEST_F(ImportBuilder, BuildsTheConfiguration) {
  file("en.xlf", "", TargetFormat::RustKeys);
  auto empty = build();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty());
  EXPECT_TRUE(empty->project.locales.empty());
  EXPECT_EQ(empty->config.project.locales, (std::vector<std::string>{"en"}));
  EXPECT_EQ(empty->config.project.name, "Imported Project");
  EXPECT_TRUE(empty->config.targets.empty());

  file("de.ftl", "-brand = Shop\n", TargetFormat::Fluent);
  file("fr.json", R"({"a":"b"})", TargetFormat::IcuV2);
  options_.name = " Shop ";
  options_.source_locale = "en-us";
  options_.include_comments = false;
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(project->config.project.name, "Shop");
  EXPECT_EQ(project->config.project.source_locale, "en-US");
  EXPECT_EQ(project->config.project.locales, (std::vector<std::string>{"en-US", "fr"}));
  ASSERT_EQ(project->config.targets.size(), 2u);
  EXPECT_EQ(project->config.targets[0].id, "fluent");
  EXPECT_EQ(project->config.targets[1].id, "icu_v2");
  EXPECT_EQ(project->config.targets[1].output, "build/icu_v2");
  EXPECT_FALSE(project->config.targets[1].include_comments);
  options_.add_targets = false;
  auto untargeted = build();
  ASSERT_TRUE(untargeted);
  EXPECT_TRUE(untargeted->config.targets.empty());
}

TEST_F(ImportBuilder, ErrorsNameTheFile) {
  file("en.json", R"({"a": )");
  auto broken = build();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().display(),
            "JSON serialization error: " + (dir_ / "en.json").string() + ": unexpected end of input at line 1, column 7");
  options_.files.clear();
  file("en.po", "msgid \"a\"\n", TargetFormat::GettextPo);
  auto unread = build();
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().display(), "invalid configuration: failed to parse PO file " + (dir_ / "en.po").string() +
                                          ": line 1: msgid without msgstr");
  options_.files.clear();
  options_.source_locale = "x-private";
  file("de.json", R"({"a":"b"})");
  EXPECT_EQ(build().error().kind(), CoreErrorKind::InvalidLocale);
}

TEST_F(ImportBuilder, DropsNulCharactersWithAWarning) {
  file("en.json", R"({"a":"x\u0000y"})");
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/en/messages.mf2: a = xy\n"}));
  EXPECT_EQ(warnings(*project),
            (std::vector<std::string>{"warning[E001][en] (a): NUL character dropped from the text of 'a'"}));
}

// A large file is looked through in parts on several cores; its warnings still come in message order.
TEST_F(ImportBuilder, NulCharactersOfALargeFileAreReportedInMessageOrder) {
  std::string json = "{";
  for (int i = 0; i < 40000; ++i) {
    const bool nul = i == 5 || i == 20000 || i == 39999;
    json += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + (nul ? "\":\"x\\u0000y\"" : "\":\"v\"");
  }
  file("en.json", json + "}");
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(warnings(*project), (std::vector<std::string>{
                                    "warning[E001][en] (k5): NUL character dropped from the text of 'k5'",
                                    "warning[E001][en] (k20000): NUL character dropped from the text of 'k20000'",
                                    "warning[E001][en] (k39999): NUL character dropped from the text of 'k39999'"}));
  EXPECT_NE(project->files[0].text.find("k20000 = xy\n"), std::string::npos);
}

// A large catalogue is made in parts on several cores. Handed over in parts, it is written to the
// same bytes as the joined text: the parts join with the blank line between messages, after the
// resource comments, and a catalogue made in one piece stays whole.
TEST_F(ImportBuilder, ACatalogueHandedOverInPartsIsWrittenAsTheJoinedText) {
  std::string json = "{";
  std::string ftl = "### Resource comment\n\n";
  std::string json_mf2, ftl_mf2 = "### Resource comment\n\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string n = std::to_string(i);
    json += (i > 0 ? ",\"k" : "\"k") + n + "\":\"v " + n + "\"";
    json_mf2 += (i > 0 ? "\nk" : "k") + n + " = v " + n + "\n";
    ftl += "m" + n + " = Text " + n + "\n";
    ftl_mf2 += (i > 0 ? "\nm" : "m") + n + " = Text " + n + "\n";
  }
  struct Case {
    const char* name;
    std::string path;
    std::string text;
    TargetFormat format;
    std::string expected;
    bool in_parts;
  };
  const std::vector<Case> cases = {
      {"large JSON", "en.json", json + "}", TargetFormat::IcuV1, json_mf2, true},
      {"large Fluent with a resource comment", "en.ftl", ftl, TargetFormat::Fluent, ftl_mf2, true},
      {"small JSON", "en.json", R"({"a":"x","b":"y"})", TargetFormat::IcuV1, "a = x\n\nb = y\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.files.clear();
    file(c.path, c.text, c.format);
    options_.text_in_parts = false;
    auto whole = build();
    ASSERT_TRUE(whole) << whole.error().display();
    options_.text_in_parts = true;
    auto in_parts = build();
    ASSERT_TRUE(in_parts) << in_parts.error().display();
    ASSERT_EQ(whole->files.size(), 1u);
    ASSERT_EQ(in_parts->files.size(), 1u);
    EXPECT_TRUE(whole->files[0].parts.empty());
    EXPECT_EQ(whole->files[0].text, c.expected);
    EXPECT_EQ(in_parts->files[0].parts.size() > 1, c.in_parts);
    std::string joined = in_parts->files[0].text;
    for (const std::string& part : in_parts->files[0].parts) joined += part;
    EXPECT_EQ(joined, whole->files[0].text);
    auto written = write_imported_project(dir_ / "out", *in_parts);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(testing::read_file(dir_ / "out" / in_parts->files[0].path), whole->files[0].text);
  }
}

// Comments are written a line at a time, trimmed, blank lines as a bare "#"; a body over several
// lines goes below its key, each line indented. Line ends of either kind read alike.
TEST_F(ImportBuilder, CommentsAndBodiesOverSeveralLines) {
  for (const std::string_view end : {"\n", "\r\n"}) {
    SCOPED_TRACE(end == "\n" ? "LF" : "CRLF");
    options_.files.clear();
    const auto lines = [&](std::initializer_list<std::string_view> parts) {
      std::string out;
      for (std::string_view part : parts) out.append(part).append(end);
      return out;
    };
    file("en/app.ftl",
         lines({"# one", "#", "#   two  ", "m1 = Hello { $name }", "", "# single", "m2 = { $n ->",
                "    [one] one file", "   *[other] { $n } files", "}", "", "m3 = Multi", "    line"}),
         TargetFormat::Fluent);
    file("en/x.po", lines({"msgid \"\"", "msgstr \"Language: en\\n\"", "", "#. first", "#.  second ", "#.",
                           "msgid \"a\"", "msgstr \"A\""}),
         TargetFormat::GettextPo);
    auto project = build();
    ASSERT_TRUE(project) << project.error().display();
    EXPECT_EQ(files(*project),
              (std::vector<std::string>{
                  "locales/en/app.mf2: # one\n#\n# two\nm1 = Hello {$name}\n\n# single\nm2 =\n    .input {$n :number}\n"
                  "    .match $n\n    one {{one file}}\n    * {{{$n} files}}\n\nm3 =\n    Multi\n    line\n",
                  "locales/en/x.mf2: # first\n# second\na = A\n"}));
  }
}

// A build given a staging writes each catalogue there while it is rendered and keeps no text;
// written out, the project is the one a build that keeps its texts writes, byte for byte, with the
// same files, warnings and configuration: large catalogues in many runs, resource comments, both
// syntaxes, several locales and namespaces, and a catalogue that makes no file.
TEST_F(ImportBuilder, ACatalogueStagedWhileRenderedIsWrittenAsTheKeptText) {
  std::string json = "{";
  std::string de = "{";
  std::string ftl = "### Resource comment\n\n";
  for (int i = 0; i < 30000; ++i) {
    const std::string n = std::to_string(i);
    json += (i > 0 ? ",\"k" : "\"k") + n + "\":\"v {n} " + n + (i % 9000 == 0 ? "\\u0000\"" : "\"");
    if (i % 3 == 0) de += (i > 0 ? ",\"k" : "\"k") + n + "\":\"w " + n + "\"";
    ftl += "m" + n + " = Text " + n + "\n";
  }
  file("app.en.json", json + "}");
  file("app.de.json", de + "}");
  file("web.en.json", R"({"k1":"other","solo":"s"})");
  file("en.ftl", ftl, TargetFormat::Fluent);
  file("fr.ftl", "### Only a comment\n", TargetFormat::Fluent);
  for (const SourceFormat format : {SourceFormat::IcuV2, SourceFormat::Fluent}) {
    SCOPED_TRACE(format == SourceFormat::Fluent ? "Fluent" : "MF2");
    options_.source_format = format;
    options_.text_in_parts = true;
    options_.staging = nullptr;
    auto kept = build();
    ASSERT_TRUE(kept) << kept.error().display();
    ASSERT_TRUE(write_imported_project(dir_ / "kept", *kept));

    ImportStaging staging(dir_ / "staged");
    options_.staging = &staging;
    auto staged = build();
    ASSERT_TRUE(staged) << staged.error().display();
    ASSERT_EQ(staged->files.size(), kept->files.size());
    for (std::size_t i = 0; i < staged->files.size(); ++i) {
      EXPECT_EQ(staged->files[i].path, kept->files[i].path);
      EXPECT_TRUE(staged->files[i].staged);
      EXPECT_TRUE(staged->files[i].text.empty() && staged->files[i].parts.empty());
    }
    EXPECT_EQ(warnings(*staged), warnings(*kept));
    EXPECT_EQ(staged->config, kept->config);
    ASSERT_TRUE(write_imported_project(dir_ / "staged", *staged, &staging));
    // Fluent files open with the time they were made.
    const auto read_masked = [](const std::filesystem::path& path) {
      std::string text = testing::read_file(path);
      const std::string_view stamp = "generated by lingrove on ";
      if (const std::size_t at = text.find(stamp); at != std::string::npos) text.erase(at + stamp.size(), 20);
      return text;
    };
    for (const GeneratedSource& file : kept->files) {
      EXPECT_TRUE(read_masked(dir_ / "staged" / file.path) == read_masked(dir_ / "kept" / file.path)) << file.path;
    }
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ / "staged")) {
      listed.push_back(entry.path().lexically_relative(dir_ / "staged").string());
    }
    std::sort(listed.begin(), listed.end());
    const std::string ext = format == SourceFormat::Fluent ? ".ftl" : ".mf2";
    EXPECT_EQ(listed, (std::vector<std::string>{"lingrove.toml", "locales", "locales/de", "locales/de/app" + ext,
                                                "locales/en", "locales/en/app" + ext, "locales/en/messages" + ext,
                                                "locales/en/web" + ext}));
    std::filesystem::remove_all(dir_ / "kept");
    std::filesystem::remove_all(dir_ / "staged");
  }
}

// Files read in runs give the text of each run back once it is read. Whatever the runs' size
// against the system's pages, the catalogues come out as those of a reading in one piece.
TEST_F(ImportBuilder, FilesReadInRunsThatGiveTheirTextBackImportAlike) {
  std::string po = "msgid \"\"\nmsgstr \"Language: de\\nPlural-Forms: nplurals=2; plural=(n != 1);\\n\"\n\n";
  std::string properties;
  // Plural forms far from the first of their group, names given again at the end (their values,
  // nested ones too, are read from there) and texts with escapes.
  std::string json = "{\"rep\": \"first\", \"nest\": {\"x\": \"first\"}";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    json += ",\n  \"k" + n + "\": \"Hello {{name}}, message " + n + (i % 5 == 0 ? "\\n\\u00e9\"" : "\"");
    if (i < 1500) json += ",\n  \"g" + n + "_one\": \"one " + n + "\"";
    if (i >= 1500) json += ",\n  \"g" + std::to_string(i - 1500) + "_other\": \"{{count}} of " + n + "\"";
  }
  json += ",\n  \"rep\": \"last\",\n  \"nest\": {\"x\": \"late\"}\n}\n";
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    po += "#. Comment " + n + "\nmsgctxt \"screen\"\nmsgid \"Hello %s, message " + n + "\"\nmsgstr \"Hallo %s, Nachricht " +
          n + "\"\n\n";
    if (i % 7 == 0) po += "msgid \"%d file " + n + "\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d Datei\"\nmsgstr[1] \"%d Dateien\"\n\n";
    properties += "# Comment " + n + "\nscreen.item" + n + " = Hallo {name}, das ist \\u00e9 Nachricht " + n + "\n";
    if (i % 11 == 0) properties += "long" + n + " = first \\\n    second\n";
  }
  file("po/de.po", po, TargetFormat::GettextPo);
  file("properties/messages_de.properties", properties, TargetFormat::JavaProperties);
  file("json/fr.json", json, TargetFormat::I18next);
  auto whole = build();
  ASSERT_TRUE(whole) << whole.error().display();
  // The German catalogue of two files, the English one of the msgids and the French one.
  ASSERT_EQ(whole->files.size(), 3u);
  const ImportRunSizes saved = import_run_sizes();
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {3000, 64}, {20000, 700}};
  for (const auto& [run_bytes, pairs_per_run] : sizes) {
    SCOPED_TRACE(run_bytes);
    import_run_sizes() = ImportRunSizes{0, run_bytes, pairs_per_run};
    auto in_runs = build();
    import_run_sizes() = saved;
    ASSERT_TRUE(in_runs) << in_runs.error().display();
    EXPECT_EQ(in_runs->files, whole->files);
    EXPECT_EQ(warnings(*in_runs), warnings(*whole));
  }
}

TEST_F(ImportBuilder, LaterFilesOfANamespaceUpdateEarlierKeysInPlace) {
  file("a/en.json", R"({"x":"1","y":"2"})");
  file("b/en.json", R"({"z":"3","x":"4"})");
  options_.files[0].namespace_name = options_.files[1].namespace_name = "  ";
  options_.files[1].namespace_name = "en";
  options_.files[0].namespace_name = "en";
  auto project = build();
  ASSERT_TRUE(project);
  EXPECT_EQ(files(*project), (std::vector<std::string>{"locales/en/en.mf2: x = 4\n\ny = 2\n\nz = 3\n"}));
  options_.files[0].namespace_name = options_.files[1].namespace_name = "  ";
  auto from_names = build();
  ASSERT_TRUE(from_names);
  EXPECT_EQ(from_names->files[0].path, "locales/en/messages.mf2");
}

// The key writer as it was first written, a byte at a time: the reference for the one that
// writes runs of kept bytes in place.
std::string reference_mf2_source_key(std::string_view key) {
  if (key.empty()) return "key";
  const auto kept = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
  };
  std::string out;
  std::size_t pos = 0;
  if ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z')) {
    out += key[pos++];
  } else {
    out += "k_";
    if (kept(key[0])) {
      out += key[pos++];
    } else {
      out += '_';
      (void)decode_utf8(key, pos);
    }
  }
  while (pos < key.size()) {
    if (kept(key[pos])) {
      out += key[pos++];
    } else {
      out += '_';
      (void)decode_utf8(key, pos);
    }
  }
  for (std::size_t i = out.size(); i > 0 && out[i - 1] == '.'; --i) out[i - 1] = '_';
  return out;
}

TEST(ImportRendering, KeysWrittenAsByteByByte) {
  // Pieces that keys are made of: kept bytes, ASCII and multi-byte characters that are not,
  // ill-formed and cut sequences, full stops (at the end they change too).
  const std::vector<std::string> pieces = {"a", "Z", "7", "-", "_", ".", " ", "%", ",", "ä", "€", "😀", "\xC3",
                                           "\xE2\x82", "\xFF", "\x80", "..", "login", "k_"};
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<std::string> keys = {"", ".", "...", "a.", "1", "ä.b", "\xFF", "hello world"};
  for (int i = 0; i < 4000; ++i) {
    std::string key;
    const std::size_t count = next() % 9;
    for (std::size_t p = 0; p < count; ++p) key += pieces[next() % pieces.size()];
    keys.push_back(key);
  }
  for (const std::string& key : keys) {
    const std::string expected = reference_mf2_source_key(key);
    EXPECT_EQ(mf2_source_key(key), expected) << key;
    // Appended behind text already written, which stays as it is (its full stops too).
    std::string out = "a.";
    append_mf2_source_key(out, key);
    EXPECT_EQ(out, "a." + expected) << key;
  }
}

TEST(ImportRendering, WritesMf2Catalogues) {
  EXPECT_EQ(mf2_source_key("2fa"), "k_2fa");
  EXPECT_EQ(mf2_source_key("ä"), "k__");
  EXPECT_EQ(mf2_source_key("login.title"), "login.title");
  EXPECT_EQ(mf2_source_key("hello world"), "hello_world");
  EXPECT_EQ(mf2_source_key("Open..."), "Open___");
  EXPECT_EQ(mf2_source_key(""), "key");

  LocaleSources catalog = new_locale_sources(LocaleId{"en", {}, {}, {}}, SourceFormat::IcuV2);
  catalog.resource_comments.push_back("Section A\n  \nend");
  const SharedPath none;
  insert_imported_message(catalog, "hello", parse_brace_placeholders("Hello"), "Greeting\n \n  second", none, {});
  insert_imported_message(catalog, "empty", {}, std::nullopt, none, {});
  insert_imported_message(catalog, "note", parse_brace_placeholders(".hidden"), std::nullopt, none, {});
  insert_imported_message(catalog, "items", parse_icu_v1_pattern("{n, plural, one {# item} other {# items}}"),
                          std::nullopt, none, {});
  std::vector<Diagnostic> warnings;
  EXPECT_EQ(write_mf2_source(catalog, true, warnings),
            "### Section A\n###\n### end\n\n"
            "# Greeting\n#\n# second\nhello = Hello\n\n"
            "empty = {{}}\n\n"
            "note = {{.hidden}}\n\n"
            "items =\n    .input {$n :number}\n    .match $n\n    one {{{$n} item}}\n    * {{{$n} items}}\n");
  EXPECT_TRUE(warnings.empty());
  catalog.resource_comments.clear();
  catalog.messages.erase("items");
  EXPECT_EQ(write_mf2_source(catalog, false, warnings), "hello = Hello\n\nempty = {{}}\n\nnote = {{.hidden}}\n");
}

// Messages of text and variables are mostly written as they stand; those that flattening still
// changes must come out changed, with its warnings, wherever they stand among plain ones.
TEST(ImportRendering, PlainLookingMessagesStillGetWhatFlatteningDoes) {
  LocaleSources catalog = new_locale_sources(LocaleId{"en", {}, {}, {}}, SourceFormat::IcuV2);
  const SharedPath file(std::filesystem::path("de.xlf"));
  const auto add = [&](std::string key, Pattern pattern) {
    insert_imported_message(catalog, std::move(key), std::move(pattern), std::nullopt, file, 7);
  };
  add("plain", {Text{"Hi "}, Variable{"name"}, Text{"!"}});
  add("isolated", {Text{"a\u2068b\u2069c"}, Variable{"n"}});
  add("joined", {Text{"a"}, Text{"b"}, Variable{"n"}});
  // "é" written as e and a combining accent: the catalogue holds the composed name.
  add("decomposed", {Text{"x "}, Variable{"cafe\u0301"}});
  add("euro", {Text{"5 \u20ac"}});
  add("referenced", {Text{"see "}, MessageReference{"plain", std::nullopt}});
  insert_imported_message(catalog, "with", {Text{"value"}}, std::nullopt, file, 9);
  catalog.messages.find("with")->attributes.insert_or_assign("title", Pattern{Text{"Title"}});
  std::vector<Diagnostic> warnings;
  EXPECT_EQ(write_mf2_source(catalog, false, warnings),
            "plain = Hi {$name}!\n\n"
            "isolated = abc{$n}\n\n"
            "joined = ab{$n}\n\n"
            "decomposed = x {$caf\u00e9}\n\n"
            "euro = 5 \u20ac\n\n"
            "referenced = see Hi {$name}!\n\n"
            "with = value\n\n"
            "with.title = Title\n");
  std::vector<std::string> codes;
  for (const Diagnostic& warning : warnings) {
    codes.push_back(std::string(diagnostic_code_name(warning.code)) + " " + warning.message_id.value_or("") + " " +
                    std::to_string(warning.line.value_or(0)));
  }
  EXPECT_EQ(codes, (std::vector<std::string>{"UnsupportedBidiIsolation isolated 7", "FlattenedAttribute with 9"}));
}

}  // namespace
}  // namespace lingrove
