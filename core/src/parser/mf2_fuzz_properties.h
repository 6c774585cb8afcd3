// What must hold for every input, however malformed: shared by the libFuzzer driver
// (mf2_syntax_fuzz.cc) and the bounded fuzz test, so both check the same things.
#pragma once

#include <string>
#include <string_view>

#include "parser/icu_mf2.h"
#include "parser/mf2_syntax.h"
#include "model/utf8.h"

namespace lingrove::mf2 {

// Whether decoding from the start lands on `offset` (an ill-formed byte is one character).
inline bool at_character_boundary(std::string_view text, std::size_t offset) {
  std::size_t pos = 0;
  while (pos < offset) (void)decode_utf8(text, pos);
  return pos == offset;
}

// Empty when the parse of one body behaved; otherwise what went wrong.
inline std::string check_parse_properties(std::string_view body) {
  const ParseResult result = parse_message(body);
  for (const Problem& problem : result.problems) {
    if (!problem.offset) return "problem without offset";
    const std::size_t offset = *problem.offset;
    if (offset > body.size()) return "offset past the end";
    if (!at_character_boundary(body, offset)) return "offset inside a character";
    const bool syntax = problem.kind == ProblemKind::Syntax;
    if (syntax != (problem.code >= 1 && problem.code <= 25)) return "kind does not match code";
    if (!syntax && (problem.code < 101 || problem.code > 107)) return "unknown data-model code";
  }
  if (!result.message) {
    if (result.problems.size() != 1) return "a rejected body must carry exactly one syntax error";
  } else {
    for (const Problem& problem : result.problems) {
      if (problem.kind == ProblemKind::Syntax) return "syntax error on an accepted body";
    }
    for (std::size_t i = 1; i < result.problems.size(); ++i) {
      if (result.problems[i].offset < result.problems[i - 1].offset) return "problems out of source order";
    }
    Mf2Lowering lowering = Mf2Lowering::for_source(body.size());
    (void)lower_mf2_message(*result.message, lowering);
  }
  if (parse_message(body).problems != result.problems) return "parse is not deterministic";

  // Where the reader lowers a body straight from its text, it must come out as the parser and
  // the lowering make it, and only for bodies the parser takes without a problem.
  Mf2Lowering direct_lowering = Mf2Lowering::for_source(body.size());
  if (const std::optional<lingrove::Pattern> direct = lower_mf2_body(body, direct_lowering)) {
    if (!result.message || !result.problems.empty()) return "direct lowering took a faulty body";
    Mf2Lowering lowering = Mf2Lowering::for_source(body.size());
    if (*direct != lower_mf2_message(*result.message, lowering)) return "direct lowering and lowering disagree";
    if (direct_lowering.inlining_limited != lowering.inlining_limited) return "direct lowering inlines differently";
  }

  // As the value of a one-line catalogue entry, the body must come out as the parser and the
  // lowering make it, whichever way the reader takes.
  const bool one_line = body.find_first_of("\r\n") == std::string_view::npos;
  if (one_line && is_valid_utf8(body) && trim_unicode_white_space(body).data() == body.data()) {
    std::string entry = "k = ";
    entry += body;
    const ParseOutput out = parse_mf2_resource(entry, "fuzz.mf2", "en");
    const lingrove::Message* message = out.resource.messages.find("k");
    if ((message != nullptr) != result.message.has_value()) return "reader and parser disagree on success";
    if (message != nullptr) {
      Mf2Lowering lowering = Mf2Lowering::for_source(body.size());
      if (message->value != lower_mf2_message(*result.message, lowering)) return "reader and lowering disagree";
    }
  }
  return {};
}

// Empty when the catalogue reader behaved on a whole file.
inline std::string check_catalogue_properties(std::string_view text) {
  const ParseOutput out = parse_mf2_resource(text, "fuzz.mf2", "en");
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const Diagnostic& d : out.diagnostics) {
    if (!d.line || *d.line < 1 || *d.line > lines) return "diagnostic line out of range: " + d.message;
    if (!d.column || *d.column < 1 || *d.column > text.size() + 1) return "diagnostic column out of range: " + d.message;
    if (d.severity != Severity::Error) return "reader diagnostics are errors";
  }
  for (const auto& [id, message] : out.resource.messages) {
    if (id != message.id || !message.value || !message.line || *message.line > lines) return "bad message " + id;
  }
  return {};
}

}  // namespace lingrove::mf2
