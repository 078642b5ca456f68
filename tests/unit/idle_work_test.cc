// Work for the main loop's idle turns: queued once however often it is
// asked for, dropped when cancelled, free to queue again or end its handle.
#include <gtest/gtest.h>

#include <memory>

#include "sentrel/engine/timer.h"
#include "test_support.h"
#include "ui/rebuild_soon.h"

namespace sentrel {
namespace {

// Runs the loop until work queued now at the default idle priority has run:
// everything queued before it at that priority or above has run too.
void drainIdle() {
  bool done = false;
  whenIdle([&] { done = true; });
  ASSERT_TRUE(test::runLoopUntil([&] { return done; }));
}

TEST(IdleWork, QueuesOnceCancelsAndMayRequeueOrEndItself) {
  int first = 0, second = 0;
  IdleWork work;
  EXPECT_TRUE(work.queue([&] { ++first; }));
  EXPECT_FALSE(work.queue([&] { ++second; }));
  EXPECT_TRUE(work.pending());
  drainIdle();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  EXPECT_FALSE(work.pending());

  work.queue([&] { ++first; });
  work.cancel();
  drainIdle();
  EXPECT_EQ(first, 1) << "cancelled work never runs";

  int runs = 0;
  std::function<void()> again = [&] {
    if (++runs < 3) work.queue(again);
  };
  work.queue(again);
  drainIdle();
  drainIdle();
  drainIdle();
  EXPECT_EQ(runs, 3);

  auto owned = std::make_unique<IdleWork>();
  owned->queue([&] { owned.reset(); });
  drainIdle();
  EXPECT_EQ(owned, nullptr);

  {
    IdleWork gone;
    gone.queue([&] { ++second; });
  }
  drainIdle();
  EXPECT_EQ(second, 0) << "a destroyed handle's work never runs";
}

TEST(RebuildSoon, ManyRequestsOneRebuildAndNowTakesTheQueuedOnesPlace) {
  int builds = 0;
  ui::RebuildSoon soon([&] { ++builds; });
  for (int i = 0; i < 5; ++i) soon.request();
  drainIdle();
  EXPECT_EQ(builds, 1);
  soon.request();
  soon.now();
  EXPECT_EQ(builds, 2);
  EXPECT_FALSE(soon.pending());
  drainIdle();
  EXPECT_EQ(builds, 2);
}

}  // namespace
}  // namespace sentrel
