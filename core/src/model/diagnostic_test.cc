#include "model/diagnostic.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>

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


// The compact list gives back every diagnostic exactly as it was pushed, in its display and JSON
// forms too, whatever the message does with its id.
TEST(DiagnosticList, KeepsEveryFieldAndText) {
  const auto make = [](Severity severity, DiagnosticCode code, std::string message,
                       std::optional<std::string> id) {
    Diagnostic d = Diagnostic::make(severity, code, std::move(message));
    d.message_id = std::move(id);
    return d;
  };
  std::vector<Diagnostic> cases = {
      make(Severity::Warning, DiagnosticCode::LossyFunctionCall, "function in 'a-b' lossy in X", "a-b"),
      make(Severity::Warning, DiagnosticCode::LossyFunctionCall, "function in 'c-d' lossy in X", "c-d"),
      make(Severity::Warning, DiagnosticCode::FlattenedAttribute, "k.t of 'k' flattened as 'k_t'", "k"),
      make(Severity::Warning, DiagnosticCode::UnsupportedComment, "aaa", "aa"),   // overlapping occurrences
      make(Severity::Warning, DiagnosticCode::UnsupportedComment, "aa", "aa"),    // the whole message
      make(Severity::Warning, DiagnosticCode::UnsupportedComment, "", "aa"),      // empty message
      make(Severity::Warning, DiagnosticCode::UnsupportedComment, "x '' y", ""),  // empty id
      make(Severity::Error, DiagnosticCode::SyntaxError, "x 'k' y", std::nullopt),
      make(Severity::Warning, DiagnosticCode::UnsupportedComment, std::string("n\0ul\0\0\0\0", 9),
           std::string("\0", 1)),
      make(Severity::Warning, DiagnosticCode::UnsupportedComment, std::string("n\0ul\0\0\0\0", 9), "ul"),
      make(Severity::Error, DiagnosticCode::InvalidDeclaration, "é in 'é'", "é"),
      // A run of one code whose texts hold each other's ids.
      make(Severity::Warning, DiagnosticCode::NestedSelector, "in 'k' of k2", "k2"),
      make(Severity::Warning, DiagnosticCode::NestedSelector, "in 'k' of k2", "k"),
      make(Severity::Warning, DiagnosticCode::NestedSelector, "in 'k' of k", "k"),
      make(Severity::Warning, DiagnosticCode::NestedSelector, "in 'k' of k", "k2"),
  };
  cases[0].target_id = "web";
  cases[0].target_format = TargetFormat::IcuV1;
  cases[0].locale = "fr";
  cases[0].file = "locales/fr.mf2";
  cases[0].line = 3;
  cases[0].column = 1;
  cases[1].target_id = "web";
  cases[1].target_format = TargetFormat::IcuV1;
  cases[1].locale = "";
  cases[1].file = "locales/de.mf2";
  cases[1].line = 5;  // a line without a column
  cases[2].target_format = TargetFormat::Csv;  // a format without a target id
  cases[2].column = 9;                         // a column without a line
  cases[2].file = std::filesystem::path(std::string("bad\xff.ftl"));
  cases[3].target_id = "t";  // a target id without a format
  cases[3].file = "a.ftl";
  cases[3].line = std::uint64_t{1} << 40;  // positions past 32 bits
  cases[3].column = 7;
  cases[4].file = "a.ftl";
  cases[4].line = 2;
  cases[4].column = std::uint64_t{1} << 33;

  DiagnosticList list;
  for (const Diagnostic& d : cases) list.push_back(d);
  list.append(cases);  // the same again, now found in the list's tables
  ASSERT_EQ(list.size(), 2 * cases.size());
  EXPECT_EQ(list.error_count(), 4u);
  EXPECT_EQ(list.warning_count(), 2 * cases.size() - 4);
  const DiagnosticList copy = list;
  DiagnosticList grown = copy;
  grown.push_back(cases[0]);  // a copy interns into its own tables
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Diagnostic& d = cases[i % cases.size()];
    for (const DiagnosticList* l : std::initializer_list<const DiagnosticList*>{&list, &copy, &grown}) {
      EXPECT_EQ((*l)[i], d) << i;
      EXPECT_EQ(l->severity(i), d.severity);
      std::string display;
      l->append_display(i, display);
      EXPECT_EQ(display, d.display()) << i;
      std::string json;
      const Result<void> written = l->append_json(i, json);
      const Result<std::string> expected = diagnostic_to_json(d);
      ASSERT_EQ(written.ok(), expected.ok()) << i;
      if (expected.ok()) {
        EXPECT_EQ(json, *expected) << i;
      }
    }
  }
  EXPECT_EQ(grown[grown.size() - 1], cases[0]);

  // The same pushed by their fields, each message in two pieces, interleaved with whole ones.
  DiagnosticList by_fields;
  for (const Diagnostic& d : cases) {
    DiagnosticFields f;
    f.severity = d.severity;
    f.code = d.code;
    f.target_id = d.target_id ? &*d.target_id : nullptr;
    f.target_format = d.target_format;
    f.locale = d.locale;
    f.message_id = d.message_id;
    f.file = d.file ? &*d.file : nullptr;
    f.line = d.line;
    f.column = d.column;
    const std::string_view text = d.message;
    by_fields.push(f, {text.substr(0, text.size() / 2), text.substr(text.size() / 2)});
    by_fields.push_back(d);
  }
  ASSERT_EQ(by_fields.size(), 2 * cases.size());
  for (std::size_t i = 0; i < by_fields.size(); ++i) EXPECT_EQ(by_fields[i], cases[i / 2]) << i;
  EXPECT_FALSE(list == cases);  // half of it
  std::vector<Diagnostic> twice = cases;
  twice.insert(twice.end(), cases.begin(), cases.end());
  EXPECT_TRUE(copy == twice);
}

// A message given in pieces is kept as the pieces joined wherever they are cut: across the id,
// at its ends, in empty pieces, and when the text of the kind's last warning nearly matches.
TEST(DiagnosticList, MessagePiecesCutAnywhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"function in 'a-b' lossy", "a-b"},
      {"function in 'c-d' lossy", "c-d"},    // the last one's text with another id
      {"function in 'c-d' lossz", "c-d"},    // one literal byte differs
      {"function in 'c-dd' lossy", "c-dd"},  // a longer id
      {"function in 'c-d' lossy", "c-dd"},   // an id the text does not hold
      {"a-b a-b", "a-b"},                    // two holes
      {"c-dc-d", "c-d"},                     // holes side by side, at both ends
      {"c-dc-d", "c-e"},
      {"aaa", "aa"},                         // overlapping occurrences
      {"x '' y", ""},                        // an empty id
      {"", "k"},
  };
  DiagnosticList list;
  std::vector<Diagnostic> expected;
  for (const auto& [message, id] : cases) {
    for (std::size_t i = 0; i <= message.size(); ++i) {
      for (std::size_t j = i; j <= message.size(); ++j) {
        DiagnosticFields f;
        f.code = DiagnosticCode::LossyFunctionCall;
        f.message_id = id;
        const std::string_view text = message;
        list.push(f, {text.substr(0, i), text.substr(i, j - i), std::string_view(), text.substr(j)});
        Diagnostic d = Diagnostic::warning(DiagnosticCode::LossyFunctionCall, message);
        d.message_id = id;
        expected.push_back(std::move(d));
      }
    }
  }
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], expected[i]) << i;
}

// Messages pushed as pieces the way emitters give them: the same pieces around a new id (the id as
// the fields' own view or as a copy), a literal piece changed at the same size, more or fewer
// pieces, texts that quote more than the id (each one new), a piece holding the id inside it, more
// pieces than a shape keeps, and a message without an id after texts cut around one. Every record
// reads back as pushed, in the list, in a copy and appended after another list's records.
TEST(DiagnosticList, PushedPiecesReadBackAsPushed) {
  struct Push {
    DiagnosticCode code;
    std::optional<std::string> id;
    // "@" stands for the id, passed as the fields' own view; "@+x" for the id followed by x, and
    // "x+@" for x followed by it, in one piece.
    std::vector<std::string> pieces;
  };
  const auto W010 = DiagnosticCode::LossyFunctionCall;
  const auto W006 = DiagnosticCode::FlattenedAttribute;
  const std::vector<Push> pushes = {
      {W010, "a.b", {"function in '", "@", "' is lossy"}},
      {W010, "c.d", {"function in '", "@", "' is lossy"}},
      {W010, "c.d", {"function in '", "c.d", "' is lossy"}},  // the id as a copy
      {W010, "e.f", {"function in '", "@", "' is lousy"}},     // a literal changed, same size
      {W010, "e.f", {"function in '", "@", "' is lossy", ""}},
      {W010, "e.f", {"function in '", "@", "' is lossy"}},
      {W010, "gg", {"function in '", "@", "' is lossy"}},  // the same pieces, another id size
      {W010, "", {"function in '", "@", "' is lossy"}},    // an empty id
      {W010, "h", {"function in '", "@", "' is lossy"}},
      {W010, "h", {"function in 'h' is lossy"}},
      {W010, "i", {"function in 'i", "' is lossy"}},  // the id inside a piece
      {W010, "j", {"function in 'j", "' is lossy"}},
      {W010, std::nullopt, {"function in '", "", "' is lossy"}},  // no id: nothing goes back in
      {W010, std::nullopt, {"function in '' is lossy"}},
      {W010, "k", {"function in '", "@", "' is lossy"}},
      {W006, "x.y", {"key '", "@", "' collides with leaf '", "x", "'; flattened as '", "x_y", "'"}},
      {W006, "x.z", {"key '", "@", "' collides with leaf '", "x", "'; flattened as '", "x_z", "'"}},
      {W006, "w.z", {"key '", "@", "' collides with leaf '", "w", "'; flattened as '", "w_z", "'"}},
      {W006, "x.y", {"key '", "@", "' collides with leaf '", "x", "'; flattened as '", "x_y", "'"}},
      // Texts that each quote more than their id, then one of them again, twice.
      {W006, "s.t", {"key '", "@", "' collides with leaf '", "s", "'; flattened as '", "s_t", "'"}},
      {W006, "u.t", {"key '", "@", "' collides with leaf '", "u", "'; flattened as '", "u_t", "'"}},
      {W006, "u.t", {"key '", "@", "' collides with leaf '", "u", "'; flattened as '", "u_t", "'"}},
      {W006, "u.t", {"key '", "@", "' collides with leaf '", "u", "'; flattened as '", "u_t", "'"}},
      {W006, "v.t", {"key '", "@", "' collides with leaf '", "v", "'; flattened as '", "v_t", "'"}},
      {W006, "x.y", {"key '", "@", "' collides with leaf '", "x", "'; flattened as '", "x_y", "'"}},
      {W006, "q", {"@", "@", "-", "@", "-", "@", "-", "@", "-", "@"}},  // more pieces than a shape keeps
      {W006, "r", {"@", "@", "-", "@", "-", "@", "-", "@", "-", "@"}},
      {W006, "a", {"attribute '", "@", ".", "title", "' flattened as '", "@+.title", "'"}},
      {W006, "bb", {"attribute '", "@", ".", "title", "' flattened as '", "@+.title", "'"}},
      {W006, "bb", {"attribute '", "@", ".", "title", "' flattened as '", "@+.titlf", "'"}},
      {W006, "c", {"attribute '", "@", ".", "title", "' flattened as '", "@+.title", "'"}},
      {W006, "c", {"attribute '", "@", ".", "label", "' flattened as '", "@+.label", "'"}},
      {W006, "dd", {"attribute '", "@", ".", "label", "' flattened as '", "@+.label", "'"}},
      {W006, "dd", {"attribute '", "@", ".", "label", "' flattened as 'x", "@+.label", "'"}},
      {W006, "ee", {"attribute '", "@", ".", "label", "' flattened as '", "@+.label", "'"}},
      {W006, "f", {"attribute 'f.label' flattened as '", "f+@", "'"}},  // the id at a piece's end
      {W006, "g", {"attribute 'g.label' flattened as '", "g+@", "'"}},
      {W006, "h", {"attribute 'h.label' flattened as '", "h+@", "'"}},
      {W006, "", {"attribute '", "@", ".", "label", "' flattened as '", "@+.label", "'"}},
      {W006, std::nullopt, {"attribute '", "", ".", "label", "' flattened as '", ".label", "'"}},
      {W006, "ii", {"attribute '", "@", ".", "label", "' flattened as '", "@+.label", "'"}},
      {W010, "m", {"function in '", "@", "' is lossy"}},
      {W010, "m", {"", "function in '", "@", "' is lossy"}},
      {W010, "n", {"", "function in '", "@", "' is lossy"}},
  };
  DiagnosticList list;
  std::vector<Diagnostic> expected;
  for (std::size_t n = 0; n < pushes.size(); ++n) {
    const Push& push = pushes[n];
    DiagnosticFields f;
    f.code = push.code;
    if (push.id) f.message_id = std::string_view(*push.id);
    f.line = n + 1;
    std::vector<std::string_view> views;
    std::string message;
    std::vector<std::string> joined;
    joined.reserve(push.pieces.size());
    for (const std::string& piece : push.pieces) {
      if (piece == "@") {
        views.push_back(*f.message_id);
      } else if (piece.starts_with("@+")) {
        views.push_back(joined.emplace_back(*push.id + piece.substr(2)));
      } else if (piece.ends_with("+@")) {
        views.push_back(joined.emplace_back(piece.substr(0, piece.size() - 2) + *push.id));
      } else {
        views.push_back(piece);
      }
      message += views.back();
    }
    // The pieces as an initializer list of up to ten views, the unused ones left out.
    const std::size_t count = views.size();
    views.resize(10);
    const auto& v = views;
    switch (count) {
      case 1: list.push(f, {v[0]}); break;
      case 2: list.push(f, {v[0], v[1]}); break;
      case 3: list.push(f, {v[0], v[1], v[2]}); break;
      case 4: list.push(f, {v[0], v[1], v[2], v[3]}); break;
      case 7: list.push(f, {v[0], v[1], v[2], v[3], v[4], v[5], v[6]}); break;
      case 10: list.push(f, {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]}); break;
      default: FAIL() << count;
    }
    expected.push_back(make_diagnostic(f, message));
  }
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
  const DiagnosticList copy = list;
  EXPECT_TRUE(copy == expected);
  DiagnosticList joined;
  joined.append(std::span(expected).last(3));
  joined.append(list);
  std::vector<Diagnostic> both(expected.end() - 3, expected.end());
  both.insert(both.end(), expected.begin(), expected.end());
  EXPECT_TRUE(joined == both);
}

// A warning without a message id whose text is that of an earlier one cut around its id, with
// the id left out: it reads back as pushed, whether pushed whole, in pieces or as a Diagnostic.
TEST(DiagnosticList, TextWithoutItsIdIsNotCutAroundOne) {
  DiagnosticList list;
  std::vector<Diagnostic> expected;
  DiagnosticFields f;
  f.code = DiagnosticCode::UnsupportedComment;
  f.message_id = "key";
  list.push(f, {"comment on 'key' dropped"});
  expected.push_back(make_diagnostic(f, "comment on 'key' dropped"));
  f.message_id.reset();
  list.push(f, {"comment on '' dropped"});
  list.push(f, {"comment on '", "' dropped"});
  expected.push_back(make_diagnostic(f, "comment on '' dropped"));
  expected.push_back(make_diagnostic(f, "comment on '' dropped"));
  Diagnostic d = Diagnostic::warning(DiagnosticCode::UnsupportedComment, "comment on '' dropped");
  list.push_back(d);
  expected.push_back(d);
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
}

// Lists long enough to fill many of the blocks records and ids are kept in, with new ids, ids
// repeated by the next record, ids seen long before, and an id longer than a whole block.
TEST(DiagnosticList, LongListsKeepEveryRecord) {
  std::vector<Diagnostic> pushed;
  const std::string long_id(100'000, 'k');
  for (std::size_t i = 0; i < 40'000; ++i) {
    // The second locale warns about the first one's keys again.
    const std::size_t n = i % 20'000;
    const std::string id = i == 30'000 ? long_id : "screen" + std::to_string(n / 2) + "-item" + std::to_string(n);
    Diagnostic d = Diagnostic::warning(i % 3 == 0 ? DiagnosticCode::LossyFunctionCall : DiagnosticCode::UnsupportedComment,
                                       "in '" + id + "' of " + std::to_string(i % 5));
    d.message_id = id;
    d.target_id = "web";
    d.locale = i < 20'000 ? "en" : "fr";
    d.file = i < 20'000 ? "locales/en.mf2" : "locales/fr.mf2";
    d.line = i + 1;
    d.column = 1;
    pushed.push_back(d);
    if (i % 7 == 0) pushed.push_back(std::move(d));  // the same entry again
  }
  pushed[12'345].severity = Severity::Error;
  DiagnosticList list;
  list.append(pushed);
  ASSERT_EQ(list.size(), pushed.size());
  EXPECT_EQ(list.error_count(), 1u);
  EXPECT_TRUE(list == pushed);
  const DiagnosticList copy = list;
  EXPECT_TRUE(copy == pushed);

  // Lists joined: one list's tables mapped onto the other's, whose own entries differ.
  std::vector<Diagnostic> twice(pushed.begin(), pushed.begin() + 5);
  DiagnosticList joined;
  joined.append(std::span(pushed).first(5));
  joined.append(list);
  twice.insert(twice.end(), pushed.begin(), pushed.end());
  EXPECT_TRUE(joined == twice);
  joined.append(joined);
  const std::vector<Diagnostic> once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_TRUE(joined == twice);
  EXPECT_EQ(joined.error_count(), 2u);
}

// A list that stores its ids without looking them up keeps the same records, whether it is filled
// by pushes or appends, appended to itself, or handed to an indexed list by copy or by move, after
// which the indexed list finds those ids again.
TEST(DiagnosticList, UnindexedIdsKeepEveryRecord) {
  std::vector<Diagnostic> pushed;
  for (std::size_t i = 0; i < 6'000; ++i) {
    // Ids repeated by the next record, by the one after it, and long after.
    const std::size_t n = i % 2'500;
    const std::string id = "screen" + std::to_string(n / 3) + "-item" + std::to_string(n % 3 == 2 ? n - 1 : n);
    Diagnostic d = Diagnostic::warning(i % 2 == 0 ? DiagnosticCode::LossyFunctionCall : DiagnosticCode::FlattenedAttribute,
                                       "in '" + id + "' of " + std::to_string(i % 4));
    d.message_id = id;
    d.target_id = "web";
    d.locale = i < 3'000 ? "en" : "fr";
    pushed.push_back(std::move(d));
  }
  const auto twice = [](const std::vector<Diagnostic>& first, const std::vector<Diagnostic>& second) {
    std::vector<Diagnostic> out = first;
    out.insert(out.end(), second.begin(), second.end());
    return out;
  };
  const std::span<const Diagnostic> half = std::span(pushed).first(3'000);
  const std::vector<Diagnostic> first_half(half.begin(), half.end());

  DiagnosticList unindexed = DiagnosticList::with_unindexed_ids();
  unindexed.append(pushed);
  EXPECT_TRUE(unindexed == pushed);

  // Into an indexed list that holds some of the ids already, by copy.
  DiagnosticList indexed;
  indexed.append(half);
  indexed.append(unindexed);
  EXPECT_TRUE(indexed == twice(first_half, pushed));

  // By move into an empty indexed list, which then looks the ids up for what comes after.
  DiagnosticList moved_into;
  DiagnosticList moved = unindexed;
  moved_into.append(std::move(moved));
  moved_into.append(half);
  moved_into.append(unindexed);
  EXPECT_TRUE(moved_into == twice(twice(pushed, first_half), pushed));

  // An indexed list appended to an unindexed one, and an unindexed one to itself.
  DiagnosticList target = DiagnosticList::with_unindexed_ids();
  target.append(half);
  target.append(indexed);
  target.append(target);
  const std::vector<Diagnostic> once = twice(first_half, twice(first_half, pushed));
  EXPECT_TRUE(target == twice(once, once));
}

// Ids, literal pieces, locales, targets and files that differ from the one pushed before in a single
// byte, at every place of every size up to 40 bytes: each is told apart from the last one (which
// the list tries first) and from those it holds, and reads back as pushed.
TEST(DiagnosticList, TextsOneByteApartStayApart) {
  DiagnosticList list;
  DiagnosticList unindexed = DiagnosticList::with_unindexed_ids();
  std::vector<Diagnostic> expected;
  const std::string target_id = "target";
  for (std::size_t size = 1; size <= 40; ++size) {
    const std::string base(size, 'a');
    for (std::size_t at = 0; at <= size; ++at) {
      // At `size` the base itself; otherwise the base with one byte changed.
      std::string other = base;
      if (at < size) other[at] = 'b';
      for (const std::string* text : std::array<const std::string*, 3>{&base, &other, &base}) {
        const std::string target = target_id + *text;
        const std::filesystem::path file = "dir/" + *text;
        const SharedPath shared = file;
        DiagnosticFields f;
        f.code = DiagnosticCode::LossyFunctionCall;
        f.target_id = &target;
        f.locale = std::string_view(*text);
        f.message_id = std::string_view(*text);
        f.set_file(shared);
        f.line = size;
        list.push(f, {"call in '", *f.message_id, "' is ", *text});
        unindexed.push(f, {"call in '", *f.message_id, "' is ", *text});
        f.code = DiagnosticCode::UnsupportedComment;
        list.push(f, {"comment on '", base, "' and '", *text, "'"});
        unindexed.push(f, {"comment on '", base, "' and '", *text, "'"});
        expected.push_back(make_diagnostic(f, "comment on '" + base + "' and '" + *text + "'"));
        expected.back().code = DiagnosticCode::LossyFunctionCall;
        expected.back().message = "call in '" + *text + "' is " + *text;
        expected.push_back(make_diagnostic(f, "comment on '" + base + "' and '" + *text + "'"));
      }
    }
  }
  ASSERT_EQ(list.size(), expected.size());
  for (std::size_t i = 0; i < list.size(); ++i) ASSERT_EQ(list[i], expected[i]) << i;
  EXPECT_TRUE(unindexed == expected);
  // Every line written after the others into one buffer, as a build prints them.
  std::string lines;
  std::string expected_lines;
  for (std::size_t i = 0; i < list.size(); ++i) {
    list.append_display(i, lines);
    lines += '\n';
    expected_lines += expected[i].display() + '\n';
  }
  EXPECT_EQ(lines, expected_lines);
  DiagnosticList joined;
  joined.append(unindexed);
  joined.append(list);
  std::vector<Diagnostic> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_TRUE(joined == twice);
}

TEST(DiagnosticList, JsonArrayMatchesTheListForm) {
  Diagnostic a = Diagnostic::warning(DiagnosticCode::MissingLocaleMessage, "message 'm' missing");
  a.message_id = "m";
  a.target_id = "ios";
  a.target_format = TargetFormat::AppleXcstrings;
  const Diagnostic b = Diagnostic::error(DiagnosticCode::SyntaxError, "say \"hi\"\n");
  DiagnosticList list;
  EXPECT_EQ(*list.to_json(), "[]");
  list.append(std::vector<Diagnostic>{a, b});
  EXPECT_EQ(*list.to_json(), *diagnostics_to_json(std::vector<Diagnostic>{a, b}));
  Diagnostic bad = b;
  bad.file = std::filesystem::path(std::string("\xc3("));
  list.push_back(bad);
  EXPECT_FALSE(list.to_json().ok());
}

}  // namespace
}  // namespace lingrove
