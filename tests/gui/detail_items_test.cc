// The views of the monitor, versions and health pages over small service
// states, read back from their widgets; and the widgets kept through changes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "page_test_support.h"
#include "palette.h"
#include "screens/pages/health_page.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/versions_page.h"
#include "services/polling_service.h"
#include "test_support.h"
#include "ui/icons.h"
#include "ui/keyed_list.h"
#include "ui/page_kit.h"
#include "ui/tiles.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using Summary = std::vector<std::string>;

// The clock lies 4 min 30 s back, so the age reads "4m" with half a minute to spare before it
// would turn to "5m". Each call reads the time anew, and a braced list is evaluated left to right,
// so a problem listed later is slightly newer; the "then newest" case expects Problem 4 above
// Problem 2 for that reason.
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

// Finds the label by its exact use as a key and gives its colour, or 0 when there is no such label
// or no colour to read. EXPECT rather than ASSERT, because a function that returns a value cannot
// hold an ASSERT; the null check then keeps the test running to its next expectation.
std::uint32_t colorOf(Gtk::Widget& item, const std::string& text) {
  Gtk::Label* label = test::findLabel(item, text);
  EXPECT_NE(label, nullptr) << text;
  if (!label) return 0;
  return test::labelColor(*label).value_or(0);
}

TEST(MonitorItems, States) {
  // The states below are filled by position: the problems, whether the refresh succeeded, its
  // error, how many are open on the server, and a hint to show under the error. The active count
  // that may follow is left at its default here.
  struct Case {
    const char* what;
    home::MonitorState state;
    Summary expected;
  };
  // The title counts the problems held, and adds the server's total only when that is larger: 2
  // held with 134 open reads "2 of 134". An error tile takes the place of the problem tiles, while
  // the title still counts the problems kept from before, 3 in the failed case.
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
      {"most severe first, then newest",
       {{problem("1", 2), problem("2", 5), problem("3", 3), problem("4", 5)},
        true,
        std::nullopt,
        4,
        std::nullopt},
       {"section-title:ZABBIX (4)", "problem-tile:Problem 4|DISASTER|4m",
        "problem-tile:Problem 2|DISASTER|4m", "problem-tile:Problem 3|Avg|4m",
        "problem-tile:Problem 1|Warn|4m"}},
      {"suppressed and acknowledged: struck bell, check, age",
       {{problem("x", 4, true, true)}, true, std::nullopt, 1, std::nullopt},
       {"section-title:ZABBIX (1)", "problem-tile:Problem x|High|notifications_off|check|4m"}},
  };
  // A new view for each case, so no row or title is left over from the case before.
  for (const auto& c : cases) {
    home::MonitorView view(nullptr);
    view.update(c.state);
    EXPECT_EQ(test::summary(test::itemsOf(view)), c.expected) << c.what;
  }
}

TEST(MonitorItems, Colours) {
  home::MonitorView view(nullptr);
  // The tiles are first built without marks. The second update then has to add the bell and the
  // check to a tile that already exists, which is another path than building it with them.
  view.update({{problem("7", 7, false, false), problem("5", 5)}, true, {}, 2, {}});
  // Marks that come later are drawn in their colours too.
  view.update({{problem("7", 7, true, true), problem("5", 5)}, true, {}, 2, {}, 1});
  auto items = test::itemsOf(view);
  // The title and two tiles. ASSERT, because the lines below index into the list.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(colorOf(*items[0], "ZABBIX (1 active · 2 open)"),
            palette::withOpacity(palette::white, 40));
  // The suppressed one goes below; an unknown severity 7 reads "?" in grey.
  EXPECT_EQ(colorOf(*items[1], "DISASTER"), palette::red);
  // The tint belongs to the button, not to its label, so it is checked apart from the text colour.
  // The cast to a reference throws if the item is not a tinted button, which fails the test.
  EXPECT_EQ(dynamic_cast<ui::TintedButton&>(*items[1]).color(), palette::red);
  EXPECT_EQ(colorOf(*items[2], "?"), palette::grey);
  EXPECT_EQ(dynamic_cast<ui::TintedButton&>(*items[2]).color(), palette::grey);
  EXPECT_EQ(colorOf(*items[2], "notifications_off"), palette::withOpacity(palette::white, 40));
  EXPECT_EQ(colorOf(*items[2], "check"), palette::green);
  EXPECT_EQ(colorOf(*items[2], "Problem 7"), palette::white);

  home::MonitorView failed(nullptr);
  // Item 0 is the title even after a failure, so the error tile is item 1.
  failed.update({{}, false, "boom", 0, {}});
  EXPECT_EQ(colorOf(*test::itemsOf(failed)[1], "boom"), palette::red);
}

TEST(VersionItems, PlaceholdersTilesColoursAndDependencies) {
  home::VersionsView view;
  // The flag tells an empty list that is still awaited from one that has arrived: false gives
  // "Loading...", true gives "No version data".
  view.update({}, false);
  EXPECT_EQ(test::summary(test::itemsOf(view)), Summary{"info-tile:Loading..."});
  view.update({}, true);
  EXPECT_EQ(test::summary(test::itemsOf(view)), Summary{"info-tile:No version data"});

  // One service with dependencies, one up and one down, and two without any, whose tiles must end
  // after the version. The check names are turned into short labels: "postgres" is shown as "PG"
  // and "redisOvh" as "Redis".
  const std::vector<DeployedVersion> versions = {
      {"Quadrel", "1.9.3+233", std::vector<HealthStatus>{{"postgres", true}, {"redisOvh", false}}},
      {"OrvoCore Logistic", "5.2.0", std::nullopt},
      {"Web (production)", "2.4.0+88", std::nullopt},
  };
  view.update(versions, true);
  // Read again after the update, since the placeholder has given way to the version tiles.
  auto items = test::itemsOf(view);
  EXPECT_EQ(test::summary(items), (Summary{"version-tile:Quadrel|1.9.3+233|storage|PG|memory|Redis",
                                           "version-tile:OrvoCore Logistic|5.2.0",
                                           "version-tile:Web (production)|2.4.0+88"}));
  EXPECT_EQ(colorOf(*items[0], "Quadrel"), palette::apiService);
  EXPECT_EQ(colorOf(*items[0], "1.9.3+233"), palette::white);
  EXPECT_EQ(colorOf(*items[0], "storage"), palette::green);
  // A passing dependency has its label dimmed to 70 % beside a full green icon; a failing one has
  // both icon and label in full red, so that it stands out.
  EXPECT_EQ(colorOf(*items[0], "PG"), palette::withOpacity(palette::green, 70));
  EXPECT_EQ(colorOf(*items[0], "memory"), palette::red);
  EXPECT_EQ(colorOf(*items[0], "Redis"), palette::red);
  EXPECT_EQ(colorOf(*items[1], "OrvoCore Logistic"), palette::coreService);
  EXPECT_EQ(colorOf(*items[2], "Web (production)"), palette::white);
}

// Only the name and status are required, so a case spells out just the fields it is about. With
// the defaults an online worker has nothing to report and its card reads "OK".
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

// A snapshot with both kinds of check: five fixed ones and three extras. Two fail, in different
// ways: Redis OVH has no detail and reads "DOWN", Circuit has one and reads "2 open". WAL passes
// with a detail, which is shown in place of its 0 ms.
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

// What snapshot() must look like on the page, as icon, name and value for each check, in order.
// The pieces are joined into a single string, since all the checks sit in one flow box and so
// count as one item. A change to snapshot() needs the same change here.
const char* const kChecks =
    "wrap-flow:storage|Postgres|3ms|memory|Redis OVH|DOWN|memory|Redis Kokabel|1ms|cloud|S3 "
    "OVH|40ms|cloud|S3 Minio|7ms|electrical_services|Circuit|2 open|queue|WAL|0 "
    "pending|description|CouchDB|4ms";

// The same view goes through all three states, so this also covers a placeholder being replaced by
// an error and the error by the checks.
TEST(HealthItems, ChecksBeforeAndAfterTheFirstSnapshot) {
  home::HealthView view(nullptr);
  view.update({std::nullopt, false, std::nullopt});
  EXPECT_EQ(test::summary(test::itemsOf(view)), Summary{"info-tile:Loading..."});
  view.update({std::nullopt, false, "HTTP 500"});
  EXPECT_EQ(test::summary(test::itemsOf(view)), Summary{"error-tile:HTTP 500"});
  // A stale snapshot after a failed refresh is shown; the error is not.
  view.update({snapshot(), false, "HTTP 500"});
  auto items = test::itemsOf(view);
  EXPECT_EQ(test::summary(items), Summary{kChecks});

  // All the checks are inside this one item, so each label is looked up by its text within it.
  Gtk::Widget& flow = *items[0];
  EXPECT_EQ(colorOf(flow, "Postgres"), palette::green);
  EXPECT_EQ(colorOf(flow, "3ms"), palette::withOpacity(palette::white, 50));
  EXPECT_EQ(colorOf(flow, "DOWN"), palette::red);
  EXPECT_TRUE(test::hasClass(*test::findLabel(flow, "DOWN"), "card-detail-bad"));
  // The value takes the failure's colour even when it is a detail and not "DOWN"; the detail of a
  // passing check, "0 pending", stays as pale as a response time.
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
  // Taken once for all the cases. Work done 90 s ago reads "1m", as the age is rounded down, and
  // 30 s remain before it would read "2m".
  const auto now = Clock::now();
  // Without details the workers are lines: one for the number online, one for each offline name.
  // With details they are cards instead. 524288 KB / 1024 gives "512MB"; 2 recent errors give "2
  // err/h"; the offline worker shows only "OFF", although it has an uptime and a last work time.
  // With 0 of 0 and no names, only the title remains.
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
    // The state was just built from a snapshot, so its optional holds a value and may be
    // dereferenced.
    state.health->workers = c.workers;
    // The checks come first in every case; the case lists only what follows them.
    Summary expected{kChecks};
    expected.insert(expected.end(), c.workerItems.begin(), c.workerItems.end());
    home::HealthView view(nullptr);
    view.update(state);
    EXPECT_EQ(test::summary(test::itemsOf(view)), expected) << c.what;
  }
}

TEST(HealthItems, WorkerColours) {
  home::HealthState state{snapshot(), true, std::nullopt};
  state.health->workers = WorkerStatus{2, 1, {"Report Builder"}, {}};
  home::HealthView view(nullptr);
  view.update(state);
  auto items = test::itemsOf(view);
  // The checks, the title, the line of those online and the line of the one offline, in this
  // order; the indexes below rely on it.
  ASSERT_EQ(items.size(), 4u);
  // Gives the colour of the dot in a worker's line, or 0 if the line has none. A dot has no text,
  // so colorOf cannot find it.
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

  // An online worker with recent errors turns orange. A status other than "online", here
  // "unknown", counts as off: the name and icon are red, but the word "OFF" stays pale.
  state.health->workers =
      WorkerStatus{2, 2, {}, {worker("A", "online", {}, 2), worker("B", "unknown")}};
  view.update(state);
  // The update put one box of cards where the two lines were, so the earlier pointers are not used
  // again; item 2 is now that box.
  items = test::itemsOf(view);
  Gtk::Widget& cards = *items[2];
  EXPECT_EQ(colorOf(cards, "A"), palette::orange);
  EXPECT_EQ(colorOf(cards, "2 err/h"), palette::orange);
  EXPECT_EQ(colorOf(cards, "B"), palette::red);
  EXPECT_EQ(colorOf(cards, "power_off"), palette::red);
  EXPECT_EQ(colorOf(cards, "OFF"), palette::withOpacity(palette::white, 50));
}

// One view kept through a run of states, as a page keeps it while its service
// changes under it: every mark, age, count, class and accessible name follows
// the model both ways, and a row stays the same widget while its key lives.
TEST(RowsFollowTheModel, AppearGoReorderAndDuplicateKeys) {
  using Step = std::function<void()>;
  // Both views live through all the cases below. Each case starts from the rows the one before it
  // left, so their order matters and none can be run alone.
  home::MonitorView monitor(nullptr);
  home::HealthView health(nullptr);
  // Finds a tile by the name of the problem it shows, or gives null when there is none. Comparing
  // the pointer with an earlier one tells whether the row was kept or built anew.
  auto tileOf = [&](const std::string& name) -> home::ProblemTile* {
    for (auto* tile : monitor.tiles())
      if (tile->problem().name == name) return tile;
    return nullptr;
  };
  // With the default of -1 for active, the title is a plain count, "(2)"; with 1 active of 2 it is
  // "(1 active · 2 open)".
  auto state = [](std::vector<ZabbixProblem> problems, int active = -1) {
    // Counted before the list is moved into the state, after which its size could no longer be
    // relied on.
    const int total = static_cast<int>(problems.size());
    return home::MonitorState{
        home::onServer("", std::move(problems)), true, std::nullopt, total, std::nullopt, active};
  };
  auto workers = [](std::vector<WorkerDetail> details) {
    home::HealthState s{snapshot(), true, std::nullopt};
    // Also taken before the move. It serves as both the total and the online count; the cards go
    // by each worker's own status, so an offline one among them still reads "OFF".
    const auto n = static_cast<std::int64_t>(details.size());
    s.health->workers = WorkerStatus{n, n, {}, std::move(details)};
    return s;
  };
  auto cardsShown = [&] {
    // The flow box of the workers is the last item.
    auto items = test::itemsOf(health);
    return test::texts(*items.back());
  };

  struct Case {
    const char* what;
    Step apply;
    std::function<void()> check;
  };
  // The tile of problem 1, set by the first check and compared by the later ones. It may be
  // dereferenced only while event id 1 is in the model; once that problem goes, the cases look it
  // up by name instead.
  home::ProblemTile* kept = nullptr;
  const std::vector<Case> cases = {
      {"marks appear",
       [&] {
         monitor.update(state({problem("1", 4, true, true), problem("2", 2)}, 1));
       },
       [&] {
         kept = tileOf("Problem 1");
         ASSERT_NE(kept, nullptr);
         EXPECT_EQ(test::texts(*kept), "Problem 1|High|notifications_off|check|4m");
         EXPECT_EQ(ui::accessibleName(*kept), "High: Problem 1, acknowledged, suppressed, 4m");
         EXPECT_EQ(test::summary(test::itemsOf(monitor)).front(),
                   "section-title:ZABBIX (1 active · 2 open)");
       }},
      {"marks go, the age stays, the same widget",
       [&] {
         monitor.update(state({problem("1", 4), problem("2", 2)}));
       },
       [&] {
         // The same pointer shows that the tile was changed in place. Both marks must vanish from
         // the accessible name as well as from the labels, or a screen reader would go on
         // announcing them.
         EXPECT_EQ(tileOf("Problem 1"), kept);
         EXPECT_EQ(test::texts(*kept), "Problem 1|High|4m");
         EXPECT_EQ(ui::accessibleName(*kept), "High: Problem 1, 4m");
         EXPECT_EQ(test::summary(test::itemsOf(monitor)).front(), "section-title:ZABBIX (2)");
       }},
      {"severity changes: label, class and tint follow",
       [&] {
         monitor.update(state({problem("1", 5), problem("2", 2)}));
       },
       [&] {
         EXPECT_EQ(tileOf("Problem 1"), kept);
         EXPECT_EQ(colorOf(*kept, "DISASTER"), palette::red);
         EXPECT_EQ(kept->color(), palette::red);
       }},
      {"reorder: the rows move, not rebuilt",
       [&] {
         // Problem 1 falls to severity 1 and problem 2 rises to 5, so the two swap places: problem
         // 1 was on top and must now be second.
         monitor.update(state({problem("1", 1), problem("2", 5)}));
       },
       [&] {
         ASSERT_EQ(monitor.tiles().size(), 2u);
         EXPECT_EQ(monitor.tiles()[1], kept);
         // Index 1 is the topmost tile, as the title is item 0.
         EXPECT_EQ(test::summary(test::itemsOf(monitor))[1], "problem-tile:Problem 2|DISASTER|4m");
       }},
      {"one goes, one comes",
       [&] {
         monitor.update(state({problem("2", 5), problem("3", 3)}));
       },
       [&] {
         EXPECT_EQ(tileOf("Problem 1"), nullptr);
         EXPECT_EQ(test::summary(test::itemsOf(monitor)),
                   (Summary{"section-title:ZABBIX (2)", "problem-tile:Problem 2|DISASTER|4m",
                            "problem-tile:Problem 3|Avg|4m"}));
       }},
      {"workers sharing a name, and nameless ones, each have their card",
       [&] {
         // The name alone does not tell these four apart: two pairs share one. Each must still get
         // a card of its own, in the order of the model.
         health.update(workers({worker("Mailer", "online"), worker("Mailer", "offline"),
                                worker("?", "online"), worker("?", "online")}));
       },
       [&] {
         EXPECT_EQ(cardsShown(),
                   "settings|Mailer|OK|power_off|Mailer|OFF|settings|?|OK|settings|?|OK");
       }},
      {"and keep their number through refreshes",
       [&] {
         // The same model five times over: a repeated name that was matched wrongly would add or
         // lose a card at each round.
         for (int i = 0; i < 5; ++i)
           health.update(workers({worker("Mailer", "online"), worker("Mailer", "offline"),
                                  worker("?", "online"), worker("?", "online")}));
       },
       [&] {
         EXPECT_EQ(cardsShown(),
                   "settings|Mailer|OK|power_off|Mailer|OFF|settings|?|OK|settings|?|OK");
       }},
      {"a repeat goes: the first keeps its card",
       [&] {
         // Four cards become two, one for each name, and the Mailer that stays shows its new
         // errors in place of "OK".
         health.update(workers({worker("Mailer", "online", {}, 3), worker("?", "online")}));
       },
       [&] { EXPECT_EQ(cardsShown(), "settings|Mailer|3 err/h|settings|?|OK"); }},
  };
  for (const auto& c : cases) {
    // Names the case in any failure reported from inside its two functions, which do not mention
    // it themselves.
    SCOPED_TRACE(c.what);
    c.apply();
    c.check();
  }
}

// The keyed list on its own: rows move only when their order changed.
TEST(RowsFollowTheModel, KeyedListMovesOnlyOnAChangeOfOrder) {
  // The least a row needs here: a widget with an update() that takes the model.
  struct Row : Gtk::Label {
    void update(const std::string& text) { set_text(text); }
  };
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  // The key is the first letter and the rest is content: "a1" to "a2" is the same row with a new
  // text, while "x1" is a new row.
  ui::KeyedList<Row, std::string> list(
      box, [](const std::string& s) { return s.substr(0, 1); },
      [] { return std::make_unique<Row>(); });
  auto shown = [&] {
    std::string out;
    for (auto* child : box.get_children()) out += dynamic_cast<Gtk::Label*>(child)->get_text();
    return out;
  };
  struct Case {
    std::vector<std::string> models;
    const char* shown;
    // The list's running total, not the moves of this step: after the one swap it stays at 1
    // through the last two cases.
    int moves;
  };
  // Changing a text, inserting "x1" in the middle and removing two rows all leave the count at 0,
  // because the remaining rows keep their order. Only the swap of "a2" and "c1" costs a move. The
  // last two cases hold the key "c" twice, and the second "c" gets its own row without moving the
  // others.
  const std::vector<Case> cases = {
      {{"a1", "b1", "c1"}, "a1b1c1", 0},
      {{"a2", "b1", "c1"}, "a2b1c1", 0},
      {{"a2", "x1", "b1", "c1"}, "a2x1b1c1", 0},
      {{"a2", "c1"}, "a2c1", 0},
      {{"c1", "a2"}, "c1a2", 1},
      {{"c1", "c2", "a2"}, "c1c2a2", 1},
      {{"c3", "c4", "a2"}, "c3c4a2", 1},
  };
  for (const auto& c : cases) {
    list.update(c.models);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(list.moves(), c.moves) << c.shown;
  }
  // The first "a" keeps its key and a repeat gets a number, skipping keys that are in use. "a#2"
  // is already a key of its own in the list, so the second "a" becomes "a#3" and the third "a#4".
  EXPECT_EQ(ui::uniqueKeys({"a", "a", "a#2", "b", "a"}),
            (std::vector<std::string>{"a", "a#3", "a#2", "b", "a#4"}));
}

// A polling service that only notifies.
class FakeService : public PollingService {
 public:
  FakeService() : PollingService(std::chrono::seconds(30), std::chrono::seconds(10)) {}
  // How many rows the page shows; it is read at each presentation, so a change takes effect with
  // the next notification.
  int lines = 3;

 protected:
  // Finishes at once and changes nothing, so the tests decide when the service notifies.
  Task<void> refreshOnce() override { co_return; }
};

class LinesView : public Gtk::Box {
 public:
  LinesView() : Gtk::Box(Gtk::ORIENTATION_VERTICAL) { get_style_context()->add_class("rows"); }
  void update(int n) {
    // The lambda is called on the spot and builds the whole list of texts; the keyed list works
    // out which rows to add or drop.
    list_.update([n] {
      std::vector<std::string> lines;
      for (int i = 0; i < n; ++i) lines.push_back("line " + std::to_string(i));
      return lines;
    }());
  }

 private:
  // The whole text is the key, so going from 3 to 60 lines keeps the first three rows and adds 57.
  // As a member, the list is destroyed before the box it fills.
  ui::KeyedList<ui::InfoLine, std::string> list_{*this, [](const std::string& s) { return s; },
                                                 [] { return std::make_unique<ui::InfoLine>(); }};
};

// The page owns the view, and its callback keeps a plain pointer to it, taken before the move. The
// service and the counter are held by reference, so they must outlive the page; the test declares
// them before its window for that.
std::unique_ptr<home::DetailPage> linesPage(FakeService& service, int& presents) {
  auto view = std::make_unique<LinesView>();
  LinesView* shown = view.get();
  return std::make_unique<home::DetailPage>("TITLE", service, std::move(view), [&, shown] {
    ++presents;
    shown->update(service.lines);
  });
}

TEST(DetailPage, UpdatesOnEveryNotificationAndScrollsWhenTall) {
  FakeService service;
  int presents = 0;
  test::PageWindow window;
  auto& page = window.push(linesPage(service, presents));
  EXPECT_EQ(presents, 1);
  // The header's age depends on the time of the run, so it is read from the page instead of being
  // written into the expectation.
  const std::string age = page.updatedLabel()->get_text();
  EXPECT_EQ(test::summary(page.items()),
            (Summary{"page-header:arrow_back|TITLE|" + age, "info-tile:line 0", "info-tile:line 1",
                     "info-tile:line 2"}));
  EXPECT_EQ(colorOf(*page.items()[0], "TITLE"), palette::withOpacity(palette::white, 60));
  auto adjustment = page.scroller().get_vadjustment();
  // Three lines fit, so there is nothing to scroll yet; the same adjustment is measured again with
  // 60 lines.
  EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size());
  Gtk::Widget* first = page.items()[1];

  // Two notifications before the next frame make one update; the rows that
  // stay are the same widgets.
  service.lines = 60;
  service.notifyChanged();
  service.notifyChanged();
  window.settle();
  EXPECT_EQ(presents, 2);
  // The header and 60 lines.
  EXPECT_EQ(page.items().size(), 61u);
  EXPECT_EQ(page.items()[1], first);
  EXPECT_GT(adjustment->get_upper(), adjustment->get_page_size() + 200) << "no room to scroll";
  EXPECT_NEAR(page.get_allocated_height(), 720, 1) << "the page grew instead of scrolling";

  // A tap on the header line closes the page; it then follows nothing.
  const auto alive = page.stillShown();
  ASSERT_TRUE(test::tap(page, *page.items()[0]));
  EXPECT_FALSE(alive);
  // The page must have dropped its listener when it closed: this notification may not raise the
  // count, which stays at 2.
  service.notifyChanged();
  EXPECT_FALSE(service.hasListeners());
  EXPECT_EQ(presents, 2);
}

// The pages as an operator sees them, with every colour they use, all from
// the theme's classes: written as PNGs when SENTREL_SCREENSHOTS names a
// folder, to compare by eye.
TEST(DetailPage, ColoursComeFromTheTheme) {
  FakeService service;
  test::PageWindow window;
  const auto now = Clock::now();
  // Shows the page, writes its picture, and checks that no label paints its own colour.
  auto check = [&](const std::string& title, auto view, auto present, const std::string& shot) {
    auto* shown = view.get();
    auto& page = window.push(std::make_unique<home::DetailPage>(
        title, service, std::move(view), [shown, present] { present(*shown); }));
    window.screenshot(shot);
    // A colour set as a text attribute would override the style sheet, so a label that has one no
    // longer follows the theme.
    EXPECT_TRUE(test::labelsWithAttributeColor(page).empty()) << shot;
    page.close();
    // Lets the close take effect before the next page is pushed, so that each picture shows one
    // page only.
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
        "HEALTH", std::make_unique<home::HealthView>(nullptr),
        [state](home::HealthView& v) { v.update(state); }, "health-page.png");
  }
  {
    home::HealthState state{snapshot(), true, std::nullopt};
    // No details, so the page shows the workers as lines and not as cards; both forms get a
    // picture.
    state.health->workers = WorkerStatus{5, 4, {"Report Builder"}, {}};
    check(
        "HEALTH", std::make_unique<home::HealthView>(nullptr),
        [state](home::HealthView& v) { v.update(state); }, "health-page-list.png");
  }
  {
    const std::vector<DeployedVersion> versions = {
        {"Quadrel", "1.9.3+233",
         std::vector<HealthStatus>{{"postgres", true}, {"redisOvh", false}}},
        {"OrvoCore Logistic", "5.2.0", std::nullopt},
        {"Web (production)", "2.4.0+88", std::nullopt},
    };
    check(
        "VERSIONS", std::make_unique<home::VersionsView>(),
        [versions](home::VersionsView& v) { v.update(versions, true); }, "versions-page.png");
  }
  {
    // One problem for each severity from 0 to 5 and the unknown 7, with one acknowledged and one
    // suppressed among them. The suppressed one is why 6 of the 7 are active.
    home::MonitorState state{
        {problem("0", 0), problem("1", 1), problem("2", 2), problem("3", 3, true),
         problem("4", 4, false, true), problem("5", 5), problem("7", 7)},
        true,
        std::nullopt,
        7,
        std::nullopt,
        6};
    check(
        "MONITOR", std::make_unique<home::MonitorView>(nullptr),
        [state](home::MonitorView& v) { v.update(state); }, "monitor-severities.png");
  }
  {
    check(
        "MONITOR", std::make_unique<home::MonitorView>(nullptr),
        [](home::MonitorView& v) {
          // An error and its hint together, the state in which both tiles are shown.
          v.update({{}, false, "Timed out after 10 s", 0, "The web server may drop it."});
        },
        "monitor-error.png");
  }
}

}  // namespace
}  // namespace sentrel
