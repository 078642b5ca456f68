// One wall over two real Zabbix servers at once, started by
// scripts/real-zabbix.sh ("test BUILD both"): Debian 12's 6.0 as "legacy"
// and Debian 13's 7.0 as "prod". The problems are raised through each
// server's trapper port, every effect of an action is read back from the
// server itself, and the legacy server's API is stopped and started again
// with the commands the script gives.
//
// Without the variables of both servers the tests skip; with
// SENTREL_REAL_ZABBIX_REQUIRED=1 they fail instead.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "gui/page_test_support.h"
#include "net/json.h"
#include "real_zabbix_support.h"
#include "screens/home_screen/status_colors.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/problem_action_page.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/task.h"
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
using namespace std::chrono_literals;

// The host the script sets up on both servers for these tests, and its
// triggers (key, name), each at the severity the script gives it.
constexpr const char* kHost = "sentrel-wall";
struct Trigger {
  const char* key;
  const char* name;
};
constexpr Trigger kDatabase{"wall.db", "Primary database down on sentrel-wall"};  // 5
constexpr Trigger kLag{"wall.lag", "Replica lag above 60 s"};                     // 4
constexpr Trigger kCache{"wall.cache", "Cache hit rate below 80 %"};              // 3
constexpr Trigger kLogin{"wall.login", "Login failures above 50 a minute"};       // 4
constexpr Trigger kQueue{"wall.queue", "Mail queue above 500"};                   // 4
constexpr Trigger kAll[] = {kDatabase, kLag, kCache, kLogin, kQueue};

// One real server as the script announces it, under a variable prefix.
struct RealServer {
  std::string name;  // on the wall
  std::string url, token, trapper, version;
  int major = 0, minor = 0;

  static std::optional<RealServer> fromEnv(std::string name, const std::string& prefix) {
    auto var = [&](const char* what) { return env((prefix + what).c_str()); };
    if (!var("URL") || !var("TOKEN") || !var("TRAPPER")) return std::nullopt;
    RealServer s{std::move(name), var("URL"), var("TOKEN"), var("TRAPPER"), "", 0, 0};
    s.version = s.call("apiinfo.version", Json::object(), "").get<std::string>();
    std::sscanf(s.version.c_str(), "%d.%d", &s.major, &s.minor);
    return s;
  }

  Json call(const std::string& method, const Json& params, const std::string& credential) const {
    return test::zabbixCall(url, std::pair(major, minor) >= std::pair(6, 4), method, params,
                            credential);
  }
  Json direct(const std::string& method, const Json& params) const {
    return call(method, params, token);
  }
  // The server's own open problems, with their updates.
  std::vector<Json> open() const {
    Json params = Json::object();
    params["output"] = Json::array({"eventid", "name", "severity", "suppressed", "acknowledged"});
    params["selectAcknowledges"] = Json::array({"userid", "message", "action"});
    return direct("problem.get", params).get<std::vector<Json>>();
  }
  std::optional<Json> openNamed(const std::string& problem) const {
    for (auto& p : open())
      if (p.at("name") == problem) return p;
    return std::nullopt;
  }
  // Sends the trigger items of the wall host (1 raises, 0 resolves) to the
  // trapper, which takes them with the API down too.
  void send(const std::vector<Trigger>& triggers, const char* value) const {
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& t : triggers) values.emplace_back(t.key, value);
    const std::string processed = "processed: " + std::to_string(values.size()) + ";";
    std::string info;
    // The server learns new items at its next configuration sync.
    ASSERT_TRUE(test::eventually(
        [&] { return (info = test::sendValues(trapper, kHost, values)).starts_with(processed); },
        60s))
        << name << ": " << info;
  }
  // Sends them and waits until the server's open problems show it.
  void set(const std::vector<Trigger>& triggers, const char* value) const {
    send(triggers, value);
    ASSERT_TRUE(test::eventually(
        [&] {
          for (const auto& t : triggers)
            if (openNamed(t.name).has_value() != (value[0] == '1')) return false;
          return true;
        },
        60s))
        << name << " never settled the wall host's problems at " << value;
  }
};

// Runs a shell command the script gave; its exit status.
int runCommand(const char* command) {
  const char* argv[] = {"/bin/sh", "-c", command, nullptr};
  int status = -1;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_CHILD_INHERITS_STDIN,
                    nullptr, nullptr, nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << command << ": " << error->message;
    g_error_free(error);
    return -1;
  }
  return g_spawn_check_wait_status(status, nullptr) ? 0 : status;
}

const std::vector<std::string> kSteadyPoll = {"problem.get", "problem.get"};

// The wall's entries of one server.
std::vector<WallProblem> of(const ZabbixWallState& state, const std::string& server) {
  std::vector<WallProblem> out;
  for (const auto& p : state.problems)
    if (p.server == server) out.push_back(p);
  return out;
}
const WallProblem* entry(const ZabbixWallState& state, const std::string& server,
                         const std::string& problem) {
  for (const auto& p : state.problems)
    if (p.server == server && p.problem.name == problem) return &p;
  return nullptr;
}
// Points into the state: never into one about to go.
const WallProblem* entry(ZabbixWallState&&, const std::string&, const std::string&) = delete;
std::set<std::string> eventIds(const std::vector<WallProblem>& problems) {
  std::set<std::string> ids;
  for (const auto& p : problems) ids.insert(p.problem.eventid);
  return ids;
}

// The wall over both servers, each reached through a proxy that counts its
// requests (with the server's front end down it answers 502, as a web
// server in front of one does). Each test has a wall of its own, polled by
// the test (pollAll), never by timers; the steps are the fixture's so that a
// test of the pages can run them too.
class RealZabbixWall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    legacy_ = RealServer::fromEnv("legacy", "SENTREL_REAL_ZABBIX_LEGACY_");
    prod_ = RealServer::fromEnv("prod", "SENTREL_REAL_ZABBIX_");
    if (!legacy_ || !prod_) return;
    // The problems every test starts from; the outage test raises more.
    legacy_->set({kDatabase, kLag}, "1");
    prod_->set({kLag, kCache}, "1");
  }
  static void TearDownTestSuite() {
    if (!legacy_ || !prod_) return;
    // Resolved again: the single-server tests count what is open.
    legacy_->set({std::begin(kAll), std::end(kAll)}, "0");
    prod_->set({std::begin(kAll), std::end(kAll)}, "0");
  }

  void SetUp() override {
    if (!legacy_ || !prod_) {
      if (env("SENTREL_REAL_ZABBIX_REQUIRED"))
        FAIL() << "SENTREL_REAL_ZABBIX_URL, _TOKEN, _TRAPPER and the same with _LEGACY_ are "
                  "not all set";
      GTEST_SKIP() << "no two real Zabbix servers (scripts/real-zabbix.sh test BUILD both runs "
                      "these)";
    }
    ASSERT_TRUE(env("SENTREL_REAL_ZABBIX_LEGACY_API_STOP") &&
                env("SENTREL_REAL_ZABBIX_LEGACY_API_START"))
        << "the commands that stop and start the legacy server's API are not set";
    legacyProxy_ = std::make_unique<CountingProxy>(legacy_->url);
    prodProxy_ = std::make_unique<CountingProxy>(prod_->url);
    AppSettings settings;
    settings.zabbixServers = {{"legacy", legacyProxy_->url(), legacy_->token},
                              {"prod", prodProxy_->url(), prod_->token}};
    setAppSettings(settings);
    wall_ = std::make_unique<ZabbixWall>(settings);
    ASSERT_EQ(wall_->size(), 2u);
  }

  void TearDown() override {
    if (legacyDown_) startLegacyApi();
    wall_.reset();
  }

  ZabbixService& legacy() { return *wall_->find("legacy"); }
  ZabbixService& prod() { return *wall_->find("prod"); }

  // One poll of each server, both at once as their timers would start them;
  // what the wall shows then. Polls driven here never overlap, so that what
  // one costs is known at any pace.
  ZabbixWallState pollAll() {
    auto running = std::make_shared<int>(static_cast<int>(wall_->size()));
    for (std::size_t i = 0; i < wall_->size(); ++i) {
      spawn([](Task<void> poll, std::shared_ptr<int> left) -> Task<void> {
        co_await std::move(poll);
        --*left;
      }(wall_->service(i).refresh(), running));
    }
    EXPECT_TRUE(test::runLoopUntil([&] { return *running == 0; }, 60s)) << "a poll never ended";
    return wall_->state();
  }
  // The same with the requests it cost each server.
  struct CountedPoll {
    ZabbixWallState state;
    std::vector<std::string> legacy, prod;
  };
  CountedPoll countedPoll() {
    legacyProxy_->methods.clear();
    prodProxy_->methods.clear();
    CountedPoll poll{pollAll(), {}, {}};
    poll.legacy = legacyProxy_->methods;
    poll.prod = prodProxy_->methods;
    return poll;
  }
  // Polls (at most a minute) until the wall shows what `cond` looks for;
  // the state it showed then.
  std::optional<ZabbixWallState> pollUntil(
      const std::function<bool(const ZabbixWallState&)>& cond) {
    std::optional<ZabbixWallState> seen;
    if (!test::eventually([&] { return cond(*(seen = pollAll())); }, 60s)) return std::nullopt;
    return seen;
  }

  // The legacy server's front end (its API) stopped, then started again: the
  // server itself and its trapper keep running.
  void stopLegacyApi() {
    ASSERT_EQ(runCommand(env("SENTREL_REAL_ZABBIX_LEGACY_API_STOP")), 0);
    legacyDown_ = true;
  }
  void startLegacyApi() {
    ASSERT_EQ(runCommand(env("SENTREL_REAL_ZABBIX_LEGACY_API_START")), 0);
    legacyDown_ = false;
  }

  static inline std::optional<RealServer> legacy_, prod_;
  std::unique_ptr<CountingProxy> legacyProxy_, prodProxy_;
  std::unique_ptr<ZabbixWall> wall_;
  bool legacyDown_ = false;
};

TEST_F(RealZabbixWall, BothServersInOneListByUrgencyWithTheirNames) {
  ZabbixWallState state = pollAll();
  for (std::size_t i = 0; i < wall_->size(); ++i)
    ASSERT_TRUE(wall_->service(i).connected())
        << wall_->name(i) << ": " << wall_->service(i).error().value_or("");
  EXPECT_EQ(*legacy().apiVersion(), legacy_->version);
  EXPECT_EQ(*prod().apiVersion(), prod_->version);
  EXPECT_EQ(legacy_->major, 6);
  EXPECT_EQ(prod_->major, 7);
  EXPECT_EQ(state.servers, 2);
  EXPECT_EQ(state.unreachable, 0);
  EXPECT_EQ(unreachableText(state), "");

  // Each entry is an open problem of the server it names, and the counts are
  // the servers' own.
  int total = 0, active = 0;
  std::string perServer;
  for (const RealServer* server : {&*legacy_, &*prod_}) {
    std::set<std::string> open;
    int activeHere = 0;
    for (const auto& p : server->open()) {
      open.insert(p.at("eventid").get<std::string>());
      activeHere += p.at("suppressed") == "0";
    }
    const std::set<std::string> listed = eventIds(of(state, server->name));
    EXPECT_TRUE(std::includes(open.begin(), open.end(), listed.begin(), listed.end()))
        << server->name << " lists a problem it does not have";
    total += static_cast<int>(open.size());
    active += activeHere;
    perServer += (perServer.empty() ? "" : " · ") + server->name + " " + std::to_string(activeHere);
  }
  EXPECT_EQ(state.total, total);
  EXPECT_EQ(state.active, active);
  EXPECT_EQ(state.perServer, perServer);
  EXPECT_EQ(state.maxSeverity, 5);

  // Most urgent first across both, each with its server's name; the
  // same-named problem is listed once for each, under two keys.
  for (std::size_t i = 1; i < state.problems.size(); ++i)
    EXPECT_FALSE(
        ZabbixService::moreUrgent(state.problems[i].problem, state.problems[i - 1].problem))
        << "out of order at " << i;
  const WallProblem* database = entry(state, "legacy", kDatabase.name);
  const WallProblem* legacyLag = entry(state, "legacy", kLag.name);
  const WallProblem* prodLag = entry(state, "prod", kLag.name);
  const WallProblem* cache = entry(state, "prod", kCache.name);
  ASSERT_TRUE(database && legacyLag && prodLag && cache);
  EXPECT_EQ(entry(state, "prod", kDatabase.name), nullptr);
  EXPECT_EQ(entry(state, "legacy", kCache.name), nullptr);
  EXPECT_LT(database, legacyLag);
  EXPECT_LT(database, prodLag);
  EXPECT_LT(std::max(legacyLag, prodLag), cache);
  EXPECT_NE(wallKey("legacy", legacyLag->problem.eventid),
            wallKey("prod", prodLag->problem.eventid));
  for (const auto& p : state.problems) EXPECT_FALSE(p.stale) << p.server << ": " << p.problem.name;

  // Steady: two requests a poll to each server.
  const CountedPoll steady = countedPoll();
  EXPECT_EQ(steady.legacy, kSteadyPoll);
  EXPECT_EQ(steady.prod, kSteadyPoll);
}

// The same-named problem on both servers, each acknowledged from the wall
// with a message of its own: each server has its own and not the other's.
TEST_F(RealZabbixWall, AnAcknowledgementWithAMessageLandsOnItsOwnServer) {
  const ZabbixWallState state = pollAll();
  struct Case {
    const RealServer& server;
    const RealServer& other;
    const char* message;
  } cases[] = {{*legacy_, *prod_, "Failover to the standby started"},
               {*prod_, *legacy_, "Replica rebuilding, back within the hour"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.name);
    const WallProblem* lag = entry(state, c.server.name, kLag.name);
    ASSERT_NE(lag, nullptr);
    ZabbixService* service = wall_->find(lag->server);
    ASSERT_NE(service, nullptr);
    runUntilComplete(service->acknowledge(lag->problem.eventid, ZabbixService::kActionAcknowledge,
                                          {}, c.message));

    const auto onServer = c.server.openNamed(kLag.name);
    ASSERT_TRUE(onServer);
    EXPECT_EQ(onServer->at("eventid"), lag->problem.eventid);
    EXPECT_EQ(onServer->at("acknowledged"), "1");
    ASSERT_FALSE(onServer->at("acknowledges").empty());
    EXPECT_EQ(onServer->at("acknowledges")[0].at("message"), c.message);
    for (const auto& p : c.other.open())
      for (const auto& a : p.at("acknowledges"))
        EXPECT_NE(a.at("message"), c.message) << c.other.name << " has it on " << p.at("name");
    const ZabbixWallState now = wall_->state();
    const WallProblem* acknowledged = entry(now, c.server.name, kLag.name);
    ASSERT_NE(acknowledged, nullptr);
    EXPECT_TRUE(acknowledged->problem.acknowledged);
  }
  // Not left acknowledged for the other tests.
  for (const auto& c : cases) {
    const ZabbixWallState now = wall_->state();
    const WallProblem* lag = entry(now, c.server.name, kLag.name);
    ASSERT_NE(lag, nullptr);
    runUntilComplete(wall_->find(c.server.name)
                         ->acknowledge(lag->problem.eventid, ZabbixService::kActionUnacknowledge));
  }
}

// The legacy server's API stopped while both are polled: within two polls
// the wall says so, keeps its problems with the time of their last answer
// and a stale mark, and never looks calmer for it; the prod server's go on
// changing. Started again, it recovers with what changed meanwhile.
TEST_F(RealZabbixWall, OneServerDownStaysListedStaleAndRecovers) {
  pollAll();  // the versions, the users' names, the triggers' manual close
  const CountedPoll steady = countedPoll();
  ASSERT_EQ(steady.legacy, kSteadyPoll);
  ASSERT_EQ(steady.prod, kSteadyPoll);
  const ZabbixWallState& before = steady.state;
  ASSERT_EQ(before.unreachable, 0);
  ASSERT_EQ(before.maxSeverity, 5);
  ASSERT_NE(entry(before, "legacy", kDatabase.name), nullptr);
  const std::set<std::string> legacyIds = eventIds(of(before, "legacy"));

  // From the stop until the recovery, every state the wall shows after a
  // poll: never calmer, never without a problem of legacy's (while the list
  // has room).
  int lowest = 5;
  bool legacyDropped = false;
  auto look = [&] {
    const ZabbixWallState s = wall_->state();
    lowest = std::min(lowest, s.maxSeverity);
    const std::set<std::string> shown = eventIds(of(s, "legacy"));
    legacyDropped |=
        !entry(s, "legacy", kDatabase.name) ||
        (s.problems.size() < ZabbixService::kListed &&
         !std::includes(shown.begin(), shown.end(), legacyIds.begin(), legacyIds.end()));
  };
  std::vector<ListenerHandle> watching;
  for (std::size_t i = 0; i < wall_->size(); ++i)
    watching.emplace_back(wall_->service(i).refreshed(), look);

  stopLegacyApi();
  std::optional<ZabbixWallState> down;
  for (int poll = 1; poll <= 2 && !down; ++poll)
    if (ZabbixWallState s = pollAll(); s.unreachable == 1) down = std::move(s);
  ASSERT_TRUE(down) << "two polls, and the wall does not say the legacy server is unreachable";
  EXPECT_EQ(unreachableText(*down), "1 of 2 servers unreachable");
  EXPECT_EQ(eventIds(of(*down, "legacy")), legacyIds);
  const auto lastAnswer = legacy().lastSuccess();
  ASSERT_TRUE(lastAnswer);
  for (const auto& p : of(*down, "legacy")) {
    EXPECT_TRUE(p.stale) << p.problem.name;
    EXPECT_EQ(p.lastAnswer, lastAnswer) << p.problem.name;
  }
  for (const auto& p : of(*down, "prod")) EXPECT_FALSE(p.stale) << p.problem.name;
  EXPECT_EQ(down->maxSeverity, 5);
  EXPECT_EQ(down->active, before.active);

  // Meanwhile a problem on each: prod's shows at its next poll; legacy's
  // waits for its API.
  prod_->set({kLogin}, "1");
  legacy_->send({kQueue}, "1");
  const CountedPoll fresh = countedPoll();
  const WallProblem* login = entry(fresh.state, "prod", kLogin.name);
  ASSERT_NE(login, nullptr) << "prod's new problem did not show";
  EXPECT_FALSE(login->stale);
  EXPECT_EQ(fresh.state.unreachable, 1) << "legacy stays unreachable";
  EXPECT_EQ(entry(fresh.state, "legacy", kQueue.name), nullptr);
  // The age of legacy's problems is still that of its last answer.
  for (const auto& p : of(fresh.state, "legacy")) {
    EXPECT_TRUE(p.stale) << p.problem.name;
    EXPECT_EQ(p.lastAnswer, lastAnswer) << p.problem.name;
  }
  EXPECT_EQ(countedPoll().prod, kSteadyPoll) << "prod, while legacy is down";

  startLegacyApi();
  const ZabbixWallState back = pollAll();
  EXPECT_EQ(back.unreachable, 0);
  EXPECT_EQ(unreachableText(back), "");
  for (const auto& p : back.problems) EXPECT_FALSE(p.stale) << p.server << ": " << p.problem.name;
  EXPECT_GT(*legacy().lastSuccess(), *lastAnswer);
  EXPECT_EQ(back.maxSeverity, 5);
  // What the legacy server took meanwhile shows once it has made the problem.
  ASSERT_TRUE(pollUntil([](const ZabbixWallState& s) { return entry(s, "legacy", kQueue.name); }))
      << "legacy's problem raised while its API was down never showed";
  watching.clear();
  const CountedPoll after = countedPoll();
  EXPECT_EQ(after.legacy, kSteadyPoll) << "legacy, after the recovery";
  EXPECT_EQ(after.prod, kSteadyPoll) << "prod, after the recovery";
  EXPECT_EQ(lowest, 5) << "the wall looked calmer while legacy was down";
  EXPECT_FALSE(legacyDropped) << "legacy's problems left the wall while it was down";

  legacy_->set({kQueue}, "0");
  prod_->set({kLogin}, "0");
}

// The wall as an operator sees it: the Monitor page over both servers, each
// tile naming its server; an acknowledgement tapped on a legacy problem's
// page lands on the legacy server; with legacy's API down its tiles stay,
// marked stale, and the hub stays as alarming as before.
TEST_F(RealZabbixWall, ThePageNamesEachServerAndTapsActOnTheProblemsOwn) {
  pollAll();
  home::PageTiming timing;
  timing.closeAfterSuccess = 200ms;
  test::PageWindow window;
  home::DetailPage& page = window.push(home::makeMonitorPage(*wall_, timing));
  auto tileOf = [&](const std::string& server, const std::string& name) -> home::ProblemTile* {
    window.settle();
    for (const auto& item : page.items())
      if (auto* tile = dynamic_cast<home::ProblemTile*>(item))
        if (tile->server() == server && tile->problem().name == name) return tile;
    return nullptr;
  };
  home::ProblemTile* legacyLag = tileOf("legacy", kLag.name);
  home::ProblemTile* prodLag = tileOf("prod", kLag.name);
  ASSERT_TRUE(legacyLag && prodLag);
  EXPECT_EQ(legacyLag->serverShown(), "legacy");
  EXPECT_EQ(prodLag->serverShown(), "prod");
  EXPECT_NE(ui::accessibleName(*legacyLag).find(std::string(kLag.name) + ", on legacy"),
            std::string::npos)
      << ui::accessibleName(*legacyLag);

  // Tapped: its page, whose message button acknowledges on legacy only.
  ASSERT_TRUE(test::tap(page, *legacyLag));
  window.settle();
  auto* actions = dynamic_cast<home::ProblemActionPage*>(window.navigator().top());
  ASSERT_NE(actions, nullptr);
  const std::string message = appSettings().ackMessages.front();
  Gtk::Widget* ack = nullptr;
  for (Gtk::Widget* button : actions->buttons())
    if (ui::accessibleName(*button) == "Ack · " + message) ack = button;
  ASSERT_NE(ack, nullptr) << "no button for \"" << message << "\"";
  const auto alive = actions->aliveToken();
  ASSERT_TRUE(test::tap(*actions, *ack));
  ASSERT_TRUE(test::runLoopUntil([&] { return alive.expired(); }, 30s))
      << "the page did not close after the server took it";
  const auto onLegacy = legacy_->openNamed(kLag.name);
  ASSERT_TRUE(onLegacy);
  EXPECT_EQ(onLegacy->at("acknowledged"), "1");
  // Its updates hold the earlier tests' too, in the order the version keeps them.
  auto withMessage = [&](const Json& problem) {
    return std::count_if(problem.at("acknowledges").begin(), problem.at("acknowledges").end(),
                         [&](const Json& u) { return u.at("message") == message; });
  };
  EXPECT_EQ(withMessage(*onLegacy), 1);
  const auto onProd = prod_->openNamed(kLag.name);
  ASSERT_TRUE(onProd);
  EXPECT_EQ(onProd->at("acknowledged"), "0") << "the other server's problem of that name";
  EXPECT_EQ(withMessage(*onProd), 0);

  // Legacy's API down: its tiles stay, stale; the hub keeps its Disaster.
  stopLegacyApi();
  ASSERT_TRUE(pollUntil([](const ZabbixWallState& s) { return s.unreachable == 1; }));
  home::ProblemTile* database = tileOf("legacy", kDatabase.name);
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(database->staleShown().starts_with("stale · last answer ")) << database->staleShown();
  EXPECT_EQ(tileOf("prod", kCache.name)->staleShown(), "");
  bool said = false;
  for (Gtk::Label* label : test::labels(page))
    said |= label->get_text().raw().starts_with("legacy: ");
  EXPECT_TRUE(said) << "the page does not say why legacy could not be asked";
  const home::HubInputs in = home::zabbixHubInputs(*wall_);
  EXPECT_EQ(in.zabbixUnreachableText, "1 of 2 servers unreachable");
  EXPECT_EQ(home::monitorSliceClass(in), "severity-5");
  EXPECT_EQ(home::overallStatusClass(in), "severity-5");
  startLegacyApi();
  ASSERT_TRUE(pollUntil([](const ZabbixWallState& s) { return s.unreachable == 0; }));
  EXPECT_EQ(tileOf("legacy", kDatabase.name)->staleShown(), "");

  runUntilComplete(legacy().acknowledge(onLegacy->at("eventid").get<std::string>(),
                                        ZabbixService::kActionUnacknowledge));
}

}  // namespace
}  // namespace sentrel
