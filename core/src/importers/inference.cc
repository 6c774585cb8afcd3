/*
 * Works out locales and namespaces from paths and declared locale names by string rules alone,
 * without reading file contents. Guesses from folder and file names go through
 * locale_from_segment, which turns away everyday words before it asks canonicalize_locale.
 * locale_from_path tries the folders first and then the file name, while namespace_from_file
 * removes the locale suffixes that locale_from_path would recognise, so a change to the suffix
 * rules belongs in both. Declared locales take a separate route that skips the word filter. The
 * only shared state is constant tables.
 */
#include "importers/inference.h"

#include <algorithm>
#include <array>
#include <utility>

#include "importers/ascii.h"
#include "model/locale_id.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// Entries must be lower case with hyphens, because the lookups convert their text that way:
// LC_MESSAGES matches "lc-messages". The array size has to grow with the list; a size too large
// would leave empty entries, and an empty text would then count as a generic word.
constexpr std::array<std::string_view, 61> kGenericWords = {
    "app",        "apps",      "assets",   "base",      "build",       "catalog",     "common",  "config",
    "content",    "contents",  "data",     "default",   "demo",        "dist",        "docs",    "errors",
    "files",      "fixtures",  "fluent",   "gui",       "i18n",        "icu",         "index",   "l10n",
    "lang",       "langs",     "language", "languages", "lc-messages", "lib",         "locale",  "locales",
    "localizable", "main",     "menu",     "message",   "messages",    "mixed",       "out",     "output",
    "po",         "lingrove",  "res",      "resource",  "resources",   "shared",      "src",     "string",
    "strings",    "stringsdict", "target", "test",      "tests",       "text",        "texts",   "translation",
    "translations", "ui",      "values",   "web",       "website"};

// The language names that old Apple projects (and GNUstep to this day) give their .lproj folders.
struct LegacyLproj {
  std::string_view name;
  std::string_view locale;
};
constexpr LegacyLproj kLegacyLproj[] = {
    {"Arabic", "ar"},     {"Catalan", "ca"},       {"Croatian", "hr"},          {"Czech", "cs"},
    {"Danish", "da"},     {"Dutch", "nl"},         {"English", "en"},           {"Esperanto", "eo"},
    {"Finnish", "fi"},    {"French", "fr"},        {"German", "de"},            {"Greek", "el"},
    {"Hebrew", "he"},     {"Hungarian", "hu"},     {"Icelandic", "is"},         {"Indonesian", "id"},
    {"Italian", "it"},    {"Japanese", "ja"},      {"Korean", "ko"},            {"Malay", "ms"},
    {"Norwegian", "nb"},  {"Polish", "pl"},        {"Portuguese", "pt"},        {"Romanian", "ro"},
    {"Russian", "ru"},    {"SimplifiedChinese", "zh-Hans"}, {"Slovak", "sk"},   {"Slovenian", "sl"},
    {"Spanish", "es"},    {"Swedish", "sv"},       {"Thai", "th"},              {"TraditionalChinese", "zh-Hant"},
    {"Turkish", "tr"},    {"Ukrainian", "uk"},     {"Vietnamese", "vi"},        {"Welsh", "cy"},
};

// Keeps empty parts and returns at least one, so back() is valid on the result: "a__b" split at
// '_' gives "a", "" and "b". The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::optional<std::string> locale_of_joined(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined += '-';
  joined.append(b);
  return locale_from_segment(joined);
}

}  // namespace

// Decides whether one piece of a path is a locale and returns it in canonical form. Underscores
// count as hyphens, so "pt_BR" and "pt-BR" are the same.
std::optional<std::string> locale_from_segment(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string tag(trimmed);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  // The longest text considered has 24 bytes.
  if (tag.size() >= 25) return std::nullopt;
  // This has to come before canonicalization: "po" and "ui" are shaped like two-letter language
  // codes and could pass the checks below.
  const std::string lowered = import_text::lower(tag);
  for (std::string_view word : kGenericWords) {
    if (lowered == word) return std::nullopt;
  }
  auto canonical = canonicalize_locale(tag);
  if (!canonical) return std::nullopt;
  const std::string& result = *canonical;
  const std::size_t dash = result.find('-');
  const std::string_view primary = std::string_view(result).substr(0, dash);
  // A two-letter language is accepted as it is, and so is a longer one with further subtags. A
  // longer one standing alone looks just like an ordinary word, so it must be known to
  // language_info.
  if (primary.size() == 2 && import_text::is_letter(primary[0]) && import_text::is_letter(primary[1])) return result;
  if (dash != std::string::npos) return result;
  if (language_info(result)) return result;
  return std::nullopt;
}

// Takes what follows "values-" in an Android resource folder. "b+sr+Latn" becomes "sr-Latn", and
// "pt-rBR" becomes "pt-BR".
std::optional<std::string> locale_from_values_qualifier(std::string_view qualifier) {
  if (qualifier.size() >= 2 && qualifier.starts_with("b+")) {
    std::string tag(qualifier.substr(2));
    for (char& c : tag) {
      if (c == '+') c = '-';
    }
    return locale_from_segment(tag);
  }
  const std::size_t dash = qualifier.find('-');
  if (dash != std::string_view::npos) {
    const std::string_view language = qualifier.substr(0, dash);
    const std::string_view rest = qualifier.substr(dash + 1);
    const std::string_view region = rest.substr(0, rest.find('-'));
    // Only the part right after the language is checked for a region, so "pt-rBR-land" still gives
    // "pt-BR". With another qualifier there, as in "de-land", the language is used alone.
    if (region.size() == 3 && region[0] == 'r') return locale_of_joined(language, region.substr(1));
    return locale_from_segment(language);
  }
  return locale_from_segment(qualifier);
}

// Ordinary tags are tried first; the table serves names they do not cover. Its comparison is
// case-sensitive, so "german" does not match "German".
std::optional<std::string> locale_from_lproj(std::string_view name) {
  if (auto locale = locale_from_segment(name)) return locale;
  for (const LegacyLproj& legacy : kLegacyLproj) {
    if (legacy.name == name) return std::string(legacy.locale);
  }
  return std::nullopt;
}

// Removes the last extension only: "checkout.de.json" gives "checkout.de", and a name whose only
// dot comes first stays whole. There is no result for a path without a file name or for a name
// that is not valid UTF-8.
std::optional<std::string> file_stem_text(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  const std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return std::nullopt;
  // Without this the search below would find the second dot and cut the name to ".".
  if (name == "..") return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Walks from the innermost folder outwards, so the folder nearest the file wins. An empty result
// has two meanings, told apart by the flag: when it is set, a Base.lproj folder ended the search
// and the caller should not guess further.
std::optional<std::string> locale_from_directories(const std::filesystem::path& directories, bool& base) {
  base = false;
  std::vector<std::string> names;
  for (const std::filesystem::path& component : directories) {
    std::string name = component.string();
    // A component that is not valid UTF-8 is passed over, and the others still count.
    if (is_valid_utf8(name)) names.push_back(std::move(name));
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string_view name = *it;
    if (name.size() >= 6 && name.ends_with(".lproj")) {
      if (name.size() == 10 && import_text::equals_ignoring_case(name.substr(0, 4), "base")) {
        // Stops even if a folder further out names a locale, as in "de/Base.lproj".
        base = true;
        return std::nullopt;
      }
      if (auto locale = locale_from_lproj(name.substr(0, name.size() - 6))) return locale;
    }
    if (name.size() >= 7 && name.starts_with("values-")) {
      if (auto locale = locale_from_values_qualifier(name.substr(7))) return locale;
    }
    if (auto locale = locale_from_segment(name)) return locale;
  }
  return std::nullopt;
}

// Normalises like the filter in locale_from_segment but does not trim white space.
bool is_generic_word(std::string_view text) {
  std::string lowered = import_text::lower(text);
  std::replace(lowered.begin(), lowered.end(), '_', '-');
  return std::find(kGenericWords.begin(), kGenericWords.end(), lowered) != kGenericWords.end();
}

// Folders outrank the file name, so "de/en.json" is taken as "de". Within the name the whole stem
// comes first, then its dotted parts, then its underscore suffixes.
std::optional<std::string> locale_from_path(const std::filesystem::path& path) {
  bool base = false;
  if (auto locale = locale_from_directories(path.parent_path(), base)) return locale;
  if (base) return std::nullopt;
  const std::optional<std::string> stem = file_stem_text(path);
  if (!stem || !path.has_filename()) return std::nullopt;
  // Trying the whole stem first keeps "pt_BR" together; its last part alone would read as the
  // language "br".
  if (auto locale = locale_from_segment(*stem)) return locale;
  if (stem->find('.') != std::string::npos) {
    const std::vector<std::string_view> parts = split(*stem, '.');
    // From the right, since the locale usually stands just before the extension.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
      if (auto locale = locale_from_segment(*it)) return locale;
    }
  }
  const std::vector<std::string_view> parts = split(*stem, '_');
  // Language and region are tried as a pair before the last part alone, so "translations_pt_BR"
  // gives "pt-BR" and not "br". Two parts need no such step, because the whole stem has already
  // covered them.
  if (parts.size() >= 3) {
    if (auto locale = locale_of_joined(parts[parts.size() - 2], parts.back())) return locale;
  }
  if (parts.size() >= 2) {
    if (auto locale = locale_from_segment(parts.back())) return locale;
  }
  return std::nullopt;
}

// Appends to the output: letters in lower case, digits and hyphens as they are, and one underscore
// for each other character.
void push_namespace_chars(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (import_text::is_letter(c)) {
      out += import_text::to_lower(c);
      ++i;
    } else if (import_text::is_digit(c) || c == '-') {
      out += c;
      ++i;
    } else {
      // The loop relies on decode_utf8 to move the index past the whole character, so a two-byte
      // letter leaves one underscore, not two.
      out += '_';
      (void)decode_utf8(text, i);
    }
  }
}

// Unlike the namespace version this keeps case and underscores and puts a hyphen for other
// characters: "Save file!" becomes "Save-file-". Nothing is trimmed.
void push_slug_chars(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (import_text::is_alnum(c) || c == '_') {
      out += c;
      ++i;
    } else {
      out += '-';
      (void)decode_utf8(text, i);
    }
  }
}

// Never returns an empty string: "messages" stands in when the stem is missing, is itself a
// locale, or has nothing left after cleaning. "Translations_pt_BR.po" loses its last two parts and
// gives "translations".
std::string namespace_from_file(const std::filesystem::path& path) {
  const std::string stem = file_stem_text(path).value_or("messages");
  if (locale_from_segment(stem)) return "messages";
  std::string_view base = stem;
  // Removes one dotted locale, so "checkout.de" becomes "checkout"; the underscore rules below
  // then work on what remains.
  if (const std::size_t dot = base.rfind('.'); dot != std::string_view::npos && dot != 0) {
    if (locale_from_segment(base.substr(dot + 1))) base = base.substr(0, dot);
  }
  const std::vector<std::string_view> parts = split(base, '_');
  // Puts back the underscores that split removed: the first two parts of "user_menu_pt_BR" give
  // "user_menu".
  auto join_before = [&](std::size_t count) {
    std::string joined;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) joined += '_';
      joined.append(parts[i]);
    }
    return joined;
  };
  std::string chosen(base);
  if (parts.size() >= 3) {
    // The pair goes first here too; removing only "BR" would leave "pt" in the namespace.
    if (locale_of_joined(parts[parts.size() - 2], parts.back())) {
      chosen = join_before(parts.size() - 2);
    } else if (locale_from_segment(parts.back())) {
      chosen = join_before(parts.size() - 1);
    }
  } else if (parts.size() == 2 && locale_from_segment(parts[1])) {
    chosen = std::string(parts[0]);
  }
  std::string out;
  push_namespace_chars(chosen, out);
  // Outer underscores go, so "(shop)" becomes "_shop_" and then "shop". A name made only of
  // replaced characters has nothing left.
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return "messages";
  const std::size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

// Rewrites a POSIX-style name as a language tag without validating it. For "sr_RS.UTF-8@latin" the
// modifier and the codeset are cut off, "sr_RS" becomes "sr-RS", and the script goes in after the
// language: "sr-Latn-RS".
std::string declared_locale_text(std::string_view text) {
  text = trim_unicode_white_space(text);
  std::string_view modifier;
  // The modifier must be taken before the text is cut at the dot, or it would be lost along with
  // the codeset.
  if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
    modifier = text.substr(at + 1);
    text = text.substr(0, at);
  }
  text = text.substr(0, text.find('.'));
  std::string tag(text);
  std::replace(tag.begin(), tag.end(), '_', '-');
  if (modifier.empty()) return tag;
  // The gettext modifiers that name a script by its English name.
  static constexpr std::pair<std::string_view, std::string_view> kScripts[] = {
      {"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"devanagari", "Deva"}, {"arabic", "Arab"}};
  std::string script;
  for (const auto& [name, code] : kScripts) {
    if (import_text::equals_ignoring_case(modifier, name)) script = code;
  }
  const bool alnum = std::all_of(modifier.begin(), modifier.end(), import_text::is_alnum);
  // "euro" has four letters like a script code but names a currency, so it is excluded by name.
  if (script.empty() && modifier.size() == 4 && alnum && !import_text::equals_ignoring_case(modifier, "euro") &&
      std::all_of(modifier.begin(), modifier.end(), import_text::is_letter)) {
    // An ISO 15924 code ("shaw"), in its registry casing.
    script = import_text::lower(modifier);
    script[0] = import_text::to_upper(script[0]);
  }
  if (!script.empty()) {
    // A script belongs right after the language. Without a hyphen find returns npos, and the
    // minimum turns that into the end of the tag: "sr" becomes "sr-Latn".
    tag.insert(std::min(tag.find('-'), tag.size()), "-" + script);
  } else if (alnum && modifier.size() >= 5 && modifier.size() <= 8) {
    // A variant subtag ("valencia"); "@euro" and other modifiers say nothing of the language.
    tag += '-';
    // Variants go last, so "ca_ES@valencia" gives "ca-ES-valencia".
    tag += import_text::lower(modifier);
  }
  return tag;
}

// Has neither the word filter nor the length limit of locale_from_segment, as the text was
// declared to be a locale and not guessed from a name. Empty or unparsable text gives no result.
std::optional<std::string> declared_locale(std::string_view text) {
  const std::string tag = declared_locale_text(text);
  if (tag.empty()) return std::nullopt;
  auto canonical = canonicalize_locale(tag);
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

// Collects the paths of .strings files without their extension, in any letter case. The folder
// stays in, so "de.lproj/Main.strings" is stored as "de.lproj/Main" and is distinct from a Main in
// another folder.
PathSet collect_strings_files(const std::vector<std::filesystem::path>& paths) {
  PathSet out;
  for (const std::filesystem::path& path : paths) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    // A file named just ".strings" has no stem and is skipped.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view extension = std::string_view(name).substr(dot + 1);
    if (extension.size() == 7 && import_text::equals_ignoring_case(extension, "strings")) {
      std::filesystem::path stem = path;
      stem.replace_extension();
      out.insert(std::move(stem));
    }
  }
  return out;
}

}  // namespace lingrove
