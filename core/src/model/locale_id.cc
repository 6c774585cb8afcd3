/*
 * Reads a locale tag by shape alone, with no registry lookup. The tag is cut at every separator,
 * then the pieces are consumed left to right as language, script, region and variants. An optional
 * piece is taken only if its length and characters fit, so whatever remains must pass as a variant
 * or the whole parse fails.
 */
#include "model/locale_id.h"

#include <functional>

namespace lingrove {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_language(std::string_view s) {
  // Four letters are refused because that length has the shape of a script: "Latn" alone is no
  // language.
  return ((s.size() >= 2 && s.size() <= 3) || (s.size() >= 5 && s.size() <= 8)) && all_of(s, is_alpha);
}
bool is_script(std::string_view s) { return s.size() == 4 && all_of(s, is_alpha); }
bool is_region(std::string_view s) {
  return (s.size() == 2 && all_of(s, is_alpha)) || (s.size() == 3 && all_of(s, is_digit));
}
// A four-character variant needs a leading digit, so 1996 qualifies while Latn does not.
bool is_variant(std::string_view s) {
  return ((s.size() >= 5 && s.size() <= 8) && all_of(s, is_alnum)) ||
         (s.size() == 4 && is_digit(s[0]) && all_of(s, is_alnum));
}

}  // namespace

std::string LocaleId::to_string() const {
  std::string out = language;
  if (script) {
    out += '-';
    out += *script;
  }
  if (region) {
    out += '-';
    out += *region;
  }
  for (const auto& variant : variants) {
    out += '-';
    out += variant;
  }
  return out;
}

// Equal ids render to the same text, so they hash alike, as unordered containers require.
std::size_t LocaleIdHash::operator()(const LocaleId& id) const noexcept {
  return std::hash<std::string>{}(id.to_string());
}

Result<LocaleId> parse_locale_id(std::string_view tag) {
  const auto fail = [&](std::string reason) { return CoreError::invalid_locale(std::string(tag), std::move(reason)); };
  if (tag.empty()) return fail("The given language subtag is invalid");

  std::vector<std::string_view> subtags;
  std::size_t start = 0;
  // Runs one step past the end so the last piece is pushed too. "en-" yields "en" and "", and an
  // empty piece fits no shape.
  for (std::size_t i = 0; i <= tag.size(); ++i) {
    if (i == tag.size() || tag[i] == '-' || tag[i] == '_') {
      subtags.push_back(tag.substr(start, i - start));
      start = i + 1;
    }
  }

  LocaleId id;
  std::size_t i = 0;
  if (!is_language(subtags[0])) return fail("The given language subtag is invalid");
  id.language = to_lower(subtags[i++]);
  if (i < subtags.size() && is_script(subtags[i])) {
    std::string script = to_lower(subtags[i++]);
    script[0] = upper(script[0]);
    id.script = std::move(script);
  }
  if (i < subtags.size() && is_region(subtags[i])) {
    std::string region(subtags[i++]);
    for (char& c : region) c = upper(c);
    id.region = std::move(region);
  }
  while (i < subtags.size()) {
    // Pieces out of order end here as well: in en-US-Latn the script comes after the region and is
    // refused.
    if (!is_variant(subtags[i])) return fail("The given subtag is invalid");
    id.variants.push_back(to_lower(subtags[i++]));
  }
  return id;
}

}  // namespace lingrove
