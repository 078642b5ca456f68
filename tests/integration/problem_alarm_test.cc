// The decision to ring, against the simulated Zabbix server over loopback:
// what each poll changes, with a clock of the test's own and a player that
// writes down what it was asked to play.
#include "screens/home_screen/problem_alarm.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sentrel/engine/task.h"
#include "services/alert_history.h"
#include "services/polling_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "sim/simulator.h"
#include "sim/zabbix_sim.h"
#include "test_support.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A local time of day in early January, for the quiet hours.
Clock::time_point localTime(int hour, int minute, int day = 3) {
  GDateTime* t = g_date_time_new_local(2027, 1, day, hour, minute, 0);
  const auto unix = g_date_time_to_unix(t);
  g_date_time_unref(t);
  return Clock::time_point(std::chrono::seconds(unix));
}

sim::SimProblem problem(const std::string& id, int severity, const std::string& name = "") {
  sim::SimProblem p{
      id, name.empty() ? "Problem " + id : name, severity, 0, false, false, 0, "0", "t" + id, "0",
      0};
  return p;
}

class ProblemAlarmTest : public ::testing::Test {
 public:  // the table's changes reach in
  ProblemAlarmTest() {
    dir_ = test::makeTempDir();
    sim.writeSettings(dir_ + "/config.jsonc");
    settings = loadSettings(dir_ + "/config.jsonc");
    setAppSettings(settings);
    zabbix = sim.module<sim::ZabbixSim>();
    zabbix->settleDelay = 0ms;
    zabbix->problems = {problem("100", 5, "Known Disaster"), problem("101", 4, "Known High"),
                        problem("102", 2, "Known Warning")};
    history = std::make_unique<AlertHistory>(dir_ + "/alert-history.json");
    history->now = [this] {
      return std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    };
  }
  ~ProblemAlarmTest() override {
    alarm.reset();
    service.reset();
    test::removeTree(dir_);
  }

  void make(AlarmOptions options = {}) {
    for (int i = 0; i < 6; ++i) options.soundFiles[i] = "sound-" + std::to_string(i);
    options.now = [this] { return now; };
    service = std::make_unique<ZabbixWall>(settings);
    alarm = std::make_unique<ProblemAlarm>(
        *service, options, [this](const std::string& file) { played.push_back(file); },
        history.get());
  }
  void poll() { runUntilComplete(service->refresh()); }
  // The clock moves on and the alarm looks at what is due.
  void pass(std::chrono::seconds span) {
    now += span;
    alarm->tick();
  }
  sim::SimProblem& simProblem(const std::string& id) {
    for (auto& p : zabbix->problems)
      if (p.eventid == id) return p;
    throw std::runtime_error("no problem " + id);
  }
  std::vector<std::string> rangFor() const {
    std::vector<std::string> out;
    for (const auto& e : history->entries()) out.push_back(e.title);
    return out;
  }

  sim::Simulator sim;
  AppSettings settings;
  sim::ZabbixSim* zabbix = nullptr;
  Clock::time_point now = localTime(12, 0);
  std::vector<std::string> played;
  std::unique_ptr<AlertHistory> history;
  std::unique_ptr<ZabbixWall> service;
  std::unique_ptr<ProblemAlarm> alarm;

 private:
  std::string dir_;
};

// Each server's poll is compared with its own last one: event ids repeat
// across servers, a server coming back is not news, and taking a problem on
// one server leaves the other's ringing.
TEST_F(ProblemAlarmTest, SeveralServersRingEachForItsOwnNewProblems) {
  sim::Simulator legacySim;
  auto* legacy = legacySim.module<sim::ZabbixSim>();
  ASSERT_TRUE(legacy->setVersion("6.0"));
  legacy->settleDelay = 0ms;
  legacy->problems = {problem("100", 2, "Old Warning")};
  settings.zabbixServers = {
      {"prod", settings.zabbixBaseUrl, settings.zabbixApiToken},
      {"legacy", legacySim.baseUrl(), legacySim.credentials().zabbixApiToken}};
  make();
  poll();
  EXPECT_TRUE(played.empty());

  // The same id as prod's known Disaster, new on legacy: it rings.
  legacy->problems = {problem("100", 4, "Legacy High")};
  poll();
  EXPECT_EQ(played, std::vector<std::string>{"sound-4"});
  EXPECT_EQ(rangFor(), std::vector<std::string>{"rang for High: Legacy High (legacy)"});
  ASSERT_EQ(alarm->ringing().size(), 1u);
  EXPECT_EQ(alarm->ringing()[0].server, "legacy");

  // Taken on prod (its own 100): legacy's still rings.
  simProblem("100").acknowledged = true;
  poll();
  ASSERT_EQ(alarm->ringing().size(), 1u);
  EXPECT_EQ(alarm->ringing()[0].server, "legacy");

  // Legacy away and back with what it had: known, nothing new rings.
  legacy->rawStatus = 502;
  legacy->rawAnswer = "<html>502</html>";
  poll();
  legacy->rawStatus = 200;
  legacy->rawAnswer.reset();
  legacy->problems.push_back(problem("103", 5, "Legacy Disaster"));
  poll();
  EXPECT_EQ(played.size(), 1u) << "the first poll after an outage is known";
  for (auto& p : legacy->problems) p.acknowledged = true;
  poll();
  EXPECT_TRUE(alarm->ringing().empty());
}

TEST_F(ProblemAlarmTest, ANewSeriousProblemRingsAndRepeatsUntilSomeoneTakesIt) {
  make();
  poll();
  EXPECT_TRUE(played.empty()) << "what was open at the first poll is known";
  pass(60s);
  EXPECT_TRUE(played.empty());

  zabbix->problems.push_back(problem("200", 4, "API latency above 2 s"));
  zabbix->problems.push_back(problem("201", 3, "Backup late"));  // below the threshold
  poll();
  EXPECT_EQ(played, std::vector<std::string>{"sound-4"}) << "at once, with its severity's sound";
  EXPECT_EQ(rangFor(), std::vector<std::string>{"rang for High: API latency above 2 s"});
  pass(29s);
  EXPECT_EQ(played.size(), 1u);
  pass(1s);
  EXPECT_EQ(played.size(), 2u) << "again after the repeat period";
  poll();  // an unchanged poll neither rings nor restarts the cycle
  EXPECT_EQ(played.size(), 2u);

  // A Disaster joins: it rings at once, and the cycle plays the most severe.
  zabbix->problems.push_back(problem("202", 5, "Power lost"));
  poll();
  EXPECT_EQ(played.back(), "sound-5");
  ASSERT_EQ(alarm->ringing().size(), 2u);
  EXPECT_EQ(alarm->ringing()[0].eventid, "202");
  pass(30s);
  EXPECT_EQ(played.back(), "sound-5");

  // Acknowledged elsewhere: silent from the next poll on.
  simProblem("202").acknowledged = true;
  poll();
  pass(30s);
  EXPECT_EQ(played.back(), "sound-4") << "only the High is left";
  simProblem("200").acknowledged = true;
  poll();
  EXPECT_TRUE(alarm->ringing().empty());
  const auto count = played.size();
  pass(90s);
  EXPECT_EQ(played.size(), count);
  EXPECT_EQ(rangFor(), (std::vector<std::string>{"rang for Disaster: Power lost",
                                                 "rang for High: API latency above 2 s"}));
}

// What makes a problem ring, and what ends its ringing, one change at a time.
struct Change {
  const char* name;
  std::function<void(ProblemAlarmTest&)> change;
  bool rings;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

class AlarmChanges : public ProblemAlarmTest, public ::testing::WithParamInterface<Change> {};

TEST_P(AlarmChanges, RingOnlyForTheNewSeriousAndUntaken) {
  // One High rings already: every change after it either stops it or not.
  make();
  poll();
  zabbix->problems.push_back(problem("300", 4, "Ringing High"));
  poll();
  ASSERT_EQ(played.size(), 1u);
  played.clear();
  GetParam().change(*this);
  poll();
  // A second poll: what rang once rings again only after the period.
  poll();
  pass(30s);
  EXPECT_EQ(!played.empty(), GetParam().rings) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Polls, AlarmChanges,
    ::testing::Values(
        Change{"nothing changes: the High repeats", [](auto&) {}, true},
        Change{"acknowledged", [](auto& t) { t.simProblem("300").acknowledged = true; }, false},
        Change{"suppressed", [](auto& t) { t.simProblem("300").suppressed = true; }, false},
        Change{"resolved", [](auto& t) { t.simProblem("300").rEventid = "999"; }, false},
        Change{"lowered below the threshold", [](auto& t) { t.simProblem("300").severity = 3; },
               false},
        Change{"silenced on the wall", [](auto& t) { t.alarm->silence(15min); }, false}),
    [](const auto& info) {
      std::string name = info.param.name;
      for (char& c : name)
        if (!g_ascii_isalnum(c)) c = '_';
      return name;
    });

// Problems that are new to the wall but not news: none of them rings.
TEST_F(ProblemAlarmTest, NeverRingsForWhatIsKnown) {
  make();
  poll();
  // A maintenance that ends and an acknowledgement taken back: known problems.
  simProblem("101").maintenanceid = "7";
  poll();
  simProblem("101").maintenanceid = "0";
  simProblem("100").acknowledged = true;
  poll();
  simProblem("100").acknowledged = false;
  poll();
  // New, but taken or suppressed before the wall saw them.
  auto acked = problem("400", 5);
  acked.acknowledged = true;
  auto suppressed = problem("401", 4);
  suppressed.suppressed = true;
  zabbix->problems.push_back(acked);
  zabbix->problems.push_back(suppressed);
  poll();
  EXPECT_TRUE(played.empty());

  // Zabbix out of reach: what the first poll after it finds is known.
  zabbix->rawAnswer = "<html>502 Bad Gateway</html>";
  poll();
  ASSERT_FALSE(service->connected());
  zabbix->rawAnswer.reset();
  zabbix->problems.push_back(problem("402", 5));
  poll();
  EXPECT_TRUE(played.empty()) << "found after an outage";

  // A wake from sleep: the same.
  alarm->forgetKnown();
  zabbix->problems.push_back(problem("403", 5));
  poll();
  EXPECT_TRUE(played.empty()) << "found after a sleep";

  // A Warning whose severity rises past the threshold rings as new.
  simProblem("102").severity = 4;
  poll();
  EXPECT_EQ(played, std::vector<std::string>{"sound-4"});
}

TEST_F(ProblemAlarmTest, QuietHoursLetOnlyADisasterThroughAndDeploysWait) {
  settings.quietHours = parseQuietHours("22:00-07:00");
  ASSERT_TRUE(settings.quietHours);
  now = localTime(23, 30);
  make(AlarmOptions::of(settings));
  EXPECT_TRUE(alarm->quietNow());
  EXPECT_FALSE(alarm->audible(std::nullopt)) << "a deploy sound waits for the morning";
  EXPECT_TRUE(alarm->audible(5));
  poll();
  zabbix->problems.push_back(problem("500", 4, "Night High"));
  poll();
  pass(30s);
  EXPECT_TRUE(played.empty());
  zabbix->problems.push_back(problem("501", 5, "Night Disaster"));
  poll();
  EXPECT_EQ(played, std::vector<std::string>{"sound-5"});
  EXPECT_EQ(rangFor(), std::vector<std::string>{"rang for Disaster: Night Disaster"});
  simProblem("501").acknowledged = true;
  poll();
  played.clear();
  // At 07:00 the untaken High calls the morning shift.
  now = localTime(6, 59, 4);
  alarm->tick();
  EXPECT_TRUE(played.empty());
  pass(60s);
  EXPECT_FALSE(alarm->quietNow());
  EXPECT_EQ(played, std::vector<std::string>{"sound-4"});
  EXPECT_TRUE(alarm->audible(std::nullopt));
}

TEST_F(ProblemAlarmTest, SilenceStopsEverySoundAndANewDisasterRingsWhenItEnds) {
  make();
  poll();
  alarm->silence(15min);
  ASSERT_TRUE(alarm->silencedUntil());
  EXPECT_EQ(*alarm->silencedUntil(), now + 15min);
  EXPECT_FALSE(alarm->audible(5));
  EXPECT_FALSE(alarm->audible(std::nullopt));
  zabbix->problems.push_back(problem("600", 5, "Disaster in the silence"));
  poll();
  pass(14min);
  EXPECT_TRUE(played.empty());
  EXPECT_TRUE(rangFor().empty()) << "nothing rang yet";
  pass(1min);
  EXPECT_FALSE(alarm->silencedUntil());
  EXPECT_EQ(played, std::vector<std::string>{"sound-5"}) << "rings once the silence ends";

  // Lifted early, the sound is back at once; taken during a silence, it never rings.
  alarm->silence(60min);
  zabbix->problems.push_back(problem("601", 4));
  zabbix->problems.push_back(problem("602", 5));
  poll();
  simProblem("602").acknowledged = true;
  poll();
  played.clear();
  alarm->liftSilence();
  EXPECT_FALSE(alarm->silencedUntil());
  EXPECT_EQ(played, std::vector<std::string>{"sound-4"});
}

}  // namespace
}  // namespace sentrel
