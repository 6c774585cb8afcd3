#include "model/diagnostic.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

TEST(DiagnosticDisplay, FullAndMinimalForms) {
  Diagnostic d = Diagnostic::error(DiagnosticCode::BundleValidation,
                                   "duplicate message key 'greeting' in locale 'fr'");
  d.locale = "fr";
  d.message_id = "greeting";
  d.file = "locales/fr.ftl";
  d.line = 7;
  d.column = 1;
  EXPECT_EQ(d.display(),
            "error[E002][fr] (greeting): duplicate message key 'greeting' in locale 'fr' at locales/fr.ftl:7:1");

  Diagnostic w = Diagnostic::warning(DiagnosticCode::MissingLocaleMessage, "missing");
  w.target_id = "web";
  w.target_format = TargetFormat::IcuV1;
  w.locale = "de";
  EXPECT_EQ(w.display(), "warning[W013][target:web][de]: missing");

  EXPECT_EQ(Diagnostic::warning(DiagnosticCode::SyntaxError, "text").display(), "warning[E001]: text");
}

TEST(DiagnosticDisplay, PositionRules) {
  Diagnostic d = Diagnostic::error(DiagnosticCode::InvalidDeclaration, "m");
  d.line = 3;
  d.column = 4;
  EXPECT_EQ(d.display(), "error[W017]: m");  // no file: no position at all
  d.file = "a.mf2";
  d.line.reset();
  EXPECT_EQ(d.display(), "error[W017]: m at a.mf2");  // a column without a line is not shown
  d.line = 3;
  d.column.reset();
  EXPECT_EQ(d.display(), "error[W017]: m at a.mf2:3");
  d.locale = "";
  d.message_id = "k";
  d.target_id = "t";
  EXPECT_EQ(d.display(), "error[W017][target:t][] (k): m at a.mf2:3");
}

TEST(DiagnosticDisplay, InvalidPathBytesShowReplacementCharacter) {
  Diagnostic d = Diagnostic::warning(DiagnosticCode::SyntaxError, "m");
  d.file = std::filesystem::path(std::string("a\xff.ftl"));
  EXPECT_EQ(d.display(), "warning[E001]: m at a\xEF\xBF\xBD.ftl");
}

TEST(DiagnosticJson, CompactFormWithNulls) {
  Diagnostic d = Diagnostic::warning(DiagnosticCode::SyntaxError, "say \"hi\"\n");
  EXPECT_EQ(*diagnostic_to_json(d),
            "{\"severity\":\"warning\",\"code\":\"SyntaxError\",\"target_id\":null,\"target_format\":null,"
            "\"locale\":null,\"message_id\":null,\"file\":null,\"line\":null,\"column\":null,"
            "\"message\":\"say \\\"hi\\\"\\n\"}");
  d.target_id = "ios";
  d.target_format = TargetFormat::AppleXcstrings;
  d.file = "l/en.mf2";
  d.line = 2;
  d.column = 5;
  std::vector<Diagnostic> list = {d, d};
  const std::string one =
      "{\"severity\":\"warning\",\"code\":\"SyntaxError\",\"target_id\":\"ios\",\"target_format\":"
      "\"apple_xcstrings\",\"locale\":null,\"message_id\":null,\"file\":\"l/en.mf2\",\"line\":2,\"column\":5,"
      "\"message\":\"say \\\"hi\\\"\\n\"}";
  EXPECT_EQ(*diagnostics_to_json(list), "[" + one + "," + one + "]");
  EXPECT_EQ(*diagnostics_to_json({}), "[]");
}

TEST(DiagnosticJson, InvalidUtf8PathFails) {
  Diagnostic d = Diagnostic::warning(DiagnosticCode::SyntaxError, "m");
  d.file = std::filesystem::path(std::string("\xc3("));
  auto r = diagnostic_to_json(d);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), CoreErrorKind::Json);
}

TEST(DiagnosticCodes, DisplayCodesAndNamesInOrder) {
  const char* expected[] = {"E001", "E002", "W001", "W002", "W003", "W004", "W005", "W006", "W007", "W008",
                            "W009", "W010", "W011", "W012", "W013", "W014", "W015", "W016", "W017"};
  for (std::size_t i = 0; i < kDiagnosticCodeCount; ++i) {
    EXPECT_EQ(diagnostic_display_code(static_cast<DiagnosticCode>(i)), expected[i]);
  }
  EXPECT_EQ(diagnostic_code_name(DiagnosticCode::UnsupportedExactNumericSelector), "UnsupportedExactNumericSelector");
  EXPECT_EQ(diagnostic_code_name(DiagnosticCode::InvalidDeclaration), "InvalidDeclaration");
}

}  // namespace
}  // namespace lingrove
