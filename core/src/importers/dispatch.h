// Reading the files of one import: each file's namespace and locale are settled, its text is read
// and handed to the reader of its format, which stores messages in the namespace's catalogs.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "importers/catalogue.h"
#include "importers/file_text.h"
#include "model/diagnostic.h"
#include "model/model.h"
#include "model/ordered_map.h"
#include "model/result.h"
#include "model/target_format.h"

namespace lingrove {

struct ImportInput {
  std::filesystem::path path;
  // Blank means: from the file name.
  std::optional<std::string> namespace_name;
  // Overrides the locale the path names: the import command passes the one its scan settled.
  std::optional<std::string> locale;
  TargetFormat format = TargetFormat::Fluent;
};

struct ImportedCatalogs {
  OrderedMap<NamespaceCatalogs> catalogs;
  // Each once, in the order of the files.
  std::vector<TargetFormat> formats;
  std::vector<Diagnostic> warnings;
};

// What every reader is given for one file.
struct ReaderInput {
  const std::filesystem::path& path;
  // The same path, shared by every message read from the file.
  const SharedPath& file;
  // The whole text, already decoded (empty for the readers that read the path themselves; the
  // bytes as they are for the PO readers, which decode them by the charset their header names).
  std::string_view text;
  // The locale chosen for the file, not yet canonical.
  std::string_view locale;
  SourceFormat source_format;
  // The project's source locale (canonical), and whether the user named it rather than the scan
  // guessing it: a file that names no source language of its own is read as it.
  std::string_view source_locale = {};
  bool source_locale_given = true;
  // Where a gettext reader puts the source texts its msgids give, when the dispatch asks for them
  // (null otherwise): a gettext tree rarely holds a file of the source language.
  NamespaceCatalogs* source_texts = nullptr;
  // What the scan kept of `text` (a parsed document), for a reader to take; may be null.
  std::unique_ptr<KeptParse>* kept_parse = nullptr;
  // The text is a copy of the file's own that nothing reads after the reader (nor anything the
  // reader stores views): a reader may give the parts it is done with back (release_read_text).
  bool text_releasable = false;
  // `text` is these very bytes as the scan found them to be UTF-8 without a NUL byte: a PO reader
  // need not look through them again.
  bool text_checked_utf8 = false;
};

// Files are read in parallel, each into catalogs of its own, and merged in list order, so the
// result is that of reading them one after another. The first file (in list order) that cannot
// be read, or that its reader rejects, ends it with an error naming the file.
// `source_locale_given` says the user named the source locale (the readers then take it without
// a warning where a file names none).
Result<ImportedCatalogs> import_files(const std::vector<ImportInput>& files, std::string_view source_locale,
                                      SourceFormat source_format, bool source_locale_given = true);

// Whether this build has a reader for the format.
bool has_import_reader(TargetFormat format);

}  // namespace lingrove
