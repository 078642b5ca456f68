// The real ZabbixService against a real Zabbix server (Debian's 6.0, started
// by scripts/real-zabbix.sh): the problems are raised here by speaking the
// sender protocol to the server's trapper port, and every effect of an
// action is read back from the server itself.
//
// Without SENTREL_REAL_ZABBIX_URL the tests skip; with
// SENTREL_REAL_ZABBIX_REQUIRED=1 a missing server fails them instead.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "net/json.h"
#include "screens/home_screen/problem_action_page.h"
#include "sentrel/engine/task.h"
#include "services/zabbix_service.h"
#include "settings/app_settings.h"
#include "test_support.h"

namespace sentrel {
namespace {

using json::Json;
using namespace std::chrono_literals;

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

constexpr const char* kDisk = "Disk almost full on sentrel-rig";  // 5, manual close
constexpr const char* kLatency = "API latency above 2 s";         // 4
constexpr const char* kBackup = "Nightly backup late — étape 3";  // 3, manual close
constexpr const char* kCert = "Certificate expires in 10 days";   // 2
constexpr const char* kKernel = "New kernel available";           // 1
constexpr const char* kFlap = "Queue length above 5000";          // 3, resolved again

// Sends item values to the trapper port as the sender protocol frames them:
// "ZBXD", flags 1, the JSON's length as 8 bytes little-endian, the JSON.
// Returns the server's "info" text ("processed: 6; failed: 0; ...").
std::string sendValues(const std::string& trapper, const std::string& host,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  Json data = Json::array();
  for (const auto& [key, value] : values)
    data.push_back(Json{{"host", host}, {"key", key}, {"value", value}});
  const std::string body = Json{{"request", "sender data"}, {"data", data}}.dump();
  std::string frame = "ZBXD\x01";
  std::uint64_t size = body.size();
  for (int i = 0; i < 8; ++i) frame.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  frame += body;

  GError* error = nullptr;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 10);
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, trapper.c_str(), 10051, nullptr, &error);
  g_object_unref(client);
  if (!connection) {
    std::string text = error->message;
    g_error_free(error);
    return "connect failed: " + text;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, nullptr);
  std::string answer;
  char buffer[4096];
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  if (answer.size() < 13 || answer.rfind("ZBXD", 0) != 0) return "bad answer: " + answer;
  try {
    return Json::parse(answer.substr(13)).value("info", "");
  } catch (const std::exception& e) {
    return std::string("bad answer: ") + e.what();
  }
}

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
    ready_ = true;
  }

  void SetUp() override {
    if (!ready_) {
      if (env("SENTREL_REAL_ZABBIX_REQUIRED"))
        FAIL() << "SENTREL_REAL_ZABBIX_URL, _TOKEN and _TRAPPER are not set";
      GTEST_SKIP() << "no real Zabbix server (scripts/real-zabbix.sh test runs these)";
    }
    raiseProblemsOnce();
  }

  // The server's own view, asked independently of the service's requests:
  // every problem (open and lately resolved) by name.
  static std::vector<Json> serverProblems(ZabbixService& service, bool recent) {
    Json params = Json::object();
    params["output"] = Json::array({"eventid", "name", "acknowledged", "r_eventid", "severity"});
    if (recent) params["recent"] = true;
    params["sortfield"] = "eventid";
    params["sortorder"] = "DESC";
    const Json response = runUntilComplete(service._zabbixCall("problem.get", params));
    return response.at("result").get<std::vector<Json>>();
  }

  static std::optional<Json> serverProblem(ZabbixService& service, const std::string& name,
                                           bool recent = true) {
    for (const auto& p : serverProblems(service, recent))
      if (p.at("name") == name) return p;
    return std::nullopt;
  }

  // Waits, asking the server every half second.
  static bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (cond()) return true;
      test::runLoopFor(500ms);
    }
    return cond();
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
    ZabbixService probe(settings_);
    ASSERT_TRUE(eventually([&] { return serverProblems(probe, false).size() >= 6; }));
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
};

TEST_F(RealZabbix, ListsExactlyTheOpenProblems) {
  ZabbixService service(settings_);
  runUntilComplete(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  ASSERT_TRUE(service.apiVersion());
  EXPECT_TRUE(service.apiVersion()->starts_with("6.0.")) << *service.apiVersion();
  EXPECT_FALSE(service.suppressSupported());

  // The server itself: without "recent" only the open problems.
  std::vector<std::string> open, listed;
  for (const auto& p : serverProblems(service, false))
    open.push_back(p.at("eventid").get<std::string>());
  for (const auto& p : service.problems()) listed.push_back(p.eventid);
  EXPECT_EQ(listed, open);
  bool resolvedSent = false;
  for (const auto& p : serverProblems(service, true)) resolvedSent |= p.at("r_eventid") != "0";
  EXPECT_TRUE(resolvedSent) << "the server lists a resolved problem with \"recent\"";

  std::set<std::string> names;
  for (const auto& p : service.problems()) names.insert(p.name);
  EXPECT_EQ(names, (std::set<std::string>{kDisk, kLatency, kBackup, kCert, kKernel}));
  EXPECT_EQ(service.maxSeverity(), 5);
  EXPECT_EQ(service.criticalProblems(), 2);
  for (const auto& p : service.problems())
    EXPECT_EQ(p.manualClose, p.name == kDisk || p.name == kBackup) << p.name;

  // No suppress on 6.0: the action page offers acknowledge and close only.
  std::vector<std::string> labels;
  for (const auto& a : home::problemActions(*named(service, kDisk), service.suppressSupported()))
    labels.push_back(a.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Ack", "Close"}));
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

  // Why no suppress button is shown on this version: the server refuses it.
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

  EXPECT_EQ(test::failureOf([&] {
              runUntilComplete(service.acknowledge(named(service, kKernel)->eventid,
                                                   ZabbixService::kActionClose));
            }),
            "Exception: Cannot close problem: trigger does not allow manual closing.");

  const std::string id = named(service, kDisk)->eventid;
  runUntilComplete(service.acknowledge(id, ZabbixService::kActionClose));
  EXPECT_EQ(named(service, kDisk), nullptr) << "gone at once";
  EXPECT_EQ(service.problems().size(), 4u);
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

}  // namespace
}  // namespace sentrel
