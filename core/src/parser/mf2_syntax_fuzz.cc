// libFuzzer driver for the MessageFormat 2 syntax parser and the .mf2 catalogue reader. Not part
// of the normal build; from the repository root:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Icore/src \
//     core/src/parser/mf2_syntax_fuzz.cc core/src/parser/mf2_syntax.cc core/src/parser/icu_mf2.cc \
//     core/src/model/model.cc core/src/model/utf8.cc core/src/model/diagnostic.cc core/src/writers/json_writer.cc \
//     core/src/model/target_format.cc core/src/model/core_error.cc -licuuc -lfmt -o build/mf2_syntax_fuzz
//   build/mf2_syntax_fuzz -max_len=4096 -max_total_time=60 corpus_dir/
//
// Every input is fed both as one message body and as a whole catalogue file; a broken property
// aborts with its description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parser/mf2_fuzz_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (const std::string& failure :
       {lingrove::mf2::check_parse_properties(input), lingrove::mf2::check_catalogue_properties(input)}) {
    if (!failure.empty()) {
      std::fprintf(stderr, "property broken: %s\n", failure.c_str());
      std::abort();
    }
  }
  return 0;
}
