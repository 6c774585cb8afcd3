/*
 * Keeps two processes from building the same project at once by means of an flock on a per-project
 * file. The file is opened in a directory chosen from the environment, under a name derived from
 * the resolved project root, so every process has to compute the same path. Once the lock is held,
 * the owner's process id and project are written into the file for people to read. The returned
 * BuildLock owns the descriptor and unlocks when released, reassigned or destroyed. The lock is
 * the flock and not the file's existence, so a leftover file blocks nobody.
 */
#include "compiler/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "runtime/runtime.h"
#include "model/utf8.h"

namespace lingrove {
namespace {

// A variable set to the empty string counts as unset.
std::optional<std::string> non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  auto value = non_empty_env(name);
  // A relative value is ignored: it would depend on the working directory, and two processes could
  // then lock different files. The first character exists because empty values are already gone.
  if (!value || (*value)[0] != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

CoreError errno_error(const std::filesystem::path& path, int error) {
  return CoreError::io(path, std::error_code(error, std::system_category()));
}

// mkdir -p with mode 0700 for every directory it creates.
Result<void> create_directories_private(const std::filesystem::path& dir) {
  std::filesystem::path prefix;
  for (const auto& component : dir) {
    prefix /= component;
    if (component.empty() || component == "/" || component == "." || component == "..") continue;
    // EEXIST is accepted without asking what exists; a file in place of a directory is caught by a
    // later mkdir or by the check after the loop.
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // An existing ancestor in a directory we may not write to refuses mkdir with EACCES.
    const int error = errno;
    // stat may overwrite errno, so the mkdir error was saved first and is the one reported.
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return errno_error(dir, error);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno_error(dir, errno);
  if (!S_ISDIR(st.st_mode)) return errno_error(dir, ENOTDIR);
  return {};
}

Result<void> prepare_lock_dir(const LockDirectory& dir) {
  LINGROVE_TRY(create_directories_private(dir.path));
  if (!dir.must_be_private) return {};
  struct stat st {};
  // lstat, not stat: a symbolic link under this name must be refused even if it leads to a
  // directory of the current user.
  if (::lstat(dir.path.c_str(), &st) != 0) return errno_error(dir.path, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return CoreError::io(dir.path, "the lock directory is not a directory owned by the current user");
  }
  return {};
}

// With offset 0 this is plain FNV-1a. The product wraps modulo 2^64, as the hash intends, and the
// cast through unsigned char keeps bytes from 0x80 up from being sign-extended.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash, std::uint64_t offset) {
  for (const char c : bytes) {
    hash ^= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) + offset;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

bool slug_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check, self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

BuildLock::BuildLock(std::filesystem::path path, UniqueFd file) : path_(std::move(path)), file_(std::move(file)) {}

BuildLock& BuildLock::operator=(BuildLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
  }
  return *this;
}

BuildLock::~BuildLock() { release(); }

void BuildLock::release() {
  // Makes a second release harmless, such as the destructor's after an explicit one.
  if (file_.get() < 0) return;
  ::flock(file_.get(), LOCK_UN);  // closing would drop it too; unlock first all the same
  // The file stays on disk on purpose: if it were unlinked, a waiter could get the lock on the
  // removed file while a newcomer locks a fresh one of the same name.
  file_ = UniqueFd();
}

// The first usable variable wins, so processes must agree on these variables to share a lock. The
// explicit override is taken as given, even if relative.
LockDirectory lock_dir() {
  if (auto dir = non_empty_env("LINGROVE_LOCK_DIR")) return {*dir};
  if (auto dir = non_empty_env("LOCALAPPDATA")) return {std::filesystem::path(*dir) / "lingrove" / "locks"};
  if (auto dir = non_empty_env("USERPROFILE")) {
    return {std::filesystem::path(*dir) / "AppData" / "Local" / "lingrove" / "locks"};
  }
  if (auto dir = absolute_env("XDG_RUNTIME_DIR")) return {*dir / "lingrove" / "locks"};
  if (auto dir = absolute_env("XDG_STATE_HOME")) return {*dir / "lingrove" / "locks"};
  if (auto home = absolute_env("HOME")) return {*home / ".local" / "state" / "lingrove" / "locks"};
  std::error_code error;
  std::filesystem::path temp = std::filesystem::temp_directory_path(error);
  if (error) temp = "/tmp";
  // The temporary directory is shared between users, so the name carries the user id and `true`
  // demands the ownership check in prepare_lock_dir.
  return {temp / fmt::format("lingrove-locks-{}", ::geteuid()), true};
}

std::filesystem::path canonical_project_root(const std::filesystem::path& project_root) {
  std::error_code error;
  // Resolves symbolic links so that different spellings of one root share a lock. This needs an
  // existing path; otherwise the absolute form, or finally the path as given, has to do.
  std::filesystem::path canonical = std::filesystem::canonical(project_root, error);
  if (!error) return canonical;
  std::filesystem::path absolute = std::filesystem::absolute(project_root, error);
  if (!error) return absolute;
  return project_root;
}

// The slug only makes the file name readable; the hash tells projects apart. The root "/" has no
// file name and becomes "project".
std::string lock_slug(const std::filesystem::path& canonical_root) {
  const std::string name = canonical_root.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return "project";
  std::string slug;
  std::size_t pos = 0;
  while (pos < name.size() && slug.size() < 32) {
    // Each character yields one ASCII byte, so "café" becomes "caf_" and the slug never exceeds 32
    // bytes.
    const char32_t c = decode_utf8(name, pos).value_or(kReplacementCharacter);
    slug += slug_char(c) ? static_cast<char>(c) : '_';
  }
  return slug;
}

// Two 64-bit hashes with different starting values and offsets, written as 32 hex digits. Changing
// any of these constants changes the file name, and programs with the old and new values would no
// longer exclude each other.
std::string lock_hash_text(std::string_view bytes) {
  const std::uint64_t a = fnv1a(bytes, 0xcbf29ce484222325ULL, 0);
  const std::uint64_t b = fnv1a(bytes, 0x84222325cbf29ce4ULL, 158);
  return fmt::format("{:016x}{:016x}", a, b);
}

std::filesystem::path lock_file_name(const std::filesystem::path& dir, const std::filesystem::path& canonical_root) {
  return dir / fmt::format("{}-{}.lock", lock_slug(canonical_root), lock_hash_text(canonical_root.native()));
}

Result<OpenLockFile> open_lock_file(const LockDirectory& dir, const std::filesystem::path& project_root) {
  LINGROVE_TRY(prepare_lock_dir(dir));
  std::filesystem::path canonical = canonical_project_root(project_root);
  std::filesystem::path path = lock_file_name(dir.path, canonical);
  // No O_TRUNC, because another process may hold the lock and its record must survive. O_NOFOLLOW
  // refuses a symbolic link in the file's place, and O_CLOEXEC keeps executed child programs from
  // inheriting the descriptor and holding the lock beyond this process.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno_error(path, errno);
  return OpenLockFile{std::move(path), UniqueFd(fd), std::move(canonical)};
}

void write_lock_owner(int fd, const std::filesystem::path& canonical_root) {
  // Call only with the lock held. The old record may be longer than the new one, so it is cleared
  // first. Errors are ignored here: the record is informative, and the lock holds without it.
  if (::ftruncate(fd, 0) != 0) return;
  if (::lseek(fd, 0, SEEK_SET) != 0) return;
  const std::string record =
      fmt::format("pid={}\nproject={}\n", ::getpid(), to_utf8_lossy(canonical_root.native()));
  std::string_view rest = record;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // A write may be partial, so continue with what is left.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

Result<BuildLock> wait_for_build_lock(const std::filesystem::path& project_root, std::string_view label,
                                      const LockWaitNotice& on_wait) {
  LINGROVE_TRY_ASSIGN(OpenLockFile lock, open_lock_file(lock_dir(), project_root));
  const int fd = lock.file.get();
  int result;
  // Try without blocking first, so that the notice appears only when someone else really holds the
  // lock. A signal merely repeats the attempt.
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    if (errno != EWOULDBLOCK) return errno_error(lock.path, errno);
    if (on_wait) on_wait(label);
    while ((result = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) return errno_error(lock.path, errno);
  }
  // Only now does the file belong to this process. `fd` stays valid until the move below hands the
  // descriptor on.
  write_lock_owner(fd, lock.canonical_root);
  return BuildLock(std::move(lock.path), std::move(lock.file));
}

Result<std::optional<BuildLock>> take_build_lock(const std::filesystem::path& project_root, std::string_view label,
                                                 bool dry_run, const LockWaitNotice& on_wait) {
  using Taken = Result<std::optional<BuildLock>>;
  // A dry run succeeds with no lock and touches neither the lock directory nor the file.
  if (dry_run) return std::optional<BuildLock>();
  return run_blocking([&]() -> Taken {
    // Turns exceptions, including one thrown by `on_wait`, into an ordinary error. bad_alloc
    // derives from std::exception, so its handler has to come first.
    try {
      LINGROVE_TRY_ASSIGN(BuildLock lock, wait_for_build_lock(project_root, label, on_wait));
      return std::optional<BuildLock>(std::move(lock));
    } catch (const std::bad_alloc&) {
      throw;  // out of memory ends the command as such
    } catch (const std::exception& e) {
      return CoreError::io(project_root, fmt::format("build lock task failed: {}", e.what()));
    }
  });
}

std::string project_lock_label(const std::filesystem::path& project_root) {
  std::optional<std::filesystem::path> last;
  for (const auto& component : project_root) {
    // Skipping these makes "app", "app/" and "app/." all give "app".
    if (component.empty() || component == ".") continue;
    last = component;
  }
  // An empty path, "/", or one ending in ".." offers no usable name and gets the generic label.
  if (!last || *last == ".." || last->has_root_directory() || !is_valid_utf8(last->native())) return "project";
  return last->native();
}

}  // namespace lingrove
