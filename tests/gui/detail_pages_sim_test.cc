// The pages against the simulated back ends, in a real window: actions end
// to end, failures shown, and pages closed while their requests run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "core_sim.h"
#include "jenkins_sim.h"
#include "page_test_support.h"
#include "palette.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/problem_action_page.h"
#include "screens/pages/worker_sheet_page.h"
#include "screens/pages/zemb_page.h"
#include "sentrel/engine/task.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "test_support.h"
#include "ui/page_kit.h"
#include "ui/tiles.h"
#include "zabbix_sim.h"

// X11 last: its macros collide with other names.
#include <X11/keysym.h>

namespace sentrel {
namespace {

using namespace std::chrono_literals;

class PagesAgainstSim : public ::testing::Test {
 protected:
  void SetUp() override {
    sim = std::make_unique<sim::Simulator>();
    dir = test::makeTempDir();
    sim->writeSettings(dir + "/config.jsonc");
    settings = loadSettings(dir + "/config.jsonc");
    // One "Ack" button: the acknowledge messages have a test of their own.
    settings.ackMessages.clear();
    setAppSettings(settings);
    zabbixSim = sim->module<sim::ZabbixSim>();
    coreSim = sim->module<sim::CoreSim>();
    jenkinsSim = sim->module<sim::JenkinsSim>();
    timing.closeAfterSuccess = 500ms;
    timing.workerSheetReload = 150ms;
    // A status never clears while a test reads it, however slow the machine;
    // the clearing is checked where nothing reads the status in between.
    timing.statusClear = std::chrono::minutes(10);
    zabbixSim->settleDelay = 200ms;
  }
  void TearDown() override {
    window.reset();
    test::runLoopFor(50ms);
    EXPECT_FALSE(logs.contains("Unhandled error")) << logs.all();
    sim.reset();
    test::removeTree(dir);
  }

  // The monitor page over a refreshed service, in a window.
  home::DetailPage& monitor() {
    zabbix = std::make_unique<ZabbixWall>(settings);
    runUntilComplete(zabbix->refresh());
    EXPECT_TRUE(zabbix->connected()) << zabbix->service(0).error().value_or("");
    window = std::make_unique<test::PageWindow>();
    return window->push(home::makeMonitorPage(*zabbix, timing));
  }

  Gtk::Widget* tileOf(home::ScrollPage& page, const std::string& name) {
    for (const auto& item : page.items())
      if (test::hasClass(*item, "problem-tile") && test::findLabel(*item, name)) return item;
    return nullptr;
  }

  // Taps the problem's tile and returns the action page it opened.
  home::ProblemActionPage& open(home::ScrollPage& monitorPage, const std::string& name) {
    Gtk::Widget* tile = tileOf(monitorPage, name);
    EXPECT_NE(tile, nullptr) << name;
    EXPECT_TRUE(tile && test::tap(monitorPage, *tile));
    window->settle();
    auto* page = dynamic_cast<home::ProblemActionPage*>(window->navigator().top());
    EXPECT_NE(page, nullptr);
    return *page;
  }

  // An action button drawn as taking taps (busy ones are faded).
  bool tappable(Gtk::Widget& w) {
    auto* button = dynamic_cast<ui::TintedButton*>(&w);
    return button && button->is_sensitive() && button->style().fillOpacity > 4;
  }

  test::LogCapture logs;
  std::unique_ptr<sim::Simulator> sim;
  sim::ZabbixSim* zabbixSim = nullptr;
  sim::CoreSim* coreSim = nullptr;
  sim::JenkinsSim* jenkinsSim = nullptr;
  std::string dir;
  AppSettings settings;
  home::PageTiming timing;
  std::unique_ptr<ZabbixWall> zabbix;
  std::unique_ptr<test::PageWindow> window;
};

const char* const kCpu = "High CPU utilization on db-02 (over 90% for 5m)";
const char* const kLag = "PostgreSQL replication lag is too high on db-03";

// One tap on the page's header line closes it, whatever the page is doing.
template <class Token>
bool closeByTap(home::ScrollPage& page, const Token& alive) {
  if (!test::tap(page, *page.items()[0])) return false;
  return test::runLoopUntil([&] { return alive.expired(); });
}

// Who is on it: the tile says who acknowledged and when, the page lists every
// update newest first, and an acknowledgement goes with the message tapped.
TEST_F(PagesAgainstSim, AProblemShowsWhoIsOnItAndAcknowledgesWithAChosenMessage) {
  AppSettings withMessages = settings;
  withMessages.ackMessages = AppSettings{}.ackMessages;  // the shipped default
  setAppSettings(withMessages);
  home::DetailPage& list = monitor();
  Gtk::Widget* lagTile = tileOf(list, kLag);
  ASSERT_NE(lagTile, nullptr);
  EXPECT_EQ(test::texts(*lagTile), std::string(kLag) + "|High|3h|check|mira.k · 12m");
  EXPECT_NE(ui::accessibleName(*lagTile).find("acknowledged by mira.k · 12m"), std::string::npos)
      << ui::accessibleName(*lagTile);
  home::ProblemActionPage& lag = open(list, kLag);
  window->screenshot("problem-page-acknowledgements.png");
  EXPECT_EQ(test::summary(lag.items()),
            (std::vector<std::string>{
                "page-header:arrow_back|High · 3h", std::string("text:") + kLag,
                "section-title:UPDATES (2)",
                "ack-row:mira.k · 12m · Acknowledged, message|Replica rebuilding after failover, "
                "ETA 40 min",
                "ack-row:tomas · 40m · Message|Lag started with the nightly vacuum",
                "action-button:Unack", "action-button:Suppress 1h", "action-button:Suppress 8h"}));
  EXPECT_TRUE(test::labelsWithAttributeColor(lag).empty());
  ASSERT_TRUE(test::tap(lag, *lag.items()[0]));  // back to the list
  window->settle();

  home::ProblemActionPage& cpu = open(list, kCpu);
  Gtk::Widget& known = *cpu.buttons()[1];
  EXPECT_EQ(ui::accessibleName(known), "Ack · Known issue, fix scheduled");
  EXPECT_EQ(
      test::summary(cpu.items()),
      (std::vector<std::string>{"page-header:arrow_back|Avg · 47m", std::string("text:") + kCpu,
                                "action-button:Ack · Looking into it",
                                "action-button:Ack · Known issue, fix scheduled",
                                "action-button:Ack · False alarm", "action-button:Ack · No message",
                                "action-button:Suppress 1h", "action-button:Suppress 8h"}));
  ASSERT_TRUE(test::tap(cpu, known));
  ASSERT_TRUE(test::runLoopUntil([&] { return cpu.resultText() == "Ack OK"; }));
  const sim::SimProblem* p = zabbixSim->find("4014");
  ASSERT_EQ(p->acks.size(), 1u);
  EXPECT_EQ(p->acks[0].message, "Known issue, fix scheduled");
  EXPECT_EQ(p->acks[0].action, 6);
  window->settle();
  ASSERT_TRUE(test::runLoopUntil([&] { return window->navigator().top() == &list; }));
  window->settle();
  Gtk::Widget* cpuTile = tileOf(list, kCpu);
  ASSERT_NE(cpuTile, nullptr);
  EXPECT_EQ(test::texts(*cpuTile).rfind(std::string(kCpu) + "|Avg|47m|check|Admin · ", 0), 0u)
      << test::texts(*cpuTile);
}

// Two servers, one list: the most urgent first whichever server it lives on,
// each tile naming its server, the same event id on both kept apart, an
// acknowledgement sent only to the problem's own server (a 6.0 one, in its
// own words), and a server that stops answering leaves its problems listed,
// marked stale, beside the other's.
TEST_F(PagesAgainstSim, SeveralServersShowAsOneListAndEachActsOnItsOwnServer) {
  sim::Simulator legacySim;
  auto* legacy = legacySim.module<sim::ZabbixSim>();
  ASSERT_TRUE(legacy->setVersion("6.0"));
  legacy->settleDelay = 0ms;
  sim::SimProblem power = *zabbixSim->find("4014");
  power.name = "Power lost in rack 7";
  power.severity = 5;
  power.acks.clear();
  legacy->problems = {power};
  const std::string token = sim->credentials().zabbixApiToken;
  settings.zabbixServers = {
      {"prod", sim->baseUrl(), token},
      {"legacy", legacySim.baseUrl(), legacySim.credentials().zabbixApiToken}};
  settings.zabbixServerFaults = {"staging: baseUrl missing"};
  settings.ackMessages = AppSettings{}.ackMessages;
  setAppSettings(settings);
  home::DetailPage& list = monitor();
  auto tiles = [&] {
    std::vector<home::ProblemTile*> out;
    for (const auto& item : list.items())
      if (auto* tile = dynamic_cast<home::ProblemTile*>(item)) out.push_back(tile);
    return out;
  };
  ASSERT_FALSE(tiles().empty());
  home::ProblemTile* first = tiles().front();
  EXPECT_EQ(first->problem().name, "Power lost in rack 7") << "the Disaster of the other server";
  EXPECT_EQ(first->serverShown(), "legacy");
  EXPECT_NE(ui::accessibleName(*first).find("Power lost in rack 7, on legacy"), std::string::npos)
      << ui::accessibleName(*first);
  int sameId = 0;
  for (auto* tile : tiles()) {
    EXPECT_FALSE(tile->serverShown().empty()) << tile->problem().name;
    EXPECT_EQ(tile->staleShown(), "");
    sameId += tile->problem().eventid == "4014";
  }
  EXPECT_EQ(sameId, 2) << "event 4014 of each server is its own problem";
  const int prodActive = zabbix->service(0).activeProblems();
  EXPECT_NE(test::findLabel(list, "prod " + std::to_string(prodActive) + " · legacy 1"), nullptr);
  EXPECT_NE(test::findLabel(list, "staging: baseUrl missing"), nullptr);

  // Acknowledged from the wall: on its own server only.
  home::ProblemActionPage& page = open(list, "Power lost in rack 7");
  ASSERT_FALSE(page.buttons().empty());
  EXPECT_EQ(ui::accessibleName(*page.buttons()[0]), "Ack · Looking into it");
  ASSERT_TRUE(test::tap(page, *page.buttons()[0]));
  ASSERT_TRUE(test::runLoopUntil([&] { return page.resultText() == "Ack OK"; }));
  ASSERT_EQ(legacy->find("4014")->acks.size(), 1u);
  EXPECT_EQ(legacy->find("4014")->acks[0].message, "Looking into it");
  EXPECT_EQ(zabbixSim->calls("event.acknowledge"), 0);
  EXPECT_TRUE(zabbixSim->find("4014")->acks.empty());
  ASSERT_TRUE(test::runLoopUntil([&] { return window->navigator().top() == &list; }));

  // The legacy server stops answering: its problem stays, marked stale.
  legacy->rawAnswer = "<html>502 Bad Gateway</html>";
  legacy->rawStatus = 502;
  runUntilComplete(zabbix->refresh());
  window->settle();
  auto tileNamed = [&](const std::string& name) -> home::ProblemTile* {
    for (auto* tile : tiles())
      if (tile->problem().name == name) return tile;
    return nullptr;
  };
  window->screenshot("monitor-two-servers-one-stale.png");
  home::ProblemTile* stale = tileNamed("Power lost in rack 7");
  ASSERT_NE(stale, nullptr);
  EXPECT_EQ(stale->staleShown().rfind("stale · last answer ", 0), 0u) << stale->staleShown();
  EXPECT_NE(ui::accessibleName(*stale).find(", on legacy, stale · last answer "), std::string::npos)
      << ui::accessibleName(*stale);
  for (auto* tile : tiles()) {
    if (tile->server() != "prod") continue;
    EXPECT_EQ(tile->staleShown(), "") << tile->problem().name;
  }
  bool said = false;
  for (Gtk::Label* label : test::labels(list))
    said |= label->get_text().find("legacy: ") != std::string::npos;
  EXPECT_TRUE(said) << "the page says why the server could not be asked";

  // Answering again, it is current again.
  legacy->rawAnswer.reset();
  legacy->rawStatus = 200;
  runUntilComplete(zabbix->refresh());
  window->settle();
  for (auto* tile : tiles()) EXPECT_EQ(tile->staleShown(), "") << tile->problem().name;
}

// Texts from outside of any size or script stay within the window: they wrap
// to a few lines and end in an ellipsis, and the window keeps its size.
TEST_F(PagesAgainstSim, HostileTextsKeepTheWindowAndEveryControlOnScreen) {
  std::string words, rtl, combining, emoji;
  while (words.size() < 10'000) words += "runbook ";
  while (rtl.size() < 10'000) rtl += "\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 ";
  while (combining.size() < 10'000) combining += "e\u0301\u0323\u0308";
  while (emoji.size() < 10'000) emoji += "\U0001F525\U0001F469\u200D\U0001F4BB";
  const std::string link = "https://runbooks.example.com/" + std::string(148, 'x');  // 177
  struct Text {
    const char* name;
    std::string text;
  };
  const Text texts[] = {{"10 kB of words", words},
                        {"10 kB without a space", std::string(10'000, 'W')},
                        {"right to left", rtl},
                        {"combining marks", combining},
                        {"emoji", emoji}};
  for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
    for (const Text& t : texts) {
      SCOPED_TRACE(std::string(t.name) + " at " + std::to_string(width));
      zabbixSim->resetScenario();
      // Who acknowledged the one and wrote on the other, and their names.
      zabbixSim->users["3"] = {t.text, t.text, t.text};
      for (auto& p : zabbixSim->problems) {
        if (p.name == kLag)
          for (auto& a : p.acks) a.message = t.text;
        if (p.name == kCpu) p.name = t.text;
      }
      zabbixSim->addAck("4014", "3", 4, t.text, std::time(nullptr) - 60);
      AppSettings hostile = settings;
      hostile.ackMessages = {link, t.text};
      setAppSettings(hostile);
      zabbix = std::make_unique<ZabbixWall>(hostile);
      runUntilComplete(zabbix->refresh());
      window = std::make_unique<test::PageWindow>(width, height);
      home::DetailPage& list = window->push(home::makeMonitorPage(*zabbix, timing));
      Gtk::Window& top = window->window();
      // Every label of the page lies inside the window, across and down to
      // the page's own scrolling.
      const auto inside = [&](Gtk::Widget& page) {
        EXPECT_EQ(top.get_window()->get_width(), width);
        EXPECT_EQ(top.get_allocated_width(), width);
        for (Gtk::Label* label : test::labels(page)) {
          int x = 0, y = 0;
          ASSERT_TRUE(label->translate_coordinates(top, 0, 0, x, y));
          EXPECT_GE(x, 0) << label->get_text().substr(0, 40);
          EXPECT_LE(x + label->get_allocated_width(), width) << label->get_text().substr(0, 40);
          EXPECT_LE(label->get_allocated_height(), height / 2) << label->get_text().substr(0, 40);
        }
      };
      inside(list);
      Gtk::Widget* tile = nullptr;
      for (Gtk::Widget* item : list.items())
        if (test::hasClass(*item, "problem-tile") &&
            test::labels(*item)[0]->get_text() == ui::boundText(t.text))
          tile = item;
      ASSERT_NE(tile, nullptr);
      ASSERT_TRUE(test::tap(list, *tile));
      window->settle();
      auto* page = dynamic_cast<home::ProblemActionPage*>(window->navigator().top());
      ASSERT_NE(page, nullptr);
      inside(*page);
      // The buttons too, one for each acknowledgement message.
      EXPECT_EQ(page->buttons().size(), 5u);
      for (Gtk::Widget* button : page->buttons()) {
        int x = 0, y = 0;
        ASSERT_TRUE(button->translate_coordinates(top, 0, 0, x, y));
        EXPECT_LE(x + button->get_allocated_width(), width);
        EXPECT_LE(button->get_allocated_height(), height / 4);
      }
      window->screenshot("hostile-" + std::to_string(width) + "-" + std::to_string(&t - texts) +
                         ".png");
      window.reset();
    }
  }
}

TEST_F(PagesAgainstSim, AcknowledgeRefreshesTheListAndClosesThePage) {
  // The page stays while its result is read, however slow the machine; the
  // close after a success is checked where nothing reads the page meanwhile.
  timing.closeAfterSuccess = std::chrono::minutes(10);
  home::DetailPage& list = monitor();
  EXPECT_EQ(test::texts(*tileOf(list, kCpu)), std::string(kCpu) + "|Avg|47m");
  window->screenshot("monitor-page.png");
  EXPECT_TRUE(test::labelsWithAttributeColor(list).empty());
  home::ProblemActionPage& page = open(list, kCpu);
  window->screenshot("problem-page.png");
  EXPECT_TRUE(test::labelsWithAttributeColor(page).empty());
  EXPECT_EQ(page.problem.eventid, "4014");
  EXPECT_EQ(test::summary(page.items()),
            (std::vector<std::string>{"page-header:arrow_back|Avg · 47m",
                                      std::string("text:") + kCpu, "action-button:Ack",
                                      "action-button:Suppress 1h", "action-button:Suppress 8h"}));
  const auto alive = page.aliveToken();
  const int fetchesBefore = zabbixSim->polls();

  // The page's state while the server has not answered yet.
  zabbixSim->answers().hold();
  ASSERT_TRUE(test::tap(page, *page.buttons()[0]));
  EXPECT_EQ(page.resultText(), "Ack...");
  window->settle();
  EXPECT_FALSE(tappable(*page.buttons()[1]));
  // Nor does a real click on one of the faded buttons.
  ASSERT_TRUE(test::tap(page, *page.buttons()[1]));
  EXPECT_EQ(page.resultText(), "Ack...");
  window->settle();
  EXPECT_EQ(test::texts(*page.items().back()), "Ack...");
  window->screenshot("problem-page-busy.png");

  zabbixSim->answers().release();
  ASSERT_TRUE(test::runLoopUntil([&] { return page.resultText() == "Ack OK"; }));
  window->settle();
  Gtk::Widget& result = *page.items().back();
  EXPECT_EQ(test::summary(page.items()).back(), "result-line:Ack OK");
  EXPECT_EQ(test::labelColor(*test::findLabel(result, "Ack OK")), palette::green);
  EXPECT_EQ(window->navigator().top(), &page);  // still open for a moment

  ASSERT_TRUE(closeByTap(page, alive));
  EXPECT_EQ(window->navigator().top(), &list);
  EXPECT_EQ(zabbixSim->calls("event.acknowledge"), 1);
  EXPECT_TRUE(zabbixSim->find("4014")->acknowledged);
  EXPECT_EQ(zabbixSim->polls(), fetchesBefore + 1);
  window->settle();
  EXPECT_EQ(
      test::texts(*tileOf(list, kCpu)).rfind(std::string(kCpu) + "|Avg|47m|check|Admin · ", 0), 0u);
}

// The server applies a suppress a while after it answers: the list the page
// returns to already shows the struck bell, and the hub no longer counts it.
TEST_F(PagesAgainstSim, SuppressShowsOnTheListAtOnce) {
  zabbixSim->settleDelay = 5s;
  home::DetailPage& list = monitor();
  const int active = zabbix->state().active;
  home::ProblemActionPage& page = open(list, kCpu);
  const auto alive = page.aliveToken();
  ASSERT_TRUE(test::tap(page, *page.buttons()[1]));  // Suppress 1h
  ASSERT_TRUE(test::runLoopUntil([&] { return alive.expired(); }));
  EXPECT_FALSE(zabbixSim->find("4014")->suppressed) << "the server has not got to it yet";
  window->settle();
  EXPECT_EQ(test::texts(*tileOf(list, kCpu)), std::string(kCpu) + "|Avg|notifications_off|47m");
  EXPECT_EQ(zabbix->state().active, active - 1);
}

// A problem in a maintenance period: the page says so and offers no
// Unsuppress, which the server would answer with success and ignore.
TEST_F(PagesAgainstSim, InMaintenanceSaysSoAndOffersNoUnsuppress) {
  zabbixSim->problems[0].maintenanceid = "3";  // 4014, kCpu
  home::DetailPage& list = monitor();
  home::ProblemActionPage& page = open(list, kCpu);
  EXPECT_EQ(
      test::summary(page.items()),
      (std::vector<std::string>{"page-header:arrow_back|Avg · 47m", std::string("text:") + kCpu,
                                "text:in maintenance", "action-button:Ack"}));
}

TEST_F(PagesAgainstSim, RefusedCloseShowsTheFailureAndEnablesTheButtons) {
  zabbixSim->manualClose["23001"] = true;
  home::DetailPage& list = monitor();
  home::ProblemActionPage& page = open(list, kCpu);
  ASSERT_EQ(page.buttons().size(), 4u);
  zabbixSim->manualClose["23001"] = false;  // the trigger changed meanwhile
  const int fetchesBefore = zabbixSim->polls();
  // The page's state while the server has not answered yet.
  zabbixSim->answers().hold();

  ASSERT_TRUE(test::tap(page, *page.buttons()[3]));
  EXPECT_EQ(page.resultText(), "Close...");
  zabbixSim->answers().release();
  ASSERT_TRUE(test::runLoopUntil([&] { return !page.busy(); }));
  const std::string failure =
      "Failed: Cannot close problem: trigger does not allow manual closing.";
  EXPECT_EQ(page.resultText(), failure);
  window->settle();
  EXPECT_EQ(test::summary(page.items()).back(), "result-line:" + failure);
  EXPECT_EQ(test::labelColor(*test::findLabel(*page.items().back(), failure)), palette::red);
  for (auto* button : page.buttons()) EXPECT_TRUE(tappable(*button));
  EXPECT_EQ(window->navigator().top(), &page);
  EXPECT_EQ(zabbixSim->polls(), fetchesBefore);  // no refresh after a refusal

  // The next action replaces the line.
  zabbixSim->answers().hold();
  ASSERT_TRUE(test::tap(page, *page.buttons()[1]));
  EXPECT_EQ(page.resultText(), "Suppress 1h...");
  zabbixSim->answers().release();
  ASSERT_TRUE(test::runLoopUntil([&] { return page.resultText() == "Suppress 1h OK"; }));
  // The server's task queue gets to it a moment later.
  EXPECT_TRUE(test::runLoopUntil([&] { return zabbixSim->find("4014")->suppressed; }));
}

TEST_F(PagesAgainstSim, ServerWithoutSuppressOffersNone) {
  zabbixSim->version = "6.0.14";
  zabbixSim->manualClose["23001"] = true;
  home::DetailPage& list = monitor();
  home::ProblemActionPage& page = open(list, kCpu);
  EXPECT_EQ(
      test::summary(page.items()),
      (std::vector<std::string>{"page-header:arrow_back|Avg · 47m", std::string("text:") + kCpu,
                                "action-button:Ack", "action-button:Close"}));
  ASSERT_TRUE(test::tap(page, *page.buttons()[0]));
  ASSERT_TRUE(test::runLoopUntil([&] { return page.resultText() == "Ack OK"; }));
  EXPECT_TRUE(zabbixSim->find("4014")->acknowledged);
}

TEST_F(PagesAgainstSim, ClosingTheProblemPageWhileItsRequestRuns) {
  home::DetailPage& list = monitor();
  home::ProblemActionPage& page = open(list, kCpu);
  const auto alive = page.aliveToken();
  zabbixSim->answers().hold();
  const int fetchesBefore = zabbixSim->polls();
  ASSERT_TRUE(test::tap(page, *page.buttons()[0]));
  // Back stays allowed while busy.
  ASSERT_TRUE(test::tap(page, *page.items()[0]));
  window->settle();
  EXPECT_EQ(window->navigator().top(), &list);
  ASSERT_TRUE(test::runLoopUntil([&] { return alive.expired(); }));
  zabbixSim->answers().release();
  // The call and its refresh still complete in the service.
  ASSERT_TRUE(test::runLoopUntil([&] { return zabbixSim->polls() == fetchesBefore + 1; }));
  test::runLoopFor(timing.closeAfterSuccess + 400ms);
  EXPECT_TRUE(zabbixSim->find("4014")->acknowledged);
  EXPECT_EQ(window->navigator().top(), &list);
  EXPECT_EQ(window->navigator().depth(), 2u);
}

// Counts the loads a sheet page started by the time it was closed.
class ClosedSheetPage : public home::WorkerSheetPage {
 public:
  ClosedSheetPage(OrvoCoreHealthService& health, const home::PageTiming& timing, int* atClose)
      : WorkerSheetPage("Order Sync", health, timing), atClose_(atClose) {}

 protected:
  void onClosed() override {
    WorkerSheetPage::onClosed();
    *atClose_ = loadsStarted();
  }

 private:
  int* atClose_;
};

TEST_F(PagesAgainstSim, WorkerSheetLoadsReloadsAndStopsWhenClosed) {
  OrvoCoreHealthService health(settings);
  // The simulator sees the path decoded.
  const std::string path = "/core/alive/healthz/worker/Order Sync";
  coreSim->overrides[path] = {503, "{}"};
  window = std::make_unique<test::PageWindow>();
  int loadsAtClose = -1;
  auto sheetPage = std::make_unique<ClosedSheetPage>(health, timing, &loadsAtClose);
  EXPECT_EQ(test::summary(sheetPage->items()),
            (std::vector<std::string>{"page-header:arrow_back|Order Sync", "text:Loading..."}));
  EXPECT_EQ(test::labelColor(*test::findLabel(*sheetPage->items()[0], "Order Sync")),
            palette::grey);
  auto& page = window->push(std::move(sheetPage));

  ASSERT_TRUE(test::runLoopUntil([&] { return page.loadError().has_value(); }));
  window->settle();
  EXPECT_EQ(test::summary(page.items()),
            (std::vector<std::string>{"page-header:arrow_back|Order Sync", "text:HTTP 503"}));
  EXPECT_EQ(test::labelColor(*test::findLabel(*page.items()[1], "HTTP 503")), palette::red);

  coreSim->overrides.erase(path);
  ASSERT_TRUE(test::runLoopUntil([&] { return page.hasSheet(); }));
  window->settle();
  auto shown = test::summary(page.items());
  EXPECT_EQ(shown[1], "sheet-row:status|online");
  EXPECT_FALSE(page.loadError());
  EXPECT_EQ(test::labelColor(*test::findLabel(*page.items()[0], "Order Sync")), palette::green);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "text:OPERATIONS"), shown.end());

  // A failed reload keeps the rows and adds the orange line.
  coreSim->overrides[path] = {500, "{}"};
  ASSERT_TRUE(test::runLoopUntil([&] { return page.loadError().has_value(); }));
  window->settle();
  shown = test::summary(page.items());
  EXPECT_EQ(shown[1], "sheet-row:status|online");
  EXPECT_EQ(shown.back(), "text:refresh failed: HTTP 500");
  window->screenshot("worker-sheet.png");
  EXPECT_TRUE(test::labelsWithAttributeColor(page).empty());
  EXPECT_EQ(test::labelColor(*test::findLabel(*page.items().back(), "refresh failed: HTTP 500")),
            palette::orange);

  // Reloads go on while shown, and stop once the page is closed.
  const int before = coreSim->count(path);
  ASSERT_TRUE(test::runLoopUntil([&] { return coreSim->count(path) >= before + 2; }));
  const auto alive = page.aliveToken();
  ASSERT_TRUE(closeByTap(page, alive));
  ASSERT_GE(loadsAtClose, before + 2);
  // No load starts once closed: the server never sees more than were started.
  test::runLoopFor(timing.workerSheetReload * 4);
  EXPECT_LE(coreSim->count(path), loadsAtClose);
}

TEST_F(PagesAgainstSim, ClosingTheWorkerSheetWhileItLoads) {
  OrvoCoreHealthService health(settings);
  coreSim->answers().hold();
  window = std::make_unique<test::PageWindow>();
  auto& page = window->push(std::make_unique<home::WorkerSheetPage>("Order Sync", health, timing));
  const auto alive = page.aliveToken();
  ASSERT_TRUE(
      test::runLoopUntil([&] { return coreSim->count("/core/alive/healthz/worker/") >= 1; }));
  ASSERT_TRUE(test::tap(page, *page.items()[0]));
  ASSERT_TRUE(test::runLoopUntil([&] { return alive.expired(); }));
  // The loads in flight end without a page.
  coreSim->answers().release();
  test::runLoopFor(100ms);
}

TEST_F(PagesAgainstSim, RestartStatusLine) {
  window = std::make_unique<test::PageWindow>();
  auto& page =
      window->push(std::make_unique<home::ZembPage>(std::make_shared<JenkinsService>(), timing));
  jenkinsSim->answers().hold();
  EXPECT_EQ(
      test::summary(page.items()),
      (std::vector<std::string>{"page-header:arrow_back|ZEMB", "status-line:", "text:OrvoCore",
                                "wrap-flow:Restart Revoruv|Restart Logistic", "text:Quadrel",
                                "wrap-flow:Public|Worker|CacheEngine|VideoProcessor|Internal"}));
  ASSERT_EQ(page.buttons().size(), 7u);

  ASSERT_TRUE(test::tap(page, *page.buttons()[3]));
  EXPECT_EQ(page.statusText(), "Triggering REBOOT_QUADREL_WORKER...");
  window->settle();
  EXPECT_EQ(test::summary(page.items())[1], "status-line:Triggering REBOOT_QUADREL_WORKER...|");
  EXPECT_EQ(
      test::labelColor(*test::findLabel(*page.items()[1], "Triggering REBOOT_QUADREL_WORKER...")),
      palette::green);
  jenkinsSim->answers().release();
  ASSERT_TRUE(test::runLoopUntil([&] { return page.statusText() == "Triggered!"; }));
  window->settle();
  EXPECT_EQ(test::labelColor(*test::findLabel(*page.items()[1], "Triggered!")), palette::green);
  ASSERT_EQ(jenkinsSim->requests.size(), 1u);
  EXPECT_EQ(jenkinsSim->requests[0].query, "REBOOT_QUADREL_WORKER=true");

  // A refusal keeps "Failed!" and says why beneath it.
  jenkinsSim->forcedStatus = 403;
  ASSERT_TRUE(test::tap(page, *page.buttons()[0]));
  ASSERT_TRUE(test::runLoopUntil([&] { return page.statusText() == "Failed!"; }));
  window->settle();
  EXPECT_EQ(test::summary(page.items())[1], "status-line:Failed!|HTTP 403");
  window->screenshot("zemb-failed.png");
  EXPECT_TRUE(test::labelsWithAttributeColor(page).empty());
  EXPECT_EQ(test::labelColor(*test::findLabel(*page.items()[1], "Failed!")), palette::red);
  EXPECT_EQ(jenkinsSim->requests.back().query, "PUBLISH_ORVOCORE_REVORUV=true");
}

// Each status clears after its period, a success's and a failure's alike, and
// the empty line keeps its room.
TEST_F(PagesAgainstSim, RestartStatusClears) {
  home::PageTiming quick = timing;
  quick.statusClear = 100ms;
  window = std::make_unique<test::PageWindow>();
  auto& page =
      window->push(std::make_unique<home::ZembPage>(std::make_shared<JenkinsService>(), quick));
  window->settle();
  Gtk::Widget& button = *page.buttons()[0];
  const auto where = [&] {
    int x = 0, y = 0;
    button.translate_coordinates(page, 0, 0, x, y);
    return std::pair{x, y};
  };
  const auto home = where();
  for (int status : {201, 403}) {
    SCOPED_TRACE(status);
    const std::size_t sent = jenkinsSim->requests.size();
    if (status != 201) jenkinsSim->forcedStatus = status;
    ASSERT_TRUE(test::tap(page, button));
    // The request answered, then its status gone: never read in between.
    ASSERT_TRUE(test::runLoopUntil(
        [&] { return jenkinsSim->requests.size() == sent + 1 && page.statusText().empty(); }));
    window->settle();
    EXPECT_EQ(test::summary(page.items())[1], "status-line:");
    EXPECT_EQ(where(), home);
  }
}

// The restart page's status line keeps its room: the buttons never move, and
// two clicks 120 ms apart on "Internal" (an operator's double click) are two
// restarts.
TEST_F(PagesAgainstSim, StatusLineNeverMovesTheButtonsAndADoubleClickIsTwoTaps) {
  jenkinsSim->delay = 100ms;
  window = std::make_unique<test::PageWindow>();
  auto& page =
      window->push(std::make_unique<home::ZembPage>(std::make_shared<JenkinsService>(), timing));
  Gtk::Widget& internal = *page.buttons()[6];
  ASSERT_EQ(test::texts(internal), "Internal");
  auto where = [&] {
    int x = 0, y = 0;
    internal.translate_coordinates(page, 0, 0, x, y);
    return std::pair{x, y};
  };
  const auto home = where();

  test::pointer::moveToCentre(internal);
  test::pointer::click();
  test::runLoopFor(120ms);
  test::pointer::click();
  ASSERT_TRUE(test::runLoopUntil([&] { return jenkinsSim->requests.size() == 2; }));
  EXPECT_EQ(jenkinsSim->requests[0].query, "REBOOT_QUADREL_INTERNAL=true");
  EXPECT_EQ(jenkinsSim->requests[1].query, "REBOOT_QUADREL_INTERNAL=true");
  window->settle();
  EXPECT_EQ(&internal, page.buttons()[6]) << "the button was rebuilt";
  EXPECT_EQ(where(), home) << "the status line moved the buttons";

  jenkinsSim->forcedStatus = 500;
  test::pointer::click();
  ASSERT_TRUE(test::runLoopUntil([&] { return page.statusText() == "Failed!"; }));
  window->settle();
  EXPECT_EQ(test::summary(page.items())[1], "status-line:Failed!|HTTP 500");
  EXPECT_EQ(where(), home) << "the reason moved the buttons";
  EXPECT_EQ(jenkinsSim->requests.size(), 3u);
}

// The monitor page follows ten refreshes that change it (ages, marks, rows
// that come and go) while the keyboard focus stays on the same problem's tile
// and a click made during a refresh acts once, on the tile it was made on.
TEST_F(PagesAgainstSim, FocusAndAClickSurviveRefreshesThatChangeThePage) {
  home::DetailPage& list = monitor();
  auto backup = [&]() -> sim::SimProblem& {
    return *std::find_if(zabbixSim->problems.begin(), zabbixSim->problems.end(),
                         [](const sim::SimProblem& p) { return p.eventid == "4012"; });
  };
  test::keyboard::focusWindowOf(list);
  Gtk::Widget* cpu = tileOf(list, kCpu);
  ASSERT_NE(cpu, nullptr);
  GtkWindow* top = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(list.gobj())));
  for (int i = 0; i < 12 && gtk_window_get_focus(top) != cpu->gobj(); ++i)
    test::keyboard::press(XK_Tab);
  ASSERT_EQ(gtk_window_get_focus(top), cpu->gobj()) << "Tab never reached the tile";

  for (int i = 0; i < 10; ++i) {
    const std::string id = std::to_string(5000 + i);
    // Each refresh adds a problem, drops the one before and marks another.
    zabbixSim->problems.push_back(
        {id, "Probe " + id, i % 2 ? 4 : 2, 0, false, false, 0, "0", "2" + id, "0", 0});
    if (i > 0)
      std::erase_if(zabbixSim->problems, [&](const sim::SimProblem& p) {
        return p.eventid == std::to_string(4999 + i);
      });
    backup().acknowledged = i % 2 == 0;
    runUntilComplete(zabbix->refresh());
    window->settle();
    ASSERT_NE(tileOf(list, "Probe " + id), nullptr) << "refresh " << i << " not shown";
    ASSERT_EQ(tileOf(list, kCpu), cpu) << "refresh " << i << " rebuilt the focused tile";
    ASSERT_EQ(gtk_window_get_focus(top), cpu->gobj()) << "refresh " << i << " lost the focus";
  }

  ASSERT_EQ(window->navigator().depth(), 2u);  // the bottom page and the list
  // A press, then a refresh that changes the page, then the release.
  test::pointer::moveToCentre(*cpu);
  test::pointer::press();
  backup().acknowledged = !backup().acknowledged;
  runUntilComplete(zabbix->refresh());
  window->settle();
  test::pointer::release();
  window->settle();
  auto* page = dynamic_cast<home::ProblemActionPage*>(window->navigator().top());
  ASSERT_NE(page, nullptr) << "the click opened nothing";
  EXPECT_EQ(page->problem.name, kCpu);
  EXPECT_EQ(window->navigator().depth(), 3u) << "the click acted more than once";

  // Enter acts on the focused control like a tap.
  window->navigator().pop();
  window->settle();
  gtk_widget_grab_focus(cpu->gobj());
  test::keyboard::press(XK_Return);
  window->settle();
  page = dynamic_cast<home::ProblemActionPage*>(window->navigator().top());
  ASSERT_NE(page, nullptr) << "Enter opened nothing";
  EXPECT_EQ(page->problem.name, kCpu);
}

// The problem list re-sorts 50 ms after a click: the click still opens the
// problem that was under the pointer.
TEST_F(PagesAgainstSim, ClickOnTheMonitorListBeforeItReSorts) {
  home::DetailPage& list = monitor();
  Gtk::Widget* tile = tileOf(list, kCpu);
  ASSERT_NE(tile, nullptr);
  test::pointer::moveToCentre(*tile);
  test::pointer::click();
  test::runLoopFor(50ms);
  // A more severe problem comes first: every tile moves down one place.
  zabbixSim->problems.push_back(
      {"4020", "Web is down on edge-01", 5, 0, false, false, 0, "0", "23006"});
  runUntilComplete(zabbix->refresh());
  window->settle();
  test::runLoopFor(100ms);
  auto* page = dynamic_cast<home::ProblemActionPage*>(window->navigator().top());
  ASSERT_NE(page, nullptr) << "the click opened nothing";
  EXPECT_EQ(page->problem.name, kCpu);
}

TEST_F(PagesAgainstSim, ClosingTheRestartPageWhileItsRequestRuns) {
  home::PageTiming quick = timing;
  quick.statusClear = 100ms;
  jenkinsSim->answers().hold();
  window = std::make_unique<test::PageWindow>();
  auto& page =
      window->push(std::make_unique<home::ZembPage>(std::make_shared<JenkinsService>(), quick));
  const auto alive = page.aliveToken();
  // Two taps, two requests; buttons are never locked.
  ASSERT_TRUE(test::tap(page, *page.buttons()[2]));
  ASSERT_TRUE(test::tap(page, *page.buttons()[4]));
  ASSERT_TRUE(closeByTap(page, alive));
  ASSERT_TRUE(test::runLoopUntil([&] { return jenkinsSim->answers().pending() == 2; }));
  jenkinsSim->answers().release();
  // The requests run to their end although their page has gone.
  ASSERT_TRUE(
      test::runLoopUntil([&] { return logs.count("JenkinsService: response 201 (OK)") == 2; }));
  test::runLoopFor(quick.statusClear + 200ms);
  EXPECT_EQ(jenkinsSim->queued, 2);
  EXPECT_FALSE(logs.contains("JenkinsService: error"));
}

}  // namespace
}  // namespace sentrel
