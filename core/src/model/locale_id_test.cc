/*
 * Exercises two readings of a tag. The shape-only parser accepts either separator, while registry
 * canonicalisation refuses "_" and unregistered subtags but drops surrounding blanks. Tables of
 * inputs drive the larger tests, and the failure cases also check that the error carries the
 * expected tag text. The closing test reaches the language table through the canonical form.
 */
#include "model/locale_id.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(ParseLocaleId, NormalisesCaseAndSeparators) {
  struct Case {
    const char* tag;
    const char* text;
  };
  // ROZAJ has five letters, too long for a script or region, so it falls through to the variants
  // and is lowered. 419 counts as a region because it is three digits.
  for (const Case& c : std::vector<Case>{{"en", "en"},
                                         {"en-us", "en-US"},
                                         {"EN_us", "en-US"},
                                         {"zh-hant-tw", "zh-Hant-TW"},
                                         {"es-419", "es-419"},
                                         {"sl-ROZAJ-biske", "sl-rozaj-biske"},
                                         {"de-DE-1996", "de-DE-1996"},
                                         {"sr_Latn", "sr-Latn"}}) {
    // ASSERT rather than EXPECT, so the test stops before reading through a failed result.
    auto id = parse_locale_id(c.tag);
    ASSERT_TRUE(id.ok()) << c.tag;
    EXPECT_EQ(id->to_string(), c.text);
  }
}

TEST(ParseLocaleId, RejectsMalformedTags) {
  // The tags fail at different steps. "en US" is a single piece, since a space does not separate,
  // and the space is no letter. In english-language-x the first two pieces pass as a language and
  // an eight-letter variant, and only x is refused.
  for (const char* tag : {"", "e", "en-", "-en", "en--US", "123", "en-US-x-private", "english-language-x", "en US"}) {
    auto id = parse_locale_id(tag);
    ASSERT_FALSE(id.ok()) << tag;
    EXPECT_EQ(id.error().kind(), CoreErrorKind::InvalidLocale);
    EXPECT_EQ(id.error().text(), tag);
  }
}

// Both spellings are normalised while parsing, so the fields already match and the comparison
// needs no case folding of its own.
TEST(ParseLocaleId, EqualityAndHashByValue) {
  EXPECT_EQ(*parse_locale_id("pt_br"), *parse_locale_id("pt-BR"));
  EXPECT_EQ(LocaleIdHash{}(*parse_locale_id("pt_br")), LocaleIdHash{}(*parse_locale_id("pt-BR")));
  EXPECT_NE(*parse_locale_id("pt"), *parse_locale_id("pt-BR"));
}

}  // namespace
}  // namespace lingrove

namespace lingrove {
namespace {

TEST(CanonicalizeLocale, CanonicalForms) {
  struct Case {
    const char* input;
    const char* canonical;
  };
  // A replacement can absorb more than one subtag: sgn-BR becomes the single language bzs, with no
  // region left, and no-bok becomes nb.
  const std::vector<Case> cases = {
      {"fr", "fr"},
      {"EN-us", "en-US"},
      {"  de-DE  ", "de-DE"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"iw", "he"},           // deprecated language with a preferred value
      {"in", "id"},
      {"mo", "ro"},
      {"de-DD", "de-DE"},     // deprecated region
      {"en-BU", "en-MM"},
      {"zh-yue", "yue"},      // extlang replaced by its preferred language
      {"zh-cmn-Hans", "cmn-Hans"},  // redundant tag with a preferred value
      {"sgn-BR", "bzs"},
      {"i-klingon", "tlh"},   // grandfathered with a replacement
      {"art-lojban", "jbo"},
      {"en-GB-oed", "en-GB-oxendict"},
      {"zh-min-nan", "nan"},
      {"no-bok", "nb"},
      {"tl", "tl"},           // registry rules, not CLDR aliases
      {"sh", "sh"},
      {"hy-arevela", "hy-arevela"},
      {"sl-rozaj-biske", "sl-rozaj-biske"},  // variant order kept
      {"es-419", "es-419"},
      {"und", "und"},
  };
  for (const Case& c : cases) {
    auto result = canonicalize_locale(c.input);
    // The streamed text is evaluated only when the assertion fails, so the error is not asked for
    // on a success. The rejection test below relies on the same rule to print the value.
    ASSERT_TRUE(result.ok()) << c.input << ": " << result.error().display();
    EXPECT_EQ(*result, c.canonical) << c.input;
  }
}

TEST(CanonicalizeLocale, Rejections) {
  // Tail shared by the reasons for malformed or unregistered subtags. Reasons are matched by
  // substring, so a row without the tail says nothing about whether it follows.
  const std::string bcp47 = " (must be a valid IANA BCP 47 tag, e.g. 'fr', 'en-US', 'zh-Hans')";
  struct Case {
    const char* input;
    std::string reason;
  };
  // Reasons quote the subtag in lower case, so en-UK reports 'uk'. Shape is not enough here:
  // "english" satisfies parse_locale_id but is not registered. An extended language also depends
  // on what precedes it, so yue is refused after en though zh-yue is accepted above.
  const std::vector<Case> cases = {
      {"", "locale tag cannot be empty"},
      {" \t ", "locale tag cannot be empty"},
      {"x-whatever", "private-use BCP 47 tags (x-...) are not supported"},
      {"qaa", "private-use primary language subtags are not supported"},
      {"qtz-AT", "private-use primary language subtags are not supported"},
      {"i-default", "legacy grandfathered BCP 47 tags without a replacement are not supported"},
      {"zh-min", "legacy grandfathered BCP 47 tags without a replacement are not supported"},
      {"cel-gaulish", "legacy grandfathered BCP 47 tags without a replacement are not supported"},
      {"en_US", "subtags must be separated by '-', not '_'" + bcp47},
      {"js", "unregistered language subtag 'js'" + bcp47},
      {"zz", "unregistered language subtag 'zz'" + bcp47},
      {"en-UK", "unregistered region subtag 'uk'" + bcp47},
      {"en-Qwer", "unregistered script subtag 'qwer'" + bcp47},
      {"de-DE-abcde", "unregistered variant subtag 'abcde'" + bcp47},
      {"english", "unregistered language subtag 'english'" + bcp47},
      {"en--US", "empty subtag in language tag" + bcp47},
      {"de-1996-1996", "duplicate variant subtag '1996'" + bcp47},
      {"ar-aao-aao", "more than one extended language subtag" + bcp47},
      {"en-yue", "extended language subtag 'yue' requires the prefix 'zh'" + bcp47},
  };
  for (const Case& c : cases) {
    auto result = canonicalize_locale(c.input);
    ASSERT_FALSE(result.ok()) << c.input << " gave " << *result;
    EXPECT_EQ(result.error().kind(), CoreErrorKind::InvalidLocale);
    EXPECT_EQ(result.error().text(), c.input);  // the tag exactly as passed in
    EXPECT_NE(result.error().reason().find(c.reason), std::string::npos)
        << c.input << ": " << result.error().reason();
  }
}

// The single letter u is neither a script, a region nor a variant to parse_locale_id, and LocaleId
// has no field for an extension.
TEST(CanonicalizeLocale, ExtensionsFailTheIdentifierParserWithTheCanonicalText) {
  auto result = canonicalize_locale("en-US-u-ca-gregory");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "en-US-u-ca-gregory");
}

TEST(LanguageInfo, LooksUpCanonicalTags) {
  // All four spellings must reach the same row, whose tag is the canonical en-US whatever was
  // asked for.
  for (const char* tag : {"EN-us", "en-US", "en-us", " en-US "}) {
    auto row = language_info(tag);
    ASSERT_TRUE(row.has_value()) << tag;
    EXPECT_EQ(row->tag, "en-US");
  }
  EXPECT_EQ(language_info("en")->english_name, "English");
  // A well-formed regional tag that has no row of its own gives nullopt.
  EXPECT_FALSE(language_info("pt-AO").has_value());
  EXPECT_EQ(language_info("iw")->tag, "he");  // looked up under the preferred value
  EXPECT_TRUE(language_info("iw")->rtl);
  EXPECT_EQ(language_info("es-419")->native_name, "Español (Latinoamérica)");
  EXPECT_EQ(language_info("SR-cyrl")->tag, "sr-Cyrl");
  EXPECT_FALSE(language_info("sr_Cyrl").has_value());  // not canonicalisable, and "_" is not "-"
  EXPECT_EQ(language_info("nb")->english_name, "Norwegian Bokmål");
}

}  // namespace
}  // namespace lingrove
