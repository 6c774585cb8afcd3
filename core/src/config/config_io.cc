/*
 * Reads and writes whole files with POSIX calls and answers two questions about paths. Both file
 * functions open into a FileDescriptor, so an early return closes it, and they loop because one
 * call may move only part of the bytes. A failed call becomes an Io error made from the path and
 * errno.
 */
#include "config/config_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "model/utf8.h"

namespace lingrove {
namespace {

// Must run right after the failed call, since a later one may overwrite errno.
std::error_code last_error() { return {errno, std::system_category()}; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same number twice, perhaps after it was given to another file.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closing can report a delayed write error, so writers close explicitly.
  int release_and_close() {
    const int rc = ::close(fd_);
    // Forgotten even when close fails, so that the destructor does not close the number again.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return CoreError::io(path, last_error());
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CoreError::io(path, last_error());
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  // Checked on the joined text, as a character may be split between two reads.
  if (!is_valid_utf8(text)) return CoreError::io(path, std::string("file is not valid UTF-8 text"));
  return text;
}

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return CoreError::io(path, last_error());
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CoreError::io(path, last_error());
    }
    // A short write goes on from where it stopped: 4 of 10 bytes taken leaves 6 from offset 4.
    written += static_cast<std::size_t>(n);
  }
  if (fd.release_and_close() != 0) return CoreError::io(path, last_error());
  return {};
}

std::optional<std::filesystem::path> last_path_component(const std::filesystem::path& path) {
  if (!path.has_relative_path()) return std::nullopt;
  std::filesystem::path last;
  for (const auto& part : path.relative_path()) {
    // Later parts replace earlier ones, so "a/../b" gives b, while "a/../" ends on ".." and gives
    // nothing.
    if (!part.empty() && part != ".") last = part;
  }
  if (last.empty() || last == "..") return std::nullopt;
  return last;
}

std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path : canonical;
}

}  // namespace lingrove
