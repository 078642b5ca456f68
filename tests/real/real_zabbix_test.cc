// The real ZabbixService and the wall's pages against a real Zabbix server
// (Debian 12's 6.0 or Debian 13's 7.0, started by scripts/real-zabbix.sh):
// the problems are raised here by speaking the sender protocol to the
// server's trapper port, and every effect of an action is read back from the
// server itself. What differs by version is asked of the server.
//
// Without SENTREL_REAL_ZABBIX_URL the tests skip; with
// SENTREL_REAL_ZABBIX_REQUIRED=1 a missing server fails them instead.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/page_test_support.h"
#include "net/http_client.h"
#include "net/json.h"
#include "palette.h"
#include "real_zabbix_support.h"
#include "screens/home_screen/status_colors.h"
#include "screens/pages/detail_page.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/problem_action_page.h"
#include "sentrel/engine/task.h"
#include "services/orvocore_health_service.h"
#include "services/trend.h"
#include "services/trend_store.h"
#include "services/zabbix_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "test_support.h"
#include "ui/tiles.h"
#include "zabbix_sender.h"

namespace sentrel {
namespace {

using json::Json;
using test::CountingProxy;
using test::env;
using test::sendValues;
using namespace std::chrono_literals;

constexpr const char* kDisk = "Disk almost full on sentrel-rig";            // 5, manual close
constexpr const char* kLatency = "API latency above 2 s";                   // 4
constexpr const char* kBackup = "Nightly backup late — étape 3";            // 3, manual close
constexpr const char* kCert = "Certificate expires in 10 days";             // 2
constexpr const char* kKernel = "New kernel available";                     // 1
constexpr const char* kFlap = "Queue length above 5000";                    // 3, resolved again
constexpr const char* kMaint = "Switch down in the lab under maintenance";  // 4, in maintenance

class RealZabbix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* url = env("SENTREL_REAL_ZABBIX_URL");
    const char* token = env("SENTREL_REAL_ZABBIX_TOKEN");
    const char* trapper = env("SENTREL_REAL_ZABBIX_TRAPPER");
    if (!url || !token || !trapper) return;
    settings_.zabbixBaseUrl = url;
    settings_.zabbixApiToken = token;
    setAppSettings(settings_);
    host_ = env("SENTREL_REAL_ZABBIX_HOST") ? env("SENTREL_REAL_ZABBIX_HOST") : "sentrel-rig";
    trapper_ = trapper;
    version_ = call("apiinfo.version", Json::object(), "").get<std::string>();
    std::sscanf(version_.c_str(), "%d.%d", &major_, &minor_);
    ready_ = true;
  }

  // Whether the server is this version or later.
  static bool atLeast(int major, int minor) {
    return std::pair(major_, minor_) >= std::pair(major, minor);
  }

  void SetUp() override {
    if (!ready_) {
      if (env("SENTREL_REAL_ZABBIX_REQUIRED"))
        FAIL() << "SENTREL_REAL_ZABBIX_URL, _TOKEN and _TRAPPER are not set";
      GTEST_SKIP() << "no real Zabbix server (scripts/real-zabbix.sh test runs these)";
    }
    raiseProblemsOnce();
  }

  // One call of the server's API by the test itself, never through
  // ZabbixService, with a token or session ("" for none) where the
  // server's version reads it: in the body before 6.4, in the header since.
  static Json call(const std::string& method, const Json& params, const std::string& credential) {
    return test::zabbixCall(settings_.zabbixBaseUrl, atLeast(6, 4), method, params, credential);
  }
  static Json direct(const std::string& method, const Json& params) {
    return call(method, params, settings_.zabbixApiToken);
  }

  // The server's own view: every problem (open and, with `recent`, lately
  // resolved), newest first.
  static std::vector<Json> serverProblems(bool recent) {
    Json params = Json::object();
    params["output"] =
        Json::array({"eventid", "name", "acknowledged", "r_eventid", "severity", "suppressed"});
    if (recent) params["recent"] = true;
    params["sortfield"] = "eventid";
    params["sortorder"] = "DESC";
    return direct("problem.get", params).get<std::vector<Json>>();
  }
  static std::vector<Json> serverProblems(ZabbixService&, bool recent) {
    return serverProblems(recent);
  }
  static std::vector<Json> serverOpen() { return serverProblems(false); }

  static std::optional<Json> serverProblem(ZabbixService& service, const std::string& name,
                                           bool recent = true) {
    for (const auto& p : serverProblems(service, recent))
      if (p.at("name") == name) return p;
    return std::nullopt;
  }

  static bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
    return test::eventually(cond, limit);
  }

  // Six problems, then the sixth resolves again: the server lists it as
  // lately resolved.
  void raiseProblemsOnce() {
    if (raised_) return;
    raised_ = true;
    std::string info;
    // The server learns new items at its next configuration sync.
    ASSERT_TRUE(eventually([&] {
      info = sendValues(trapper_, host_,
                        {{"rig.disk", "1"},
                         {"rig.latency", "1"},
                         {"rig.backup", "1"},
                         {"rig.cert", "1"},
                         {"rig.kernel", "1"},
                         {"rig.flap", "1"}});
      return info.rfind("processed: 6;", 0) == 0;
    })) << info;
    // Raised early: the server's timer suppresses it within a minute, while
    // the other tests run.
    info = sendValues(trapper_, "sentrel-maint", {{"maint.down", "1"}});
    ASSERT_EQ(info.rfind("processed: 1;", 0), 0u) << info;
    ZabbixService probe(settings_);
    ASSERT_TRUE(eventually([&] { return serverProblems(probe, false).size() >= 6; }));
    // The server's timer suppresses the problem in maintenance at its next
    // minute; every test starts from that settled state.
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& p : serverOpen())
            if (p.at("name") == kMaint) return p.at("suppressed") == "1";
          return false;
        },
        150s))
        << "the server never suppressed the problem in maintenance";
    info = sendValues(trapper_, host_, {{"rig.flap", "0"}});
    ASSERT_EQ(info.rfind("processed: 1;", 0), 0u) << info;
    ASSERT_TRUE(eventually([&] {
      const auto flap = serverProblem(probe, kFlap);
      return flap && flap->at("r_eventid") != "0";
    }));
  }

  static const ZabbixProblem* named(const ZabbixService& service, const std::string& name) {
    for (const auto& p : service.problems())
      if (p.name == name) return &p;
    return nullptr;
  }

  static inline AppSettings settings_;
  static inline std::string host_;
  static inline std::string trapper_;
  static inline bool ready_ = false;
  static inline bool raised_ = false;
  static inline std::string version_;
  static inline int major_ = 0, minor_ = 0;
};

// The monitor page over a service, in a window, and the problem pages its
// tiles open when tapped.
class Wall {
 public:
  explicit Wall(ZabbixWall& service) {
    timing_.closeAfterSuccess = 200ms;
    monitor_ = &window_.push(home::makeMonitorPage(service, timing_));
  }
  Gtk::Widget* tileOf(const std::string& name) {
    window_.settle();
    for (const auto& item : monitor_->items())
      if (test::hasClass(*item, "problem-tile") && test::findLabel(*item, name)) return item;
    return nullptr;
  }
  // Taps the problem's tile: the page it opened, or none.
  home::ProblemActionPage* open(const std::string& name) {
    Gtk::Widget* tile = tileOf(name);
    if (!tile || !test::tap(*monitor_, *tile)) return nullptr;
    window_.settle();
    return dynamic_cast<home::ProblemActionPage*>(window_.navigator().top());
  }
  // Taps the page's button of that label and waits for the page to close
  // itself after the server took it; false when it did not.
  bool run(home::ProblemActionPage& page, const std::string& label) {
    const auto alive = page.aliveToken();
    for (Gtk::Widget* button : page.buttons()) {
      if (ui::accessibleName(*button) != label) continue;
      if (!test::tap(page, *button)) return false;
      const bool closed = test::runLoopUntil([&] { return alive.expired(); }, 60s);
      window_.settle();
      return closed;
    }
    return false;
  }

 private:
  home::PageTiming timing_;
  test::PageWindow window_;
  home::DetailPage* monitor_ = nullptr;
};

TEST_F(RealZabbix, ListsExactlyTheOpenProblems) {
  ZabbixService service(settings_);
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  ASSERT_TRUE(service.apiVersion());
  EXPECT_EQ(*service.apiVersion(), version_);
  if (const char* started = env("SENTREL_REAL_ZABBIX_VERSION")) {
    EXPECT_EQ(version_, started);
  }
  EXPECT_EQ(service.suppressSupported(), atLeast(6, 2));

  // The server itself: without "recent" only the open problems.
  std::vector<std::string> open, listed;
  for (const auto& p : serverProblems(service, false))
    open.push_back(p.at("eventid").get<std::string>());
  for (const auto& p : service.problems()) listed.push_back(p.eventid);
  // The same problems; the list's order is the urgency's, not the server's.
  std::sort(open.begin(), open.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, open);
  for (std::size_t i = 1; i < service.problems().size(); ++i)
    EXPECT_FALSE(ZabbixService::moreUrgent(service.problems()[i], service.problems()[i - 1]));
  bool resolvedSent = false;
  for (const auto& p : serverProblems(service, true)) resolvedSent |= p.at("r_eventid") != "0";
  EXPECT_TRUE(resolvedSent) << "the server lists a resolved problem with \"recent\"";

  std::set<std::string> names;
  for (const auto& p : service.problems()) names.insert(p.name);
  names.erase(kMaint);
  EXPECT_EQ(names, (std::set<std::string>{kDisk, kLatency, kBackup, kCert, kKernel}));
  EXPECT_EQ(service.maxSeverity(), 5);
  EXPECT_EQ(service.criticalProblems(), 2) << "the one in maintenance is not counted";
  for (const auto& p : service.problems())
    EXPECT_EQ(p.manualClose, p.name == kDisk || p.name == kBackup) << p.name;

  // No suppress on 6.0: the action page offers acknowledge and close only.
  std::vector<std::string> labels;
  ASSERT_NE(named(service, kDisk), nullptr);
  for (const auto& a : home::problemActions(*named(service, kDisk), service.suppressSupported()))
    labels.push_back(a.label);
  const std::vector<std::string> offered =
      atLeast(6, 2) ? std::vector<std::string>{"Ack", "Suppress 1h", "Suppress 8h", "Close"}
                    : std::vector<std::string>{"Ack", "Close"};
  EXPECT_EQ(labels, offered);
}

TEST_F(RealZabbix, AcknowledgeAndUnacknowledgeReachTheServer) {
  ZabbixService service(settings_);
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  const ZabbixProblem* latency = named(service, kLatency);
  ASSERT_NE(latency, nullptr);
  const std::string id = latency->eventid;

  runUntilComplete(service.acknowledge(id, ZabbixService::kActionAcknowledge));
  ASSERT_TRUE(serverProblem(service, kLatency));
  EXPECT_EQ(serverProblem(service, kLatency)->at("acknowledged"), "1");
  EXPECT_TRUE(named(service, kLatency)->acknowledged);

  runUntilComplete(service.acknowledge(id, ZabbixService::kActionUnacknowledge));
  EXPECT_EQ(serverProblem(service, kLatency)->at("acknowledged"), "0");
  EXPECT_FALSE(named(service, kLatency)->acknowledged);

  // Why no suppress button is shown before 6.2: the server refuses it.
  if (atLeast(6, 2)) return;
  EXPECT_EQ(test::failureOf([&] {
              runUntilComplete(service.acknowledge(id, ZabbixService::kActionSuppress,
                                                   std::chrono::system_clock::now() + 1h));
            }),
            "Exception: Incorrect value for field \"action\": unexpected value \"32\".");
}

TEST_F(RealZabbix, CloseRemovesTheProblemAndItStaysGone) {
  ZabbixService service(settings_);
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  ASSERT_NE(named(service, kKernel), nullptr);
  ASSERT_NE(named(service, kDisk), nullptr);

  EXPECT_EQ(test::failureOf([&] {
              runUntilComplete(service.acknowledge(named(service, kKernel)->eventid,
                                                   ZabbixService::kActionClose));
            }),
            "Exception: Cannot close problem: trigger does not allow manual closing.");

  const std::string id = named(service, kDisk)->eventid;
  runUntilComplete(service.acknowledge(id, ZabbixService::kActionClose));
  EXPECT_EQ(named(service, kDisk), nullptr) << "gone at once";
  EXPECT_EQ(service.problems().size(), 5u);  // four here and the one in maintenance
  // The server resolves it through its task queue a few seconds later.
  EXPECT_TRUE(eventually([&] {
    const auto disk = serverProblem(service, kDisk);
    return !disk || disk->at("r_eventid") != "0";
  }));
  runUntilComplete(service.refresh());
  EXPECT_TRUE(service.connected());
  EXPECT_EQ(named(service, kDisk), nullptr);
  EXPECT_EQ(service.maxSeverity(), 4);
}

// More than 20 open problems, the most severe the oldest: the hub is red, and
// the Disaster it alarms about is listed first, where the operator can act on
// it. Then 22 of them recover at once: the monitor page counts exactly what
// the server still has open.
TEST_F(RealZabbix, ADisasterOlderThanTwentyFourWarningsKeepsTheHubRed) {
  auto openCount = [] { return static_cast<int>(serverOpen().size()); };
  const int before = openCount();
  std::string info = sendValues(trapper_, "sentrel-bulk", {{"bulk.disaster", "1"}});
  ASSERT_EQ(info.rfind("processed: 1;", 0), 0u) << info;
  ASSERT_TRUE(eventually([&] { return openCount() == before + 1; }));
  std::vector<std::pair<std::string, std::string>> warnings, recoveries;
  for (int i = 1; i <= 24; ++i) {
    const std::string key = (i < 10 ? "bulk.w0" : "bulk.w") + std::to_string(i);
    warnings.emplace_back(key, "1");
    if (i <= 22) recoveries.emplace_back(key, "0");
  }
  info = sendValues(trapper_, "sentrel-bulk", warnings);
  ASSERT_EQ(info.rfind("processed: 24;", 0), 0u) << info;
  ASSERT_TRUE(eventually([&] { return openCount() == before + 25; }));
  const std::vector<Json> open = serverOpen();
  ASSERT_GT(open.size(), ZabbixService::kListed);
  int active = 0;
  for (const auto& p : open) active += p.at("suppressed") == "0";

  CountingProxy proxy(settings_.zabbixBaseUrl);
  AppSettings viaProxy = settings_;
  viaProxy.zabbixBaseUrl = proxy.url();
  ZabbixWall serviceWall(viaProxy);
  ZabbixService& service = serviceWall.service(0);
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  // Then steady: two requests a poll, however many problems are open.
  proxy.methods.clear();
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  EXPECT_EQ(proxy.methods, (std::vector<std::string>{"problem.get", "problem.get"}));
  EXPECT_EQ(service.totalProblems(), static_cast<int>(open.size()));
  EXPECT_EQ(service.activeProblems(), active);
  ASSERT_EQ(service.problems().size(), ZabbixService::kListed);
  const ZabbixProblem disaster = service.problems().front();
  EXPECT_EQ(disaster.name, "Power lost in rack 7");
  EXPECT_EQ(disaster.severity, 5);
  for (std::size_t i = 1; i < service.problems().size(); ++i)
    EXPECT_FALSE(ZabbixService::moreUrgent(service.problems()[i], service.problems()[i - 1]))
        << "out of order at " << i;
  EXPECT_EQ(service.maxSeverity(), 5);
  const auto in = home::zabbixHubInputs(serviceWall);
  EXPECT_EQ(home::monitorSliceClass(in), "severity-5");
  EXPECT_EQ(home::overallStatusClass(in), "severity-5");
  const auto state = home::MonitorState::of(serviceWall);
  EXPECT_EQ(state.total, static_cast<int>(open.size()));
  EXPECT_EQ(state.problems.front().problem.eventid, disaster.eventid);

  // Its actions work from the wall.
  runUntilComplete(service.acknowledge(disaster.eventid, ZabbixService::kActionAcknowledge));
  EXPECT_TRUE(eventually([&] {
    for (const auto& p : serverOpen())
      if (p.at("eventid") == disaster.eventid) return p.at("acknowledged") == "1";
    return false;
  }));
  runUntilComplete(service.acknowledge(disaster.eventid, ZabbixService::kActionUnacknowledge));

  // The burst: 22 Warnings recover in one go.
  info = sendValues(trapper_, "sentrel-bulk", recoveries);
  ASSERT_EQ(info.rfind("processed: 22;", 0), 0u) << info;
  ASSERT_TRUE(eventually([&] { return openCount() == before + 3; }));
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  std::vector<std::string> serverIds, listed;
  for (const auto& p : serverOpen()) serverIds.push_back(p.at("eventid").get<std::string>());
  for (const auto& p : service.problems()) listed.push_back(p.eventid);
  std::sort(serverIds.begin(), serverIds.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, serverIds);
  EXPECT_EQ(service.problems().front().eventid, disaster.eventid);
  EXPECT_EQ(service.totalProblems(), static_cast<int>(serverIds.size()));
  EXPECT_EQ(service.maxSeverity(), 5);
}

// A problem on a host in a maintenance period: suppressed by the server,
// listed with the struck bell, never alarming, told apart from a
// suppression by hand.
TEST_F(RealZabbix, MaintenanceSuppressesWithoutAlarming) {
  int active = 0, maxActive = 0;
  for (const auto& p : serverOpen()) {
    if (p.at("suppressed") != "0") continue;
    ++active;
    maxActive = std::max(maxActive, std::stoi(p.at("severity").get<std::string>()));
  }
  ZabbixService service(settings_);
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  const ZabbixProblem* maint = named(service, kMaint);
  ASSERT_NE(maint, nullptr);
  EXPECT_TRUE(maint->suppressed);
  EXPECT_TRUE(maint->inMaintenance);
  EXPECT_EQ(service.activeProblems(), active);
  EXPECT_EQ(service.maxSeverity(), maxActive);
  for (const auto& a : home::problemActions(*maint, true)) EXPECT_NE(a.label, "Unsuppress");
}

// The trend while the open problems are raised from the rig's few to about
// thirty, then after a restart, then while the server cannot be reached.
TEST_F(RealZabbix, TheTrendNamesBothLevelsAndOutlivesARestart) {
  std::vector<std::pair<std::string, std::string>> bulkDown, bulkUp;
  for (int i = 0; i <= 24; ++i) {
    const std::string key =
        i == 0 ? "bulk.disaster" : (i < 10 ? "bulk.w0" : "bulk.w") + std::to_string(i);
    bulkDown.emplace_back(key, "0");
    bulkUp.emplace_back(key, "1");
  }
  auto activeOnServer = [] {
    int active = 0;
    for (const auto& p : serverOpen()) active += p.at("suppressed") == "0";
    return active;
  };
  std::string info = sendValues(trapper_, "sentrel-bulk", bulkDown);
  ASSERT_EQ(info.rfind("processed: 25;", 0), 0u) << info;
  // Every problem of the bulk host names rack 7.
  auto bulkGone = [] {
    for (const auto& p : serverOpen())
      if (p.at("name").get<std::string>().find("rack 7") != std::string::npos) return false;
    return true;
  };
  ASSERT_TRUE(eventually(bulkGone));
  const int low = activeOnServer();

  const std::string dir = test::makeTempDir();
  TrendTiming timing;
  timing.path = dir + "/sentrel/trends.json";
  const AppSettings noCore;
  OrvoCoreHealthService health(noCore);
  std::string before;
  {
    ZabbixWall serviceWall(settings_);
    ZabbixService& service = serviceWall.service(0);
    TrendStore store(timing);
    store.watch(serviceWall, health);
    store.load();
    runUntilComplete(serviceWall.refresh());
    ASSERT_TRUE(service.connected()) << service.error().value_or("");
    ASSERT_EQ(service.activeProblems(), low);

    info = sendValues(trapper_, "sentrel-bulk", bulkUp);
    ASSERT_EQ(info.rfind("processed: 25;", 0), 0u) << info;
    ASSERT_TRUE(eventually([&] { return activeOnServer() == low + 25; }));
    runUntilComplete(serviceWall.refresh());
    ASSERT_EQ(service.activeProblems(), low + 25);
    const auto series = store.series(trend::Kind::problems);
    ASSERT_EQ(series->samples().size(), 2u);
    EXPECT_EQ(series->samples().back().level, 5) << "the Disaster colours the line at the top";
    before = trend::sentence(trend::Kind::problems, series->summarize(store.now()));
    EXPECT_EQ(before, "Open problems, last 6 hours: from " + std::to_string(low) + " to " +
                          std::to_string(low + 25) + ", now " + std::to_string(low + 25) +
                          ", rising");
    store.dispose();
  }

  // Restarted: the earlier level is still there, and the new poll joins it.
  {
    ZabbixWall serviceWall(settings_);
    TrendStore store(timing);
    store.watch(serviceWall, health);
    store.load();
    EXPECT_EQ(trend::sentence(trend::Kind::problems,
                              store.series(trend::Kind::problems)->summarize(store.now())),
              before);
    runUntilComplete(serviceWall.refresh());
    EXPECT_EQ(store.series(trend::Kind::problems)->samples().size(), 3u);
    store.dispose();
  }

  // The server out of reach: a gap, never a line, and the words say so.
  {
    AppSettings unreachable = settings_;
    unreachable.zabbixBaseUrl = "http://127.0.0.1:9";
    ZabbixWall serviceWall(unreachable);
    ZabbixService& service = serviceWall.service(0);
    TrendStore store(timing);
    store.watch(serviceWall, health);
    store.load();
    runUntilComplete(serviceWall.refresh());
    ASSERT_FALSE(service.connected());
    const auto series = store.series(trend::Kind::problems);
    ASSERT_EQ(series->samples().size(), 4u);
    EXPECT_FALSE(series->samples().back().value);
    EXPECT_FALSE(series->joined(series->samples()[2], series->samples()[3]));
    EXPECT_EQ(trend::sentence(trend::Kind::problems, series->summarize(store.now())),
              "Open problems, last 6 hours: from " + std::to_string(low) + " to " +
                  std::to_string(low + 25) + ", now no data");
    store.dispose();
  }
  test::removeTree(dir);
  // The next test starts from the rig's own few, once the server has them back.
  info = sendValues(trapper_, "sentrel-bulk", bulkDown);
  EXPECT_EQ(info.rfind("processed: 25;", 0), 0u) << info;
  EXPECT_TRUE(eventually(bulkGone));
}

// Another user acknowledges with a message in the front end: one poll later the
// wall names them and shows the message; the wall's own acknowledgement goes
// with the message tapped.
TEST_F(RealZabbix, WhoAcknowledgedAndWithWhatMessage) {
  // A second user, as an operator at a desk would be.
  try {
    direct("user.create", Json{{"username", "mira.k"},
                               {"passwd", "Sentrel-rig-2026"},
                               {"roleid", "3"},
                               {"usrgrps", Json::array({Json{{"usrgrpid", "7"}}})}});
  } catch (const std::exception&) {
    // Made by an earlier run against the same server.
  }
  const std::string session =
      call("user.login", Json{{"username", "mira.k"}, {"password", "Sentrel-rig-2026"}}, "")
          .get<std::string>();

  ZabbixWall serviceWall(settings_);
  ZabbixService& service = serviceWall.service(0);
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  ASSERT_NE(named(service, kCert), nullptr);
  ASSERT_NE(named(service, kKernel), nullptr);
  const std::string cert = named(service, kCert)->eventid;
  call("event.acknowledge",
       Json{{"eventids", Json::array({cert})},
            {"action", 6},
            {"message", "Renewal ordered, due Friday"}},
       session);

  runUntilComplete(service.refresh());  // one poll
  const ZabbixProblem* p = named(service, kCert);
  ASSERT_NE(p, nullptr);
  ASSERT_FALSE(p->acknowledges.empty());
  EXPECT_EQ(p->acknowledges[0].user, "mira.k");
  EXPECT_EQ(p->acknowledges[0].message, "Renewal ordered, due Friday");
  EXPECT_EQ(home::actionText(p->acknowledges[0]), "Acknowledged, message");
  EXPECT_EQ(home::acknowledgedLabel(*p, std::chrono::system_clock::now()).rfind("mira.k · ", 0),
            0u);

  // On the wall: the tile names them, its page shows the update and its message.
  {
    Wall wall(serviceWall);
    Gtk::Widget* tile = wall.tileOf(kCert);
    ASSERT_NE(tile, nullptr);
    EXPECT_NE(test::texts(*tile).find("|mira.k · "), std::string::npos) << test::texts(*tile);
    EXPECT_NE(ui::accessibleName(*tile).find("acknowledged by mira.k · "), std::string::npos)
        << ui::accessibleName(*tile);
    home::ProblemActionPage* page = wall.open(kCert);
    ASSERT_NE(page, nullptr);
    bool shown = false;
    for (const auto& line : test::summary(page->items()))
      shown |= line.starts_with("ack-row:mira.k · ") &&
               line.ends_with(" · Acknowledged, message|Renewal ordered, due Friday");
    EXPECT_TRUE(shown) << ::testing::PrintToString(test::summary(page->items()));
  }

  // From the wall: the message tapped goes with the acknowledgement, and the
  // tile names the token's user.
  const std::string kernel = named(service, kKernel)->eventid;
  {
    AppSettings withMessages = settings_;
    withMessages.ackMessages = {"Looking into it"};
    setAppSettings(withMessages);
    Wall wall(serviceWall);
    home::ProblemActionPage* page = wall.open(kKernel);
    ASSERT_NE(page, nullptr);
    const bool ran = wall.run(*page, "Ack · Looking into it");
    setAppSettings(settings_);
    ASSERT_TRUE(ran);
    Gtk::Widget* tile = wall.tileOf(kKernel);
    ASSERT_NE(tile, nullptr);
    EXPECT_NE(test::texts(*tile).find("|Admin · "), std::string::npos) << test::texts(*tile);
  }
  Json params = Json::object();
  params["output"] = Json::array({"eventid"});
  params["eventids"] = Json::array({kernel});
  params["selectAcknowledges"] = Json::array({"userid", "message", "action"});
  const Json server = direct("problem.get", params);
  ASSERT_EQ(server.size(), 1u);
  const Json& newest = server[0]["acknowledges"][0];
  EXPECT_EQ(newest["userid"], "1");
  EXPECT_EQ(newest["message"], "Looking into it");
  EXPECT_EQ(newest["action"], "6");
  EXPECT_EQ(home::acknowledgedLabel(*named(service, kKernel), std::chrono::system_clock::now())
                .rfind("Admin · ", 0),
            0u);
  // Not left acknowledged for the other tests.
  runUntilComplete(service.acknowledge(kernel, ZabbixService::kActionUnacknowledge));
  runUntilComplete(service.acknowledge(cert, ZabbixService::kActionUnacknowledge));
}

// Suppressed from the wall for an hour, then for eight: the server holds the
// time chosen, the tile shows the struck bell and the hub no longer counts
// it; unsuppressed, it counts again.
TEST_F(RealZabbix, SuppressForAnHourOrEightThenUnsuppress) {
  if (!atLeast(6, 2)) GTEST_SKIP() << "Zabbix " << version_ << " has no suppress";
  auto suppressedOnServer = [] {
    Json params = Json::object();
    params["output"] = Json::array({"eventid", "name", "suppressed"});
    params["selectSuppressionData"] = "extend";
    for (const auto& p : direct("problem.get", params))
      if (p.at("name") == kLatency) return p;
    return Json();
  };
  // What the server counts as alarming, without the problem's own state.
  auto activeOnServer = [] {
    int active = 0, highest = 0;
    for (const auto& p : serverOpen()) {
      if (p.at("suppressed") != "0") continue;
      ++active;
      highest = std::max(highest, std::stoi(p.at("severity").get<std::string>()));
    }
    return std::pair(active, highest);
  };
  struct Case {
    const char* label;
    std::chrono::seconds length;
  } cases[] = {{"Suppress 1h", 1h}, {"Suppress 8h", 8h}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto [activeBefore, highestBefore] = activeOnServer();
    ZabbixWall serviceWall(settings_);
    ZabbixService& service = serviceWall.service(0);
    runUntilComplete(service.refresh());
    ASSERT_TRUE(service.connected()) << service.error().value_or("");
    ASSERT_NE(named(service, kLatency), nullptr);
    ASSERT_FALSE(named(service, kLatency)->suppressed);
    EXPECT_EQ(service.maxSeverity(), highestBefore);
    {
      Wall wall(serviceWall);
      home::ProblemActionPage* page = wall.open(kLatency);
      ASSERT_NE(page, nullptr);
      const auto asked = std::chrono::system_clock::now() + c.length;
      ASSERT_TRUE(wall.run(*page, c.label)) << page->resultText();
      // The server's task queue applies it a few seconds after the answer.
      ASSERT_TRUE(eventually([&] { return suppressedOnServer().value("suppressed", "") == "1"; }));
      const Json data = suppressedOnServer().at("suppression_data");
      ASSERT_EQ(data.size(), 1u) << data.dump();
      const auto until = std::stoll(data[0].at("suppress_until").get<std::string>());
      const auto wanted = std::chrono::system_clock::to_time_t(asked);
      EXPECT_LE(std::abs(until - static_cast<long long>(wanted)), 60) << data.dump();
      EXPECT_EQ(data[0].at("maintenanceid"), "0");

      // As the server has it now: the struck bell, and a calmer hub.
      ZabbixWall freshWall(settings_);
      ZabbixService& fresh = freshWall.service(0);
      runUntilComplete(fresh.refresh());
      ASSERT_TRUE(fresh.connected()) << fresh.error().value_or("");
      const ZabbixProblem* latency = named(fresh, kLatency);
      ASSERT_NE(latency, nullptr);
      EXPECT_TRUE(latency->suppressed);
      EXPECT_FALSE(latency->inMaintenance);
      const auto [active, highest] = activeOnServer();
      EXPECT_EQ(active, activeBefore - 1);
      EXPECT_EQ(fresh.activeProblems(), active);
      EXPECT_EQ(fresh.maxSeverity(), highest);
      EXPECT_LT(fresh.maxSeverity(), 4) << "no other High or Disaster is open";
      EXPECT_EQ(fresh.criticalProblems(), 0);
      EXPECT_EQ(home::monitorSliceClass(home::zabbixHubInputs(freshWall)),
                "severity-" + std::to_string(highest));
      Wall now(freshWall);
      Gtk::Widget* tile = now.tileOf(kLatency);
      ASSERT_NE(tile, nullptr);
      EXPECT_NE(test::texts(*tile).find("|notifications_off|"), std::string::npos)
          << test::texts(*tile);
      EXPECT_NE(ui::accessibleName(*tile).find(", suppressed"), std::string::npos);

      // Lifted from the wall: the server counts it again.
      home::ProblemActionPage* again = now.open(kLatency);
      ASSERT_NE(again, nullptr);
      ASSERT_TRUE(now.run(*again, "Unsuppress")) << again->resultText();
      ASSERT_TRUE(eventually([&] { return suppressedOnServer().value("suppressed", "") == "0"; }));
    }
    EXPECT_EQ(activeOnServer(), std::pair(activeBefore, highestBefore));
  }
}

}  // namespace
}  // namespace sentrel
