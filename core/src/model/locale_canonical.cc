// BCP 47 canonicalisation against the IANA Language Subtag Registry: well-formedness, validity
// (every subtag registered), then the canonical form: grandfathered and redundant tags and
// extlang sequences replaced, deprecated subtags replaced by their preferred values, registry
// casing, extensions ordered by singleton.

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "model/language_subtags.h"
#include "model/locale_id.h"
#include "model/utf8.h"

namespace lingrove {

// Turns locale text into its canonical spelling, or into an error that says why it cannot. The
// text is lower-cased, checked for shape, looked up as a whole registered tag, parsed subtag by
// subtag, and finally rewritten with preferred values and registry casing. Lower-casing comes
// first because both binary searches and the character tests expect it. Replacement must follow
// validation, since it relies on script, region and variant records having been found. The
// internal steps report through one variant, and canonicalize_locale accepts only its LanguageTag
// alternative.
const SubtagRecord* find_subtag(SubtagKind kind, std::string_view lower) {
  const SubtagRecord* begin = kSubtagRecords;
  const SubtagRecord* end = kSubtagRecords + kSubtagRecordCount;
  // The kind comes first in the pair, matching the table's sort order; comparing the text first
  // would break the binary search.
  const auto key = [](const SubtagRecord& r) { return std::pair(r.kind, std::string_view(r.lower)); };
  const SubtagRecord* it = std::lower_bound(begin, end, std::pair(kind, lower),
                                            [&](const SubtagRecord& r, const auto& k) { return key(r) < k; });
  // lower_bound gives only the first record not below the key, so both parts are checked again.
  // The kind matters because one text can be registered twice: "ar" is a language and also a
  // region.
  return (it != end && it->kind == kind && std::string_view(it->lower) == lower) ? it : nullptr;
}

const TagRecord* find_registered_tag(std::string_view lower) {
  const TagRecord* begin = kTagRecords;
  const TagRecord* end = kTagRecords + kTagRecordCount;
  const TagRecord* it =
      std::lower_bound(begin, end, lower, [](const TagRecord& r, std::string_view k) { return std::string_view(r.lower) < k; });
  // The search may stop at the end or on a larger neighbour, so only an exact match counts.
  return (it != end && std::string_view(it->lower) == lower) ? it : nullptr;
}

namespace {

// Upper case is not accepted, so callers must pass text that ascii_lower has already handled.
bool is_alpha(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
// True for an empty view as well, which is why callers test the length next to it.
bool all_alpha(std::string_view s) { return std::all_of(s.begin(), s.end(), is_alpha); }
bool all_digit(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Non-ASCII bytes pass through unchanged and are refused later by check_shape.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Empty pieces are kept so that check_shape can report them: "en--us" gives "en", "" and "us". The
// result has at least one piece, and the pieces are views that must not outlive the text behind s.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running to i == s.size() emits the last piece, which has no hyphen after it.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '-') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

struct Extension {
  char singleton;
  std::vector<std::string> subtags;
};

// Strings are owned because replacement values overwrite them; an empty script or region means the
// tag has none.
struct LanguageTag {
  std::string language;
  std::string script;
  std::string region;
  std::vector<std::string> variants;
  std::vector<Extension> extensions;
  std::vector<std::string> private_use;
};

// A tag that is private use as a whole, unlike LanguageTag::private_use, which holds the part
// after "x" in a longer tag.
struct PrivateUseTag {
  std::string text;
};
struct UnreplacedGrandfathered {
  std::string text;
};
struct Failure {
  std::string description;
};

using Canonical = std::variant<LanguageTag, PrivateUseTag, UnreplacedGrandfathered, Failure>;

std::string quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// Checks the characters and subtag lengths every form shares. Works on the lower-cased tag.
std::optional<Failure> check_shape(std::string_view lower) {
  for (char c : lower) {
    if (!is_alnum(c) && c != '-') {
      // Gives spellings such as "en_US" a message that names the actual mistake.
      if (c == '_') return Failure{"subtags must be separated by '-', not '_'"};
      return Failure{"invalid character in language tag"};
    }
  }
  for (std::string_view part : split(lower)) {
    if (part.empty()) return Failure{"empty subtag in language tag"};
    if (part.size() > 8) return Failure{"subtag " + quote(part) + " is longer than 8 characters"};
  }
  return std::nullopt;
}

// Takes everything from index `from` to the end, since nothing after "x" can return to the
// ordinary grammar. One-character subtags are therefore accepted here.
std::optional<Failure> parse_private_use(const std::vector<std::string_view>& parts, std::size_t from,
                                         std::vector<std::string>& out) {
  if (from >= parts.size()) return Failure{"private-use section without subtags"};
  for (std::size_t i = from; i < parts.size(); ++i) out.emplace_back(parts[i]);
  return std::nullopt;
}

// Expects text that passed check_shape. The index i only moves forward and each stage takes what
// fits its length and character class, so a subtag in the wrong place is left over for the final
// check.
Canonical parse_and_validate(std::string_view lower) {
  const std::vector<std::string_view> parts = split(lower);
  LanguageTag tag;
  std::size_t i = 0;

  // Primary language, with at most one registered extlang.
  const std::string_view primary = parts[i++];
  if (!all_alpha(primary) || primary.size() < 2) {
    return Failure{"invalid primary language subtag " + quote(primary)};
  }
  if (primary.size() == 4) return Failure{"four-letter primary language subtags are reserved"};
  const SubtagRecord* language = find_subtag(SubtagKind::Language, primary);
  if (!language) return Failure{"unregistered language subtag " + quote(primary)};
  tag.language = std::string(primary);

  if (primary.size() <= 3) {
    std::size_t extlangs = 0;
    // A loop rather than a single test, so that a second registered extlang gets its own message
    // instead of "unexpected subtag".
    while (i < parts.size() && parts[i].size() == 3 && all_alpha(parts[i])) {
      const SubtagRecord* extlang = find_subtag(SubtagKind::Extlang, parts[i]);
      if (!extlang) return Failure{"unregistered extended language subtag " + quote(parts[i])};
      if (++extlangs > 1) return Failure{"more than one extended language subtag"};
      // "zh-cmn" passes because the prefix of cmn is zh, while "en-cmn" fails.
      if (std::string_view(extlang->prefix) != primary) {
        return Failure{"extended language subtag " + quote(parts[i]) + " requires the prefix " +
                       quote(extlang->prefix)};
      }
      // An extlang sequence is replaced by the extlang's preferred language.
      tag.language = *extlang->preferred_value ? extlang->preferred_value : extlang->lower;
      ++i;
    }
  }

  if (i < parts.size() && parts[i].size() == 4 && all_alpha(parts[i])) {
    if (!find_subtag(SubtagKind::Script, parts[i])) return Failure{"unregistered script subtag " + quote(parts[i])};
    tag.script = std::string(parts[i++]);
  }
  if (i < parts.size() &&
      ((parts[i].size() == 2 && all_alpha(parts[i])) || (parts[i].size() == 3 && all_digit(parts[i])))) {
    if (!find_subtag(SubtagKind::Region, parts[i])) return Failure{"unregistered region subtag " + quote(parts[i])};
    tag.region = std::string(parts[i++]);
  }
  // A four-character variant must start with a digit, as in "1996", which keeps it distinct from a
  // script such as "latn".
  while (i < parts.size() &&
         ((parts[i].size() >= 5) || (parts[i].size() == 4 && is_digit(parts[i][0])))) {
    if (!find_subtag(SubtagKind::Variant, parts[i])) return Failure{"unregistered variant subtag " + quote(parts[i])};
    if (std::find(tag.variants.begin(), tag.variants.end(), parts[i]) != tag.variants.end()) {
      return Failure{"duplicate variant subtag " + quote(parts[i])};
    }
    tag.variants.emplace_back(parts[i++]);
  }
  // Extension subtags are checked for shape and repeated singletons, not against the registry.
  while (i < parts.size() && parts[i].size() == 1 && parts[i] != "x") {
    const char singleton = parts[i][0];
    for (const auto& ext : tag.extensions) {
      if (ext.singleton == singleton) return Failure{"duplicate extension singleton " + quote(parts[i])};
    }
    Extension ext{singleton, {}};
    ++i;
    while (i < parts.size() && parts[i].size() >= 2) ext.subtags.emplace_back(parts[i++]);
    // Reached for "en-u", and for "en-u-t-fr", where the one-character "t" ends the "u" extension
    // at once.
    if (ext.subtags.empty()) return Failure{"extension " + quote(std::string(1, singleton)) + " has no subtags"};
    tag.extensions.push_back(std::move(ext));
  }
  if (i < parts.size() && parts[i] == "x") {
    if (auto failure = parse_private_use(parts, i + 1, tag.private_use)) return *failure;
    i = parts.size();
  }
  // "en-us-latn" stops here: the script stage has passed by the time "latn" comes up, and it does
  // not start with a digit as a variant of that length must.
  if (i < parts.size()) return Failure{"unexpected subtag " + quote(parts[i])};
  return tag;
}

// Deprecated subtags with a preferred value are replaced; casing follows the registry.
void apply_preferred_values(LanguageTag& tag) {
  // The language may already be an extlang's replacement rather than a validated subtag, so a
  // missing record leaves it unchanged.
  if (const SubtagRecord* r = find_subtag(SubtagKind::Language, tag.language)) {
    if (*r->preferred_value) tag.language = r->preferred_value;
  }
  if (!tag.script.empty()) {
    const SubtagRecord* r = find_subtag(SubtagKind::Script, tag.script);
    tag.script = *r->preferred_value ? r->preferred_value : r->canonical;
  }
  if (!tag.region.empty()) {
    // The record exists because parsing looked up the same lower-case key. "us" becomes "US", and
    // the deprecated "bu" becomes "MM".
    const SubtagRecord* r = find_subtag(SubtagKind::Region, tag.region);
    tag.region = *r->preferred_value ? r->preferred_value : r->canonical;
  }
  for (auto& variant : tag.variants) {
    const SubtagRecord* r = find_subtag(SubtagKind::Variant, variant);
    if (*r->preferred_value) variant = ascii_lower(r->preferred_value);
  }
  // Only whole extensions move; the subtags inside one keep their order, which can carry meaning.
  std::stable_sort(tag.extensions.begin(), tag.extensions.end(),
                   [](const Extension& a, const Extension& b) { return a.singleton < b.singleton; });
}

std::string to_text(const LanguageTag& tag) {
  std::string out = tag.language;
  const auto add = [&](std::string_view s) {
    out += '-';
    out += s;
  };
  if (!tag.script.empty()) add(tag.script);
  if (!tag.region.empty()) add(tag.region);
  for (const auto& v : tag.variants) add(v);
  for (const auto& ext : tag.extensions) {
    add(std::string(1, ext.singleton));
    for (const auto& s : ext.subtags) add(s);
  }
  // Has to come last, because a parser reads everything after "x" as private use.
  if (!tag.private_use.empty()) {
    add("x");
    for (const auto& s : tag.private_use) add(s);
  }
  return out;
}

Canonical canonicalize_bcp47(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (auto failure = check_shape(lower)) return *failure;

  // Whole tags are tried before parsing because some, such as "i-klingon", do not fit the subtag
  // grammar. Its preferred value "tlh" then goes through the normal steps.
  if (const TagRecord* registered = find_registered_tag(lower)) {
    if (!*registered->preferred_value) {
      // A redundant tag without a preferred value, such as "zh-hans", is not stopped here and is
      // parsed as usual.
      if (registered->grandfathered) return UnreplacedGrandfathered{registered->canonical};
    } else {
      lower = ascii_lower(registered->preferred_value);
    }
  } else if (lower.size() > 2 && lower.compare(0, 2, "i-") == 0) {
    return Failure{"unregistered irregular tag " + quote(text)};
  }

  if (lower.compare(0, 2, "x-") == 0 || lower == "x") {
    std::vector<std::string> subtags;
    // Only the failure matters here: a bare "x" is reported as having no subtags.
    if (auto failure = parse_private_use(split(lower), 1, subtags)) return *failure;
    return PrivateUseTag{lower};
  }

  Canonical parsed = parse_and_validate(lower);
  if (auto* tag = std::get_if<LanguageTag>(&parsed)) apply_preferred_values(*tag);
  return parsed;
}

bool is_private_use_language(std::string_view language) {
  // The length test makes the text comparison a true range check; without it "qb" would also fall
  // between the bounds.
  return language.size() == 3 && language >= "qaa" && language <= "qtz";
}

}  // namespace

// Errors carry the caller's tag as given, including outer white space. For example, " EN-latn-us "
// is trimmed, parsed as en, latn and us, and returned as "en-Latn-US".
Result<std::string> canonicalize_locale(std::string_view tag) {
  const auto fail = [&](std::string reason) { return CoreError::invalid_locale(std::string(tag), std::move(reason)); };
  const std::string_view trimmed = trim_unicode_white_space(tag);
  if (trimmed.empty()) return fail("locale tag cannot be empty");

  Canonical result = canonicalize_bcp47(trimmed);
  if (const auto* failure = std::get_if<Failure>(&result)) {
    return fail(failure->description + " (must be a valid IANA BCP 47 tag, e.g. 'fr', 'en-US', 'zh-Hans')");
  }
  if (std::holds_alternative<PrivateUseTag>(result)) return fail("private-use BCP 47 tags (x-...) are not supported");
  if (std::holds_alternative<UnreplacedGrandfathered>(result)) {
    return fail("legacy grandfathered BCP 47 tags without a replacement are not supported");
  }
  // The other three alternatives have returned by now, so std::get cannot throw.
  const auto& language_tag = std::get<LanguageTag>(result);
  if (is_private_use_language(language_tag.language)) {
    return fail("private-use primary language subtags are not supported");
  }
  std::string canonical = to_text(language_tag);
  // The check runs on the canonical text, not on the caller's spelling.
  LINGROVE_TRY(parse_locale_id(canonical));
  return canonical;
}

}  // namespace lingrove
