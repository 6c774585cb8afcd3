/*
 * Turns each locale's messages into one ARB file, a JSON object that pairs an ICU message text
 * with an optional "@key" member describing it. emit_flutter_arb flattens the messages into
 * entries and runs an ArbWriter over each pattern; the writer appends the text and, on the way,
 * records the names it wrote in a placeholder table. The metadata is built from that table, so a
 * pattern has to be written before its "@key" member, and the table emptied before the next entry.
 * Text and table both use the sanitized Dart name, which keeps the two in step.
 */
#include "emitters/web/flutter_arb.h"

#include <algorithm>

#include "emitters/web/flat_json.h"
#include "emitters/icu_fluent/icu.h"
#include "emitters/placeholders.h"
#include "emitters/text_helpers.h"
#include "emitters/web/web_support.h"
#include "writers/json_writer.h"
#include "model/byte_scan.h"

namespace lingrove {
namespace {

std::string_view type_name(ArbPlaceholderType type) {
  switch (type) {
    case ArbPlaceholderType::String: return "String";
    case ArbPlaceholderType::Int: return "int";
    case ArbPlaceholderType::Num: return "num";
    case ArbPlaceholderType::DateTime: return "DateTime";
  }
  return "String";
}

// An empty result tells the caller to leave out the "format" line; String and Int take that path.
std::string_view type_format(ArbPlaceholderType type) {
  switch (type) {
    case ArbPlaceholderType::Num: return "decimalPattern";
    case ArbPlaceholderType::DateTime: return "yMd";
    default: return {};
  }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts ASCII letters, digits and '_' with no digit in front. An empty name is refused first,
// which also makes the front() call valid.
bool is_dart_identifier(std::string_view name) {
  if (name.empty() || is_ascii_digit(name.front())) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '_')) return false;
  }
  return true;
}

// Writes the message text of one entry. It keeps references and a string_view to its caller's
// data, so it must not outlive the entry, locale, target or table it was given; both uses here
// make a temporary.
class ArbWriter {
 public:
  ArbWriter(const FlatEntry& entry, std::string_view locale, const TargetConfig& target,
            ArbPlaceholderTable& placeholders, DiagnosticSink diagnostics)
      : entry_(entry), locale_(locale), target_(target), placeholders_(placeholders), diagnostics_(diagnostics) {}

  // Appends to `out` without clearing it, because it calls itself for the variants of a select or
  // match, whose text belongs in the middle of the message. Each call gathers literals in its own
  // run, so pending text must be flushed before a nested call or it would land after the variant.
  void write(std::span<const PatternElement> elements, std::string& out) {
    LiteralRun literal;
    auto flush = [&] {
      const std::string_view run = literal.take();
      // The scan returns the run's size when it meets no quote or brace, and such a run is copied
      // as it stands. Otherwise the run is escaped, so that a literal "{" is not read as the start
      // of a placeholder. Neighbouring literals are escaped together as one run.
      if (find_stop_byte<false, '\'', '{', '}'>(run, 0) == run.size()) {
        out += run;
      } else {
        out += escape_icu_v1_text(run);
      }
    };
    for (const PatternElement& element : elements) {
      switch (element.kind()) {
        case PatternElement::kText: literal.add(element.as<Text>().value); break;
        case PatternElement::kStringLiteral: literal.add(element.as<StringLiteral>().value); break;
        case PatternElement::kNumberLiteral: literal.add(element.as<NumberLiteral>().value); break;
        case PatternElement::kVariable:
          flush();
          placeholder(element.as<Variable>().name, ArbPlaceholderType::String, out);
          break;
        case PatternElement::kTermReference:
          flush();
          placeholder(element.as<TermReference>().id, ArbPlaceholderType::String, out);
          break;
        case PatternElement::kMessageReference: {
          flush();
          // The referenced message is not inlined; it becomes a String placeholder. Id "menu" with
          // attribute "title" asks for "menu_title", and without an attribute for "menu".
          const auto& reference = element.as<MessageReference>();
          placeholder(reference.attribute ? concat({reference.id, "_", *reference.attribute}) : reference.id,
                      ArbPlaceholderType::String, out);
          break;
        }
        case PatternElement::kFunctionCall:
          flush();
          write_function(element.as<FunctionCall>(), out);
          break;
        case PatternElement::kSelect:
          flush();
          write_select(element.as<Select>(), out);
          break;
        case PatternElement::kMatch:
          flush();
          warn_multi_selector(target_, locale_, entry_, diagnostics_);
          // Just the fallback variant is written, in place of the whole match; when there is none,
          // the match adds nothing.
          if (const MatchVariant* chosen = match_fallback(element.as<Match>())) write(chosen->value, out);
          break;
        // Markup is dropped without a flush, so the text before and after it stays one literal
        // run.
        case PatternElement::kMarkup: break;
      }
    }
    flush();
  }

 private:
  void warn(std::initializer_list<std::string_view> message) {
    push_entry_warning(diagnostics_, target_, locale_, entry_, DiagnosticCode::LossyFunctionCall, message);
  }

  // Flutter's generator makes each placeholder a Dart parameter, so its name must be an
  // identifier.
  std::string dart_name(std::string_view name) {
    if (is_dart_identifier(name)) return std::string(name);
    std::string sanitized;
    // An identifier cannot start with a digit or be empty, so "2nd" and "" both get a leading '_'
    // before the remaining characters are added.
    if (name.empty() || is_ascii_digit(name.front())) sanitized += '_';
    push_identifier_chars(name, sanitized);
    warn({"placeholder '", name, "' in '", entry_.key, "' is not a Dart identifier in ",
          target_format_display_name(target_.format), "; sanitized to '", sanitized, "'"});
    return sanitized;
  }

  // The table gets the sanitized name, not the source name, since the metadata must match what
  // stands between the braces.
  void placeholder(std::string_view name, ArbPlaceholderType type, std::string& out) {
    const std::string written = dart_name(name);
    out.append("{").append(written).append("}");
    add_arb_placeholder(placeholders_, written, type);
  }

  void write_function(const FunctionCall& call, std::string& out) {
    const auto operand = function_operand(call);
    // A call without a usable operand still needs a name between the braces, hence "value".
    const std::string_view name = operand ? *operand : std::string_view("value");
    const std::string_view display = target_format_display_name(target_.format);
    ArbPlaceholderType type = ArbPlaceholderType::String;
    if (call.name == "NUMBER") {
      type = ArbPlaceholderType::Num;
      // NUMBER($n) without options becomes {n} typed num with no warning; options have no
      // counterpart in the metadata written here, so dropping them is reported. DATETIME follows
      // the same pattern.
      if (!call.options.empty()) {
        warn({"Fluent NUMBER() options in '", entry_.key, "' are simplified to Dart 'num' (decimalPattern) in ",
              display});
      }
    } else if (call.name == "DATETIME") {
      type = ArbPlaceholderType::DateTime;
      if (!call.options.empty()) {
        warn({"Fluent DATETIME() options in '", entry_.key, "' are simplified to Dart 'DateTime' (yMd) in ", display});
      }
    } else {
      warn({"custom Fluent function '", call.name, "()' in '", entry_.key, "' is unsupported in ", display,
            "; emitted as '{", name, "}'"});
    }
    placeholder(name, type, out);
  }

  // Writes "{name, plural, ...}" or "{name, select, ...}". With variants [male] and a default
  // [female] on "gender", the result is "{gender, select, male{...} other{...}}". Variant values
  // go back through write(), so nested selects and placeholders land in the same table.
  void write_select(const Select& select, std::string& out) {
    const auto selector = first_variable_name(select.selector);
    const bool plural = classify_select(select.variants) != SelectClass::NonPlural;
    const std::string name = dart_name(selector ? *selector : std::string_view("value"));
    // placeholder() is not used here because the name needs the plural or select keyword after it.
    // A plain {n} inside a variant adds String for the same name, and the higher Int stays.
    add_arb_placeholder(placeholders_, name, plural ? ArbPlaceholderType::Int : ArbPlaceholderType::String);
    out.append("{").append(name).append(plural ? ", plural, " : ", select, ");
    // Every key once: a default variant written as "other" beside one keyed "other" would repeat
    // it, which message parsers reject, and a later duplicate is never chosen.
    std::vector<std::string_view> keys;
    keys.reserve(select.variants.size());
    bool first = true;
    for (const Variant& variant : select.variants) {
      std::string_view key = variant.key.value;
      if (variant.key.is_number()) {
        // An emptied key marks an exact number, which skips the duplicate check below and is
        // written as "=1" rather than as a word.
        key = {};
      } else if (!plural && variant.is_default) {
        key = "other";
      }
      // The first variant with a key wins. The whole variant is skipped before its value is
      // written, so its placeholders are not recorded either.
      if (!key.empty() && std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      if (!key.empty()) keys.push_back(key);
      if (!first) out += ' ';
      first = false;
      if (variant.key.is_number()) {
        out.append("=").append(variant.key.value);
      } else {
        out += key;
      }
      out += '{';
      write(variant.value, out);
      out += '}';
    }
    out += '}';
  }

  const FlatEntry& entry_;
  std::string_view locale_;
  const TargetConfig& target_;
  ArbPlaceholderTable& placeholders_;
  DiagnosticSink diagnostics_;
};

}  // namespace

void add_arb_placeholder(ArbPlaceholderTable& table, std::string_view name, ArbPlaceholderType type) {
  // The enumerators' numeric order decides. A name first seen in {n} (String, 0), then as a plural
  // selector (Int, 1), then in NUMBER($n) (Num, 2) ends as Num, whatever the order of the calls.
  if (ArbPlaceholderType* present = table.find(name)) {
    *present = std::max(*present, type);
  } else {
    table.insert_or_assign(std::string(name), type);
  }
}

std::string to_arb_icu_message(std::span<const PatternElement> elements, const FlatEntry& entry,
                               std::string_view locale, const TargetConfig& target, ArbPlaceholderTable& placeholders,
                               DiagnosticSink diagnostics) {
  std::string out;
  // `placeholders` is added to, not cleared, so a caller that passes a used table gets the types
  // merged by precedence.
  ArbWriter(entry, locale, target, placeholders, diagnostics).write(elements, out);
  return out;
}

Result<TargetOutput> emit_flutter_arb(const CompiledProject& project, const TargetConfig& target) {
  TargetOutput output = begin_target_output(project, target);
  output.format = TargetFormat::FlutterArb;
  LINGROVE_TRY(emit_each_locale(project, output, [&](const LocaleId& locale_id, const LocaleSources& sources,
                                                     LocaleOutput& made) -> Result<void> {
    // The writer's diagnostics are kept apart from made.listed, which the flattener was given, and
    // appended after the last entry.
    DiagnosticList written = DiagnosticList::with_unindexed_ids();
    ArbPlaceholderTable placeholders;
    // Reused from entry to entry.
    std::string key;
    std::string text;
    const std::string locale = locale_id.to_string();
    std::string tag = locale;
    // Locale "pt-BR" gives the tag "pt_BR" and the file "app_pt_BR.arb"; `locale` keeps the hyphen
    // for the flattener and the diagnostics.
    std::replace(tag.begin(), tag.end(), '-', '_');
    // Room for a text and an "@key" member per message, plus the two "@@" members added first.
    FlatJsonObject members(2 * sources.messages.size() + 2);
    members.add_string("@@x-generated", generated_by_header());
    members.add_string("@@locale", tag);
    EntryFlattener flattener(sources, target, "_", locale, made.listed);
    for (const auto& [id, message] : sources.messages) {
      for (const FlatEntry& entry : flattener.flatten(message)) {
        key.clear();
        // Same rule as for placeholder names: a key must not be empty or begin with a digit.
        // Unlike dart_name, this gives no warning.
        if (entry.key.empty() || is_ascii_digit(entry.key.front())) key += '_';
        push_identifier_chars(entry.key, key);
        placeholders.clear();
        text.clear();
        ArbWriter(entry, locale, target, placeholders, written).write(entry.pattern, text);
        members.add_string(key, text);
        const bool describe = target.include_comments && entry.comment.has_value();
        // Without a description or placeholders the metadata would be an empty object, so the
        // entry ends with its text.
        if (!describe && placeholders.empty()) continue;
        // "@key": its description and placeholders, laid out as the pretty writer lays them out one
        // level down.
        key.insert(0, 1, '@');
        // The value is written straight into the members' buffer. `out` refers to that buffer, so
        // no other member may be added until end_value().
        std::string& out = members.begin_value(key);
        out += '{';
        if (describe) {
          out += "\n    \"description\": ";
          append_json_string(out, *entry.comment);
        }
        if (!placeholders.empty()) {
          // The comma is needed only when a description precedes it; the same holds for `first`
          // between placeholders.
          out += describe ? ",\n    \"placeholders\": {" : "\n    \"placeholders\": {";
          bool first = true;
          for (const auto& [name, type] : placeholders) {
            out += first ? "\n      " : ",\n      ";
            first = false;
            append_json_string(out, name);
            out.append(": {\n        \"type\": \"").append(type_name(type)).append("\"");
            if (const std::string_view format = type_format(type); !format.empty()) {
              out.append(",\n        \"format\": \"").append(format).append("\"");
            }
            out += "\n      }";
          }
          out += "\n    }";
        }
        out += "\n  }";
        members.end_value();
      }
    }
    made.listed.append(std::move(written));
    made.files.push_back(EmittedFile{"app_" + tag + ".arb", members.take_file()});
    return {};
  }));
  return output;
}

}  // namespace lingrove
