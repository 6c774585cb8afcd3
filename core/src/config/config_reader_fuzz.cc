// libFuzzer driver for the project-file readers: the nesting bound, toml++ and the mapping onto
// the records. Not part of the normal build; from the repository root (toml++ header-only, so
// that the fuzzer sees its branches too, and without toml++'s debug assertions: parse_key asserts
// that a table header starts with a key character, which "[\x01]" breaks, and then rejects the
// text properly, as the installed library does):
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DTOML_HEADER_ONLY=1 \
//     '-DTOML_ASSERT(expr)=static_assert(true)' -Icore/src \
//     core/src/config/config_reader_fuzz.cc core/src/config/config_reader.cc core/src/config/toml_scan.cc \
//     core/src/config/config_writer.cc core/src/writers/toml_writer.cc core/src/writers/json_writer.cc \
//     core/src/model/core_error.cc core/src/model/target_format.cc core/src/model/utf8.cc -lfmt \
//     -o build/config_reader_fuzz
//   mkdir -p build/config_corpus && cp examples/*/lingrove.toml build/config_corpus/ 2>/dev/null
//   build/config_reader_fuzz -max_len=4096 -artifact_prefix=build/ build/config_corpus
//
// A crash, a sanitizer report, or a configuration that does not read back equal from the text
// written for it is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/config_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string problem = lingrove::check_config_reader_properties(text);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
