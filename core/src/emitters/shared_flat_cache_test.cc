#include "emitters/shared_flat_cache.h"

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "compiler/compiler.h"
#include "emitters/keyed_entries.h"
#include "emitters/references.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

struct SharingCase {
  const char* name;
  SourceFormat format;
  const char* source;
  const char* translation;
};

// Everything that makes a flattened entry differ between targets, or raise warnings while it is
// flattened: attributes, references that resolve, loop or lead nowhere, terms with arguments,
// isolate characters, escaped string literals and markup; the translation lacks messages.
const SharingCase kCases[] = {
    {"fluent", SourceFormat::Fluent,
     "-brand = Lingrove\n"
     "    .gender = neuter\n"
     "-loop = { -loop }\n"
     "-cased = { $case ->\n"
     "    [gen] Lingroves\n"
     "   *[nom] Lingrove\n"
     "}\n"
     "hello = Hello { $name }, welcome to { -brand }!\n"
     "    .title = Welcome\n"
     "    .aria = { hello.title } to { -brand.gender }\n"
     "only-attributes =\n"
     "    .label = Label\n"
     "ref = See { hello } and { missing } and { missing.title } and { only-attributes }\n"
     "cycle-a = A { cycle-b }\n"
     "cycle-b = B { cycle-a }\n"
     "self = { self.title }\n"
     "    .title = { self.title }\n"
     "terms = { -loop } { -nothing } { -brand.nothing } { -cased(case: \"gen\") }\n"
     "isolated = \xE2\x81\xA8{ $user }\xE2\x81\xA9 wrote\n"
     "literal = { \"\\u00e9t\\\\\xC3\xA9\" } { $n ->\n"
     "    [one] { \"\\\"one\\\"\" } { NUMBER($n, minimumFractionDigits: 2) }\n"
     "   *[other] many { $n }\n"
     "}\n"
     "# A comment\n"
     "commented = Text\n"
     "title_key = Collides\n"
     "title = Plain\n"
     "    .key = Flattened into a key that exists\n",
     "hello = Hallo { $name }, willkommen bei { -brand }!\n"
     "    .title = Willkommen\n"
     "ref = Siehe { hello }\n"
     "isolated = \xE2\x81\xA8{ $user }\xE2\x81\xA9 schrieb\n"
     "-brand = Lingrove\n"},
    {"mf2", SourceFormat::IcuV2,
     "hello = Hello {$name}!\n"
     "hello.title = Welcome\n"
     "bold = Press {#b}here{/b} now {#img/}\n"
     "count =\n"
     "    .input {$count :number}\n"
     "    .match $count\n"
     "    one {{One file}}\n"
     "    * {{{$count} files}}\n"
     "isolated = \xE2\x81\xA8{$user}\xE2\x81\xA9 wrote\n"
     "# Translator note\n"
     "quoted = It's \\{plain\\} {|literal text|}\n"
     // Texts that some emitters change in a copy of the entry before writing it: doubled braces
     // beside a placeholder, doubled percent signs.
     "percent = {$n}% of \\{all\\} done\n",
     "hello = Hallo {$name}!\n"
     "bold = Drück {#b}hier{/b}\n"},
};

CompiledProject compile(const SharingCase& c) {
  ProjectConfig project;
  project.name = "app";
  project.source_format = c.format;
  project.source_locale = "en";
  project.locales = {"en", "de", "fr"};
  const char* extension = c.format == SourceFormat::Fluent ? ".ftl" : ".mf2";
  GroupedSources grouped;
  grouped.insert_or_assign("en", std::vector<SourceFile>{{std::string("l/en") + extension, c.source}});
  grouped.insert_or_assign("de", std::vector<SourceFile>{{std::string("l/de") + extension, c.translation}});
  auto compiled = parse_sources(project, std::move(grouped));
  EXPECT_TRUE(compiled.ok()) << compiled.error().display();
  return std::move(*compiled);
}

LingroveConfig every_target(const SharingCase& c) {
  LingroveConfig config;
  config.project.name = "app";
  config.project.source_format = c.format;
  config.project.source_locale = "en";
  config.project.locales = {"en", "de", "fr"};
  for (const TargetFormat format : all_target_formats()) {
    TargetConfig target;
    target.id = "t-" + std::string(target_format_name(format));
    target.format = format;
    target.output = "out/" + target.id;
    config.targets.push_back(target);
  }
  return config;
}

// The files' texts with the generated-by time taken out: two emissions may be a second apart.
std::vector<std::pair<std::string, std::string>> files_of(const TargetOutput& output) {
  static const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
  std::vector<std::pair<std::string, std::string>> files;
  for (const EmittedFile& file : output.files) {
    files.emplace_back(file.path.string(), std::regex_replace(file.contents, time, "<time>"));
  }
  return files;
}

TEST(SharedFlattening, EveryTargetOfABuildEmitsWhatItEmitsAlone) {
  for (const SharingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const CompiledProject compiled = compile(c);
    const LingroveConfig config = every_target(c);
    auto report = emit_targets(config, compiled, std::nullopt, {});
    ASSERT_TRUE(report.ok()) << report.error().display();
    ASSERT_EQ(report->targets.size(), config.targets.size());
    std::size_t warnings = 0;
    for (std::size_t i = 0; i < config.targets.size(); ++i) {
      SCOPED_TRACE(config.targets[i].id);
      // Alone, with no build around it, the target flattens for itself.
      auto alone = emit_target(compiled, config.targets[i]);
      ASSERT_TRUE(alone.ok()) << alone.error().display();
      const TargetOutput& shared = report->targets[i];
      EXPECT_EQ(files_of(shared), files_of(*alone));
      EXPECT_TRUE(shared.diagnostics.empty());
      EXPECT_TRUE(report->target_diagnostics[i] == alone->diagnostics);
      warnings += alone->diagnostics.size();
    }
    // The project raises warnings in every family, so the comparison above means something.
    EXPECT_GT(warnings, 500u);
    EXPECT_EQ(warning_count(*report), warnings + count_warnings(compiled.diagnostics));
    EXPECT_EQ(error_count(*report), count_errors(compiled.diagnostics));
  }
}

// Holds every worker of the pool until destroyed, so that work split over the pool runs on the
// calling thread alone.
class HeldPool {
 public:
  HeldPool() {
    BlockingPool& pool = BlockingPool::global();
    for (std::size_t i = 0; i < pool.thread_count(); ++i) {
      held_.push_back(pool.spawn_blocking([this] {
        {
          std::unique_lock lock(mutex_);
          ++waiting_;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        }
      }));
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ == held_.size(); });
  }
  ~HeldPool() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
    for (auto& job : held_) job.wait();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t waiting_ = 0;
  bool released_ = false;
  std::vector<std::future<void>> held_;
};

TEST(SharedFlattening, OutputsDoNotDependOnTheNumberOfThreads) {
  for (const SharingCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const CompiledProject compiled = compile(c);
    const LingroveConfig config = every_target(c);
    auto report = emit_targets(config, compiled, std::nullopt, {});
    ASSERT_TRUE(report.ok()) << report.error().display();
    ASSERT_EQ(report->targets.size(), config.targets.size());
    const HeldPool held;
    for (std::size_t i = 0; i < config.targets.size(); ++i) {
      SCOPED_TRACE(config.targets[i].id);
      auto one_thread = emit_target(compiled, config.targets[i]);
      ASSERT_TRUE(one_thread.ok()) << one_thread.error().display();
      EXPECT_EQ(files_of(report->targets[i]), files_of(*one_thread));
      EXPECT_TRUE(report->targets[i].diagnostics.empty());
      EXPECT_TRUE(report->target_diagnostics[i] == one_thread->diagnostics);
    }
  }
}

TEST(SharedFlattening, HeldForSeparatorsSeveralTargetsUseWhileTheBuildLasts) {
  const CompiledProject compiled = compile(kCases[0]);
  const LocaleSources& en = compiled.locales.entry(0).second;
  const auto target = [](const char* id, TargetFormat format) {
    return TargetConfig{id, format, "out", AndroidPluralStyle::Icu, true};
  };
  const TargetConfig csv = target("csv", TargetFormat::Csv);
  const TargetConfig tsv = target("tsv", TargetFormat::Tsv);
  const TargetConfig yaml = target("yaml", TargetFormat::Yaml);
  const TargetConfig toml = target("toml", TargetFormat::Toml);
  const TargetConfig arb = target("arb", TargetFormat::FlutterArb);
  const TargetConfig chrome = target("chrome", TargetFormat::ChromeJson);
  const TargetConfig android = target("android", TargetFormat::AndroidXml);
  const TargetConfig rc = target("rc", TargetFormat::WindowsRc);
  const TargetConfig fluent = target("ftl", TargetFormat::Fluent);
  const TargetConfig keys = target("keys", TargetFormat::RustKeys);
  {
    // Three targets are too few to share with.
    const TargetConfig* few[] = {&csv, &tsv, &yaml, &arb, &fluent, &keys, &fluent, &keys};
    const FlatEntryCache cache(compiled, few);
    EXPECT_EQ(FlatEntryCache::find(en, "."), nullptr);
  }
  {
    const TargetConfig* targets[] = {&csv, &tsv, &yaml, &toml, &arb, &chrome, &android, &rc, &fluent, &keys};
    const FlatEntryCache cache(compiled, targets);
    const CachedLocaleEntries* dot = FlatEntryCache::find(en, ".");
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(FlatEntryCache::find(en, "."), dot);
    // "_" holds the messages with attributes and takes the others from "." (the first of the
    // separators most targets use).
    const CachedLocaleEntries* underscore = FlatEntryCache::find(en, "_");
    ASSERT_NE(underscore, nullptr);
    EXPECT_EQ(underscore->base, dot);
    EXPECT_LT(underscore->entries.size(), dot->entries.size());
    // Targets that never flatten.
    EXPECT_EQ(FlatEntryCache::find(en, ""), nullptr);
    // A locale of another project is not shared.
    const CompiledProject other = compile(kCases[0]);
    EXPECT_EQ(FlatEntryCache::find(other.locales.entry(0).second, "."), nullptr);

    std::vector<Diagnostic> own_warnings;
    const std::vector<FlatEntry> own = [&] {
      // Entries of a locale whose build shares nothing: the target's own resolution.
      return flatten_fluent_attributes(other.locales.entry(0).second, csv, ".", own_warnings);
    }();
    std::vector<Diagnostic> shared_warnings;
    EXPECT_EQ(flatten_fluent_attributes(en, csv, ".", shared_warnings), own);
    EXPECT_EQ(shared_warnings, own_warnings);
    EXPECT_FALSE(own_warnings.empty());

    own_warnings.clear();
    shared_warnings.clear();
    const std::vector<FlatEntry> own_underscore =
        flatten_fluent_attributes(other.locales.entry(0).second, arb, "_", own_warnings);
    EXPECT_EQ(flatten_fluent_attributes(en, arb, "_", shared_warnings), own_underscore);
    EXPECT_EQ(shared_warnings, own_warnings);
  }
  EXPECT_EQ(FlatEntryCache::find(en, "."), nullptr);
}

TEST(SharedFlattening, EntriesWithNothingToResolveReadTheMessageInPlace) {
  const CompiledProject compiled = compile(kCases[0]);
  const LocaleSources& en = compiled.locales.entry(0).second;
  const CachedLocaleEntries shared = flatten_for_sharing(en, ".");
  struct Expected {
    const char* key;
    bool in_place;
  };
  const Expected expected[] = {
      {"hello.title", true},   // plain text
      {"hello", false},        // a term reference
      {"ref", false},          // message references
      {"commented", true},
      {"isolated", false},     // isolate characters removed
      {"literal", false},      // escapes decoded
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.key);
    const auto entry = std::find_if(shared.entries.begin(), shared.entries.end(),
                                    [&](const FlatEntry& f) { return f.key == e.key; });
    ASSERT_NE(entry, shared.entries.end());
    EXPECT_EQ(entry->pattern.viewed(), e.in_place);
  }
  // A copy changed by its reader gets a pattern of its own and leaves the message's alone.
  const Message& message = en.messages.entry(*en.messages.index_of("commented")).second;
  const auto entry = std::find_if(shared.entries.begin(), shared.entries.end(),
                                  [](const FlatEntry& f) { return f.key == "commented"; });
  ASSERT_NE(entry, shared.entries.end());
  EXPECT_EQ(&entry->pattern.get(), &*message.value);
  FlatEntry changed = *entry;
  changed.pattern.own().clear();
  EXPECT_TRUE(changed.pattern.empty());
  EXPECT_FALSE(message.value->empty());
  EXPECT_FALSE(entry->pattern.empty());
}

// Each shared entry against a plain resolution of its pattern as a target other than fluent
// makes it: the pattern, whether it is read in place (where resolving gives it back unchanged),
// the reuse mark the resolution's findings give and its warnings. Besides the cases above, the
// plain shapes one by one: a lone variable, literals with and without escapes, calls, a select,
// texts only, an empty value, names outside NFC.
TEST(SharedFlattening, EntriesAndMarksAreThoseOfResolvingEachPattern) {
  const SharingCase shapes[] = {
      {"fluent shapes", SourceFormat::Fluent,
       "text = Only text\n"
       "var = { $name }\n"
       "literal = { \"plain\" }\n"
       "escaped = { \"\\u0041\" }\n"
       "number = { 42 }\n"
       "call = { NUMBER($n, style: \"percent\") } done\n"
       "select = { $n ->\n"
       "    [one] One\n"
       "   *[other] { $n } many\n"
       "}\n"
       "attrs =\n"
       "    .a = A { $x }\n"
       "    .b = B\n"
       "nfc = { $cafe\xCC\x81 } and { $caf\xC3\xA9 }\n"
       "lead = \xE2\x81\xA6 not an isolate pair \xE2\x80\x8F\n",
       ""},
      {"mf2 shapes", SourceFormat::IcuV2,
       "text = Only text\n"
       "var = {$name}\n"
       "literal = {|plain|}\n"
       "call = {$n :number style=percent} done\n"
       "empty = {{}}\n"
       "nfc = {$cafe\xCC\x81}\n"
       "count =\n"
       "    .input {$count :number}\n"
       "    .match $count\n"
       "    one {{One}}\n"
       "    * {{{$count} many}}\n",
       ""},
  };
  std::vector<SharingCase> cases(std::begin(kCases), std::end(kCases));
  cases.insert(cases.end(), std::begin(shapes), std::end(shapes));
  TargetConfig target;
  target.format = TargetFormat::Csv;
  std::size_t viewed = 0;
  std::size_t copied = 0;
  std::set<CachedLocaleEntries::Reuse> marks;
  for (const SharingCase& c : cases) {
    const CompiledProject compiled = compile(c);
    for (std::size_t l = 0; l < compiled.locales.size(); ++l) {
      const LocaleSources& sources = compiled.locales.entry(l).second;
      const std::string locale = sources.locale.to_string();
      const CachedLocaleEntries shared = flatten_for_sharing(sources, ".");
      ASSERT_EQ(shared.first_entry.size(), sources.messages.size() + 1);
      for (std::size_t m = 0; m < sources.messages.size(); ++m) {
        const auto& [id, message] = sources.messages.entry(m);
        SCOPED_TRACE(std::string(c.name) + " " + locale + " " + id);
        std::vector<const Pattern*> patterns;
        if (message.value) patterns.push_back(&*message.value);
        for (const auto& [name, pattern] : message.attributes) patterns.push_back(&pattern);
        ASSERT_EQ(shared.first_entry[m + 1] - shared.first_entry[m], patterns.size());
        bool dependent = false;
        bool decoded = false;
        for (std::size_t p = 0; p < patterns.size(); ++p) {
          const std::size_t e = shared.first_entry[m] + p;
          const FlatEntry& entry = shared.entries[e];
          std::vector<Diagnostic> warnings;
          ResolveContext context{sources, target.id, locale, entry.key, message, warnings, target.format};
          Pattern resolved = resolve_message_pattern(*patterns[p], context);
          normalize_variable_names(resolved);
          dependent = dependent || context.format_dependent;
          decoded = decoded || context.literals_decoded;
          EXPECT_EQ(entry.pattern.get(), resolved);
          const bool same = resolved == *patterns[p];
          EXPECT_EQ(entry.pattern.viewed(), same);
          if (same) {
            EXPECT_EQ(&entry.pattern.get(), patterns[p]);
          }
          (same ? viewed : copied) += 1;
          ASSERT_EQ(shared.first_warning[e + 1] - shared.first_warning[e], warnings.size());
          for (std::size_t w = 0; w < warnings.size(); ++w) {
            Diagnostic expected = warnings[w];
            expected.target_id.reset();
            expected.target_format.reset();
            expected.locale.reset();
            EXPECT_EQ(shared.warnings[shared.first_warning[e] + w], expected);
          }
        }
        const auto mark = dependent  ? CachedLocaleEntries::Reuse::None
                          : decoded ? CachedLocaleEntries::Reuse::NotFluent
                                    : CachedLocaleEntries::Reuse::Any;
        EXPECT_EQ(shared.reuse[m], mark);
        marks.insert(mark);
      }
    }
  }
  // Both ways of making an entry and every mark were met.
  EXPECT_GT(viewed, 20u);
  EXPECT_GT(copied, 10u);
  EXPECT_EQ(marks.size(), 3u);
}

// A bilingual target keys the shared entries with the map they hold for every target: the same
// entries, keys, key order, last-entry indexes and warnings as keying its own entries, also where
// an attribute's key is that of a message ("title" + "_" + "key") and where a message is resolved
// by each target itself.
TEST(SharedFlattening, KeyedEntriesShareOneKeyMapAndGiveWhatTheirOwnGive) {
  for (const SharingCase& c : kCases) {
    const CompiledProject compiled = compile(c);
    const CompiledProject other = compile(c);
    const auto target = [](const char* id, TargetFormat format) {
      return TargetConfig{id, format, "out", AndroidPluralStyle::Icu, true};
    };
    const TargetConfig xliff = target("xliff", TargetFormat::XliffV1);
    const TargetConfig qt = target("qt", TargetFormat::QtTsId);
    const TargetConfig po = target("po", TargetFormat::GettextPo);
    const TargetConfig csv = target("csv", TargetFormat::Csv);
    const TargetConfig arb = target("arb", TargetFormat::FlutterArb);
    const TargetConfig chrome = target("chrome", TargetFormat::ChromeJson);
    const TargetConfig android = target("android", TargetFormat::AndroidXml);
    const TargetConfig rc = target("rc", TargetFormat::WindowsRc);
    const TargetConfig* targets[] = {&xliff, &qt, &po, &csv, &arb, &chrome, &android, &rc};
    const FlatEntryCache cache(compiled, targets);
    for (std::size_t l = 0; l < compiled.locales.size(); ++l) {
      for (const std::string_view separator : {".", "_"}) {
        for (const TargetConfig* reader : {&xliff, &arb}) {
          SCOPED_TRACE(std::string(c.name) + " locale " + std::to_string(l) + " '" + std::string(separator) + "' " +
                       reader->id);
          DiagnosticList shared_warnings;
          KeyedEntries shared;
          shared.build(compiled.locales.entry(l).second, *reader, separator, shared_warnings);
          DiagnosticList own_warnings;
          KeyedEntries own;
          own.build(other.locales.entry(l).second, *reader, separator, own_warnings);
          ASSERT_EQ(shared.flat.size(), own.flat.size());
          for (std::size_t i = 0; i < own.flat.size(); ++i) EXPECT_EQ(*shared.flat[i], *own.flat[i]);
          ASSERT_EQ(shared.by_key.size(), own.by_key.size());
          for (std::size_t k = 0; k < own.by_key.size(); ++k) {
            EXPECT_EQ(shared.by_key.entry(k), own.by_key.entry(k));
            const std::string_view key = own.by_key.entry(k).first;
            ASSERT_NE(shared.find(key), nullptr);
            EXPECT_EQ(*shared.find(key), *own.find(key));
            EXPECT_EQ(*shared.find(key, k), *own.find(key, k));
          }
          EXPECT_EQ(shared.find("no-such-key"), nullptr);
          EXPECT_EQ(shared_warnings.size(), own_warnings.size());
          for (std::size_t w = 0; w < own_warnings.size(); ++w) EXPECT_EQ(shared_warnings[w], own_warnings[w]);
          // A second target keying the same entries reads the same map.
          DiagnosticList again_warnings;
          KeyedEntries again;
          again.build(compiled.locales.entry(l).second, *reader, separator, again_warnings);
          EXPECT_EQ(again.by_key.begin(), shared.by_key.begin());
        }
      }
    }
    // The case where a key repeats was met: one key fewer than entries.
    DiagnosticList warnings;
    KeyedEntries underscore;
    underscore.build(other.locales.entry(0).second, arb, "_", warnings);
    if (c.format == SourceFormat::Fluent) {
      EXPECT_LT(underscore.by_key.size(), underscore.flat.size());
    }
  }
}

TEST(SharedFlattening, FreedOnceEveryTargetThatReadsItIsDone) {
  const CompiledProject compiled = compile(kCases[0]);
  const LocaleSources& en = compiled.locales.entry(0).second;
  const auto target = [](const char* id, TargetFormat format) {
    return TargetConfig{id, format, "out", AndroidPluralStyle::Icu, true};
  };
  const TargetConfig dot[] = {target("csv", TargetFormat::Csv), target("tsv", TargetFormat::Tsv),
                              target("yaml", TargetFormat::Yaml), target("toml", TargetFormat::Toml)};
  const TargetConfig underscore[] = {target("arb", TargetFormat::FlutterArb), target("chrome", TargetFormat::ChromeJson),
                                     target("android", TargetFormat::AndroidXml), target("rc", TargetFormat::WindowsRc)};
  const TargetConfig fluent = target("ftl", TargetFormat::Fluent);
  std::vector<const TargetConfig*> targets{&fluent};
  for (const TargetConfig& t : dot) targets.push_back(&t);
  for (const TargetConfig& t : underscore) targets.push_back(&t);
  FlatEntryCache cache(compiled, targets);
  cache.prepare();
  ASSERT_NE(FlatEntryCache::find(en, "."), nullptr);
  ASSERT_NE(FlatEntryCache::find(en, "_"), nullptr);
  // A target that never flattens reads nothing.
  cache.done(TargetFormat::Fluent);
  for (const TargetConfig& t : dot) cache.done(t.format);
  // The "_" entries lean on the "." ones: both stay while a "_" target is running.
  EXPECT_NE(FlatEntryCache::find(en, "."), nullptr);
  for (std::size_t i = 0; i + 1 < std::size(underscore); ++i) cache.done(underscore[i].format);
  EXPECT_NE(FlatEntryCache::find(en, "."), nullptr);
  EXPECT_NE(FlatEntryCache::find(en, "_"), nullptr);
  cache.done(underscore[std::size(underscore) - 1].format);
  EXPECT_EQ(FlatEntryCache::find(en, "_"), nullptr);
  EXPECT_EQ(FlatEntryCache::find(en, "."), nullptr);
  // A target that asks anyway resolves for itself.
  std::vector<Diagnostic> warnings;
  EXPECT_FALSE(flatten_fluent_attributes(en, dot[0], ".", warnings).empty());
}

// A locale resolved in slices side by side gives what one pass from the top gives: the same
// entries, reuse marks and warnings, each warning counted against its own entry, for slices that
// cut between a message's value and its attributes' neighbours, with and without a base.
TEST(SharedFlattening, SlicesGiveWhatOnePassGives) {
  constexpr std::size_t kWhole = std::size_t{1} << 40;
  for (const SharingCase& c : kCases) {
    const CompiledProject compiled = compile(c);
    for (std::size_t l = 0; l < compiled.locales.size(); ++l) {
      const LocaleSources& sources = compiled.locales.entry(l).second;
      const CachedLocaleEntries whole = flatten_for_sharing(sources, ".", nullptr, kWhole);
      const CachedLocaleEntries whole_underscore = flatten_for_sharing(sources, "_", &whole, kWhole);
      for (const std::size_t slice : {1, 2, 3, 5}) {
        SCOPED_TRACE(std::string(c.name) + " locale " + std::to_string(l) + " slice " + std::to_string(slice));
        const CachedLocaleEntries sliced = flatten_for_sharing(sources, ".", nullptr, slice);
        EXPECT_EQ(sliced.entries, whole.entries);
        EXPECT_EQ(sliced.first_entry, whole.first_entry);
        EXPECT_EQ(sliced.reuse, whole.reuse);
        EXPECT_EQ(sliced.first_warning, whole.first_warning);
        EXPECT_EQ(sliced.warnings, whole.warnings);
        const CachedLocaleEntries underscore = flatten_for_sharing(sources, "_", &whole, slice);
        EXPECT_EQ(underscore.entries, whole_underscore.entries);
        EXPECT_EQ(underscore.first_entry, whole_underscore.first_entry);
        EXPECT_EQ(underscore.reuse, whole_underscore.reuse);
        EXPECT_EQ(underscore.first_warning, whole_underscore.first_warning);
        EXPECT_EQ(underscore.warnings, whole_underscore.warnings);
      }
      if (l == 0) {
        EXPECT_FALSE(whole.warnings.empty()) << c.name;
      }
    }
  }
}

}  // namespace
}  // namespace lingrove
