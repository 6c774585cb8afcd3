#include "importers/readers/json_formats.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <unordered_set>

#include <fmt/format.h>

#include "importers/ascii.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/file_text.h"
#include "importers/inference.h"
#include "importers/ordered_runs.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

constexpr std::string_view kCategories[] = {"zero", "one", "two", "few", "many", "other"};

// The position of a plural category in kCategories.
std::uint8_t category_index(std::string_view category) {
  std::uint8_t index = 0;
  while (kCategories[index] != category) ++index;
  return index;
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

Variant plural_variant(std::string_view category, Pattern value) {
  Variant variant;
  variant.key = VariantKey::identifier(std::string(category));
  variant.value = std::move(value);
  variant.is_default = category == "other";
  return variant;
}

// A file read into an empty record sets its size once instead of growing it entry by entry.
void reserve(LocaleSources& catalog, std::size_t entries) {
  if (catalog.messages.empty()) catalog.messages.reserve(entries);
}

void store(LocaleSources& catalog, const ReaderInput& input, std::string key, Pattern pattern,
           std::optional<std::string_view> comment = std::nullopt) {
  insert_imported_message(catalog, std::move(key), std::move(pattern), comment, input.file, std::nullopt);
}

// The document the scan read of this very text, when it kept one.
std::unique_ptr<KeptJsonParse> kept_document(const ReaderInput& input) {
  if (input.kept_parse == nullptr || !*input.kept_parse) return nullptr;
  auto* kept = dynamic_cast<KeptJsonParse*>(input.kept_parse->get());
  if (kept == nullptr || kept->text.data() != input.text.data() || kept->text.size() != input.text.size()) return nullptr;
  input.kept_parse->release();
  return std::unique_ptr<KeptJsonParse>(kept);
}

}  // namespace

Result<JsonDocument> read_import_json(const ReaderInput& input, std::vector<Diagnostic>& warnings) {
  std::vector<JsonRepeatedMember> repeated;
  Result<JsonDocument, std::string> document = JsonDocument();
  if (std::unique_ptr<KeptJsonParse> kept = kept_document(input)) {
    document = std::move(kept->document);
    repeated = std::move(kept->repeated);
  } else {
    document = read_json(input.text, &repeated);
  }
  if (!document) return CoreError::json(std::move(document).error());
  // The offsets come in document order, so one walk gives every line and column.
  std::uint64_t line = 1;
  std::size_t line_start = 0;
  std::size_t scanned = 0;
  for (const JsonRepeatedMember& member : repeated) {
    for (; scanned < member.offset; ++scanned) {
      if (input.text[scanned] == '\n') {
        ++line;
        line_start = scanned + 1;
      }
    }
    const std::uint64_t column = count_scalars(input.text.substr(line_start, member.offset - line_start)) + 1;
    Diagnostic warning = Diagnostic::warning(
        DiagnosticCode::SyntaxError,
        fmt::format("member '{}' is repeated in one object at line {}, column {}; the later value is kept",
                    member.name, line, column));
    warning.file = input.path;
    warning.line = line;
    warning.column = column;
    warnings.push_back(std::move(warning));
  }
  return std::move(*document);
}

Result<JsonDocument> read_import_json_object(const ReaderInput& input, std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(JsonDocument document, read_import_json(input, warnings));
  if (!document->is_object()) return CoreError::json("the document is not a JSON object");
  return document;
}

Pattern number_select(std::string variable, std::vector<Variant> variants) {
  // The selector is the thread's shared NUMBER call of the variable: a plural costs its select and
  // its variants, not a call and an argument list of its own.
  Pattern out;
  out.reserve(1);
  out.emplace_back(Select{shared_number_call(variable), std::move(variants)});
  return out;
}

namespace {

// The variable names one pattern prints, at its top level, in order: plain ones and the first
// argument of each function call (marked numeric for NUMBER).
template <class Visit>
void visit_printed_variables(const Pattern& pattern, Visit&& visit) {
  for (const PatternElement& element : pattern) {
    if (const auto* variable = element.get_if<Variable>()) {
      visit(std::string_view(variable->name), false);
    } else if (const auto* call = element.get_if<FunctionCall>()) {
      if (call->args.empty()) continue;
      if (const auto* argument = call->args.front().get_if<Variable>()) {
        visit(std::string_view(argument->name), call->name == "NUMBER");
      }
    }
  }
}

}  // namespace

std::string plural_form_variable(const std::vector<Variant>& variants, std::string_view fallback) {
  std::optional<std::string_view> numeric, named, first;
  auto visit = [&](std::string_view name, bool number) {
    if (number && !numeric) numeric = name;
    if ((name == "count" || name == "n") && !named) named = name;
    if (!first) first = name;
  };
  // The default forms first: they are the ones printed for most counts.
  for (const Variant& variant : variants) {
    if (variant.is_default) visit_printed_variables(variant.value, visit);
  }
  for (const Variant& variant : variants) {
    if (!variant.is_default) visit_printed_variables(variant.value, visit);
  }
  if (numeric) return std::string(*numeric);
  if (named) return std::string(*named);
  if (first) return std::string(*first);
  return std::string(fallback);
}

void UnheldValues::report(const std::filesystem::path& file, std::vector<Diagnostic>& warnings) const {
  if (count_ == 0) return;
  std::string names;
  for (std::size_t i = 0; i < std::min(count_, kNamed); ++i) {
    if (i > 0) names += ", ";
    names.append("'").append(names_[i]).append("'");
  }
  if (count_ > kNamed) names += fmt::format(" and {} more", count_ - kNamed);
  Diagnostic warning = Diagnostic::warning(
      DiagnosticCode::SyntaxError, fmt::format("{} {} left out: no message can hold {} ({})", count_,
                                               count_ == 1 ? "value" : "values", kinds_, names));
  warning.file = file;
  warnings.push_back(std::move(warning));
}

namespace {

// One walk: `path` holds the member names down to `object`, and a dotted key is made only for the
// few values the warning names.
void count_unheld_members(const JsonObject& object, std::vector<std::string_view>& path, bool nested,
                          UnheldValues& unheld, std::string_view companion) {
  for (const auto& [name, value] : object) {
    const JsonValue::Kind kind = value.kind;
    const bool unheld_value =
        kind == JsonValue::Kind::Array || kind == JsonValue::Kind::Number || kind == JsonValue::Kind::Boolean;
    if (!unheld_value && !(nested && kind == JsonValue::Kind::Object)) continue;
    if (name == "$comment" || name.starts_with("@@") || (!companion.empty() && name.starts_with(companion))) continue;
    path.push_back(name);
    if (!unheld_value) {
      count_unheld_members(value.object(), path, true, unheld, {});
    } else if (unheld.names_more()) {
      // Joined as flattening joins keys: a name under an empty path stands alone.
      std::string key;
      for (std::string_view part : path) {
        if (!key.empty()) key += '.';
        key += part;
      }
      unheld.add(key);
    } else {
      unheld.add_unnamed(1);
    }
    path.pop_back();
  }
}

}  // namespace

void count_unheld_json_values(const JsonObject& object, std::string_view prefix, bool nested, UnheldValues& unheld,
                              std::string_view companion) {
  std::vector<std::string_view> path;
  if (!prefix.empty()) path.push_back(prefix);
  // A large object is walked in parts of its members on several cores, and so is the one a root
  // such as {"translation": {...}} wraps; the parts' counts are joined in order.
  JsonObject members = object;
  while (nested && members.size() == 1) {
    const auto& [name, value] = members.entry(0);
    if (!value.is_object() || name == "$comment" || name.starts_with("@@") ||
        (!companion.empty() && name.starts_with(companion))) {
      break;
    }
    path.push_back(name);
    members = value.object();
    companion = {};
  }
  constexpr std::size_t kMembersPerPart = 16384;
  if (members.size() < 4 * kMembersPerPart) {
    count_unheld_members(members, path, nested, unheld, companion);
    return;
  }
  std::vector<UnheldValues> parts((members.size() + kMembersPerPart - 1) / kMembersPerPart,
                                  UnheldValues(unheld.kinds()));
  parallel_for(parts.size(), [&](std::size_t p) {
    const std::size_t first = p * kMembersPerPart;
    const JsonObject part(members.begin() + first, std::min(kMembersPerPart, members.size() - first), nullptr, 0);
    std::vector<std::string_view> part_path = path;
    count_unheld_members(part, part_path, nested, parts[p], companion);
  });
  for (const UnheldValues& part : parts) unheld.append(part);
}

void warn_unheld_json_values(const ReaderInput& input, const JsonObject& object, bool nested,
                             std::vector<Diagnostic>& warnings, std::string_view companion) {
  UnheldValues unheld("arrays, numbers or booleans");
  count_unheld_json_values(object, "", nested, unheld, companion);
  unheld.report(input.path, warnings);
}

std::optional<std::pair<std::string_view, std::string_view>> split_i18next_plural_key(std::string_view key) {
  for (std::string_view category : kCategories) {
    if (key.size() > category.size() + 1 && key.ends_with(category) &&
        key[key.size() - category.size() - 1] == '_') {
      return std::pair{key.substr(0, key.size() - category.size() - 1), category};
    }
  }
  return std::nullopt;
}

std::optional<GoI18nReadMessage> read_go_i18n_message(const JsonValue& value) {
  if (value.is_string()) return GoI18nReadMessage{parse_double_brace_placeholders(value.text()), std::nullopt};
  if (!value.is_object()) return std::nullopt;
  GoI18nReadMessage message;
  if (auto description = value.string_member("description")) message.comment = clean_import_comment(*description);
  std::pair<std::string_view, std::string_view> forms[std::size(kCategories)];
  std::size_t form_count = 0;
  for (std::string_view category : kCategories) {
    if (auto form = value.string_member(category)) forms[form_count++] = {category, *form};
  }
  if (form_count == 1 && forms[0].first == "other") {
    message.pattern = parse_double_brace_placeholders(forms[0].second);
    return message;
  }
  if (form_count != 0) {
    std::vector<Variant> variants;
    variants.reserve(form_count);
    for (std::size_t i = 0; i < form_count; ++i) {
      variants.push_back(plural_variant(forms[i].first, parse_double_brace_placeholders(forms[i].second)));
    }
    message.pattern = number_select("Count", std::move(variants));
    return message;
  }
  if (auto translation = value.string_member("translation")) {
    message.pattern = parse_double_brace_placeholders(*translation);
    return message;
  }
  return std::nullopt;
}

void flatten_json_object(const JsonObject& object, std::string_view prefix, FlattenedStrings& out) {
  for (const auto& [name, value] : object) {
    if (name == "$comment") continue;
    if (value.is_string()) {
      out.add(out.dotted_key(prefix, name), value.text());
    } else if (value.is_object()) {
      flatten_json_object(value.object(), out.dotted_key(prefix, name), out);
    }
  }
}

namespace {

// The content of the message's placeholder of this name (placeholder names ignore case).
std::optional<std::string_view> chrome_placeholder_content(const JsonValue* placeholders, std::string_view name) {
  if (placeholders == nullptr || !placeholders->is_object()) return std::nullopt;
  for (const auto& [member, value] : placeholders->object()) {
    if (import_text::equals_ignoring_case(member, name)) return value.string_member("content");
  }
  return std::nullopt;
}

// A placeholder's content as it is shown: its text, "$$" a dollar sign, and "$1" to "$9" the
// arguments. The only argument of a content is named after the placeholder, as our own writer
// names the placeholder after the variable; several are arg1, arg2...
void append_chrome_content(std::string_view content, std::string_view name, std::vector<PatternElement>& elements,
                           std::string& pending) {
  std::size_t arguments = 0;
  for (std::size_t i = 0; i + 1 < content.size(); ++i) {
    if (content[i] == '$' && content[i + 1] == '$') {
      ++i;
    } else if (content[i] == '$' && content[i + 1] >= '1' && content[i + 1] <= '9') {
      ++arguments;
    }
  }
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    const char next = i + 1 < content.size() ? content[i + 1] : '\0';
    if (c == '$' && next == '$') {
      pending.push_back('$');
      ++i;
    } else if (c == '$' && next >= '1' && next <= '9') {
      if (!pending.empty()) elements.emplace_back(Text{std::move(pending)});
      pending.clear();
      elements.emplace_back(Variable{arguments == 1 ? import_text::lower(name) : fmt::format("arg{}", next)});
      ++i;
    } else {
      pending.push_back(c);
    }
  }
}

}  // namespace

Pattern parse_chrome_message(std::string_view text, const JsonValue* placeholders) {
  std::vector<PatternElement> elements;
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) elements.emplace_back(Text{std::move(pending)});
    pending.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '$') {
      pending.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '$') {
      pending.push_back('$');
      i += 2;
      continue;
    }
    const std::size_t close = text.find('$', i + 1);
    bool placeholder = close != std::string_view::npos && close > i + 1;
    for (std::size_t j = i + 1; placeholder && j < close; ++j) {
      placeholder = import_text::is_alnum(text[j]) || text[j] == '_';
    }
    if (!placeholder) {
      pending.push_back('$');
      ++i;
      continue;
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    i = close + 1;
    if (const auto content = chrome_placeholder_content(placeholders, name)) {
      append_chrome_content(*content, name, elements, pending);
      continue;
    }
    flush();
    elements.emplace_back(Variable{import_text::lower(name)});
  }
  flush();
  return build_import_pattern(std::move(elements));
}

Result<void> import_next_intl(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json_object(input, warnings));
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  FlattenedStrings pairs;
  flatten_json_strings(document->object(), "", pairs);
  warn_unheld_json_values(input, document->object(), true, warnings);
  reserve(*catalog, pairs.size());
  for (const auto& [key, value] : pairs) store(*catalog, input, std::string(key), parse_icu_v1_pattern(value, true));
  return {};
}

namespace {

// The (dotted key, value) pairs of a document's root object, as flatten_json_strings gives them,
// kept in parts: the root's own members or, when the root only wraps one object
// (`{"translation": {...}}`), the wrapped object's members under the wrappers' names, flattened on
// several cores in parts of `members_per_part` members when there are many more. A reader that
// reads the pairs front to back lets each part go (its pairs and its dotted keys) once it has read
// it for the last time, while the catalogue the pairs become is still growing.
// The values no message can hold are counted into `unheld` as count_unheld_json_values counts
// them (nested), each part right after it is flattened.
class PartedPairs {
 public:
  using Pair = FlattenedStrings::Pair;

  PartedPairs(const JsonObject& root, std::size_t members_per_part, UnheldValues& unheld) {
    JsonObject object = root;
    std::string_view prefix;
    std::vector<std::string_view> path;
    while (object.size() == 1) {
      const auto& [name, value] = object.entry(0);
      if (name == "$comment" || name.starts_with("@@") || !value.is_object()) break;
      prefix = wrappers_.dotted_key(prefix, name);
      path.push_back(name);
      object = value.object();
    }
    members_per_part = std::max<std::size_t>(members_per_part, 1);
    if (object.size() < members_per_part * 4) {
      parts_.resize(1);
      flatten_json_strings(object, prefix, parts_[0]);
      count_unheld_members(object, path, true, unheld, {});
    } else {
      parts_.resize((object.size() + members_per_part - 1) / members_per_part);
      std::vector<UnheldValues> counted(parts_.size(), UnheldValues(unheld.kinds()));
      parallel_for(parts_.size(), [&](std::size_t p) {
        const std::size_t first = p * members_per_part;
        const JsonObject part(object.begin() + first, std::min(members_per_part, object.size() - first), nullptr, 0);
        flatten_json_strings(part, prefix, parts_[p]);
        std::vector<std::string_view> part_path = path;
        count_unheld_members(part, part_path, true, counted[p], {});
      });
      for (const UnheldValues& part : counted) unheld.append(part);
    }
    starts_.reserve(parts_.size() + 1);
    starts_.push_back(0);
    for (const FlattenedStrings& part : parts_) starts_.push_back(starts_.back() + part.size());
  }

  std::size_t size() const { return starts_.back(); }

  // The pair at `index` in document order; its part must not have been let go.
  Pair& operator[](std::size_t index) {
    const std::size_t part = part_of(index);
    return parts_[part][index - starts_[part]];
  }
  // The same for a caller that reads in order: `part` holds the part it read from last (0 at
  // first), so that a step within it needs no search.
  Pair& at(std::size_t index, std::size_t& part) {
    if (index < starts_[part] || index >= starts_[part + 1]) part = part_of(index);
    return parts_[part][index - starts_[part]];
  }

  // The last part starting at or before `index`: the one holding it (empty parts start where the
  // part after them does).
  std::size_t part_of(std::size_t index) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
    return static_cast<std::size_t>(after - starts_.begin()) - 1;
  }

  // Lets go the parts that hold no pair from `end` on. Other threads may read later parts
  // meanwhile: only the parts let go are touched.
  void release_before(std::size_t end) {
    while (released_ < parts_.size() && starts_[released_ + 1] <= end) parts_[released_++] = FlattenedStrings();
  }

 private:
  // Holds the wrappers' dotted names, which every part's keys start with.
  FlattenedStrings wrappers_;
  std::vector<FlattenedStrings> parts_;
  // Where each part's pairs start in document order, then the number of pairs.
  std::vector<std::size_t> starts_;
  std::size_t released_ = 0;
};

}  // namespace

Result<void> import_i18next(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(JsonDocument document, read_import_json_object(input, warnings));
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  UnheldValues unheld("arrays, numbers or booleans");
  PartedPairs pairs(document->object(), import_run_sizes().pairs_per_run, unheld);
  unheld.report(input.path, warnings);
  // The pairs view the text and the decoded strings only: the values go before the patterns are
  // built, which is when the catalogue grows.
  document.drop_values();
  // The plural groups by base. A group is known by its first form, where it is stored; it keeps
  // its forms as a chain through `next_form`, in order of appearance.
  constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  // Per pair: the first form of the group it belongs to while it counts as a plural form, its
  // category (its place in kCategories), and the next form of its group.
  // Each is set run by run as the keys are split, on the cores that split them: filled up front
  // on one core, their fresh pages would be touched there first.
  const std::unique_ptr<std::uint32_t[]> group_of(new std::uint32_t[pairs.size()]);
  const std::unique_ptr<std::uint32_t[]> next_form(new std::uint32_t[pairs.size()]);
  constexpr std::uint8_t kNoCategory = 0xFF;
  const std::unique_ptr<std::uint8_t[]> category_of(new std::uint8_t[pairs.size()]);
  const auto base_of = [&](std::size_t i, std::size_t& part) {
    const std::string_view key = pairs.at(i, part).first;
    return key.substr(0, key.size() - kCategories[category_of[i]].size() - 1);
  };
  // The keys are split on several cores first, each plural form listed under a share of the bases
  // (by their hash), in order. Every form of a base falls in the same share, so the shares are
  // grouped on several cores, each on its own, into disjoint places of the vectors above.
  // The pairs are cut into the runs whose patterns are built and stored together (see below).
  constexpr std::size_t kShares = 64;
  const std::size_t per_run = std::max<std::size_t>(import_run_sizes().pairs_per_run, 1);
  const std::size_t run_count = (pairs.size() + per_run - 1) / per_run;
  // Once a run is stored, the text before everything the runs after it view is read no more (a
  // run reads its own pairs and the later forms of the groups it starts, all of them pairs of
  // runs that follow). A name given twice takes its last value, so the lowest place is looked up
  // run by run, as the keys are split.
  const std::string_view text = input.text;
  const auto place_in_text = [&](std::string_view view) {
    const auto at = reinterpret_cast<std::uintptr_t>(view.data());
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data());
    return at >= begin && at - begin <= text.size() ? at - begin : text.size();
  };
  std::vector<std::size_t> viewed_from(run_count + 1, text.size());
  // Each form as its base, and the low 32 bits of the base's hash above its place.
  struct Form {
    std::uint64_t hash_and_place;
    std::string_view base;
  };
  std::vector<std::array<std::vector<Form>, kShares>> forms_by_share(run_count);
  parallel_for(run_count, [&](std::size_t r) {
    const std::size_t end = std::min(pairs.size(), (r + 1) * per_run);
    std::size_t part = 0;
    std::size_t lowest = text.size();
    std::fill(group_of.get() + r * per_run, group_of.get() + end, kNone);
    std::fill(next_form.get() + r * per_run, next_form.get() + end, kNone);
    std::fill(category_of.get() + r * per_run, category_of.get() + end, kNoCategory);
    for (std::size_t i = r * per_run; i < end; ++i) {
      const FlattenedStrings::Pair& pair = pairs.at(i, part);
      if (input.text_releasable) lowest = std::min({lowest, place_in_text(pair.first), place_in_text(pair.second)});
      const auto split = split_i18next_plural_key(pair.first);
      if (!split) continue;
      category_of[i] = category_index(split->second);
      const std::size_t hash = std::hash<std::string_view>{}(split->first);
      forms_by_share[r][(hash >> 32) % kShares].push_back(Form{static_cast<std::uint64_t>(hash) << 32 | i, split->first});
    }
    viewed_from[r] = lowest;
  });
  for (std::size_t r = run_count; r-- > 0;) viewed_from[r] = std::min(viewed_from[r], viewed_from[r + 1]);
  // Per share, the forms the groups it holds give no message of their own.
  std::array<std::size_t, kShares> folded_forms{};
  parallel_for(kShares, [&](std::size_t share) {
    // An open-addressed table of the share's groups: none where `first` is kNone.
    struct Group {
      std::uint32_t hash = 0;
      std::uint32_t first = kNone;
      std::uint32_t last = 0;
      std::uint32_t forms = 0;
      std::string_view base;
    };
    std::size_t forms = 0;
    for (const auto& run : forms_by_share) forms += run[share].size();
    std::size_t slots = 16;
    while (slots < forms * 2) slots *= 2;
    std::vector<Group> groups(slots);
    const std::size_t mask = slots - 1;
    for (auto& run : forms_by_share) {
      for (const Form& form : run[share]) {
        const auto hash = static_cast<std::uint32_t>(form.hash_and_place >> 32);
        const auto pair = static_cast<std::uint32_t>(form.hash_and_place);
        std::size_t slot = hash & mask;
        while (groups[slot].first != kNone && (groups[slot].hash != hash || groups[slot].base != form.base)) {
          slot = (slot + 1) & mask;
        }
        Group& group = groups[slot];
        if (group.first == kNone) {
          group = Group{hash, pair, pair, 0, form.base};
        } else {
          next_form[group.last] = pair;
          group.last = pair;
        }
        ++group.forms;
        group_of[pair] = group.first;
      }
      std::vector<Form>().swap(run[share]);
    }
    // A lone form other than "other" is a message of its own.
    for (const Group& group : groups) {
      if (group.first == kNone) continue;
      if (group.forms == 1 && kCategories[category_of[group.first]] != "other") {
        group_of[group.first] = kNone;
      } else {
        folded_forms[share] += group.forms - 1;
      }
    }
  });
  std::vector<std::array<std::vector<Form>, kShares>>().swap(forms_by_share);
  // Each plural group becomes one message: reserving one per pair would size the record's index
  // for messages that never come.
  std::size_t messages = pairs.size();
  for (const std::size_t folded : folded_forms) messages -= folded;
  reserve(*catalog, messages);
  // The message a pair gives (none for the later forms of a plural group), made whole as the
  // catalogue stores it: a group is stored where its first form stands. `part` is the cursor of a
  // caller that asks for the pairs in order; `file` hands out the copies of the file's path.
  const auto message_at = [&](std::size_t i, std::size_t& part, SharedPath::Copies& file) -> std::optional<Message> {
    if (group_of[i] != kNone && group_of[i] != i) return std::nullopt;
    Message message;
    if (group_of[i] == kNone) {
      const FlattenedStrings::Pair& pair = pairs.at(i, part);
      message.id = pair.first;
      message.value = parse_double_brace_placeholders(pair.second);
    } else {
      std::size_t forms = 0;
      for (std::uint32_t form = static_cast<std::uint32_t>(i); form != kNone; form = next_form[form]) ++forms;
      std::vector<Variant> variants;
      variants.reserve(forms);
      for (std::uint32_t form = static_cast<std::uint32_t>(i); form != kNone; form = next_form[form]) {
        variants.push_back(
            plural_variant(kCategories[category_of[form]], parse_double_brace_placeholders(pairs[form].second)));
      }
      message.id = base_of(i, part);
      message.value = number_select("count", std::move(variants));
    }
    message.file = file.next();
    return message;
  };
  const auto hash_of = [](const Message& message) {
    return OrderedMap<Message>::hash_of(std::string_view(message.id));
  };
  if (pairs.size() < per_run * 4) {
    SharedPath::Copies file(input.file);
    std::size_t part = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (auto message = message_at(i, part, file)) {
        insert_made_imported_message(*catalog, hash_of(*message), std::move(*message));
      }
    }
    return {};
  }
  // A large file's patterns are built on several cores, a run of pairs on each, and stored in order.
  std::vector<std::vector<Message>> runs(run_count);
  std::size_t released = 0;
  constexpr std::size_t kReleasedAtOnce = std::size_t{4} << 20;
  // Each key's hash, made with its message on the preparing core.
  std::vector<std::vector<std::uint32_t>> hashes(runs.size());
  prepare_and_store_in_order(
      runs.size(),
      [&](std::size_t r) {
        const std::size_t end = std::min(pairs.size(), (r + 1) * per_run);
        // Room for the messages alone: the later forms of a plural group give none.
        std::size_t messages = 0;
        for (std::size_t i = r * per_run; i < end; ++i) messages += group_of[i] == kNone || group_of[i] == i ? 1 : 0;
        runs[r].reserve(messages);
        SharedPath::Copies file(input.file);
        std::size_t part = 0;
        for (std::size_t i = r * per_run; i < end; ++i) {
          if (auto message = message_at(i, part, file)) runs[r].push_back(std::move(*message));
        }
        hashes[r].reserve(runs[r].size());
        for (const Message& message : runs[r]) hashes[r].push_back(hash_of(message));
      },
      [&](std::size_t r) {
        // A few messages ahead, the index slot of the key is loaded while this one is stored.
        std::vector<Message>& run = runs[r];
        const std::vector<std::uint32_t>& run_hashes = hashes[r];
        constexpr std::size_t kAhead = 8;
        for (std::size_t m = 0; m < std::min(kAhead, run.size()); ++m) catalog->messages.prefetch_hashed(run_hashes[m]);
        for (std::size_t m = 0; m < run.size(); ++m) {
          if (m + kAhead < run.size()) catalog->messages.prefetch_hashed(run_hashes[m + kAhead]);
          insert_made_imported_message(*catalog, run_hashes[m], std::move(run[m]));
        }
        std::vector<Message>().swap(run);
        std::vector<std::uint32_t>().swap(hashes[r]);
        // The runs after this one read the pairs from its end on.
        pairs.release_before(std::min(pairs.size(), (r + 1) * per_run));
        // Given back a few megabytes at a time: each call stops every thread of the process a
        // moment (its pages leave their address tables), and this lane is the one all wait for.
        if (input.text_releasable && viewed_from[r + 1] > released &&
            (viewed_from[r + 1] - released >= kReleasedAtOnce || r + 1 == runs.size())) {
          release_read_text(text.substr(released, viewed_from[r + 1] - released));
          released = viewed_from[r + 1];
        }
      });
  return {};
}

Result<void> import_go_i18n_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                 std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json(input, warnings));
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  if (document->is_array()) {
    reserve(*catalog, document->array().size());
    for (const JsonValue& element : document->array()) {
      if (!element.is_object()) continue;
      const JsonValue* id = element.member("id");
      if (id == nullptr) id = element.member("ID");
      if (id == nullptr || !id->is_string()) continue;
      auto message = read_go_i18n_message(element);
      if (!message) continue;
      store(*catalog, input, std::string(id->text()), std::move(message->pattern), view(message->comment));
    }
  } else if (document->is_object()) {
    reserve(*catalog, document->object().size());
    warn_unheld_json_values(input, document->object(), false, warnings);
    for (const auto& [name, value] : document->object()) {
      if (name == "$comment") continue;
      auto message = read_go_i18n_message(value);
      if (!message) continue;
      store(*catalog, input, std::string(name), std::move(message->pattern), view(message->comment));
    }
  }
  return {};
}

Result<void> import_vue_i18n_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                  std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json_object(input, warnings));
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  FlattenedStrings pairs;
  flatten_json_strings(document->object(), "", pairs);
  warn_unheld_json_values(input, document->object(), true, warnings);
  reserve(*catalog, pairs.size());
  for (const auto& [key, value] : pairs) store(*catalog, input, std::string(key), parse_vue_message(value));
  return {};
}

Result<void> import_flutter_arb(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json_object(input, warnings));
  // Flutter's own tooling writes "@@locale" with '_' (pt_BR). One that names no locale even so is
  // passed over with a warning: the file is read as the locale its path gives.
  const auto own_locale = document->string_member("@@locale");
  std::string locale(input.locale);
  if (own_locale && declared_locale(*own_locale)) {
    locale = declared_locale_text(*own_locale);
  } else if (own_locale) {
    Diagnostic warning = Diagnostic::warning(
        DiagnosticCode::SyntaxError, fmt::format("@@locale '{}' of {} names no locale; the file is read as {}",
                                                 *own_locale, to_utf8_lossy(input.path.native()), input.locale));
    warning.file = input.path;
    warnings.push_back(std::move(warning));
  }
  LocaleSources* catalog = catalog_for_locale(catalogs, locale, input.source_format);
  if (catalog == nullptr) return {};
  const JsonObject members = document->object();
  auto message = [](const JsonMember& member) {
    return (member.name.empty() || member.name[0] != '@') && member.name != "$comment" && member.value.is_string();
  };
  // Most files give each message its metadata member: room for the messages alone.
  reserve(*catalog, static_cast<std::size_t>(std::count_if(members.begin(), members.end(), message)));
  warn_unheld_json_values(input, members, false, warnings, "@");
  std::string metadata_name;
  constexpr std::size_t kAhead = 8;
  for (const JsonMember* member = members.begin(); member != members.end(); ++member) {
    // A few messages ahead, the slot of the name in the record loads while this one is stored.
    if (static_cast<std::size_t>(members.end() - member) > kAhead && message(member[kAhead])) {
      catalog->messages.prefetch(member[kAhead].name);
    }
    if (!message(*member)) continue;
    const std::string_view name = member->name;
    // The metadata nearly always follows its message; names are unique, so the member after it,
    // when it has that name, is the one a lookup finds.
    const JsonMember* next = member + 1;
    const JsonValue* metadata = nullptr;
    if (next != members.end() && next->name.size() == name.size() + 1 && next->name[0] == '@' &&
        next->name.substr(1) == name) {
      metadata = &next->value;
    } else {
      metadata_name.assign("@").append(name);
      metadata = members.find(metadata_name);
    }
    store(*catalog, input, std::string(name), parse_icu_v1_pattern(member->value.text()),
          metadata != nullptr ? metadata->string_member("description") : std::nullopt);
  }
  return {};
}

Result<void> import_resjson(const ReaderInput& input, NamespaceCatalogs& catalogs, std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(const JsonDocument document, read_import_json_object(input, warnings));
  LocaleSources* catalog = catalog_for_locale(catalogs, input.locale, input.source_format);
  if (catalog == nullptr) return {};
  reserve(*catalog, document->object().size());
  warn_unheld_json_values(input, document->object(), false, warnings, "_");
  std::string comment_name;
  for (const auto& [name, value] : document->object()) {
    if ((!name.empty() && name[0] == '_') || name == "$comment" || !value.is_string()) continue;
    comment_name.assign("_").append(name).append(".comment");
    store(*catalog, input, std::string(name), parse_brace_placeholders(value.text()),
          document->string_member(comment_name));
  }
  return {};
}

namespace {

// The common start of the Chrome, React Intl and Angular readers: only an object is read.
Result<std::pair<JsonDocument, LocaleSources*>> web_json_start(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                                               std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(JsonDocument document, read_import_json(input, warnings));
  LocaleSources* catalog =
      document->is_object() ? catalog_for_locale(catalogs, input.locale, input.source_format) : nullptr;
  return std::pair<JsonDocument, LocaleSources*>{std::move(document), catalog};
}

// A one-level file of message objects whose text is under `text_member`.
Result<void> import_message_objects(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings, std::string_view text_member,
                                    Pattern (*parse)(std::string_view)) {
  LINGROVE_TRY_ASSIGN(auto start, web_json_start(input, catalogs, warnings));
  if (start.second == nullptr) return {};
  reserve(*start.second, start.first->object().size());
  for (const auto& [name, value] : start.first->object()) {
    if (name == "$comment" || !value.is_object()) continue;
    const auto text = value.string_member(text_member);
    if (!text) continue;
    store(*start.second, input, std::string(name), parse(*text), value.string_member("description"));
  }
  return {};
}

Pattern icu_v1_without_markup(std::string_view text) { return parse_icu_v1_pattern(text); }

}  // namespace

Result<void> import_chrome_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(auto start, web_json_start(input, catalogs, warnings));
  if (start.second == nullptr) return {};
  reserve(*start.second, start.first->object().size());
  for (const auto& [name, value] : start.first->object()) {
    if (name == "$comment" || !value.is_object()) continue;
    const auto text = value.string_member("message");
    if (!text) continue;
    const auto description = value.string_member("description");
    // The header member our own writer puts first in every file is no message.
    if (name == "_comment" && text->empty() && description && is_generated_header(*description)) continue;
    store(*start.second, input, std::string(name), parse_chrome_message(*text, value.member("placeholders")),
          description);
  }
  return {};
}

Result<void> import_react_intl_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                    std::vector<Diagnostic>& warnings) {
  return import_message_objects(input, catalogs, warnings, "defaultMessage", icu_v1_without_markup);
}

Result<void> import_angular_translate_json(const ReaderInput& input, NamespaceCatalogs& catalogs,
                                           std::vector<Diagnostic>& warnings) {
  LINGROVE_TRY_ASSIGN(auto start, web_json_start(input, catalogs, warnings));
  if (start.second == nullptr) return {};
  FlattenedStrings pairs;
  flatten_json_object(start.first->object(), "", pairs);
  warn_unheld_json_values(input, start.first->object(), true, warnings);
  reserve(*start.second, pairs.size());
  for (const auto& [key, value] : pairs) {
    store(*start.second, input, std::string(key), parse_double_brace_placeholders(value));
  }
  return {};
}

}  // namespace lingrove
