/*
 * Checks how the problems of several Zabbix servers become one wall. Small hand-built server
 * states go through mergeZabbixServers, and the tests read back the order of the list, the summed
 * counts, the stale marks and the cut to a fixed length. The last test builds ZabbixWall from
 * settings instead, and checks what it reports when entries are faulty or a token is absent.
 */
#include "services/zabbix_wall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sentrel {
namespace {

ZabbixProblem problem(std::string eventid, int severity, bool suppressed = false) {
  ZabbixProblem p;
  p.eventid = std::move(eventid);
  // Reads p.eventid, not the parameter, which has already been moved from.
  p.name = "problem " + p.eventid;
  p.severity = severity;
  p.suppressed = suppressed;
  return p;
}

// Puts the server before the id, since two servers may use the same event id; one vector compare
// then checks membership and order together.
std::vector<std::string> keys(const ZabbixWallState& s) {
  std::vector<std::string> out;
  for (const auto& p : s.problems) out.push_back(p.server + "/" + p.problem.eventid);
  return out;
}

TEST(ZabbixWall, OneListByUrgencyAcrossServers) {
  // The counts are typed by hand and must be kept in step with the list: 95 is suppressed, so 2 of
  // 3 are active.
  ZabbixServerState prod{.name = "prod",
                         .problems = {problem("90", 3), problem("12", 5), problem("95", 2, true)},
                         .active = 2,
                         .total = 3,
                         .maxSeverity = 5};
  // The same event id on another server is another problem.
  ZabbixServerState legacy{.name = "legacy",
                           .problems = {problem("12", 5), problem("7", 4)},
                           .active = 2,
                           .total = 2,
                           .maxSeverity = 5};
  const auto s = mergeZabbixServers({prod, legacy});
  // Severity decides first: 5, 5, 4, 3, 2. The two 12s tie, and legacy comes first although prod
  // is passed first, so input order does not settle it.
  EXPECT_EQ(keys(s),
            (std::vector<std::string>{"legacy/12", "prod/12", "legacy/7", "prod/90", "prod/95"}));
  EXPECT_EQ(s.active, 4);
  EXPECT_EQ(s.total, 5);
  EXPECT_EQ(s.maxSeverity, 5);
  EXPECT_EQ(s.perServer, "prod 2 · legacy 2");
  EXPECT_EQ(unreachableText(s), "");
  EXPECT_NE(wallKey("prod", "12"), wallKey("legacy", "12"));
  // Joined without a separator, both pairs would give "ab1".
  EXPECT_NE(wallKey("a", "b1"), wallKey("ab", "1"));
}

TEST(ZabbixWall, AnUnreachableServersProblemsStayMarkedStale) {
  const auto answered = std::chrono::system_clock::time_point(std::chrono::hours(1000));
  ZabbixServerState prod{
      .name = "prod", .problems = {problem("3", 2)}, .active = 1, .total = 1, .maxSeverity = 2};
  ZabbixServerState legacy{.name = "legacy",
                           .problems = {problem("8", 4)},
                           .active = 1,
                           .total = 1,
                           .maxSeverity = 4,
                           .stale = true,
                           .lastAnswer = answered};
  // Has no problems and is not marked stale, so it counts among the 3 servers but not as
  // unreachable.
  ZabbixServerState staging{.name = "staging"};
  const auto s = mergeZabbixServers({prod, legacy, staging});
  ASSERT_EQ(s.problems.size(), 2u);
  EXPECT_EQ(s.problems[0].server, "legacy");
  EXPECT_TRUE(s.problems[0].stale);
  EXPECT_EQ(s.problems[0].lastAnswer, answered);
  EXPECT_FALSE(s.problems[1].stale);
  // What it said last still counts: the wall does not turn calmer for it.
  EXPECT_EQ(s.maxSeverity, 4);
  EXPECT_EQ(unreachableText(s), "1 of 3 servers unreachable");
  EXPECT_EQ(unreachableText(mergeZabbixServers({legacy})), "1 of 1 server unreachable");
}

TEST(ZabbixWall, ListsTheMostUrgentTwentyOfAll) {
  ZabbixServerState a{.name = "a"}, b{.name = "b"};
  for (int i = 0; i < 20; ++i) {
    a.problems.push_back(problem(std::to_string(100 + i), 2));
    b.problems.push_back(problem(std::to_string(200 + i), i < 5 ? 4 : 1));
  }
  // 40 problems go in. The five of severity 4 from b lead, then a's severity 2 fills the rest, so
  // b's severity 1 gets no place. Cutting before sorting would lose b's urgent ones.
  const auto s = mergeZabbixServers({a, b});
  ASSERT_EQ(s.problems.size(), ZabbixService::kListed);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.problems[i].server, "b");
  for (std::size_t i = 5; i < s.problems.size(); ++i) EXPECT_EQ(s.problems[i].server, "a");
}

}  // namespace
}  // namespace sentrel

namespace sentrel {
namespace {

// An entry left out costs only itself; with none left the source is not set
// up, and says why in place of the list.
TEST(ZabbixWall, EntriesLeftOutAreSaidAndTheOthersRun) {
  AppSettings some;
  some.zabbixServers = {{"prod", "https://zabbix.example.net", "t"}};
  some.zabbixServerFaults = {"prod-eu: baseUrl missing"};
  const ZabbixWall one(some);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_TRUE(one.isSetUp());
  EXPECT_EQ(one.faults(), std::vector<std::string>{"prod-eu: baseUrl missing"});

  AppSettings none;
  // Faults with no usable server: they are joined by "; " inside one missing-settings entry.
  none.zabbixServerFaults = {"prod-eu: baseUrl missing", "legacy: apiToken missing"};
  const ZabbixWall nothing(none);
  EXPECT_EQ(nothing.size(), 0u);
  EXPECT_FALSE(nothing.isSetUp());
  EXPECT_EQ(nothing.missingSettings(),
            std::vector<std::string>{
                "zabbixServers (prod-eu: baseUrl missing; legacy: apiToken missing)"});

  // The old keys without a token: one server, not set up, as before.
  AppSettings old;
  old.zabbixBaseUrl = "https://zabbix.example.net";
  const ZabbixWall legacy(old);
  EXPECT_EQ(legacy.size(), 1u);
  EXPECT_EQ(legacy.missingSettings(), std::vector<std::string>{"zabbixApiToken"});
}

}  // namespace
}  // namespace sentrel
