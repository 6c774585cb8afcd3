/*
 * Checks that locale tags are parsed into one normal form, that malformed tags are refused, and
 * that equality and hashing follow the parsed value rather than the spelling.
 */
#include "locale_id.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(ParseLocaleId, NormalisesCaseAndSeparators) {
  struct Case {
    const char* tag;
    const char* text;
  };
  // Expected casing goes by subtag: script in title case, region in upper case, variants in lower
  // case, with underscores turned into hyphens.
  for (const Case& c : std::vector<Case>{{"en", "en"},
                                         {"en-us", "en-US"},
                                         {"EN_us", "en-US"},
                                         {"zh-hant-tw", "zh-Hant-TW"},
                                         {"es-419", "es-419"},
                                         {"sl-ROZAJ-biske", "sl-rozaj-biske"},
                                         {"de-DE-1996", "de-DE-1996"},
                                         {"sr_Latn", "sr-Latn"}}) {
    auto id = parse_locale_id(c.tag);
    // A fatal check, since the next line dereferences the result.
    ASSERT_TRUE(id.ok()) << c.tag;
    EXPECT_EQ(id->to_string(), c.text);
  }
}

TEST(ParseLocaleId, RejectsMalformedTags) {
  for (const char* tag : {"", "e", "en-", "-en", "en--US", "123", "en-US-x-private", "english-language-x", "en US"}) {
    auto id = parse_locale_id(tag);
    ASSERT_FALSE(id.ok()) << tag;
    EXPECT_EQ(id.error().kind(), CoreErrorKind::InvalidLocale);
    // The error must carry the tag exactly as given, not a normalised form.
    EXPECT_EQ(id.error().text(), tag);
  }
}

TEST(ParseLocaleId, EqualityAndHashByValue) {
  EXPECT_EQ(*parse_locale_id("pt_br"), *parse_locale_id("pt-BR"));
  // Equal ids must hash alike, or lookups in unordered containers would miss them.
  EXPECT_EQ(LocaleIdHash{}(*parse_locale_id("pt_br")), LocaleIdHash{}(*parse_locale_id("pt-BR")));
  EXPECT_NE(*parse_locale_id("pt"), *parse_locale_id("pt-BR"));
}

}  // namespace
}  // namespace lingrove
