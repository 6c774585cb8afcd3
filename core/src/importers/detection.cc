#include "importers/detection.h"

#include <algorithm>
#include <array>
#include <new>
#include <unordered_set>
#include <vector>

#include <toml++/toml.h>

#include "importers/ascii.h"
#include "importers/readers/csv_reader.h"
#include "importers/inference.h"
#include "importers/readers/yaml_entries.h"
#include "importers/conversions.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

bool contains(std::string_view text, std::string_view marker) { return text.find(marker) != std::string_view::npos; }

// The first place of an ASCII marker in any letter case (PHP keywords and its open tag are).
std::size_t find_ignoring_case(std::string_view text, std::string_view marker) {
  if (marker.empty() || text.size() < marker.size()) return std::string_view::npos;
  const char first_lower = import_text::to_lower(marker[0]);
  const char first_upper = import_text::to_upper(marker[0]);
  for (std::size_t at = 0; at + marker.size() <= text.size(); ++at) {
    if (text[at] != first_lower && text[at] != first_upper) continue;
    if (import_text::equals_ignoring_case(text.substr(at, marker.size()), marker)) return at;
  }
  return std::string_view::npos;
}

FormatDetection only(TargetFormat format) { return FormatDetection{{}, format, std::nullopt}; }

// An element named `tag` starts somewhere in the text: "<xliff" followed by the end of the name,
// so that Android's "<xliff:g>" placeholder markup does not count as an XLIFF document.
bool contains_element(std::string_view text, std::string_view tag) {
  for (std::size_t at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    const std::size_t end = at + tag.size();
    if (end >= text.size() || import_text::is_space(text[end]) || text[end] == '>' || text[end] == '/') return true;
  }
  return false;
}

// Tables and arrays nest at most as deep as the brackets, braces and dotted keys of the text,
// strings and comments aside; a text nested deeper than the bound is not handed to the TOML reader
// (its tables are built and destroyed recursively).
bool toml_nesting_within_bound(std::string_view text) {
  std::size_t depth = 0;
  // Dotted keys nest tables too: the full stops of a key (before the line's '=', or in a header).
  std::size_t key_dots = 0;
  bool in_value = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\n') {
      key_dots = 0;
      in_value = false;
    } else if (c == '=' && depth == 0) {
      in_value = true;
    } else if (c == '.' && !in_value && ++key_dots > kMaxTomlNesting) {
      return false;
    }
    if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const bool multi = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      if (multi) {
        const std::size_t close = text.find(c == '"' ? "\"\"\"" : "'''", i + 3);
        if (close == std::string_view::npos) return true;  // the reader reports it
        i = close + 2;
      } else {
        ++i;
        while (i < n && text[i] != c && text[i] != '\n') {
          if (c == '"' && text[i] == '\\') ++i;
          ++i;
        }
      }
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxTomlNesting) return false;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    }
  }
  return true;
}

// A key with many dotted parts nests tables as deep as it has parts; the walk stops at the bound.
bool toml_has_string_leaf(const toml::table& table, std::size_t depth) {
  if (depth > kMaxTomlNesting) return false;
  for (const auto& [key, node] : table) {
    if (node.is_string()) return true;
    if (const toml::table* inner = node.as_table(); inner != nullptr && toml_has_string_leaf(*inner, depth + 1)) {
      return true;
    }
  }
  return false;
}

std::optional<FormatDetection> detect_toml(const std::filesystem::path& path, std::string_view text) {
  if (!toml_nesting_within_bound(text)) return std::nullopt;
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const std::bad_alloc&) {
    throw;  // out of memory ends the command as such
  } catch (const std::exception&) {
    return std::nullopt;
  }
  (void)path;
  for (const auto& [key, node] : document) {
    if (const toml::table* table = node.as_table()) {
      if (table->contains("other") || table->contains("one")) return only(TargetFormat::GoI18nToml);
    }
  }
  if (toml_has_string_leaf(document, 0)) return only(TargetFormat::Toml);
  return std::nullopt;
}

std::optional<FormatDetection> detect_po(std::string_view text) {
  FormatDetection result = only(TargetFormat::GettextPo);
  std::size_t start = 0;
  for (int line_number = 0; line_number < 40 && start <= text.size(); ++line_number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode_white_space(line);
    if (line.size() >= 10 && line.substr(0, 10) == "\"Language:") {
      std::string_view rest = line.substr(10);
      while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
      while (rest.ends_with("\\n")) rest.remove_suffix(2);
      rest = trim_unicode_white_space(rest);
      if (!rest.empty()) {
        result.locale_hints.emplace_back(rest);
        break;
      }
    }
    if (end == text.size()) break;
  }
  return result;
}

std::optional<FormatDetection> detect_rc(std::string_view text) {
  // An upper-cased search without copying the text: the keyword's letters in either case.
  static constexpr std::string_view kKeyword = "STRINGTABLE";
  const std::size_t n = text.size();
  for (std::size_t i = 0; i + kKeyword.size() <= n; ++i) {
    if (import_text::to_upper(text[i]) != 'S') continue;
    std::size_t k = 1;
    while (k < kKeyword.size() && import_text::to_upper(text[i + k]) == kKeyword[k]) ++k;
    if (k == kKeyword.size()) return only(TargetFormat::WindowsRc);
  }
  return std::nullopt;
}

// Laravel, Symfony and similar trees hold thousands of PHP classes; a translation file is one that
// returns the array from its top level. Statements may come first (Carbon's files define helper
// closures before the array), so braces are counted: a `return` inside a function or class body is
// not the file's.
bool php_returns_array_at_top_level(std::string_view text) {
  std::size_t pos = find_ignoring_case(text, "<?php");
  if (pos == std::string_view::npos) return false;
  pos += 5;
  const std::size_t n = text.size();
  const auto is_word = [](char c) { return import_text::is_alnum(c) || c == '_' || c == '$'; };
  // Past white space and comments from `at`; n when a block comment is never closed.
  const auto skip_gap = [&](std::size_t at) {
    while (at < n) {
      if (import_text::is_space(text[at])) {
        ++at;
      } else if (text.substr(at, 2) == "//" || text[at] == '#') {
        while (at < n && text[at] != '\n') ++at;
      } else if (text.substr(at, 2) == "/*") {
        const std::size_t close = text.find("*/", at + 2);
        at = close == std::string_view::npos ? n : close + 2;
      } else {
        break;
      }
    }
    return at;
  };
  std::size_t braces = 0;
  while ((pos = skip_gap(pos)) < n) {
    const char c = text[pos];
    if (c == '\'' || c == '"') {
      ++pos;
      while (pos < n && text[pos] != c) pos += text[pos] == '\\' ? 2 : 1;
      ++pos;
    } else if (c == '{') {
      ++braces;
      ++pos;
    } else if (c == '}') {
      if (braces > 0) --braces;
      ++pos;
    } else if (is_word(c)) {
      const std::size_t start = pos;
      while (pos < n && is_word(text[pos])) ++pos;
      if (braces > 0 || !import_text::equals_ignoring_case(text.substr(start, pos - start), "return")) continue;
      if (start > 0 && (text[start - 1] == '>' || text[start - 1] == ':')) continue;  // ->return, ::return
      pos = skip_gap(pos);
      if (text.substr(pos, 1) == "[") return true;
      if (pos + 5 > n || !import_text::equals_ignoring_case(text.substr(pos, 5), "array")) return false;
      return skip_gap(pos + 5) < n && text[skip_gap(pos + 5)] == '(';
    } else {
      ++pos;
    }
  }
  return false;
}

bool is_plural_suffix(std::string_view key) {
  const std::size_t underscore = key.rfind('_');
  if (underscore == std::string_view::npos) return false;
  const std::string_view suffix = key.substr(underscore + 1);
  return suffix == "zero" || suffix == "one" || suffix == "two" || suffix == "few" || suffix == "many" ||
         suffix == "other";
}

}  // namespace

bool has_double_brace_placeholder(std::string_view text) {
  std::size_t open = text.find("{{");
  while (open != std::string_view::npos) {
    const std::size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return false;
    const std::string_view inside = text.substr(open + 2, close - open - 2);
    if (!inside.empty() && inside.find_first_of("{}") == std::string_view::npos) return true;
    open = text.find("{{", open + 1);
  }
  return false;
}

namespace {

// Whether the text holds ", plural," or ", select," (`choice`), and ", number" (`number`), found
// in one pass over its ", " places.
void find_icu_argument_markers(std::string_view text, bool& choice, bool& number) {
  for (std::size_t at = text.find(", "); at != std::string_view::npos; at = text.find(", ", at + 1)) {
    const std::string_view rest = text.substr(at + 2);
    if (rest.starts_with("plural,") || rest.starts_with("select,")) {
      choice = true;
      return;
    }
    if (rest.starts_with("number")) number = true;
  }
}

// The bytes the syntax features of a text are told by: "{$" needs a dollar sign, an ICU argument
// ", plural," or ", number" a comma, a double-brace placeholder a brace, a Vue plural " | " a bar,
// and a Laravel placeholder a bar ("|[", "{0}...|") or a colon (":name").
enum MarkerByte : std::uint8_t { kDollar = 1, kComma = 2, kBrace = 4, kBar = 8, kColon = 16 };

// Which of those bytes the text holds, in one pass.
std::uint8_t marker_bytes(std::string_view text) {
  static constexpr std::array<std::uint8_t, 256> kMarkers = [] {
    std::array<std::uint8_t, 256> markers{};
    markers['$'] = kDollar;
    markers[','] = kComma;
    markers['{'] = kBrace;
    markers['|'] = kBar;
    markers[':'] = kColon;
    return markers;
  }();
  std::uint8_t found = 0;
  for (const char c : text) found |= kMarkers[static_cast<unsigned char>(c)];
  return found;
}

// The features one member of an object at `depth` shows (and those of what it holds). A feature
// once seen is not looked for again: a large catalogue has many strings.
void note_member_features(std::string_view key, const JsonValue& value, std::size_t depth,
                          JsonSyntaxFeatures& features) {
  if (key == "$comment") return;
  if (!features.plural_suffix && is_plural_suffix(key)) features.plural_suffix = true;
  if (value.is_string()) {
    const std::string_view text = value.text();
    features.any_string = true;
    // Each search below needs a byte that most texts lack: a text is searched only for the
    // features whose bytes it holds.
    const std::uint8_t bytes = marker_bytes(text);
    if (!features.mf2_syntax && (((bytes & kDollar) != 0 && contains(text, "{$")) || text.starts_with(".input") ||
                                 text.starts_with(".match"))) {
      features.mf2_syntax = true;
    }
    if (!features.icu_syntax && (bytes & kComma) != 0) {
      bool choice = false;
      bool number = false;
      find_icu_argument_markers(text, choice, number);
      // A ", number" counts only in a text without a double-brace placeholder.
      if (choice || (number && !has_double_brace_placeholder(text))) features.icu_syntax = true;
    }
    if (!features.double_braces && (bytes & kBrace) != 0 && has_double_brace_placeholder(text)) {
      features.double_braces = true;
    }
    if (!features.pipes && (bytes & kBar) != 0 && contains(text, " | ")) features.pipes = true;
    if (!features.laravel_placeholders && (bytes & (kBar | kColon)) != 0 && has_laravel_placeholders(text)) {
      features.laravel_placeholders = true;
    }
  } else if (value.is_object()) {
    if (depth == 0) features.nested = true;
    scan_json_syntax_features(value.object(), depth + 1, features);
  }
}

void join_features(JsonSyntaxFeatures& into, const JsonSyntaxFeatures& part) {
  into.plural_suffix = into.plural_suffix || part.plural_suffix;
  into.any_string = into.any_string || part.any_string;
  into.mf2_syntax = into.mf2_syntax || part.mf2_syntax;
  into.double_braces = into.double_braces || part.double_braces;
  into.icu_syntax = into.icu_syntax || part.icu_syntax;
  into.pipes = into.pipes || part.pipes;
  into.laravel_placeholders = into.laravel_placeholders || part.laravel_placeholders;
  into.nested = into.nested || part.nested;
}

// Root members are surveyed in ranges of this many on several cores.
constexpr std::size_t kMembersPerRange = 16384;

// note_member_features for a caller on one core: a large object (the one a root such as
// {"translation": {...}} wraps, a few wrappers deep or not) is looked at in ranges of its members
// on several cores, and what the ranges saw is joined. Every feature is told by one key or string
// alone, so that is what one walk sees.
void note_member_features_on_cores(std::string_view key, const JsonValue& value, std::size_t depth,
                                   JsonSyntaxFeatures& features) {
  const JsonObject object = value.object();
  if (key == "$comment" || !value.is_object() || (object.size() != 1 && object.size() < 4 * kMembersPerRange)) {
    note_member_features(key, value, depth, features);
    return;
  }
  if (!features.plural_suffix && is_plural_suffix(key)) features.plural_suffix = true;
  if (depth == 0) features.nested = true;
  if (object.size() == 1) {
    note_member_features_on_cores(object.entry(0).name, object.entry(0).value, depth + 1, features);
    return;
  }
  std::vector<JsonSyntaxFeatures> ranges((object.size() + kMembersPerRange - 1) / kMembersPerRange);
  parallel_for(ranges.size(), [&](std::size_t r) {
    const std::size_t end = std::min(object.size(), (r + 1) * kMembersPerRange);
    for (std::size_t i = r * kMembersPerRange; i < end; ++i) {
      note_member_features(object.entry(i).name, object.entry(i).value, depth + 1, ranges[r]);
    }
  });
  for (const JsonSyntaxFeatures& range : ranges) join_features(features, range);
}

}  // namespace

void scan_json_syntax_features(const JsonObject& object, std::size_t depth, JsonSyntaxFeatures& features) {
  for (const auto& [key, value] : object) note_member_features(key, value, depth, features);
}

std::optional<FormatDetection> detect_xcstrings_locales(std::string_view text) {
  auto document = read_json(text);
  if (!document) return std::nullopt;
  FormatDetection result = only(TargetFormat::AppleXcstrings);
  auto add = [&](std::string_view hint) {
    for (const std::string& present : result.locale_hints) {
      if (present == hint) return;
    }
    result.locale_hints.emplace_back(hint);
  };
  if (const auto source = document->root().string_member("sourceLanguage")) {
    result.source_locale = std::string(*source);
    add(*source);
  }
  if (const JsonValue* strings = document->root().member("strings"); strings != nullptr && strings->is_object()) {
    for (const auto& [key, entry] : strings->object()) {
      if (const JsonValue* localizations = entry.member("localizations"); localizations && localizations->is_object()) {
        for (const auto& [locale, unit] : localizations->object()) add(locale);
      }
    }
  }
  return result;
}

std::optional<FormatDetection> detect_arb_locale(std::string_view text) {
  auto document = read_json(text);
  if (!document) return std::nullopt;
  FormatDetection result = only(TargetFormat::FlutterArb);
  if (const auto locale = document->root().string_member("@@locale")) result.locale_hints.emplace_back(*locale);
  return result;
}

namespace {

std::optional<FormatDetection> json_kind_of(const JsonValue& root, std::string_view text) {
  if (root.is_array()) {
    for (const JsonValue& element : root.array()) {
      if (element.member("id") != nullptr || element.member("ID") != nullptr) return only(TargetFormat::GoI18nJson);
    }
    return std::nullopt;
  }
  if (!root.is_object()) return std::nullopt;
  if (root.member("sourceLanguage") != nullptr && root.member("strings") != nullptr) {
    return detect_xcstrings_locales(text);
  }
  if (root.member("@@locale") != nullptr) return detect_arb_locale(text);
  // In order of precedence, each wherever it stands: a RESJSON comment key; an entry with a string
  // "message" (Chrome), with a string "defaultMessage" (React Intl), with "other" or "one"
  // (go-i18n); else what the strings look like. Each is told by any member alone, so a large
  // object's members are looked at in ranges on several cores and what the ranges saw is joined;
  // a range looks no more for what can no longer decide.
  const JsonObject object = root.object();
  struct Survey {
    bool resjson = false;
    bool chrome = false;
    bool react = false;
    bool go = false;
    JsonSyntaxFeatures f;
  };
  std::vector<Survey> surveys((object.size() + kMembersPerRange - 1) / kMembersPerRange);
  const auto survey = [&](std::size_t r) {
    Survey& out = surveys[r];
    const std::size_t end = std::min(object.size(), (r + 1) * kMembersPerRange);
    for (std::size_t i = r * kMembersPerRange; i < end; ++i) {
      const auto& [key, value] = object.entry(i);
      if (key.starts_with("_") && key.ends_with(".comment")) {
        out.resjson = true;
        return;
      }
      if (out.chrome) continue;
      if (key != "$comment" && value.is_object()) {
        if (value.string_member("message")) {
          out.chrome = true;
          continue;
        }
        if (!out.react) out.react = value.string_member("defaultMessage").has_value();
        if (!out.go) out.go = value.member("other") != nullptr || value.member("one") != nullptr;
      }
      if (out.react || out.go) continue;
      if (surveys.size() == 1) {
        note_member_features_on_cores(key, value, 0, out.f);
      } else {
        note_member_features(key, value, 0, out.f);
      }
    }
  };
  if (surveys.size() > 1) {
    parallel_for(surveys.size(), survey);
  } else if (!surveys.empty()) {
    survey(0);
  }
  bool chrome = false;
  bool react = false;
  bool go = false;
  JsonSyntaxFeatures f;
  for (const Survey& part : surveys) {
    if (part.resjson) return only(TargetFormat::WindowsResjson);
    chrome = chrome || part.chrome;
    react = react || part.react;
    go = go || part.go;
    join_features(f, part.f);
  }
  if (chrome) return only(TargetFormat::ChromeJson);
  if (react) return only(TargetFormat::ReactIntlJson);
  if (go) return only(TargetFormat::GoI18nJson);
  if (!f.any_string) return std::nullopt;
  if (f.mf2_syntax) return only(TargetFormat::IcuV2);
  if (f.icu_syntax) return only(f.nested ? TargetFormat::NextIntl : TargetFormat::IcuV1);
  if (f.nested && f.double_braces && !f.plural_suffix) return only(TargetFormat::AngularTranslateJson);
  if (f.double_braces || f.plural_suffix) return only(TargetFormat::I18next);
  if (f.laravel_placeholders && !f.nested) return only(TargetFormat::LaravelJson);
  if (f.pipes) return only(TargetFormat::VueI18nJson);
  if (f.nested) return only(TargetFormat::NextIntl);
  return only(TargetFormat::IcuV1);
}

}  // namespace

std::optional<FormatDetection> detect_json_kind(std::string_view text, std::unique_ptr<KeptParse>* parse) {
  std::vector<JsonRepeatedMember> repeated;
  auto parsed = read_json(text, parse != nullptr ? &repeated : nullptr);
  if (!parsed) return std::nullopt;
  std::optional<FormatDetection> result = json_kind_of(parsed->root(), text);
  if (result && parse != nullptr) {
    auto kept = std::make_unique<KeptJsonParse>();
    kept->text = text;
    kept->document = std::move(*parsed);
    kept->repeated = std::move(repeated);
    *parse = std::move(kept);
  }
  return result;
}

std::optional<FormatDetection> detect_yaml_kind(std::string_view text) {
  const std::vector<YamlEntry> entries = read_yaml_entries(text);
  if (entries.empty()) return std::nullopt;
  // The distinct first segments in order of appearance; a file of many top-level keys has as many.
  std::vector<std::string_view> roots;
  std::unordered_set<std::string_view> seen;
  for (const YamlEntry& entry : entries) {
    const std::string_view root = std::string_view(entry.key).substr(0, entry.key.find('.'));
    if (seen.insert(root).second) roots.push_back(root);
  }
  std::vector<std::string> locale_roots;
  for (std::string_view root : roots) {
    if (auto locale = locale_from_segment(root)) locale_roots.push_back(std::move(*locale));
  }
  for (const YamlEntry& entry : entries) {
    if (contains(entry.value, "%{")) return FormatDetection{locale_roots, TargetFormat::RubyI18n, std::nullopt};
  }
  if (locale_roots.size() == roots.size()) return FormatDetection{locale_roots, TargetFormat::RubyI18n, std::nullopt};
  for (const YamlEntry& entry : entries) {
    if (contains(entry.value, " | ")) return only(TargetFormat::VueI18nYaml);
  }
  return only(TargetFormat::Yaml);
}

std::optional<std::string> find_xml_attribute_value(std::string_view text, std::string_view name) {
  std::string marker(name);
  marker += "=\"";
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  const std::size_t close = text.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = trim_unicode_white_space(text.substr(start, close - start));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

namespace {

// A text searched for, written around its one '=': `before`, '=', `after`.
struct AroundEquals {
  std::string_view before;
  std::string_view after;
};

// The first place (of the '=') of each marker in the text, npos where it is absent, in one pass
// over the places of '=' rather than one pass a marker: searching a large file for a marker that
// starts with a common letter stops at each of its occurrences. The pass ends once every marker
// is found.
// Only the places of '=' in [from, to) are looked at; a marker may reach past either end.
template <std::size_t N>
std::array<std::size_t, N> first_places_around_equals_in(std::string_view text, std::size_t from, std::size_t to,
                                                         const std::array<AroundEquals, N>& markers) {
  std::array<std::size_t, N> places;
  places.fill(std::string_view::npos);
  std::size_t left = N;
  for (std::size_t at = text.find('=', from); at != std::string_view::npos && at < to && left > 0;
       at = text.find('=', at + 1)) {
    for (std::size_t m = 0; m < N; ++m) {
      const AroundEquals& marker = markers[m];
      if (places[m] != std::string_view::npos || at < marker.before.size() ||
          text.substr(at - marker.before.size(), marker.before.size()) != marker.before ||
          text.substr(at + 1, marker.after.size()) != marker.after) {
        continue;
      }
      places[m] = at;
      --left;
    }
  }
  return places;
}

// A large file (most often one whose markers are not all there, so that the pass goes to its end)
// is looked through in parts on several cores; each marker's first place is that of the first part
// that has it.
constexpr std::size_t kMarkerPartBytes = std::size_t{2} << 20;

template <std::size_t N>
std::array<std::size_t, N> first_places_around_equals(std::string_view text, const std::array<AroundEquals, N>& markers) {
  if (text.size() < 2 * kMarkerPartBytes) return first_places_around_equals_in(text, 0, text.size(), markers);
  // The first part alone first: a file whose markers all stand near its top is not read on.
  std::array<std::size_t, N> places = first_places_around_equals_in(text, 0, kMarkerPartBytes, markers);
  if (std::find(places.begin(), places.end(), std::string_view::npos) == places.end()) return places;
  const std::size_t parts = (text.size() + kMarkerPartBytes - 1) / kMarkerPartBytes;
  std::vector<std::array<std::size_t, N>> found(parts - 1);
  parallel_for(parts - 1, [&](std::size_t p) {
    const std::size_t from = (p + 1) * kMarkerPartBytes;
    found[p] = first_places_around_equals_in(text, from, std::min(text.size(), from + kMarkerPartBytes), markers);
  });
  for (const std::array<std::size_t, N>& part : found) {
    for (std::size_t m = 0; m < N; ++m) {
      if (places[m] == std::string_view::npos) places[m] = part[m];
    }
  }
  return places;
}

// What find_xml_attribute_value gives for the `name="` whose '=' is at `at`.
std::optional<std::string> attribute_value_at(std::string_view text, std::size_t at) {
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + 2;
  const std::size_t close = text.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = trim_unicode_white_space(text.substr(start, close - start));
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<FormatDetection> detect_xliff_version(std::string_view text) {
  if (!contains_element(text, "<xliff")) return std::nullopt;
  FormatDetection result = only(TargetFormat::XliffV1);
  enum : std::size_t { kVersion22, kVersion21, kVersion2, kSrcLangAny, kSrcLang, kSourceLanguage, kTrgLang, kTargetLanguage };
  constexpr std::array<AroundEquals, 8> kMarkers = {{{"version", "\"2.2\""},
                                                     {"version", "\"2.1\""},
                                                     {"version", "\"2."},
                                                     {"srcLang", ""},
                                                     {"srcLang", "\""},
                                                     {"source-language", "\""},
                                                     {"trgLang", "\""},
                                                     {"target-language", "\""}}};
  const std::array<std::size_t, 8> at = first_places_around_equals(text, kMarkers);
  const auto present = [&](std::size_t marker) { return at[marker] != std::string_view::npos; };
  if (present(kVersion22)) {
    result.format = TargetFormat::XliffV22;
  } else if (present(kVersion21)) {
    result.format = TargetFormat::XliffV21;
  } else if (present(kVersion2) || present(kSrcLangAny)) {
    result.format = TargetFormat::XliffV2;
  }
  std::optional<std::string> source = attribute_value_at(text, at[kSrcLang]);
  if (!source) source = attribute_value_at(text, at[kSourceLanguage]);
  std::optional<std::string> target = attribute_value_at(text, at[kTrgLang]);
  if (!target) target = attribute_value_at(text, at[kTargetLanguage]);
  if (source) result.locale_hints.push_back(*source);
  if (target) result.locale_hints.push_back(*target);
  result.source_locale = std::move(source);
  return result;
}

std::optional<FormatDetection> detect_wxl_culture(std::string_view text) {
  FormatDetection result = only(TargetFormat::WixWxl);
  if (auto culture = find_xml_attribute_value(text, "Culture")) result.locale_hints.push_back(std::move(*culture));
  return result;
}

std::optional<FormatDetection> detect_php_array(std::string_view text) {
  if (find_ignoring_case(text, "<?php") == std::string_view::npos ||
      find_ignoring_case(text, "return") == std::string_view::npos) {
    return std::nullopt;
  }
  if (!contains(text, "[") && find_ignoring_case(text, "array") == std::string_view::npos) return std::nullopt;
  if (!php_returns_array_at_top_level(text)) return std::nullopt;
  return only(TargetFormat::PhpArray);
}

std::optional<FormatDetection> detect_csv_locales(std::string_view text, char delimiter, TargetFormat format) {
  std::size_t start = 0;
  std::optional<std::string_view> header;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = trim_unicode_white_space(line);
    if (!trimmed.empty() && trimmed.front() != '#') {
      header = line;
      break;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!header) return std::nullopt;
  CsvRecordReader reader(*header, delimiter);
  auto record = reader.next();
  if (!record || !*record) return std::nullopt;
  FormatDetection result = only(format);
  for (const std::string& field : **record) {
    const std::string lowered = import_text::lower(trim_unicode_white_space(field));
    if (lowered == "id" || lowered == "key" || lowered == "comment" || lowered == "message_id" ||
        lowered == "description") {
      continue;
    }
    if (auto locale = locale_from_segment(field)) result.locale_hints.push_back(std::move(*locale));
  }
  if (result.locale_hints.empty()) return std::nullopt;
  return result;
}

std::optional<FormatDetection> detect_xml_kind(std::string_view text, const std::filesystem::path& path) {
  // One pass over the places of '<' for all four roots; an XLIFF element anywhere decides at once.
  bool wix = false;
  bool dictionary = false;
  bool resources = false;
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const std::string_view rest = text.substr(at + 1);
    if (rest.empty()) break;
    switch (rest[0]) {
      case 'x':
        if (rest.starts_with("xliff")) {
          if (rest.size() == 5 || import_text::is_space(rest[5]) || rest[5] == '>' || rest[5] == '/') {
            return detect_xliff_version(text);
          }
        }
        break;
      case 'W': wix = wix || rest.starts_with("WixLocalization"); break;
      case 'R': dictionary = dictionary || rest.starts_with("ResourceDictionary"); break;
      case 'r': resources = resources || rest.starts_with("resources"); break;
      default: break;
    }
  }
  if (wix) return detect_wxl_culture(text);
  if (dictionary) return only(TargetFormat::WpfXaml);
  if (resources) {
    const std::string lowered = import_text::lower(to_utf8_lossy(path.string()));
    return only(contains(lowered, "compose") ? TargetFormat::ComposeResources : TargetFormat::AndroidXml);
  }
  return std::nullopt;
}

std::optional<std::string_view> xml_root_element(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (true) {
    while (pos < n && import_text::is_space(text[pos])) ++pos;
    if (pos >= n || text[pos] != '<') return std::nullopt;
    std::string_view rest = text.substr(pos);
    std::size_t close = std::string_view::npos;
    if (rest.starts_with("<?")) {
      close = text.find("?>", pos + 2);
      if (close != std::string_view::npos) close += 2;
    } else if (rest.starts_with("<!--")) {
      close = text.find("-->", pos + 4);
      if (close != std::string_view::npos) close += 3;
    } else if (rest.starts_with("<!")) {
      // A document type, possibly with an internal subset in brackets.
      std::size_t at = pos + 2;
      std::size_t brackets = 0;
      while (at < n && !(text[at] == '>' && brackets == 0)) {
        if (text[at] == '[') ++brackets;
        if (text[at] == ']' && brackets > 0) --brackets;
        ++at;
      }
      close = at < n ? at + 1 : std::string_view::npos;
    } else {
      std::size_t end = pos + 1;
      while (end < n && !import_text::is_space(text[end]) && text[end] != '>' && text[end] != '/') ++end;
      if (end == pos + 1) return std::nullopt;
      return text.substr(pos + 1, end - pos - 1);
    }
    if (close == std::string_view::npos) return std::nullopt;
    pos = close;
  }
}

std::optional<FormatDetection> detect_qt_ts(std::string_view text) {
  // TypeScript shares the extension: only a document whose root element is TS is a Qt file.
  if (xml_root_element(text) != std::optional<std::string_view>("TS")) return std::nullopt;
  FormatDetection result = only(contains(text, "<message id=") ? TargetFormat::QtTsId : TargetFormat::QtTsContext);
  if (auto language = find_xml_attribute_value(text, "language")) {
    std::replace(language->begin(), language->end(), '_', '-');
    result.locale_hints.push_back(std::move(*language));
  }
  return result;
}

bool is_tool_file(std::string_view name) {
  static constexpr std::array<std::string_view, 20> kNames = {
      "fly.toml",      "cargo.toml",        "taplo.toml",    "clippy.toml",   "poetry.toml",
      "config.toml",   "rustfmt.toml",      "netlify.toml",  "lingrove.toml", "wrangler.toml",
      "pyproject.toml", "package.json",     "package-lock.json", "jsconfig.json", "composer.json",
      "angular.json",  "manifest.json",     "pubspec.yaml",  ".gitlab-ci.yml", "pubspec.yml"};
  const std::string lowered = import_text::lower(name);
  for (std::string_view tool : kNames) {
    if (lowered == tool) return true;
  }
  const std::string_view l = lowered;
  if (l.starts_with("tsconfig") && l.ends_with(".json")) return true;
  if (l.starts_with(".eslintrc") && l.ends_with(".json")) return true;
  if (l.starts_with("docker-compose") && (l.ends_with(".yml") || l.ends_with(".yaml"))) return true;
  return false;
}

bool is_importable_extension(std::string_view extension) {
  static constexpr std::array<std::string_view, 29> kExtensions = {
      "po",  "pot",  "ts",     "rc",   "dtd",  "xaml",   "toml", "arb",     "xlf",         "xliff",
      "wxl", "php",  "yml",    "yaml", "csv",  "tsv",    "xml",  "json",    "xcstrings",   "ftl",
      "mf2", "resx", "resw",   "neon", "plist", "strings", "stringsdict", "resjson", "properties"};
  for (std::string_view known : kExtensions) {
    if (extension == known) return true;
  }
  return false;
}

std::optional<FormatDetection> detect_file_format(const std::filesystem::path& path, std::string_view extension,
                                                  std::string_view text, std::unique_ptr<KeptParse>* parse) {
  const std::string name = path.filename().string();
  if (is_valid_utf8(name) && is_tool_file(name)) return std::nullopt;
  const std::string_view e = extension;
  if (e == "po") return detect_po(text);
  if (e == "pot") return only(TargetFormat::GettextPot);
  if (e == "ts") return detect_qt_ts(text);
  if (e == "rc") return detect_rc(text);
  if (e == "dtd") return contains(text, "<!ENTITY") ? std::optional(only(TargetFormat::MozillaDtd)) : std::nullopt;
  if (e == "xaml") {
    return contains(text, "ResourceDictionary") ? std::optional(only(TargetFormat::WpfXaml)) : std::nullopt;
  }
  if (e == "toml") return detect_toml(path, text);
  if (e == "arb") return detect_arb_locale(text);
  if (e == "xlf" || e == "xliff") return detect_xliff_version(text);
  if (e == "wxl") return detect_wxl_culture(text);
  if (e == "php") return detect_php_array(text);
  if (e == "yml" || e == "yaml") return detect_yaml_kind(text);
  if (e == "csv") return detect_csv_locales(text, ',', TargetFormat::Csv);
  if (e == "tsv") return detect_csv_locales(text, '\t', TargetFormat::Tsv);
  if (e == "xml") return detect_xml_kind(text, path);
  if (e == "json") return detect_json_kind(text, parse);
  if (e == "xcstrings") return detect_xcstrings_locales(text);
  if (e == "ftl") return only(TargetFormat::Fluent);
  if (e == "mf2") return only(TargetFormat::IcuV2);
  if (e == "resx") return only(TargetFormat::DotnetResx);
  if (e == "resw") return only(TargetFormat::WindowsResw);
  if (e == "neon") return only(TargetFormat::NetteNeon);
  // Only XML property lists are read; OpenStep (ASCII) and binary ones are not catalogues here.
  if (e == "plist") return contains(text, "<plist") ? std::optional(only(TargetFormat::ApplePlist)) : std::nullopt;
  if (e == "strings" || e == "stringsdict") return only(TargetFormat::AppleStrings);
  if (e == "resjson") return only(TargetFormat::WindowsResjson);
  if (e == "properties") return only(TargetFormat::JavaProperties);
  return std::nullopt;
}

}  // namespace lingrove
