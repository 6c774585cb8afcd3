/*
 * Checks the locale and namespace readers, the two character mappers and collect_strings_files
 * against literal inputs. The table tests pair an input with the result it must give and call one
 * function per row; an empty optional means that no locale may be found. A failed row prints its
 * input and the loop goes on, so one run shows every broken row.
 */
#include "importers/inference.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

using Expected = std::optional<std::string>;

// The alphabet row is 25 bytes long, the shortest length that is refused. "xyz" and "fil" are both
// lone three-letter subtags, and only the known language passes.
TEST(ImportInference, ReadsLocaleSegments) {
  const std::pair<std::string_view, Expected> cases[] = {
      {"de", "de"},         {"DE", "de"},          {"pt_BR", "pt-BR"}, {" zh_Hant_TW ", "zh-Hant-TW"},
      {"values", {}},       {"Strings", {}},       {"LC_MESSAGES", {}}, {"lc_messages", {}},
      {"lingrove", {}},     {"", {}},              {"  ", {}},          {"abcdefghijklmnopqrstuvwxy", {}},
      {"xyz", {}},          {"fil", "fil"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(locale_from_segment(text), expected) << text;
}

TEST(ImportInference, ReadsAndroidQualifiers) {
  const std::pair<std::string_view, Expected> cases[] = {
      {"pt-rBR", "pt-BR"}, {"b+sr+Latn", "sr-Latn"}, {"b+es+419", "es-419"}, {"de-land", "de"},
      {"fr-rCA-land", "fr-CA"}, {"land", {}}, {"sw600dp", {}}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(locale_from_values_qualifier(text), expected) << text;
}

// The nearest directory decides: Base.lproj ends the search with no locale although "de" stands
// further out, while LC_MESSAGES is passed over and the "de" above it is found.
TEST(ImportInference, ReadsLocalesFromPaths) {
  const std::pair<std::string_view, Expected> cases[] = {
      {"fr.lproj/Localizable.strings", "fr"},
      {"de/Base.lproj/Main.strings", {}},
      {"res/values-pt-rBR/strings.xml", "pt-BR"},
      {"res/values/strings.xml", {}},
      {"locale/de/LC_MESSAGES/app.po", "de"},
      {"locales/de/app.json", "de"},
      {"i18n/app.de.json", "de"},
      {"po/pt_BR.po", "pt-BR"},
      {"strings/app_pt_BR.properties", "pt-BR"},
      {"src/app.json", {}},
      // Old Apple projects and GNUstep name their folders after the language in English.
      {"Resources/English.lproj/Localizable.strings", "en"},
      {"Resources/German.lproj/Localizable.strings", "de"},
      {"Resources/TraditionalChinese.lproj/Localizable.strings", "zh-Hant"},
      {"Resources/Klingonish.lproj/Localizable.strings", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(locale_from_path(text), expected) << text;
}

// A stem that is nothing but a locale, nothing but underscores, or missing as in "dir/" falls back
// to "messages".
TEST(ImportInference, DerivesNamespaces) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Localizable.strings", "localizable"}, {"messages.de.json", "messages"}, {"app_pt_BR.properties", "app"},
      {"shop_de.json", "shop"},               {"de.json", "messages"},          {"My File-2.json", "my_file-2"},
      {"__init__.py", "init"},                {"___.json", "messages"},         {"dir/", "messages"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(namespace_from_file(text), expected) << text;
}

// A script taken from the modifier goes before the region, so "sr_RS@latin" gives sr-Latn-RS;
// "@euro" names neither script nor variant and is dropped.
TEST(ImportInference, ReadsDeclaredLocalesInEverySpelling) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"pt_BR", "pt-BR"},           {"de_DE.UTF-8", "de-DE"},      {"sr@latin", "sr-Latn"},
      {"sr_RS@latin", "sr-Latn-RS"}, {"sr@cyrillic", "sr-Cyrl"},   {"en@shaw", "en-Shaw"},
      {"ca@valencia", "ca-valencia"}, {"de_DE@euro", "de-DE"},     {" zh_Hant_TW ", "zh-Hant-TW"},
      {"ckb", "ckb"},               {"not a locale!", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(declared_locale(text), expected) << text;
}

TEST(ImportInference, MapsCharacters) {
  std::string slug;
  push_slug_chars("Web App.x_y", slug);
  EXPECT_EQ(slug, "Web-App-x_y");
  std::string ns;
  push_namespace_chars("Web App.x_y", ns);
  EXPECT_EQ(ns, "web_app_x_y");
  // "a.stringsdict" has another extension and "strings" has none, so both stay out.
  const PathSet set = collect_strings_files({"a.strings", "B.STRINGS", "a.stringsdict", "strings"});
  EXPECT_EQ(set, (PathSet{"a", "B"}));
}

}  // namespace
}  // namespace lingrove
