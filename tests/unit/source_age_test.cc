// How old a source's data is said to be, and when the text next changes.
#include "screens/home_screen/source_age.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "services/deploy_version_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"

namespace {

using namespace sentrel;
using namespace std::chrono_literals;
using home::Clock;

const Clock::time_point kLast = Clock::time_point(std::chrono::seconds(1'700'000'000));

TEST(SourceAge, StaleAfterTwicePeriodPlusTimeOutOfEachSource) {
  const AppSettings settings;
  EXPECT_EQ(OrvoCoreHealthService(settings).staleAfter(), 70s);
  EXPECT_EQ(ZabbixService(settings).staleAfter(), 70s);
  // A liveness request and its healthz request follow each other.
  EXPECT_EQ(DeployVersionService(settings).staleAfter(), 613s);
  EXPECT_TRUE(ZabbixService(settings).isStale()) << "never succeeded";
}

TEST(SourceAge, HubMarkAndPageHeader) {
  struct Case {
    Clock::duration age;
    const char* mark;     // hub, "" while fresh
    const char* updated;  // page header
    bool stale;
    Clock::duration nextAt;  // age at which either text next changes
  };
  const Case cases[] = {
      {0s, "", "updated 0s ago", false, 1s},
      {12s, "", "updated 12s ago", false, 13s},
      {70s, "", "updated 1m ago", false, 70s + 1ms},  // the hub changes first
      {71s, "no data for 1m", "updated 1m ago", true, 120s},
      {179s, "no data for 2m", "updated 2m ago", true, 180s},
      {3h + 5min, "no data for 3h", "updated 3h ago", true, 4h},
      {49h, "no data for 2d", "updated 2d ago", true, 72h},
      {-5s, "", "updated 0s ago", false, 1s},  // a clock set back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updated);
    const auto now = kLast + c.age;
    const auto mark = home::staleMark(kLast, 70s, now);
    const auto header = home::updatedLine(kLast, 70s, now);
    EXPECT_EQ(mark.text, c.mark);
    EXPECT_EQ(mark.stale, c.stale);
    EXPECT_EQ(header.text, c.updated);
    EXPECT_EQ(header.stale, c.stale);
    EXPECT_EQ(std::min(mark.nextChange, header.nextChange), kLast + c.nextAt);
  }
  // Before the first success: nothing changes with time alone.
  for (const auto& text :
       {home::staleMark(std::nullopt, 70s, kLast), home::updatedLine(std::nullopt, 70s, kLast)}) {
    EXPECT_EQ(text.text, "no data yet");
    EXPECT_TRUE(text.stale);
    EXPECT_EQ(text.nextChange, Clock::time_point::max());
  }
}

}  // namespace
