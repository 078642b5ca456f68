// The items of the monitor, versions and health pages over small service
// states, read back from the widgets they build.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "page_test_support.h"
#include "screens/home_screen/health_page.h"
#include "screens/home_screen/monitor_page.h"
#include "screens/home_screen/versions_page.h"
#include "test_support.h"
#include "ui/icons.h"
#include "ui/palette.h"
#include "ui/tiles.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Summary = std::vector<std::string>;

ZabbixProblem problem(const std::string& id, int severity, bool ack = false, bool sup = false) {
  ZabbixProblem p;
  p.eventid = id;
  p.name = "Problem " + id;
  p.severity = severity;
  p.clock = Clock::now() - 4min - 30s;
  p.acknowledged = ack;
  p.suppressed = sup;
  return p;
}

std::uint32_t colorOf(Gtk::Widget& item, const std::string& text) {
  Gtk::Label* label = test::findLabel(item, text);
  EXPECT_NE(label, nullptr) << text;
  if (!label) return 0;
  return test::labelColor(*label).value_or(0);
}

TEST(MonitorItems, States) {
  struct Case {
    const char* what;
    home::MonitorState state;
    Summary expected;
  };
  const std::vector<Case> cases = {
      {"connected, no problems",
       {{}, true, std::nullopt, 0, std::nullopt},
       {"section-title:ZABBIX (0)", "info-tile:No active problems"}},
      {"before the first refresh",
       {{}, false, std::nullopt, 0, std::nullopt},
       {"section-title:ZABBIX (0)"}},
      {"failed refresh keeps counting the kept problems",
       {{problem("1", 3), problem("2", 4), problem("3", 5)},
        false,
        "Timed out after 10 s",
        3,
        std::nullopt},
       {"section-title:ZABBIX (3)", "error-tile:Timed out after 10 s"}},
      {"more open on the server than listed",
       {{problem("1", 3), problem("2", 5)}, true, std::nullopt, 134, std::nullopt},
       {"section-title:ZABBIX (2 of 134)", "problem-tile:Problem 2|DISASTER|4m",
        "problem-tile:Problem 1|Avg|4m"}},
      {"a refused header token on 7.2 names the web server in front",
       {{}, false, "Exception: Not authorized.", 0, "The web server may drop it."},
       {"section-title:ZABBIX (0)", "error-tile:Exception: Not authorized.",
        "info-tile:The web server may drop it."}},
      {"sorted by severity, stable",
       {{problem("a", 2), problem("b", 5), problem("c", 3), problem("d", 5)},
        true,
        std::nullopt,
        4,
        std::nullopt},
       {"section-title:ZABBIX (4)", "problem-tile:Problem b|DISASTER|4m",
        "problem-tile:Problem d|DISASTER|4m", "problem-tile:Problem c|Avg|4m",
        "problem-tile:Problem a|Warn|4m"}},
      {"suppressed and acknowledged: struck bell, check, age",
       {{problem("x", 4, true, true)}, true, std::nullopt, 1, std::nullopt},
       {"section-title:ZABBIX (1)", "problem-tile:Problem x|High|notifications_off|check|4m"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(test::summary(home::monitorItems(c.state, nullptr)), c.expected) << c.what;
}

TEST(MonitorItems, Colours) {
  auto items = home::monitorItems({{problem("7", 7, true, true), problem("5", 5)}, true, {}, 2, {}},
                                  nullptr);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(colorOf(*items[0], "ZABBIX (2)"), palette::withOpacity(palette::white, 40));
  // An unknown severity 7 still sorts above 5; its label is "?" in grey.
  EXPECT_EQ(colorOf(*items[1], "?"), palette::grey);
  EXPECT_EQ(dynamic_cast<ui::TintedButton&>(*items[1]).color(), palette::grey);
  EXPECT_EQ(colorOf(*items[1], "notifications_off"), palette::withOpacity(palette::white, 40));
  EXPECT_EQ(colorOf(*items[1], "check"), palette::green);
  EXPECT_EQ(colorOf(*items[1], "Problem 7"), palette::white);
  EXPECT_EQ(colorOf(*items[2], "DISASTER"), palette::red);
  EXPECT_EQ(dynamic_cast<ui::TintedButton&>(*items[2]).color(), palette::red);

  auto failed = home::monitorItems({{}, false, "boom", 0, {}}, nullptr);
  EXPECT_EQ(colorOf(*failed[1], "boom"), palette::red);
}

TEST(VersionItems, PlaceholdersTilesColoursAndDependencies) {
  EXPECT_EQ(test::summary(home::versionItems({}, false)), Summary{"info-tile:Loading..."});
  EXPECT_EQ(test::summary(home::versionItems({}, true)), Summary{"info-tile:No version data"});

  const std::vector<DeployedVersion> versions = {
      {"Quadrel", "1.9.3+233", std::vector<HealthStatus>{{"postgres", true}, {"redisOvh", false}}},
      {"OrvoCore Logistic", "5.2.0", std::nullopt},
      {"Web (production)", "2.4.0+88", std::nullopt},
  };
  auto items = home::versionItems(versions, true);
  EXPECT_EQ(test::summary(items), (Summary{"version-tile:Quadrel|1.9.3+233|storage|PG|memory|Redis",
                                           "version-tile:OrvoCore Logistic|5.2.0",
                                           "version-tile:Web (production)|2.4.0+88"}));
  EXPECT_EQ(colorOf(*items[0], "Quadrel"), palette::apiService);
  EXPECT_EQ(colorOf(*items[0], "1.9.3+233"), palette::white);
  EXPECT_EQ(colorOf(*items[0], "storage"), palette::green);
  EXPECT_EQ(colorOf(*items[0], "PG"), palette::withOpacity(palette::green, 70));
  EXPECT_EQ(colorOf(*items[0], "memory"), palette::red);
  EXPECT_EQ(colorOf(*items[0], "Redis"), palette::red);
  EXPECT_EQ(colorOf(*items[1], "OrvoCore Logistic"), palette::coreService);
  EXPECT_EQ(colorOf(*items[2], "Web (production)"), palette::white);
}

WorkerDetail worker(const std::string& name, const std::string& status,
                    std::optional<std::int64_t> memoryKb = {}, std::int64_t recentErrors = 0,
                    std::optional<std::string> uptime = {},
                    std::optional<Clock::time_point> lastWorkAt = {}) {
  WorkerDetail w;
  w.name = name;
  w.status = status;
  w.memoryKb = memoryKb;
  w.recentErrors = recentErrors;
  w.uptime = std::move(uptime);
  w.lastWorkAt = lastWorkAt;
  return w;
}

OrvoCoreHealth snapshot() {
  OrvoCoreHealth h;
  h.status = "ok";
  h.postgres = {"Postgres", true, 3, std::nullopt};
  h.redisOvh = {"Redis OVH", false, 0, std::nullopt};
  h.redisKokabel = {"Redis Kokabel", true, 1, std::nullopt};
  h.s3Ovh = {"S3 OVH", true, 40, std::nullopt};
  h.s3Minio = {"S3 Minio", true, 7, std::nullopt};
  h.extraChecks = {{"Circuit", false, 0, "2 open"},
                   {"WAL", true, 0, "0 pending"},
                   {"CouchDB", true, 4, std::nullopt}};
  return h;
}

const char* const kChecks =
    "wrap-flow:storage|Postgres|3ms|memory|Redis OVH|DOWN|memory|Redis Kokabel|1ms|cloud|S3 "
    "OVH|40ms|cloud|S3 Minio|7ms|electrical_services|Circuit|2 open|queue|WAL|0 "
    "pending|description|CouchDB|4ms";

TEST(HealthItems, ChecksBeforeAndAfterTheFirstSnapshot) {
  EXPECT_EQ(test::summary(home::healthItems({std::nullopt, false, std::nullopt}, nullptr)),
            Summary{"info-tile:Loading..."});
  EXPECT_EQ(test::summary(home::healthItems({std::nullopt, false, "HTTP 500"}, nullptr)),
            Summary{"error-tile:HTTP 500"});
  // A stale snapshot after a failed refresh is shown; the error is not.
  auto items = home::healthItems({snapshot(), false, "HTTP 500"}, nullptr);
  EXPECT_EQ(test::summary(items), Summary{kChecks});

  Gtk::Widget& flow = *items[0];
  EXPECT_EQ(colorOf(flow, "Postgres"), palette::green);
  EXPECT_EQ(colorOf(flow, "3ms"), palette::withOpacity(palette::white, 50));
  EXPECT_EQ(colorOf(flow, "DOWN"), palette::red);
  EXPECT_TRUE(test::hasClass(*test::findLabel(flow, "DOWN"), "card-detail-bad"));
  EXPECT_EQ(colorOf(flow, "2 open"), palette::red);
  EXPECT_EQ(colorOf(flow, "electrical_services"), palette::red);
  EXPECT_EQ(colorOf(flow, "0 pending"), palette::withOpacity(palette::white, 50));
}

TEST(HealthItems, WorkerCases) {
  struct Case {
    const char* what;
    std::optional<WorkerStatus> workers;
    Summary workerItems;  // after the checks
  };
  const auto now = Clock::now();
  const std::vector<Case> cases = {
      {"no workers in the snapshot", std::nullopt, {}},
      {"list without details",
       WorkerStatus{5, 4, {"Report Builder"}, {}},
       {"section-title:WORKERS (4/5)", "worker-line:4 online",
        "worker-line:Report Builder|OFFLINE"}},
      {"nobody online, no names", WorkerStatus{0, 0, {}, {}}, {"section-title:WORKERS (0/0)"}},
      {"cards from details",
       WorkerStatus{3,
                    2,
                    {"Report Builder"},
                    {worker("Order Sync", "online", 524288, 0, {}, now - 90s),
                     worker("Invoice Mailer", "online", {}, 2, "3d 4h"),
                     worker("Report Builder", "offline", {}, 0, "1h", now - 90s)}},
       {"section-title:WORKERS (2/3)",
        "wrap-flow:settings|Order Sync|512MB|↻ 1m|settings|Invoice Mailer|2 err/h|3d "
        "4h|power_off|Report Builder|OFF"}},
  };
  for (const auto& c : cases) {
    home::HealthState state{snapshot(), true, std::nullopt};
    state.health->workers = c.workers;
    Summary expected{kChecks};
    expected.insert(expected.end(), c.workerItems.begin(), c.workerItems.end());
    EXPECT_EQ(test::summary(home::healthItems(state, nullptr)), expected) << c.what;
  }
}

TEST(HealthItems, WorkerColours) {
  home::HealthState state{snapshot(), true, std::nullopt};
  state.health->workers = WorkerStatus{2, 1, {"Report Builder"}, {}};
  auto items = home::healthItems(state, nullptr);
  ASSERT_EQ(items.size(), 4u);
  auto dotOf = [](Gtk::Widget& line) {
    std::uint32_t color = 0;
    // The dot is the first child of the line's row.
    auto* row = dynamic_cast<Gtk::Container*>(dynamic_cast<Gtk::Bin&>(line).get_child());
    for (auto* child : row->get_children())
      if (auto* dot = dynamic_cast<ui::Dot*>(child)) color = dot->color();
    return color;
  };
  EXPECT_EQ(dotOf(*items[2]), palette::green);
  EXPECT_EQ(dotOf(*items[3]), palette::red);
  EXPECT_EQ(colorOf(*items[3], "OFFLINE"), palette::red);
  EXPECT_EQ(colorOf(*items[3], "Report Builder"), palette::white);

  state.health->workers =
      WorkerStatus{2, 2, {}, {worker("A", "online", {}, 2), worker("B", "unknown")}};
  items = home::healthItems(state, nullptr);
  Gtk::Widget& cards = *items[2];
  EXPECT_EQ(colorOf(cards, "A"), palette::orange);
  EXPECT_EQ(colorOf(cards, "2 err/h"), palette::orange);
  EXPECT_EQ(colorOf(cards, "B"), palette::red);
  EXPECT_EQ(colorOf(cards, "power_off"), palette::red);
  EXPECT_EQ(colorOf(cards, "OFF"), palette::withOpacity(palette::white, 50));
}

}  // namespace
}  // namespace sentrel

namespace sentrel {
namespace {

// A service that only notifies.
class FakeService : public ChangeNotifier {
 public:
  int lines = 3;
};

TEST(DetailPage, RebuildsOnEveryNotificationAndScrollsWhenTall) {
  FakeService service;
  int builds = 0;
  auto build = [&] {
    ++builds;
    home::Items items;
    for (int i = 0; i < service.lines; ++i)
      items.push_back(home::_buildInfoTile("line " + std::to_string(i)));
    return items;
  };
  test::PageWindow window;
  auto& page = window.push(std::make_unique<home::DetailPage>("TITLE", service, build));
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(test::summary(page.items()),
            (Summary{"page-header:arrow_back|TITLE", "info-tile:line 0", "info-tile:line 1",
                     "info-tile:line 2"}));
  EXPECT_EQ(colorOf(*page.items()[0], "TITLE"), palette::withOpacity(palette::white, 60));
  auto adjustment = page.scroller().get_vadjustment();
  EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size());

  // Two notifications before the next frame make one build.
  service.lines = 60;
  service.notifyListeners();
  service.notifyListeners();
  window.settle();
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(page.items().size(), 61u);
  EXPECT_GT(adjustment->get_upper(), adjustment->get_page_size() + 200) << "no room to scroll";
  EXPECT_NEAR(page.get_allocated_height(), 720, 1) << "the page grew instead of scrolling";

  // A tap on the header line closes the page; it then follows nothing.
  const auto alive = page.aliveToken();
  ASSERT_TRUE(test::tap(page, *page.items()[0]));
  // The page may already be gone (the navigator drops a closed page).
  EXPECT_TRUE(alive.expired() || !page.shown());
  service.notifyListeners();
  EXPECT_FALSE(service.hasListeners());
  EXPECT_TRUE(test::runLoopUntil([&] { return alive.expired(); }));
  EXPECT_EQ(builds, 2);
}

// The pages as an operator sees them, with every colour they use, all from
// the theme's classes: written as PNGs when SENTREL_SCREENSHOTS names a
// folder, to compare by eye.
TEST(DetailPage, ColoursComeFromTheTheme) {
  FakeService service;
  test::PageWindow window;
  const auto now = Clock::now();
  // Shows the page, writes its picture, and checks that no label paints its own colour.
  auto check = [&](const std::string& title, std::function<home::Items()> build,
                   const std::string& shot) {
    auto& page = window.push(std::make_unique<home::DetailPage>(title, service, std::move(build)));
    window.screenshot(shot);
    EXPECT_TRUE(test::labelsWithAttributeColor(page).empty()) << shot;
    page.close();
    window.settle();
  };
  {
    home::HealthState state{snapshot(), true, std::nullopt};
    state.health->workers =
        WorkerStatus{3,
                     2,
                     {"Report Builder"},
                     {worker("Order Sync", "online", 524288, 0, {}, now - 90s),
                      worker("Invoice Mailer", "online", {}, 2, "3d 4h"),
                      worker("Report Builder", "offline", {}, 0, "1h", now - 90s)}};
    check(
        "HEALTH", [state] { return home::healthItems(state, nullptr); }, "health-page.png");
  }
  {
    home::HealthState state{snapshot(), true, std::nullopt};
    state.health->workers = WorkerStatus{5, 4, {"Report Builder"}, {}};
    check(
        "HEALTH", [state] { return home::healthItems(state, nullptr); }, "health-page-list.png");
  }
  {
    const std::vector<DeployedVersion> versions = {
        {"Quadrel", "1.9.3+233",
         std::vector<HealthStatus>{{"postgres", true}, {"redisOvh", false}}},
        {"OrvoCore Logistic", "5.2.0", std::nullopt},
        {"Web (production)", "2.4.0+88", std::nullopt},
    };
    check(
        "VERSIONS", [versions] { return home::versionItems(versions, true); }, "versions-page.png");
  }
  {
    home::MonitorState state{
        {problem("0", 0), problem("1", 1), problem("2", 2), problem("3", 3, true),
         problem("4", 4, false, true), problem("5", 5), problem("7", 7)},
        true,
        std::nullopt,
        7,
        std::nullopt};
    check(
        "MONITOR", [state] { return home::monitorItems(state, nullptr); },
        "monitor-severities.png");
  }
  {
    check(
        "MONITOR",
        [] {
          return home::monitorItems(
              {{}, false, "Timed out after 10 s", 0, "The web server may drop it."}, nullptr);
        },
        "monitor-error.png");
  }
}

}  // namespace
}  // namespace sentrel
