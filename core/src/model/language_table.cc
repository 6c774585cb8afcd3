// The table of known languages and regions. The importers ask it whether a bare name (a directory
// or file name) is a locale.

#include <array>

#include "model/locale_id.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Answers whether a piece of text names a locale the program knows, and supplies that locale's
// tag, names and flag. A lookup canonicalises the text first and then walks the table from top to
// bottom, so row order is free, but a row's tag has to be spelled the way canonicalisation spells
// it or valid input will miss it. The array size is part of the type: a row added without raising
// 128 fails to compile, and a row removed without lowering it leaves a blank entry at the end. The
// flag is true on the Arabic, Persian, Hebrew, Pashto and Urdu rows, which are written right to
// left.
constexpr std::array<LanguageInfo, 128> kLanguages = {{
    {"af", "Afrikaans", "Afrikaans", false},
    {"am", "Amharic", "አማርኛ", false},
    {"ha", "Hausa", "Hausa", false},
    {"ig", "Igbo", "Asụsụ Igbo", false},
    {"rw", "Kinyarwanda", "Ikinyarwanda", false},
    {"so", "Somali", "Soomaali", false},
    {"sw", "Swahili", "Kiswahili", false},
    {"xh", "Xhosa", "isiXhosa", false},
    {"yo", "Yoruba", "Èdè Yorùbá", false},
    {"zu", "Zulu", "isiZulu", false},
    {"ar", "Arabic", "العربية", true},
    {"ar-AE", "Arabic (United Arab Emirates)", "العربية (الإمارات)", true},
    {"ar-EG", "Arabic (Egypt)", "العربية (مصر)", true},
    {"ar-MA", "Arabic (Morocco)", "العربية (المغرب)", true},
    {"ar-SA", "Arabic (Saudi Arabia)", "العربية (السعودية)", true},
    {"az", "Azerbaijani", "Azərbaycan dili", false},
    {"be", "Belarusian", "Беларуская", false},
    {"bg", "Bulgarian", "Български", false},
    {"bs", "Bosnian", "Bosanski", false},
    {"ca", "Catalan", "Català", false},
    {"cs", "Czech", "Čeština", false},
    {"cy", "Welsh", "Cymraeg", false},
    {"da", "Danish", "Dansk", false},
    {"de", "German", "Deutsch", false},
    {"de-AT", "German (Austria)", "Deutsch (Österreich)", false},
    {"de-CH", "German (Switzerland)", "Deutsch (Schweiz)", false},
    {"de-DE", "German (Germany)", "Deutsch (Deutschland)", false},
    {"el", "Greek", "Ελληνικά", false},
    {"en", "English", "English", false},
    {"en-AU", "English (Australia)", "English (Australia)", false},
    {"en-CA", "English (Canada)", "English (Canada)", false},
    {"en-GB", "English (United Kingdom)", "English (United Kingdom)", false},
    {"en-IE", "English (Ireland)", "English (Ireland)", false},
    {"en-IN", "English (India)", "English (India)", false},
    {"en-NZ", "English (New Zealand)", "English (New Zealand)", false},
    {"en-SG", "English (Singapore)", "English (Singapore)", false},
    {"en-US", "English (United States)", "English (United States)", false},
    {"en-ZA", "English (South Africa)", "English (South Africa)", false},
    {"es", "Spanish", "Español", false},
    {"es-419", "Spanish (Latin America)", "Español (Latinoamérica)", false},
    {"es-AR", "Spanish (Argentina)", "Español (Argentina)", false},
    {"es-CL", "Spanish (Chile)", "Español (Chile)", false},
    {"es-CO", "Spanish (Colombia)", "Español (Colombia)", false},
    {"es-ES", "Spanish (Spain)", "Español (España)", false},
    {"es-MX", "Spanish (Mexico)", "Español (México)", false},
    {"es-US", "Spanish (United States)", "Español (Estados Unidos)", false},
    {"et", "Estonian", "Eesti", false},
    {"eu", "Basque", "Euskara", false},
    {"fa", "Persian", "فارسی", true},
    {"fi", "Finnish", "Suomi", false},
    {"fr", "French", "Français", false},
    {"fr-BE", "French (Belgium)", "Français (Belgique)", false},
    {"fr-CA", "French (Canada)", "Français (Canada)", false},
    {"fr-CH", "French (Switzerland)", "Français (Suisse)", false},
    {"fr-FR", "French (France)", "Français (France)", false},
    {"ga", "Irish", "Gaeilge", false},
    {"gd", "Scottish Gaelic", "Gàidhlig", false},
    {"gl", "Galician", "Galego", false},
    {"gu", "Gujarati", "ગુજરાતી", false},
    {"he", "Hebrew", "עברית", true},
    {"hi", "Hindi", "हिन्दी", false},
    {"hr", "Croatian", "Hrvatski", false},
    {"hu", "Hungarian", "Magyar", false},
    {"hy", "Armenian", "Հայերեն", false},
    {"id", "Indonesian", "Bahasa Indonesia", false},
    {"is", "Icelandic", "Íslenska", false},
    {"it", "Italian", "Italiano", false},
    {"it-CH", "Italian (Switzerland)", "Italiano (Svizzera)", false},
    {"it-IT", "Italian (Italy)", "Italiano (Italia)", false},
    {"ja", "Japanese", "日本語", false},
    {"jv", "Javanese", "Basa Jawa", false},
    {"ka", "Georgian", "ქართული", false},
    {"kk", "Kazakh", "Қазақ тілі", false},
    {"km", "Khmer", "ខ្មែរ", false},
    {"kn", "Kannada", "ಕನ್ನಡ", false},
    {"ko", "Korean", "한국어", false},
    {"ky", "Kyrgyz", "Кыргызча", false},
    {"lo", "Lao", "ລາວ", false},
    {"lt", "Lithuanian", "Lietuvių", false},
    {"lv", "Latvian", "Latviešu", false},
    {"mk", "Macedonian", "Македонски", false},
    {"ml", "Malayalam", "മലയാളം", false},
    {"mn", "Mongolian", "Монгол", false},
    {"mr", "Marathi", "मराठी", false},
    {"ms", "Malay", "Bahasa Melayu", false},
    {"mt", "Maltese", "Malti", false},
    {"my", "Burmese", "မြန်မာ", false},
    {"nb", "Norwegian Bokmål", "Norsk bokmål", false},
    {"ne", "Nepali", "नेपाली", false},
    {"nl", "Dutch", "Nederlands", false},
    {"nl-BE", "Dutch (Belgium)", "Nederlands (België)", false},
    {"nl-NL", "Dutch (Netherlands)", "Nederlands (Nederland)", false},
    {"nn", "Norwegian Nynorsk", "Norsk nynorsk", false},
    {"or", "Odia", "ଓଡ଼ିଆ", false},
    {"pa", "Punjabi", "ਪੰਜਾਬੀ", false},
    {"pl", "Polish", "Polski", false},
    {"ps", "Pashto", "پښتو", true},
    {"pt", "Portuguese", "Português", false},
    {"pt-BR", "Portuguese (Brazil)", "Português (Brasil)", false},
    {"pt-PT", "Portuguese (Portugal)", "Português (Portugal)", false},
    {"ro", "Romanian", "Română", false},
    {"ru", "Russian", "Русский", false},
    {"si", "Sinhala", "සිංහල", false},
    {"sk", "Slovak", "Slovenčina", false},
    {"sl", "Slovenian", "Slovenščina", false},
    {"sq", "Albanian", "Shqip", false},
    {"sr", "Serbian", "Српски", false},
    {"sr-Cyrl", "Serbian (Cyrillic)", "Српски (ћирилица)", false},
    {"sr-Latn", "Serbian (Latin)", "Srpski (latinica)", false},
    {"sv", "Swedish", "Svenska", false},
    {"ta", "Tamil", "தமிழ்", false},
    {"te", "Telugu", "తెలుగు", false},
    {"tg", "Tajik", "Тоҷикӣ", false},
    {"th", "Thai", "ไทย", false},
    {"fil", "Filipino", "Filipino", false},
    {"tl", "Tagalog", "Tagalog", false},
    {"tr", "Turkish", "Türkçe", false},
    {"uk", "Ukrainian", "Українська", false},
    {"ur", "Urdu", "اردو", true},
    {"uz", "Uzbek", "Oʻzbekcha", false},
    {"vi", "Vietnamese", "Tiếng Việt", false},
    {"zh", "Chinese", "中文", false},
    {"zh-Hans", "Chinese (Simplified)", "简体中文", false},
    {"zh-Hant", "Chinese (Traditional)", "繁體中文", false},
    {"zh-CN", "Chinese (China)", "中文（中国）", false},
    {"zh-HK", "Chinese (Hong Kong)", "中文（香港）", false},
    {"zh-SG", "Chinese (Singapore)", "中文（新加坡）", false},
    {"zh-TW", "Chinese (Taiwan)", "中文（台灣）", false},
}};

// Folds only the 26 ASCII letters, so bytes of multi-byte UTF-8 characters have to match exactly.
// The key can be arbitrary text when canonicalisation has refused it, so no assumption is made
// here about its content.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The length test also keeps b[i] in range, because the loop counts only up to the size of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Explicit ranges keep the result independent of the C locale, and they are well defined for
    // negative char values, which the <cctype> functions are not.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Finds the row for a tag in whatever case or deprecated spelling it arrives. "EN-us" becomes
// "en-US" and matches directly, while "iw" matches the "he" row because the registry prefers that
// code. The extlang form "zh-cmn-Hans" becomes "cmn-Hans", which has no row, so it is not found
// even though "zh-Hans" is in the table.
std::optional<LanguageInfo> language_info(std::string_view tag) {
  auto canonical = canonicalize_locale(tag);
  // Refused input is not an error here: its trimmed text becomes the key instead. A name such as
  // "README" then simply matches nothing, and "en_US" also misses because the underscore is
  // refused above and is not turned into a hyphen. The key owns its text, so it does not depend on
  // the result object it may have been moved from.
  const std::string key = canonical ? std::move(*canonical) : std::string(trim_unicode_white_space(tag));
  for (const auto& row : kLanguages) {
    // The row is copied into the optional, and the first match ends the search. Tags in the table
    // are unique even when case is ignored, so no later row could match as well.
    if (equal_ignoring_ascii_case(row.tag, key)) return row;
  }
  // An empty result means the table has no row, not that the tag is malformed. "fr-LU" is a valid
  // tag but ends here, since the search does not fall back from a region to the bare language
  // "fr".
  return std::nullopt;
}

}  // namespace lingrove
