/*
 * Checks the line scan, the digest and the full indexing against small catalogues whose expected
 * results are mostly written out in the tests. The scan tests call scan_raw_entries directly, so
 * the parser plays no part in them, whereas the index tests go through both. One test compares a
 * file big enough for the parallel digest with the same entries indexed one by one.
 */
#include "db/indexing.h"

#include <gtest/gtest.h>

#include "db/ir_postcard.h"
#include "status/hash.h"

namespace lingrove::db {
namespace {

// Copies the map into a vector so that an equality check compares the order of the attributes as
// well as their text.
std::vector<std::pair<std::string, std::string>> pairs(const TextMap& map) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [k, v] : map) out.emplace_back(k, v);
  return out;
}

// The kind is needed besides the key because a term's key has lost its '-' and may equal a
// message's. The pointer is valid as long as `file`; null means there is no such row.
const IndexedEntry* find_entry(const IndexedFile& file, std::string_view kind, std::string_view key) {
  for (const IndexedEntry& entry : file.entries) {
    if (entry.entry_kind == kind && entry.entry_key == key) return &entry;
  }
  return nullptr;
}

struct ScanCase {
  const char* name;
  SourceFormat format;
  const char* text;
  const char* key;
  const char* body;
};

TEST(RawScan, BodiesOfMessages) {
  // In the last case '*' continues an entry in Fluent alone, so "*b = c" becomes an entry of its
  // own and the body of m stays "a".
  const ScanCase cases[] = {
      {"continuation", SourceFormat::Fluent, "hello = Hello\n    world\n", "hello", "Hello\nworld"},
      {"crlf", SourceFormat::Fluent, "hello = Hello\r\n    world\r\n", "hello", "Hello\nworld"},
      {"three spaces and star", SourceFormat::Fluent, "m = a\n   *b\n", "m", "a\n*b"},
      {"eight spaces keep four", SourceFormat::Fluent, "m = a\n        b\n", "m", "a\n    b"},
      {"select closes in first column", SourceFormat::Fluent,
       "m = { $n ->\n[one] One\n*[other] Many\n}\nnext = x\n", "m", "{ $n ->\n[one] One\n*[other] Many\n}"},
      {"blank line inside", SourceFormat::Fluent, "m =\n    a\n\n    b\n\n\nnext = x\n", "m", "a\n\nb"},
      {"blank line at the end", SourceFormat::Fluent, "m = a\n\n", "m", "a"},
      {"last line without newline", SourceFormat::Fluent, "m = a\n    b", "m", "a\nb"},
      {"mf2 common indent", SourceFormat::IcuV2, "m =\n  a\n      b\n", "m", "a\n    b"},
      {"mf2 blank line kept", SourceFormat::IcuV2, "m = a\n\n    b\n", "m", "a\n\nb"},
      {"mf2 tabs", SourceFormat::IcuV2, "m =\n\ta\n\t\tb\n", "m", "a\n\tb"},
      {"mf2 star is no continuation", SourceFormat::IcuV2, "m = a\n*b = c\n", "m", "a"},
  };
  for (const ScanCase& c : cases) {
    const RawScan scan = scan_raw_entries(c.text, c.format);
    const RawEntry* entry = scan.messages.find(std::string_view(c.key));
    // A missing key ends the test before the null pointer is read, while a wrong body lets the
    // remaining cases run.
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->body, c.body) << c.name;
  }
}

TEST(RawScan, HeadLinesAttributesAndTerms) {
  const RawScan scan = scan_raw_entries(
      "# comment = no\n = nothing\n    indented = no\nlogin =\n    .placeholder = Email\n    .title =\n"
      "        Long\n            text\n    .dotted line\n-brand = Acme\ndup = 1\nother = 2\ndup = 3\n",
      SourceFormat::Fluent);
  std::vector<std::string> keys;
  for (const auto& [key, entry] : scan.messages) keys.push_back(key);
  // The first three lines start no entry. The repeated "dup" keeps its first place but takes the
  // body of its last definition, "3".
  EXPECT_EQ(keys, (std::vector<std::string>{"login", "dup", "other"}));
  // The title's own line has no value, so "Long" begins its text without a line break. Twelve
  // spaces before "text" lose eight and keep four. ".dotted line" has no '=' and joins the title;
  // being indented by less than eight, it loses all its leading spaces.
  const RawEntry& login = *scan.messages.find(std::string_view("login"));
  EXPECT_EQ(login.body, "");
  EXPECT_EQ(pairs(login.attributes), (std::vector<std::pair<std::string, std::string>>{
                                         {"placeholder", "Email"}, {"title", "Long\n    text\n.dotted line"}}));
  EXPECT_EQ(scan.messages.find(std::string_view("dup"))->body, "3");
  ASSERT_NE(scan.terms.find(std::string_view("brand")), nullptr);
  EXPECT_EQ(scan.terms.find(std::string_view("brand"))->body, "Acme");

  // In MessageFormat 2 "-x" stays a message key and ".b = c" becomes a line of the body.
  const RawScan mf2 = scan_raw_entries("-x = y\nm = a\n    .b = c\n", SourceFormat::IcuV2);
  EXPECT_TRUE(mf2.terms.empty());
  EXPECT_NE(mf2.messages.find(std::string_view("-x")), nullptr);
  EXPECT_TRUE(mf2.messages.find(std::string_view("m"))->attributes.empty());
  EXPECT_EQ(mf2.messages.find(std::string_view("m"))->body, "a\n.b = c");
}

TEST(IndexSourceFile, AttributeOnlyMessageTermsAndOrder) {
  const IndexedFile file =
      index_source_file(SourceFormat::Fluent, "en", "en.ftl",
                        "### Resource\n\n-brand = Acme\n\n# Login field\nlogin =\n    .placeholder = Email\n"
                        "hello = Hello\n    world\n");
  // Terms follow messages even though "-brand" comes first in the text.
  EXPECT_EQ(file.entry_order, (std::vector<std::string>{"login", "hello", "-brand"}));
  ASSERT_EQ(file.entries.size(), 3u);
  EXPECT_EQ(file.entries[2].entry_kind, "term");
  EXPECT_EQ(file.resource_comments, std::vector<std::string>{"Resource"});

  const IndexedEntry& login = file.entries[0];
  EXPECT_EQ(login.raw_body, "");
  EXPECT_TRUE(login.is_empty);
  // Without a value the digest falls back to the raw body, which is empty, so the hash is the
  // FNV-1a offset basis unchanged.
  EXPECT_EQ(login.semantic_hash, 0xcbf29ce484222325ULL);
  EXPECT_EQ(login.preview, "");
  EXPECT_EQ(login.comment, "Login field");
  EXPECT_EQ(pairs(login.attributes), (std::vector<std::pair<std::string, std::string>>{{"placeholder", "Email"}}));

  const IndexedEntry& hello = file.entries[1];
  EXPECT_EQ(hello.raw_body, "Hello\nworld");
  EXPECT_FALSE(hello.is_empty);
  EXPECT_TRUE(hello.ir_postcard.has_value());

  const IndexedEntry& brand = file.entries[2];
  EXPECT_EQ(brand.entry_key, "brand");
  EXPECT_EQ(brand.raw_body, "Acme");
  EXPECT_EQ(brand.preview, "Acme");
  EXPECT_TRUE(brand.diagnostics.empty());
  EXPECT_TRUE(brand.ir_postcard.has_value());
}

// The line scan does find "bad", with the body "{$x", but rows are made from the parsed model
// alone, so that raw entry goes unused.
TEST(IndexSourceFile, DiagnosticsReachTheirMessageOnly) {
  const IndexedFile file = index_source_file(SourceFormat::IcuV2, "en", "en.mf2", "good = fine\nbad = {$x\n!!!\n");
  const IndexedEntry* good = find_entry(file, "message", "good");
  ASSERT_NE(good, nullptr);
  EXPECT_TRUE(good->diagnostics.empty());
  // "bad" does not parse, so it is no entry; its diagnostic and the line diagnostic go nowhere.
  for (const IndexedEntry& entry : file.entries) {
    for (const Diagnostic& d : entry.diagnostics) EXPECT_EQ(d.message_id, entry.entry_key);
  }
}

TEST(EntryDigest, PreviewsAndHashes) {
  const Pattern long_value{Text{std::string(130, 'a')}};
  const EntryDigest with_value = entry_digest(&long_value, "ignored");
  EXPECT_EQ(with_value.preview, std::string(120, 'a') + "…");
  EXPECT_EQ(with_value.semantic_hash, semantic_hash(long_value));

  const std::string raw = "  " + std::string(130, 'b') + "  ";
  const EntryDigest without = entry_digest(nullptr, raw);
  // A raw body cut at 120 characters gets no ellipsis, unlike the pattern above. The hash still
  // covers the 130 characters left after trimming.
  EXPECT_EQ(without.preview, std::string(120, 'b'));
  EXPECT_EQ(without.semantic_hash, fnv1a_64(std::string(130, 'b')));
  EXPECT_FALSE(without.is_empty);

  const Pattern empties{Text{""}, Text{""}};
  EXPECT_TRUE(entry_digest(&empties, "").is_empty);
  const Pattern none;
  EXPECT_TRUE(entry_digest(&none, "").is_empty);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cULL);
}

// A large file works its entries out in parallel: each hashes and previews as it does in a file of
// its own, terms after messages included.
TEST(IndexSourceFile, LargeFileEntriesMatchTheirOwnFiles) {
  // 5000 entries exceed the 2048 that a plain loop handles, so they are digested in chunks of
  // 1024. The 3750 messages end inside the fourth chunk, 3072 to 4095, so that one crosses over to
  // the terms.
  std::vector<std::string> definitions;
  for (int i = 0; i < 5000; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0: definitions.push_back("m" + n + " = Text " + n + " { $x }\n"); break;
      case 1: definitions.push_back("m" + n + " =\n    .only = Attribute " + n + "\n"); break;
      case 2: definitions.push_back("m" + n + " = {\"\"}\n"); break;
      default: definitions.push_back("-t" + n + " = Term " + n + "\n"); break;
    }
  }
  std::string text;
  for (const std::string& definition : definitions) text += definition;
  const IndexedFile whole = index_source_file(SourceFormat::Fluent, "en", "big.ftl", text);
  ASSERT_EQ(whole.entries.size(), definitions.size());
  for (const std::string& definition : definitions) {
    const IndexedFile own = index_source_file(SourceFormat::Fluent, "en", "big.ftl", definition);
    ASSERT_EQ(own.entries.size(), 1u) << definition;
    const IndexedEntry& expected = own.entries[0];
    const IndexedEntry* entry = find_entry(whole, expected.entry_kind, expected.entry_key);
    ASSERT_NE(entry, nullptr) << definition;
    EXPECT_EQ(entry->semantic_hash, expected.semantic_hash) << definition;
    EXPECT_EQ(entry->preview, expected.preview) << definition;
    EXPECT_EQ(entry->is_empty, expected.is_empty) << definition;
    // The cached form carries source lines, which differ between the two files.
    EXPECT_EQ(entry->ir_postcard.has_value(), expected.ir_postcard.has_value()) << definition;
  }
}

// The byte FF occurs in no valid UTF-8. The path goes to the parser but not to the line scan, so
// the raw body is intact and just the cached form is missing.
TEST(IndexSourceFile, PathThatIsNotUtf8KeepsTheRowWithoutCachedForm) {
  const IndexedFile file = index_source_file(SourceFormat::Fluent, "en", "bad\xFF.ftl", "m = x\n");
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_FALSE(file.entries[0].ir_postcard.has_value());
  EXPECT_EQ(file.entries[0].raw_body, "x");
}

}  // namespace
}  // namespace lingrove::db
