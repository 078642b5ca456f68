// How a burst of alerts reaches the desktop: a few of their own, then one
// summary kept up to date once a window until a quiet window ends the burst.
#include "services/notification_storm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

AlertEvent alert(int n, std::int64_t priority = 3) {
  AlertEvent e;
  e.title = "A" + std::to_string(n);
  e.priority = priority;
  return e;
}

TEST(NotificationStorm, AFewOfTheirOwnThenOneSummaryUntilAQuietWindow) {
  std::vector<std::string> shown, summaries, ids;
  std::vector<std::int64_t> priorities;
  NotificationStorm storm(
      [&](const AlertEvent& e) { shown.push_back(e.title); },
      [&](const std::string& id, const std::string& title, const AlertEvent& newest) {
        ids.push_back(id);
        summaries.push_back(title + "|" + newest.title);
        priorities.push_back(newest.priority);
      },
      50ms);
  for (int i = 0; i < 10000; ++i) storm.add(alert(i, i == 500 ? 5 : 2));
  EXPECT_EQ(shown, (std::vector<std::string>{"A0", "A1", "A2"}));
  // Raised at once as the burst begins, brought up to date by the window.
  EXPECT_EQ(summaries, std::vector<std::string>{"1 more alert|A3"});
  ASSERT_TRUE(test::runLoopUntil([&] { return summaries.size() == 2; }));
  EXPECT_EQ(summaries.back(), "9997 more alerts|A9999");
  EXPECT_EQ(priorities.back(), 5) << "the burst's highest";
  EXPECT_EQ(ids[0], ids[1]);
  ASSERT_TRUE(test::runLoopUntil([&] { return storm.held() == 0; }));
  EXPECT_EQ(summaries.size(), 2u) << "nothing new, no new summary";
  // After the burst an alert is a notification of its own again, and a new
  // burst has a summary of its own.
  for (int i = 0; i < 5; ++i) storm.add(alert(100 + i));
  EXPECT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[3], "A100");
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries.back(), "1 more alert|A103");
  EXPECT_NE(ids.back(), ids.front());
}

}  // namespace
}  // namespace sentrel
