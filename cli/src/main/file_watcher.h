// A thin file-system watcher over inotify. Events are delivered on the watcher's own thread.
// A recursive watch covers a directory and every directory below it, including those created
// later; a file watch covers the file and, so that an editor's save by rename is seen, the
// entries of that name in its parent directory.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "main/error_report.h"

namespace lingrove {

enum class WatchEventKind : std::uint8_t { Access, Create, Modify, Remove, Rename, Other };

struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Other;
  std::filesystem::path path;
};

// Either an event or a watcher error (for example lost events after a queue overflow).
struct WatchNotification {
  std::optional<WatchEvent> event;
  std::string error;
  // The watcher ran out of memory and has stopped: no event comes after this one.
  bool out_of_memory = false;
};

class FileWatcher {
 public:
  using Callback = std::function<void(const WatchNotification&)>;

  static Result<std::unique_ptr<FileWatcher>, CliError> create(Callback callback);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  Result<void, CliError> watch_recursive(const std::filesystem::path& directory);
  Result<void, CliError> watch_file(const std::filesystem::path& file);

 private:
  struct Watch {
    std::filesystem::path path;
    bool recursive = false;  // below a recursive root: new subdirectories get watches too
    bool all_names = false;  // every entry's events count, not only `names`
    std::set<std::string> names;
  };

  FileWatcher(int inotify_fd, int wake_fd, Callback callback);
  Result<void, CliError> add(const std::filesystem::path& path, bool recursive, bool all_names,
                             const std::string* name);
  // Watches a directory tree that appeared (or was rescanned); failures only lose coverage.
  void add_tree(const std::filesystem::path& root);
  void run();
  void handle_buffer(const char* data, std::size_t size);

  int inotify_fd_;
  int wake_fd_;
  Callback callback_;
  std::mutex mutex_;
  std::unordered_map<int, Watch> watches_;
  std::set<std::filesystem::path> recursive_roots_;
  std::thread thread_;
};

}  // namespace lingrove
