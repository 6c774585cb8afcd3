/*
 * Reports file changes through inotify, from a thread that starts with the object and is joined by
 * its destructor. Callers register directories or files, which fills a table from watch descriptor
 * to path and duties; the thread reads raw events, looks their descriptors up in that table and
 * passes the result to the callback. The table and the set of recursive roots are shared by both
 * sides and guarded by one mutex. An eventfd sits beside the inotify descriptor in the poll call,
 * so that the destructor can wake a thread that is waiting for changes.
 */
#include "main/file_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace lingrove {
namespace {

// Changes only: opening or reading a file is not watched at all.
constexpr std::uint32_t kWatchMask = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// The mask can carry extra flags such as IN_ISDIR, so bits are tested instead of comparing the
// whole value: IN_CREATE | IN_ISDIR gives Create.
WatchEventKind event_kind(std::uint32_t mask) {
  if ((mask & IN_CREATE) != 0) return WatchEventKind::Create;
  if ((mask & (IN_DELETE | IN_DELETE_SELF)) != 0) return WatchEventKind::Remove;
  if ((mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) != 0) return WatchEventKind::Rename;
  if ((mask & (IN_MODIFY | IN_ATTRIB)) != 0) return WatchEventKind::Modify;
  // Closing a file after writing it follows the writes, which were reported already.
  if ((mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_OPEN | IN_ACCESS)) != 0) return WatchEventKind::Access;
  return WatchEventKind::Other;
}

}  // namespace

Result<std::unique_ptr<FileWatcher>, CliError> FileWatcher::create(Callback callback) {
  const int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) {
    return CliError{"failed to create the file watcher", {std::error_code(errno, std::system_category()).message()}};
  }
  const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    // Saved first, since close may overwrite errno before the message is made.
    const int error = errno;
    close(inotify_fd);
    return CliError{"failed to create the file watcher", {std::error_code(error, std::system_category()).message()}};
  }
  return std::unique_ptr<FileWatcher>(new FileWatcher(inotify_fd, wake_fd, std::move(callback)));
}

FileWatcher::FileWatcher(int inotify_fd, int wake_fd, Callback callback)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), callback_(std::move(callback)) {
  // Started in the body, not in the initializer list, so every member that run() uses is already
  // constructed.
  thread_ = std::thread([this] { run(); });
}

// Writing to the eventfd makes it readable, which ends the poll in run(). The descriptors are
// closed only after the join, because the thread may still be using them.
FileWatcher::~FileWatcher() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof one);
  thread_.join();
  close(inotify_fd_);
  close(wake_fd_);
}

Result<void, CliError> FileWatcher::add(const std::filesystem::path& path, bool recursive, bool all_names,
                                        const std::string* name) {
  const int wd = inotify_add_watch(inotify_fd_, path.c_str(), kWatchMask);
  if (wd < 0) return CliError::from(CoreError::io(path, std::error_code(errno, std::system_category())));
  std::lock_guard lock(mutex_);
  // Watching one inode twice yields the same descriptor, so the duties are merged.
  Watch& watch = watches_[wd];
  // The first path stays, so an inode reached by two paths is reported under the one added first.
  if (watch.path.empty()) watch.path = path;
  watch.recursive = watch.recursive || recursive;
  watch.all_names = watch.all_names || all_names;
  if (name != nullptr) watch.names.insert(*name);
  return {};
}

// Each directory gets its watch before its entries are listed, so something created during the
// walk is either found by it or reported as an event. Symbolic links to directories are passed
// over, which keeps the walk inside the tree.
void FileWatcher::add_tree(const std::filesystem::path& root) {
  if (!add(root, true, true, nullptr)) return;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                   error);
  for (const std::filesystem::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
    if (it->is_directory(error) && !it->is_symlink(error)) (void)add(it->path(), true, true, nullptr);
  }
}

Result<void, CliError> FileWatcher::watch_recursive(const std::filesystem::path& directory) {
  // Added separately first, because add_tree drops errors and the caller must learn that the root
  // itself cannot be watched.
  if (Result<void, CliError> added = add(directory, true, true, nullptr); !added) return added;
  {
    std::lock_guard lock(mutex_);
    recursive_roots_.insert(directory);
  }
  add_tree(directory);
  return {};
}

Result<void, CliError> FileWatcher::watch_file(const std::filesystem::path& file) {
  if (Result<void, CliError> added = add(file, false, true, nullptr); !added) return added;
  std::filesystem::path parent = file.parent_path();
  // A bare name such as "de.po" has an empty parent path, which inotify could not watch.
  if (parent.empty()) parent = ".";
  const std::string name = file.filename().native();
  return add(parent, false, false, &name);
}

void FileWatcher::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the inotify descriptor, so a request to stop wins over events that arrive
    // with it.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    for (;;) {
      // The descriptor is non-blocking: once the queue is empty, read fails and control returns to
      // poll, where the wake-up can be seen.
      const ssize_t size = read(inotify_fd_, buffer, sizeof buffer);
      if (size <= 0) break;
      try {
        handle_buffer(buffer, static_cast<std::size_t>(size));
      } catch (const std::bad_alloc&) {
        // Escaping this thread would end the process; the receiver ends the command instead.
        callback_(WatchNotification{std::nullopt, {}, true});
        return;
      }
    }
  }
}

void FileWatcher::handle_buffer(const char* data, std::size_t size) {
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    inotify_event event;
    std::memcpy(&event, data + offset, sizeof event);
    const char* name_start = data + offset + sizeof(inotify_event);
    offset += sizeof(inotify_event) + event.len;
    // The kernel pads the name with null bytes and counts them in len: "de.po" with a len of 16
    // must be cut to 5 characters.
    const std::string name = event.len > 0 ? std::string(name_start, strnlen(name_start, event.len)) : std::string();

    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Events were lost: cover directories made meanwhile, and let the receiver assume a change.
      std::set<std::filesystem::path> roots;
      {
        std::lock_guard lock(mutex_);
        // Copied so that the lock is released before add_tree, which takes the same non-recursive
        // mutex through add.
        roots = recursive_roots_;
      }
      for (const std::filesystem::path& root : roots) add_tree(root);
      callback_(WatchNotification{std::nullopt, "file watcher queue overflowed; events were lost"});
      callback_(WatchNotification{WatchEvent{WatchEventKind::Other, {}}, {}});
      continue;
    }

    std::filesystem::path path;
    bool new_directory = false;
    {
      std::lock_guard lock(mutex_);
      const auto found = watches_.find(event.wd);
      if (found == watches_.end()) continue;
      // The kernel has dropped this watch, for instance because the directory was deleted, so its
      // entry goes too.
      if ((event.mask & IN_IGNORED) != 0) {
        watches_.erase(found);
        continue;
      }
      const Watch& watch = found->second;
      // After watch_file on "locales/de.po", the watch on "locales" holds only that name, and an
      // event for "fr.po" is dropped here.
      if (!name.empty() && !watch.all_names && watch.names.count(name) == 0) continue;
      path = name.empty() ? watch.path : watch.path / name;
      new_directory = watch.recursive && (event.mask & IN_ISDIR) != 0 && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
    }
    // A directory made inside a watched tree may already hold files and directories created
    // before its watch existed; walking it covers them.
    if (new_directory) add_tree(path);
    // Called without the lock, so the receiver can add watches from here. It must not destroy the
    // watcher, whose destructor joins this very thread.
    callback_(WatchNotification{WatchEvent{event_kind(event.mask), std::move(path)}, {}});
  }
}

}  // namespace lingrove
