#include "runtime/teardown.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace lingrove {
namespace {

// Counts its live instances that still own their text.
struct Tracked {
  explicit Tracked(int* live) : live(live), text("held") { ++*live; }
  Tracked(Tracked&& other) noexcept : live(other.live), text(std::move(other.text)) { other.live = nullptr; }
  ~Tracked() {
    if (live != nullptr) --*live;
  }
  int* live;
  std::string text;
};

TEST(Teardown, RetiredObjectsLiveUntilFreedOnlyWhenFastExitIsAllowed) {
  int live = 0;
  if (!fast_exit_allowed()) {
    Tracked kept(&live);
    retire(std::move(kept));
    EXPECT_EQ(kept.text, "held");  // left to its owner
  }
  EXPECT_EQ(live, 0);

  allow_fast_exit();
  {
    Tracked retired(&live);
    retire(std::move(retired));
  }
  // A sanitizer build never skips the teardown; elsewhere the object outlives its scope.
  EXPECT_EQ(live, fast_exit_allowed() ? 1 : 0);
  free_retired();
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace lingrove
