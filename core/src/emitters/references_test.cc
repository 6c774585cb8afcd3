/*
 * Checks the visited path by itself and then reference resolution as a whole. Most tests build a
 * small locale, run one of its messages through a helper that sets up a fresh context, and compare
 * the resulting pattern and the warnings. They cover text joining, cycles, missing targets, term
 * arguments, stripped isolates and markup, literal decoding, and the two bounds that stop long
 * chains and wide fan-out.
 */
#include "emitters/references.h"

#include <gtest/gtest.h>

#include "emitters/test_projects.h"

namespace lingrove {
namespace {

using namespace test_projects;

PatternElement ref(std::string id, std::optional<std::string> attribute = std::nullopt) {
  return MessageReference{std::move(id), std::move(attribute)};
}

PatternElement term_ref(std::string id, std::optional<std::string> attribute = std::nullopt,
                        std::vector<std::pair<std::string, Expression>> arguments = {}) {
  TermReference reference{std::move(id), std::move(attribute), {}};
  // A repeated argument name keeps its last value.
  for (auto& [name, value] : arguments) reference.arguments.insert_or_assign(std::move(name), std::move(value));
  return reference;
}

struct Resolved {
  Pattern pattern;
  std::vector<Diagnostic> diagnostics;
};

// Resolves the value (or the named attribute) of message `id` the way flattening does.
Resolved resolve(const LocaleSources& sources, const std::string& id, TargetFormat format = TargetFormat::Csv,
                 std::optional<std::string> attribute = std::nullopt, std::string_view separator = ".") {
  Resolved out;
  // The id must exist in the sources, and the value or attribute asked for must be present, since
  // the results are dereferenced unchecked.
  const Message& message = *sources.messages.find(id);
  // The context holds only a view of the key, so the key is a local that lives through the call.
  // The separator changes the entry's key and not the names that references carry.
  const std::string key = attribute ? id + std::string(separator) + *attribute : id;
  ResolveContext context{sources, "out", "de", key, message, out.diagnostics, format};
  const Pattern& pattern = attribute ? *message.attributes.find(*attribute) : *message.value;
  out.pattern = resolve_message_pattern(pattern, context);
  return out;
}

// Names on the path compare as the joined texts "msg:id.attr" would, and popping a name forgets
// it even when another name on the path shares its hash bit.
TEST(VisitedPath, ComparesJoinedNames) {
  using Name = VisitedPath::Name;
  struct Case {
    Name held;
    Name probe;
    bool found;
  };
  // The first two rows put the dot in different places and still match. "ab" fails against "a"
  // with "b" on length, 2 to 3, and the last row fails because an empty attribute still adds its
  // dot, making "a." of "a".
  const Case cases[] = {
      {{false, "a.b", std::nullopt}, {false, "a", "b"}, true},
      {{false, "a", "b.c"}, {false, "a.b", "c"}, true},
      {{false, "a", "b"}, {false, "a", "b"}, true},
      {{false, "ab", std::nullopt}, {false, "a", "b"}, false},
      {{true, "a", std::nullopt}, {false, "a", std::nullopt}, false},
      {{false, "a", "b"}, {false, "a", "c"}, false},
      {{false, "a", std::nullopt}, {false, "a", ""}, false},
  };
  for (const Case& c : cases) {
    // Each pair is tried with the held name as the entry and then as the first pushed name, the
    // two places where names are compared without the hash filter.
    VisitedPath entry(c.held);
    EXPECT_EQ(entry.contains(c.probe), c.found) << c.held.id << " / " << c.probe.id;
    VisitedPath pushed;
    pushed.push(c.held);
    EXPECT_EQ(pushed.contains(c.probe), c.found) << c.held.id << " / " << c.probe.id;
    pushed.pop();
    EXPECT_FALSE(pushed.contains(c.held));
  }
  // A deep path: every name is found while held and none after its pop.
  std::vector<std::string> ids;
  // Of 200 names, 8 fit inline and 192 spill. All but the first go through a filter of 512 bits,
  // where some are very likely to share one.
  for (int i = 0; i < 200; ++i) ids.push_back("m" + std::to_string(i));
  VisitedPath path;
  for (const std::string& id : ids) path.push({false, id, std::nullopt});
  for (const std::string& id : ids) EXPECT_TRUE(path.contains({false, id, std::nullopt})) << id;
  // This name was not pushed, but its bit may be set by another, in which case the comparison of
  // hashes has to turn it down.
  EXPECT_FALSE(path.contains({false, "m200", std::nullopt}));
  // Counts down from 199 to 0 with an unsigned index. After each pop the name below must still be
  // found, which would fail if a pop cleared a bit that an earlier name had set.
  for (std::size_t i = ids.size(); i-- > 0;) {
    path.pop();
    EXPECT_FALSE(path.contains({false, ids[i], std::nullopt})) << ids[i];
    if (i > 0) {
      EXPECT_TRUE(path.contains({false, ids[i - 1], std::nullopt})) << ids[i - 1];
    }
  }
}

TEST(ResolveReferences, InlinesMessagesAndJoinsText) {
  const LocaleSources sources =
      locale("de", {message("a", Pattern{text("x "), ref("b"), text(" y")}), message("b", Pattern{text("hi")}),
                    message("twice", Pattern{ref("b"), text("-"), ref("b")})});
  Resolved a = resolve(sources, "a");
  EXPECT_EQ(a.pattern, Pattern{text("x hi y")});
  EXPECT_TRUE(a.diagnostics.empty());
  // The second reference to b comes after the first has been popped, so it is a repeat and not a
  // cycle.
  Resolved twice = resolve(sources, "twice");
  EXPECT_EQ(twice.pattern, Pattern{text("hi-hi")});
  EXPECT_TRUE(twice.diagnostics.empty());
}

TEST(ResolveReferences, CyclesAndDanglingReferencesFallBack) {
  const LocaleSources sources = locale(
      "de", {message("a", Pattern{ref("b")}), message("b", Pattern{ref("a")}),
             message("greeting", Pattern{text("Hi")}, {{"title", Pattern{ref("greeting", "title")}}}),
             message("dangling", Pattern{ref("missing"), text(" "), ref("missing", "title"), text(" "), ref("only")}),
             message("only", std::nullopt, {{"attr", Pattern{text("x")}}})},
      {term("brand", Pattern{term_ref("brand")})});

  // The entry is a; b is pushed and its reference back to a matches the entry, so the fallback
  // comes from inside b and names a.
  Resolved a = resolve(sources, "a");
  EXPECT_EQ(a.pattern, Pattern{text("{a}")});
  EXPECT_EQ(summaries(a.diagnostics), std::vector<std::string>{"W005 a: cyclic message reference to 'msg:a'"});
  EXPECT_EQ(a.diagnostics[0].file, std::filesystem::path("de.ftl"));
  EXPECT_EQ(a.diagnostics[0].line, 2u);  // after the term

  // With "." the key equals the joined name and the first self-reference is caught. With "_" the
  // key "greeting_title" doesn't match, so the attribute is inlined once and the same reference is
  // caught one level down. The text and the single warning come out alike.
  for (std::string_view separator : {".", "_"}) {
    Resolved title = resolve(sources, "greeting", TargetFormat::Csv, "title", separator);
    EXPECT_EQ(title.pattern, Pattern{text("{greeting}")});
    ASSERT_EQ(title.diagnostics.size(), 1u) << separator;
    EXPECT_EQ(title.diagnostics[0].message, "cyclic message reference to 'msg:greeting.title'");
  }

  // The message "only" exists but has no value, so it counts as unresolved just like the missing
  // one. The three fallbacks and the spaces join into one text.
  Resolved dangling = resolve(sources, "dangling");
  EXPECT_EQ(dangling.pattern, Pattern{text("{missing} {missing} {only}")});
  EXPECT_EQ(summaries(dangling.diagnostics),
            (std::vector<std::string>{"W004 dangling: unresolved message reference 'missing' in locale 'de'",
                                      "W004 dangling: unresolved message reference 'missing.title' in locale 'de'",
                                      "W004 dangling: unresolved message reference 'only' in locale 'de'"}));

  // Works on a copy so that the shared sources stay as they were.
  LocaleSources with_brand = sources;
  with_brand.messages.insert_or_assign("uses", message("uses", Pattern{term_ref("brand"), term_ref("nope", "x")}));
  Resolved brand = resolve(with_brand, "uses");
  // The term brand is found and pushed, and the reference inside it is the one that falls back.
  // The warnings follow the order of the elements.
  EXPECT_EQ(brand.pattern, Pattern{text("{-brand}{-nope}")});
  EXPECT_EQ(summaries(brand.diagnostics), (std::vector<std::string>{"W005 uses: cyclic term reference to '-brand'",
                                                                    "W002 uses: unresolved term reference '-nope'"}));
}

TEST(ResolveReferences, ParameterizedTermKeepsItsSelect) {
  const Pattern term_value{select(var_expr("case"), {variant("genitive", Pattern{text("Acmes")}),
                                                     default_variant("nominative", Pattern{text("Acme")})})};
  const LocaleSources sources =
      locale("de", {message("m", Pattern{term_ref("brand", std::nullopt, {{"case", str_expr("genitive")}})}),
                    message("attr", Pattern{term_ref("brand", "short")})},
             {term("brand", term_value, {{"short", Pattern{text("AC")}}})});
  Resolved m = resolve(sources, "m");
  // The argument asks for the genitive, yet the select comes through whole with both variants,
  // because resolution does not evaluate arguments.
  EXPECT_EQ(m.pattern, term_value);
  EXPECT_EQ(summaries(m.diagnostics),
            std::vector<std::string>{"W003 m: parameterized term reference '-brand' cannot be evaluated dynamically "
                                     "in CSV (.csv); using default term value"});
  EXPECT_EQ(resolve(sources, "attr").pattern, Pattern{text("AC")});
  // Fluent keeps term arguments meaningful, so it does not warn.
  EXPECT_TRUE(resolve(sources, "m", TargetFormat::Fluent).diagnostics.empty());
}

TEST(ResolveReferences, StripsIsolatesAndMarkupPerWalk) {
  const std::string fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
  const LocaleSources sources = locale(
      "de", {message("iso", Pattern{text("a" + fsi), var("x"), text(pdi + "b")}),
             message("variants", Pattern{select(var_expr("n"), {variant("one", Pattern{text(fsi + "1")}),
                                                                default_variant("other", Pattern{text(pdi)})})}),
             message("bold", Pattern{markup("b", MarkupKind::Open), text("here"), markup("b", MarkupKind::Close)})});
  Resolved iso = resolve(sources, "iso", TargetFormat::Yaml);
  // The variable between the two texts keeps them from joining. Both lose an isolate, but they
  // belong to one walk, so one warning is expected.
  EXPECT_EQ(iso.pattern, (Pattern{text("a"), var("x"), text("b")}));
  EXPECT_EQ(summaries(iso.diagnostics),
            std::vector<std::string>{"W011 iso: BiDi isolation marks are not supported by YAML (.yaml/.yml); "
                                     "stripping explicit isolate characters"});
  EXPECT_EQ(resolve(sources, "iso", TargetFormat::Fluent).pattern, sources.messages.find("iso")->value);
  // Each variant is a walk of its own and reports its own isolate, hence two.
  EXPECT_EQ(resolve(sources, "variants", TargetFormat::Yaml).diagnostics.size(), 2u);

  EXPECT_EQ(resolve(sources, "bold", TargetFormat::IcuV2).pattern, sources.messages.find("bold")->value);
  Resolved csv = resolve(sources, "bold");
  // The opening and closing tags both go, and the one warning names the tag once.
  EXPECT_EQ(csv.pattern, Pattern{text("here")});
  EXPECT_EQ(summaries(csv.diagnostics),
            std::vector<std::string>{"W016 bold: inline MF2 markup '{#b}' is not supported by CSV (.csv); "
                                     "stripping markup tags"});
}

// Fluent literals keep their escapes in the model: resolution is where they become text, for
// every target but Fluent. MessageFormat 2 literals are decoded by their parser already, so their
// backslashes are text.
TEST(ResolveReferences, DecodesFluentStringLiterals) {
  const std::string nbsp = "\xC2\xA0", fsi = "\xE2\x81\xA8";
  // Builds the same messages under either source format, so a difference between the results comes
  // from the format alone.
  const auto sources_in = [&](SourceFormat format) {
    return locale("de",
                  {message("q", Pattern{text("say "), StringLiteral{R"(\")"}, text("hi"), StringLiteral{R"(\")"}}),
                   message("nbsp", Pattern{text("a"), StringLiteral{R"(\u00A0)"}, text("b"), ref("inner")}),
                   message("inner", Pattern{StringLiteral{R"(\\ \u2068)"}}),
                   message("call", Pattern{call_el("NUMBER", {var_expr("n")}, {{"style", str_expr(R"(\u0070)")}}),
                                           select(str_expr(R"(\u0061)"),
                                                  {default_variant("a", Pattern{StringLiteral{R"(\U01F600)"}})})})},
                  {}, format);
  };
  const LocaleSources fluent = sources_in(SourceFormat::Fluent);
  // The escaped quote becomes a bare one but remains a literal element, so it is not merged into
  // the texts beside it.
  EXPECT_EQ(resolve(fluent, "q").pattern,
            (Pattern{text("say "), StringLiteral{"\""}, text("hi"), StringLiteral{"\""}}));
  // The decoded isolate is the author's own literal: kept, and no warning.
  const Resolved nbsp_entry = resolve(fluent, "nbsp", TargetFormat::Yaml);
  EXPECT_EQ(nbsp_entry.pattern, (Pattern{text("a"), StringLiteral{nbsp}, text("b"), StringLiteral{"\\ " + fsi}}));
  EXPECT_TRUE(nbsp_entry.diagnostics.empty());
  EXPECT_EQ(resolve(fluent, "call").pattern,
            (Pattern{call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("p")}}),
                     select(str_expr("a"), {default_variant("a", Pattern{StringLiteral{"\xF0\x9F\x98\x80"}})})}));
  // A Fluent target writes the literal back as it was written.
  EXPECT_EQ(resolve(fluent, "q", TargetFormat::Fluent).pattern, fluent.messages.find("q")->value);

  const LocaleSources mf2 = sources_in(SourceFormat::IcuV2);
  for (const char* id : {"q", "call"}) EXPECT_EQ(resolve(mf2, id).pattern, mf2.messages.find(id)->value) << id;
  // The literal inlined from "inner" keeps its backslashes as well, so the source format governs
  // nested walks too.
  EXPECT_EQ(resolve(mf2, "nbsp").pattern,
            (Pattern{text("a"), StringLiteral{R"(\u00A0)"}, text("b"), StringLiteral{R"(\\ \u2068)"}}));
}

TEST(ResolveReferences, LongChainsStopAtTheDepthBound) {
  std::vector<Message> chain;
  // Far more links than the bound allows, so following them all would mean 100000 nested walks.
  const int length = 100000;
  for (int i = 0; i < length; ++i) {
    Pattern value{text("x")};
    if (i + 1 < length) value.push_back(ref("a" + std::to_string(i + 1)));
    chain.push_back(message("a" + std::to_string(i), std::move(value)));
  }
  const LocaleSources sources = locale("de", std::move(chain));
  Resolved r = resolve(sources, "a0");
  ASSERT_EQ(r.pattern.size(), 1u);
  // The entry a0 gives one x at depth 0 and a1 to a64 give 64 more, 65 in all. At depth 64 the
  // reference to a65 is refused and stays as "{a65}", joined to the same text.
  const std::string expected = std::string(kMaxReferenceDepth + 1, 'x') + "{a" + std::to_string(kMaxReferenceDepth + 1) + "}";
  EXPECT_EQ(r.pattern[0].as<Text>().value, expected);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].code, DiagnosticCode::CyclicReference);
  // The bound is hit while a64 is being walked, but the warning belongs to the entry.
  EXPECT_EQ(r.diagnostics[0].message_id, "a0");
}

TEST(ResolveReferences, ExponentialFanOutStopsAtTheSizeBound) {
  // a_i = {a_i+1}{a_i+1}: 2^40 elements if expanded fully.
  std::vector<Message> messages;
  for (int i = 0; i < 40; ++i) {
    const std::string next = "a" + std::to_string(i + 1);
    // The variable between the references keeps the leaf texts from joining, so the number of
    // elements really grows.
    messages.push_back(message("a" + std::to_string(i), Pattern{ref(next), var("v"), ref(next)}));
  }
  messages.push_back(message("a40", Pattern{text("leaf")}));
  const LocaleSources sources = locale("de", std::move(messages));
  Resolved r = resolve(sources, "a0");
  // The bound is tested before each reference, so levels still open when it is reached add their
  // variable and fallback text afterwards; the 64 leaves room for them. The lower limit shows that
  // expansion did not stop long before the bound.
  EXPECT_LE(r.pattern.size(), kMaxInlinedElements + 64);
  EXPECT_GT(r.pattern.size(), kMaxInlinedElements / 4);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].code, DiagnosticCode::CyclicReference);
  // Both bounds share one diagnostic code, so the element limit in the text tells which one was
  // hit. A chain of 40 levels stays below the depth bound of 64.
  EXPECT_NE(r.diagnostics[0].message.find(std::to_string(kMaxInlinedElements)), std::string::npos);
}

}  // namespace
}  // namespace lingrove
