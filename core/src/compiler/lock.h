// The build lock: an exclusive whole-file lock (flock) on one file per canonical project root,
// kept in a per-user directory outside the projects, so that two builds of one project never
// write its outputs at the same time. The operating system drops the lock when the process ends.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"

namespace lingrove {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// The held lock of one project root. Destroying it unlocks and closes the file; the file stays
// on disk for later builds.
class BuildLock {
 public:
  BuildLock(std::filesystem::path path, UniqueFd file);
  BuildLock(BuildLock&&) noexcept = default;
  BuildLock& operator=(BuildLock&&) noexcept;
  ~BuildLock();

  const std::filesystem::path& path() const { return path_; }

 private:
  void release();

  std::filesystem::path path_;
  UniqueFd file_;
};

struct LockDirectory {
  std::filesystem::path path;
  // Set for the fallback inside the shared temporary directory: there the directory must be a
  // real directory owned by the current user, or another user could plant links in it.
  bool must_be_private = false;
};

// The first that applies: LINGROVE_LOCK_DIR as given; LOCALAPPDATA/lingrove/locks;
// USERPROFILE/AppData/Local/lingrove/locks; XDG_RUNTIME_DIR/lingrove/locks; XDG_STATE_HOME (or
// ~/.local/state)/lingrove/locks; the temporary directory's lingrove-locks-<uid>. Empty
// variables, and relative XDG ones, are skipped.
LockDirectory lock_dir();

// Canonical (links resolved), else absolute, else as given. Never fails.
std::filesystem::path canonical_project_root(const std::filesystem::path& project_root);

// Up to 32 ASCII characters of the root's last component (letters, digits, "-" and "_" kept,
// every other character one "_"); "project" when there is none usable.
std::string lock_slug(const std::filesystem::path& canonical_root);
// Two 64-bit FNV-style hashes of the bytes, 32 lower-case hexadecimal digits in all.
std::string lock_hash_text(std::string_view bytes);
// dir/"{slug}-{hash text}.lock".
std::filesystem::path lock_file_name(const std::filesystem::path& dir, const std::filesystem::path& canonical_root);

struct OpenLockFile {
  std::filesystem::path path;
  UniqueFd file;
  std::filesystem::path canonical_root;
};

// Creates the directory (0700) if needed and opens or creates the root's lock file (0600, never
// through a link) without truncating it.
Result<OpenLockFile> open_lock_file(const LockDirectory& dir, const std::filesystem::path& project_root);

// Replaces the file's contents with "pid={}\nproject={}\n"; failures are ignored.
void write_lock_owner(int fd, const std::filesystem::path& canonical_root);

// Called once, with the label, when another process holds the lock and the call starts to wait;
// it runs on the waiting thread (a blocking-pool worker under take_build_lock).
using LockWaitNotice = std::function<void(std::string_view label)>;

// Takes the project's lock, waiting as long as another process holds it. Blocking.
Result<BuildLock> wait_for_build_lock(const std::filesystem::path& project_root, std::string_view label,
                                      const LockWaitNotice& on_wait);

// What a build run takes: nothing at all for a dry run (no directory, no file, no wait);
// otherwise wait_for_build_lock as one task on the blocking pool.
Result<std::optional<BuildLock>> take_build_lock(const std::filesystem::path& project_root, std::string_view label,
                                                 bool dry_run, const LockWaitNotice& on_wait);

// The label that names a project in the waiting notice: the root's last component when it is a
// normal name and valid UTF-8, otherwise "project" (for ".", "..", "/", ...).
std::string project_lock_label(const std::filesystem::path& project_root);

}  // namespace lingrove
