// The text of one imported file, read the same way by the scan and by the readers: a UTF-8
// byte-order mark dropped, a UTF-16 one (Visual Studio resource scripts, Xcode strings files)
// decoded, and anything that is not UTF-8 text afterwards refused with the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"

namespace lingrove {

// Files larger than this are not read: no catalogue comes near it.
inline constexpr std::uintmax_t kMaxImportFileBytes = 256u << 20;

struct FileTextProblem {
  enum class Kind : std::uint8_t { Unreadable, TooLarge, NotText };
  Kind kind = Kind::Unreadable;
  // What went wrong, for a warning or an error: "is not valid UTF-8 (byte 12)".
  std::string reason;
};

// The text of an imported file as read: a large file read into pages of its own that are not
// zero-filled first, or a string of its own (a small file, or a text that decoding changed).
// Movable; a large text stays where it is when moved, and so does a string too large for in-place
// storage.
class ImportText {
 public:
  ImportText() = default;
  ImportText(std::string text) : owned_(std::move(text)) {}
  ImportText(ImportText&& other) noexcept { *this = std::move(other); }
  ImportText& operator=(ImportText&& other) noexcept;
  ImportText(const ImportText&) = delete;
  ImportText& operator=(const ImportText&) = delete;
  ~ImportText() { unmap(); }

  // The first `size` bytes of the open file `fd`, read into fresh pages; none when the system
  // declines the pages or the file holds fewer bytes. The pages are the process's own, not the
  // file's: a file truncated or rewritten by another process meanwhile cannot pull them away.
  static std::optional<ImportText> read_file(int fd, std::size_t size);

  std::string_view view() const {
    return mapped_ != nullptr ? std::string_view(static_cast<const char*>(mapped_) + skipped_, mapped_size_ - skipped_)
                              : std::string_view(owned_).substr(skipped_);
  }
  operator std::string_view() const { return view(); }
  const char* data() const { return view().data(); }
  std::size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const { return view().ends_with(suffix); }
  friend bool operator==(const ImportText& a, std::string_view b) { return a.view() == b; }

  // Leaves the first `count` bytes out (a byte-order mark), without moving the rest. What the text
  // was checked to be no longer holds for it.
  void skip(std::size_t count) {
    skipped_ += count;
    checked_utf8_ = false;
  }
  // Whether these very bytes were found to be UTF-8 without a NUL byte when they were decoded:
  // only a text that decoding left as it was read is marked, never one it converted.
  bool checked_utf8() const { return checked_utf8_; }
  // The text as a string of its own: moved out when it is one, copied otherwise.
  std::string take_string() &&;

 private:
  void unmap();
  friend Result<ImportText, FileTextProblem> decode_import_file_text(ImportText bytes);

  std::string owned_;
  void* mapped_ = nullptr;
  std::size_t mapped_size_ = 0;
  std::size_t skipped_ = 0;
  bool checked_utf8_ = false;
};

Result<std::string, FileTextProblem> read_import_file_text(const std::filesystem::path& path);

// The bytes as they are, under the same limits: for files that name their own charset (PO).
Result<std::string, FileTextProblem> read_import_file_bytes(const std::filesystem::path& path);

// A Java properties file: one that is not UTF-8 is read as ISO-8859-1, the encoding that
// Properties.load(InputStream) defines.
Result<std::string, FileTextProblem> read_properties_file_text(const std::filesystem::path& path);

// The same decoding of bytes already read.
Result<std::string, FileTextProblem> decode_import_text(std::string bytes);
Result<ImportText, FileTextProblem> decode_import_file_text(ImportText bytes);

// The first offset `find` reports in `text`, looked for in parts of about `part_bytes` on several
// cores. `find` is a UTF-8 check (find_invalid_utf8 or find_nul_or_invalid_utf8): each part begins
// at a byte that continues no character, where a check from the front would stand at the start of
// a sequence too, so the first part with a finding holds the text's first one.
std::optional<std::size_t> find_first_in_utf8_parts(std::string_view text, std::size_t part_bytes,
                                                    std::optional<std::size_t> (*find)(std::string_view));

// The offset of the first NUL byte or ill-formed UTF-8 sequence, as find_nul_or_invalid_utf8 gives
// it; a large text is looked through in parts on several cores.
std::optional<std::size_t> find_nul_or_invalid_utf8_in_parts(std::string_view text);

// Gives the memory of the pages wholly inside `part` back to the system, for a reader that owns
// the text and has read that part for the last time: a large file then does not stay whole beside
// the catalogue it grows. What stood there is not to be read afterwards (a string's pages read as
// zeros); pages the part shares with text before or after it are kept.
void release_read_text(std::string_view part);

// How a text was read: by read_import_file_text, read_import_file_bytes or read_properties_file_text.
enum class ImportTextKind : std::uint8_t { Text, Bytes, Properties };

// The file as it stood when it was read: a later read sees the same bytes while it is unchanged.
struct ImportFileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  friend bool operator==(const ImportFileStamp&, const ImportFileStamp&) = default;
};

// What the scan made of a text while it detected the format (a parsed document), for the reader
// of the same text to take instead of parsing it again. `text` is the part of the text it was made
// of; it is of use only with that very buffer.
struct KeptParse {
  virtual ~KeptParse() = default;
  std::string_view text;
};

// The readers above, also giving the stamp of the file they read (unset when it could not be read)
// and, with `parse`, what the scan kept of the text with it (when the text is the one it kept).
Result<ImportText, FileTextProblem> read_import_file_as(const std::filesystem::path& path, ImportTextKind kind,
                                                        ImportFileStamp& stamp,
                                                        std::unique_ptr<KeptParse>* parse = nullptr);

// The scan reads every file it detects, and the import reads it again: the text of a large file
// the scan has read is kept here, and the import's read of the same file, read the same way,
// takes it instead of reading and decoding it again, as long as the file is unchanged. Small
// files are not kept (reading them again costs little), nor more than a bounded total.
// A parse of the text is kept with it, while it views the same buffer.
void keep_import_text(const std::filesystem::path& path, ImportTextKind kind, const ImportFileStamp& stamp,
                      ImportText&& text, std::unique_ptr<KeptParse> parse = nullptr);

}  // namespace lingrove
