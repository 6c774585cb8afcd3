/*
 * Builds once, then waits on a channel that the file watcher's callback fills, and rebuilds when
 * signals arrive. SignalChannel guards a count and two flags with one mutex, shared by the sending
 * and the receiving side. A failed build is printed and does not end the command. The loop ends
 * when receive returns false, and the failed flag then tells a watcher that ran out of memory from
 * a plain close.
 */
#include "main/watch.h"

#include <chrono>
#include <new>
#include <thread>

#include "config/config.h"
#include "i18n/catalogue.h"
#include "main/console.h"
#include "main/logging.h"
#include "main/workspace.h"

namespace lingrove {
namespace {

// Editors write a file in several steps; the rebuild waits for the burst to settle.
constexpr std::chrono::milliseconds kSettleTime{200};

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::status(path, error).type() != std::filesystem::file_type::not_found && !error;
}

}  // namespace

void SignalChannel::send() {
  {
    std::lock_guard lock(mutex_);
    if (failed_) return;
    ++queued_;
  }
  ready_.notify_one();
}

bool SignalChannel::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return queued_ > 0 || closed_; });
  // A close does not discard signals: after two sends and a close, receive returns true twice and
  // then false.
  if (queued_ == 0) return false;
  --queued_;
  return true;
}

std::size_t SignalChannel::drain() {
  std::lock_guard lock(mutex_);
  const std::size_t taken = queued_;
  queued_ = 0;
  return taken;
}

void SignalChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

void SignalChannel::fail() {
  {
    std::lock_guard lock(mutex_);
    failed_ = true;
    closed_ = true;
    // With the count cleared, the receiver gets false at its next check instead of first taking
    // signals sent before the failure.
    queued_ = 0;
  }
  ready_.notify_all();
}

bool SignalChannel::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

void watch_event_handler(SignalChannel& channel, const WatchNotification& notification) {
  if (notification.out_of_memory) {
    channel.fail();
    return;
  }
  if (!notification.event || notification.event->kind == WatchEventKind::Access) return;
  channel.send();
}

CommandResult run_watch(const CliCommand::Watch& request) {
  const ConfigPaths paths = resolve_config_path(request.config);
  LINGROVE_CLI_TRY_ASSIGN(const LingroveConfig config, load_config_async(paths.config_path));
  const std::filesystem::path source_dir = paths.root / config.project.source_dir;
  print_out(cli_message_args("watch-starting",
                             {{"config", display_path(paths.config_path)}, {"dir", display_path(source_dir)}}));

  const BuildRequest build{request.config, request.target, request.strict, false};
  if (CommandResult built = build_with_config(build); !built) {
    print_err(cli_message_args("watch-initial-build-failed", {{"error", built.error().message}}));
  }
  flush_out();

  // Declared before the watcher, so it is destroyed after it: the callback holds a reference to
  // this channel.
  SignalChannel channel;
  LINGROVE_CLI_TRY_ASSIGN(
      const std::unique_ptr<FileWatcher> watcher,
      FileWatcher::create([&channel](const WatchNotification& notification) {
        watch_event_handler(channel, notification);
      }));
  if (path_exists(source_dir)) {
    if (Result<void, CliError> watched = watcher->watch_recursive(source_dir); !watched) return watched;
    log_debug("watching directory=" + display_path(source_dir) + " recursive=true");
  }
  if (path_exists(paths.config_path)) {
    if (Result<void, CliError> watched = watcher->watch_file(paths.config_path); !watched) return watched;
    log_debug("watching file=" + display_path(paths.config_path));
  }

  while (channel.receive()) {
    // One signal has been taken; those that arrive during this sleep are dropped by the drain, so
    // five events within it make one rebuild. Signals sent while the rebuild runs stay queued and
    // start another round.
    std::this_thread::sleep_for(kSettleTime);
    channel.drain();
    print_out("");
    print_out(cli_message("watch-change-detected"));
    if (CommandResult rebuilt = build_with_config(build); !rebuilt) {
      print_err(cli_message_args("watch-rebuild-failed", {{"error", rebuilt.error().message}}));
    }
    flush_out();
  }
  if (channel.failed()) throw std::bad_alloc();  // reported as any command's
  return {};
}

}  // namespace lingrove
