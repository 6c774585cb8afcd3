#include "emitters/web/next_intl.h"

#include <gtest/gtest.h>

#include "emitters/web/web_test_support.h"

namespace lingrove {
namespace {

using namespace web_test;

// The root members after "$comment", one per line as written.
std::string members(const Emitted& e) {
  const std::string file = e.file("en.json");
  const std::size_t start = file.find("DO NOT EDIT\"");
  return start == std::string::npos ? file : file.substr(start + 12);
}

TEST(NextIntl, KeyPlacementAndItsCollisions) {
  const auto keys = [](std::vector<std::string> ids) {
    std::vector<Message> messages;
    for (const std::string& id : ids) messages.push_back(message(id, Pattern{text(id)}));
    return emit_format(TargetFormat::NextIntl, english(std::move(messages)));
  };
  Emitted e = keys({"a", "a.b"});
  EXPECT_EQ(members(e), ",\n  \"a\": \"a\",\n  \"a_b\": \"a.b\"\n}\n");
  EXPECT_EQ(e.warnings, (std::vector<std::string>{"W006 a.b: key 'a.b' collides with leaf message 'a' in next-intl; "
                                                  "flattened without dots as 'a_b'"}));
  e = keys({"a.b", "a"});
  EXPECT_EQ(members(e), ",\n  \"a\": {\n    \"b\": \"a.b\"\n  },\n  \"a_value\": \"a\"\n}\n");
  EXPECT_EQ(e.warnings, (std::vector<std::string>{
                            "W006 a: key 'a' collides with a next-intl namespace object; emitted as 'a_value'"}));
  EXPECT_EQ(members(keys({"x.a", "x.a.b"})), ",\n  \"x\": {\n    \"a\": \"x.a\",\n    \"a_b\": \"x.a.b\"\n  }\n}\n");
  EXPECT_EQ(members(keys({"$comment.x"})), ",\n  \"$comment_x\": \"$comment.x\"\n}\n");
  EXPECT_EQ(members(keys({"auth.login.title"})),
            ",\n  \"auth\": {\n    \"login\": {\n      \"title\": \"auth.login.title\"\n    }\n  }\n}\n");
}

// Each text is written where the file's texts are kept, escaped there in place, and placed under
// its key or a renamed one: the texts beside it, before and after, stay as they were.
TEST(NextIntl, EscapedTextsKeepTheirPlaceThroughCollisions) {
  std::vector<Message> messages;
  for (const auto& [id, value] : std::initializer_list<std::pair<std::string, std::string>>{
           {"a", "it's {a}"}, {"a.b", "<b> and 'q'"}, {"c.d", "plain"}, {"c", "{c}'"}, {"e", "last"}}) {
    messages.push_back(message(id, Pattern{text(value)}));
  }
  const Emitted e = emit_format(TargetFormat::NextIntl, english(std::move(messages)));
  EXPECT_EQ(members(e),
            ",\n  \"a\": \"it''s '{'a'}'\",\n  \"a_b\": \"'<'b> and ''q''\",\n  \"c\": {\n    \"d\": \"plain\"\n  },\n"
            "  \"c_value\": \"'{'c'}'''\",\n  \"e\": \"last\"\n}\n");
  EXPECT_EQ(e.warnings.size(), 2u);
}

TEST(NextIntl, IcuTextOfEveryElement) {
  const std::pair<Pattern, std::string> cases[] = {
      {plural("count", {variant("one", {var("count"), text(" item")}), default_variant("other", {var("count"), text(" items")})}),
       "{count, plural, one {{count} item} other {{count} items}}"},
      {plural("n", {variant("0", {text("none")}), variant("one", {text("one")}), default_variant("other", {text("# of")})}),
       "{n, plural, =0 {none} one {one} other {'#' of}}"},
      {plural("g", {variant("male", {text("he")}), variant("female", {text("she")}), default_variant("neutral", {text("they")})}),
       "{g, select, male {he} female {she} other {they}}"},
      {{text("It's {free}")}, "It''s '{'free'}'"},
      // Apostrophes with nothing else to quote, at the top level and in plural branches, where
      // "#" must be quoted as well.
      {{text("'It's' ''")}, "''It''s'' ''''"},
      {{text("a'"), var("x"), text("'b")}, "a''{x}''b"},
      {plural("n", {variant("one", {text("it's")}), default_variant("other", {text("it's #")})}),
       "{n, plural, one {it''s} other {it''s '#'}}"},
      {plural("g", {variant("a", {text("it's #")}), default_variant("b", {text("'<'")})}),
       "{g, select, a {it''s #} other {'''<'''}}"},
      {{text("a <b>"), StringLiteral{"{"}, text("c")}, "a '<'b>'{'c"},
      // Neighbouring literals are escaped as one run, whatever pieces it came in.
      {{text("It's "), StringLiteral{"{"}, text("free}")}, "It''s '{'free'}'"},
      {{text("it'"), StringLiteral{"s"}, text(" '")}, "it''s ''"},
      {plural("n", {default_variant("other", {var("n"), text(" it'"), text("s #")})}), "{n, plural, other {{n} it''s '#'}}"},
      {{markup("b", MarkupKind::Open), text("text"), markup("b", MarkupKind::Close), markup("br", MarkupKind::Standalone)},
       "<b>text</b><br/>"},
      {{call_el("NUMBER", {var_expr("n")})}, "{n, number}"},
      {{call_el("DATETIME", {var_expr("d")})}, "{d, date}"},
      // A key written once: later variants of a key already written are left out.
      {plural("n", {variant("1", {text("a")}), variant("one", {text("b")}), variant("1", {text("c")}),
                    variant("one", {text("d")}), variant("two", {text("e")}), default_variant("other", {text("f")})}),
       "{n, plural, =1 {a} one {b} two {e} other {f}}"},
      {plural("g", {variant("male", {text("he")}), variant("other", {text("x")}), default_variant("neutral", {text("they")})}),
       "{g, select, male {he} other {x}}"},
      // A number key and a word spelled like it are one key.
      {plural("g", {variant("1", {text("a")}), variant("=1", {text("b")}), default_variant("other", {text("c")})}),
       "{g, select, =1 {a} other {c}}"},
      {plural("g", {variant("=1", {text("b")}), variant("1", {text("a")}), default_variant("other", {text("c")})}),
       "{g, select, =1 {b} other {c}}"},
  };
  for (const auto& [pattern, want] : cases) {
    std::vector<Diagnostic> diagnostics;
    const FlatEntry entry = test_patterns::entry("k");
    EXPECT_EQ(render_next_intl_message(pattern, entry, "en", target(TargetFormat::NextIntl), diagnostics), want);
    EXPECT_TRUE(diagnostics.empty()) << want;
  }
}

TEST(NextIntl, SanitisedNamesAndSimplifiedFunctionsWarnEachTime) {
  const Emitted e = emit_format(
      TargetFormat::NextIntl,
      english({message("k", Pattern{var("first-name"), var("first-name"),
                                    call_el("NUMBER", {var_expr("n")}, {{"style", str_expr("percent")}}),
                                    call_el("UPPER", {var_expr("u")}),
                                    markup("a", MarkupKind::Open, {{"href", str_expr("x")}})})}));
  EXPECT_NE(e.file("en.json").find("\"k\": \"{first_name}{first_name}{n, number}{u}<a>\""), std::string::npos);
  EXPECT_EQ(e.warnings,
            (std::vector<std::string>{
                "W010 k: variable 'first-name' in 'k' contains characters unsupported by next-intl; sanitized to 'first_name'",
                "W010 k: variable 'first-name' in 'k' contains characters unsupported by next-intl; sanitized to 'first_name'",
                "W010 k: NUMBER() options in 'k' are simplified to '{n, number}' in next-intl",
                "W010 k: custom function 'UPPER()' in 'k' is unsupported in next-intl; emitted as '{u}'",
                "W016 k: markup options on '{#a}' in 'k' are omitted in next-intl rich-text tags"}));
}

}  // namespace
}  // namespace lingrove
