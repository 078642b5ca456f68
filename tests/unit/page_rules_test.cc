// The rules of the detail pages that need no widgets: ages, times until,
// labels, colours, icons, buttons and the worker sheet's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <string>
#include <vector>

#include "screens/pages/detail_page.h"
#include "screens/pages/health_page.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/page_timing.h"
#include "screens/pages/problem_action_page.h"
#include "screens/pages/versions_page.h"
#include "screens/pages/worker_sheet_page.h"
#include "screens/pages/zemb_page.h"
#include "ui/page_kit.h"

namespace {

using namespace sentrel;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Checks the display rules behind the detail pages: functions that turn plain values such as
// problems, workers and sheets into texts, style classes, icons, buttons and rows. Most tests are
// tables that fill a value, call the rule and compare the text. Functions that take the present as
// an argument get this fixed moment, so their ages do not depend on when the tests run; the worker
// card's last line takes none and is checked against the real clock.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1'700'000'000));

TEST(PageTiming, DefaultsAreTheDocumentedPeriods) {
  const home::PageTiming t;
  EXPECT_EQ(t.closeAfterSuccess, 800ms);
  EXPECT_EQ(t.workerSheetReload, 15s);
  EXPECT_EQ(t.statusClear, 3s);
}

TEST(AgeText, Boundaries) {
  // Even one millisecond ahead reads "now" and is not cut to "0s", while 999 ms behind does read
  // "0s". Units are cut down, so one second short of 72h is still 2d.
  const std::vector<std::pair<Clock::duration, std::string>> cases = {
      {-1s, "now"},         {-1ms, "now"}, {0s, "0s"},           {999ms, "0s"},
      {59s, "59s"},         {60s, "1m"},   {59min + 59s, "59m"}, {60min, "1h"},
      {47h + 59min, "47h"}, {48h, "2d"},   {72h - 1s, "2d"},     {24h * 400, "400d"},
  };
  for (const auto& [ago, text] : cases) EXPECT_EQ(ui::ago(kNow - ago, kNow), text) << (ago.count());
}

TEST(TimeUntil, Boundaries) {
  // Times ahead stay in hours however far they lie, so 72h reads "in 72h". Once past, the text
  // follows the rule for ages, where days begin at 48h, and 50h late reads "overdue 2d".
  const std::vector<std::pair<Clock::duration, std::string>> cases = {
      {0s, "in 0s"},           {30s, "in 30s"},      {59s, "in 59s"}, {60s, "in 1m"},
      {59min + 59s, "in 59m"}, {90min, "in 1h"},     {72h, "in 72h"}, {-5min, "overdue 5m"},
      {-1s, "overdue 1s"},     {-50h, "overdue 2d"},
  };
  for (const auto& [ahead, text] : cases)
    EXPECT_EQ(home::inFuture(kNow + ahead, kNow), text) << (ahead.count());
}

// The prefix is removed once, so a doubled one leaves the second in place. It goes wherever it
// first stands, even in the middle of a text, as the last case shows.
TEST(FailureText, OnlyTheFirstExceptionPrefixGoes) {
  EXPECT_EQ(ui::withoutExceptionPrefix("Exception: HTTP 503"), "HTTP 503");
  EXPECT_EQ(ui::withoutExceptionPrefix("Exception: Exception: x"), "Exception: x");
  EXPECT_EQ(ui::withoutExceptionPrefix("Timed out after 10 s"), "Timed out after 10 s");
  EXPECT_EQ(ui::withoutExceptionPrefix("a Exception: b"), "a b");
}

TEST(SeverityLabel, EachSeverity) {
  // The scale runs from 0 to 5. Numbers outside it, on either side, read "?" instead of failing.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "N/C"},  {1, "Info"},     {2, "Warn"}, {3, "Avg"},
      {4, "High"}, {5, "DISASTER"}, {7, "?"},    {-1, "?"},
  };
  for (const auto& [severity, label] : cases)
    EXPECT_EQ(home::severityLabel(severity), label) << severity;
}

// Unsuppressed first, then the most severe, then the newest (the event id
// as a number: "10" is newer than "9").
TEST(MonitorSort, MostUrgentFirst) {
  struct Row {
    const char* id;
    int severity;
    bool suppressed;
  };
  // The unsuppressed come first by severity: 10 and 9 at 5, then 8 at 4, 3 at 3 and 7 at 2. The
  // suppressed 12 follows them in spite of its severity of 5, and 11 is last. Compared as text,
  // "9" would come before "10".
  const std::vector<Row> rows = {{"7", 2, false},  {"9", 5, false}, {"3", 3, false},
                                 {"10", 5, false}, {"12", 5, true}, {"11", 2, true},
                                 {"8", 4, false}};
  std::vector<ZabbixProblem> problems;
  for (const auto& r : rows) {
    ZabbixProblem p;
    p.eventid = r.id;
    p.severity = r.severity;
    p.suppressed = r.suppressed;
    problems.push_back(p);
  }
  // The ids are joined into one text so that a wrong order shows whole in the failure; this is why
  // the expected text ends in a space.
  std::string order;
  for (const auto& p : home::sortedProblems(problems)) order += p.eventid + " ";
  EXPECT_EQ(order, "10 9 8 3 7 12 11 ");
}

TEST(MonitorHeading, CountsWhatTheBadgeCounts) {
  struct Case {
    int listed, total, active;
    const char* heading;
  };
  // When active equals total, the heading gives the total, with "20 of 134" if fewer are listed.
  // When some are not active it gives active and open counts instead, and the number listed no
  // longer appears, as in the row with 20, 53 and 3.
  const std::vector<Case> cases = {
      {0, 0, 0, "ZABBIX (0)"},
      {4, 4, 4, "ZABBIX (4)"},
      {20, 134, 134, "ZABBIX (20 of 134)"},
      {20, 53, 3, "ZABBIX (3 active · 53 open)"},
      {2, 2, 0, "ZABBIX (0 active · 2 open)"},
  };
  for (const auto& c : cases) {
    home::MonitorState state;
    // Blank problems are enough here, since the heading uses just the length of the list and the
    // two counts.
    state.problems.resize(static_cast<std::size_t>(c.listed));
    state.total = c.total;
    state.active = c.active;
    EXPECT_EQ(home::monitorHeading(state), c.heading);
  }
}

TEST(ProblemActions, ButtonsForFlags) {
  struct Case {
    bool acknowledged, suppressed, manualClose;
    std::vector<std::string> labels;
  };
  // The order is fixed: acknowledge or its undo, then suppress or its undo, then close.
  // Suppressing takes two buttons and its undo one. Close appears only when the problem allows a
  // manual close.
  const std::vector<Case> cases = {
      {false, false, false, {"Ack", "Suppress 1h", "Suppress 8h"}},
      {true, false, false, {"Unack", "Suppress 1h", "Suppress 8h"}},
      {false, true, true, {"Ack", "Unsuppress", "Close"}},
      {true, true, true, {"Unack", "Unsuppress", "Close"}},
      {false, false, true, {"Ack", "Suppress 1h", "Suppress 8h", "Close"}},
  };
  for (const auto& c : cases) {
    ZabbixProblem p;
    p.acknowledged = c.acknowledged;
    p.suppressed = c.suppressed;
    p.manualClose = c.manualClose;
    std::vector<std::string> labels;
    for (const auto& a : home::problemActions(p)) labels.push_back(a.label);
    EXPECT_EQ(labels, c.labels) << c.acknowledged << c.suppressed << c.manualClose;

    // A server before 6.2 knows no suppress: the other buttons keep their order.
    std::vector<std::string> without;
    for (const auto& a : home::problemActions(p, false)) without.push_back(a.label);
    // Leaving out the first letter makes the search match both "Suppress 1h" and "Unsuppress",
    // whatever the case of the s.
    std::erase_if(labels, [](const std::string& l) { return l.find("uppress") != l.npos; });
    EXPECT_EQ(without, labels) << c.acknowledged << c.suppressed << c.manualClose;
  }
}

// With messages set, acknowledging is one tap per message, and one with none.
TEST(ProblemActions, AcknowledgeOffersEachMessage) {
  ZabbixProblem p;
  std::vector<std::string> labels, messages;
  // Two messages give three acknowledge buttons, the last of them without a message. The suppress
  // buttons follow once each and carry an empty message.
  for (const auto& a : home::problemActions(p, true, {"Looking into it", "False alarm"})) {
    labels.push_back(a.label);
    messages.push_back(a.message);
    // Searching backwards from position 0 matches only at the start of the label, so this picks
    // the acknowledge buttons and no others.
    if (a.label.rfind("Ack", 0) == 0) {
      // The short form stays the same for each of these buttons, however long the message in the
      // label is.
      EXPECT_EQ(a.runLabel, "Ack");
      EXPECT_EQ(a.action, ZabbixService::kActionAcknowledge);
    }
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"Ack · Looking into it", "Ack · False alarm",
                                              "Ack · No message", "Suppress 1h", "Suppress 8h"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"Looking into it", "False alarm", "", "", ""}));
  // The messages multiply only the acknowledge button. Once the problem is acknowledged, its undo
  // is a single button again.
  p.acknowledged = true;
  EXPECT_EQ(home::problemActions(p, true, {"Looking into it"})[0].label, "Unack");
}

// A maintenance period's suppression: no unsuppress lifts it, so none is offered.
TEST(ProblemActions, InMaintenanceOffersNoUnsuppress) {
  ZabbixProblem p;
  p.suppressed = true;
  // With this flag off, the same problem would offer "Unsuppress" between the two remaining
  // buttons, as the table above shows.
  p.inMaintenance = true;
  p.manualClose = true;
  std::vector<std::string> labels;
  for (const auto& a : home::problemActions(p)) labels.push_back(a.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Ack", "Close"}));
}

TEST(ProblemActions, CodesColoursAndDurations) {
  ZabbixProblem open;
  open.manualClose = true;
  const auto a = home::problemActions(open);
  ASSERT_EQ(a.size(), 4u);
  // The codes are single bits, so that several can be added into one action. Here they are 2 for
  // acknowledge, 32 for suppress and 1 for close; the undo actions below are 16 and 64.
  EXPECT_EQ(a[0].action, 2);
  EXPECT_EQ(a[0].colorClass, "action-ack");
  EXPECT_FALSE(a[0].suppressFor);
  EXPECT_EQ(a[1].action, 32);
  EXPECT_EQ(a[1].colorClass, "action-suppress");
  // The two suppress buttons share code and colour and differ in duration alone: 3600 s is 1h and
  // 28800 s is 8h.
  EXPECT_EQ(a[1].suppressFor, std::chrono::seconds(3600));
  EXPECT_EQ(a[2].suppressFor, std::chrono::seconds(28800));
  EXPECT_EQ(a[3].action, 1);
  EXPECT_EQ(a[3].colorClass, "action-close");

  ZabbixProblem done;
  // Manual close stays off, so there are just two buttons, both of them undo actions.
  done.acknowledged = done.suppressed = true;
  const auto b = home::problemActions(done);
  EXPECT_EQ(b[0].action, 16);
  EXPECT_EQ(b[0].colorClass, "action-undo");
  EXPECT_EQ(b[1].action, 64);
  EXPECT_EQ(b[1].colorClass, "action-undo");
  // Lifting a suppression needs no duration, so the field stays empty and is not zero.
  EXPECT_FALSE(b[1].suppressFor);
}

TEST(VersionTileColor, FirstMatchingWordWins) {
  // The words are tried in a fixed order and not by their place in the key: "orvocore-quadrel
  // bridge" names orvocore first but gets Quadrel's class. Case does not matter, and a key without
  // a known word gets the plain class.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Quadrel", "api-service"},    {"Halvern", "api-service"},
      {"OrvoCore", "core-service"},  {"OrvoCore Logistic", "core-service"},
      {"Web (production)", "white"}, {"orvocore-quadrel bridge", "api-service"},
      {"QUADREL", "api-service"},
  };
  for (const auto& [key, cls] : cases) EXPECT_EQ(home::versionTileClass(key), cls) << key;
}

TEST(DependencyLabelsAndIcons, Table) {
  struct Case {
    std::string name, label, icon;
  };
  // Labels are looked up by the exact name and an unknown name is shown as it is. Icons look at
  // parts of the name, so "Redis WAL" and "redisWal" get the memory icon before the WAL rule
  // applies. WAL itself must be the whole name: "walrus" falls through to the general icon.
  const std::vector<Case> cases = {
      {"postgres", "PG", "storage"},
      {"postgresReadOnly", "PG-RO", "storage"},
      {"redisOvh", "Redis", "memory"},
      {"redis", "Redis", "memory"},
      {"redisKokabel", "Redis-K", "memory"},
      {"s3Ovh", "S3", "cloud"},
      {"s3Minio", "Minio", "cloud"},
      {"minio", "minio", "cloud"},
      {"couchdb", "couchdb", "description"},
      {"redisWal", "redisWal", "memory"},
      {"circuit", "circuit", "electrical_services"},
      {"Circuit", "Circuit", "electrical_services"},
      {"WAL", "WAL", "queue"},
      {"walrus", "walrus", "check_circle_outline"},
      {"Redis WAL", "Redis WAL", "memory"},
      {"queue", "queue", "check_circle_outline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(home::healthLabel(c.name), c.label) << c.name;
    EXPECT_EQ(home::healthIcon(c.name), c.icon) << c.name;
  }
}

// The defaults describe a quiet worker, so a table row spells out only what it is about.
WorkerDetail worker(const std::string& status, std::optional<std::int64_t> memoryKb = {},
                    std::int64_t recentErrors = 0, std::optional<std::string> uptime = {},
                    std::optional<Clock::time_point> lastWorkAt = {}) {
  WorkerDetail w;
  w.status = status;
  w.memoryKb = memoryKb;
  w.recentErrors = recentErrors;
  w.uptime = std::move(uptime);
  w.lastWorkAt = lastWorkAt;
  return w;
}

TEST(WorkerCard, ColourStatusAndLastLine) {
  struct Case {
    const char* what;
    WorkerDetail w;
    std::string cls;
    std::string status;
    std::optional<std::string> last;
  };
  // The last line is worked out from the real clock, which moves on while the test runs. An age of
  // 90 s reads "1m" up to 120 s, which leaves half a minute of slack.
  const auto now = Clock::now();
  // For an online worker the error count takes the place of the memory text, and memory takes the
  // place of "OK"; a negative count is treated as no errors. The last line prefers the last work
  // over the uptime. A status other than exactly "online" shows OFF and drops the last line, even
  // when the data for it is there.
  const std::vector<Case> cases = {
      {"online, quiet, no memory", worker("online"), "ok", "OK", std::nullopt},
      {"online with memory", worker("online", 524288), "ok", "512MB", std::nullopt},
      {"online with errors", worker("online", 524288, 2), "erring", "2 err/h", std::nullopt},
      {"negative errors count as none", worker("online", {}, -1), "ok", "OK", std::nullopt},
      {"offline keeps no last line", worker("offline", {}, 0, "3d 4h", now - 90s), "offline", "OFF",
       std::nullopt},
      {"last work 90 s ago", worker("online", {}, 0, "3d 4h", now - 90s), "ok", "OK", "↻ 1m"},
      {"uptime without last work", worker("online", {}, 0, "3d 4h"), "ok", "OK", "3d 4h"},
      {"status other than online", worker("Online"), "offline", "OFF", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(home::workerClass(c.w), c.cls) << c.what;
    EXPECT_EQ(home::workerStatusText(c.w), c.status) << c.what;
    EXPECT_EQ(home::workerLastLine(c.w), c.last) << c.what;
  }
}

TEST(WorkerSheetRows, EveryRowInOrder) {
  WorkerSheet s;
  s.status = "online";
  s.lastHeartbeat = kNow - 12s;
  s.lastWorkAt = kNow - 3min;
  s.nextRunAt = kNow + 30s;
  s.schedule = "*/5 * * * *";
  s.startedAt = kNow - 50h;
  s.eventRate = 4.5;
  s.currentOperation = "sync orders";
  s.currentOrganization = "acme";
  s.facts = {{"queue", "12"}, {"region", "eu-west"}};
  s.version = "3.1.4";
  // The third member is the style class, which only the status row carries. The facts stand
  // between the organization and the version in their own order. The start, 50h back, is cut to
  // "2d ago".
  const std::vector<home::SheetRow> expected = {
      {"status", "online", "ok"}, {"heartbeat", "12s", ""},        {"last work", "3m", ""},
      {"next run", "in 30s", ""}, {"schedule", "*/5 * * * *", ""}, {"started", "2d ago", ""},
      {"rate", "4.5/min", ""},    {"doing", "sync orders", ""},    {"org", "acme", ""},
      {"queue", "12", ""},        {"region", "eu-west", ""},       {"version", "3.1.4", ""},
  };
  EXPECT_EQ(home::workerSheetRows(s, kNow), expected);
}

TEST(WorkerSheetRows, AbsentMembersAndStatusCases) {
  struct Case {
    const char* what;
    WorkerSheet sheet;
    std::vector<home::SheetRow> rows;
  };
  WorkerSheet erring;
  erring.status = "online";
  erring.recentErrors = 3;
  erring.eventRate = 12;
  WorkerSheet offline;  // status absent in the document
  WorkerSheet paused;
  paused.status = "paused";
  paused.eventRate = 0;
  // Absent members drop their row, except the last work, which shows a dash. A rate of zero counts
  // as absent, while a whole rate keeps its decimal, so 12 reads "12.0/min". A status such as
  // "paused" is not shown in its own words but as OFFLINE.
  const std::vector<Case> cases = {
      {"online with errors, whole rate",
       erring,
       {{"status", "online · 3 err/h", "erring"},
        {"last work", "—", ""},
        {"rate", "12.0/min", ""}}},
      {"status absent", offline, {{"status", "OFFLINE", "offline"}, {"last work", "—", ""}}},
      {"status other than online",
       paused,
       {{"status", "OFFLINE", "offline"}, {"last work", "—", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(home::workerSheetRows(c.sheet, kNow), c.rows) << c.what;
  // No sheet at all means that none has been loaded yet, which has a class of its own, apart from
  // offline.
  EXPECT_EQ(home::sheetStatusClass(nullptr), "loading");
}

TEST(WorkerSheetRows, OperationsAndEvents) {
  // The parts are age, workload and rate. A missing date leaves a dash and a workload of 0 is
  // still shown, but a rate of 0 is left out.
  EXPECT_EQ(home::operationValue({"fetch", kNow - 3min, 12, 4.5}, kNow), "3m · 12 · 4.5/min");
  EXPECT_EQ(home::operationValue({"publish", std::nullopt, 0, 0}, kNow), "— · 0");

  // The message is shown, or the type when the message is empty. The severity is matched with its
  // exact case, so "error" in lower case gets the neutral class, the same as "Info".
  const std::vector<std::tuple<WorkerEvent, std::string, std::string>> events = {
      {{kNow - 5min, "timeout", "Error", "upstream timed out"},
       "5m  upstream timed out",
       "event-error"},
      {{kNow - 20s, "retry", "Warning", ""}, "20s  retry", "event-warning"},
      {{kNow - 1h, "retry", "error", "lower case"}, "1h  lower case", "white-50"},
      {{kNow, "tick", "Info", ""}, "0s  tick", "white-50"},
  };
  for (const auto& [event, line, cls] : events) {
    EXPECT_EQ(home::eventLine(event, kNow), line);
    EXPECT_EQ(home::eventClass(event), cls) << line;
  }
}

TEST(ZembGroups, TwoGroupsSevenActions) {
  const auto& groups = home::zembGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].label, "OrvoCore");
  EXPECT_EQ(groups[0].colorClass, "core-service");
  EXPECT_EQ(groups[1].label, "Quadrel");
  EXPECT_EQ(groups[1].colorClass, "api-service");
  // Both groups are flattened to label and parameter in display order, so a moved, missing or
  // swapped action shows up in a single comparison.
  std::vector<std::string> all;
  for (const auto& g : groups)
    for (const auto& a : g.actions) all.push_back(a.label + "=" + a.parameter);
  const std::vector<std::string> expected = {
      "Restart Revoruv=PUBLISH_ORVOCORE_REVORUV",
      "Restart Logistic=PUBLISH_ORVOCORE_LOGISTIC",
      "Public=REBOOT_QUADREL_PUBLIC",
      "Worker=REBOOT_QUADREL_WORKER",
      "CacheEngine=REBOOT_QUADREL_CACHEENGINE",
      "VideoProcessor=REBOOT_QUADREL_VIDEOPROCESSOR",
      "Internal=REBOOT_QUADREL_INTERNAL",
  };
  EXPECT_EQ(all, expected);
}

// A German desktop: GTK applies LC_ALL from the environment at start, as
// here. The locale comes with the project's set-up (scripts/install-deps.sh).
TEST(Numbers, KeepTheirPointInAGermanDesktop) {
  // The returned pointer belongs to the C library and may be overwritten by the next call, so the
  // name is copied before the locale changes.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  // A failed call leaves the locale as it was, so stopping the test here needs no restoring.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing: run scripts/install-deps.sh";
  WorkerSheet s;
  s.status = "online";
  s.eventRate = 4.5;
  WorkerOperation op;
  op.rate = 1.5;
  // The three texts are made while the German locale is active, because the formatting is what is
  // under test. In that locale printf-style output would write 4,5 for 4.5.
  const auto rows = home::workerSheetRows(s, kNow);
  // Two gigabytes are 2097152 KB; ten more make no difference at one decimal, so the text is
  // "2.0GB".
  const std::string memory = worker("online", 2 * 1024 * 1024 + 10).memoryLabel();
  const std::string operation = home::operationValue(op, kNow);
  // Restored before the checks, so that the checks and the tests after this one run under the
  // earlier locale.
  std::setlocale(LC_ALL, before.c_str());

  EXPECT_NE(std::find(rows.begin(), rows.end(), home::SheetRow{"rate", "4.5/min", ""}), rows.end());
  EXPECT_EQ(memory, "2.0GB");
  // Only the end is compared, since the rate is the one part of this text that has a decimal
  // point.
  EXPECT_TRUE(operation.ends_with(" · 1.5/min")) << operation;
}

}  // namespace
