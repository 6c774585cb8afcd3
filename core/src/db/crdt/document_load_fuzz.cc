// libFuzzer driver for loading CRDT documents (document and change chunks). Not part of the
// normal build; from the repository root:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Icore/src \
//     core/src/db/crdt/document_load_fuzz.cc core/src/db/crdt/document.cc core/src/db/crdt/encoding.cc \
//     core/src/db/crdt/columns.cc core/src/db/sha256.cc core/src/model/utf8.cc -lcrypto -licuuc -lz -lfmt \
//     -o build/document_load_fuzz
//   mkdir -p build/crdt_corpus && build/document_load_fuzz -max_len=8192 -artifact_prefix=build/ build/crdt_corpus
//
// Saves and change rows of a test database make good seeds; a document of a long text (a few
// hundred bytes saved) reaches the paths that read and apply ops on threads. A crash, a sanitizer report, or a
// loaded document whose save does not load back to the same save is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "db/crdt/document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using lingrove::db::crdt::Document;
  auto loaded = Document::load(lingrove::db::crdt::ByteView(data, size));
  auto* doc = std::get_if<Document>(&loaded);
  if (doc == nullptr) return 0;
  const auto saved = doc->save();
  auto again = Document::load(saved);
  auto* reloaded = std::get_if<Document>(&again);
  if (reloaded == nullptr || reloaded->save() != saved) std::abort();
  return 0;
}
