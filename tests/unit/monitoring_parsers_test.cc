// Parsers and derived values of the monitoring services, as tables of small
// JSON fixtures.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/json.h"
#include "screens/pages/monitor_page.h"
#include "services/deploy_version_parse.h"
#include "services/orvocore_health_parse.h"
#include "services/polling_service.h"
#include "services/worker_sheet.h"
#include "services/zabbix_parse.h"
#include "test_support.h"
#include "ui/page_kit.h"

namespace sentrel {
namespace {

using json::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

using test::failureOf;

// Runs small JSON texts through the parsers for Zabbix problems, core health, worker sheets and
// deploy versions, then compares the parsed fields, derived labels and failure messages with fixed
// values. One-line helpers go from text to parsed object, and the tables pair an input with its
// outcome and print the input when a row fails. The tests share no state, so they can run in
// whatever order. Expected dates are built here through GLib from whole seconds times 1000000 plus
// the microsecond part, so 0.25 s becomes 250000 µs, without using the parsers' own date reading.
Clock::time_point utc(int y, int mo, int d, int h, int mi, double s) {
  GDateTime* dt = g_date_time_new_utc(y, mo, d, h, mi, s);
  const auto us = g_date_time_to_unix(dt) * 1000000 + g_date_time_get_microsecond(dt);
  g_date_time_unref(dt);
  return Clock::time_point(std::chrono::microseconds(us));
}

TEST(ServiceTiming, DefaultsAreTheDocumentedPeriodsAndTimeouts) {
  const ServiceTiming t;
  EXPECT_EQ(t.zabbixPeriod, 30s);
  EXPECT_EQ(t.zabbixTimeout, 10s);
  EXPECT_EQ(t.versionsPeriod, 300s);
  EXPECT_EQ(t.aliveTimeout, 8s);
  EXPECT_EQ(t.healthzTimeout, 5s);
  EXPECT_EQ(t.versionTimeout, 5s);
  EXPECT_EQ(t.healthPeriod, 30s);
  EXPECT_EQ(t.healthTimeout, 10s);
  EXPECT_EQ(t.workerSheetTimeout, 10s);
  EXPECT_EQ(t.jenkinsTimeout, 10s);
  // The services get nothing but default settings, so the periods they report must come from their
  // own defaults. This ties the constructors to the numbers checked above on the plain struct.
  AppSettings none;
  EXPECT_EQ(ZabbixService(none).period(), 30s);
  EXPECT_EQ(OrvoCoreHealthService(none).period(), 30s);
  EXPECT_EQ(DeployVersionService(none).period(), 300s);
}

// Ages are cut down to the whole unit, not rounded: 3599 s is 59m. Minutes start at 60 s and hours
// at 3600 s, but days start only at 48h, so 47h 59min still reads 47h. A time ahead of the present
// reads "now", while an age of exactly zero reads "0s".
TEST(ZabbixProblem, TimeAgoBoundaries) {
  const auto now = Clock::now();
  struct Case {
    std::chrono::seconds age;
    const char* text;
  } cases[] = {
      // The program's one rule for ages, as workers and sources read them.
      {-120s, "now"}, {0s, "0s"},   {59s, "59s"},         {60s, "1m"}, {3599s, "59m"},
      {3600s, "1h"},  {30h, "30h"}, {47h + 59min, "47h"}, {48h, "2d"}, {24h * 9, "9d"},
  };
  for (const auto& c : cases) {
    ZabbixProblem p;
    // The clock and the comparison below use the same captured present, so a slow run cannot push
    // a row such as 59 s over its boundary.
    p.clock = now - c.age;
    EXPECT_EQ(ui::ago(p.clock, now), c.text) << c.age.count() << " s";
  }
  ZabbixProblem epoch;  // no clock: 1970, days ago
  // Without a second argument the age is taken from the real present and grows by the day, so the
  // test can pin the unit but not the number.
  EXPECT_TRUE(ui::ago(epoch.clock).ends_with("d"));
}

// --- core health ------------------------------------------------------------------

OrvoCoreHealth health(const char* data) { return OrvoCoreHealth::fromJson(Json::parse(data)); }

// problem.get's updates: newest first, a user id only (event.get names them),
// the action bits in words; who holds the acknowledgement now.
TEST(ZabbixProblem, AcknowledgesAndWhoIsOnIt) {
  // Sorting goes by clock, not by id or position: 9 (1100), 3 (1000), 2 (900), 1 (800). The action
  // is a sum of bits: 34 is 2 for acknowledge plus 32 for suppress, 16 is unacknowledge, and 6 is
  // acknowledge plus 4 for a message. The bare string at the end is dropped without failing the
  // list, which leaves four updates.
  const auto problems = json::parse(R"([{"eventid":"7","name":"n","acknowledged":"1",
    "acknowledges":[
      {"acknowledgeid":"3","userid":"5","clock":"1000","message":"","action":"16"},
      {"acknowledgeid":"2","userid":"4","clock":"900","message":"Looking into it","action":"6"},
      {"acknowledgeid":"1","userid":"4","clock":"800","message":"x","action":"4"},
      {"acknowledgeid":"9","userid":"1","clock":"1100","message":"ok","action":"34"},
      "not an update"]}])");
  auto parsed = zabbix::parseProblems(problems, {});
  ASSERT_EQ(parsed.size(), 1u);
  const ZabbixProblem& p = parsed[0];
  ASSERT_EQ(p.acknowledges.size(), 4u);
  EXPECT_EQ(p.acknowledges[0].acknowledgeid, "9");  // the newest first, whatever the order sent
  EXPECT_EQ(home::actionText(p.acknowledges[0]), "Acknowledged, suppressed");
  EXPECT_EQ(home::actionText(p.acknowledges[1]), "Unacknowledged");
  EXPECT_EQ(p.acknowledges[2].message, "Looking into it");
  EXPECT_EQ(home::userLabel(p.acknowledges[2]), "user 4");
  // The newest with the acknowledge bit.
  ASSERT_NE(p.acknowledgedBy(), nullptr);
  // Update 9 qualifies because 34 contains bit 2. A test for equality with 2 would miss it, and
  // would miss update 2 with its 6 as well.
  EXPECT_EQ(p.acknowledgedBy()->acknowledgeid, "9");
  // Twelve minutes after the clock of update 9, so the label shows that update's age and not the
  // age of the problem.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1100 + 12 * 60));
  EXPECT_EQ(home::acknowledgedLabel(p, at), "user 1 · 12m");
  // A name longer than the server's own limit is cut to it, so the age shows.
  ZabbixProblem named = p;
  // The limit is 100 characters with the ellipsis counted in: 99 letters and the mark remain of
  // 10,000.
  named.acknowledges[0].user = std::string(10'000, 'W');
  EXPECT_EQ(home::acknowledgedLabel(named, at), std::string(99, 'W') + "\u2026 · 12m");
  // The accented letter takes two bytes in UTF-8, so this name has 100 characters but 101 bytes.
  // It must stay whole, which shows that the limit counts characters; a byte count would cut it.
  named.acknowledges[0].user = "\u00E9" + std::string(99, 'x');
  EXPECT_EQ(home::userLabel(named.acknowledges[0]), named.acknowledges[0].user) << "100 characters";
  ZabbixProblem unacked = p;
  // The updates are still in the copy, yet the label is empty: the problem's own flag decides, not
  // its history.
  unacked.acknowledged = false;
  EXPECT_EQ(home::acknowledgedLabel(unacked, at), "");

  // event.get's names.
  const auto events = json::parse(R"([{"eventid":"7","acknowledges":[
      {"acknowledgeid":"9","userid":"1","username":"Admin"},
      {"acknowledgeid":"2","userid":"4","username":""}]}, {"eventid":"8"}])");
  // User 4 has an empty name and gets no entry, so a lookup can fall back to the id as in "user
  // 4". Event 8 has no updates and adds nothing.
  EXPECT_EQ(zabbix::ackUserNames(events), (std::map<std::string, std::string>{{"1", "Admin"}}));
}

TEST(CoreHealthParser, NamedChecksAndStatus) {
  // Just one check is sent. The others still exist with their labels, as failed, with zero latency
  // and no detail. The overall state follows the status text alone, so it is ok even with failing
  // checks.
  auto h = health(R"({"status":"ok","redisOvh":{"ok":true,"latencyMs":3,"error":null}})");
  EXPECT_TRUE(h.isOk());
  EXPECT_EQ(h.postgres.label, "Postgres");
  EXPECT_FALSE(h.postgres.ok);
  EXPECT_EQ(h.postgres.latencyMs, 0);
  EXPECT_FALSE(h.postgres.detail);
  EXPECT_TRUE(h.redisOvh.ok);
  EXPECT_EQ(h.redisOvh.latencyMs, 3);
  // There are five fixed checks and one passes, so four fail. They come in the fixed display
  // order, not the order of the document.
  ASSERT_EQ(h.failingChecks().size(), 4u);
  EXPECT_EQ(h.failingChecks()[0].label, "Postgres");
  EXPECT_EQ(h.failingChecks()[1].label, "Redis Kokabel");

  EXPECT_FALSE(health(R"({"status":"degraded"})").isOk());
  // An absent status and a null one end the same way, as "unknown", which does not count as ok.
  EXPECT_EQ(health(R"({})").status, "unknown");
  EXPECT_FALSE(health(R"({})").isOk());
  EXPECT_EQ(health(R"({"status":null})").status, "unknown");
  // "ok" null counts as false.
  EXPECT_FALSE(health(R"({"postgres":{"ok":null}})").postgres.ok);
}

TEST(CoreHealthParser, FurtherChecks) {
  // A further check needs an object with a boolean "ok". That keeps couchdb, queue and redisWal.
  // The mailer's "ok" is a text, cache has none and note is no object, so they are passed over in
  // silence; postgres and s3Ovh belong to the fixed checks and must not appear twice.
  auto h = health(R"({"postgres":{"ok":true},"couchdb":{"ok":true,"latencyMs":4},
      "queue":{"ok":false},"mailer":{"ok":"yes"},"cache":{"latencyMs":2},"redisWal":{"ok":true},
      "note":"text","s3Ovh":{"ok":true}})");
  ASSERT_EQ(h.extraChecks.size(), 3u);
  // Known names get a written label, others such as "queue" keep the member's name. The order is
  // that of the document.
  EXPECT_EQ(h.extraChecks[0].label, "CouchDB");
  EXPECT_TRUE(h.extraChecks[0].ok);
  EXPECT_EQ(h.extraChecks[0].latencyMs, 4);
  EXPECT_EQ(h.extraChecks[1].label, "queue");
  EXPECT_FALSE(h.extraChecks[1].ok);
  EXPECT_EQ(h.extraChecks[2].label, "Redis WAL");
  const auto all = h.allChecks();
  // Five fixed checks plus three further ones. The fixed ones come first whether or not they were
  // sent, so the further ones start at index 5.
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0].label, "Postgres");
  EXPECT_EQ(all[4].label, "S3 Minio");
  EXPECT_EQ(all[5].label, "CouchDB");
}

TEST(CoreHealthParser, CircuitBreakersAndWal) {
  // A breaker counts as closed only when its text is exactly "Closed"; "closed" and null count as
  // open. The WAL figure is the sum of the numeric members, with texts, null and booleans left
  // out, and it is ok only at zero. One real number makes the sum real: 2 and 1 give "3", but 2.5
  // and 0.5 give "3.0". An empty breaker object gives no check, while an empty WAL object gives
  // one with nothing pending.
  struct Case {
    const char* data;
    const char* label;  // nullptr: no such check
    bool ok;
    const char* detail;
  } cases[] = {
      {R"({"circuitBreaker":{"a":"Closed","b":"Closed"}})", "Circuit", true, "Closed"},
      {R"({"circuitBreaker":{"a":"Open","b":"HalfOpen"}})", "Circuit", false, "2 open"},
      {R"({"circuitBreaker":{"a":"closed","b":"Closed"}})", "Circuit", false, "1 open"},
      {R"({"circuitBreaker":{"a":null}})", "Circuit", false, "1 open"},
      {R"({"circuitBreaker":{}})", nullptr, false, nullptr},
      {R"({"circuitBreaker":["Closed"]})", nullptr, false, nullptr},
      {R"({"wal":{"a":0,"b":0}})", "WAL", true, "0 pending"},
      {R"({"wal":{"a":"x","b":null,"c":true}})", "WAL", true, "0 pending"},
      {R"({"wal":{}})", "WAL", true, "0 pending"},
      {R"({"wal":{"a":2,"b":1}})", "WAL", false, "3 pending"},
      {R"({"wal":{"a":2.5,"b":0.5}})", "WAL", false, "3.0 pending"},
      {R"({"wal":{"a":1,"b":1.5,"c":"9"}})", "WAL", false, "2.5 pending"},
      {R"({"wal":{"a":0.0}})", "WAL", true, "0.0 pending"},
      {R"({"wal":5})", nullptr, false, nullptr},
  };
  for (const auto& c : cases) {
    const auto checks = core_health::parseExtraChecks(Json::parse(c.data));
    // Rows without a label expect an empty list, so they must leave the loop here, before the code
    // below reads the first element.
    if (!c.label) {
      EXPECT_TRUE(checks.empty()) << c.data;
      continue;
    }
    ASSERT_EQ(checks.size(), 1u) << c.data;
    EXPECT_EQ(checks[0].label, c.label) << c.data;
    EXPECT_EQ(checks[0].ok, c.ok) << c.data;
    EXPECT_EQ(checks[0].latencyMs, 0) << c.data;
    // An absent detail becomes a marker text, so a missing value shows up as a readable mismatch.
    EXPECT_EQ(checks[0].detail.value_or("<none>"), c.detail) << c.data;
  }
  // Circuit comes before WAL, both after the generic checks.
  auto h = health(R"({"wal":{"a":1},"circuitBreaker":{"a":"Closed"},"couchdb":{"ok":true}})");
  ASSERT_EQ(h.extraChecks.size(), 3u);
  EXPECT_EQ(h.extraChecks[1].label, "Circuit");
  EXPECT_EQ(h.extraChecks[2].label, "WAL");
}

// A failure names the full path of the member, with list positions in brackets, then the kinds
// allowed and what was found. Numbers and booleans are quoted by value, while texts, arrays and
// objects are named by kind. Integer members are strict: 2.0 is refused for workers.total although
// its value is whole.
TEST(CoreHealthParser, WrongTypesNameTheMember) {
  struct Case {
    const char* data;
    const char* failure;
  } cases[] = {
      {R"({"couchdb":{"ok":true,"latencyMs":4.5}})",
       "'couchdb.latencyMs' must be an integer or null, got 4.5"},
      {R"({"postgres":{"ok":"true"}})", "'postgres.ok' must be a boolean or null, got string"},
      {R"({"postgres":[]})", "'postgres' must be an object, got array"},
      {R"({"postgres":{"ok":true,"error":5}})", "'postgres.error' must be a string or null, got 5"},
      {R"({"status":3})", "'status' must be a string or null, got 3"},
      {R"({"serverTime":false})", "'serverTime' must be a string or null, got false"},
      {R"({"workers":[]})", "'workers' must be an object, got array"},
      {R"({"workers":{"details":{}}})", "'workers.details' must be an array or null, got object"},
      {R"({"workers":{"details":[1]}})", "'workers.details[0]' must be an object, got 1"},
      {R"({"workers":{"details":[{"memoryKb":"1"}]}})",
       "'workers.details[0].memoryKb' must be a number or null, got string"},
      {R"({"workers":{"details":[{"lastHeartbeat":1}]}})",
       "'workers.details[0].lastHeartbeat' must be a string or null, got 1"},
      {R"({"workers":{"total":2.0}})", "'workers.total' must be an integer or null, got 2.0"},
      {R"({"workers":{"offlineNames":["a",2]}})",
       "'workers.offlineNames[1]' must be a string, got 2"},
  };
  // The parsed result is thrown away; the row is about the exact wording of the failure.
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { health(c.data); }), c.failure) << c.data;
  // A generic member whose "ok" is not a boolean is skipped, never checked further.
  EXPECT_NO_THROW(health(R"({"queue":{"ok":"no","latencyMs":"x"}})"));
}

TEST(CoreHealthParser, Workers) {
  // No workers member and a null one both leave the optional empty. An empty object, checked at
  // the end of this test, gives a present value with an empty list, so callers can tell the two
  // apart.
  EXPECT_FALSE(health(R"({})").workers);
  EXPECT_FALSE(health(R"({"workers":null})").workers);
  // Counters inside a worker entry accept reals and drop the fraction toward zero: 7.9 becomes 7,
  // -1.5 becomes -1 and 2048.7 becomes 2048. An empty entry is kept with placeholder texts, and
  // its memory stays absent instead of zero.
  auto h = health(R"({"workers":{"total":3,"online":null,"offline":1,"offlineNames":["B"],
      "details":[{},{"name":"A","status":"online","uptime":"2h","eventRate":2,"totalEvents":7.9,
      "errorCount":-1.5,"recentErrors":3,"memoryKb":2048.7,"lastWorkAt":"2024-05-01T10:00:00Z",
      "type":"x","host":null,"lastLoopEvents":1.5},{"lastWorkAt":"yesterday"}]}})");
  ASSERT_TRUE(h.workers);
  EXPECT_EQ(h.workers->total, 3);
  EXPECT_EQ(h.workers->online, 0);
  EXPECT_EQ(h.workers->offlineNames, std::vector<std::string>{"B"});
  ASSERT_EQ(h.workers->details.size(), 3u);
  const auto& blank = h.workers->details[0];
  EXPECT_EQ(blank.name, "?");
  EXPECT_EQ(blank.status, "unknown");
  EXPECT_FALSE(blank.isOnline());
  EXPECT_FALSE(blank.memoryKb);
  EXPECT_EQ(blank.memoryLabel(), "");
  const auto& a = h.workers->details[1];
  EXPECT_TRUE(a.isOnline());
  EXPECT_EQ(a.uptime, "2h");
  EXPECT_DOUBLE_EQ(a.eventRate, 2.0);
  EXPECT_EQ(a.totalEvents, 7);
  EXPECT_EQ(a.errorCount, -1);
  EXPECT_EQ(a.memoryKb, 2048);
  EXPECT_EQ(a.lastWorkAt, utc(2024, 5, 1, 10, 0, 0));
  // A text that is no date gives an empty value and the document still parses. A number in a date
  // member of a worker, by contrast, fails the whole document.
  EXPECT_FALSE(h.workers->details[2].lastWorkAt);
  EXPECT_TRUE(health(R"({"workers":{}})").workers->details.empty());
}

TEST(WorkerDetail, MemoryLabelBoundaries) {
  struct Case {
    std::int64_t kb;
    const char* text;
  } cases[] = {{0, "0KB"},        {1024, "1024KB"},    {1025, "1MB"},      {1536, "2MB"},
               {524288, "512MB"}, {1048576, "1024MB"}, {1048577, "1.0GB"}, {1572864, "1.5GB"}};
  for (const auto& c : cases) {
    WorkerDetail w;
    w.memoryKb = c.kb;
    EXPECT_EQ(w.memoryLabel(), c.text) << c.kb;
  }
}

// --- worker sheet -------------------------------------------------------------------

WorkerSheet sheet(const char* data) { return WorkerSheet::fromJson(Json::parse(data)); }

TEST(WorkerSheetParser, OnlyAStatus) {
  // A status alone is a valid sheet: the other members are absent, zero or empty and do not make
  // it fail. The status is compared with its exact case, so "Online" further down is not online.
  auto s = sheet(R"({"status":"online"})");
  EXPECT_TRUE(s.isOnline());
  EXPECT_FALSE(s.startedAt || s.lastHeartbeat || s.lastWorkAt || s.nextRunAt);
  EXPECT_FALSE(s.schedule || s.version || s.currentOperation || s.currentOrganization);
  EXPECT_EQ(s.eventRate, 0);
  EXPECT_EQ(s.recentErrors, 0);
  EXPECT_TRUE(s.operations.empty() && s.facts.empty() && s.recentEvents.empty());
  EXPECT_EQ(sheet("{}").status, "unknown");
  EXPECT_FALSE(sheet(R"({"status":"Online"})").isOnline());
}

TEST(WorkerSheetParser, MembersAndDefaults) {
  // Mixes good members with odd ones that must not fail the sheet: a date as a number, a date that
  // is no date, fractions in counters and a text for isRunning.
  auto s = sheet(R"({"status":"offline","schedule":"*/5 * * * *","version":"2.1",
      "startedAt":1700000000,"lastHeartbeat":"2024-05-01T10:00:00+02:00","nextRunAt":"soon",
      "eventRate":3,"recentErrors":2.9,"name":"x","isRunning":"maybe","totalEvents":4.5,
      "operations":[{"name":"fetch","lastAt":"2024-05-01T08:00:00Z","workload":12.7,"rate":1},{}],
      "recentEvents":[{},{"at":"2024-05-01T08:00:00Z","type":"t","severity":"Error","message":"m"}]})");
  EXPECT_EQ(s.schedule, "*/5 * * * *");
  EXPECT_FALSE(s.startedAt);  // a number is not a date
  // 10:00 at two hours ahead of UTC is 08:00 UTC; the offset has to be applied and not just
  // skipped.
  EXPECT_EQ(s.lastHeartbeat, utc(2024, 5, 1, 8, 0, 0));
  EXPECT_FALSE(s.nextRunAt);
  EXPECT_DOUBLE_EQ(s.eventRate, 3.0);
  // Counters lose their fraction, here 2.9 to 2 and below 12.7 to 12, while rates stay real
  // numbers.
  EXPECT_EQ(s.recentErrors, 2);
  ASSERT_EQ(s.operations.size(), 2u);
  EXPECT_EQ(s.operations[0].workload, 12);
  EXPECT_DOUBLE_EQ(s.operations[0].rate, 1.0);
  EXPECT_EQ(s.operations[0].lastAt, utc(2024, 5, 1, 8, 0, 0));
  EXPECT_EQ(s.operations[1].name, "?");
  ASSERT_EQ(s.recentEvents.size(), 2u);
  // An event without a date gets the start of the clock's epoch, since this field is no optional.
  // The event itself stays in the list, with severity "Info" and an empty type.
  EXPECT_EQ(s.recentEvents[0].at, Clock::time_point{});
  EXPECT_EQ(s.recentEvents[0].severity, "Info");
  EXPECT_EQ(s.recentEvents[0].type, "");
  EXPECT_EQ(s.recentEvents[1].severity, "Error");
}

// Leniency ends at the kind of a member: a fraction in a counter is cut, but a number sent as text
// fails, and so does a wrong element inside a list, named by its position.
TEST(WorkerSheetParser, WrongTypesFail) {
  struct Case {
    const char* data;
    const char* failure;
  } cases[] = {
      {R"({"schedule":5})", "'schedule' must be a string or null, got 5"},
      {R"({"eventRate":"fast"})", "'eventRate' must be a number or null, got string"},
      {R"({"name":true})", "'name' must be a string or null, got true"},
      {R"({"totalEvents":"1"})", "'totalEvents' must be a number or null, got string"},
      {R"({"operations":["fetch"]})", "'operations[0]' must be an object, got string"},
      {R"({"operations":{}})", "'operations' must be an array or null, got object"},
      {R"({"operations":[{"rate":"1"}]})",
       "'operations[0].rate' must be a number or null, got string"},
      {R"({"facts":[]})", "'facts' must be an object or null, got array"},
      {R"({"recentEvents":[{"message":1}]})",
       "'recentEvents[0].message' must be a string or null, got 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureOf([&] { sheet(c.data); }), c.failure) << c.data;
}

TEST(WorkerSheetParser, FactTextForms) {
  // Facts may hold whatever JSON value the worker sends and are turned to text for display. The
  // member order of the document is kept, which comparing whole lists also checks. Reals keep a
  // decimal point and take no exponent, so 3.0 stays apart from 3 and 1e21 is written out. Texts
  // inside lists and objects lose their quotes.
  auto s = sheet(R"({"facts":{"n":12,"none":null,"yes":true,"no":false,"r":2.5,"whole":3.0,
      "tiny":0.0001,"big":1e21,"neg":-7,"text":"as is","list":[1,"a",null,1.0],
      "obj":{"k":"v","n":[]},"empty":{}}})");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"n", "12"},
      {"none", "null"},
      {"yes", "true"},
      {"no", "false"},
      {"r", "2.5"},
      {"whole", "3.0"},
      {"tiny", "0.0001"},
      {"big", "1000000000000000000000.0"},
      {"neg", "-7"},
      {"text", "as is"},
      {"list", "[1, a, null, 1.0]"},
      {"obj", "{k: v, n: []}"},
      {"empty", "{}"}};
  EXPECT_EQ(s.facts, expected);
}

TEST(WorkerSheetParser, Dates) {
  // The value is a Json, so one table can hold texts, a number, null and an array. Whatever is not
  // a readable date gives no value, and no row expects an exception.
  struct Case {
    Json value;
    std::optional<Clock::time_point> at;
  } cases[] = {
      {"2024-05-01T10:00:00Z", utc(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00.250Z", utc(2024, 5, 1, 10, 0, 0.25)},
      {"2024-05-01T12:00:00+02:00", utc(2024, 5, 1, 10, 0, 0)},
      {"not a date", std::nullopt},
      {"", std::nullopt},
      {1714557600, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkerSheet::dateOf(c.value), c.at) << c.value.dump();
  // Without a zone designator the text is local time.
  GDateTime* local = g_date_time_new_local(2024, 5, 1, 10, 0, 0);
  const auto expected = Clock::from_time_t(g_date_time_to_unix(local));
  g_date_time_unref(local);
  EXPECT_EQ(WorkerSheet::dateOf("2024-05-01T10:00:00"), expected);
}

// --- versions -------------------------------------------------------------------------

TEST(VersionInfoParser, LabelsAndVersionTexts) {
  // A known platform is replaced by its label, an unknown one such as "beta" keeps its name, and
  // an empty, null or missing one takes the default. The key adds the environment in brackets,
  // even when that is empty: "Web ()".
  PlatformLabels labels;
  labels.labels = {{"web", "Web"}, {"android", "Android"}};
  labels.defaultLabel = "Orvo";
  struct Case {
    const char* data;
    const char* label;
    const char* key;
    const char* version;
  } cases[] = {
      {R"({"platform":"web","version":"4.2.0","buildNumber":"1021"})", "", "Web ()", "4.2.0+1021"},
      {R"({"platform":"android","version":"4.2.0","buildNumber":""})", "prod", "Android (prod)",
       "4.2.0"},
      {R"({"platform":"","version":"1.0"})", "", "Orvo ()", "1.0"},
      {R"({"platform":null,"version":null})", "", "Orvo ()", "?"},
      {R"({"version":"1.0","buildNumber":null})", "", "Orvo ()", "1.0"},
      {R"({"platform":"beta","version":"0.9","branch":"dev","tag":null,"publishedAt":"x"})", "",
       "beta ()", "0.9"},
  };
  for (const auto& c : cases) {
    // The build number is joined with a plus sign only when it has text: "4.2.0" and "1021" give
    // "4.2.0+1021", an empty one leaves "4.2.0". A null version reads "?".
    const auto v = deploy_version::parseVersionInfo(Json::parse(c.data), c.label, labels);
    EXPECT_EQ(v.key, c.key) << c.data;
    EXPECT_EQ(v.version, c.version) << c.data;
    EXPECT_FALSE(v.health) << c.data;
  }
  // A build number must be a text, so 1021 without quotes is refused. The tag is checked as well,
  // although it shows in neither the key nor the version text.
  for (const char* bad : {R"({"version":"1","buildNumber":1021})", R"({"version":4})",
                          R"({"version":"1","platform":1})", R"({"version":"1","tag":[]})"})
    EXPECT_THROW(deploy_version::parseVersionInfo(Json::parse(bad), "", labels), json::TypeError)
        << bad;
}

// The text has just the digits needed to identify the double, so one third gets sixteen of them
// and 0.1 stays "0.1". A decimal point is present even for whole values, and small ones are
// written out without an exponent.
TEST(JsonText, RealTextIsShortestWithADecimal) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{2.5, "2.5"},
               {3.0, "3.0"},
               {0.1, "0.1"},
               {-0.5, "-0.5"},
               {1.0 / 3, "0.3333333333333333"},
               {1e-7, "0.0000001"},
               {0.0, "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(json::realText(c.value), c.text);
}

}  // namespace
}  // namespace sentrel
