#include "main/watch.h"

#include <gtest/gtest.h>

namespace lingrove {
namespace {

// Events become signals; a watcher that stopped (out of memory) ends the wait for good, and the
// command can tell that from a channel that was merely closed.
TEST(WatchEventHandler, AStoppedWatcherFailsTheChannel) {
  SignalChannel channel;
  watch_event_handler(channel, WatchNotification{WatchEvent{WatchEventKind::Modify, "a.mf2"}, {}});
  watch_event_handler(channel, WatchNotification{WatchEvent{WatchEventKind::Access, "a.mf2"}, {}});
  watch_event_handler(channel, WatchNotification{std::nullopt, "file watcher queue overflowed; events were lost"});
  EXPECT_EQ(channel.drain(), 1u);
  EXPECT_FALSE(channel.failed());

  watch_event_handler(channel, WatchNotification{WatchEvent{WatchEventKind::Create, "b.mf2"}, {}});
  watch_event_handler(channel, WatchNotification{std::nullopt, {}, true});
  EXPECT_TRUE(channel.failed());
  EXPECT_FALSE(channel.receive());
  watch_event_handler(channel, WatchNotification{WatchEvent{WatchEventKind::Create, "c.mf2"}, {}});
  EXPECT_FALSE(channel.receive());
}

}  // namespace
}  // namespace lingrove
