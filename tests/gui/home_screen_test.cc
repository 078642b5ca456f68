// The home screen in a real window, against the simulated back ends: the
// alert and deploy reactions with a fake sound player, the gestures sent as
// pointer events, and the hub's state.
#include "screens/home_screen/home_screen.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core_sim.h"
#include "net/http_client.h"
#include "ntfy_sim.h"
#include "page_test_support.h"
#include "palette.h"
#include "platform/package_info.h"
#include "screens/home_screen/deploy_sound.h"
#include "screens/home_screen/home_screen_state.h"
#include "screens/home_screen/problem_alarm.h"
#include "screens/pages/alert_history_page.h"
#include "screens/pages/detail_page.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/zemb_page.h"
#include "sentrel/engine/channels.h"
#include "services/alert_history.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "sound_server.h"
#include "test_support.h"
#include "ui/app_frame.h"
#include "ui/assets.h"
#include "ui/navigator.h"
#include "ui/theme.h"
#include "ui/tiles.h"
#include "ui/trend_chart.h"
#include "update_mirror_sim.h"
#include "zabbix_sim.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

constexpr auto kSoundPeriod = 150ms;
constexpr auto kDoubleTap =
    300ms;  // the product's own: an operator's pace, also on a loaded machine

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

long countOf(const std::vector<std::string>& lines, const std::string& what) {
  return std::count(lines.begin(), lines.end(), what);
}

// Stands in for a platform side of the native alert channel.
struct NativeAlerts {
  NativeAlerts() {
    messenger().setStreamHandler(
        AlertListenerService::kChannel,
        Messenger::StreamHandler{
            [this](const Value&, std::shared_ptr<EventSink> s) -> std::optional<std::string> {
              sink = std::move(s);
              return std::nullopt;
            },
            [this](const Value&) { sink.reset(); }});
  }
  ~NativeAlerts() { messenger().setStreamHandler(AlertListenerService::kChannel, std::nullopt); }
  std::shared_ptr<EventSink> sink;
};

enum class Source { sse, native };

class HomeScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    registerPlatformServices();
    Gtk::Main::init_gtkmm_internals();
    theme::apply(SENTREL_SOURCE_DIR "/assets");
    ui::setAssetsPath(SENTREL_SOURCE_DIR "/assets");
    tmp = test::makeTempDir();

    simulator->writeSettings(tmp + "/config.jsonc");
    const AppSettings settings = loadSettings(tmp + "/config.jsonc");
    setAppSettings(settings);
    if (settings.caFile) net::setExtraCaFile(*settings.caFile);

    // A sound player that only writes down what it was asked to play.
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    if (fakePlayer) {
      g_mkdir_with_parents((tmp + "/bin").c_str(), 0755);
      const std::string player = tmp + "/bin/paplay";
      std::ofstream(player) << "#!/bin/sh\necho \"$@\" >> '" << tmp << "/played'\n";
      chmod(player.c_str(), 0755);
      setenv("PATH", (tmp + "/bin:" + oldPath).c_str(), 1);
    }

    health = std::make_unique<OrvoCoreHealthService>();
    zabbix = std::make_unique<ZabbixWall>();
    alertListener = std::make_unique<AlertListenerService>();
    versions = std::make_unique<DeployVersionService>();
    sse = std::make_unique<NtfySseService>();
    updates = std::make_unique<AutoUpdateService>();
  }

  void TearDown() override {
    window.reset();
    sse->dispose();
    health->dispose();
    zabbix->dispose();
    versions->dispose();
    test::runLoopFor(50ms);
    setenv("PATH", oldPath.c_str(), 1);
    test::removeTree(tmp);
  }

  // Opens the page in a window of the given size and waits for the first
  // refresh of every polling service and the alert stream.
  // How long the refresh icon stays after a refresh.
  std::chrono::milliseconds refreshIconTime = 300ms;

  void open(int width = 1000, int height = 800) {
    HomeScreenTiming timing;
    timing.deploySoundPeriod = kSoundPeriod;
    timing.refreshIconTime = refreshIconTime;
    timing.gestures.doubleTap = kDoubleTap;
    timing.gestures.longPress = 400ms;
    timing.trends.path = tmp + "/state/sentrel/trends.json";
    timing.clock = clock;
    const HomeScreen home(*health, *zabbix, *alertListener, *versions, *sse, *updates, timing);
    auto page = home.makePage();
    state = static_cast<HomeScreenState*>(page.get());
    startModel = state->hub().model();
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(width, height);
    frame = Gtk::make_managed<ui::AppFrame>(std::move(page));
    window->add(*frame);
    frame->show();
    window->show();
    ASSERT_TRUE(test::runLoopUntil([&] {
      // A source that is not set up is never asked.
      return state->get_mapped() && (healthRefreshes() > 0 || !health->isSetUp()) &&
             zabbixRefreshes() > 0 && (versionRefreshes() > 0 || !versions->isSetUp()) &&
             sse->connected() && native.sink;
    })) << "page not up, or a service did not refresh";
    test::runLoopFor(50ms);
  }

  // One real pointer press or release at page coordinates.
  void button(GdkEventType type, double x, double y) {
    test::pointer::moveTo(*state, x, y);
    if (type == GDK_BUTTON_PRESS)
      test::pointer::press();
    else
      test::pointer::release();
  }
  void click(double x, double y) {
    test::pointer::moveTo(*state, x, y);
    test::pointer::click();
  }
  // A single tap acts once no second tap can follow.
  void tap(double x, double y) {
    click(x, y);
    test::runLoopFor(kDoubleTap + 80ms);
  }
  void doubleTap(double x, double y) {
    test::pointer::moveTo(*state, x, y);
    test::pointer::doubleClick(3, 2);
  }
  void longPress(double x, double y) {
    button(GDK_BUTTON_PRESS, x, y);
    test::runLoopFor(550ms);
    button(GDK_BUTTON_RELEASE, x, y);
    test::runLoopFor(kDoubleTap + 80ms);
  }
  // The centre of a widget, in page coordinates.
  std::pair<double, double> centreOf(Gtk::Widget& w) {
    // A widget just shown is placed at the next frame.
    EXPECT_TRUE(test::runLoopUntil([&] { return w.get_mapped() && w.get_allocated_width() > 1; }));
    int x = 0, y = 0;
    w.translate_coordinates(*state, w.get_allocated_width() / 2, w.get_allocated_height() / 2, x,
                            y);
    return {x, y};
  }
  void tapOn(Gtk::Widget& w) {
    auto [x, y] = centreOf(w);
    tap(x, y);
  }
  // A point of the page at a clock angle (degrees from 12 o'clock) and
  // distance from the hub's centre.
  std::pair<double, double> hubPoint(double clockDegrees, double distance) {
    const double rad = (clockDegrees - 90) * M_PI / 180;
    const auto& g = state->hub().geometry();
    return {g.centerX + std::cos(rad) * distance, g.centerY + std::sin(rad) * distance};
  }

  // Delivers an event from the source under test and waits until it is shown.
  void deliver(const std::string& title, const std::string& message, int priority) {
    const bool deploy = title.rfind("[DEPLOY", 0) == 0;
    if (source == Source::sse) {
      simulator->module<sim::NtfySim>()->publish(title, message, priority);
    } else {
      ValueMap event{{"title", title},
                     {"message", message},
                     {"priority", priority},
                     {"type", deploy ? "deploy" : "alert"}};
      native.sink->success(Value(event));
    }
    ASSERT_TRUE(test::runLoopUntil([&] {
      const auto& shown = deploy ? state->lastDeploy() : state->lastAlert();
      return shown && shown->title == title;
    }));
    settle();
  }

  // Waits until the page has been built from its latest state.
  void settle() {
    ASSERT_TRUE(test::runLoopUntil([&] { return !state->buildPending(); }));
  }
  // One poll of Zabbix, as the timer would start it, and the page built from it.
  void poll() {
    const int before = zabbixRefreshes();
    spawn(zabbix->refresh());
    ASSERT_TRUE(test::runLoopUntil([&] { return zabbixRefreshes() > before; }));
    settle();
  }
  // Until a whole frame has passed, its layout included: the places of what
  // moved are current.
  void nextFrame() {
    int ticks = 0;
    const guint id = gtk_widget_add_tick_callback(
        GTK_WIDGET(state->gobj()),
        [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
          ++*static_cast<int*>(data);
          return G_SOURCE_CONTINUE;
        },
        &ticks, nullptr);
    EXPECT_TRUE(test::runLoopUntil([&] { return ticks >= 2; }));
    gtk_widget_remove_tick_callback(GTK_WIDGET(state->gobj()), id);
  }

  std::vector<std::string> played() { return readLines(tmp + "/played"); }
  // What the players started so far have written: none of this process's
  // children still runs (an ended one has written its line, reaped or not),
  // apart from the test's own X server.
  // The loop is not run meanwhile, so no new player starts.
  std::vector<std::string> playedSettled() {
    const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (childrenRunning() && g_get_monotonic_time() < end) g_usleep(2000);
    return played();
  }
  static bool childrenRunning() {
    const std::string self = std::to_string(getpid());
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      std::ifstream in(entry.path() / "stat");
      std::string text;
      if (!std::getline(in, text)) continue;
      // After the command (which may hold blanks): the state, then the parent.
      const auto close = text.rfind(')');
      if (close == std::string::npos || text.find(" (Xvfb) ") != std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state, parent;
      rest >> state >> parent;
      if (parent == self && state != "Z") return true;
    }
    return false;
  }

  Source source = Source::sse;
  bool fakePlayer = true;
  // The clock of the sounds and the overdue marks; none: the system's.
  std::function<std::chrono::system_clock::time_point()> clock;
  std::string tmp, oldPath;
  NativeAlerts native;
  std::unique_ptr<sim::Simulator> simulator = std::make_unique<sim::Simulator>();
  std::unique_ptr<OrvoCoreHealthService> health;
  std::unique_ptr<ZabbixWall> zabbix;
  std::unique_ptr<AlertListenerService> alertListener;
  std::unique_ptr<DeployVersionService> versions;
  std::unique_ptr<AlertHistory> history;  // outlives the stream that writes it
  std::unique_ptr<NtfySseService> sse;
  std::unique_ptr<AutoUpdateService> updates;
  // A steady service notifies nobody: its completed refreshes count.
  int healthRefreshes() const { return health->refreshesCompleted(); }
  int zabbixRefreshes() const { return zabbix->refreshesCompleted(); }
  int versionRefreshes() const { return versions->refreshesCompleted(); }
  std::unique_ptr<Gtk::Window> window;
  ui::AppFrame* frame = nullptr;
  HomeScreenState* state = nullptr;
  home::HubModel startModel;
  test::LogCapture log;
};

class AlertReactions : public HomeScreenTest, public ::testing::WithParamInterface<Source> {};

// Which surface each event changes, which sound plays, for both alert sources.
TEST_P(AlertReactions, FromEitherSource) {
  source = GetParam();
  open();
  auto& card = state->deployCard();
  auto& banner = state->lastAlertBanner();
  EXPECT_FALSE(card.get_visible());
  EXPECT_FALSE(banner.get_visible());

  // A deploy: the card, the sound at once and again, the versions refreshed.
  const int versionsBefore = versionRefreshes();
  deliver("[DEPLOY] OrvoCore 2.14.0", "Build 2141", 4);
  EXPECT_TRUE(card.get_visible());
  EXPECT_EQ(card.titleText(), "OrvoCore 2.14.0");
  EXPECT_EQ(card.messageText(), "Build 2141");
  EXPECT_EQ(card.icon().name(), "rocket_launch");
  EXPECT_EQ(test::labelColor(*test::findLabel(card, "rocket_launch")), palette::blue);
  EXPECT_EQ(test::labelColor(*test::findLabel(card, "Build 2141")),
            palette::withOpacity(palette::white, 60));
  EXPECT_FALSE(banner.get_visible());
  ASSERT_TRUE(test::runLoopUntil([&] { return !played().empty(); }, 2s)) << "no sound at once";
  EXPECT_EQ(played().front(), kDeploySound);
  EXPECT_TRUE(test::runLoopUntil([&] { return versionRefreshes() > versionsBefore; }))
      << "a deploy refreshes the deployed versions";
  ASSERT_TRUE(test::runLoopUntil([&] { return countOf(played(), kDeploySound) >= 3; }, 3s))
      << "the sound does not repeat";

  // An alert leaves the card and its sound alone.
  deliver("Disk full", "on db-01", 5);
  EXPECT_TRUE(banner.get_visible());
  EXPECT_EQ(banner.titleText(), "Disk full");
  EXPECT_EQ(banner.color(), palette::red);
  EXPECT_EQ(test::labelColor(*test::findLabel(banner, "TAP TO DISMISS")), palette::red);
  EXPECT_EQ(test::labelColor(*test::findLabel(banner, "on db-01")),
            palette::withOpacity(palette::white, 70));
  EXPECT_TRUE(card.get_visible());
  EXPECT_EQ(card.titleText(), "OrvoCore 2.14.0");
  ASSERT_TRUE(state->deploySoundRinging());

  // A failed deploy replaces the card and restarts the sound with the alarm;
  // the banner stays. Only one timer runs afterwards.
  deliver("[DEPLOY] Quadrel 3.1 FAILED", "", 3);
  EXPECT_EQ(card.titleText(), "Quadrel 3.1 FAILED");
  EXPECT_EQ(card.messageText(), "");
  EXPECT_EQ(card.icon().name(), "error_outline");
  EXPECT_EQ(card.color(), palette::orange);
  EXPECT_EQ(test::labelColor(*test::findLabel(card, "error_outline")), palette::orange);
  EXPECT_TRUE(banner.get_visible());
  EXPECT_EQ(banner.titleText(), "Disk full");
  const auto atSwitch = playedSettled();
  const long completeAtSwitch = countOf(atSwitch, kDeploySound);
  const long alarmAtSwitch = countOf(atSwitch, kDeployFailedSound);
  EXPECT_GE(alarmAtSwitch, 1) << "the alarm plays at once";
  // One timer plays at most once a period, however slow the machine; a
  // second one would play twice as often.
  const gint64 switched = g_get_monotonic_time();
  test::runLoopFor(kSoundPeriod * 4);
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return countOf(playedSettled(), kDeployFailedSound) - alarmAtSwitch >= 3; }, 5s))
      << "the alarm does not repeat";
  const auto after = playedSettled();
  const auto periods = std::chrono::microseconds(g_get_monotonic_time() - switched) / kSoundPeriod;
  EXPECT_EQ(countOf(after, kDeploySound), completeAtSwitch) << "the first cycle kept running";
  EXPECT_LE(countOf(after, kDeployFailedSound) - alarmAtSwitch, periods + 2)
      << "more than one timer plays";

  // Tapping the banner hides it; the sound goes on.
  tapOn(banner);
  EXPECT_FALSE(state->lastAlert());
  settle();
  EXPECT_FALSE(banner.get_visible());
  EXPECT_TRUE(card.get_visible());
  const long alarmsBeforeWait = countOf(playedSettled(), kDeployFailedSound);
  EXPECT_TRUE(test::runLoopUntil(
      [&] { return countOf(playedSettled(), kDeployFailedSound) > alarmsBeforeWait; }, 3s))
      << "the sound stopped with the banner";

  // Tapping the card stops the sound and hides the card.
  tapOn(card);
  EXPECT_FALSE(state->lastDeploy());
  EXPECT_FALSE(state->deploySoundRinging());
  settle();
  EXPECT_FALSE(card.get_visible());
  const auto stopped = playedSettled();
  test::runLoopFor(kSoundPeriod * 3);
  EXPECT_EQ(playedSettled(), stopped) << "the sound goes on after the card is gone";
}

INSTANTIATE_TEST_SUITE_P(BothSources, AlertReactions,
                         ::testing::Values(Source::sse, Source::native), [](const auto& info) {
                           return info.param == Source::sse ? "Sse" : "Native";
                         });

using HomePage = HomeScreenTest;

TEST_F(HomePage, BuildsWithTheHubFromTheServices) {
  open(1000, 800);
  // Before any refresh had completed: orange rim, grey Health and Monitor, no badge.
  EXPECT_EQ(startModel.statusClass, "attention");
  EXPECT_EQ(ui::paintColor(state->hub().disc(), startModel.statusClass), palette::orange);
  EXPECT_EQ(*startModel.sliceColors,
            (home::PieChartPainter::Colors{"no-data", "no-data", "deployed"}));
  EXPECT_FALSE(startModel.slice(home::HubSlice::health).count ||
               startModel.slice(home::HubSlice::monitor).count ||
               startModel.slice(home::HubSlice::versions).count);

  // The window's size gives the geometry.
  EXPECT_DOUBLE_EQ(state->hub().geometry().diameter, 680);
  EXPECT_NEAR(state->hub().geometry().labelDistance, 244.8, 1e-9);

  // Once the services answered, the hub shows what they hold.
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return state->hub().model().slice(home::HubSlice::monitor).count.has_value(); }));
  const auto& model = state->hub().model();
  // The badge counts the open problems that are not suppressed: 5 of the 6.
  EXPECT_EQ(*model.slice(home::HubSlice::monitor).count, "5");
  EXPECT_EQ(zabbix->state().problems.size(), 6u);
  EXPECT_EQ(*model.slice(home::HubSlice::versions).count,
            std::to_string(versions->versions().size()));
  // The simulator's scenario: a healthy core and a severity-5 problem among six.
  ASSERT_EQ(zabbix->state().maxSeverity, 5);
  ASSERT_TRUE(health->health()->isOk());
  EXPECT_EQ(*model.sliceColors, (home::PieChartPainter::Colors{"ok", "severity-5", "deployed"}));
  EXPECT_EQ(model.statusClass, "severity-5") << "the rim takes the worst problem's colour";
  // The theme gives the drawn parts the palette's colours.
  Gtk::Widget& pie = state->hub().pie();
  EXPECT_EQ(ui::paintColor(pie, "ok"), palette::green);
  EXPECT_EQ(ui::paintColor(pie, "severity-5"), palette::red);
  EXPECT_EQ(ui::paintColor(pie, "deployed"), palette::blue);
  EXPECT_EQ(ui::ownColor(state->hub().disc()), palette::red);
  EXPECT_TRUE(state->hub().label(home::HubSlice::monitor).badge().get_visible());
  // Readable without colour, and by a screen reader.
  auto& monitorLabel = state->hub().label(home::HubSlice::monitor);
  EXPECT_EQ(monitorLabel.stateLine().get_text(), "DISASTER");
  EXPECT_TRUE(monitorLabel.stateLine().get_visible());
  EXPECT_EQ(state->hub().label(home::HubSlice::health).stateLine().get_text(), "OK");
  EXPECT_EQ(ui::accessibleName(monitorLabel),
            "Monitor: " + *model.slice(home::HubSlice::monitor).count +
                " problems, most severe Disaster");
  EXPECT_EQ(ui::accessibleName(state->hub().label(home::HubSlice::health)), "Health: ok");
  // The slices' icons and texts in their state's colour, as GTK draws them.
  for (const char* part : {"radar", "Monitor", "DISASTER"})
    EXPECT_EQ(test::labelColor(*test::findLabel(monitorLabel, part)), palette::red) << part;
  auto& healthLabel = state->hub().label(home::HubSlice::health);
  for (const char* part : {"favorite", "Health", "OK"})
    EXPECT_EQ(test::labelColor(*test::findLabel(healthLabel, part)), palette::green) << part;
  auto& versionsLabel = state->hub().label(home::HubSlice::versions);
  for (const char* part : {"rocket_launch", "Versions"})
    EXPECT_EQ(test::labelColor(*test::findLabel(versionsLabel, part)), palette::blue) << part;
  EXPECT_TRUE(test::labelsWithAttributeColor(*state).empty())
      << "a colour set on a label instead of by the theme";
  EXPECT_TRUE(state->connectionIndicator().showsConnected());
  Gtk::Label& sse = *test::findLabel(state->connectionIndicator(), "SSE");
  EXPECT_EQ(test::labelColor(sse), palette::withOpacity(palette::green, 60));
  EXPECT_FALSE(state->refreshIcon().get_visible());
  EXPECT_FALSE(state->updateBanner().get_visible());

  // The indicator follows the stream on its own.
  const int builds = state->builds();
  simulator->module<sim::NtfySim>()->endStreams();
  ASSERT_TRUE(test::runLoopUntil([&] { return !state->connectionIndicator().showsConnected(); }));
  EXPECT_EQ(state->builds(), builds) << "the indicator rebuilt the whole page";
  EXPECT_EQ(test::labelColor(sse), palette::withOpacity(palette::red, 60));
}

// Only Zabbix set up, as an operator trying the program first would have it:
// the other slices say "not set up" in grey, count nothing and are never
// asked; their pages name the settings they need.
// Two Zabbix servers, nothing open on either: when one stops answering the
// Monitor slice says so and the hub stops looking calm; answering again, it
// is calm again.
TEST_F(HomePage, AZabbixServerThatStopsAnsweringNeverLeavesTheHubCalm) {
  auto* prod = simulator->module<sim::ZabbixSim>();
  prod->problems.clear();
  sim::Simulator legacySim;
  auto* legacy = legacySim.module<sim::ZabbixSim>();
  ASSERT_TRUE(legacy->setVersion("6.0"));
  legacy->problems.clear();
  AppSettings two = appSettings();
  two.zabbixServers = {{"prod", two.zabbixBaseUrl, two.zabbixApiToken},
                       {"legacy", legacySim.baseUrl(), legacySim.credentials().zabbixApiToken}};
  setAppSettings(two);
  zabbix = std::make_unique<ZabbixWall>(two);
  open();
  auto& monitor = state->hub().label(home::HubSlice::monitor);
  ASSERT_TRUE(test::runLoopUntil([&] { return monitor.stateLine().get_text() == "OK"; }));
  ASSERT_TRUE(health->health() && health->health()->isOk());
  EXPECT_EQ(state->hub().model().statusClass, "ok");

  legacy->rawAnswer = "<html>502 Bad Gateway</html>";
  legacy->rawStatus = 502;
  poll();
  EXPECT_EQ(monitor.staleLine().get_text(), "1 of 2 servers unreachable");
  EXPECT_TRUE(monitor.staleLine().get_visible());
  EXPECT_NE(monitor.stateLine().get_text(), "OK");
  const auto& model = state->hub().model();
  EXPECT_EQ(model.statusClass, "attention");
  EXPECT_EQ(model.slice(home::HubSlice::monitor).stateClass, "no-data");
  EXPECT_EQ(ui::accessibleName(monitor), "Monitor: no problems, 1 of 2 servers unreachable");
  EXPECT_EQ(ui::accessibleName(state->hub().disc()),
            "Version summary. Overall: 1 of 2 servers unreachable");

  legacy->rawAnswer.reset();
  legacy->rawStatus = 200;
  poll();
  EXPECT_FALSE(monitor.staleLine().get_visible());
  EXPECT_EQ(monitor.stateLine().get_text(), "OK");
  EXPECT_EQ(state->hub().model().statusClass, "ok");
}

TEST_F(HomePage, SourcesThatAreNotSetUpSaySo) {
  AppSettings onlyZabbix = loadSettings(tmp + "/config.jsonc");
  onlyZabbix.coreBaseUrl.clear();
  onlyZabbix.coreHealthToken.clear();
  onlyZabbix.aliveEndpoints.clear();
  onlyZabbix.versionEndpoints.clear();
  health = std::make_unique<OrvoCoreHealthService>(onlyZabbix);
  versions = std::make_unique<DeployVersionService>(onlyZabbix);
  open();
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return state->hub().model().slice(home::HubSlice::monitor).count.has_value(); }));
  test::runLoopFor(300ms);
  const auto& model = state->hub().model();
  EXPECT_EQ(*model.sliceColors,
            (home::PieChartPainter::Colors{"not-set-up", "severity-5", "not-set-up"}));
  EXPECT_FALSE(model.slice(home::HubSlice::health).count ||
               model.slice(home::HubSlice::versions).count);
  for (auto slice : {home::HubSlice::health, home::HubSlice::versions}) {
    auto& label = state->hub().label(slice);
    EXPECT_EQ(label.stateLine().get_text(), "not set up");
    EXPECT_FALSE(label.staleLine().get_visible()) << "a source not set up reads as stale";
    EXPECT_FALSE(label.badge().get_visible());
  }
  EXPECT_EQ(ui::accessibleName(state->hub().label(home::HubSlice::health)), "Health: not set up");
  EXPECT_EQ(health->refreshesCompleted(), 0);
  EXPECT_FALSE(health->isRefreshing());
  EXPECT_FALSE(versions->isRefreshing());

  state->hub().label(home::HubSlice::health).grab_focus();
  test::keyboard::focusWindowOf(*state);
  test::keyboard::press(XK_Return);
  auto* page = dynamic_cast<home::DetailPage*>(frame->navigator().top());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(test::texts(*page->items()[0]), "arrow_back|HEALTH|not set up");
  ASSERT_EQ(page->items().size(), 2u);
  EXPECT_EQ(test::texts(*page->items()[1]),
            "Not set up: the settings need coreBaseUrl, coreHealthToken");
}

TEST_F(HomePage, SteadyServicesRebuildAndRepaintNothing) {
  open();
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return state->hub().model().slice(home::HubSlice::monitor).count.has_value(); }));
  test::runLoopFor(100ms);
  const int builds = state->builds(), paints = state->hub().ringPaints();
  const int h = healthRefreshes(), z = zabbixRefreshes(), v = versionRefreshes();
  spawn(health->refresh());
  spawn(zabbix->refresh());
  spawn(versions->refresh());
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return healthRefreshes() > h && zabbixRefreshes() > z && versionRefreshes() > v; }));
  test::runLoopFor(100ms);
  EXPECT_EQ(state->builds(), builds) << "equal answers rebuilt the page";

  // A build whose inputs are all equal leaves the ring as painted.
  zabbix->notifyChanged();
  ASSERT_TRUE(test::runLoopUntil([&] { return state->builds() == builds + 1; }));
  test::runLoopFor(100ms);
  EXPECT_EQ(state->hub().ringPaints(), paints);

  // A change still reaches the hub and repaints the ring.
  simulator->module<sim::ZabbixSim>()->problems.clear();
  spawn(zabbix->refresh());
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return !state->hub().model().slice(home::HubSlice::monitor).count; }));
  EXPECT_TRUE(test::runLoopUntil([&] { return state->hub().ringPaints() > paints; }));
}

TEST_F(HomePage, DoubleTapAnywhereRefreshesAlsoOverAControl) {
  // Long enough that the spinning icon is still there when the taps have
  // been handled, however slow the machine.
  refreshIconTime = 3s;
  open();
  deliver("Disk full", "on db-01", 4);
  const int h = healthRefreshes(), z = zabbixRefreshes(), v = versionRefreshes();
  auto [x, y] = centreOf(state->lastAlertBanner());
  doubleTap(x, y);
  EXPECT_TRUE(state->refreshing());
  settle();
  EXPECT_TRUE(state->refreshIcon().get_visible());
  ASSERT_TRUE(test::runLoopUntil([&] {
    return healthRefreshes() == h + 1 && zabbixRefreshes() == z + 1 && versionRefreshes() == v + 1;
  })) << "one refresh of each polling service";
  EXPECT_TRUE(test::runLoopUntil([&] { return !state->refreshIcon().get_visible(); }, 10s));
  EXPECT_FALSE(state->refreshing());
  EXPECT_GT(state->refreshIcon().frames(), 1) << "the icon did not turn";
  test::runLoopFor(kDoubleTap + 100ms);
  EXPECT_TRUE(state->lastAlert()) << "the double tap also dismissed the banner";
  EXPECT_EQ(healthRefreshes(), h + 1);
}

TEST_F(HomePage, HubTapsOpenPagesAndTheDiscShowsTheVersionSummary) {
  open();
  auto& nav = frame->navigator();
  struct Case {
    const char* name;
    double clock, distance;
    const char* page;
  };
  for (const Case& c :
       {Case{"ring at 4 o'clock", 120, 200, "MONITOR"},
        Case{"ring at 11 o'clock", 330, 300, "VERSIONS"},
        Case{"ring at 1 o'clock", 30, 300, "HEALTH"}, Case{"Health label", 60, 244.8, "HEALTH"},
        Case{"Monitor label", 180, 244.8, "MONITOR"},
        Case{"Versions label", 300, 244.8, "VERSIONS"}}) {
    auto [x, y] = hubPoint(c.clock, c.distance);
    tap(x, y);
    ASSERT_EQ(nav.depth(), 2u) << c.name;
    auto* page = dynamic_cast<home::DetailPage*>(nav.top());
    EXPECT_EQ(page ? page->title : "not a detail page", c.page) << c.name;
    nav.pop();
    test::runLoopFor(30ms);
  }
  // Back on the home page with the pointer still on the label it tapped: the
  // label takes the next tap too.
  for (int again = 0; again < 2; ++again) {
    auto [lx, ly] = centreOf(state->hub().label(home::HubSlice::monitor));
    tap(lx, ly + 8 * again);
    ASSERT_EQ(nav.depth(), 2u) << "tap " << again + 1 << " on the Monitor label";
    test::keyboard::focusWindowOf(*state);
    test::keyboard::press(XK_Escape);
    ASSERT_EQ(nav.depth(), 1u);
  }
  auto [cx, cy] = hubPoint(0, 0);
  tap(cx + 300, cy + 300);  // outside the ring: nothing
  EXPECT_EQ(nav.depth(), 1u);

  longPress(cx, cy);
  EXPECT_TRUE(dynamic_cast<home::ZembPage*>(nav.top())) << "a long press on the disc opens a page";
  EXPECT_FALSE(frame->snackBar().current()) << "the long press also tapped";
  nav.pop();
  test::runLoopFor(30ms);

  tap(cx, cy);
  tap(cx + 10, cy - 10);
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return frame->snackBar().current() && frame->snackBar().waiting() == 1; }));
  const auto& info = packageInfo();
  EXPECT_EQ(*frame->snackBar().current(),
            "v" + info.version + "+" + info.buildNumber + " \u2014 up to date");
  EXPECT_EQ(nav.depth(), 1u);
}

// A tap on the Monitor label, and 50 ms later an alert whose banner lies
// where the label was: the tap still opens the monitor page.
TEST_F(HomePage, ATapKeepsItsControlWhenABannerAppearsAfterIt) {
  open(1280, 720);
  auto [x, y] = centreOf(state->hub().label(home::HubSlice::monitor));
  click(x, y);
  test::runLoopFor(50ms);
  deliver("Disk full on db-01", "used above 95% for 10 minutes", 5);
  // The banner now covers the point, and the label has moved up.
  ASSERT_TRUE(test::runLoopUntil([&] { return state->lastAlertBanner().get_mapped(); }));
  test::runLoopFor(50ms);
  int top = 0, ignored = 0;
  state->lastAlertBanner().translate_coordinates(*state, 0, 0, ignored, top);
  ASSERT_GE(y, top) << "the banner does not lie where the label was";
  test::runLoopFor(kDoubleTap + 80ms);
  auto& nav = frame->navigator();
  ASSERT_EQ(nav.depth(), 2u);
  EXPECT_EQ(static_cast<home::DetailPage*>(nav.top())->title, "MONITOR");
  EXPECT_TRUE(state->lastAlert()) << "the tap dismissed the banner instead";
}

// The page's rectangle of a widget.
Gdk::Rectangle rectIn(Gtk::Widget& page, const Gtk::Widget& w) {
  auto* widget = const_cast<GtkWidget*>(w.gobj());
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, page.gobj(), 0, 0, &x, &y);
  return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
}

// With a deploy card, an alert banner and the refresh icon up, at every
// window size: no overlay covers a slice label, its badge or the disc.
TEST_F(HomePage, OverlaysNeverCoverTheHubsLabelsBadgesOrDisc) {
  // The icon stays up while the sizes change.
  refreshIconTime = 60s;
  open(1280, 720);
  deliver("[DEPLOY] OrvoCore 2.14.0 to production", "Build 2141 deployed by the release pipeline",
          3);
  deliver("High CPU on quadrel-api-2", "CPU load above 90% for 5 minutes", 4);
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return state->hub().model().slice(home::HubSlice::monitor).count.has_value(); }));
  test::keyboard::focusWindowOf(*state);
  test::keyboard::press(XK_F5);
  ASSERT_TRUE(test::runLoopUntil([&] { return state->refreshIcon().get_visible(); }));
  settle();
  struct Size {
    int width, height;
  };
  for (auto [width, height] :
       {Size{1000, 700}, Size{1280, 720}, Size{1920, 1080}, Size{3840, 2160}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    window->resize(width, height);
    ASSERT_TRUE(test::runLoopUntil([&] {
      return state->get_allocated_width() == width && state->get_allocated_height() == height &&
             state->refreshIcon().get_mapped();
    }));
    test::runLoopFor(50ms);
    const Gdk::Rectangle page(0, 0, width, height);
    std::vector<std::pair<const char*, Gdk::Rectangle>> hub;
    for (auto slice : {home::HubSlice::health, home::HubSlice::monitor, home::HubSlice::versions}) {
      auto& label = state->hub().label(slice);
      hub.emplace_back("label", rectIn(*state, label));
      if (label.badge().get_visible()) hub.emplace_back("badge", rectIn(*state, label.badge()));
    }
    const auto& g = state->hub().geometry();
    const int r = static_cast<int>(std::ceil(g.innerRadius));
    hub.emplace_back("disc", Gdk::Rectangle(static_cast<int>(g.centerX) - r,
                                            static_cast<int>(g.centerY) - r, 2 * r, 2 * r));
    const std::vector<std::pair<const char*, Gdk::Rectangle>> overlays = {
        {"deploy card", rectIn(*state, state->deployCard())},
        {"alert banner", rectIn(*state, state->lastAlertBanner())},
        {"refresh icon", rectIn(*state, state->refreshIcon())}};
    for (const auto& [part, rect] : hub) {
      Gdk::Rectangle inside = rect;
      inside.intersect(page);
      EXPECT_TRUE(inside == rect) << part << " leaves the window";
      for (const auto& [overlay, cover] : overlays)
        EXPECT_FALSE(rect.intersects(cover)) << overlay << " covers a " << part;
    }
    EXPECT_NEAR(g.innerRadius / g.diameter, 0.17, 1e-9);
  }
}

// A deploy card and an alert banner of hostile texts keep to the room the
// layout gives them: the window keeps its size and no slice label or badge
// is covered.
TEST_F(HomePage, HostileTextsInTheCardAndBannerCoverNothing) {
  std::string words;
  while (words.size() < 10'000) words += "runbook ";
  const std::string texts[] = {
      words, std::string(100'000, 'W'),
      "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 " + words,
      "\x1b[31m\a\U0001F525\U0001F469\u200D\U0001F4BB e\u0301\u0323" + words};
  for (auto [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    open(width, height);
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::to_string(width) + " " + text.substr(0, 12));
      deliver("[DEPLOY] " + text, text, 3);
      deliver(text, text, 5);
      settle();
      ASSERT_TRUE(test::runLoopUntil([&] {
        return state->lastAlertBanner().get_mapped() && state->deployCard().get_mapped();
      }));
      test::runLoopFor(50ms);
      EXPECT_EQ(window->get_window()->get_width(), width);
      EXPECT_EQ(window->get_window()->get_height(), height);
      const Gdk::Rectangle page(0, 0, width, height);
      for (auto slice :
           {home::HubSlice::health, home::HubSlice::monitor, home::HubSlice::versions}) {
        auto& label = state->hub().label(slice);
        for (const Gtk::Widget* part : {static_cast<const Gtk::Widget*>(&label),
                                        static_cast<const Gtk::Widget*>(&label.badge())}) {
          if (!part->get_visible()) continue;
          const Gdk::Rectangle rect = rectIn(*state, *part);
          Gdk::Rectangle inside = rect;
          inside.intersect(page);
          EXPECT_TRUE(inside == rect) << "a hub label leaves the window";
          EXPECT_FALSE(rect.intersects(rectIn(*state, state->lastAlertBanner())));
          EXPECT_FALSE(rect.intersects(rectIn(*state, state->deployCard())));
        }
      }
      for (Gtk::Widget* overlay : {static_cast<Gtk::Widget*>(&state->lastAlertBanner()),
                                   static_cast<Gtk::Widget*>(&state->deployCard())}) {
        Gdk::Rectangle inside = rectIn(*state, *overlay);
        inside.intersect(page);
        EXPECT_TRUE(inside == rectIn(*state, *overlay)) << "an overlay leaves the window";
      }
    }
    if (const char* dir = std::getenv("SENTREL_SCREENSHOTS")) {
      auto shot = Gdk::Pixbuf::create(window->get_window(), 0, 0, width, height);
      shot->save(std::string(dir) + "/home-hostile-" + std::to_string(width) + ".png", "png");
    }
  }
}

TEST_F(HomePage, UpdateBannerLiesOverTheAlertBanner) {
  open();
  deliver("Disk full", "", 3);
  EXPECT_EQ(state->lastAlertBanner().color(), palette::yellow);
  EXPECT_EQ(test::labelColor(*test::findLabel(state->lastAlertBanner(), "TAP TO DISMISS")),
            palette::yellow);
  EXPECT_EQ(state->lastAlertBanner().titleText(), "Disk full");
  auto* mirror = simulator->module<sim::UpdateMirrorSim>();
  mirror->setManifest(
      {{"version", "9.9.9"},
       {"buildNumber", 999},
       {"artifacts", {{"linux", mirror->fileUrl("missing.tar.gz")}}},
       {"checksums", {{"linux", {{"sha256", std::string(64, 'a')}, {"size", 9}}}}}});
  spawn(updates->check());
  ASSERT_TRUE(test::runLoopUntil([&] { return state->updateBanner().get_visible(); }));
  EXPECT_EQ(state->updateBanner().text(), "v9.9.9 available \u2014 tap to update");
  auto& alert = state->lastAlertBanner();
  auto& update = state->updateBanner();
  auto bottom = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(*state, 0, w.get_allocated_height(), x, y);
    return y;
  };
  test::runLoopUntil([&] { return bottom(update) == bottom(alert); }, 2s);
  EXPECT_EQ(bottom(update), bottom(alert)) << "both lie at the bottom";
  EXPECT_NEAR(bottom(update), state->get_allocated_height(), 40);
  // The update banner is the control on top there: a tap starts the update
  // (which fails here, the archive is missing) and leaves the alert.
  tapOn(update);
  EXPECT_TRUE(test::runLoopUntil([&] {
    for (const auto& r : mirror->requests())
      if (r.path.ends_with("/missing.tar.gz")) return true;
    return false;
  })) << "the tap did not start the update";
  EXPECT_TRUE(test::runLoopUntil([&] { return !updates->isUpdating(); }, 20s));
  EXPECT_TRUE(state->lastAlert());
  // The banner says why, above the offer that a new tap tries again.
  EXPECT_EQ(update.text(), "update failed: HTTP 404\nv9.9.9 available \u2014 tap to update");
  EXPECT_TRUE(update.get_visible());
}

// Installed by the package manager: the banner and the disc's summary say the
// release comes through it, versions (not build numbers) decide, a tap on the
// banner fetches nothing and puts the notice of that version away for good.
TEST_F(HomePage, APackagedInstallationLeavesTheUpdateToThePackageManager) {
  AutoUpdateService::Environment environment;
  environment.packaged = true;
  environment.previousFailure = "";
  environment.dismissedFile = tmp + "/update-dismissed";
  auto* mirror = simulator->module<sim::UpdateMirrorSim>();
  const auto offer = [&](const std::string& version) {
    mirror->setManifest({{"version", version},
                         {"buildNumber", 999},
                         {"artifacts", {{"linux", mirror->fileUrl("missing.tar.gz")}}}});
  };
  const auto reopen = [&] {
    window.reset();  // the page goes before the service it shows
    updates = std::make_unique<AutoUpdateService>(AutoUpdateService::Timing{}, environment);
    open(1280, 720);
  };
  const auto checked = [&] {
    auto done = std::make_shared<bool>(false);
    spawn([](AutoUpdateService& u, std::shared_ptr<bool> d) -> Task<void> {
      co_await u.check();
      *d = true;
    }(*updates, done));
    return test::runLoopUntil([&] { return *done; }, 20s);
  };
  // A wall that runs the offered version, whatever the build numbers say.
  environment.version = [] { return std::string("9.9.9"); };
  offer("9.9.9");
  reopen();
  ASSERT_TRUE(checked());
  EXPECT_FALSE(updates->availableUpdate());
  EXPECT_FALSE(state->updateBanner().get_visible());

  environment.version = [] { return std::string("9.9.8"); };
  reopen();
  ASSERT_TRUE(checked());
  auto& update = state->updateBanner();
  ASSERT_TRUE(test::runLoopUntil([&] { return update.get_visible(); }));
  EXPECT_EQ(update.text(), "v9.9.9 available through the package manager \u2014 tap to dismiss");

  tapOn(update);
  ASSERT_TRUE(test::runLoopUntil([&] { return !update.get_visible(); }));
  EXPECT_FALSE(updates->isUpdating());
  for (const auto& r : mirror->requests())
    EXPECT_FALSE(r.path.ends_with(".tar.gz")) << "the tap fetched " << r.path;

  // The disc's summary still names the release, after a fresh check of the
  // mirror (HTTPS), which may take a sanitized build most of its 10 s. The
  // hub has moved into the notice's room: its centre is read once it has.
  nextFrame();
  auto [cx, cy] = hubPoint(0, 0);
  tap(cx, cy);
  ASSERT_TRUE(test::runLoopUntil([&] { return frame->snackBar().current().has_value(); }, 20s))
      << "pages open: " << frame->navigator().depth() << ", checking: " << updates->isChecking()
      << "\n"
      << log.all();
  const auto& info = packageInfo();
  EXPECT_EQ(*frame->snackBar().current(),
            "v" + info.version + "+" + info.buildNumber +
                " \u2192 v9.9.9 available through the package manager");
  EXPECT_FALSE(update.get_visible()) << "a check brought the dismissed notice back";

  // Dismissed across a restart; a newer version shows it again.
  reopen();
  ASSERT_TRUE(checked());
  ASSERT_TRUE(updates->availableUpdate());
  EXPECT_FALSE(state->updateBanner().get_visible());
  offer("9.10.0");
  ASSERT_TRUE(checked());
  ASSERT_TRUE(test::runLoopUntil([&] { return state->updateBanner().get_visible(); }));
  EXPECT_EQ(state->updateBanner().text(),
            "v9.10.0 available through the package manager \u2014 tap to dismiss");
}

// An alert and a deploy published while the program was not running: one
// banner, no card, no sound; the banner and the stream indicator open the
// history, which lists them marked missed.
TEST_F(HomePage, WhatWasMissedWhileStoppedIsOneBannerAndTheHistory) {
  auto& topic = *simulator->module<sim::NtfySim>();
  const sim::Json seen = topic.publish(std::string("Seen before the stop"));
  const std::string path = tmp + "/state/sentrel/alert-history.json";
  g_mkdir_with_parents((tmp + "/state/sentrel").c_str(), 0700);
  std::ofstream(path) << R"({"version":1,"seenUntil":)" << seen["time"].get<long long>()
                      << R"(,"entries":[{"id":")" << seen["id"].get<std::string>() << R"(","time":)"
                      << seen["time"].get<long long>()
                      << R"(,"title":"Seen before the stop","priority":3}]})";
  topic.publish(std::string("Disk full on db-1"), std::string("97%"), 5);
  topic.publish(std::string("[DEPLOY] Quadrel 3.3 to production"), std::nullopt, 4);
  history = std::make_unique<AlertHistory>(path);
  sse->setHistory(history.get());
  open();
  ASSERT_TRUE(test::runLoopUntil([&] { return state->missedWhileStopped() == 2; }));
  settle();
  auto& banner = state->missedBanner();
  EXPECT_TRUE(banner.get_visible());
  EXPECT_EQ(banner.text(), "2 alerts while Sentrel was not running");
  EXPECT_FALSE(state->deployCard().get_visible());
  EXPECT_FALSE(state->lastAlertBanner().get_visible());
  test::runLoopFor(kSoundPeriod);
  EXPECT_TRUE(playedSettled().empty());
  EXPECT_EQ(history->entries().size(), 3u);

  // The indicator is the way to the history at any time.
  EXPECT_EQ(ui::accessibleName(state->connectionIndicator()).rfind("Alert history", 0), 0u);
  tapOn(state->connectionIndicator());
  auto* nav = ui::Navigator::of(*state);
  ASSERT_NE(nav, nullptr);
  auto* page = dynamic_cast<home::AlertHistoryPage*>(nav->top());
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->title, "ALERT HISTORY");
  ASSERT_TRUE(test::runLoopUntil([&] { return !page->needsUpdate(); }));
  const auto items = test::summary(page->items());
  ASSERT_EQ(items.size(), 5u) << ::testing::PrintToString(items);
  EXPECT_EQ(items[1], "section-title:LAST 24 HOURS (3)");
  EXPECT_NE(items[2].find("DEPLOY|missed while Sentrel was not running|Quadrel 3.3 to production"),
            std::string::npos)
      << items[2];
  EXPECT_NE(items[3].find("P5 · ALERT|missed while Sentrel was not running|Disk full on db-1|97%"),
            std::string::npos)
      << items[3];
  EXPECT_NE(items[4].find("P3 · ALERT|Seen before the stop"), std::string::npos) << items[4];
  ASSERT_TRUE(test::tap(*page, *page->items()[0]));  // its header closes it
  ASSERT_TRUE(test::runLoopUntil([&] { return nav->top() != page; }));

  // The banner opens it too, and goes.
  tapOn(banner);
  ASSERT_TRUE(
      test::runLoopUntil([&] { return dynamic_cast<home::AlertHistoryPage*>(nav->top()); }));
  settle();
  EXPECT_FALSE(banner.get_visible());
}

// A sender's update replaces the banner's words in place; once the operator
// tapped it away, an update brings it back only when it grew more urgent,
// and the sender's dismissal of another alert leaves the banner alone.
TEST_F(HomePage, AnUpdatedAlertReplacesItsBannerAndComesBackOnlyMoreUrgent) {
  history = std::make_unique<AlertHistory>(tmp + "/state/sentrel/alert-history.json");
  sse->setHistory(history.get());
  open();
  auto& topic = *simulator->module<sim::NtfySim>();
  auto& banner = state->lastAlertBanner();
  const auto messageIs = [&](const std::string& text) {
    return test::runLoopUntil(
        [&] { return state->lastAlert() && state->lastAlert()->message == text; });
  };
  topic.publishIn("incident-42", std::string("Queue backlog"), std::string("12,400 jobs"), 4);
  ASSERT_TRUE(messageIs("12,400 jobs"));
  topic.publishIn("incident-42", std::string("Queue backlog"), std::string("3,100 jobs"), 4);
  ASSERT_TRUE(messageIs("3,100 jobs"));
  settle();
  EXPECT_EQ(banner.messageText(), "3,100 jobs");
  EXPECT_EQ(banner.color(), palette::orange);

  tapOn(banner);
  settle();
  EXPECT_FALSE(banner.get_visible());
  topic.publishIn("incident-42", std::string("Queue backlog"), std::string("2,000 jobs"), 3);
  // Logged once the home screen had it.
  ASSERT_TRUE(test::runLoopUntil([&] { return log.count("UPDATE Queue backlog") == 2; }));
  settle();
  EXPECT_FALSE(state->lastAlert()) << "a calmer update came back after a tap";
  EXPECT_FALSE(banner.get_visible());
  topic.publishIn("incident-42", std::string("Queue backlog"), std::string("40,000 jobs"), 5);
  ASSERT_TRUE(messageIs("40,000 jobs"));
  settle();
  EXPECT_TRUE(banner.get_visible());
  EXPECT_EQ(banner.color(), palette::red);

  topic.publish(std::string("Disk full"), std::string("db-1"), 5);
  ASSERT_TRUE(messageIs("db-1"));
  topic.clear("incident-42");  // no longer on the banner: it stays
  ASSERT_TRUE(test::runLoopUntil([&] { return log.contains("CLEAR Queue backlog"); }));
  settle();
  EXPECT_TRUE(banner.get_visible());
  EXPECT_EQ(banner.titleText(), "Disk full");

  // Withdrawn, the incident stays in the history as one entry, so marked.
  topic.withdraw("incident-42");
  ASSERT_TRUE(test::runLoopUntil([&] { return log.contains("WITHDRAWN Queue backlog"); }));
  tapOn(state->connectionIndicator());
  auto* page = dynamic_cast<home::AlertHistoryPage*>(ui::Navigator::of(*state)->top());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(test::runLoopUntil([&] { return !page->needsUpdate(); }));
  const auto items = test::summary(page->items());
  ASSERT_EQ(items.size(), 4u) << ::testing::PrintToString(items);
  EXPECT_EQ(items[1], "section-title:LAST 24 HOURS (2)");
  const std::string& incident = items[3];
  EXPECT_NE(incident.find(" · updated "), std::string::npos) << incident;
  EXPECT_NE(incident.find("P5 · ALERT|withdrawn by the sender|Queue backlog|40,000 jobs"),
            std::string::npos)
      << incident;
}

// A deploy announcement replayed after a reconnect, published 20 minutes
// ago: its card says how old it is and no sound plays; a late alert's banner
// says it is late.
TEST_F(HomePage, AnOldDeployReplayedLateShowsItsAgeAndRingsNothing) {
  open();
  auto& topic = *simulator->module<sim::NtfySim>();
  deliver("Before the gap", "", 3);  // the stream now asks since this one
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  topic.publishUnseen(now - 20 * 60, "[DEPLOY] Quadrel 3.3 to production",
                      std::string("Build 331"));
  topic.publishUnseen(now - 60, "Queue backlog", std::string("12,400 jobs"), 4);
  topic.endStreams();
  // The stream opens again after its 5-second delay.
  ASSERT_TRUE(test::runLoopUntil(
      [&] {
        return state->lastDeploy() && state->lastAlert() &&
               state->lastAlert()->title == "Queue backlog";
      },
      15s));
  settle();
  EXPECT_EQ(state->lastDeploy()->missed, AlertMissed::Late);
  EXPECT_TRUE(state->deployCard().get_visible());
  EXPECT_EQ(ui::accessibleName(state->deployCard()),
            "Deploy: Quadrel 3.3 to production. published 20m ago · Build 331. Tap to silence");
  test::runLoopFor(3 * kSoundPeriod);
  EXPECT_TRUE(playedSettled().empty());
  EXPECT_EQ(state->lastAlertBanner().messageText().rfind("missed · published ", 0), 0u)
      << state->lastAlertBanner().messageText();
  EXPECT_EQ(state->missedWhileStopped(), 0);
  EXPECT_FALSE(state->missedBanner().get_visible());
}

// A stream down for hours replays every deploy announced meanwhile: the
// deployed versions are asked for once (and once more after), not once each.
TEST_F(HomePage, AReplayOfManyDeploysRefreshesTheVersionsOnce) {
  open();
  auto& topic = *simulator->module<sim::NtfySim>();
  deliver("Before the gap", "", 3);
  const int before = versionRefreshes();
  // Each refresh outlasts the replay's arrival.
  simulator->module<sim::CoreSim>()->delay = 500ms;
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  for (int i = 1; i <= 20; ++i)
    topic.publishUnseen(now - 3600 + i * 60, "[DEPLOY] Quadrel 3." + std::to_string(i),
                        std::string("Build"));
  topic.endStreams();
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return state->lastDeploy() && state->lastDeploy()->title == "[DEPLOY] Quadrel 3.20"; },
      15s));
  ASSERT_TRUE(test::runLoopUntil([&] { return versionRefreshes() >= before + 2; }));
  test::runLoopFor(700ms);  // a refresh per announcement would have ended by now
  EXPECT_EQ(versionRefreshes(), before + 2);
}

// A wall without the player still shows the card, and says once why it is silent.
TEST_F(HomePage, MissingSoundPlayerIsSaidOnce) {
  open();
  setenv("PATH", (tmp + "/empty").c_str(), 1);
  test::LogCapture log;
  deliver("[DEPLOY] Halvern 1.2", "", 3);
  test::runLoopFor(kSoundPeriod * 3);
  EXPECT_TRUE(state->deploySoundRinging());
  EXPECT_TRUE(played().empty());
  EXPECT_TRUE(state->deployCard().get_visible());
  long said = 0;
  for (const auto& line : log.lines)
    said += line == "HomeScreen: sound cannot play: paplay is not installed";
  EXPECT_EQ(said, 1) << log.all();
  EXPECT_EQ(deploySoundProblem(), "paplay is not installed");
}

TEST_F(HomePage, ClosingThePageStopsItsWorkButNotTheServices) {
  open();
  deliver("[DEPLOY] Halvern 1.2", "", 3);
  window.reset();  // destroys the page and its state
  const auto before = playedSettled();
  test::runLoopFor(kSoundPeriod * 3);
  EXPECT_EQ(playedSettled(), before) << "the sound outlived the page";
  EXPECT_TRUE(health->isRefreshing()) << "the page stopped the root's polling";
  EXPECT_TRUE(sse->connected());
  // Notifications after the page has gone reach nobody on it.
  const int h = healthRefreshes();
  spawn(health->refresh());
  EXPECT_TRUE(test::runLoopUntil([&] { return healthRefreshes() > h; }));
  simulator->module<sim::NtfySim>()->publish(std::string("[DEPLOY] again"));
  test::runLoopFor(200ms);
}

// The Monitor and Health slices draw their trend lines (Versions none) and
// say them in words; a poll redraws the line, not the hub; the monitor page
// shows the same trend; a new home screen reads the samples back.
TEST_F(HomePage, TrendLinesFollowEveryPollAndOutliveARestart) {
  auto resolveOneProblem = [&] {
    auto& all = simulator->module<sim::ZabbixSim>()->problems;
    auto it = std::find_if(all.begin(), all.end(), [](const auto& p) {
      return p.open() && !p.suppressed && p.severity < 5;
    });
    ASSERT_NE(it, all.end());
    all.erase(it);
  };
  open();
  auto& monitor = state->hub().label(home::HubSlice::monitor);
  auto samplesOf = [](home::SliceLabel& label) {
    const auto& s = label.trend().series();
    return s ? s->samples().size() : 0u;
  };
  ASSERT_TRUE(test::runLoopUntil([&] { return samplesOf(monitor) > 0; }));
  EXPECT_TRUE(monitor.trend().get_visible());
  EXPECT_TRUE(state->hub().label(home::HubSlice::health).trend().get_visible());
  EXPECT_FALSE(state->hub().label(home::HubSlice::versions).trend().get_visible());
  const std::string n = std::to_string(zabbix->state().active);
  EXPECT_EQ(ui::accessibleName(monitor.trend()),
            "Open problems, last 6 hours: always " + n + ", now " + n + ", steady");
  // The scenario's core: every check passes, one worker of six is offline.
  EXPECT_EQ(ui::accessibleName(state->hub().label(home::HubSlice::health).trend()),
            "Failing checks, last 6 hours: always 1, now 1, steady");
  // The slice buttons hide their children: a screen reader hears each shown
  // line's sentence as the slice's description.
  for (auto slice : {home::HubSlice::health, home::HubSlice::monitor, home::HubSlice::versions}) {
    auto& label = state->hub().label(slice);
    EXPECT_EQ(ui::accessibleDescription(label),
              label.trend().get_visible() ? label.trend().spoken() : "");
  }
  EXPECT_NE(ui::accessibleDescription(monitor), "");

  ASSERT_TRUE(test::runLoopUntil([&] { return monitor.trend().renders() > 0; }));
  // Counted once the page has been built and laid out from its first
  // answers: a slow first frame may render the line again at its final size.
  settle();
  nextFrame();
  const int renders = monitor.trend().renders();
  auto samples = samplesOf(monitor);
  int z = zabbixRefreshes();
  spawn(zabbix->refresh());
  ASSERT_TRUE(test::runLoopUntil([&] { return zabbixRefreshes() > z; }));
  test::runLoopFor(100ms);
  EXPECT_EQ(samplesOf(monitor), samples + 1) << "one sample per poll";
  EXPECT_EQ(monitor.trend().renders(), renders)
      << "an equal sample moves the small line by less than a pixel: nothing to draw";
  // A new level is drawn, once.
  resolveOneProblem();
  samples = samplesOf(monitor);
  z = zabbixRefreshes();
  spawn(zabbix->refresh());
  ASSERT_TRUE(test::runLoopUntil([&] { return zabbixRefreshes() > z; }));
  ASSERT_TRUE(test::runLoopUntil([&] { return monitor.trend().renders() > renders; }));
  test::runLoopFor(100ms);
  EXPECT_EQ(samplesOf(monitor), samples + 1);
  EXPECT_EQ(monitor.trend().renders(), renders + 1) << "drawn once for the new level";

  tapOn(monitor);
  auto& nav = frame->navigator();
  ASSERT_EQ(nav.depth(), 2u);
  auto* page = dynamic_cast<home::DetailPage*>(nav.top());
  ASSERT_TRUE(page);
  std::function<ui::TrendChart*(Gtk::Widget&)> findChart = [&](Gtk::Widget& w) {
    if (auto* chart = dynamic_cast<ui::TrendChart*>(&w)) return chart;
    ui::TrendChart* found = nullptr;
    if (auto* box = dynamic_cast<Gtk::Container*>(&w))
      for (auto* child : box->get_children())
        if (!found) found = findChart(*child);
    return found;
  };
  auto* large = findChart(*page);
  ASSERT_TRUE(large) << "no trend under the monitor page's header";
  EXPECT_EQ(ui::accessibleName(*large), ui::accessibleName(monitor.trend()));
  nav.pop();

  // Sentrel ends (the samples are written) and starts again.
  window.reset();
  test::runLoopFor(50ms);
  open();
  auto& again = state->hub().label(home::HubSlice::monitor);
  EXPECT_TRUE(test::runLoopUntil([&] { return samplesOf(again) >= samples + 2; }))
      << samplesOf(again) << " samples after the restart";
}

// A count badge sits at the label's top-right corner. Up to two figures it
// keeps the label's size; a wider one widens the label on both sides, so
// that it never covers the icon, which stays where it was.
TEST(SliceLabelBadge, NeverCoversTheIcon) {
  Gtk::Window window;
  window.set_default_size(400, 300);
  home::SliceLabel label("radar", "Monitor");
  label.set_halign(Gtk::ALIGN_CENTER);
  label.set_valign(Gtk::ALIGN_CENTER);
  window.add(label);
  window.show_all();
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
    }
  };
  GtkWidget* top = GTK_WIDGET(window.gobj());
  auto rectOf = [&](Gtk::Widget& w) {
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(w.gobj(), top, 0, 0, &x, &y);
    return Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height());
  };
  auto& icon = const_cast<ui::Icon&>(label.icon());
  auto& badge = const_cast<ui::Badge&>(label.badge());
  // The glyph's own box, in the window.
  auto iconInk = [&] {
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(gtk_label_get_layout(icon.gobj()), &ink, &logical);
    int lx = 0, ly = 0;
    gtk_label_get_layout_offsets(icon.gobj(), &lx, &ly);
    // The offsets are in the label's window, which is the window's own here.
    return Gdk::Rectangle(lx + ink.x, ly + ink.y, ink.width, ink.height);
  };

  label.update("severity-5", std::nullopt);
  settle();
  const int plainWidth = label.get_allocated_width();
  const Gdk::Rectangle plainInk = iconInk(), plainBox = rectOf(label);
  ASSERT_GT(plainInk.get_width(), 10);
  const double plainOffset = plainInk.get_x() + plainInk.get_width() / 2.0 -
                             (plainBox.get_x() + plainBox.get_width() / 2.0);

  for (const char* count : {"7", "42", "1176", "9999"}) {
    label.update("severity-5", std::string(count));
    settle();
    ASSERT_TRUE(badge.get_visible());
    const Gdk::Rectangle box = rectOf(label), pill = rectOf(badge), ink = iconInk();
    EXPECT_FALSE(pill.intersects(ink)) << count << ": the badge covers the icon";
    EXPECT_GE(pill.get_x(), ink.get_x() + ink.get_width()) << count;
    EXPECT_EQ(pill.get_x() + pill.get_width(), box.get_x() + box.get_width())
        << count << ": the badge left the corner";
    EXPECT_NEAR(ink.get_x() + ink.get_width() / 2.0 - (box.get_x() + box.get_width() / 2.0),
                plainOffset, 1)
        << count << ": the icon moved off the label's centre";
    if (std::string(count).size() <= 2) {
      EXPECT_EQ(label.get_allocated_width(), plainWidth) << count << ": today's look changed";
    }
    if (const char* dir = std::getenv("SENTREL_SCREENSHOTS")) {
      test::runLoopFor(100ms);
      GdkWindow* w = window.get_window()->gobj();
      GdkPixbuf* shot =
          gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
      gdk_pixbuf_save(shot, (std::string(dir) + "/slice-badge-" + count + ".png").c_str(), "png",
                      nullptr, nullptr);
      g_object_unref(shot);
    }
  }
  EXPECT_GT(label.get_allocated_width(), plainWidth) << "a four-figure badge found no room";
  EXPECT_TRUE(test::labelsWithAttributeColor(label).empty());
  EXPECT_EQ(test::labelColor(*test::findLabel(label, "Monitor")), palette::red);

  // Back to no badge: the label is as narrow as before.
  label.update("ok", std::nullopt);
  settle();
  EXPECT_EQ(label.get_allocated_width(), plainWidth);
  EXPECT_EQ(test::labelColor(*test::findLabel(label, "Monitor")), palette::green);
}

// --- calling for attention -------------------------------------------------------

// The problem tiles of a page, in the order they are shown.
void problemTiles(Gtk::Widget& w, std::vector<home::ProblemTile*>& out) {
  if (auto* tile = dynamic_cast<home::ProblemTile*>(&w)) {
    if (tile->get_visible()) out.push_back(tile);
    return;
  }
  if (auto* container = dynamic_cast<Gtk::Container*>(&w))
    for (Gtk::Widget* child : container->get_children()) problemTiles(*child, out);
}

sim::SimProblem simProblem(const std::string& id, const std::string& name, int severity,
                           std::chrono::seconds age, bool acknowledged = false) {
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  return {id, name, severity, now - age.count(), acknowledged, false, 0, "0", "t" + id, "0", 0};
}

// The wall against a real sound server: each player's stream is seen start
// and end, with the file it plays.
class RealSound : public HomeScreenTest {
 protected:
  RealSound() { fakePlayer = false; }
  void SetUp() override {
    HomeScreenTest::SetUp();
    sound = std::make_unique<test::SoundServer>();
    ASSERT_TRUE(sound->ready()) << sound->failure();
  }
  void TearDown() override {
    HomeScreenTest::TearDown();
    sound.reset();
  }
  // Settings of this test, before the page opens.
  void configure(const std::function<void(AppSettings&)>& edit) {
    AppSettings s = appSettings();
    edit(s);
    setAppSettings(s);
  }
  void raise(const sim::SimProblem& p) {
    simulator->module<sim::ZabbixSim>()->problems.push_back(p);
    poll();
  }
  void take(const std::string& id) {
    for (auto& p : simulator->module<sim::ZabbixSim>()->problems)
      if (p.eventid == id) p.acknowledged = true;
    poll();
  }
  bool streamOf(const std::string& file, std::size_t from = 0) {
    const auto& all = sound->streams();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].file == file) return true;
    return false;
  }
  // What must not play: nothing starts for this long.
  void expectSilenceFor(std::chrono::milliseconds span, const char* why) {
    const std::size_t before = sound->streams().size();
    test::runLoopFor(span);
    EXPECT_EQ(sound->streams().size(), before) << why;
  }

  std::unique_ptr<test::SoundServer> sound;
  const std::string high = "/usr/share/sounds/freedesktop/stereo/dialog-warning.oga";
  const std::string disaster = "/usr/share/sounds/freedesktop/stereo/phone-incoming-call.oga";
};

TEST_F(RealSound, ANewHighRingsUntilTakenAndTheSilenceStopsEverySound) {
  configure([](AppSettings& s) { s.problemSoundRepeatSeconds = 2; });
  history = std::make_unique<AlertHistory>(tmp + "/alert-history.json");
  sse->setHistory(history.get());
  open();
  // The scenario's problems, two Disasters among them, were open at the start.
  expectSilenceFor(2500ms, "a problem known at the start rang");

  raise(simProblem("4200", "API latency above 2 s", 4, 0s));
  ASSERT_TRUE(test::runLoopUntil([&] { return streamOf(high); }, 5s)) << "no sound at once";
  ASSERT_TRUE(test::runLoopUntil([&] { return sound->streams().size() >= 2; }, 10s))
      << "no repeat after the period";
  EXPECT_EQ(sound->files(), (std::vector<std::string>{high, high}));
  ASSERT_TRUE(test::runLoopUntil([&] { return sound->allEnded(); }, 10s)) << "a stream never ended";

  // The silence: a tap opens the menu, a tap on "15 min" silences.
  auto& silence = state->silenceControl();
  EXPECT_EQ(ui::accessibleName(silence.button()), "Sound on. Silence every sound");
  tapOn(silence.button());
  ASSERT_TRUE(silence.menuShown());
  EXPECT_FALSE(silence.liftChoice().get_visible());
  tapOn(silence.shortChoice());
  settle();
  ASSERT_TRUE(state->alarm().silencedUntil());
  EXPECT_FALSE(silence.menuShown());
  EXPECT_EQ(silence.icon().name(), "volume_off");
  EXPECT_EQ(silence.leftText(), "15m");
  const std::string until =
      localClock(std::chrono::system_clock::to_time_t(*state->alarm().silencedUntil()));
  EXPECT_EQ(ui::accessibleName(silence.button()),
            "Sound silenced until " + until + ", 15 minutes left");
  // Neither the High, nor a deploy, nor a new Disaster sounds; the Disaster shows.
  deliver("[DEPLOY] OrvoCore 2.15.0", "Build 2150", 4);
  raise(simProblem("4201", "Power lost in rack 7", 5, 0s));
  EXPECT_EQ(state->hub().label(home::HubSlice::monitor).stateLine().get_text(), "DISASTER");
  expectSilenceFor(4500ms, "a sound played during the silence");

  // Sound on again: the untaken Disaster rings at once, the deploy goes on.
  const std::size_t before = sound->streams().size();
  tapOn(silence.button());
  ASSERT_TRUE(silence.liftChoice().get_visible());
  EXPECT_EQ(silence.untilText(), "Silenced until " + until);
  tapOn(silence.liftChoice());
  ASSERT_TRUE(test::runLoopUntil([&] { return streamOf(disaster, before); }, 5s));
  ASSERT_TRUE(test::runLoopUntil(
      [&] { return streamOf("/usr/share/sounds/freedesktop/stereo/complete.oga", before); }, 5s));
  EXPECT_FALSE(streamOf(high, before)) << "the High was heard before the silence";
  settle();
  EXPECT_EQ(silence.icon().name(), "volume_up");

  // Taken from elsewhere: silent from the next poll on.
  take("4201");
  tapOn(state->deployCard());
  ASSERT_TRUE(test::runLoopUntil([&] { return sound->allEnded(); }, 10s));
  expectSilenceFor(4500ms, "a taken problem still rings");
  std::vector<std::string> titles;
  for (const auto& e : history->entries()) titles.push_back(e.title);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "rang for High: API latency above 2 s"),
            titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "rang for Disaster: Power lost in rack 7"),
            titles.end());
}

TEST_F(RealSound, QuietHoursLetOnlyADisasterThrough) {
  // Quiet from an hour ago to an hour from now, local time.
  GDateTime* local = g_date_time_new_now_local();
  const int minute = g_date_time_get_hour(local) * 60 + g_date_time_get_minute(local);
  g_date_time_unref(local);
  configure([minute](AppSettings& s) {
    s.quietHours = std::pair((minute + 23 * 60) % (24 * 60), (minute + 60) % (24 * 60));
  });
  open();
  deliver("[DEPLOY] Quadrel 3.2", "", 3);
  EXPECT_TRUE(state->deployCard().get_visible());
  raise(simProblem("4300", "API latency above 2 s", 4, 0s));
  expectSilenceFor(1500ms, "a deploy or a High rang in the quiet hours");
  raise(simProblem("4301", "Power lost in rack 7", 5, 0s));
  ASSERT_TRUE(test::runLoopUntil([&] { return streamOf(disaster); }, 5s));
  EXPECT_EQ(sound->files(), std::vector<std::string>{disaster});
}

// Without a sound server the wall still shows and rings on, and says once why
// nothing is heard.
TEST_F(RealSound, ASoundServerOutOfReachIsSaidOnce) {
  configure([](AppSettings& s) { s.problemSoundRepeatSeconds = 1; });
  open();
  sound.reset();  // the server goes; PULSE_SERVER still names its socket
  setenv("PULSE_SERVER", ("unix:" + tmp + "/no-server").c_str(), 1);
  raise(simProblem("4400", "API latency above 2 s", 4, 0s));
  ASSERT_TRUE(
      test::runLoopUntil([&] { return log.count("HomeScreen: sound cannot play") > 0; }, 10s));
  test::runLoopFor(2500ms);  // two more rings that fail the same way
  EXPECT_EQ(log.count("HomeScreen: sound cannot play: paplay failed (exit status 1)"), 1)
      << log.all();
  EXPECT_EQ(state->alarm().ringing().size(), 1u);
  unsetenv("PULSE_SERVER");
}

// Overdue problems, with a clock of the test's own: marked on their tile and
// in what a screen reader says, first among their severity, counted on the hub.
TEST_F(HomePage, OverdueProblemsAreMarkedSortedFirstAndCounted) {
  auto offset = std::make_shared<std::chrono::seconds>(0s);
  clock = [offset] { return std::chrono::system_clock::now() + *offset; };
  auto* sim = simulator->module<sim::ZabbixSim>();
  sim->problems = {
      simProblem("10", "Power lost in rack 7", 5, 4min),     // overdue in a minute
      simProblem("11", "API latency above 2 s", 4, 16min),   // overdue
      simProblem("12", "Queue length above 5000", 4, 5min),  // not yet
      simProblem("13", "Replica lag", 4, 40min, true),       // taken
      simProblem("14", "Backup late", 3, 30min),             // not yet
  };
  open();
  auto& monitor = state->hub().label(home::HubSlice::monitor);
  ASSERT_TRUE(test::runLoopUntil([&] { return monitor.stateLine().get_text() != ""; }));
  EXPECT_EQ(monitor.stateLine().get_text(), "DISASTER · 1 OVERDUE");

  // Two minutes later the Disaster is overdue too.
  *offset = 2min;
  sim->problems.push_back(simProblem("15", "Certificate expires", 2, 0s));
  spawn(zabbix->refresh());
  ASSERT_TRUE(
      test::runLoopUntil([&] { return monitor.stateLine().get_text() == "DISASTER · 2 OVERDUE"; }));
  EXPECT_EQ(ui::accessibleName(monitor), "Monitor: 6 problems, most severe Disaster, 2 overdue");

  tapOn(monitor);
  auto& nav = frame->navigator();
  ASSERT_EQ(nav.depth(), 2u);
  std::vector<home::ProblemTile*> tiles;
  ASSERT_TRUE(test::runLoopUntil([&] {
    tiles.clear();
    problemTiles(*nav.top(), tiles);
    return tiles.size() == 6;
  }));
  std::vector<std::string> order, marks;
  for (auto* t : tiles) {
    order.push_back(t->problem().eventid);
    marks.push_back(t->overdueShown());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"10", "11", "13", "12", "14", "15"}))
      << "the overdue High before the newer ones";
  EXPECT_EQ(marks,
            (std::vector<std::string>{"not taken for 6m", "not taken for 18m", "", "", "", ""}));
  EXPECT_EQ(ui::accessibleName(*tiles[0]), "DISASTER: Power lost in rack 7, 6m, not taken for 6m");
  EXPECT_EQ(test::labelColor(*test::findLabel(*tiles[0], "not taken for 6m")), palette::red);
}

}  // namespace
}  // namespace sentrel
