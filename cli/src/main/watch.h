// `watch`: builds once, then rebuilds after every burst of changes to the sources or the project
// file until the process is stopped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "main/command_line.h"
#include "main/error_report.h"
#include "main/file_watcher.h"

namespace lingrove {

// An unbounded channel of unit signals: senders never block; the receiver waits for one and can
// take whatever else is queued without waiting.
class SignalChannel {
 public:
  void send();
  // Waits for a signal and takes it; false once the channel is closed and empty.
  bool receive();
  // Takes every queued signal without waiting; returns how many there were.
  std::size_t drain();
  void close();
  // Closes the channel for good: the watcher can deliver nothing more (it ran out of memory).
  void fail();
  bool failed();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t queued_ = 0;
  bool closed_ = false;
  bool failed_ = false;
};

// One signal for every event but access events; watcher errors are ignored, except a watcher
// that stopped, which fails the channel.
void watch_event_handler(SignalChannel& channel, const WatchNotification& notification);

CommandResult run_watch(const CliCommand::Watch& request);

}  // namespace lingrove
