// Round trips through the formats that lingrove both writes and imports: a project is built, its
// output imported into a new project, and the new project's messages compared with the old ones,
// locale by locale. What a format cannot carry is listed per format below; any other difference
// fails the test.
#ifdef LINGROVE_BINARY

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

#include "cli_test_support.h"
#include "compiler/compiler.h"
#include "config/config.h"
#include "model/target_format.h"
#include "emitters/shared.h"
#include "importers/catalogue.h"
#include "importers/conversions.h"
#include "importers/import_test_support.h"
#include "importers/rendering.h"

namespace lingrove::testing {
namespace {

using import_testing::describe;

// What a round trip through a format loses.
enum class Loss {
  Comments,         // translator and resource comments
  FunctionOptions,  // NUMBER(... minimumFractionDigits: 2) comes back as NUMBER(...)
  Markup,           // markup placeholders
  Attributes,       // attributes come back as messages keyed "id.attribute"
  Terms,            // terms are inlined into the messages that use them
  // MF2 selects on an annotated operand: a select on $count comes back as a select on
  // NUMBER($count) (string($gender) for other keys), and so do the variable's uses in its variants.
  SelectorAnnotations,
  StringLiterals,  // {"{"} comes back as the text "{"
  Selects,         // a select comes back as its default variant
  // Keys come back with '_' for the characters the format's names cannot hold (login_title).
  KeyCharacters,
  LiteralBraces,  // literal braces in a text come back as a placeholder
  // Variables come back numbered by position, function calls as their operand.
  VariableNames,
  // A select comes back as one entry per variant, keyed "id.key", in no fixed order.
  SelectsAsKeys,
  // Only plural selects are kept: a select on other keys comes back as its default variant.
  NonPluralSelects,
  // A plural's exact-number variants ([0]) are dropped, its categories kept.
  ExactKeys,
  // Every locale's file lists every message: an untranslated one comes back as the source's text.
  SourceFallbacks,
  // Messages come back in another order (plural rules in a file of their own, say).
  MessageOrder,
  // Messages come back keyed by their context and source text, not by their ids.
  SourceTextKeys,
  // Function calls come back as their operand: NUMBER($amount) as $amount.
  FunctionCalls,
  // A plural's [0] variant comes back as the category zero (the first of three forms).
  ZeroAsCategory,
  // A plural selects on go-i18n's Count, whatever variable its source selected on.
  CountSelector,
};

struct RoundTrip {
  TargetFormat format;
  SourceFormat imported_as;
  std::set<Loss> losses;
};

// The table of losses. Every import into MessageFormat 2 flattens attributes and inlines terms,
// since MF2 catalogues have neither.
const RoundTrip kRoundTrips[] = {
    {TargetFormat::Fluent, SourceFormat::Fluent, {}},
    {TargetFormat::Fluent, SourceFormat::IcuV2, {Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations}},
    {TargetFormat::IcuV1, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals}},
    {TargetFormat::IcuV2, SourceFormat::IcuV2,
     {Loss::Comments, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations}},
    {TargetFormat::ApplePlist, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::Selects, Loss::VariableNames, Loss::LiteralBraces}},
    {TargetFormat::AppleXcstrings, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::Selects, Loss::VariableNames, Loss::LiteralBraces}},
    // XLIFF writes the source comment as the unit note of every locale, and each select variant as a
    // unit of its own; placeholders and NUMBER options come back whole.
    {TargetFormat::XliffV1, SourceFormat::IcuV2,
     {Loss::Comments, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::SelectsAsKeys, Loss::LiteralBraces}},
    {TargetFormat::XliffV2, SourceFormat::IcuV2,
     {Loss::Comments, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::SelectsAsKeys, Loss::LiteralBraces}},
    {TargetFormat::XliffV21, SourceFormat::IcuV2,
     {Loss::Comments, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::SelectsAsKeys, Loss::LiteralBraces}},
    {TargetFormat::XliffV22, SourceFormat::IcuV2,
     {Loss::Comments, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::SelectsAsKeys, Loss::LiteralBraces}},
    {TargetFormat::AndroidXml, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::KeyCharacters}},
    {TargetFormat::ComposeResources, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::KeyCharacters, Loss::Selects, Loss::VariableNames, Loss::LiteralBraces}},
    {TargetFormat::WpfXaml, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::KeyCharacters, Loss::Selects, Loss::LiteralBraces, Loss::VariableNames}},
    {TargetFormat::DotnetResx, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::KeyCharacters, Loss::Selects, Loss::LiteralBraces, Loss::VariableNames}},
    {TargetFormat::WindowsResw, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::KeyCharacters, Loss::Selects, Loss::LiteralBraces, Loss::VariableNames}},
    {TargetFormat::WindowsResjson, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::KeyCharacters, Loss::Selects, Loss::LiteralBraces, Loss::VariableNames}},
    {TargetFormat::AppleStrings, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::LiteralBraces, Loss::VariableNames, Loss::NonPluralSelects, Loss::ExactKeys,
      Loss::MessageOrder}},
    {TargetFormat::AppleXcloc, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::Selects, Loss::VariableNames, Loss::LiteralBraces}},
    {TargetFormat::QtTsId, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::LiteralBraces, Loss::VariableNames, Loss::NonPluralSelects, Loss::ExactKeys,
      Loss::SourceFallbacks, Loss::MessageOrder}},
    {TargetFormat::QtTsContext, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionOptions, Loss::Markup, Loss::Attributes, Loss::Terms, Loss::SelectorAnnotations,
      Loss::StringLiterals, Loss::LiteralBraces, Loss::VariableNames, Loss::NonPluralSelects, Loss::ExactKeys,
      Loss::SourceFallbacks, Loss::MessageOrder, Loss::SourceTextKeys}},
    // The web and text formats with "one | other" forms keep plural categories and variable names.
    {TargetFormat::VueI18nYaml, SourceFormat::IcuV2,
     {Loss::FunctionCalls, Loss::Attributes, Loss::Terms,
      Loss::SelectorAnnotations, Loss::StringLiterals, Loss::NonPluralSelects, Loss::ZeroAsCategory}},
    {TargetFormat::NetteNeon, SourceFormat::IcuV2,
     {Loss::FunctionCalls, Loss::Attributes, Loss::Terms,
      Loss::SelectorAnnotations, Loss::StringLiterals, Loss::NonPluralSelects, Loss::ZeroAsCategory,
      Loss::LiteralBraces}},
    {TargetFormat::GoI18nToml, SourceFormat::IcuV2,
     {Loss::FunctionCalls, Loss::Attributes, Loss::Terms,
      Loss::SelectorAnnotations, Loss::StringLiterals, Loss::NonPluralSelects, Loss::ZeroAsCategory,
      Loss::CountSelector, Loss::MessageOrder}},
    {TargetFormat::LaravelJson, SourceFormat::IcuV2,
     {Loss::Comments, Loss::FunctionCalls, Loss::Attributes, Loss::Terms,
      Loss::SelectorAnnotations, Loss::StringLiterals, Loss::NonPluralSelects, Loss::ZeroAsCategory}},
};

constexpr std::string_view kEnglish = R"(### Shop messages

-brand = Lingrove Shop
    .short = Shop

# Greeting shown on the home page
hello = Hello, { $name }!
welcome = Welcome to { -brand }
items = { $count ->
    [one] One item
   *[other] { $count } items
}
exact = { $count ->
    [0] Nothing
    [one] One thing
   *[other] { $count } things
}
gender = { $gender ->
    [male] He said “hi”
    [female] She said "hi"
   *[other] They said 'hi'
}
price = Price: { NUMBER($amount, minimumFractionDigits: 2) }
when = On { DATETIME($date) }
login = Log in
    .title = Log in to your account
    .aria-label = Login button
braces = Use {"{"} and {"}"} literally
unicode = Grüße aus Köln — 日本語 🎉
ref = { hello } again
)";

constexpr std::string_view kGerman = R"(-brand = Lingrove Laden
    .short = Laden

hello = Hallo, { $name }!
welcome = Willkommen bei { -brand }
items = { $count ->
    [one] Ein Artikel
   *[other] { $count } Artikel
}
gender = { $gender ->
    [male] Er sagte „hallo“
   *[other] Sie sagten 'hallo'
}
login = Anmelden
    .title = Bei Ihrem Konto anmelden
unicode = Straße
)";

std::string project_file(std::string_view format_name) {
  return std::string("version = 1\n\n[project]\nname = \"Fixture\"\nsource_format = \"fluent\"\n"
                     "source_locale = \"en\"\nlocales = [\"en\", \"de\"]\n\n[[targets]]\nid = \"out\"\nformat = \"") +
         std::string(format_name) + "\"\noutput = \"build/out\"\n";
}

CompiledProject compile(const std::filesystem::path& root) {
  auto config = load_config_file(root / "lingrove.toml");
  EXPECT_TRUE(config) << config.error().display();
  auto compiled = compile_project(root, *config);
  EXPECT_TRUE(compiled) << compiled.error().display();
  for (const Diagnostic& d : compiled->diagnostics) ADD_FAILURE() << root << ": " << d.display();
  return std::move(*compiled);
}

// The variable of NUMBER($x) or string($x) without options.
std::optional<std::string> annotated_variable(const FunctionCall& call) {
  if ((call.name != "NUMBER" && call.name != "string") || call.args.size() != 1 || !call.options.empty()) {
    return std::nullopt;
  }
  if (const Variable* variable = call.args[0].get_if<Variable>()) return std::string(variable->name);
  return std::nullopt;
}

std::string operand_name(const PatternElement& element) {
  if (const Variable* variable = element.get_if<Variable>()) return std::string(variable->name);
  if (const FunctionCall* call = element.get_if<FunctionCall>(); call && !call->args.empty()) {
    if (const Variable* variable = call->args[0].get_if<Variable>()) return std::string(variable->name);
  }
  return "";
}

void strip(Pattern& pattern, const std::set<Loss>& losses, const std::optional<std::string>& selected = {}) {
  Pattern out;
  for (PatternElement& element : pattern) {
    if (losses.contains(Loss::Markup) && element.kind() == PatternElement::kMarkup) continue;
    if (StringLiteral* literal = element.get_if<StringLiteral>(); literal && losses.contains(Loss::StringLiterals)) {
      out.push_back(Text{literal->value});
      continue;
    }
    if (FunctionCall* call = element.get_if<FunctionCall>(); call && selected &&
                                                                   annotated_variable(*call) == selected) {
      out.push_back(Variable{*selected});
      continue;
    }
    if (FunctionCall* call = element.get_if<FunctionCall>(); call && losses.contains(Loss::FunctionCalls)) {
      out.push_back(Variable{operand_name(element)});
      continue;
    }
    if (FunctionCall* call = element.get_if<FunctionCall>(); call && losses.contains(Loss::FunctionOptions)) {
      call->options = {};
    }
    if (Select* select = element.get_if<Select>()) {
      std::optional<std::string> inner = selected;
      if (FunctionCall* call = select->selector.get_if<FunctionCall>()) {
        if (losses.contains(Loss::FunctionOptions)) call->options = {};
        if (losses.contains(Loss::SelectorAnnotations)) {
          if (auto variable = annotated_variable(*call)) {
            inner = variable;
            select->selector = Variable{*variable};
          }
        }
      }
      if (losses.contains(Loss::ZeroAsCategory)) {
        for (Variant& variant : select->variants) {
          if (variant.key.is_number() && variant.key.value == "0") variant.key = VariantKey::identifier("zero");
        }
      }
      if (losses.contains(Loss::CountSelector) && select->selector.kind() == Expression::kVariable) {
        select->selector = Variable{"Count"};
      }
      for (Variant& variant : select->variants) strip(variant.value, losses, inner);
    }
    out.push_back(std::move(element));
  }
  pattern = build_import_pattern(std::move(out));
}

bool is_plural(const Select& select) {
  static const std::set<std::string, std::less<>> kCategories = {"zero", "one", "two", "few", "many", "other"};
  return std::all_of(select.variants.begin(), select.variants.end(), [](const Variant& variant) {
    return variant.key.is_number() || kCategories.contains(variant.key.value);
  });
}

// The name a variable comes back with where names are lost: its number by first use, so that a
// select and its variants still have to name the same value.
std::string numbered_name(std::string_view name, std::vector<std::string>& seen) {
  auto found = std::find(seen.begin(), seen.end(), name);
  if (found == seen.end()) found = seen.insert(seen.end(), std::string(name));
  return "v" + std::to_string(found - seen.begin() + 1);
}


// The losses of formats that keep no selects or no variable names.
void lose_selects_and_names(Pattern& pattern, const std::set<Loss>& losses, std::vector<std::string>& seen) {
  Pattern out;
  for (PatternElement& element : pattern) {
    if (Select* select = element.get_if<Select>()) {
      if (losses.contains(Loss::Selects) || (losses.contains(Loss::NonPluralSelects) && !is_plural(*select))) {
        for (Variant& variant : select->variants) {
          if (!variant.is_default) continue;
          lose_selects_and_names(variant.value, losses, seen);
          for (PatternElement& inner : variant.value) out.push_back(std::move(inner));
        }
        continue;
      }
      if (losses.contains(Loss::ExactKeys)) {
        std::erase_if(select->variants, [](const Variant& variant) { return variant.key.is_number(); });
      }
      if (losses.contains(Loss::VariableNames)) {
        if (const Variable* variable = select->selector.get_if<Variable>()) {
          select->selector = Variable{numbered_name(variable->name, seen)};
        }
      }
      for (Variant& variant : select->variants) lose_selects_and_names(variant.value, losses, seen);
      out.push_back(std::move(element));
      continue;
    }
    if (losses.contains(Loss::VariableNames) &&
        (element.kind() == PatternElement::kVariable || element.kind() == PatternElement::kFunctionCall)) {
      out.push_back(Variable{numbered_name(operand_name(element), seen)});
      continue;
    }
    out.push_back(std::move(element));
  }
  pattern = build_import_pattern(std::move(out));
}

std::string lose_key_characters(std::string key) {
  for (char& c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return key;
}

// One locale as "key: comment | pattern" lines, in message order.
std::vector<std::string> entries(const LocaleSources& sources, const std::set<Loss>& losses, bool flatten) {
  std::vector<std::string> out;
  std::vector<Diagnostic> ignored;
  std::function<void(const std::string&, const std::optional<std::string>&, Pattern)> line;
  line = [&](const std::string& key, const std::optional<std::string>& comment, Pattern pattern) {
    if (losses.contains(Loss::LiteralBraces) && key == "braces") return;
    if (losses.contains(Loss::SelectsAsKeys) && pattern.size() == 1 && pattern[0].kind() == PatternElement::kSelect) {
      for (Variant& variant : pattern[0].as<Select>().variants) {
        line(key + "." + variant.key.value, comment, std::move(variant.value));
      }
      return;
    }
    strip(pattern, losses);
    std::vector<std::string> seen;
    lose_selects_and_names(pattern, losses, seen);
    if (losses.contains(Loss::KeyCharacters)) {
      out.push_back(lose_key_characters(key) + ": " + (losses.contains(Loss::Comments) ? "" : comment.value_or("")) +
                    " | " + describe(pattern));
      return;
    }
    const std::string shown_comment = losses.contains(Loss::Comments) ? "" : comment.value_or("");
    out.push_back(key + ": " + shown_comment + " | " + describe(pattern));
  };
  if (flatten) {
    for (FlatEntry& entry : flatten_fluent_attributes(sources, mf2_source_target(true), ".", ignored)) {
      line(entry.key, entry.comment, std::move(entry.pattern));
    }
    if (losses.contains(Loss::SelectsAsKeys)) std::sort(out.begin(), out.end());
    return out;
  }
  for (const auto& [id, term] : sources.terms) {
    line("-" + id, std::optional<std::string>(term.comment), term.value);
    for (const auto& [name, pattern] : term.attributes) {
      line("-" + id + "." + name, std::optional<std::string>(term.comment), pattern);
    }
  }
  for (const auto& [id, message] : sources.messages) {
    if (message.value) line(std::string(id), std::optional<std::string>(message.comment), *message.value);
    for (const auto& [name, pattern] : message.attributes) {
      line(id + "." + name, std::optional<std::string>(message.comment), pattern);
    }
  }
  return out;
}

class ImportRoundTrip : public CliFixture {};

TEST_F(ImportRoundTrip, EveryFormatWithAnEmitterComesBackWithinItsListedLosses) {
  for (const RoundTrip& trip : kRoundTrips) {
    const std::string name(target_format_name(trip.format));
    const std::string tag = name + (trip.imported_as == SourceFormat::Fluent ? "-ftl" : "-mf2");
    SCOPED_TRACE(tag);
    const std::filesystem::path fixture = std::filesystem::path(tag) / "fixture";
    write(fixture / "lingrove.toml", project_file(name));
    write(fixture / "locales/en.ftl", kEnglish);
    write(fixture / "locales/de.ftl", kGerman);
    const RunResult built = run({"build", "--config", fixture.string()});
    ASSERT_EQ(built.status, 0) << built.err;

    const std::filesystem::path imported = std::filesystem::path(tag) / "imported";
    std::vector<std::string> args = {"import", (fixture / "build/out").string(), "-o", imported.string(),
                                     "--source-locale", "en"};
    if (trip.imported_as == SourceFormat::Fluent) {
      args.push_back("--source-format");
      args.push_back("fluent");
    }
    const RunResult import = run(args);
    ASSERT_EQ(import.status, 0) << import.err;
    const RunResult check = run({"check", "--config", imported.string()});
    EXPECT_EQ(check.status, 0) << check.err;

    const CompiledProject before = compile(root() / fixture);
    const CompiledProject after = compile(root() / imported);
    const bool flatten = trip.losses.contains(Loss::Attributes);
    for (const auto& [locale, sources] : before.locales) {
      SCOPED_TRACE(locale.to_string());
      const LocaleSources* back = after.locales.find(locale);
      ASSERT_NE(back, nullptr);
      std::vector<std::string> expected = entries(sources, trip.losses, flatten);
      std::vector<std::string> got = entries(*back, trip.losses, flatten);
      if (trip.losses.contains(Loss::SourceTextKeys)) {
        for (std::string& line : expected) line.erase(0, line.find(": "));
        for (std::string& line : got) line.erase(0, line.find(": "));
      }
      if (trip.losses.contains(Loss::SourceFallbacks) && trip.losses.contains(Loss::SourceTextKeys)) {
        // Without the keys, a fallback is any message the locale did not have.
        std::multiset<std::string, std::less<>> wanted(expected.begin(), expected.end());
        std::erase_if(got, [&](const std::string& line) {
          const auto found = wanted.find(line);
          if (found == wanted.end()) return true;
          wanted.erase(found);
          return false;
        });
      } else if (trip.losses.contains(Loss::SourceFallbacks)) {
        std::set<std::string, std::less<>> keys;
        for (const std::string& line : expected) keys.insert(line.substr(0, line.find(": ")));
        std::erase_if(got, [&](const std::string& line) { return !keys.contains(line.substr(0, line.find(": "))); });
      }
      if (trip.losses.contains(Loss::MessageOrder)) {
        std::sort(expected.begin(), expected.end());
        std::sort(got.begin(), got.end());
      }
      EXPECT_EQ(got, expected);
      if (!trip.losses.contains(Loss::Comments) && !flatten) {
        // The Fluent writer heads every file with its generated-by line.
        std::vector<std::string> comments;
        for (const std::string& comment : back->resource_comments) {
          if (!is_generated_header(comment)) comments.push_back(comment);
        }
        EXPECT_EQ(comments, sources.resource_comments);
      }
    }
  }
}

// The locales of every format's output come back from its import, whatever the format's own
// spelling of them (values-pt-rBR, pt_BR.po, app_pt_BR.arb, Strings.pt-BR.resx, pt-BR.lproj ...).
TEST_F(ImportRoundTrip, EveryFormatKeepsEveryLocale) {
  const std::vector<std::string> locales = {"en", "de", "fr", "ru", "ja", "pt-BR", "sr-Latn", "zh-Hant-TW"};
  // A template holds the source language alone; Rust keys are never imported.
  const std::set<TargetFormat> skipped = {TargetFormat::GettextPot, TargetFormat::RustKeys};
  for (TargetFormat format : all_target_formats()) {
    if (skipped.contains(format)) continue;
    const std::string name(target_format_name(format));
    SCOPED_TRACE(name);
    const std::filesystem::path fixture = std::filesystem::path("locales-" + name) / "fixture";
    std::string project = "version = 1\n\n[project]\nname = \"Fixture\"\nsource_format = \"fluent\"\n"
                          "source_locale = \"en\"\nlocales = [";
    for (std::size_t i = 0; i < locales.size(); ++i) {
      project += (i > 0 ? ", \"" : "\"") + locales[i] + "\"";
      write(fixture / "locales" / (locales[i] + ".ftl"),
            "hello = Hello " + locales[i] + "\nitems = { $count ->\n    [one] One item\n   *[other] { $count } items\n}\n");
    }
    project += "]\n\n[[targets]]\nid = \"out\"\nformat = \"" + name + "\"\noutput = \"build/out\"\n";
    write(fixture / "lingrove.toml", project);
    const RunResult built = run({"build", "--config", fixture.string()});
    ASSERT_EQ(built.status, 0) << built.err;
    const std::filesystem::path imported = std::filesystem::path("locales-" + name) / "imported";
    const RunResult import =
        run({"import", (fixture / "build/out").string(), "-o", imported.string(), "--source-locale", "en"});
    ASSERT_EQ(import.status, 0) << import.err;
    auto config = load_config_file(root() / imported / "lingrove.toml");
    ASSERT_TRUE(config) << config.error().display();
    std::vector<std::string> got = config->project.locales;
    std::vector<std::string> expected = locales;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << import.err;
  }
}

}  // namespace
}  // namespace lingrove::testing

#endif  // LINGROVE_BINARY
