#include "importers/file_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "importers/readers/text_readers.h"
#include "model/utf8.h"
#include "runtime/runtime.h"

namespace lingrove {
namespace {

FileTextProblem problem(FileTextProblem::Kind kind, std::string reason) { return FileTextProblem{kind, std::move(reason)}; }

Result<std::string, FileTextProblem> decode_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return problem(FileTextProblem::Kind::NotText, "is not valid UTF-16 (odd length)");
  std::string out;
  out.reserve(bytes.size());
  auto unit_at = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<char32_t>((a << 8) | b) : static_cast<char32_t>((b << 8) | a);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return problem(FileTextProblem::Kind::NotText, "is not valid UTF-16 (unpaired surrogate)");
      const char32_t low = unit_at(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        return problem(FileTextProblem::Kind::NotText, "is not valid UTF-16 (unpaired surrogate)");
      }
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return problem(FileTextProblem::Kind::NotText, "is not valid UTF-16 (unpaired surrogate)");
    }
    if (unit == 0) return problem(FileTextProblem::Kind::NotText, "holds a NUL character");
    append_utf8(out, unit);
  }
  return out;
}

// Texts from this size on are checked in parts of this size, each on a core of its own.
constexpr std::size_t kCheckPartBytes = std::size_t{2} << 20;

}  // namespace

std::optional<std::size_t> find_first_in_utf8_parts(std::string_view text, std::size_t part_bytes,
                                                    std::optional<std::size_t> (*find)(std::string_view)) {
  part_bytes = std::max<std::size_t>(part_bytes, 1);
  std::vector<std::size_t> starts{0};
  for (std::size_t at = part_bytes; at < text.size(); at += part_bytes) {
    std::size_t start = std::max(at, starts.back());
    // A character has at most three continuation bytes; past them the part may start anywhere,
    // as the bytes before it are ill-formed in both checks.
    for (int i = 0; i < 3 && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++i) {
      ++start;
    }
    if (start > starts.back() && start < text.size()) starts.push_back(start);
  }
  if (starts.size() == 1) return find(text);
  starts.push_back(text.size());
  std::vector<std::optional<std::size_t>> found(starts.size() - 1);
  parallel_for(found.size(), [&](std::size_t p) {
    if (auto bad = find(text.substr(starts[p], starts[p + 1] - starts[p]))) found[p] = starts[p] + *bad;
  });
  for (const std::optional<std::size_t>& bad : found) {
    if (bad) return bad;
  }
  return std::nullopt;
}

std::optional<std::size_t> find_nul_or_invalid_utf8_in_parts(std::string_view text) {
  if (text.size() < 2 * kCheckPartBytes) return find_nul_or_invalid_utf8(text);
  return find_first_in_utf8_parts(text, kCheckPartBytes, find_nul_or_invalid_utf8);
}

Result<ImportText, FileTextProblem> decode_import_file_text(ImportText bytes) {
  const std::string_view view = bytes;
  if (view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF")) {
    auto decoded = decode_utf16(view.substr(2), view[0] == '\xFE');
    if (!decoded) return std::move(decoded).error();
    return ImportText(std::move(*decoded));
  }
  if (view.starts_with("\xEF\xBB\xBF")) bytes.skip(3);
  const std::string_view text = bytes;
  if (auto bad = find_nul_or_invalid_utf8_in_parts(text)) {
    if (text[*bad] == '\0') return problem(FileTextProblem::Kind::NotText, "holds a NUL byte");
    return problem(FileTextProblem::Kind::NotText, fmt::format("is not valid UTF-8 (byte {})", *bad));
  }
  bytes.checked_utf8_ = true;
  return bytes;
}

Result<std::string, FileTextProblem> decode_import_text(std::string bytes) {
  auto text = decode_import_file_text(ImportText(std::move(bytes)));
  if (!text) return std::move(text).error();
  return std::move(*text).take_string();
}

ImportText& ImportText::operator=(ImportText&& other) noexcept {
  if (this == &other) return *this;
  unmap();
  owned_ = std::move(other.owned_);
  mapped_ = std::exchange(other.mapped_, nullptr);
  mapped_size_ = std::exchange(other.mapped_size_, 0);
  skipped_ = std::exchange(other.skipped_, 0);
  checked_utf8_ = std::exchange(other.checked_utf8_, false);
  other.owned_.clear();
  return *this;
}

namespace {

// Files from twice this size on are read in parts of this size, each on a core of its own: the
// copy out of the page cache and the first touch of every fresh page are most of a large read.
constexpr std::size_t kReadPartBytes = std::size_t{2} << 20;

// Reads bytes [from, to) of `fd` into `pages` at the same offsets; false when the file holds fewer.
bool read_range(int fd, char* pages, std::size_t from, std::size_t to) {
  while (from < to) {
    const ssize_t n = ::pread(fd, pages + from, to - from, static_cast<off_t>(from));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<ImportText> ImportText::read_file(int fd, std::size_t size) {
  if (size == 0) return std::nullopt;
  const std::size_t parts = size < 2 * kReadPartBytes ? 1 : (size + kReadPartBytes - 1) / kReadPartBytes;
  // One reader has the pages populated up front; parts fault their own in, each on its core.
  const int populate = parts == 1 ? MAP_POPULATE : 0;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
  if (pages == MAP_FAILED) return std::nullopt;
  ImportText text;
  text.mapped_ = pages;
  text.mapped_size_ = size;
  char* const bytes = static_cast<char*>(pages);
  if (parts == 1) {
    if (!read_range(fd, bytes, 0, size)) return std::nullopt;
    return text;
  }
  std::atomic<bool> short_read{false};
  parallel_for(parts, [&](std::size_t p) {
    const std::size_t from = p * kReadPartBytes;
    if (!read_range(fd, bytes, from, std::min(size, from + kReadPartBytes))) short_read.store(true);
  });
  if (short_read.load()) return std::nullopt;
  return text;
}

void ImportText::unmap() {
  if (mapped_ != nullptr) ::munmap(mapped_, mapped_size_);
  mapped_ = nullptr;
  mapped_size_ = 0;
}

std::string ImportText::take_string() && {
  std::string out;
  if (mapped_ == nullptr) {
    out = std::move(owned_);
    out.erase(0, skipped_);
  } else {
    out.assign(view());
  }
  *this = ImportText();
  return out;
}

namespace {

// Texts from this size on are kept for the import's second read, up to the total below: room for
// the largest file read, without holding a large tree's texts from the scan to their reading.
constexpr std::size_t kKeptTextMinimum = std::size_t{1} << 20;
constexpr std::size_t kKeptTextTotal = kMaxImportFileBytes;

struct KeptText {
  ImportTextKind kind;
  ImportFileStamp stamp;
  ImportText text;
  std::unique_ptr<KeptParse> parse;
};

// What a kept text counts against the total: its size, and as much again for a parse kept with it
// (a parsed document is at least as large as its text).
std::size_t kept_size(const KeptText& kept) { return kept.text.size() * (kept.parse ? 2 : 1); }

// Whether the parse views the text's own buffer (a move keeps it; a copy would not).
bool views_buffer(const KeptParse& parse, std::string_view text) {
  return parse.text.data() >= text.data() && parse.text.data() + parse.text.size() <= text.data() + text.size();
}

class KeptTexts {
 public:
  void keep(const std::filesystem::path& path, ImportTextKind kind, const ImportFileStamp& stamp, ImportText&& text,
            std::unique_ptr<KeptParse> parse) {
    if (text.size() < kKeptTextMinimum || stamp == ImportFileStamp{}) return;
    std::lock_guard lock(mutex_);
    if (total_ + text.size() > kKeptTextTotal) return;
    KeptText kept{kind, stamp, std::move(text), std::move(parse)};
    // Past the total, the text is still kept without its parse: the reader parses it again.
    if (kept.parse && (!views_buffer(*kept.parse, kept.text) || total_ + kept_size(kept) > kKeptTextTotal)) {
      kept.parse.reset();
    }
    total_ += kept_size(kept);
    auto [it, inserted] = texts_.try_emplace(path.native(), std::move(kept));
    if (!inserted) {
      total_ -= kept_size(it->second);
      it->second = std::move(kept);
    }
  }

  // The kept text of the file when it was read the same way and is unchanged since; it is kept no
  // longer either way.
  std::optional<ImportText> take(const std::filesystem::path& path, ImportTextKind kind, const ImportFileStamp& stamp,
                                 std::unique_ptr<KeptParse>* parse) {
    std::lock_guard lock(mutex_);
    if (texts_.empty()) return std::nullopt;
    const auto it = texts_.find(path.native());
    if (it == texts_.end()) return std::nullopt;
    KeptText kept = std::move(it->second);
    texts_.erase(it);
    total_ -= kept_size(kept);
    if (kept.kind != kind || kept.stamp != stamp) return std::nullopt;
    std::optional<ImportText> text(std::move(kept.text));
    if (parse != nullptr && kept.parse && views_buffer(*kept.parse, *text)) *parse = std::move(kept.parse);
    return text;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, KeptText> texts_;
  std::size_t total_ = 0;
};

KeptTexts& kept_texts() {
  static KeptTexts* texts = new KeptTexts();  // never destroyed: readers may run until exit
  return *texts;
}

ImportFileStamp stamp_of(const struct stat& info) {
  ImportFileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(info.st_dev);
  stamp.inode = static_cast<std::uint64_t>(info.st_ino);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.modified_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  stamp.changed_ns = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
  return stamp;
}

// Files from this size on are read into pages of their own, which the system hands out already
// zeroed: a string would fill its whole buffer with zeros again before the read.
constexpr std::size_t kLargeTextMinimum = std::size_t{1} << 20;

// The bytes of the file, or with `kind`, the kept text of that kind when the file is unchanged.
Result<ImportText, FileTextProblem> read_bytes(const std::filesystem::path& path, ImportFileStamp& stamp,
                                               std::optional<ImportTextKind> kind, bool& from_kept,
                                               std::unique_ptr<KeptParse>* parse) {
  from_kept = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return problem(FileTextProblem::Kind::Unreadable, std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return problem(FileTextProblem::Kind::Unreadable, std::strerror(error));
  }
  if (S_ISREG(info.st_mode)) {
    stamp = stamp_of(info);
    if (kind) {
      if (std::optional<ImportText> kept = kept_texts().take(path, *kind, stamp, parse)) {
        ::close(fd);
        from_kept = true;
        return std::move(*kept);
      }
    }
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return problem(FileTextProblem::Kind::Unreadable, "is not a regular file");
  }
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxImportFileBytes) {
    ::close(fd);
    return problem(FileTextProblem::Kind::TooLarge,
                   fmt::format("is larger than {} MiB", kMaxImportFileBytes >> 20));
  }
  const auto measured = static_cast<std::size_t>(info.st_size);
  if (measured >= kLargeTextMinimum) {
    // Taken only when the file still has the measured size and nothing past it: one that grows or
    // shrinks meanwhile is read as below.
    if (std::optional<ImportText> large = ImportText::read_file(fd, measured)) {
      struct stat now {};
      char past = 0;
      if (::fstat(fd, &now) == 0 && now.st_size == info.st_size &&
          ::pread(fd, &past, 1, static_cast<off_t>(measured)) == 0) {
        ::close(fd);
        return std::move(*large);
      }
    }
  }
  std::string bytes;
  bytes.resize(measured);
  std::size_t done = 0;
  char more[4096];
  while (true) {
    // Once the measured size is read, the file may have grown since. Whether it did is asked with
    // a small read of its own: growing the buffer first would copy the whole text into a new one.
    const bool past_measured = done == bytes.size();
    if (past_measured && bytes.size() >= kMaxImportFileBytes) break;
    const ssize_t n = past_measured ? ::read(fd, more, sizeof more)
                                    : ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return problem(FileTextProblem::Kind::Unreadable, std::strerror(error));
    }
    if (n == 0) break;
    if (past_measured) bytes.append(more, static_cast<std::size_t>(n));
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // A file that changed while it was read is not the one its stamp describes.
  if (done != measured) stamp = {};
  bytes.resize(done);
  if (done > kMaxImportFileBytes) {
    return problem(FileTextProblem::Kind::TooLarge, fmt::format("is larger than {} MiB", kMaxImportFileBytes >> 20));
  }
  return ImportText(std::move(bytes));
}

Result<ImportText, FileTextProblem> decode_properties_text(ImportText bytes) {
  const std::string_view view = bytes;
  const bool utf16 = view.starts_with("\xFF\xFE") || view.starts_with("\xFE\xFF");
  if (utf16) return decode_import_file_text(std::move(bytes));
  const std::optional<std::size_t> bad = find_nul_or_invalid_utf8_in_parts(view);
  if (!bad) {
    if (view.starts_with("\xEF\xBB\xBF")) bytes.skip(3);
    return bytes;
  }
  // UTF-8 with a NUL byte in it, or a NUL byte in what is not UTF-8: refused as decoding says why.
  if (view[*bad] == '\0' || view.find('\0', *bad) != std::string_view::npos) {
    return decode_import_file_text(std::move(bytes));
  }
  return ImportText(latin1_to_utf8(view));
}

}  // namespace

Result<ImportText, FileTextProblem> read_import_file_as(const std::filesystem::path& path, ImportTextKind kind,
                                                        ImportFileStamp& stamp, std::unique_ptr<KeptParse>* parse) {
  stamp = {};
  if (parse != nullptr) parse->reset();
  bool from_kept = false;
  auto bytes = read_bytes(path, stamp, kind, from_kept, parse);
  if (!bytes || from_kept) return bytes;
  switch (kind) {
    case ImportTextKind::Bytes: return bytes;
    case ImportTextKind::Text: return decode_import_file_text(std::move(*bytes));
    case ImportTextKind::Properties: return decode_properties_text(std::move(*bytes));
  }
  return bytes;
}

void keep_import_text(const std::filesystem::path& path, ImportTextKind kind, const ImportFileStamp& stamp,
                      ImportText&& text, std::unique_ptr<KeptParse> parse) {
  kept_texts().keep(path, kind, stamp, std::move(text), std::move(parse));
}

void release_read_text(std::string_view part) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(part.data());
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + part.size()) & ~(page - 1);
  // Only a hint: where the system declines, the pages simply stay.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

namespace {

Result<std::string, FileTextProblem> read_as_string(const std::filesystem::path& path, ImportTextKind kind) {
  ImportFileStamp stamp;
  auto text = read_import_file_as(path, kind, stamp);
  if (!text) return std::move(text).error();
  return std::move(*text).take_string();
}

}  // namespace

Result<std::string, FileTextProblem> read_import_file_bytes(const std::filesystem::path& path) {
  return read_as_string(path, ImportTextKind::Bytes);
}

Result<std::string, FileTextProblem> read_import_file_text(const std::filesystem::path& path) {
  return read_as_string(path, ImportTextKind::Text);
}

Result<std::string, FileTextProblem> read_properties_file_text(const std::filesystem::path& path) {
  return read_as_string(path, ImportTextKind::Properties);
}

}  // namespace lingrove
