// Running one web or app target over a small project in the emitter tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "emitters/test_projects.h"

namespace lingrove::web_test {

using namespace test_projects;

struct Emitted {
  TargetOutput output;
  // "CODE key: message" per warning.
  std::vector<std::string> warnings;
  // The normalised contents of the file at `path`, or "<missing>".
  std::string file(const std::string& path) const {
    for (const EmittedFile& f : output.files) {
      if (f.path == path) return normalized(f.contents);
    }
    return "<missing>";
  }
};

inline Emitted emit_format(TargetFormat format, const CompiledProject& project, bool include_comments = false) {
  TargetConfig config = target(format);
  config.include_comments = include_comments;
  Result<TargetOutput> out = emit_target(project, config);
  EXPECT_TRUE(out.ok());
  Emitted result{std::move(out).value(), {}};
  result.warnings = summaries(result.output.diagnostics);
  return result;
}

// One English locale holding the messages.
inline CompiledProject english(std::vector<Message> messages) {
  return project("en", {locale("en", std::move(messages))});
}

inline Pattern plural(std::string selector, std::vector<Variant> variants) {
  return Pattern{select(var_expr(std::move(selector)), std::move(variants))};
}

}  // namespace lingrove::web_test
