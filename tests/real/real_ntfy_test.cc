// The real alert stream against a real ntfy server (Debian's packages of the
// stable and the testing release, started by scripts/real-ntfy.sh with a
// deny-all topic, a token that may read it and one that may not). Messages
// are published to the server as a sender does, over HTTP; the desktop's
// notification service is a stand-in on the test's private bus.
//
// Without SENTREL_REAL_NTFY_URL the tests skip; with
// SENTREL_REAL_NTFY_REQUIRED=1 a missing server fails them instead.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fake_notification_service.h"
#include "net/json.h"
#include "notifications_plugin.h"
#include "platform/package_info.h"
#include "screens/home_screen/connection_indicator.h"
#include "screens/home_screen/deploy_sound.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/home_screen_state.h"
#include "sentrel/engine/channels.h"
#include "services/alert_history.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "test_support.h"
#include "ui/app_frame.h"
#include "ui/assets.h"
#include "ui/theme.h"
#include "ui/tiles.h"

namespace sentrel {
namespace {

using json::Json;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// "2.27.0" at least major.minor.
bool atLeast(const std::string& version, int major, int minor) {
  int a = 0, b = 0;
  if (std::sscanf(version.c_str(), "%d.%d", &a, &b) != 2) return false;
  return a > major || (a == major && b >= minor);
}

struct Answer {
  int status = 0;
  Json body;
};

class RealNtfyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url = env("SENTREL_REAL_NTFY_URL");
    if (url.empty()) {
      if (env("SENTREL_REAL_NTFY_REQUIRED") == "1") FAIL() << "no real ntfy server";
      GTEST_SKIP() << "no real ntfy server: run scripts/real-ntfy.sh test";
    }
    version = env("SENTREL_REAL_NTFY_VERSION");
    token = env("SENTREL_REAL_NTFY_TOKEN");
    otherToken = env("SENTREL_REAL_NTFY_OTHER_TOKEN");
    keepalive = std::atoi(env("SENTREL_REAL_NTFY_KEEPALIVE").c_str());
    RecordProperty("ntfy", version);
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    Gtk::Main::init_gtkmm_internals();
    pointAt(token);
    dir = test::makeTempDir("sentrel-real-ntfy-");
    notifications_plugin_register_with_registrar(nullptr);
    messenger().setMethodHandler("window_manager",
                                 [this](const MethodCall& call, Messenger::Reply reply) {
                                   windowCalls.push_back(call.method);
                                   reply(MethodResult::success());
                                 });
    desktop = std::make_unique<test::FakeNotificationService>();
  }
  void TearDown() override {
    desktop.reset();
    messenger().setMethodHandler("notifications", nullptr);
    messenger().setMethodHandler("window_manager", nullptr);
    if (!dir.empty()) test::removeTree(dir);
  }

  void pointAt(const std::string& withToken) {
    AppSettings settings;
    settings.ntfyBaseUrl = url;
    settings.ntfyAccessToken = withToken;
    settings.ntfyKeepaliveSeconds = keepalive;
    setAppSettings(settings);
  }

  // A sender's request to the server: method, path below the topic, headers.
  Answer send(const std::string& method, const std::string& path,
              std::vector<std::string> headers = {}, std::optional<std::string> body = {}) {
    std::vector<std::string> args = {
        "curl", "-sS", "--max-time",     "10", "-X",
        method, "-w",  "\n%{http_code}", "-H", "Authorization: Bearer " + token};
    for (auto& h : headers) {
      args.push_back("-H");
      args.push_back(std::move(h));
    }
    if (body) {
      args.push_back("--data-binary");
      args.push_back(*body);
    }
    args.push_back(url + "/alerts-devops" + path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                      nullptr, &wait, &error)) {
      ADD_FAILURE() << "curl: " << error->message;
      g_error_free(error);
      return {};
    }
    std::string text = out ? out : "";
    g_free(out);
    Answer a;
    const auto nl = text.rfind('\n');
    a.status = std::atoi(text.substr(nl + 1).c_str());
    a.body = Json::parse(text.substr(0, nl), nullptr, false);
    return a;
  }
  // Publishes a message (in a sequence when one is given) and returns it as stored.
  Json publish(const std::string& title, const std::string& message,
               std::optional<int> priority = {}, const std::string& sequence = "") {
    std::vector<std::string> headers = {"Title: " + title};
    if (priority) headers.push_back("Priority: " + std::to_string(*priority));
    const Answer a = send("POST", sequence.empty() ? "" : "/" + sequence, headers, message);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return a.body;
  }

  std::string historyPath() const { return dir + "/state/sentrel/alert-history.json"; }
  // The service's own log lines, in order.
  std::vector<std::string> serviceLines() const {
    std::vector<std::string> out;
    for (const auto& l : log.lines)
      if (l.rfind("NtfySseService: ", 0) == 0) out.push_back(l);
    return out;
  }
  static void nextSecond() {
    const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    test::runLoopUntil([&] { return g_get_real_time() / G_USEC_PER_SEC > now; });
  }

  std::string url, version, token, otherToken, dir;
  int keepalive = 45;
  test::LogCapture log;
  std::vector<std::string> windowCalls;
  std::unique_ptr<test::FakeNotificationService> desktop;
};

constexpr NtfySseTiming kTiming{100ms};

TEST_F(RealNtfyTest, AlertAndDeployArriveWithTitleAndPriority) {
  NtfySseService service(kTiming);
  std::vector<AlertEvent> got;
  Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  publish("Disk full on db-1", "97% used", 5);
  publish("[DEPLOY] Quadrel 3.3 to production", "Build 331");
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].title, "Disk full on db-1");
  EXPECT_EQ(got[0].message, "97% used");
  EXPECT_EQ(got[0].priority, 5);
  EXPECT_FALSE(got[0].isDeploy());
  EXPECT_TRUE(got[1].isDeploy());
  EXPECT_EQ(got[1].priority, 3);  // no priority member: the server's default
  EXPECT_EQ(got[1].change, AlertChange::New);
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop->calls.size() == 2; }));
  // The desktop may get the two in either order.
  std::set<std::string> summaries = {desktop->calls[0].summary, desktop->calls[1].summary};
  EXPECT_EQ(summaries, (std::set<std::string>{"Disk full on db-1", "Quadrel 3.3 to production"}));
  EXPECT_EQ(serviceLines(), (std::vector<std::string>{
                                "NtfySseService: connected to " + url + "/alerts-devops/sse",
                                "NtfySseService: ALERT Disk full on db-1",
                                "NtfySseService: DEPLOY [DEPLOY] Quadrel 3.3 to production"}));
  service.stop();
}

// Refused streams are said in words on the indicator, not left as a stream
// that never opens.
TEST_F(RealNtfyTest, RefusalsAreSaidOnTheIndicator) {
  struct Case {
    std::string token;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"tk_unknown0token0of0nobody00", "the notification server refused the token"},
      {otherToken, "no access to topic alerts-devops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    pointAt(c.token);
    NtfySseService service(kTiming);
    home::ConnectionIndicator indicator(service);
    service.start();
    ASSERT_TRUE(test::runLoopUntil([&] { return indicator.problemText() == c.words; }));
    EXPECT_EQ(ui::accessibleName(indicator), "Alert history. Alert stream: " + c.words);
    EXPECT_FALSE(indicator.showsConnected());
    // Still asked again: mended on the server, it opens.
    pointAt(token);
    ASSERT_TRUE(test::runLoopUntil([&] { return indicator.showsConnected(); }));
    EXPECT_EQ(indicator.problemText(), "");
    service.stop();
  }
}

// since= after a restart of the program, and after a reconnect across a
// restart of the server, which keeps its cache in its file.
TEST_F(RealNtfyTest, WhatWasMissedComesOnceAfterARestartAndAfterAReconnect) {
  {
    AlertHistory history(historyPath());
    NtfySseService service(kTiming);
    service.setHistory(&history);
    std::vector<AlertEvent> got;
    Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
    service.start();
    ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
    publish("Seen before the stop", "");
    ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 1 && desktop->calls.size() == 1; }));
    service.stop();
  }
  desktop->calls.clear();
  publish("Queue backlog while away", "12,400 jobs", 4);
  publish("[DEPLOY] Halvern 1.8 while away", "");

  AlertHistory history(historyPath());
  NtfySseService service(kTiming);
  service.setHistory(&history);
  std::vector<AlertEvent> got;
  Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].title, "Queue backlog while away");
  EXPECT_EQ(got[0].missed, AlertMissed::WhileStopped);
  EXPECT_EQ(got[1].missed, AlertMissed::WhileStopped);
  EXPECT_EQ(history.entries().size(), 3u);
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  nextSecond();
  test::runLoopFor(50ms);
  EXPECT_TRUE(desktop->calls.empty()) << "a notification for what came while not running";

  // The server goes down with the stream open; while the program cannot reach
  // it, a message is published; then it reaches the server again.
  AppSettings away = appSettings();
  away.ntfyBaseUrl = "http://127.0.0.1:9";  // discard: refused at once
  setAppSettings(away);
  const std::string restart = env("SENTREL_REAL_NTFY_RESTART");
  ASSERT_FALSE(restart.empty());
  ASSERT_EQ(std::system(restart.c_str()), 0);
  ASSERT_TRUE(test::runLoopUntil([&] { return !service.connected(); }, 10s));
  publish("Replica lag in the gap", "", 4);
  pointAt(token);
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 3; }, 10s)) << log.all();
  EXPECT_EQ(got[2].title, "Replica lag in the gap");
  EXPECT_EQ(got[2].missed, AlertMissed::Late);
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop->calls.size() == 1; }));
  EXPECT_EQ(desktop->calls[0].body.rfind("missed · published ", 0), 0u) << desktop->calls[0].body;
  EXPECT_EQ(log.count("ALERT Queue backlog while away"), 1);
  service.stop();
}

// The server's keep-alives hold a quiet stream open past the limit of silence.
TEST_F(RealNtfyTest, KeepAlivesKeepTheWatchdogCalm) {
  const NtfySseTiming timing{.reconnectDelay = 100ms,
                             .silenceLimit = std::chrono::seconds(keepalive + 3)};
  NtfySseService service(timing);
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  test::runLoopFor(std::chrono::seconds(3 * keepalive));
  EXPECT_TRUE(service.connected());
  EXPECT_EQ(log.count("NtfySseService: connected to "), 1) << log.all();
  EXPECT_FALSE(log.contains("nothing received")) << log.all();
  service.stop();
}

// Asked since an id the server never held, it replays all it holds: what the
// history holds is dropped, the rest comes as missed, and the time the
// server no longer covers is said as a possible gap.
TEST_F(RealNtfyTest, AReplayPastTheCacheIsSaidAsAPossibleGap) {
  const Json held = publish("Held already", "");
  const Json notHeld = publish("Not held yet", "");
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  const std::int64_t lastSeen = now - 13 * 3600;
  g_mkdir_with_parents((dir + "/state/sentrel").c_str(), 0700);
  std::ofstream(historyPath()) << R"({"version":1,"seenUntil":)" << lastSeen
                               << R"(,"entries":[{"id":")" << held["id"].get<std::string>()
                               << R"(","time":)" << now - 60
                               << R"(,"title":"Held already"}],"lastId":"gone0000gone"})";
  AlertHistory history(historyPath());
  NtfySseService service(kTiming);
  service.setHistory(&history);
  std::vector<AlertEvent> got;
  Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] {
    for (const auto& e : got)
      if (e.id == notHeld["id"]) return true;
    return false;
  }));
  ASSERT_TRUE(test::runLoopUntil([&] { return history.gaps().size() == 1; }));
  for (const auto& e : got) {
    EXPECT_NE(e.id, held["id"]) << "held already, shown again";
    EXPECT_EQ(e.missed, AlertMissed::WhileStopped) << e.title;
  }
  EXPECT_EQ(history.gaps()[0].from, lastSeen);
  EXPECT_NEAR(static_cast<double>(history.gaps()[0].to), now - 12 * 3600, 5);
  service.stop();
}

// 2.11 has no sequences: their addresses are not found, a sequence header is
// ignored, and every message is an alert of its own.
TEST_F(RealNtfyTest, WithoutSequencesEachMessageStandsAlone) {
  if (atLeast(version, 2, 16)) GTEST_SKIP() << "ntfy " << version << " has sequences";
  EXPECT_EQ(send("POST", "/incident-42", {"Title: Queue backlog"}, "x").status, 404);
  EXPECT_EQ(send("PUT", "/incident-42/clear").status, 404);
  EXPECT_EQ(send("DELETE", "/incident-42").status, 404);
  NtfySseService service(kTiming);
  std::vector<AlertEvent> got;
  Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  for (const char* text : {"12,400 jobs", "3,100 jobs"})
    send("POST", "", {"Title: Queue backlog", "X-Sequence-ID: incident-42"}, text);
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].change, AlertChange::New);
  EXPECT_EQ(got[1].change, AlertChange::New);
  EXPECT_EQ(got[1].sequenceId, "");
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop->calls.size() == 2; }));
  EXPECT_EQ(desktop->calls[1].replaces, 0u);
  service.stop();
}

// --- Updates and withdrawals on the wall (2.16 and later) -------------------------

class RealNtfyWall : public RealNtfyTest {
 protected:
  void SetUp() override {
    RealNtfyTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    if (!atLeast(version, 2, 16)) GTEST_SKIP() << "ntfy " << version << " has no sequences";
    registerPlatformServices();
    theme::apply(SENTREL_SOURCE_DIR "/assets");
    ui::setAssetsPath(SENTREL_SOURCE_DIR "/assets");
    // A sound player that only writes down what it was asked to play.
    g_mkdir_with_parents((dir + "/bin").c_str(), 0755);
    const std::string player = dir + "/bin/paplay";
    std::ofstream(player) << "#!/bin/sh\necho \"$@\" >> '" << dir << "/played'\n";
    chmod(player.c_str(), 0755);
    oldPath = env("PATH");
    setenv("PATH", (dir + "/bin:" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    close();
    if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
    RealNtfyTest::TearDown();
  }

  // The home screen with its alert stream and history; the other sources are
  // not set up.
  void open() {
    history = std::make_unique<AlertHistory>(historyPath());
    sse = std::make_unique<NtfySseService>(kTiming);
    sse->setHistory(history.get());
    HomeScreenTiming timing;
    timing.deploySoundPeriod = 200ms;
    timing.trends.path = dir + "/state/sentrel/trends.json";
    const HomeScreen home(health, zabbix, alertListener, versions, *sse, updates, timing);
    auto page = home.makePage();
    state = static_cast<HomeScreenState*>(page.get());
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1000, 800);
    auto* frame = Gtk::make_managed<ui::AppFrame>(std::move(page));
    window->add(*frame);
    frame->show();
    window->show();
    ASSERT_TRUE(test::runLoopUntil([&] { return state->get_mapped() && sse->connected(); }));
  }
  void close() {
    window.reset();
    state = nullptr;
    if (sse) sse->dispose();
    sse.reset();
    history.reset();
  }
  void settle() {
    ASSERT_TRUE(test::runLoopUntil([&] { return !state->buildPending(); }));
  }
  const AlertEvent* entry(const std::string& key) const { return history->find(key); }

  OrvoCoreHealthService health;
  ZabbixWall zabbix;
  AlertListenerService alertListener;
  DeployVersionService versions;
  AutoUpdateService updates;
  std::unique_ptr<AlertHistory> history;
  std::unique_ptr<NtfySseService> sse;
  std::unique_ptr<Gtk::Window> window;
  HomeScreenState* state = nullptr;
  std::string oldPath;
};

// An incident updated twice, then deleted: one banner updated in place, one
// notification replaced in place, then nothing on the wall or the desktop,
// and one history entry marked withdrawn.
TEST_F(RealNtfyWall, AnIncidentUpdatedTwiceThenDeletedLeavesOneWithdrawnEntry) {
  open();
  publish("Queue backlog", "12,400 jobs waiting", 4, "incident-42");
  ASSERT_TRUE(test::runLoopUntil([&] { return state->lastAlert().has_value(); }));
  settle();
  auto& banner = state->lastAlertBanner();
  EXPECT_TRUE(banner.get_visible());
  EXPECT_EQ(banner.messageText(), "12,400 jobs waiting");
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop->open.size() == 1; }));
  const guint32 shown = *desktop->open.begin();
  ASSERT_TRUE(test::runLoopUntil([&] { return windowCalls.size() == 2; }));

  publish("Queue backlog", "8,000 jobs waiting", 4, "incident-42");
  publish("Queue backlog", "3,100 jobs waiting (draining)", 3, "incident-42");
  ASSERT_TRUE(test::runLoopUntil([&] {
    return state->lastAlert() && state->lastAlert()->message == "3,100 jobs waiting (draining)";
  }));
  settle();
  EXPECT_EQ(banner.messageText(), "3,100 jobs waiting (draining)");
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop->calls.size() == 3; }));
  EXPECT_EQ(desktop->calls[1].replaces, shown);
  EXPECT_EQ(desktop->calls[2].replaces, shown);
  EXPECT_EQ(desktop->calls[2].body, "3,100 jobs waiting (draining)");
  EXPECT_EQ(desktop->open, std::set<guint32>{shown});
  EXPECT_EQ(windowCalls.size(), 2u) << "an update brought the window forward again";
  ASSERT_EQ(history->entries().size(), 1u);
  EXPECT_EQ(history->entries()[0].message, "3,100 jobs waiting (draining)");
  EXPECT_GT(history->entries()[0].updated, 0);

  const Answer deleted = send("DELETE", "/incident-42");
  ASSERT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_EQ(deleted.body["event"], "message_delete");
  ASSERT_TRUE(test::runLoopUntil([&] { return !state->lastAlert(); }));
  settle();
  EXPECT_FALSE(banner.get_visible());
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop->open.empty(); }));
  EXPECT_EQ(desktop->closeRequests, std::vector<guint32>{shown});
  ASSERT_EQ(history->entries().size(), 1u);
  EXPECT_TRUE(history->entries()[0].withdrawn);
  EXPECT_EQ(history->entries()[0].message, "3,100 jobs waiting (draining)");
  EXPECT_EQ(desktop->calls.size(), 3u);
}

// A dismissed deploy takes its card away and stops its sound, as a tap does;
// a deploy that now says FAILED rings the alarm.
TEST_F(RealNtfyWall, ADeployUpdatedToFailedRingsTheAlarmAndItsDismissalStopsIt) {
  open();
  publish("[DEPLOY] Quadrel 3.4 to production", "rolling out", {}, "deploy-34");
  ASSERT_TRUE(test::runLoopUntil([&] { return state->deploySoundRinging(); }));
  publish("[DEPLOY] Quadrel 3.4 to production FAILED", "rolled back", {}, "deploy-34");
  ASSERT_TRUE(test::runLoopUntil([&] {
    std::ifstream in(dir + "/played");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find(kDeployFailedSound) != std::string::npos;
  }));
  settle();
  EXPECT_EQ(state->deployCard().titleText(), "Quadrel 3.4 to production FAILED");
  const Answer cleared = send("PUT", "/deploy-34/clear");
  ASSERT_EQ(cleared.status, 200) << cleared.body.dump();
  ASSERT_TRUE(test::runLoopUntil([&] { return !state->lastDeploy(); }));
  EXPECT_FALSE(state->deploySoundRinging());
  settle();
  EXPECT_FALSE(state->deployCard().get_visible());
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop->open.empty(); }));
  // Dismissed, not withdrawn: the history keeps it as it was.
  ASSERT_NE(entry("deploy-34"), nullptr);
  EXPECT_FALSE(entry("deploy-34")->withdrawn);
}

// Replays apply updates and withdrawals in order: an alert published and
// withdrawn while the program was not running is not counted as missed.
TEST_F(RealNtfyWall, AnAlertWithdrawnWhileNotRunningIsNotAnnouncedAsMissed) {
  open();
  publish("Seen", "");
  ASSERT_TRUE(test::runLoopUntil([&] { return state->lastAlert().has_value(); }));
  close();
  publish("Certificate expires", "in 3 days", 4, "cert-1");
  publish("Certificate expires", "renewed", 3, "cert-1");
  ASSERT_EQ(send("DELETE", "/cert-1").status, 200);
  publish("Disk full on db-2", "", 5);
  open();
  ASSERT_TRUE(test::runLoopUntil([&] { return history->find("cert-1") != nullptr; }));
  ASSERT_TRUE(test::runLoopUntil([&] { return log.contains("ALERT Disk full on db-2"); }));
  settle();
  EXPECT_EQ(state->missedWhileStopped(), 1);
  EXPECT_EQ(state->missedBanner().text(), "1 alert while Sentrel was not running");
  EXPECT_TRUE(history->find("cert-1")->withdrawn);
  EXPECT_EQ(history->find("cert-1")->message, "renewed");
  EXPECT_FALSE(state->lastAlert());
}

}  // namespace
}  // namespace sentrel
