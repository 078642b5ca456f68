// The monitoring services against the simulator over loopback: what the
// servers received, what the services made of the answers, and every failure
// path with shortened time-outs.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/json.h"
#include "screens/pages/monitor_page.h"
#include "screens/pages/problem_action_page.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "services/deploy_version_service.h"
#include "services/jenkins_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "sim/core_sim.h"
#include "sim/jenkins_sim.h"
#include "sim/simulator.h"
#include "sim/zabbix_sim.h"
#include "test_support.h"
#include "ui/page_kit.h"

namespace sentrel {
namespace {

using json::Json;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// What became of one task. Once done is true, either value or error is set; while the task still
// runs both are empty, so a test reads them only after it has seen done.
template <typename T>
struct Outcome {
  std::optional<T> value;
  std::optional<std::string> error;
  bool done = false;
};

// Awaits the task and files its value, or the text of its std::exception, in the shared Outcome.
// Both arguments are taken by value, so the coroutine's own frame keeps the Outcome alive even
// when the caller has given up waiting and dropped its copy.
template <typename T>
Task<void> capture(std::shared_ptr<Outcome<T>> out, Task<T> task) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  // Written last: whoever polls done from the main loop may read value and error as soon as it
  // turns true.
  out->done = true;
}

// An optional cannot hold void, so a task without a result becomes one that yields true. For such
// a task a set value means "ended without an exception", and a failure passes through the co_await
// into capture() as usual.
Task<bool> asBool(Task<void> task) {
  co_await std::move(task);
  co_return true;
}

// Launches the task and returns at once; nothing is waited for here. The caller drives the main
// loop until done is set, which lets a test hold several requests open together, or destroy a
// service while one of its tasks is pending. finish() is the waiting form.
template <typename T>
std::shared_ptr<Outcome<T>> start(Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  spawn(capture(out, std::move(task)));
  return out;
}
std::shared_ptr<Outcome<bool>> start(Task<void> task) { return start(asBool(std::move(task))); }

// Far past any time-out of these tests: the answer that never comes in time.
constexpr auto kHang = 15s;

// Launches the task and runs the main loop until it ends, by default for at most 10 s. That is
// longer than the fixture's time-outs of 3 to 3.6 s and shorter than kHang, so a hanging server
// shows up as the service's own time-out error. If the task does not end, the test is marked as
// failed and the Outcome comes back with done false.
template <typename T>
Outcome<T> finish(Task<T> task, std::chrono::milliseconds wait = 10s) {
  auto out = start(std::move(task));
  EXPECT_TRUE(test::runLoopUntil([&] { return out->done; }, wait)) << "task did not end";
  // Moves the contents out and leaves the Outcome object itself in place: capture() shares it, so
  // a task that ends after the wait still writes into live memory.
  return std::move(*out);
}
Outcome<bool> finish(Task<void> task, std::chrono::milliseconds wait = 10s) {
  return finish(asBool(std::move(task)), wait);
}

// Records request lines exactly as they came over the wire (the simulator
// sees decoded paths) and answers each with a fixed response.
class WireCapture {
 public:
  // Listens on a loopback port of its own and is ready when the constructor returns. Connections
  // are served from the main loop, so nothing is answered until the test runs that loop. The
  // response is sent as given, so it must be a complete HTTP message with its own headers.
  explicit WireCapture(std::string response) : response_(std::move(response)) {
    service_ = g_socket_service_new();
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the kernel pick a free one; the address that comes back in bound holds the real
    // number, which url() then hands out.
    GSocketAddress* any = g_inet_socket_address_new(lo, 0);
    GSocketAddress* bound = nullptr;
    g_socket_listener_add_address(G_SOCKET_LISTENER(service_), any, G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(lo);
    g_signal_connect(service_, "incoming", G_CALLBACK(&WireCapture::incoming), this);
    g_socket_service_start(service_);
  }
  // The listener is stopped and closed first so that no further connection arrives; after that the
  // references taken in incoming() are given back.
  ~WireCapture() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
    for (auto* c : connections_) g_object_unref(c);
  }
  // The signal handler and each pending read keep a pointer to this object, so a copy would record
  // nothing and its destructor would release the same GObjects again.
  WireCapture(const WireCapture&) = delete;
  WireCapture& operator=(const WireCapture&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // One entry per request whose headers arrived in full, without the line end, for example "GET
  // /alive/healthz?token=... HTTP/1.1". The entries stand in the order in which the headers were
  // completed.
  std::vector<std::string> requestLines;

 private:
  // The state of one connection while its request is being read. It lives on the heap because the
  // asynchronous read fills buffer after the calling function has returned; the callback that
  // finishes the connection deletes it.
  struct Reading {
    WireCapture* self;
    GSocketConnection* connection;
    std::string data;
    char buffer[4096];
  };

  static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*,
                           gpointer data) {
    auto* self = static_cast<WireCapture*>(data);
    // GSocketService drops its own reference when the handler returns. This one keeps the
    // connection usable for the asynchronous reads, which hold a bare pointer to it, and the
    // destructor releases it.
    self->connections_.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
    read(new Reading{self, connection, {}, {}});
    return TRUE;
  }

  // Reads one chunk and, from the callback, calls itself again with the same Reading until the
  // blank line that ends the headers has arrived. A request body is not waited for. After the
  // answer the connection is closed, so each connection serves a single request.
  static void read(Reading* r) {
    g_input_stream_read_async(
        g_io_stream_get_input_stream(G_IO_STREAM(r->connection)), r->buffer, sizeof r->buffer,
        G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<Reading*>(data);
          const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
          // At the end of the stream n is 0 and on an error it is -1. In both cases nothing is
          // appended or recorded and control falls through to the close below.
          if (n > 0) r->data.append(r->buffer, static_cast<std::size_t>(n));
          // Headers may come in pieces: after "GET /a HT" there is no blank line yet, so the next
          // chunk is appended to the same data. Searching the whole of data also finds a blank
          // line that was split between two chunks.
          if (n > 0 && r->data.find("\r\n\r\n") == std::string::npos) return read(r);
          if (n > 0) {
            // The blank line has been found by now, so a first line end exists and the substring
            // is exactly the request line, still percent-encoded as the client sent it.
            r->self->requestLines.push_back(r->data.substr(0, r->data.find("\r\n")));
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(r->connection));
            // A blocking write on the main loop's own thread; the responses of these tests are a
            // few hundred bytes at the most.
            g_output_stream_write_all(out, r->self->response_.data(), r->self->response_.size(),
                                      nullptr, nullptr, nullptr);
          }
          g_io_stream_close(G_IO_STREAM(r->connection), nullptr, nullptr);
          delete r;
        },
        r);
  }

  std::string response_;
  GSocketService* service_ = nullptr;
  int port_ = 0;
  std::vector<GSocketConnection*> connections_;
};

// A simulator, the settings that point at it (credentials registered as
// secrets) and short time-outs.
class MonitoringTest : public ::testing::Test {
 protected:
  MonitoringTest() {
    dir_ = test::makeTempDir();
    const std::string path = dir_ + "/config.jsonc";
    // The settings take the program's own way in: the simulator writes a file with its addresses
    // and credentials and loadSettings() reads it. The simulator is a member, so it already exists
    // when this body runs.
    sim.writeSettings(path);
    settings = loadSettings(path);
    setAppSettings(settings);
    zabbix = sim.module<sim::ZabbixSim>();
    core = sim.module<sim::CoreSim>();
    jenkins = sim.module<sim::JenkinsSim>();
    // Each request its own time-out: a failure text tells which one was used.
    // Seconds, not fractions: a sanitized build on a busy machine answers
    // within them; the time-out cases delay their answer far longer.
    timing.zabbixTimeout = 3000ms;
    // The values come back in the error texts: 3100 ms reads "Timed out after 3.1 s" and 3400 ms
    // "Timed out after 3.4 s". Changing one here means changing the texts that the time-out cases
    // expect.
    timing.healthTimeout = 3100ms;
    timing.workerSheetTimeout = 3200ms;
    timing.aliveTimeout = 3300ms;
    timing.healthzTimeout = 3400ms;
    timing.versionTimeout = 3500ms;
    timing.jenkinsTimeout = 3600ms;
    // Short periods let the tests of the periodic refresh see several ticks within a second. The
    // other tests call refresh() themselves and do not depend on them.
    timing.zabbixPeriod = timing.healthPeriod = timing.versionsPeriod = 100ms;
    // Most tests want the server's state at once; those about its delay set it.
    zabbix->settleDelay = 0ms;
  }
  ~MonitoringTest() override { test::removeTree(dir_); }

  // Every credential of the run: none may appear in a log line or an error.
  void expectNoSecret(const std::string& text) {
    // Checks one text against the three tokens and against the Jenkins credentials as the Basic
    // header carries them. It knows the simulator's credentials only; a test that makes up its own
    // token has to search for that one itself.
    const auto& c = sim.credentials();
    for (const auto& secret : {c.zabbixApiToken, c.coreHealthToken, c.jenkinsApiToken})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    // Base64 hides the token from a plain search, so the encoded "user:token" is looked for as
    // well. The length is that of both parts and the colon between them.
    gchar* basic = g_base64_encode(
        reinterpret_cast<const guchar*>((c.jenkinsUser + ":" + c.jenkinsApiToken).data()),
        c.jenkinsUser.size() + 1 + c.jenkinsApiToken.size());
    EXPECT_EQ(text.find(basic), std::string::npos) << text;
    g_free(basic);
  }

  // A closed port on the loopback: every request fails at once.
  static std::string deadUrl() {
    // Binds to port 0 to learn a port the kernel considers free, and closes the socket without
    // ever listening on it. A connection to that port is then refused at once, with no time-out to
    // wait for.
    GSocket* s =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(lo, 0);
    g_socket_bind(s, any, TRUE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(s, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(lo);
    g_object_unref(s);
    return "http://127.0.0.1:" + std::to_string(port);
  }

  // Declared before the pointers below, which lead into it, and before the captured log lines. The
  // constructor body relies on it being ready.
  sim::Simulator sim;
  // A test changes these before it builds a service. A service goes on with what it was built
  // with, so later changes here affect only services built afterwards.
  AppSettings settings;
  ServiceTiming timing;
  // Borrowed from sim and set in the constructor. Tests use these both ways: to change what the
  // server answers next and to read which requests reached it.
  sim::ZabbixSim* zabbix = nullptr;
  sim::CoreSim* core = nullptr;
  sim::JenkinsSim* jenkins = nullptr;
  test::LogCapture logs;

 private:
  std::string dir_;
};

// --- Zabbix -------------------------------------------------------------------------

using ZabbixTest = MonitoringTest;

// Takes the oldest open problem off the server (the scenario also holds a
// resolved one, which no list shows).
void resolveOldestOpen(sim::ZabbixSim& zabbix) {
  auto& all = zabbix.problems;
  auto it = std::find_if(all.rbegin(), all.rend(), [](const auto& p) { return p.open(); });
  // A reverse iterator's base() lies one element further on. With three problems and the match at
  // index 2, it.base() is the end of the list, while std::next(it).base() is index 2, the element
  // to erase. Without an open problem nothing is erased.
  if (it != all.rend()) all.erase(std::next(it).base());
}

// The full exchange of one refresh, checked to the byte: apiinfo.version, a problem.get over every
// open problem, a problem.get for the rows to show, trigger.get for the manual close flag and
// event.get for the users' names. The further refreshes then show which of these answers the
// service remembers.
TEST_F(ZabbixTest, RefreshSendsTheCallsAndKeepsTheProblems) {
  ZabbixService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  ASSERT_TRUE(finish(service.refresh()).done);

  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(service.connected());
  EXPECT_FALSE(service.error());
  const auto problems = service.problems();
  ASSERT_EQ(problems.size(), 6u);
  std::vector<std::string> ids;
  for (const auto& p : problems) ids.push_back(p.eventid);
  // The most urgent first: unsuppressed, then by severity, then newest.
  EXPECT_EQ(ids, (std::vector<std::string>{"4016", "4015", "4013", "4014", "4012", "4011"}));
  EXPECT_EQ(problems[0].name, "Nginx is down on edge-02");
  EXPECT_EQ(problems[0].severity, 5);
  EXPECT_EQ(problems[0].clock, Clock::from_time_t(zabbix->find("4016")->clock));
  EXPECT_TRUE(problems[2].acknowledged);
  EXPECT_TRUE(problems[5].suppressed);
  for (const auto& p : problems)
    EXPECT_EQ(p.manualClose, p.eventid == "4011" || p.eventid == "4012") << p.eventid;
  // 4011 is suppressed: listed, never counted as alarming.
  EXPECT_EQ(service.totalProblems(), 6);
  EXPECT_EQ(service.activeProblems(), 5);
  EXPECT_EQ(service.maxSeverity(), 5);
  EXPECT_EQ(service.criticalProblems(), 3);

  // Exactly these bodies and headers reached the server: the version first,
  // with no token at all; every open problem narrowly, without "recent" (the
  // resolved 4010 is not sent); the most urgent with what the page shows; the
  // two problems of trigger 23004 asked for it once.
  ASSERT_EQ(zabbix->requests.size(), 5u);
  // The bodies are compared as text, so the order of the members is part of what is checked.
  EXPECT_EQ(zabbix->requests[0].body,
            R"({"jsonrpc":"2.0","method":"apiinfo.version","params":{},"id":1})");
  EXPECT_EQ(zabbix->requests[0].headers.count("authorization"), 0u);
  const auto& first = zabbix->requests[1];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/api_jsonrpc.php");
  EXPECT_EQ(first.headers.at("content-type"), "application/json");
  EXPECT_EQ(first.headers.at("authorization"), "Bearer " + sim.credentials().zabbixApiToken);
  // This first query fetches three small members of every open problem, enough to count and rank
  // them. The following query asks for the details of the chosen event ids alone, in the order of
  // urgency.
  EXPECT_EQ(first.body,
            R"({"jsonrpc":"2.0","method":"problem.get","params":{"output":["eventid","severity",)"
            R"("suppressed"],"sortfield":"eventid","sortorder":"DESC"},"id":1})");
  EXPECT_EQ(zabbix->requests[2].body,
            R"({"jsonrpc":"2.0","method":"problem.get","params":{"output":["eventid","object",)"
            R"("objectid","name","severity","clock","acknowledged","suppressed"],)"
            R"("sortfield":"eventid","sortorder":"DESC","eventids":["4016","4015","4013",)"
            R"("4014","4012","4011"],"selectSuppressionData":"extend","selectAcknowledges":)"
            R"(["acknowledgeid","userid","clock","message","action"]},"id":1})");
  EXPECT_EQ(zabbix->requests[3].body,
            R"({"jsonrpc":"2.0","method":"trigger.get","params":{"triggerids":["23004","23001",)"
            R"("23002","23005","23003"],"output":["triggerid","manual_close"]},"id":1})");
  // problem.get names no user: the one problem with updates is asked for them.
  EXPECT_EQ(zabbix->requests[4].body,
            R"({"jsonrpc":"2.0","method":"event.get","params":{"output":["eventid"],)"
            R"("eventids":["4013"],"selectAcknowledges":["acknowledgeid","userid","username"]},)"
            R"("id":1})");
  EXPECT_EQ(service.apiVersion(), "7.2.0");

  // The version and the triggers are remembered: a steady refresh makes
  // two requests; a new trigger is asked about alone.
  finish(service.refresh());
  EXPECT_EQ(zabbix->calls("apiinfo.version"), 1);
  // Five requests from the first refresh and two problem.get from this one make seven.
  EXPECT_EQ(zabbix->requests.size(), 7u);
  EXPECT_EQ(zabbix->calls("trigger.get"), 1);
  // A problem on a trigger the service has not seen. It carries no updates, so no lookup of names
  // follows and the refresh adds three requests: 7 + 3 = 10, with trigger.get as the last one, at
  // index 9.
  zabbix->problems.push_back({"4020", "New", 3, 0, false, false, 0, "0", "23999", "0", 0});
  zabbix->manualClose["23999"] = true;
  finish(service.refresh());
  ASSERT_EQ(zabbix->requests.size(), 10u);
  EXPECT_EQ(Json::parse(zabbix->requests[9].body)["params"]["triggerids"], Json({"23999"}));
  // The begin and the end come from two separate calls, which works because problems() refers to
  // the same list each time, with no refresh in between.
  const auto added = std::find_if(service.problems().begin(), service.problems().end(),
                                  [](const ZabbixProblem& p) { return p.eventid == "4020"; });
  ASSERT_NE(added, service.problems().end());
  EXPECT_TRUE(added->manualClose);
}

// Every version asked in its own words: where the token goes, how event.get
// spells the acknowledges, whether suppress is offered. 7.0 and later refuse
// any parameter they do not know, so a word out of place would show as a
// refusal here; none may happen.
TEST_F(ZabbixTest, EveryVersionIsAskedInItsOwnWords) {
  const std::string token = sim.credentials().zabbixApiToken;
  // What differs between the versions: up to 6.2 the token travels in the body, from 6.4 in the
  // header; suppress is offered from 6.2 on; event.get takes the new spelling from 7.0 on.
  struct Case {
    std::string version;
    bool inBody;
    bool suppress;
    const char* acknowledges;  // event.get's parameter
  } cases[] = {
      {"6.0.14", true, false, "select_acknowledges"}, {"6.2.9", true, true, "select_acknowledges"},
      {"6.4.0", false, true, "select_acknowledges"},  {"7.0.22", false, true, "selectAcknowledges"},
      {"7.2.0", false, true, "selectAcknowledges"},   {"7.4.16", false, true, "selectAcknowledges"},
      {"8.0.0", false, true, "selectAcknowledges"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // The actions at the end of each round acknowledge and suppress problems on the server, so the
    // next version starts from the original scenario, with the request list and the refusal
    // counter cleared as well.
    zabbix->resetScenario();
    zabbix->version = c.version;
    zabbix->requests.clear();
    zabbix->refused = 0;
    // A new service for each version: an old one would still remember the version it has been
    // talking to.
    ZabbixService service(settings, timing);
    finish(service.refresh());
    ASSERT_TRUE(service.connected()) << service.error().value_or("");
    EXPECT_EQ(service.problems().size(), 6u);
    EXPECT_EQ(service.apiVersion(), c.version);
    EXPECT_EQ(service.suppressSupported(), c.suppress);
    // The version, two problem.get, trigger.get, event.get for the users' names.
    ASSERT_EQ(zabbix->requests.size(), 5u);
    EXPECT_EQ(Json::parse(zabbix->requests[0].body).contains("auth"), false);
    for (std::size_t i = 1; i < 5; ++i) {
      const auto& r = zabbix->requests[i];
      const std::string body = r.body;
      // The search text fixes the place of the token too: right after params and before id.
      // Together with the header count below it shows that the token went exactly one way, never
      // both and never neither.
      EXPECT_EQ(body.find(R"(},"auth":")" + token + R"(","id":1})") != std::string::npos, c.inBody)
          << body;
      EXPECT_EQ(r.headers.count("authorization"), c.inBody ? 0u : 1u);
    }
    const Json names = Json::parse(zabbix->requests[4].body);
    ASSERT_EQ(names["method"], "event.get");
    EXPECT_TRUE(names["params"].contains(c.acknowledges)) << names.dump();

    // Who acknowledged, named; the actions the page offers.
    const auto lag = std::find_if(service.problems().begin(), service.problems().end(),
                                  [](const ZabbixProblem& p) { return p.eventid == "4013"; });
    ASSERT_NE(lag, service.problems().end());
    // The label is computed for a moment 12 minutes after the acknowledgement, not for the
    // present, so the "12m" does not depend on how long the test runs.
    EXPECT_EQ(home::acknowledgedLabel(*lag, lag->acknowledges[0].clock + 12min), "mira.k · 12m");
    std::vector<std::string> labels;
    for (const auto& a : home::problemActions(service.problems()[0], service.suppressSupported()))
      labels.push_back(a.label);
    // No closing action is among them: problem 4016, the first in the list, sits on a trigger that
    // does not allow manual closing.
    const std::vector<std::string> offered =
        c.suppress ? std::vector<std::string>{"Ack", "Suppress 1h", "Suppress 8h"}
                   : std::vector<std::string>{"Ack"};
    EXPECT_EQ(labels, offered);

    // Steady: two requests a poll.
    finish(service.refresh());
    // The five requests of the first refresh and two more. The version, the triggers and the
    // users' names are all remembered.
    EXPECT_EQ(zabbix->requests.size(), 7u);

    // The operator's actions, each as this version takes it.
    const std::string first = service.problems()[0].eventid;
    EXPECT_EQ(finish(service.acknowledge(first, ZabbixService::kActionAcknowledge, std::nullopt,
                                         "Looking into it"))
                  .error.value_or(""),
              "");
    if (c.suppress) {
      EXPECT_EQ(finish(service.acknowledge(first, ZabbixService::kActionSuppress,
                                           Clock::now() + std::chrono::hours(8)))
                    .error.value_or(""),
                "");
      EXPECT_EQ(
          finish(service.acknowledge(first, ZabbixService::kActionUnsuppress)).error.value_or(""),
          "");
    }
    EXPECT_TRUE(service.connected()) << service.error().value_or("");
    // The wall's own acknowledgement names the token's user.
    EXPECT_EQ(home::acknowledgedLabel(service.problems()[0], Clock::now()).rfind("Admin · ", 0),
              0u);
    // Counted by the simulator over the whole round, so a refusal the service might have recovered
    // from by itself would show here too.
    EXPECT_EQ(zabbix->refused, 0);
  }
}

// From 7.0 a parameter the server does not know, or one 7.2 removed, is
// refused in so many words; before 7.0 it is ignored.
TEST_F(ZabbixTest, TheSimulatorChecksParametersAsEachVersionDoes) {
  // Checks the simulator rather than the service, as the other tests draw conclusions from what it
  // refuses. From event.get one can read the change of spelling: 7.0.22 takes the old word alone
  // but not both together, and 7.2.0 no longer takes the old one at all.
  struct Case {
    const char* version;
    const char* method;
    Json params;
    std::string refusal;  // "" for a result
  } cases[] = {
      {"6.0.14", "problem.get", {{"output", "extend"}, {"selectNothing", "extend"}}, ""},
      {"7.0.22",
       "problem.get",
       {{"output", "extend"}, {"selectNothing", "extend"}},
       "Invalid parameter \"/\": unexpected parameter \"selectNothing\"."},
      {"7.0.22", "event.get", {{"select_acknowledges", "extend"}}, ""},
      {"7.0.22",
       "event.get",
       {{"select_acknowledges", "extend"}, {"selectAcknowledges", "extend"}},
       "Deprecated parameter \"/select_acknowledges\" cannot be used with "
       "\"/selectAcknowledges\"."},
      {"7.2.0",
       "event.get",
       {{"output", Json::array({"eventid"})}, {"select_acknowledges", "extend"}},
       "Invalid parameter \"/\": unexpected parameter \"select_acknowledges\"."},
      {"8.0.0",
       "event.get",
       {{"select_alerts", "extend"}},
       "Invalid parameter \"/\": unexpected parameter \"select_alerts\"."},
      {"8.0.0", "event.get", {{"selectAcknowledges", "extend"}}, ""},
      {"7.0.22",
       "event.acknowledge",
       {{"eventids", Json::array({"4014"})}, {"action", 2}, {"suppressUntil", 1}},
       "Invalid parameter \"/\": unexpected parameter \"suppressUntil\"."},
      // 7.0 does not check trigger.get's parameters.
      {"7.0.22", "trigger.get", {{"triggerids", Json::array({"23001"})}, {"selectNothing", 1}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.method + " " + c.params.dump());
    zabbix->version = c.version;
    // The call goes through a service so that the token is sent the way this version wants it;
    // what remains under test is the parameters alone. A new service per case asks for the version
    // anew.
    ZabbixService service(settings, timing);
    const auto out = finish(service.apiCall(c.method, c.params));
    // The service puts "Exception: " in front of the text from the server's data member. For a
    // case without a refusal the error must be absent, which value_or turns into the same empty
    // text.
    EXPECT_EQ(out.error.value_or(""), c.refusal.empty() ? "" : "Exception: " + c.refusal);
  }
}

// A lookup of the users' names that fails is asked again only after a
// back-off: meanwhile a poll makes its two requests, and the updates show
// the user's id.
TEST_F(ZabbixTest, AFailingNameLookupWaitsBeforeItIsAskedAgain) {
  // Only event.get fails; the other calls go on working. The service must therefore stay connected
  // and show the list, with the user's id in place of the name.
  zabbix->errors["event.get"] = {
      {"code", -32500}, {"message", "Application error."}, {"data", "Temporarily unavailable."}};
  ZabbixService service(settings, timing);
  // Shortened so that the test can wait for the end of the back-off.
  service.nameLookupRetry = 1s;
  // Looks the problem up again on each call and returns a copy, since a refresh may replace the
  // list.
  const auto lagOf = [&] {
    for (const auto& p : service.problems())
      if (p.eventid == "4013") return p;
    return ZabbixProblem{};
  };
  finish(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  const auto failedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(zabbix->calls("event.get"), 1);
  EXPECT_EQ(home::userLabel(lagOf().acknowledges[0]), "user 3");

  const std::size_t before = zabbix->requests.size();
  finish(service.refresh());
  finish(service.refresh());
  // Bounded by the time that passed: a very slow machine may reach the retry.
  if (std::chrono::steady_clock::now() - failedAt < service.nameLookupRetry) {
    EXPECT_EQ(zabbix->calls("event.get"), 1);
    // Two polls of two problem.get each, with no event.get between them.
    EXPECT_EQ(zabbix->requests.size(), before + 4);
  }

  // Once the server answers again, the names come at the next lookup.
  zabbix->errors.clear();
  // The condition itself refreshes, so this polls until the back-off has run out and one poll asks
  // for the names again. How many polls that takes is left open.
  EXPECT_TRUE(test::runLoopUntil(
      [&] {
        finish(service.refresh());
        return lagOf().acknowledges[0].user == "mira.k";
      },
      30s));
  const std::size_t after = zabbix->requests.size();
  finish(service.refresh());
  // With the names known the lookup is over, and a poll is back to its two requests.
  EXPECT_EQ(zabbix->requests.size(), after + 2);
}

// A server upgraded or replaced under a running program: the refused token
// makes the next call ask for the version again.
TEST_F(ZabbixTest, VersionIsAskedAgainAfterARefusedToken) {
  zabbix->version = "6.0.14";
  ZabbixService service(settings, timing);
  finish(service.refresh());
  ASSERT_TRUE(service.connected());
  ASSERT_EQ(service.problems().size(), 6u);

  // Both directions of a change. The service begins with the body token of 6.0 and meets 7.2,
  // which refuses it; having learnt 7.2 it uses the header and meets 6.0 again, which does not
  // read it. In each step the first refresh fails and the second succeeds.
  struct Step {
    const char* version;
    std::string refusal;
  } steps[] = {
      // 7.2 refuses the body member; 6.0 ignores the header.
      {"7.2.0", "Exception: Invalid parameter \"/\": unexpected parameter \"auth\"."},
      {"6.0.14", "Exception: Not authorized."},
  };
  for (const auto& step : steps) {
    zabbix->version = step.version;
    finish(service.refresh());
    EXPECT_FALSE(service.connected()) << step.version;
    EXPECT_EQ(service.error().value_or(""), step.refusal);
    // The refusal has made the service forget the version; the last good list stays in place all
    // the same.
    EXPECT_FALSE(service.apiVersion());
    EXPECT_EQ(service.problems().size(), 6u);
    // Counted after the failed refresh, so the one more request expected below belongs to the
    // refresh that recovers.
    const int asked = zabbix->calls("apiinfo.version");
    finish(service.refresh());
    EXPECT_TRUE(service.connected()) << step.version << ": " << service.error().value_or("");
    EXPECT_EQ(service.apiVersion(), step.version);
    EXPECT_EQ(zabbix->calls("apiinfo.version"), asked + 1);
  }
}

// Closing answers at once; the server resolves the problem a few seconds
// later. Meanwhile the problem stays off the list, and comes back only if
// the server still has it open after the grace time.
TEST_F(ZabbixTest, ClosedProblemLeavesTheListAndStaysGone) {
  zabbix->settleDelay = 10s;  // this server never gets to it
  ZabbixService service(settings, timing);
  // The waits of 700 ms in this test are chosen to outlast this grace time.
  service.closeGrace = 600ms;
  auto has = [&](const std::string& id) {
    for (const auto& p : service.problems())
      if (p.eventid == id) return true;
    return false;
  };
  finish(service.refresh());
  ASSERT_TRUE(has("4011"));
  auto closed = finish(service.acknowledge("4011", ZabbixService::kActionClose));
  ASSERT_FALSE(closed.error) << *closed.error;
  EXPECT_TRUE(zabbix->find("4011")->open());  // the server still lists it
  EXPECT_FALSE(has("4011"));
  // The server still sends 4011 in this answer; it is the service that holds the row back while
  // the grace time runs.
  finish(service.refresh());
  EXPECT_FALSE(has("4011"));
  EXPECT_EQ(service.problems().size(), 5u);
  test::runLoopFor(700ms);
  finish(service.refresh());
  EXPECT_TRUE(has("4011")) << "still open on the server: it comes back";

  // A server that resolves it within the grace time: gone for good.
  zabbix->settleDelay = 200ms;
  finish(service.acknowledge("4012", ZabbixService::kActionClose));
  EXPECT_FALSE(has("4012"));
  // Longer than both the server's 200 ms and the grace time of 600 ms. When 4012 is absent from
  // the next refresh, that is the server's answer and no longer the service holding it back.
  test::runLoopFor(700ms);
  EXPECT_FALSE(zabbix->find("4012")->open());
  finish(service.refresh());
  EXPECT_FALSE(has("4012"));
  // Of the six, 4011 has come back and 4012 is gone.
  EXPECT_EQ(service.problems().size(), 5u);
  EXPECT_TRUE(service.connected());
}

// Thousands of open problems, the oldest the one Disaster: every one counts
// and colours, the list holds the 20 most urgent with the Disaster first, and
// a steady poll is two requests. A burst of recoveries leaves exactly what
// the server still has.
TEST_F(ZabbixTest, EveryOpenProblemCountsAtScale) {
  zabbix->bulkScenario(5000);
  // The expected numbers are counted from the simulator's own rows, so the test does not repeat
  // how many problems the scenario puts in maintenance. A bool adds 0 or 1.
  int open = 0, active = 0;
  for (const auto& p : zabbix->problems) {
    open += p.open();
    active += p.open() && !p.suppressedAny();
  }
  // Thousands of rows take the in-process server longer than the time-out
  // the other tests use; this one is about counting, not waiting.
  timing.zabbixTimeout = 120s;
  ZabbixService service(settings, timing);
  // Waits longer than the request's own time-out, so that a slow server is reported as the
  // service's error and not as a task that did not end.
  finish(service.refresh(), timing.zabbixTimeout + 5s);
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  EXPECT_EQ(service.totalProblems(), 5000);
  EXPECT_EQ(service.activeProblems(), active);
  EXPECT_LT(active, open) << "the scenario holds problems in maintenance";
  EXPECT_EQ(service.maxSeverity(), 5) << "the oldest problem is the Disaster";
  ASSERT_EQ(service.problems().size(), ZabbixService::kListed);
  // The scenario holds its problems oldest first, so its front is the Disaster. A list taken from
  // the newest rows alone would miss it.
  EXPECT_EQ(service.problems().front().eventid, zabbix->problems.front().eventid);
  EXPECT_EQ(service.problems().front().severity, 5);
  for (std::size_t i = 1; i < service.problems().size(); ++i) {
    const auto& p = service.problems()[i];
    EXPECT_FALSE(p.suppressed) << "a suppressed one listed before active ones";
    // Compares each row with the one before it: the later row must not be more urgent. Rows of
    // equal urgency pass.
    EXPECT_FALSE(ZabbixService::moreUrgent(p, service.problems()[i - 1])) << i;
  }
  // Then every High, newest first.
  EXPECT_EQ(service.problems()[1].severity, 4);

  const std::size_t before = zabbix->requests.size();
  finish(service.refresh(), timing.zabbixTimeout + 5s);
  EXPECT_EQ(zabbix->requests.size() - before, 2u) << "steady state: two requests a poll";

  // The burst: the 22 newest recover at once (resolved rows must not hide
  // the older open ones).
  int burst = 22;
  // Walks from the back, where the newest problems are. 22 is more than the 20 rows the list
  // holds, so a service that picked its rows before dropping the resolved ones would come out
  // empty.
  for (auto it = zabbix->problems.rbegin(); burst > 0; ++it, --burst) {
    it->rEventid = "1";
    // g_get_real_time() counts microseconds, while the server's clocks are whole seconds.
    it->rClock = g_get_real_time() / G_USEC_PER_SEC;
  }
  finish(service.refresh(), timing.zabbixTimeout + 5s);
  // 5000 - 22 = 4978 remain open, and the list is full again from the older ones.
  EXPECT_EQ(service.totalProblems(), 5000 - 22);
  ASSERT_EQ(service.problems().size(), ZabbixService::kListed);
  for (const auto& p : service.problems()) EXPECT_TRUE(zabbix->find(p.eventid)->open());

  // And a server with only the three oldest left lists exactly those.
  for (std::size_t i = 3; i < zabbix->problems.size(); ++i) zabbix->problems[i].rEventid = "1";
  finish(service.refresh(), timing.zabbixTimeout + 5s);
  EXPECT_EQ(service.totalProblems(), 3);
  EXPECT_EQ(service.problems().size(), 3u);
  EXPECT_EQ(service.maxSeverity(), 5);
}

// Suppressed problems, by hand or by a maintenance period, stay listed but
// never make the summary more alarming; maintenance is told apart.
TEST_F(ZabbixTest, SuppressedProblemsAreListedButNotAlarming) {
  // The first problem is suppressed by its own flag. The second gets a maintenance id below
  // instead, the other way in which the server reports a problem as suppressed.
  zabbix->problems = {
      {"10", "Disaster by hand", 5, 0, false, true, 0, "0", "1", "0", 0},
      {"11", "High in maintenance", 4, 0, false, false, 0, "0", "2", "0", 0},
      {"12", "Warning", 2, 0, false, false, 0, "0", "3", "0", 0},
  };
  zabbix->problems[1].maintenanceid = "5";
  ZabbixService service(settings, timing);
  finish(service.refresh());
  ASSERT_EQ(service.problems().size(), 3u);
  EXPECT_EQ(service.totalProblems(), 3);
  EXPECT_EQ(service.activeProblems(), 1);
  // The severity of the Warning. The suppressed 5 and 4 are both left out, which is also why no
  // critical problem is counted.
  EXPECT_EQ(service.maxSeverity(), 2);
  EXPECT_EQ(service.criticalProblems(), 0);
  const auto& p = service.problems();
  // The active Warning first; then the suppressed, the most severe first.
  EXPECT_EQ(p[0].name, "Warning");
  EXPECT_FALSE(p[0].suppressed || p[0].inMaintenance);
  EXPECT_TRUE(p[1].suppressed && !p[1].inMaintenance);
  EXPECT_TRUE(p[2].suppressed && p[2].inMaintenance);

  // Only suppressed problems: nothing alarming at all.
  zabbix->problems[2].rEventid = "99";
  finish(service.refresh());
  EXPECT_EQ(service.totalProblems(), 2);
  EXPECT_EQ(service.activeProblems(), 0);
  EXPECT_EQ(service.maxSeverity(), 0);
}

// The server applies suppress and unsuppress through its task queue: the
// confirmed state shows at once and holds through the delay; after the
// grace time the server's own answer wins again.
TEST_F(ZabbixTest, SuppressAndUnsuppressShowAtOnceThroughTheServersDelay) {
  zabbix->settleDelay = 10s;  // this server never gets to it
  ZabbixService service(settings, timing);
  // Shortened so that the 700 ms waits below pass it, while the server's delay of 10 s stays far
  // out of reach.
  service.suppressGrace = 600ms;
  // An id that is not listed fails the test here. Otherwise a problem that had vanished would pass
  // as one that is not suppressed.
  auto state = [&](const std::string& id) {
    for (const auto& p : service.problems())
      if (p.eventid == id) return p.suppressed;
    ADD_FAILURE() << id << " not listed";
    return false;
  };
  finish(service.refresh());
  ASSERT_FALSE(state("4015"));
  ASSERT_EQ(service.activeProblems(), 5);
  int notified = 0;
  // Added after the first refresh, so the count starts with the changes that the suppress action
  // makes.
  service.addListener([&] { ++notified; });

  finish(service.acknowledge("4015", ZabbixService::kActionSuppress, Clock::now() + 1h));
  EXPECT_FALSE(zabbix->find("4015")->suppressed);  // not yet on the server
  EXPECT_TRUE(state("4015"));
  EXPECT_EQ(service.activeProblems(), 4);
  // At least one: the action changes the row, and the refresh that follows it may report a change
  // of its own.
  EXPECT_GE(notified, 1);
  finish(service.refresh());
  EXPECT_TRUE(state("4015")) << "kept through the server's delay";
  test::runLoopFor(700ms);
  finish(service.refresh());
  EXPECT_FALSE(state("4015")) << "after the grace time the server wins";
  EXPECT_EQ(service.activeProblems(), 5);

  // Unsuppress the same way.
  finish(service.acknowledge("4011", ZabbixService::kActionUnsuppress));
  EXPECT_FALSE(state("4011"));
  EXPECT_EQ(service.activeProblems(), 6);
  finish(service.refresh());
  EXPECT_FALSE(state("4011"));

  // A server that applies it within the grace time: it stays so.
  zabbix->settleDelay = 100ms;
  finish(service.acknowledge("4014", ZabbixService::kActionSuppress, Clock::now() + 1h));
  // Past the grace time: from here on the state shown is the server's, which has applied the
  // suppression after 100 ms.
  test::runLoopFor(700ms);
  finish(service.refresh());
  EXPECT_TRUE(state("4014"));
}

// A web server in front of 6.4 and 7.0 may drop the Authorization header:
// the token then goes in the body (logged once). 7.2 takes no body token:
// the service says what may be wrong.
TEST_F(ZabbixTest, AHeaderDroppedOnTheWayFallsBackToTheBody) {
  // The simulator now behaves as if the Authorization header had not been sent; a token in the
  // body still reaches it.
  sim.setFault(sim::Backend::Zabbix, sim::Fault::StripAuthHeader);
  for (const char* version : {"6.4.0", "7.0.5"}) {
    zabbix->version = version;
    zabbix->requests.clear();
    logs.lines.clear();
    ZabbixService service(settings, timing);
    finish(service.refresh());
    ASSERT_TRUE(service.connected()) << version << ": " << service.error().value_or("");
    EXPECT_EQ(service.problems().size(), 6u);
    finish(service.refresh());
    // Two refreshes have run by now, so a line for every refused or repeated call would count
    // higher than one.
    EXPECT_EQ(logs.count("ZabbixService: "), 1) << version << logs.all();
    expectNoSecret(logs.all());
    // After the one refusal every call carries the token in the body.
    EXPECT_EQ(zabbix->calls("problem.get"), 5) << version;
    const Json last = Json::parse(zabbix->requests.back().body);
    EXPECT_EQ(last["auth"], sim.credentials().zabbixApiToken) << version;
    EXPECT_FALSE(service.authHint());
  }

  // The same lost header, but 7.2 accepts no token in the body, so there is nothing to fall back
  // to and the refusal stands, with the hint beside it.
  zabbix->version = "7.2.0";
  ZabbixService modern(settings, timing);
  finish(modern.refresh());
  EXPECT_FALSE(modern.connected());
  EXPECT_EQ(modern.error().value_or(""), "Exception: Not authorized.");
  // Both causes answer alike: the token is named first, the web server second.
  const std::string hint =
      "Zabbix did not accept the API token (zabbixApiToken): it may be wrong, expired or "
      "disabled. Otherwise the web server in front of Zabbix may be dropping the Authorization "
      "header.";
  EXPECT_EQ(modern.authHint().value_or(""), hint);
  {
    // The other cause: the header arrives, but the token is unknown. The error and the hint are
    // the same as before because the server's answer does not tell the two cases apart.
    sim.setFault(sim::Backend::Zabbix, sim::Fault::None);
    // A copy, so that the shared settings keep the good token for what follows.
    AppSettings wrong = settings;
    wrong.zabbixApiToken = std::string(64, 'f');
    ZabbixService unknownToken(wrong, timing);
    finish(unknownToken.refresh());
    EXPECT_EQ(unknownToken.error().value_or(""), "Exception: Not authorized.");
    EXPECT_EQ(unknownToken.authHint().value_or(""), hint);
    // Back to the lost header, as the service above is refreshed again below.
    sim.setFault(sim::Backend::Zabbix, sim::Fault::StripAuthHeader);
  }
  // The hint goes with the refusal it explains.
  zabbix->rawAnswer = "<html>502</html>";
  finish(modern.refresh());
  EXPECT_FALSE(modern.connected());
  // The answer is no longer a refusal of the token but a text that is not JSON, so the advice
  // about tokens would mislead. It returns with the next refusal and goes for good once a refresh
  // succeeds.
  EXPECT_FALSE(modern.authHint());
  zabbix->rawAnswer.reset();
  finish(modern.refresh());
  EXPECT_TRUE(modern.authHint());
  sim.setFault(sim::Backend::Zabbix, sim::Fault::None);
  finish(modern.refresh());
  EXPECT_TRUE(modern.connected());
  EXPECT_FALSE(modern.authHint());

  // A token the server does not know is refused in the body too: no fallback.
  zabbix->version = "7.0.5";
  // The header gets through here and the version would allow a body token, so the service can try
  // both ways. Both are refused, and the server's error is shown without the hint.
  settings.zabbixApiToken = std::string(64, 'e');
  ZabbixService wrong(settings, timing);
  finish(wrong.refresh());
  EXPECT_EQ(wrong.error().value_or(""), "Exception: Not authorized.");
  EXPECT_FALSE(wrong.authHint());
}

// Token errors read as the server words them; the simulator answers as each
// version does.
TEST_F(ZabbixTest, TokenErrorsAndVersionAnswers) {
  const std::string good = settings.zabbixApiToken;
  struct Case {
    const char* what;
    std::string token;
    std::string error;
  } cases[] = {
      {"unknown", std::string(64, '0'), "Exception: Not authorized."},
      {"expired", std::string(64, '1'), "Exception: API token expired."},
      {"not a token", "short", "Exception: Session terminated, re-login, please."},
  };
  // Makes sure that the made-up unknown token is not by chance the valid one.
  ASSERT_NE(good, std::string(64, '0'));
  zabbix->expiredTokens.insert(std::string(64, '1'));
  for (const auto& c : cases) {
    settings.zabbixApiToken = c.token;
    ZabbixService service(settings, timing);
    finish(service.refresh());
    EXPECT_EQ(service.error().value_or(""), c.error) << c.what;
  }
  // The helper below sends the good token, and the settings go back to it as well.
  settings.zabbixApiToken = good;

  // A bare client, because these are requests that ZabbixService does not make: apiinfo.version
  // with a token, and a problem.get sorted by clock.
  net::HttpClient client;
  auto call = [&](const Json& body, bool header) {
    net::HttpRequest r;
    r.method = "POST";
    r.url = settings.zabbixBaseUrl + "/api_jsonrpc.php";
    r.headers = {{"Content-Type", "application/json"}};
    if (header) r.headers.emplace_back("Authorization", "Bearer " + good);
    r.body = body.dump();
    return Json::parse(finish(client.send(std::move(r))).value->body);
  };
  const Json version = {
      {"jsonrpc", "2.0"}, {"method", "apiinfo.version"}, {"params", Json::object()}, {"id", 1}};
  // The same request under two versions: 6.4 answers it in spite of the header, 7.0 refuses it.
  for (const auto& [v, refused] :
       std::vector<std::pair<std::string, bool>>{{"6.4.0", false}, {"7.0.0", true}}) {
    zabbix->version = v;
    const Json answer = call(version, true);
    EXPECT_EQ(answer.contains("error"), refused) << v << answer.dump();
    if (refused) {
      EXPECT_EQ(answer["error"]["data"],
                "The \"apiinfo.version\" method must be called without authorization header.");
    }
  }
  // The simulator is still at 7.0.0 from the loop above. The refusal shows why the service sorts
  // its queries by eventid.
  const Json sorted = call(Json{{"jsonrpc", "2.0"},
                                {"method", "problem.get"},
                                {"params", {{"sortfield", "clock"}}},
                                {"id", 1}},
                           true);
  EXPECT_EQ(sorted["error"]["code"], -32500);
  EXPECT_EQ(sorted["error"]["data"], "Sorting by field \"clock\" not allowed.");
}

TEST_F(ZabbixTest, EmptyResultMakesNoTriggerCall) {
  zabbix->problems.clear();
  ZabbixService service(settings, timing);
  finish(service.refresh());
  EXPECT_TRUE(service.connected());
  EXPECT_TRUE(service.problems().empty());
  EXPECT_EQ(service.maxSeverity(), 0);
  EXPECT_EQ(service.criticalProblems(), 0);
  // The first problem.get returned no ids, so neither the query for the details nor the one for
  // the triggers has anything to ask about.
  EXPECT_EQ(zabbix->calls("problem.get"), 1);
  EXPECT_EQ(zabbix->calls("trigger.get"), 0);
}

// The same members in several JSON forms: numbers as texts, plain numbers, texts that are no
// number, and members left out. The canned answer serves both problem.get calls, and each member
// has to be read by a rule of its own without the list failing as a whole.
TEST_F(ZabbixTest, ProblemMembersAreReadByTheirTextForms) {
  zabbix->results["problem.get"] = Json::parse(R"([
    {"eventid":"1","name":"a","severity":"abc","acknowledged":"1","suppressed":"1","object":"0","objectid":"7"},
    {"eventid":"2","name":"b","severity":4,"clock":"60","acknowledged":1,"suppressed":1,"object":"0","objectid":7},
    {"eventid":"3","name":"c","severity":"9","clock":120,"acknowledged":"0","suppressed":"0","object":"4","objectid":"8"},
    {"eventid":"4","name":"d","severity":"2.0","clock":"x","object":0,"objectid":"9","r_eventid":0},
    {"eventid":"5","name":"resolved","severity":"5","object":"0","objectid":"10","r_eventid":"12"},
    {"eventid":"6","name":"resolved too","severity":"5","object":"0","objectid":"11","r_eventid":13}
  ])");
  zabbix->results["trigger.get"] = Json::parse(
      R"([{"triggerid":"7","manual_close":"1"},{"triggerid":8,"manual_close":1},{"triggerid":"9","manual_close":"0"}])");
  ZabbixService service(settings, timing);
  finish(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  // In event order here: the list's own order is the urgency's.
  auto p = service.problems();
  std::sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.eventid < b.eventid; });
  // Six rows arrive and two are dropped: an r_eventid of "12" or 13 marks them as resolved. The 0
  // in row 4 means that it is still open.
  ASSERT_EQ(p.size(), 4u);
  // "abc" is no number and reads as 0, the lowest severity.
  EXPECT_EQ(p[0].severity, 0);
  // No clock was sent, so the time stays at the epoch; its age is then thousands of days, which is
  // why the text ends in "d".
  EXPECT_EQ(p[0].clock, Clock::time_point{});
  EXPECT_TRUE(ui::ago(p[0].clock).ends_with("d"));
  EXPECT_TRUE(p[0].acknowledged && p[0].suppressed);
  EXPECT_TRUE(p[0].manualClose);
  EXPECT_EQ(p[1].severity, 4);
  EXPECT_EQ(p[1].clock, Clock::from_time_t(60));
  EXPECT_FALSE(p[1].acknowledged || p[1].suppressed);  // the number 1 is not "1"
  // The objectid is the number 7 here and the text "7" in the first row; both find the same
  // trigger.
  EXPECT_TRUE(p[1].manualClose);
  EXPECT_EQ(p[2].severity, 9);  // kept as sent
  EXPECT_EQ(p[2].clock, Clock::from_time_t(120));
  // Not from a trigger: sends no id, yet its objectid is looked up.
  EXPECT_TRUE(p[2].manualClose);
  // "2.0" is not taken as a whole number and falls back to 0, as "abc" does.
  EXPECT_EQ(p[3].severity, 0);
  EXPECT_FALSE(p[3].manualClose);
  // Resolved ones are neither listed, counted nor asked about.
  EXPECT_EQ(service.maxSeverity(), 9);
  // The severities 4 and 9. The other two rows have severity 0.
  EXPECT_EQ(service.criticalProblems(), 2);
  const Json sent = Json::parse(zabbix->requests[3].body);
  // Rows 1 and 2 share trigger 7, which is asked for once. Row 3 is left out because its object is
  // "4" and not "0". Row 4, with the number 0, counts as a trigger's problem.
  EXPECT_EQ(sent["params"]["triggerids"], Json::parse(R"(["7","9"])"));
}

TEST_F(ZabbixTest, FailuresKeepTheListAndSetTheError) {
  ZabbixService service(settings, timing);
  finish(service.refresh());
  ASSERT_EQ(service.problems().size(), 6u);

  // A new service meets the failure when it asks for the version; one that
  // knows it already meets it in the problem list's calls.
  const std::string unknown = "Zabbix API version unknown: ";
  // Each case is met twice: by a new service, which stumbles at the first call the failure
  // touches, and by one that already holds a list. Where the failure hits every call, the new
  // service reports that the version is unknown, so the two texts differ.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // of a new service
    std::string known;  // of a service that knows the version (empty: the same)
  } cases[] = {
      {"wrong token", [&] { settings.zabbixApiToken = std::string(64, 'f'); },
       "Exception: Not authorized.", ""},
      {"error with data",
       [&] { zabbix->rawAnswer = R"({"error":{"code":1,"message":"M","data":"D"}})"; },
       "Exception: " + unknown + "D", "Exception: D"},
      {"error with null data",
       [&] { zabbix->rawAnswer = R"({"error":{"code":1,"message":"Boom.","data":null}})"; },
       "Exception: " + unknown + "Boom.", "Exception: Boom."},
      {"not JSON, any status",
       [&] {
         // Status and body are set apart to show that the body decides: the error speaks of the
         // JSON and not of the 502.
         zabbix->rawAnswer = "<html>502</html>";
         zabbix->rawStatus = 502;
       },
       unknown + "Invalid JSON (syntax error at byte 1)", "Invalid JSON (syntax error at byte 1)"},
      {"not an object", [&] { zabbix->rawAnswer = "[1]"; },
       unknown + "'response' must be an object, got array",
       "'response' must be an object, got array"},
      {"version not a text", [&] { zabbix->results["apiinfo.version"] = 6; },
       "Exception: " + unknown + "the server answered 6", ""},
      {"version not a version", [&] { zabbix->results["apiinfo.version"] = "latest"; },
       "Exception: " + unknown + "the server answered \"latest\"", ""},
      {"result not an array", [&] { zabbix->results["problem.get"] = Json::object(); },
       "'result' must be an array, got object", ""},
      {"trigger result not an array", [&] { zabbix->results["trigger.get"] = "x"; },
       "'result' must be an array, got string", ""},
      {"null eventid",
       [&] { zabbix->results["problem.get"] = Json::parse(R"([{"eventid":null,"name":"x"}])"); },
       "'eventid' must be a string, got null", ""},
      {"numeric name",
       [&] { zabbix->results["problem.get"] = Json::parse(R"([{"eventid":"1","name":5}])"); },
       "'name' must be a string, got 5", ""},
      {"time-out", [&] { zabbix->delay = kHang; }, unknown + "Timed out after 3 s",
       "Timed out after 3 s"},
  };
  for (auto& c : cases) {
    // Takes away what the previous case arranged, so that the cases do not add up.
    zabbix->rawAnswer.reset();
    zabbix->rawStatus = 200;
    zabbix->results.clear();
    zabbix->delay = 0ms;
    const std::string goodToken = settings.zabbixApiToken;
    c.arrange();
    ZabbixService failing(settings, timing);
    // Put back before the refresh. The failing service was built with the wrong token and keeps
    // it, while the following cases start from the good one.
    settings.zabbixApiToken = goodToken;
    finish(failing.refresh());
    EXPECT_FALSE(failing.connected()) << c.name;
    EXPECT_EQ(failing.error().value_or("<none>"), c.error) << c.name;

    // A service with a list keeps it. (One that knows every trigger does
    // not ask about them again.)
    if (std::string(c.name) != "wrong token" && !std::string(c.name).starts_with("version") &&
        !std::string(c.name).starts_with("trigger")) {
      // The skipped cases cannot reach this service: it was built with the good token, and it
      // already knows the version and the triggers.
      finish(service.refresh());
      EXPECT_FALSE(service.connected()) << c.name;
      EXPECT_EQ(service.error().value_or("<none>"), c.known.empty() ? c.error : c.known) << c.name;
      EXPECT_EQ(service.problems().size(), 6u) << c.name;
    }
  }
  // The next good refresh clears the error.
  zabbix->rawAnswer.reset();
  zabbix->results.clear();
  zabbix->delay = 0ms;
  finish(service.refresh());
  EXPECT_TRUE(service.connected());
  EXPECT_FALSE(service.error());
}

TEST_F(ZabbixTest, AServerThatStopsAnsweringStaysListedAndMarkedStale) {
  // Two simulators, so that each server has its own state and request list. Both accept the token
  // of the fixture's credentials, which is why one token serves for the two entries.
  sim::Simulator legacySim;
  auto* legacyZabbix = legacySim.module<sim::ZabbixSim>();
  legacyZabbix->settleDelay = 0ms;
  AppSettings two = settings;
  const std::string token = sim.credentials().zabbixApiToken;
  two.zabbixServers = {{"prod", sim.baseUrl(), token}, {"legacy", legacySim.baseUrl(), token}};
  ZabbixWall servers(two, timing);
  ASSERT_EQ(servers.size(), 2u);
  // References into the wall, which owns the services. They are valid as long as the wall is.
  ZabbixService& prod = *servers.find("prod");
  ZabbixService& legacy = *servers.find("legacy");
  EXPECT_EQ(servers.find("staging"), nullptr);
  auto wall = [&] { return servers.state(); };
  // Not asked yet is not unreachable.
  EXPECT_EQ(unreachableText(wall()), "");
  finish(prod.refresh());
  finish(legacy.refresh());
  auto both = wall();
  EXPECT_EQ(both.problems.size(), 12u);
  // Six problems are listed for each server but five counted: the suppressed one is shown and left
  // out of the numbers.
  EXPECT_EQ(both.perServer, "prod 5 · legacy 5");
  EXPECT_EQ(unreachableText(both), "");

  legacyZabbix->rawAnswer = "<html>502</html>";
  legacyZabbix->rawStatus = 502;
  finish(legacy.refresh());
  const std::size_t prodBefore = zabbix->requests.size();
  finish(prod.refresh());
  // The failing server costs the other nothing: a steady poll is two requests.
  EXPECT_EQ(zabbix->requests.size() - prodBefore, 2u);
  const auto down = wall();
  EXPECT_EQ(unreachableText(down), "1 of 2 servers unreachable");
  EXPECT_EQ(down.maxSeverity, 5);
  // The failed server's six rows are still there and still count towards the severity. What
  // changes is their stale mark, checked row by row below.
  EXPECT_EQ(down.problems.size(), 12u);
  for (const auto& p : down.problems) {
    EXPECT_EQ(p.stale, p.server == "legacy") << p.server << " " << p.problem.eventid;
    EXPECT_EQ(p.lastAnswer.has_value(), true);
  }

  legacyZabbix->rawAnswer.reset();
  legacyZabbix->rawStatus = 200;
  finish(legacy.refresh());
  EXPECT_EQ(unreachableText(wall()), "");

  // An action goes to its own server only.
  const std::size_t prodRequests = zabbix->requests.size();
  finish(legacy.acknowledge("4013", ZabbixService::kActionAcknowledge, std::nullopt, "On it"));
  EXPECT_EQ(legacyZabbix->calls("event.acknowledge"), 1);
  EXPECT_EQ(zabbix->calls("event.acknowledge"), 0);
  // Neither the action nor the refresh after it may reach the other server, although both have an
  // event 4013.
  EXPECT_EQ(zabbix->requests.size(), prodRequests);

  // The old keys: one server, named from its host.
  ZabbixWall one(settings, timing);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.name(0), "127.0.0.1");
}

// One simulator, two Zabbix servers: each reads the token where its version
// does, checks parameters as strictly, and keeps problems and tokens of its own.
TEST_F(ZabbixTest, ServersOfOneSimulatorEachAnswerInTheirOwnVersionsWords) {
  zabbix->setVersion("7.0.22");
  sim::ZabbixSim& legacy = sim.addZabbix("legacy", "6.0.14");
  legacy.legacyScenario();
  sim::ZabbixSim& prod = *zabbix;
  // If the servers shared a token or an address, the cases with another server's token would prove
  // nothing.
  ASSERT_NE(legacy.apiToken, prod.apiToken);
  ASSERT_NE(sim.baseUrlOf(legacy), sim.baseUrlOf(prod));

  net::HttpClient client;
  // The answer in short: the error's data, the version, or "result" (with
  // " acknowledges" when the first element carries them).
  auto ask = [&](const sim::ZabbixSim& server, Json body, const std::string& bearer) {
    net::HttpRequest r;
    r.method = "POST";
    r.url = sim.baseUrlOf(server) + "/api_jsonrpc.php";
    r.headers = {{"Content-Type", "application/json"}};
    if (!bearer.empty()) r.headers.emplace_back("Authorization", "Bearer " + bearer);
    body["jsonrpc"] = "2.0";
    body["id"] = 1;
    r.body = body.dump();
    const auto out = finish(client.send(std::move(r)));
    if (!out.value) return "no answer: " + out.error.value_or("");
    const Json answer = Json::parse(out.value->body);
    if (answer.contains("error")) return answer["error"]["data"].get<std::string>();
    const Json& result = answer["result"];
    if (result.is_string()) return result.get<std::string>();
    const bool acks = result.is_array() && !result.empty() && result[0].contains("acknowledges");
    return std::string("result") + (acks ? " acknowledges" : "");
  };
  const Json version = {{"method", "apiinfo.version"}, {"params", Json::object()}};
  const Json problems = {{"method", "problem.get"}, {"params", {{"output", {"eventid"}}}}};
  // Takes the body by value, so the shared bodies above stay without a token and can also be used
  // for the header cases.
  auto withAuth = [](Json body, const std::string& token) {
    body["auth"] = token;
    return body;
  };
  auto eventGet = [](const char* select) {
    return Json{{"method", "event.get"},
                {"params", {{"eventids", {"2207"}}, {select, {"userid", "username"}}}}};
  };
  const Json unknownParam = {{"method", "problem.get"}, {"params", {{"selectNothing", "extend"}}}};
  // 32 is the value that kActionSuppress puts into the action member; 6.0 does not know it yet.
  const Json suppress = {{"method", "event.acknowledge"},
                         {"params", {{"eventids", {"4013"}}, {"action", 32}}}};
  const std::string lt = legacy.apiToken, pt = prod.apiToken;
  // Holds a reference to the server to ask. The pairs of cases put the same question to both
  // versions: a token in the header, another server's token, an unknown parameter.
  struct Case {
    const char* what;
    sim::ZabbixSim& server;
    Json body;
    std::string bearer;
    std::string answer;
  } cases[] = {
      {"6.0: the version", legacy, version, lt, "6.0.14"},
      {"6.0: the body's token", legacy, withAuth(problems, lt), "", "result"},
      {"6.0: the header is not read", legacy, problems, lt, "Not authorized."},
      {"6.0: another server's token", legacy, withAuth(problems, pt), "", "Not authorized."},
      {"6.0: selectAcknowledges ignored", legacy, withAuth(eventGet("selectAcknowledges"), lt), "",
       "result"},
      {"6.0: select_acknowledges", legacy, withAuth(eventGet("select_acknowledges"), lt), "",
       "result acknowledges"},
      {"6.0: an unknown parameter ignored", legacy, withAuth(unknownParam, lt), "", "result"},
      {"6.0: no suppress", legacy, withAuth(suppress, lt), "",
       "Incorrect value for field \"action\": unexpected value \"32\"."},
      {"7.0: no header on the version", prod, version, pt,
       "The \"apiinfo.version\" method must be called without authorization header."},
      {"7.0: the header", prod, problems, pt, "result"},
      {"7.0: another server's token", prod, problems, lt, "Not authorized."},
      {"7.0: selectAcknowledges",
       prod,
       {{"method", "event.get"},
        {"params", {{"eventids", {"4013"}}, {"selectAcknowledges", {"userid"}}}}},
       pt,
       "result acknowledges"},
      {"7.0: an unknown parameter refused", prod, unknownParam, pt,
       "Invalid parameter \"/\": unexpected parameter \"selectNothing\"."},
  };
  for (auto& c : cases) EXPECT_EQ(ask(c.server, c.body, c.bearer), c.answer) << c.what;

  // Event ids are the servers' own: the same id, two problems.
  ASSERT_TRUE(prod.find("4013") && legacy.find("4013"));
  EXPECT_NE(prod.find("4013")->name, legacy.find("4013")->name);
  // Remembered because the acknowledgement below goes to the other server and must leave this
  // problem as it was.
  const bool prodAcknowledged = prod.find("4013")->acknowledged;
  EXPECT_EQ(ask(legacy,
                withAuth({{"method", "event.acknowledge"},
                          {"params", {{"eventids", {"4013"}}, {"action", 2}}}},
                         lt),
                ""),
            "result");
  EXPECT_TRUE(legacy.find("4013")->acknowledged);
  EXPECT_EQ(prod.find("4013")->acknowledged, prodAcknowledged);
  EXPECT_EQ(prod.calls("event.acknowledge"), 0);
  EXPECT_EQ(sim.zabbixServers(), (std::vector<sim::ZabbixSim*>{&prod, &legacy}));
  EXPECT_EQ(sim.zabbix("legacy"), &legacy);
  // A name must be unique, as it is the key by which zabbix() finds a server, and the version must
  // have the form of one.
  EXPECT_THROW(sim.addZabbix("legacy", "7.0"), std::invalid_argument);
  EXPECT_THROW(sim.addZabbix("staging", "seven"), std::invalid_argument);
}

// The settings the simulator writes name both servers, and the wall reads
// them; one server refusing or hanging leaves the other answering, and it
// answers again when its fault ends.
TEST_F(ZabbixTest, OneServersFaultLeavesTheOtherAnswering) {
  sim::ZabbixSim& legacy = sim.addZabbix("legacy", "6.0.14");
  legacy.legacyScenario();
  const std::string path = test::makeTempDir() + "/config.jsonc";
  sim.writeSettings(path);
  // Cleared so that the check below sees what this load logs and nothing from the fixture's own.
  logs.lines.clear();
  const AppSettings two = loadSettings(path);
  test::removeTree(path.substr(0, path.rfind('/')));
  EXPECT_FALSE(logs.contains("zabbix")) << logs.all();
  // With two servers the settings hold a list. The single address stays empty, so
  // zabbixServersOf() takes the entries from the list.
  EXPECT_TRUE(two.zabbixBaseUrl.empty());
  EXPECT_TRUE(two.zabbixServerFaults.empty());
  const auto servers = zabbixServersOf(two);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].name, "zabbix");
  EXPECT_EQ(servers[0].baseUrl, sim.baseUrlOf(*zabbix));
  EXPECT_EQ(servers[0].apiToken, zabbix->apiToken);
  EXPECT_EQ(servers[1].name, "legacy");
  EXPECT_EQ(servers[1].baseUrl, sim.baseUrlOf(legacy));
  EXPECT_EQ(servers[1].apiToken, legacy.apiToken);

  ZabbixWall wall(two, timing);
  ASSERT_EQ(wall.size(), 2u);
  ZabbixService& first = *wall.find("zabbix");
  ZabbixService& old = *wall.find("legacy");
  finish(first.refresh());
  finish(old.refresh());
  ASSERT_TRUE(first.connected() && old.connected());
  EXPECT_EQ(old.apiVersion(), "6.0.14");
  EXPECT_EQ(wall.state().perServer, "zabbix 5 · legacy 3");

  // Each case takes one server down and expects the other to answer meanwhile. The error is only
  // the beginning of the text, since the connection error may go on with details.
  struct Case {
    sim::ZabbixSim& down;
    sim::Fault fault;
    const char* error;
  } cases[] = {
      {legacy, sim::Fault::Refuse, "Could not connect"},
      {legacy, sim::Fault::Hang, "Timed out after 3 s"},
      // The first server's fault is the Zabbix back end's.
      {*zabbix, sim::Fault::Hang, "Timed out after 3 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.down.name() + " " + sim::nameOf(c.fault));
    // The address of the simulated server decides which service belongs to it and which is the one
    // that has to keep working.
    ZabbixService& down = &c.down == zabbix ? first : old;
    ZabbixService& up = &c.down == zabbix ? old : first;
    sim.setFault(c.down, c.fault);
    EXPECT_EQ(sim.fault(c.down), c.fault);
    // Started without waiting, so that with a hanging server this request is still open while the
    // other one is refreshed.
    const auto failing = start(down.refresh());
    // While the one fails, the other answers.
    finish(up.refresh());
    EXPECT_TRUE(up.connected()) << up.error().value_or("");
    EXPECT_TRUE(test::runLoopUntil([&] { return failing->done; }, 10s));
    EXPECT_FALSE(down.connected());
    EXPECT_EQ(down.error().value_or("").rfind(c.error, 0), 0u) << down.error().value_or("");
    EXPECT_EQ(unreachableText(wall.state()), "1 of 2 servers unreachable");

    // Without this the fault would last into the next case, whose healthy server may be the very
    // one that is down now.
    sim.setFault(c.down, sim::Fault::None);
    finish(down.refresh());
    EXPECT_TRUE(down.connected()) << down.error().value_or("");
    EXPECT_EQ(unreachableText(wall.state()), "");
  }
}

// sentrel-sim as the demo starts it: its settings name a 7.0 "prod" and a
// 6.0 "legacy", each answering as its version; one server's fault, given at
// the start, ends through the simulator's control.
TEST_F(ZabbixTest, TheDemoSimulatorServesAProdAndALegacyServer) {
  const std::string exe = std::string(SENTREL_BUILD_DIR) + "/tools/sentrel-sim";
  // Arguments that the program has to refuse, each with a part of the message it prints. A
  // duplicate name, a missing version, a bad form, two options that exclude each other and a fault
  // for a server that does not exist.
  struct Wrong {
    std::vector<std::string> args;
    const char* says;
  } wrong[] = {
      {{"--zabbix-servers", "prod=7.0,prod=6.0"}, "each once"},
      {{"--zabbix-servers", "prod"}, "expected NAME=X.Y"},
      {{"--zabbix-servers", "a,b=7.0=x"}, "expected NAME=X.Y"},
      {{"--zabbix-version", "6.0", "--zabbix-servers", "a=6.0"}, "not both"},
      {{"--demo", "--fault", "zabbix:staging=hang"}, "no such back end"},
  };
  for (const auto& w : wrong) {
    // GLib wants an array that ends in a null pointer. The entries point into exe and w.args,
    // which both live through the call.
    std::vector<const gchar*> argv{exe.c_str()};
    for (const auto& a : w.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    gchar* err = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                             G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &err, &status,
                             nullptr));
    // The program has to end by itself with exit status 2; being killed by a signal would not
    // pass.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << w.args[1];
    EXPECT_NE(std::string(err).find(w.says), std::string::npos) << err;
    g_free(err);
  }

  const std::string dir = test::makeTempDir();
  const std::string config = dir + "/config.jsonc";
  GError* error = nullptr;
  // This one keeps running while the test talks to it. Its stdout is a pipe, as the first line
  // tells when the settings file can be read and at which address the simulator answers.
  GSubprocess* process =
      g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, exe.c_str(), "--demo", "--config",
                       config.c_str(), "--fault", "zabbix:legacy=refuse", nullptr);
  ASSERT_TRUE(process) << (error ? error->message : "");
  // It says it listens once its settings are written.
  struct Line {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may run after the wait below has given up.
  auto line = std::make_shared<Line>();
  GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process));
  g_data_input_stream_read_line_async(
      out, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback gets a heap copy of the shared pointer, since a gpointer cannot hold one by
        // value, and deletes it when it is done. A null text means the output ended without a
        // line.
        auto* got = static_cast<std::shared_ptr<Line>*>(data);
        gchar* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                           nullptr, nullptr);
        (*got)->text = text ? text : "";
        (*got)->done = true;
        g_free(text);
        delete got;
      },
      new std::shared_ptr<Line>(line));
  EXPECT_TRUE(test::runLoopUntil([&] { return line->done; }, 20s));
  const std::string listening = "sentrel-sim: listening on ";
  // An ASSERT, because the rest of this line is used below as the address of the simulator's
  // control.
  ASSERT_EQ(line->text.rfind(listening, 0), 0u) << line->text;

  const AppSettings demo = loadSettings(config);
  const auto servers = zabbixServersOf(demo);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].name, "prod");
  EXPECT_EQ(servers[1].name, "legacy");
  ZabbixWall wall(demo, timing);
  ZabbixService& prod = *wall.find("prod");
  ZabbixService& legacy = *wall.find("legacy");
  finish(prod.refresh());
  finish(legacy.refresh());
  EXPECT_TRUE(prod.connected()) << prod.error().value_or("");
  EXPECT_EQ(prod.apiVersion(), "7.0.22");
  // The fault was given on the command line, so it is there from the first request, while the
  // other server answers normally.
  EXPECT_NE(legacy.error().value_or("").find("Could not connect"), std::string::npos)
      << legacy.error().value_or("");

  net::HttpClient client;
  net::HttpRequest control;
  // What follows the prefix in the line is the base address. The back end is named as on the
  // command line, with the kind and the server's name.
  control.url = line->text.substr(listening.size()) + "/sim/fault?backend=zabbix:legacy&fault=none";
  const auto ended = finish(client.send(std::move(control)));
  ASSERT_TRUE(ended.value) << ended.error.value_or("");
  EXPECT_EQ(ended.value->body, "zabbix:legacy=none");
  finish(legacy.refresh());
  EXPECT_TRUE(legacy.connected()) << legacy.error().value_or("");
  EXPECT_EQ(legacy.apiVersion(), "6.0.14");
  g_subprocess_send_signal(process, SIGTERM);
  // Waits for the process after the signal, so that it has ended before its settings directory is
  // removed.
  g_subprocess_wait(process, nullptr, nullptr);
  g_object_unref(out);
  g_object_unref(process);
  test::removeTree(dir);
}

// Each action is one event.acknowledge followed by a refresh, so the list is up to date when the
// task ends. With the settle delay of 0 the simulator has applied the action by then.
TEST_F(ZabbixTest, AcknowledgeSendsTheActionThenRefreshes) {
  ZabbixService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  auto ack = finish(service.acknowledge("4014", ZabbixService::kActionAcknowledge));
  ASSERT_FALSE(ack.error) << *ack.error;
  // Index 0 is the request for the version, which the service needs before it knows how to send
  // the token.
  EXPECT_EQ(zabbix->requests[1].body,
            R"({"jsonrpc":"2.0","method":"event.acknowledge","params":{"eventids":["4014"],)"
            R"("action":2},"id":1})");
  EXPECT_TRUE(zabbix->find("4014")->acknowledged);
  EXPECT_EQ(zabbix->polls(), 1);
  EXPECT_EQ(notified, 1);
  bool seen = false;
  for (const auto& p : service.problems())
    if (p.eventid == "4014") seen = p.acknowledged;
  EXPECT_TRUE(seen);

  // Suppress: whole seconds, rounded down.
  GDateTime* noon = g_date_time_new_local(2031, 6, 2, 12, 0, 0.9);
  const auto at = Clock::time_point(std::chrono::microseconds(g_date_time_to_unix(noon) * 1000000 +
                                                              g_date_time_get_microsecond(noon)));
  const std::int64_t oneOClock = g_date_time_to_unix(noon) + 3600;
  g_date_time_unref(noon);
  finish(service.acknowledge("4014", ZabbixService::kActionSuppress, at + 1h));
  Json sent;
  // Keeps the last match, as the earlier acknowledgement is in the list too.
  for (const auto& r : zabbix->requests)
    if (Json::parse(r.body)["method"] == "event.acknowledge") sent = Json::parse(r.body);
  EXPECT_EQ(sent["method"], "event.acknowledge");
  EXPECT_EQ(sent["params"].dump(), R"({"eventids":["4014"],"action":32,"suppress_until":)" +
                                       std::to_string(oneOClock) + "}");
  EXPECT_TRUE(zabbix->find("4014")->suppressed);

  finish(service.acknowledge("4014", ZabbixService::kActionUnsuppress));
  EXPECT_FALSE(zabbix->find("4014")->suppressed);
  finish(service.acknowledge("4014", ZabbixService::kActionUnacknowledge));
  EXPECT_FALSE(zabbix->find("4014")->acknowledged);
  finish(service.acknowledge("4011", ZabbixService::kActionClose));
  EXPECT_FALSE(zabbix->find("4011")->open());
  // 4011 allows manual closing and has left the list of six.
  EXPECT_EQ(service.problems().size(), 5u);
}

// Who acknowledged and why: problem.get's updates carry a user id only, so a
// user not seen before costs one event.get; a steady poll stays at two.
TEST_F(ZabbixTest, AcknowledgementsNameTheirUsersWithAtMostOneMoreRequest) {
  zabbix->setVersion("6.0.14");  // the body's token; problem.get as 6.0 answers it
  ZabbixService service(settings, timing);
  ASSERT_TRUE(finish(service.refresh()).done);
  // Returns a copy, so a problem taken before a refresh can still be read after it.
  const auto find = [&](const std::string& id) {
    for (const auto& p : service.problems())
      if (p.eventid == id) return p;
    return ZabbixProblem{};
  };
  const ZabbixProblem lag = find("4013");
  ASSERT_EQ(lag.acknowledges.size(), 2u);
  EXPECT_EQ(lag.acknowledges[0].user, "mira.k");
  EXPECT_EQ(lag.acknowledges[0].message, "Replica rebuilding after failover, ETA 40 min");
  EXPECT_EQ(home::actionText(lag.acknowledges[0]), "Acknowledged, message");
  EXPECT_EQ(lag.acknowledges[1].user, "tomas");
  EXPECT_EQ(home::actionText(lag.acknowledges[1]), "Message");
  // The age is that of the first update, which acknowledged the problem. The later one is a
  // message and does not move it.
  EXPECT_EQ(home::acknowledgedLabel(lag, lag.acknowledges[0].clock + 12min), "mira.k · 12m");
  EXPECT_EQ(zabbix->calls("event.get"), 1);

  // Steady: two requests a poll, the names remembered.
  const std::size_t before = zabbix->requests.size();
  finish(service.refresh());
  finish(service.refresh());
  EXPECT_EQ(zabbix->requests.size(), before + 4);
  EXPECT_EQ(find("4013").acknowledges[0].user, "mira.k");

  // Another known user's update costs nothing more; a new user one request.
  zabbix->addAck("4014", "3", 6, "On it", g_get_real_time() / G_USEC_PER_SEC);
  finish(service.refresh());
  EXPECT_EQ(zabbix->requests.size(), before + 6);
  EXPECT_EQ(home::acknowledgedLabel(find("4014"), Clock::now()).rfind("mira.k · ", 0), 0u);
  zabbix->users["9"] = {"night.shift", "Night", "Shift"};
  zabbix->addAck("4015", "9", 6, "Paged the network team", g_get_real_time() / G_USEC_PER_SEC);
  finish(service.refresh());
  // Three more: two problem.get and the event.get for the user not seen before. It asks about 4015
  // alone, the event that carries the new id.
  EXPECT_EQ(zabbix->requests.size(), before + 9);
  EXPECT_EQ(Json::parse(zabbix->requests.back().body)["params"]["eventids"], Json({"4015"}));
  EXPECT_EQ(find("4015").acknowledges[0].user, "night.shift");
  finish(service.refresh());
  EXPECT_EQ(zabbix->requests.size(), before + 11);

  // A user the server does not name is asked for once, then shown by id.
  zabbix->addAck("4012", "77", 4, "Seen", g_get_real_time() / G_USEC_PER_SEC);
  finish(service.refresh());
  finish(service.refresh());
  // From 11 to 16: three requests with the lookup, then a plain two. The unanswered id is
  // remembered and not asked for again at every poll.
  EXPECT_EQ(zabbix->requests.size(), before + 16);
  EXPECT_EQ(home::userLabel(find("4012").acknowledges[0]), "user 77");
  EXPECT_EQ(home::acknowledgedLabel(find("4012"), Clock::now()),
            "");  // a message is no acknowledgement
}

// The action member is a set of bits: 2 for the acknowledgement and 4 for the message make 6. The
// caller passes kActionAcknowledge alone and the service adds the other bit when there is a
// message.
TEST_F(ZabbixTest, AcknowledgeWithAMessageSendsItWithTheMessageBit) {
  zabbix->setVersion("6.0.14");
  ZabbixService service(settings, timing);
  auto ack = finish(service.acknowledge("4014", ZabbixService::kActionAcknowledge, std::nullopt,
                                        "Looking into it"));
  ASSERT_FALSE(ack.error) << *ack.error;
  Json sent;
  for (const auto& r : zabbix->requests)
    if (Json::parse(r.body)["method"] == "event.acknowledge") sent = Json::parse(r.body);
  EXPECT_EQ(sent["params"].dump(),
            R"({"eventids":["4014"],"action":6,"message":"Looking into it"})");
  const sim::SimProblem* p = zabbix->find("4014");
  ASSERT_EQ(p->acks.size(), 1u);
  EXPECT_EQ(p->acks[0].message, "Looking into it");
  EXPECT_EQ(p->acks[0].userid, "1");
  // The refresh that follows shows it, named.
  for (const auto& q : service.problems())
    if (q.eventid == "4014") {
      // Compared up to the separator; the age behind it depends on the clock.
      EXPECT_EQ(home::acknowledgedLabel(q, Clock::now()).rfind("Admin · ", 0), 0u);
    }
  // The server refuses the message bit with no message; the service never sends that.
  auto empty = finish(service.acknowledge("4014", ZabbixService::kActionAcknowledge));
  ASSERT_FALSE(empty.error);
}

// A refused action reaches the caller as an exception and leaves the service as it was: no
// refresh, no error of its own, and still not connected, since no refresh has run yet.
TEST_F(ZabbixTest, RefusedAcknowledgeFailsWithoutRefreshing) {
  ZabbixService service(settings, timing);
  auto closed = finish(service.acknowledge("4015", ZabbixService::kActionClose));
  EXPECT_EQ(closed.error.value_or(""),
            "Exception: Cannot close problem: trigger does not allow manual closing.");
  auto unknown = finish(service.acknowledge("999", ZabbixService::kActionAcknowledge));
  EXPECT_EQ(unknown.error.value_or(""),
            "Exception: No permissions to referred object or it does not exist!");
  EXPECT_EQ(zabbix->calls("problem.get"), 0);
  EXPECT_NE(zabbix->find("4015"), nullptr);
  EXPECT_FALSE(service.connected());
  EXPECT_FALSE(service.error());
}

TEST_F(ZabbixTest, OverlappingRefreshesEachComplete) {
  // Long enough for all three refreshes to be on their way before the first answer arrives.
  zabbix->delay = 50ms;
  ZabbixService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  auto a = start(service.refresh());
  auto b = start(service.refresh());
  auto c = start(service.refresh());
  ASSERT_TRUE(test::runLoopUntil([&] { return a->done && b->done && c->done; }));
  EXPECT_EQ(notified, 1) << "three equal answers are one change";
  // refresh() does its work for each caller. It is requestRefresh() that folds the calls, as the
  // next test shows.
  EXPECT_EQ(zabbix->polls(), 3);
  EXPECT_TRUE(service.connected());
}

// Refreshes asked for in a burst: one in flight and one after it; an ask
// once they ended is a refresh of its own; none outlives the service.
TEST_F(ZabbixTest, RequestedRefreshesFoldWhileOneRuns) {
  zabbix->delay = 50ms;
  {
    ZabbixService service(settings, timing);
    // Ten requests, two refreshes: the first starts one, and the other nine share a single refresh
    // that follows it.
    for (int i = 0; i < 10; ++i) service.requestRefresh();
    ASSERT_TRUE(test::runLoopUntil([&] { return service.refreshesCompleted() == 2; }));
    // Time enough for a third refresh to show up, if one had been queued.
    test::runLoopFor(150ms);
    EXPECT_EQ(service.refreshesCompleted(), 2);
    EXPECT_EQ(zabbix->polls(), 2);
    service.requestRefresh();
    ASSERT_TRUE(test::runLoopUntil([&] { return service.refreshesCompleted() == 3; }));
    service.requestRefresh();
    service.requestRefresh();
    // Waits until the fourth refresh has reached the server and then leaves the block, so the
    // service goes while that one is open and the second request is still waiting its turn.
    ASSERT_TRUE(test::runLoopUntil([&] { return zabbix->polls() == 4; }));
  }
  test::runLoopFor(150ms);
  EXPECT_EQ(zabbix->polls(), 4) << "a refresh started after the service went";
}

// Each step is one refresh against the server as the step leaves it; a
// refresh notifies exactly when what the service holds changed.
TEST_F(ZabbixTest, RefreshNotifiesOnlyAChange) {
  ZabbixService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  // The steps build on each other, and each leaves the server as the next one finds it. An error
  // counts as a change when it appears and when it goes, but not when it repeats.
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool notifies;
  } steps[] = {
      {"first answer", [] {}, true},
      {"same answer", [] {}, false},
      {"a problem acknowledged", [&] { zabbix->problems[0].acknowledged = true; }, true},
      {"a severity changed", [&] { zabbix->problems[1].severity ^= 1; }, true},
      {"a problem gone", [&] { resolveOldestOpen(*zabbix); }, true},
      {"server error", [&] { zabbix->rawAnswer = "not json"; }, true},
      {"same error", [] {}, false},
      {"back, same list", [&] { zabbix->rawAnswer.reset(); }, true},
      {"same again", [] {}, false},
  };
  for (const auto& step : steps) {
    step.arrange();
    const int before = notified;
    finish(service.refresh());
    EXPECT_EQ(notified - before, step.notifies ? 1 : 0) << step.name;
  }
  EXPECT_TRUE(service.connected());
  // One of the six went in the step that took a problem off the server.
  EXPECT_EQ(service.problems().size(), 5u);
}

TEST_F(ZabbixTest, PeriodicRefreshStartsStopsAndDisposes) {
  ZabbixService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  service.startRefreshing();
  service.startRefreshing();  // replaces the timer, does not add one
  EXPECT_TRUE(service.isRefreshing());
  ASSERT_TRUE(test::runLoopUntil([&] { return notified >= 1; }));
  // One refresh per period (100 ms) from then on: a second timer would start
  // two per tick. Slow refreshes overlap but never add calls.
  const gint64 start = g_get_monotonic_time();
  // Refreshes made so far, so that the ticks of the measured second can be told from the first
  // one.
  const int before = zabbix->polls();
  test::runLoopFor(1000ms);
  const int ticks = zabbix->polls() - before;
  // Uses the time that really passed, as a busy machine may run the loop for longer: 1,000,000 µs
  // are 10 periods of 100 ms. At most 11 refreshes are then allowed, while two timers would make
  // about 20.
  const double periods = static_cast<double>(g_get_monotonic_time() - start) / 100'000.0;
  EXPECT_LE(ticks, periods + 1) << "more refreshes than ticks";
  EXPECT_GE(ticks, 3) << "the timer did not tick";
  // Lets the answers still under way arrive, so that the check after it covers every refresh
  // counted above.
  test::runLoopUntil([&] { return service.refreshesCompleted() >= before + ticks; });
  EXPECT_EQ(notified, 1) << "a steady server is no change";
  resolveOldestOpen(*zabbix);
  ASSERT_TRUE(test::runLoopUntil([&] { return notified == 2; })) << "a tick notifies a change";
  service.stopRefreshing();
  test::runLoopFor(300ms);  // let refreshes in flight end
  const int calls = zabbix->polls();
  // More than three periods: a timer still running would have polled again.
  test::runLoopFor(350ms);
  EXPECT_EQ(zabbix->polls(), calls);

  service.startRefreshing();
  service.dispose();
  // Taken after dispose(), with the timer just started. Nothing may be notified from here on,
  // although the server's list changes right afterwards.
  const int afterDispose = notified;
  resolveOldestOpen(*zabbix);  // what a refresh still running would notify
  test::runLoopFor(350ms);
  EXPECT_EQ(notified, afterDispose);
  EXPECT_FALSE(service.isRefreshing());
}

TEST_F(ZabbixTest, DestroyedWhileRequestInFlight) {
  // The simulator receives requests but keeps the answers back, so the service can be destroyed
  // with both a refresh and an action under way.
  zabbix->answers().hold();
  // Declared outside the block because the listener refers to it; a notification that came too
  // late would still be counted and not touch a dead variable.
  int notified = 0;
  {
    ZabbixService service(settings, timing);
    service.addListener([&] { ++notified; });
    service.startRefreshing();
    spawn(service.acknowledge("4014", ZabbixService::kActionAcknowledge));
    ASSERT_TRUE(test::runLoopUntil([&] { return zabbix->answers().pending() >= 2; }));
  }
  // The answers go out after the service is gone, and the loop then runs long enough for anything
  // they might set off.
  zabbix->answers().release();
  test::runLoopFor(400ms);
  EXPECT_EQ(notified, 0);
}

TEST_F(ZabbixTest, TokenNeverInErrorEvenForAnUnresolvableHost) {
  // The token is made part of the host name because a failed lookup tends to name the host. Names
  // under .invalid do not resolve, so the failure is certain.
  settings.zabbixBaseUrl = "http://" + settings.zabbixApiToken + ".invalid";
  ZabbixService service(settings, timing);
  finish(service.refresh());
  ASSERT_TRUE(service.error());
  EXPECT_FALSE(service.error()->empty());
  expectNoSecret(*service.error());
  expectNoSecret(logs.all());
}

// --- core health --------------------------------------------------------------------

using CoreHealthTest = MonitoringTest;

// One GET fetches the whole document. The order of the labels is fixed, as the page lists the
// checks in it, and the token travels in the query and not in a header.
TEST_F(CoreHealthTest, RefreshReadsTheDocument) {
  OrvoCoreHealthService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  finish(service.refresh());
  EXPECT_EQ(notified, 1);
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  ASSERT_TRUE(service.health());
  const auto h = *service.health();
  EXPECT_TRUE(h.isOk());
  std::vector<std::string> labels;
  for (const auto& c : h.allChecks()) labels.push_back(c.label);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"Postgres", "Redis OVH", "Redis Kokabel", "S3 OVH",
                                      "S3 Minio", "Redis WAL", "CouchDB", "Circuit", "WAL"}));
  EXPECT_TRUE(h.failingChecks().empty());
  EXPECT_EQ(h.s3Ovh.latencyMs, 41);
  ASSERT_TRUE(h.workers);
  EXPECT_EQ(h.workers->total, 6);
  EXPECT_EQ(h.workers->online, 5);
  // Six workers of which five are online, so exactly one name is left.
  EXPECT_EQ(h.workers->offlineNames, std::vector<std::string>{"Report Builder"});
  ASSERT_EQ(h.workers->details.size(), 6u);
  EXPECT_EQ(h.workers->details[0].memoryLabel(), "512MB");
  EXPECT_TRUE(h.workers->details[0].lastWorkAt);

  ASSERT_EQ(core->requests.size(), 1u);
  EXPECT_EQ(core->requests[0].path, "/core/alive/healthz");
  EXPECT_EQ(core->requests[0].query, "token=" + sim.credentials().coreHealthToken);
}

TEST_F(CoreHealthTest, StatusesAndFailuresKeepTheLastSnapshot) {
  OrvoCoreHealthService service(settings, timing);
  // 503 carries the document of a degraded back end.
  core->health["status"] = "degraded";
  core->health["postgres"]["ok"] = false;
  finish(service.refresh());
  ASSERT_TRUE(service.connected()) << service.error().value_or("");
  EXPECT_FALSE(service.health()->isOk());
  ASSERT_EQ(service.health()->failingChecks().size(), 1u);

  // Transport, status and form can each go wrong. A 503 is read like a 200, so with a malformed
  // document it is the document that gets reported and not the status.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {500, "oops", "HTTP 500"},
      {401, R"({"error":"invalid token"})", "HTTP 401"},
      {200, "not json", "Invalid JSON (syntax error at byte 2)"},
      {200, "[]", "'response' must be an object, got array"},
      {200, R"({"status":"ok"})", "'data' must be an object, got null"},
      {503, R"({"data":[]})", "'data' must be an object, got array"},
      {200, R"({"data":{"couchdb":{"ok":true,"latencyMs":4.5}}})",
       "'couchdb.latencyMs' must be an integer or null, got 4.5"},
      {200, R"({"data":{"postgres":"up"}})", "'postgres' must be an object, got string"},
  };
  for (const auto& c : cases) {
    core->overrides["/core/alive/healthz"] = {c.status, c.body};
    finish(service.refresh());
    EXPECT_FALSE(service.connected()) << c.body;
    EXPECT_EQ(service.error().value_or("<none>"), c.error) << c.body;
    ASSERT_TRUE(service.health()) << c.body;
    EXPECT_EQ(service.health()->status, "degraded") << c.body;
  }
  // An override would take the place of the document, so it is removed before the delay is tried.
  core->overrides.clear();
  core->delay = kHang;
  finish(service.refresh());
  EXPECT_EQ(service.error().value_or("<none>"), "Timed out after 3.1 s");
  core->delay = 0ms;
  core->health["status"] = "ok";
  finish(service.refresh());
  EXPECT_TRUE(service.connected());
  EXPECT_FALSE(service.error());
  // The postgres check in the document is still false here: isOk() goes by the status member
  // alone.
  EXPECT_TRUE(service.health()->isOk());
}

TEST_F(CoreHealthTest, TokenNeverInErrorEvenForAnUnresolvableHost) {
  // Three ways for a request to fail before an answer: a host that does not resolve, a port that
  // refuses, and a host name that contains the token. Refresh and worker sheet are both checked,
  // as the token is in the address of both.
  for (const std::string& base : {std::string("http://core.invalid"), deadUrl(),
                                  "http://" + settings.coreHealthToken + ".invalid"}) {
    settings.coreBaseUrl = base;
    OrvoCoreHealthService service(settings, timing);
    finish(service.refresh());
    ASSERT_TRUE(service.error()) << base;
    expectNoSecret(*service.error());
    auto sheet = finish(service.fetchWorkerSheet("Order Sync"));
    ASSERT_TRUE(sheet.error) << base;
    expectNoSecret(*sheet.error);
  }
  // Even a token that was never registered as a secret is left out.
  settings.coreHealthToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  settings.coreBaseUrl = "http://" + settings.coreHealthToken + ".invalid";
  OrvoCoreHealthService service(settings, timing);
  finish(service.refresh());
  ASSERT_TRUE(service.error());
  EXPECT_EQ(service.error()->find(settings.coreHealthToken), std::string::npos) << *service.error();
}

TEST_F(CoreHealthTest, WorkerSheetAddressAndAnswer) {
  OrvoCoreHealthService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  auto out = finish(service.fetchWorkerSheet("Order Sync"));
  ASSERT_FALSE(out.error) << *out.error;
  const WorkerSheet& s = *out.value;
  EXPECT_TRUE(s.isOnline());
  EXPECT_EQ(s.schedule, "*/5 * * * *");
  EXPECT_TRUE(s.startedAt && s.lastHeartbeat && s.nextRunAt);
  ASSERT_EQ(s.operations.size(), 3u);
  EXPECT_EQ(s.operations[2].name, "publish");
  // The operation has not run yet; a missing time is no error and leaves the member empty.
  EXPECT_FALSE(s.operations[2].lastAt);
  ASSERT_FALSE(s.facts.empty());
  EXPECT_EQ(s.facts[1], (std::pair<std::string, std::string>{"batchSize", "250"}));
  EXPECT_EQ(s.facts[2].second, "2.5");
  // Facts of any JSON type are turned into text, so numbers and arrays can stand in the same table
  // as words.
  EXPECT_EQ(s.facts[5].second, "[1, 2, 3]");
  EXPECT_FALSE(s.recentEvents.empty());

  ASSERT_EQ(core->requests.size(), 1u);
  EXPECT_EQ(core->requests[0].path, "/core/alive/healthz/worker/Order Sync");
  EXPECT_EQ(core->requests[0].query, "token=" + sim.credentials().coreHealthToken);
  // The sheet goes to its caller alone. The service neither notifies nor takes it for its own
  // health document.
  EXPECT_EQ(notified, 0);
  EXPECT_FALSE(service.health());

  // On the wire: a blank as %20, a slash and non-ASCII letters escaped inside
  // the one segment, the token query unchanged.
  WireCapture wire(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 30\r\n"
      "Connection: close\r\n\r\n{\"data\":{\"status\":\"online\"}}");
  settings.coreBaseUrl = wire.url() + "/core";
  OrvoCoreHealthService direct(settings, timing);
  auto plain = finish(direct.fetchWorkerSheet("Order Sync"));
  ASSERT_TRUE(plain.value) << plain.error.value_or("");
  EXPECT_TRUE(plain.value->isOnline());
  // é is sent as its two UTF-8 bytes, %C3%A9. The question mark becomes %3F, as it would otherwise
  // begin the query and cut the name short.
  finish(direct.fetchWorkerSheet("a/b é?"));
  const std::string token = "?token=" + sim.credentials().coreHealthToken + " HTTP/1.1";
  EXPECT_EQ(wire.requestLines,
            (std::vector<std::string>{"GET /core/alive/healthz/worker/Order%20Sync" + token,
                                      "GET /core/alive/healthz/worker/a%2Fb%20%C3%A9%3F" + token}));
  // The simulator decodes the name and knows no such worker.
  auto odd = finish(service.fetchWorkerSheet("a/b é?"));
  EXPECT_EQ(core->requests.back().path, "/core/alive/healthz/worker/a/b é?");
  EXPECT_EQ(odd.error.value_or(""), "Exception: HTTP 404");
}

TEST_F(CoreHealthTest, WorkerSheetFailures) {
  OrvoCoreHealthService service(settings, timing);
  const std::string key = "/core/alive/healthz/worker/Order Sync";
  // Here a 503 is an error whatever its body holds, unlike in refresh(), which reads the document
  // from it.
  struct Case {
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {503, R"({"data":{}})", "Exception: HTTP 503"},
      {200, "<", "Invalid JSON (syntax error at byte 1)"},
      {200, R"({"data":null})", "'data' must be an object, got null"},
      {200, R"({"data":{"schedule":5}})", "'schedule' must be a string or null, got 5"},
      {200, R"({"data":{"operations":["x"]}})", "'operations[0]' must be an object, got string"},
  };
  for (const auto& c : cases) {
    core->overrides[key] = {c.status, c.body};
    EXPECT_EQ(finish(service.fetchWorkerSheet("Order Sync")).error.value_or("<none>"), c.error)
        << c.body;
  }
  // A start time that is no text is simply left out, while a schedule of the wrong type in the
  // case above fails the whole sheet.
  core->overrides[key] = {200, R"({"data":{"startedAt":17,"status":"online"}})"};
  auto ok = finish(service.fetchWorkerSheet("Order Sync"));
  ASSERT_TRUE(ok.value);
  EXPECT_FALSE(ok.value->startedAt);
  core->overrides.clear();
  core->delay = kHang;
  EXPECT_EQ(finish(service.fetchWorkerSheet("Order Sync")).error.value_or(""),
            "Timed out after 3.2 s");

  // A dot segment would fetch the health document itself: refused, unsent.
  core->delay = 0ms;
  const std::size_t sent = core->requests.size();
  for (const std::string name : {".", ".."})
    EXPECT_EQ(finish(service.fetchWorkerSheet(name)).error.value_or(""),
              "Exception: Worker name \"" + name + "\" cannot be requested");
  // The names were refused before any request was made, so the count has not moved.
  EXPECT_EQ(core->requests.size(), sent);
  // Dots inside a name are plain letters.
  EXPECT_EQ(finish(service.fetchWorkerSheet("...")).error.value_or(""), "Exception: HTTP 404");
}

// Two refreshes cross: the one started first is answered last. There is no ordering by start, so
// the state shown in the end is that of the answer that came in last.
TEST_F(CoreHealthTest, OverlappingRefreshesLastToCompleteWins) {
  OrvoCoreHealthService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  core->answers().hold();
  auto slow = start(service.refresh());  // answered with the first state, late
  ASSERT_TRUE(test::runLoopUntil([&] { return core->answers().pending() == 1; }));
  // Answers from now on go out at once, while the one already held stays back until release().
  core->answers().holdNoMore();
  core->overrides["/core/alive/healthz"] = {500, ""};
  auto fast = start(service.refresh());
  ASSERT_TRUE(test::runLoopUntil([&] { return fast->done; }));
  EXPECT_EQ(service.error().value_or(""), "HTTP 500");
  EXPECT_FALSE(slow->done);
  core->answers().release();
  ASSERT_TRUE(test::runLoopUntil([&] { return slow->done; }));
  // One change to the error and one back from it when the late good answer arrives.
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(service.connected());
  EXPECT_FALSE(service.error());
}

TEST_F(CoreHealthTest, RefreshNotifiesOnlyAChange) {
  OrvoCoreHealthService health(settings, timing);
  DeployVersionService versions(settings, timing);
  int healthNotified = 0, versionsNotified = 0;
  health.addListener([&] { ++healthNotified; });
  versions.addListener([&] { ++versionsNotified; });
  // Two identical rounds: the first brings the data, the second must go unnoticed by the
  // listeners.
  for (int i = 0; i < 2; ++i) {
    finish(health.refresh());
    finish(versions.refresh());
  }
  EXPECT_EQ(healthNotified, 1) << "a steady document is no change";
  EXPECT_EQ(versionsNotified, 1) << "steady versions are no change";

  core->overrides["/core/alive/healthz"] = {500, ""};
  finish(health.refresh());
  finish(health.refresh());
  EXPECT_EQ(healthNotified, 2) << "a failure is one change, its repeat none";
  ASSERT_TRUE(health.health()) << "a failure keeps the last document";
  core->overrides.clear();
  finish(health.refresh());
  EXPECT_EQ(healthNotified, 3) << "back with the same document: connected again";
  EXPECT_TRUE(health.connected());
}

TEST_F(CoreHealthTest, DestroyedWhileRequestsInFlight) {
  core->answers().hold();
  int notified = 0;
  // Outside the block, as the sheet's task ends only after the service has gone.
  std::shared_ptr<Outcome<WorkerSheet>> sheet;
  {
    OrvoCoreHealthService health(settings, timing);
    DeployVersionService versions(settings, timing);
    health.addListener([&] { ++notified; });
    versions.addListener([&] { ++notified; });
    health.startRefreshing();
    versions.startRefreshing();
    sheet = start(health.fetchWorkerSheet("Order Sync"));
    // The health document, the sheet and at least one request of the versions service are waiting
    // for their answers.
    ASSERT_TRUE(test::runLoopUntil([&] { return core->answers().pending() >= 3; }));
  }
  core->answers().release();
  ASSERT_TRUE(test::runLoopUntil([&] { return sheet->done; }));
  // A caller that awaits a sheet is not left hanging when the service goes: its task ends with an
  // error.
  EXPECT_EQ(sheet->error.value_or(""), "Connection closed");
  test::runLoopFor(400ms);
  EXPECT_EQ(notified, 0);
  // Requests cut short by the service's own end are not failures of the servers and are not logged
  // as such.
  EXPECT_FALSE(logs.contains("DeployVersionService")) << logs.all();
}

// --- deployed versions ----------------------------------------------------------------

using VersionsTest = MonitoringTest;

// Key and version in one text each, so that a single comparison covers the names, the versions and
// the order.
std::vector<std::string> keysOf(const std::vector<DeployedVersion>& versions) {
  std::vector<std::string> keys;
  for (const auto& v : versions) keys.push_back(v.key + " " + v.version);
  return keys;
}

// Four services come first, then six platforms, in a fixed order although the requests overlap.
// Health is attached to the two services that have a healthz address.
TEST_F(VersionsTest, RefreshListsServicesThenPlatforms) {
  DeployVersionService service(settings, timing);
  int notified = 0;
  service.addListener([&] { ++notified; });
  EXPECT_FALSE(service.loaded());
  finish(service.refresh());
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(service.loaded());
  const auto v = service.versions();
  EXPECT_EQ(keysOf(v), (std::vector<std::string>{
                           "Quadrel 1.9.3+233", "OrvoCore 2.14.0+812", "Halvern 3.2.1",
                           "OrvoCore Logistic 2.14.0+812", "Web () 4.2.0+1021",
                           "Android () 4.2.0+1022", "iOS () 4.2.0+1023", "Kiosk () 3.8.2+1024",
                           "Studio () 4.2.0+1025", "Moderation () 4.2.0+1026"}));
  ASSERT_TRUE(v[0].health);
  ASSERT_EQ(v[0].health->size(), 3u);
  EXPECT_EQ((*v[0].health)[2].name, "mailer");
  ASSERT_TRUE(v[1].health);
  EXPECT_EQ(v[1].health->size(), 7u);  // checks with "ok"; breakers, WAL and workers skipped
  EXPECT_EQ((*v[1].health)[0].name, "postgres");
  EXPECT_FALSE(v[2].health);
  EXPECT_FALSE(v[3].health);
  EXPECT_FALSE(v[4].health);

  int healthz = 0;
  for (const auto& r : core->requests) {
    // The token belongs to the healthz requests. The two found here match the two services that
    // carry health above.
    if (r.path.ends_with("/healthz")) {
      ++healthz;
      EXPECT_EQ(r.query, "token=" + sim.credentials().coreHealthToken);
    }
    if (r.path == "/core/version") {
      EXPECT_TRUE(r.query.starts_with("environment=production&platform="));
    }
    EXPECT_TRUE(r.headers.count("authorization") == 0);
  }
  EXPECT_EQ(healthz, 2);
  EXPECT_EQ(core->count("/core/version"), 6);
  EXPECT_FALSE(logs.contains("DeployVersionService"));
}

TEST_F(VersionsTest, LivenessAnswers) {
  // The upper-case members win over the lower-case ones, and a null counts as absent. An empty
  // BUILD does not: it hides build "9" and adds no "+". Without data the root object is read, and
  // without any version the entry shows "?".
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> version;  // none: no entry
    std::string log;                     // empty: no log line
  } cases[] = {
      {200, R"({"data":{"VERSION":"1.2.3","BUILD":45}})", "1.2.3+45", ""},
      {200, R"({"data":{"version":7}})", "7", ""},
      {200, R"({"data":{"VERSION":null,"version":"2","BUILD":"","build":"9"}})", "2", ""},
      {200, R"({"data":{}})", "?", ""},
      {200, R"({"version":"1.0","build":"3"})", "1.0+3", ""},
      {200, R"({"data":[1]})", std::nullopt,
       "DeployVersionService: Halvern error: 'data' must be an object, got array"},
      {200, R"([1])", std::nullopt,
       "DeployVersionService: Halvern error: 'response' must be an object, got array"},
      {200, "up", std::nullopt,
       "DeployVersionService: Halvern error: Invalid JSON (syntax error at byte 1)"},
      {500, R"({"version":"1"})", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    core->overrides["/halvern/alive"] = {c.status, c.body};
    logs.lines.clear();
    DeployVersionService service(settings, timing);
    finish(service.refresh());
    std::optional<std::string> version;
    for (const auto& v : service.versions())
      if (v.key == "Halvern") version = v.version;
    EXPECT_EQ(version, c.version) << c.body;
    // An HTTP status of 500 drops the entry silently; a 200 that cannot be read drops it with one
    // line in the log.
    if (c.log.empty())
      EXPECT_FALSE(logs.contains("DeployVersionService")) << logs.all();
    else
      EXPECT_EQ(logs.lines, std::vector<std::string>{c.log});
    // One service less, and the other nine entries are untouched.
    EXPECT_EQ(service.versions().size(), c.version ? 10u : 9u);
  }
}

TEST_F(VersionsTest, HealthzAnswers) {
  const std::string key = "/core/alive/healthz";
  // A failure of healthz costs the service its health but not its entry. A member counts as a
  // check when it has an ok, even a null one, so the first case gives two states and the one with
  // just a latency gives none.
  struct Case {
    int status;
    std::string body;
    int states;  // -1: no health
    std::string log;
  } cases[] = {
      {503, R"({"data":{"postgres":{"ok":false,"latencyMs":900},"redis":{"ok":null}}})", 2, ""},
      {200, R"({"postgres":{"ok":true}})", 1, ""},
      {200, R"({"data":{"status":"ok","uptime":12,"x":{"latencyMs":3}}})", -1, ""},
      {200, R"({"data":{"postgres":{"ok":"true"}}})", -1,
       "DeployVersionService: healthz OrvoCore error: 'postgres.ok' must be a boolean or null, "
       "got string"},
      {200, R"({"data":{"postgres":{"ok":true,"latencyMs":"3"}}})", -1,
       "DeployVersionService: healthz OrvoCore error: 'postgres.latencyMs' must be a number or "
       "null, got string"},
      {200, R"({"data":{"postgres":{"ok":true,"latencyMs":3.5}}})", 1, ""},
      {200, "[]", -1,
       "DeployVersionService: healthz OrvoCore error: 'response' must be an object, got array"},
      {401, "{}", -1, ""},
  };
  for (const auto& c : cases) {
    core->overrides[key] = {c.status, c.body};
    logs.lines.clear();
    DeployVersionService service(settings, timing);
    finish(service.refresh());
    const auto v = service.versions();
    ASSERT_EQ(v.size(), 10u) << c.body;
    ASSERT_EQ(v[1].key, "OrvoCore");
    // -1 tells "no health at all" from an empty list of checks.
    EXPECT_EQ(v[1].health ? static_cast<int>(v[1].health->size()) : -1, c.states) << c.body;
    if (c.log.empty())
      EXPECT_FALSE(logs.contains("DeployVersionService")) << logs.all();
    else
      EXPECT_EQ(logs.lines, std::vector<std::string>{c.log});
  }
  core->overrides[key] = {503, R"({"data":{"postgres":{"ok":false},"redis":{"ok":true}}})"};
  DeployVersionService service(settings, timing);
  finish(service.refresh());
  const auto& health = *service.versions()[1].health;
  EXPECT_EQ(health[0].name, "postgres");
  EXPECT_FALSE(health[0].ok);
  EXPECT_TRUE(health[1].ok);
}

TEST_F(VersionsTest, PlatformAnswers) {
  // A version of null still makes an entry with "?", while a missing one makes none. The label
  // comes from the platform named in the answer, not from the one asked for, and an unknown
  // platform is shown by its own name.
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> entry;  // key and version; none: no entry
  } cases[] = {
      {200, R"({"data":{"platform":"ios","version":null}})", "iOS () ?"},
      {200, R"({"data":{"platform":"ios"}})", std::nullopt},
      {200, R"({"data":{"platform":"ios","version":"1","buildNumber":7}})", std::nullopt},
      {200, R"({"data":{"platform":"","version":"1"}})", "Orvo () 1"},
      {200, R"({"data":{"platform":"beta","version":"1"}})", "beta () 1"},
      {200, R"({"data":{"platform":"web","version":"1"}})", "Web () 1"},  // the answer's label
      {200, R"({"version":"1"})", std::nullopt},
      {200, R"([])", std::nullopt},
      {200, "x", std::nullopt},
      {404, R"({"data":{"platform":"ios","version":"1"}})", std::nullopt},
  };
  for (const auto& c : cases) {
    core->overrides["/core/version/ios"] = {c.status, c.body};
    DeployVersionService service(settings, timing);
    finish(service.refresh());
    const auto keys = keysOf(service.versions());
    // Guards the fixed indexes below: four services and at least five platforms.
    ASSERT_GE(keys.size(), 9u);
    EXPECT_EQ(keys[4], "Web () 4.2.0+1021");
    EXPECT_EQ(keys[5], "Android () 4.2.0+1022");
    if (c.entry) {
      ASSERT_EQ(keys.size(), 10u) << c.body;
      EXPECT_EQ(keys[6], *c.entry) << c.body;
    } else {
      // Without the iOS entry the next platform moves up to its place.
      ASSERT_EQ(keys.size(), 9u) << c.body;
      EXPECT_EQ(keys[6], "Kiosk () 3.8.2+1024") << c.body;
    }
  }
  EXPECT_FALSE(logs.contains("DeployVersionService"));
}

TEST_F(VersionsTest, TimeoutsAndDeadEndpoints) {
  // One address of each kind hangs. Each costs what it would have supplied: the Quadrel entry, the
  // health of OrvoCore and the Android entry. The last one goes without a log line.
  core->delays["/quadrel/alive"] = kHang;
  core->delays["/core/alive/healthz"] = kHang;
  core->delays["/core/version/android"] = kHang;
  DeployVersionService service(settings, timing);
  finish(service.refresh());
  EXPECT_EQ(keysOf(service.versions()),
            (std::vector<std::string>{"OrvoCore 2.14.0+812", "Halvern 3.2.1",
                                      "OrvoCore Logistic 2.14.0+812", "Web () 4.2.0+1021",
                                      "iOS () 4.2.0+1023", "Kiosk () 3.8.2+1024",
                                      "Studio () 4.2.0+1025", "Moderation () 4.2.0+1026"}));
  EXPECT_FALSE(service.versions()[0].health);
  // Both time out together: their order is not fixed.
  std::sort(logs.lines.begin(), logs.lines.end());
  EXPECT_EQ(logs.lines,
            (std::vector<std::string>{
                "DeployVersionService: Quadrel error: Timed out after 3.3 s",
                "DeployVersionService: healthz OrvoCore error: Timed out after 3.4 s"}));

  // Every request failing: an empty list, yet loaded.
  logs.lines.clear();
  const std::string dead = deadUrl();
  // All three kinds of address now point to a closed port.
  for (auto& e : settings.aliveEndpoints) e.url = dead + "/alive";
  for (auto& e : settings.healthzEndpoints) e.url = dead + "/alive/healthz";
  for (auto& e : settings.versionEndpoints) e.url = dead + "/version?environment=production";
  DeployVersionService failing(settings, timing);
  finish(failing.refresh());
  EXPECT_TRUE(failing.loaded());
  EXPECT_TRUE(failing.versions().empty());
  EXPECT_EQ(logs.lines.size(), 4u) << logs.all();
  expectNoSecret(logs.all());
}

TEST_F(VersionsTest, EmptyListsRequestNothing) {
  // With two of the lists empty, the four services of the remaining one are still loaded, just
  // without health.
  settings.versionEndpoints.clear();
  settings.healthzEndpoints.clear();
  DeployVersionService service(settings, timing);
  finish(service.refresh());
  EXPECT_EQ(core->count("/core/version"), 0);
  EXPECT_EQ(service.versions().size(), 4u);
  for (const auto& v : service.versions()) EXPECT_FALSE(v.health) << v.key;
  // Without any list the source is not set up: it says which keys it needs
  // and is never polled.
  settings.aliveEndpoints.clear();
  DeployVersionService nothing(settings, timing);
  EXPECT_EQ(nothing.missingSettings(),
            (std::vector<std::string>{"aliveEndpoints", "versionEndpoints"}));
  nothing.startRefreshing();
  finish(nothing.refresh());
  EXPECT_FALSE(nothing.isRefreshing());
  // Asking for a refresh directly has no effect either: none was carried out, so none was counted.
  EXPECT_EQ(nothing.refreshesCompleted(), 0);
}

TEST_F(VersionsTest, SourcesWithoutTheirSettingsAreNotSetUpAndNeverAsked) {
  // Default settings with nothing filled in. What is not configured must not look like a failure,
  // so no error is set.
  AppSettings none;
  ZabbixService zabbix(none, timing);
  OrvoCoreHealthService health(none, timing);
  EXPECT_EQ(zabbix.missingSettings(),
            (std::vector<std::string>{"zabbixBaseUrl", "zabbixApiToken"}));
  EXPECT_EQ(health.missingSettings(), (std::vector<std::string>{"coreBaseUrl", "coreHealthToken"}));
  finish(zabbix.refresh());
  finish(health.refresh());
  EXPECT_FALSE(zabbix.error()) << "a source that is not set up failed";
  EXPECT_FALSE(health.error());
  EXPECT_TRUE(ZabbixService(settings, timing).isSetUp());
}

TEST_F(VersionsTest, HealthzTokenNeverLogged) {
  // A login proxy that sends the client to a host named after the token: the
  // failure text names that host, so the token must be taken out of it, even
  // one the logger was never told about.
  std::string token;
  // Eight times eight characters make a token of 64. It differs from the simulator's, so the last
  // checks have to search for it by itself.
  for (int i = 0; i < 8; ++i) token += "5eedc0de";
  settings.coreHealthToken = token;
  WireCapture wire("HTTP/1.1 302 Found\r\nLocation: http://" + token + ".invalid/login?token=" +
                   token + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  for (auto& e : settings.healthzEndpoints) e.url = wire.url() + "/alive/healthz";
  DeployVersionService service(settings, timing);
  finish(service.refresh());
  // One request for each of the two healthz addresses. The redirect is not followed, as its target
  // carries the token in the host and in the query.
  ASSERT_EQ(wire.requestLines.size(), 2u);
  EXPECT_EQ(wire.requestLines[0], "GET /alive/healthz?token=" + token + " HTTP/1.1");
  EXPECT_EQ(logs.count("DeployVersionService: healthz "), 2) << logs.all();
  EXPECT_TRUE(logs.contains(
      "DeployVersionService: healthz OrvoCore error: HTTP 302 redirect to ***.invalid refused"))
      << logs.all();
  EXPECT_EQ(logs.all().find(token), std::string::npos) << logs.all();
  expectNoSecret(logs.all());
}

// --- Jenkins ------------------------------------------------------------------------------

using JenkinsTest = MonitoringTest;

TEST_F(JenkinsTest, TriggerSendsTheTrueParameters) {
  JenkinsService service(settings, timing);
  // Only the parameters that are true become part of the address, in the order given; B is left
  // out instead of being sent as false.
  auto out = finish(service.trigger({{"A", true}, {"B", false}, {"C", true}}));
  EXPECT_EQ(out.value, true);
  ASSERT_EQ(jenkins->requests.size(), 1u);
  const auto& r = jenkins->requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/jenkins/job/ZEMB/job/main/buildWithParameters");
  EXPECT_EQ(r.query, "A=true&C=true");
  EXPECT_TRUE(r.body.empty());
  const std::string pair = sim.credentials().jenkinsUser + ":" + sim.credentials().jenkinsApiToken;
  gchar* basic = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  EXPECT_EQ(r.headers.at("authorization"), std::string("Basic ") + basic);
  g_free(basic);
  // The address may be logged in full because the credentials travel in the header and are not
  // part of it.
  EXPECT_EQ(logs.lines,
            (std::vector<std::string>{"JenkinsService: triggering " + settings.jenkinsBaseUrl +
                                          "/job/ZEMB/job/main/buildWithParameters?A=true&C=true",
                                      "JenkinsService: response 201 (OK)"}));
  expectNoSecret(logs.all());
}

TEST_F(JenkinsTest, Outcomes) {
  // trigger() reports every failure as false and does not throw, so value is set in each case. The
  // reason is found in the log alone.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool accepted;
    std::string last;
  } cases[] = {
      {"accepted with 200", [&] { jenkins->forcedStatus = 200; }, true,
       "JenkinsService: response 200 (OK)"},
      {"refused", [&] { jenkins->forcedStatus = 403; }, false,
       "JenkinsService: response 403 (FAILED)"},
      {"wrong credentials", [&] { settings.jenkinsApiToken = std::string(34, 'e'); }, false,
       "JenkinsService: response 401 (FAILED)"},
      {"time-out", [&] { jenkins->delay = kHang; }, false,
       "JenkinsService: error: Timed out after 3.6 s"},
      // A login proxy's redirect: the POST is not repeated as a GET that its
      // login page would answer with 200.
      {"redirected", [&] { sim.setFault(sim::Backend::Jenkins, sim::Fault::Redirect); }, false,
       "JenkinsService: error: HTTP 302 redirect to localhost refused"},
      {"bad address", [&] { settings.jenkinsBaseUrl = "not a url"; }, false,
       "JenkinsService: error: Invalid URL"},
  };
  for (auto& c : cases) {
    // Some cases change the settings. They are put back right after the service is built, which
    // keeps the changed values for its own request.
    const AppSettings saved = settings;
    jenkins->forcedStatus.reset();
    jenkins->delay = 0ms;
    sim.setFault(sim::Backend::Jenkins, sim::Fault::None);
    c.arrange();
    JenkinsService service(settings, timing);
    settings = saved;
    logs.lines.clear();
    auto out = finish(service.trigger({{"A", true}}));
    EXPECT_EQ(out.value, c.accepted) << c.name;
    // Exactly two lines for each attempt, the announcement and the outcome, whatever went wrong.
    ASSERT_EQ(logs.lines.size(), 2u) << c.name << "\n" << logs.all();
    EXPECT_EQ(logs.lines[1], c.last) << c.name;
  }
  // Counted over all the cases: the login page was never asked for.
  EXPECT_EQ(sim.faults().loginVisits, 0) << "a redirect was followed";
  // No true parameter: the address ends with "?".
  logs.lines.clear();
  JenkinsService service(settings, timing);
  finish(service.trigger({{"A", false}}));
  EXPECT_EQ(logs.lines[0], "JenkinsService: triggering " + settings.jenkinsBaseUrl +
                               "/job/ZEMB/job/main/buildWithParameters?");
}

}  // namespace
}  // namespace sentrel
