// Where the import readers store what they read: the catalogue of one namespace holds one
// LocaleSources record per locale, and every entry goes in through insert_imported_message, which
// settles what a repeated key keeps and drops the program's own generated-file headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/compiled_project.h"
#include "model/model.h"
#include "model/target_format.h"

namespace lingrove {

// The catalogs of one namespace: locale to that locale's records, in the order first asked for.
using NamespaceCatalogs = LocaleMap;

// The record of the canonical form of `locale`, created on first use; null when the text is no
// valid locale (nothing is reported: such entries are not imported). The pointer is valid until
// a later call adds a locale: a reader of several locales asks again for each entry.
LocaleSources* catalog_for_locale(NamespaceCatalogs& catalogs, std::string_view locale, SourceFormat source_format);

// Stores one entry. A key already present keeps its place, position and comment (unless it had
// none) and takes the new value; a new key is appended. The comment is cleaned first.
void insert_imported_message(LocaleSources& catalog, std::string key, Pattern pattern,
                             std::optional<std::string_view> comment, const SharedPath& file,
                             std::optional<std::uint64_t> line);

// insert_imported_message for a comment that is cleaned already (what clean_import_comment_text
// keeps) and a key whose index hash is `hash` (`catalog.messages.hash_of(key)`), computed once
// for the prefetch of its slot and for the insertion. Returns the message stored under the key and
// whether the key was new.
std::pair<Message&, bool> insert_cleaned_imported_message(LocaleSources& catalog, std::uint32_t hash,
                                                          std::string key, Pattern pattern,
                                                          std::optional<std::string_view> cleaned,
                                                          const SharedPath& file, std::optional<std::uint64_t> line);

// insert_cleaned_imported_message for a key made already as the message's id: a reader that
// reads its keys as views of the text makes each id straight from its view, with no string between.
std::pair<Message&, bool> insert_cleaned_imported_message(LocaleSources& catalog, std::uint32_t hash,
                                                          CompactString key, Pattern pattern,
                                                          std::optional<std::string_view> cleaned,
                                                          const SharedPath& file, std::optional<std::uint64_t> line);

// insert_cleaned_imported_message for a comment made already (cleaned, or none), which moves into
// the message: a reader that makes its entries on several cores and stores them on one leaves
// nothing to allocate to the store.
std::pair<Message&, bool> insert_imported_message_taking_comment(LocaleSources& catalog, std::uint32_t hash,
                                                                 std::string key, Pattern pattern,
                                                                 OptionalText cleaned, const SharedPath& file,
                                                                 std::optional<std::uint64_t> line);

// insert_imported_message_taking_comment for a key made already as the message's id, as the
// CompactString overload of insert_cleaned_imported_message: no second copy of the key.
std::pair<Message&, bool> insert_imported_message_taking_comment(LocaleSources& catalog, std::uint32_t hash,
                                                                 CompactString key, Pattern pattern,
                                                                 OptionalText cleaned, const SharedPath& file,
                                                                 std::optional<std::uint64_t> line);

// Stores a message the caller made whole: its id is the key whose index hash is `hash`, and its
// comment (cleaned, or none), file and position are set as insert_imported_message sets them. A
// reader that makes its messages on several cores and stores them on one leaves the store the
// insertion alone. A key already present keeps its place, position and comment (unless it had
// none) and takes the new value.
std::pair<Message&, bool> insert_made_imported_message(LocaleSources& catalog, std::uint32_t hash, Message&& made);

// Stores a reader's entries one behind its reading. Handing an entry over starts loading the
// slot its key takes in the catalogue's index, and the entry goes in when the next one is handed
// over: in a large catalogue that slot is a cache miss, which then overlaps the reading of the
// next entry instead of stalling the store. Entries go in in the order handed over, each exactly
// as insert_imported_message stores it, so what a reader reads back from a record may be one
// entry short until `flush`. A reader flushes before it asks for a locale it has not used yet
// (a new record may move the others), before it reads its records back and before it returns
// its catalogue: an entry still held when the writer goes is dropped (a reader that fails hands
// back no catalogue, and storing may not throw from a destructor).
class ImportedMessageWriter {
 public:
  explicit ImportedMessageWriter(const SharedPath& file) : file_(file) {}
  ImportedMessageWriter(const ImportedMessageWriter&) = delete;
  ImportedMessageWriter& operator=(const ImportedMessageWriter&) = delete;

  // `comment` may point into a buffer the reader reuses: it is cleaned and copied here.
  void add(LocaleSources& catalog, std::string_view key, Pattern pattern, std::optional<std::string_view> comment,
           std::optional<std::uint64_t> line = std::nullopt);
  // `add` for a key made as a message id already, which moves into the message.
  void add_id(LocaleSources& catalog, CompactString id, Pattern pattern, std::optional<std::string_view> comment,
              std::optional<std::uint64_t> line = std::nullopt);
  void flush();

 private:
  const SharedPath& file_;
  LocaleSources* catalog_ = nullptr;  // of the entry held; null when none is
  std::uint32_t hash_ = 0;            // of key_ in the catalogue's index
  CompactString key_;
  Pattern pattern_;
  bool has_comment_ = false;
  std::string comment_;
  std::optional<std::uint64_t> line_;
};

// NUMBER(variable), the call a plural selects on and a printf number conversion reads as, as one
// value shared by every pattern given it on this thread. A large catalogue of plurals holds the
// same few such calls by the hundred thousand, each two blocks when made afresh; copies of one box
// share its value (model/box.h), so no reader of a message can tell.
Expression shared_number_call(std::string_view variable);
// The same call as a pattern element.
PatternElement shared_number_element(std::string_view variable);

// Each NUMBER call of one variable alone (and nothing else) that `pattern` holds of its own, at its
// top level and in the selector and variants of a select at its top level, made a copy of
// shared_number_call. For a reader to call where it makes its patterns, on the cores that read:
// the storing lane does not, as the pattern's blocks are no longer in cache there and its time is
// the whole import's.
void share_number_calls(Pattern& pattern);

// The comment trimmed; none when absent, blank or one of the program's own generated headers.
std::optional<std::string> clean_import_comment(std::optional<std::string_view> comment);
// The same as a view of `comment`.
std::optional<std::string_view> clean_import_comment_text(std::string_view comment);

// "Generated by Lingrove..." or anything holding "DO NOT EDIT".
bool is_generated_header(std::string_view text);
// is_generated_header for a text with no white space at either end, which it does not trim again.
bool is_generated_header_trimmed(std::string_view trimmed);

}  // namespace lingrove
