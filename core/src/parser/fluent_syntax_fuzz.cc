// libFuzzer driver for the Fluent parser and its mapping into the message model. Not part of the
// normal build; from the repository root:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Icore/src \
//     core/src/parser/fluent_syntax_fuzz.cc core/src/parser/fluent_syntax.cc \
//     core/src/parser/fluent_resource.cc core/src/model/model.cc core/src/model/utf8.cc -o build/fluent_syntax_fuzz
//   mkdir -p build/fluent_corpus && build/fluent_syntax_fuzz -max_len=4096 -artifact_prefix=build/ build/fluent_corpus
//
// Any .ftl files copied into the corpus directory make good seeds. A crash, a sanitizer report
// or a tree that differs between two parses of the same input is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "parser/fluent_syntax.h"
#include "compiler/source_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const lingrove::fluent::Resource first = lingrove::fluent::parse(text);
  const lingrove::fluent::Resource second = lingrove::fluent::parse(text);
  if (!(first.body == second.body) || first.errors.size() != second.errors.size()) std::abort();
  const lingrove::ParseOutput output = lingrove::parse_fluent_resource(text, "fuzz.ftl", "en");
  // Beyond the syntax errors, the reader reports escapes that name no character, each with a
  // position inside the text.
  if (output.diagnostics.size() < first.errors.size()) std::abort();
  for (std::size_t i = first.errors.size(); i < output.diagnostics.size(); ++i) {
    if (!output.diagnostics[i].line || !output.diagnostics[i].column) std::abort();
  }
  return 0;
}
