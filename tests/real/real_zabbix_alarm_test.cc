// The decision to ring against a real Zabbix server (scripts/real-zabbix.sh):
// thirty Highs open before the wall starts, then new problems raised on the
// server, acknowledged from elsewhere through its API. The clock is the
// test's own; the player writes down what it was asked to play.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "screens/home_screen/problem_alarm.h"
#include "screens/pages/monitor_page.h"
#include "sentrel/engine/task.h"
#include "services/zabbix_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "test_support.h"
#include "zabbix_sender.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kRingHost = "sentrel-ring";
constexpr const char* kNewHigh = "Queue stalled on sentrel-ring";
constexpr const char* kNightHigh = "Night high on sentrel-ring";
constexpr const char* kDisaster = "Datacenter power lost on sentrel-ring";

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

class RealZabbixAlarm : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = env("SENTREL_REAL_ZABBIX_URL");
    const char* token = env("SENTREL_REAL_ZABBIX_TOKEN");
    const char* trapper = env("SENTREL_REAL_ZABBIX_TRAPPER");
    if (!url || !token || !trapper) {
      if (env("SENTREL_REAL_ZABBIX_REQUIRED"))
        FAIL() << "SENTREL_REAL_ZABBIX_URL, _TOKEN and _TRAPPER are not set";
      GTEST_SKIP() << "no real Zabbix server (scripts/real-zabbix.sh test runs these)";
    }
    settings.zabbixBaseUrl = url;
    settings.zabbixApiToken = token;
    setAppSettings(settings);
    trapper_ = trapper;
  }
  void TearDown() override {
    if (trapper_.empty()) return;
    // Every problem of the host resolved again: the other tests count what is open.
    std::vector<std::pair<std::string, std::string>> clear;
    for (int i = 1; i <= 30; ++i) clear.emplace_back(key(i), "0");
    for (const char* k : {"ring.new", "ring.night", "ring.dis"}) clear.emplace_back(k, "0");
    test::sendValues(trapper_, kRingHost, clear);
    ZabbixService probe(settings);
    EXPECT_TRUE(eventually([&] {
      return opened(probe, "sentrel-ring") == 0 && probe.totalProblems() == openBefore_;
    })) << "the ring host's problems stayed open";
  }

  static std::string key(int i) { return (i < 10 ? "ring.o0" : "ring.o") + std::to_string(i); }
  void send(const std::vector<std::pair<std::string, std::string>>& values) {
    const std::string info = test::sendValues(trapper_, kRingHost, values);
    ASSERT_EQ(info.rfind("processed: " + std::to_string(values.size()) + ";", 0), 0u) << info;
  }
  // Open problems whose name holds the text, among those the service lists.
  static int opened(ZabbixService& service, const std::string& text) {
    runUntilComplete(service.refresh());
    int n = 0;
    for (const auto& p : service.problems()) n += p.name.find(text) != std::string::npos;
    return n;
  }
  static const ZabbixProblem* named(const ZabbixService& service, const std::string& name) {
    for (const auto& p : service.problems())
      if (p.name == name) return &p;
    return nullptr;
  }
  static bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      test::runLoopFor(500ms);
    }
    return cond();
  }
  AlarmOptions options() {
    AlarmOptions o = AlarmOptions::of(settings);
    o.now = [this] { return now; };
    return o;
  }

  AppSettings settings;
  std::string trapper_;
  int openBefore_ = 0;
  Clock::time_point now = Clock::now();
  std::vector<std::string> played;
};

TEST_F(RealZabbixAlarm, RingsForTheNewUntilTakenElsewhereAndNeverForTheKnown) {
  // Thirty Highs open before the wall's first poll.
  const int openBefore = [&] {
    ZabbixService probe(settings);
    runUntilComplete(probe.refresh());
    return probe.totalProblems();
  }();
  openBefore_ = openBefore;
  std::vector<std::pair<std::string, std::string>> known;
  for (int i = 1; i <= 30; ++i) known.emplace_back(key(i), "1");
  // The server learns new items at its next configuration sync.
  ASSERT_TRUE(eventually([&] {
    return test::sendValues(trapper_, kRingHost, known).rfind("processed: 30;", 0) == 0;
  }));
  ZabbixWall servers(settings);
  ZabbixService& wall = servers.service(0);
  ASSERT_TRUE(eventually([&] {
    runUntilComplete(wall.refresh());
    return wall.totalProblems() >= openBefore + 30;
  })) << wall.error().value_or("");

  const AlarmOptions o = options();
  ProblemAlarm alarm(servers, o, [&](const std::string& file) { played.push_back(file); });
  runUntilComplete(wall.refresh());
  ASSERT_TRUE(wall.connected()) << wall.error().value_or("");
  EXPECT_TRUE(played.empty()) << "a problem open at the start rang";

  // A new High rings within one poll, and again 30 s later.
  send({{"ring.new", "1"}});
  ASSERT_TRUE(eventually([&] {
    runUntilComplete(wall.refresh());
    return named(wall, kNewHigh) != nullptr;
  }));
  EXPECT_EQ(played, std::vector<std::string>{o.soundFiles[4]});
  now += 29s;
  alarm.tick();
  EXPECT_EQ(played.size(), 1u);
  now += 1s;
  alarm.tick();
  EXPECT_EQ(played.size(), 2u);

  // Acknowledged from elsewhere through the server's API: silent by the next poll.
  ZabbixService elsewhere(settings);
  runUntilComplete(
      elsewhere.acknowledge(named(wall, kNewHigh)->eventid, ZabbixService::kActionAcknowledge));
  runUntilComplete(wall.refresh());
  EXPECT_TRUE(alarm.ringing().empty());
  now += 60s;
  alarm.tick();
  EXPECT_EQ(played.size(), 2u);

  // In quiet hours only a Disaster rings.
  AlarmOptions quiet = options();
  GDateTime* local = g_date_time_new_from_unix_local(Clock::to_time_t(now));
  const int minute = g_date_time_get_hour(local) * 60 + g_date_time_get_minute(local);
  g_date_time_unref(local);
  quiet.quietHours = std::pair((minute + 23 * 60) % (24 * 60), (minute + 60) % (24 * 60));
  std::vector<std::string> night;
  ProblemAlarm nightAlarm(servers, quiet, [&](const std::string& file) { night.push_back(file); });
  runUntilComplete(wall.refresh());
  send({{"ring.night", "1"}});
  ASSERT_TRUE(eventually([&] {
    runUntilComplete(wall.refresh());
    return named(wall, kNightHigh) != nullptr;
  }));
  EXPECT_TRUE(night.empty()) << "a High rang in the quiet hours";
  send({{"ring.dis", "1"}});
  ASSERT_TRUE(eventually([&] {
    runUntilComplete(wall.refresh());
    return named(wall, kDisaster) != nullptr;
  }));
  EXPECT_EQ(night, std::vector<std::string>{quiet.soundFiles[5]});

  // The Disaster, left unacknowledged past 5 minutes of the server's own clock, is overdue.
  const ZabbixProblem disaster = *named(wall, kDisaster);
  const auto due = appSettings().ackDueMinutes;
  EXPECT_EQ(home::overdueText(disaster, due, disaster.clock + 4min), "");
  EXPECT_EQ(home::overdueText(disaster, due, disaster.clock + 6min), "not taken for 6m");
  const auto sorted = home::sortedProblems(wall.problems(), due, disaster.clock + 6min);
  EXPECT_EQ(sorted.front().name, kDisaster) << "the newest Disaster is the overdue one";
}

}  // namespace
}  // namespace sentrel
