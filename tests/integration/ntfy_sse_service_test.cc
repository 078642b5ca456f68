// The alert stream against the simulated notification topic over real
// sockets: delivery as lines arrive, skipped lines, every way an attempt
// ends, reconnects with a shortened delay, stop, start and dispose.
#include "services/ntfy_sse_service.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ntfy_sim.h"
#include "sentrel/engine/channels.h"
#include "services/alert_history.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "test_support.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

constexpr NtfySseTiming kTiming{100ms};

std::string describe(const AlertEvent& e) {
  return e.type + "|" + e.title + "|" + e.message + "|" + std::to_string(e.priority);
}

// The desktop side as the service sees it: notifications and window requests.
class FakeDesktop {
 public:
  struct Shown {
    std::string id, title, body;
    std::string details;  // urgency|category
  };

  FakeDesktop() {
    messenger().setMethodHandler(
        "notifications", [this](const MethodCall& call, Messenger::Reply reply) {
          if (call.method == "initialize") {
            appNames.push_back(call.arguments["appName"].asString());
          } else {
            shown.push_back({call.arguments["id"].asString(), call.arguments["title"].asString(),
                             call.arguments["body"].asString(),
                             std::to_string(call.arguments["urgency"].asInt()) + "|" +
                                 call.arguments["category"].asString()});
          }
          reply(MethodResult::success(true));
        });
    messenger().setMethodHandler("window_manager",
                                 [this](const MethodCall& call, Messenger::Reply reply) {
                                   windowCalls.push_back(call.method);
                                   reply(MethodResult::success());
                                 });
  }
  ~FakeDesktop() {
    messenger().setMethodHandler("notifications", nullptr);
    messenger().setMethodHandler("window_manager", nullptr);
  }

  std::vector<std::string> appNames;
  std::vector<Shown> shown;
  std::vector<std::string> windowCalls;
};

class NtfySseServiceTest : public ::testing::Test {
 protected:
  NtfySseServiceTest() { pointAt(*sim, sim->credentials().ntfyAccessToken); }

  static void pointAt(const sim::Simulator& s, const std::string& token) {
    AppSettings settings;
    settings.ntfyBaseUrl = s.baseUrl();
    settings.ntfyAccessToken = token;
    setAppSettings(settings);
  }

  sim::NtfySim& topic() { return *sim->module<sim::NtfySim>(); }

  // Records every change of `connected` and every event.
  void observe(NtfySseService& service) {
    service.addListener([this, &service] { states.push_back(service.connected()); });
    subscription =
        service.alerts().listen([this](const AlertEvent& e) { events.push_back(describe(e)); });
  }

  bool waitConnected(NtfySseService& service, int requests = 1) {
    return test::runLoopUntil(
        [&] { return service.connected() && topic().streamRequests() == requests; });
  }

  // The service's own log lines, in order.
  std::vector<std::string> serviceLines() const {
    std::vector<std::string> out;
    for (const auto& l : log.lines)
      if (l.rfind("NtfySseService: ", 0) == 0) out.push_back(l);
    return out;
  }

  test::LogCapture log;
  FakeDesktop desktop;
  std::unique_ptr<sim::Simulator> sim = std::make_unique<sim::Simulator>();
  std::vector<bool> states;
  std::vector<std::string> events;
  Subscription subscription;
};

TEST_F(NtfySseServiceTest, DeliversEachMessageWhileTheStreamStaysOpen) {
  NtfySseService service(kTiming);
  observe(service);
  std::vector<std::string> second;
  Subscription other =
      service.alerts().listen([&](const AlertEvent& e) { second.push_back(describe(e)); });
  service.start();
  ASSERT_TRUE(waitConnected(service));
  EXPECT_EQ(serviceLines(), std::vector<std::string>{"NtfySseService: connected to " +
                                                     sim->baseUrl() + "/alerts-devops/sse"});

  topic().publish(std::string("Disk full"), std::string("db-1 at 97%"), 5);
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 1; }));
  // Delivered from the open stream, not at the end of a body.
  EXPECT_EQ(topic().openStreams(), 1u);
  topic().publish(std::string("[DEPLOY] Quadrel 3.2"), std::nullopt, std::nullopt);
  topic().publish(std::nullopt, std::nullopt, 1);
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 3; }));

  const std::vector<std::string> expected = {"alert|Disk full|db-1 at 97%|5",
                                             "deploy|[DEPLOY] Quadrel 3.2||3", "alert|||1"};
  EXPECT_EQ(events, expected);
  EXPECT_EQ(second, expected);
  EXPECT_TRUE(log.contains("NtfySseService: ALERT Disk full"));
  EXPECT_TRUE(log.contains("NtfySseService: DEPLOY [DEPLOY] Quadrel 3.2"));
  EXPECT_EQ(log.count("NtfySseService: ALERT "), 2);
  EXPECT_EQ(states, std::vector<bool>{true});
  EXPECT_EQ(topic().streamRequests(), 1);

  // One desktop notification each; "Sentrel" and " " stand in for empty texts.
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop.windowCalls.size() == 6; }));
  EXPECT_EQ(desktop.appNames, std::vector<std::string>{"Sentrel"});
  ASSERT_EQ(desktop.shown.size(), 3u);
  EXPECT_EQ(desktop.shown[0].title, "Disk full");
  EXPECT_EQ(desktop.shown[0].body, "db-1 at 97%");
  // A deploy's summary drops its tag, as the card does; urgency follows the priority.
  EXPECT_EQ(desktop.shown[1].title, "Quadrel 3.2");
  EXPECT_EQ(desktop.shown[0].details, "2|x-sentrel.alert");
  EXPECT_EQ(desktop.shown[1].details, "0|x-sentrel.deploy");
  EXPECT_EQ(desktop.shown[2].details, "0|x-sentrel.alert");
  EXPECT_EQ(desktop.shown[1].body, " ");
  EXPECT_EQ(desktop.shown[2].title, "Sentrel");
  EXPECT_EQ(desktop.shown[2].body, " ");
  for (const auto& s : desktop.shown) EXPECT_TRUE(g_uuid_string_is_valid(s.id.c_str())) << s.id;
  EXPECT_NE(desktop.shown[0].id, desktop.shown[1].id);
  EXPECT_NE(desktop.shown[1].id, desktop.shown[2].id);
  // Shown, so the window comes forward: show, then focus, once per notification.
  EXPECT_EQ(desktop.windowCalls,
            (std::vector<std::string>{"show", "focus", "show", "focus", "show", "focus"}));
}

TEST_F(NtfySseServiceTest, UnusableLinesAreSkippedAndTheConnectionStays) {
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  topic().setKeepaliveInterval(10ms);
  topic().sendRaw(
      "id: abc\n"
      "event: message\n"
      "retry: 100\n"
      ": comment\n"
      "data: not json\n"
      "data: [1, 2]\n"
      "data:{\"event\":\"message\",\"title\":\"no space\"}\n"
      "data: {\"event\":\"poll_request\",\"title\":\"other kind\"}\n"
      "data: {\"event\":\"message\",\"title\":\"T\",\"priority\":\"4\"}\n"
      "data: {\"event\":\"message\",\"title\":7}\n"
      "\n\r\n\r");
  test::runLoopFor(100ms);  // a few keep-alive records too
  topic().publish(std::string("After"), std::nullopt, std::nullopt);
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 2; }));
  // A priority that is not a whole number costs the alert nothing: 3, said.
  EXPECT_EQ(events, (std::vector<std::string>{"alert|T||3", "alert|After||3"}));
  EXPECT_EQ(states, std::vector<bool>{true});
  EXPECT_EQ(topic().streamRequests(), 1);
  EXPECT_EQ(log.count("has a priority that is not a whole number; read as 3"), 1) << log.all();
  // connected, the odd priority, ALERT T, ALERT After
  EXPECT_EQ(serviceLines().size(), 4u) << log.all();
}

// A message too large to take is dropped with one line, the stream goes on,
// and a reconnect asks for what came after it, not for it again.
TEST_F(NtfySseServiceTest, AMessageOverTheLineCapIsSkippedAndNotAskedForAgain) {
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  const std::string poison =
      topic().publish(std::string("Huge"), std::string(std::size_t{2} << 20, 'x'))["id"];
  topic().publish(std::string("After"));
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(events, std::vector<std::string>{"alert|After||3"});
  EXPECT_EQ(
      log.count("NtfySseService: dropped a message line of more than 1 MiB (id " + poison + ")"), 1)
      << log.all();
  // The last one the stream saw: a reconnect must not bring it back.
  const std::string last =
      topic().publish(std::string("Huge again"), std::string(std::size_t{2} << 20, 'y'))["id"];
  ASSERT_TRUE(test::runLoopUntil([&] { return log.count("(id " + last + ")") == 1; }));
  topic().endStreams();
  ASSERT_TRUE(waitConnected(service, 2));
  topic().publish(std::string("Next"));
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events.back(), "alert|Next||3");
  EXPECT_EQ(log.count("NtfySseService: dropped a message line"), 2) << log.all();
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
}

// Every end of an attempt: the log lines, `connected` going false once, and
// a new attempt after the delay.
TEST_F(NtfySseServiceTest, EveryEndOfAStreamIsFollowedByAReconnect) {
  struct Case {
    const char* name;
    std::function<void(sim::NtfySim&)> end;
    std::string errorLine;  // empty: no error line
  };
  const std::vector<Case> cases = {
      {"malformed UTF-8",
       [](sim::NtfySim& t) { t.sendRaw("data: {\"event\":\"message\",\"title\":\"\xff\"}\n\n"); },
       "NtfySseService: connection error: Malformed UTF-8 in response body"},
      {"body ended by the server", [](sim::NtfySim& t) { t.endStreams(); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.lines.clear();
    states.clear();
    events.clear();
    sim = std::make_unique<sim::Simulator>();
    pointAt(*sim, sim->credentials().ntfyAccessToken);
    NtfySseService service(kTiming);
    observe(service);
    service.start();
    ASSERT_TRUE(waitConnected(service));
    c.end(topic());
    ASSERT_TRUE(waitConnected(service, 2));
    std::vector<std::string> expected = {"NtfySseService: connected to " + sim->baseUrl() +
                                         "/alerts-devops/sse"};
    if (!c.errorLine.empty()) expected.push_back(c.errorLine);
    expected.push_back("NtfySseService: reconnecting in 5s...");
    expected.push_back(expected.front());
    EXPECT_EQ(serviceLines(), expected);
    EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(events.empty());
    // The new connection delivers.
    topic().publish(std::string("Again"), std::nullopt, std::nullopt);
    ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 1; }));
    service.dispose();
    subscription.cancel();
  }
}

// A half-open connection (a Wi-Fi roam, a NAT dropping an idle flow) never
// ends for the client: only the server's missing keep-alives tell.
TEST_F(NtfySseServiceTest, ASilentStreamIsReopenedAndWhatItMissedShownOnce) {
  const NtfySseTiming timing{.reconnectDelay = 100ms, .silenceLimit = 800ms};
  topic().setKeepaliveInterval(200ms);
  // Published before the start: a start replays nothing.
  topic().publish(std::string("Before the start"));
  NtfySseService service(timing);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  // Keep-alives hold a quiet stream open well past the limit.
  test::runLoopFor(3 * *timing.silenceLimit);
  EXPECT_EQ(topic().streamRequests(), 1);
  EXPECT_EQ(states, std::vector<bool>{true});
  const std::string first = topic().publish(std::string("First"))["id"];
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 1; }));

  topic().silenceStreams();
  const gint64 silenced = g_get_monotonic_time();
  topic().publish(std::string("In the gap"), std::string("while the flow was dead"), 4);
  ASSERT_TRUE(waitConnected(service, 2));
  const auto reopenedAfter = std::chrono::microseconds(g_get_monotonic_time() - silenced);
  EXPECT_LE(reopenedAfter, *timing.silenceLimit + timing.reconnectDelay + 1500ms);
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (std::vector<std::string>{"alert|First||3",
                                              "alert|In the gap|while the flow was dead|4"}));
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(
      log.contains("NtfySseService: connection error: Exception: nothing received for "
                   "0.8 s"));
  EXPECT_EQ(topic().sinceAsked(), (std::vector<std::string>{"", first}));

  // A server that sends a message again (a replay overlapping what came) shows it once.
  const sim::Json again = topic().publish(std::string("Once"));
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 3; }));
  topic().sendRaw("data: " + again.dump() + "\n\n");
  topic().endStreams();
  ASSERT_TRUE(waitConnected(service, 3));
  EXPECT_EQ(topic().sinceAsked().back(), again["id"]);
  test::runLoopFor(300ms);
  EXPECT_EQ(events.size(), 3u);
  EXPECT_EQ(log.count("NtfySseService: ALERT Once"), 1);
  service.stop();
}

// A live but slow stream (a slow link, a proxy that trickles): a line that
// takes longer than the limit to arrive, byte by byte, is kept, and so is a
// stream whose keep-alive period is longer than the old fixed limit.
TEST_F(NtfySseServiceTest, ASlowButLiveStreamIsKept) {
  const NtfySseTiming timing{.reconnectDelay = 100ms, .silenceLimit = 600ms};
  topic().setKeepaliveInterval(std::chrono::hours(1));
  NtfySseService service(timing);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  const std::string line =
      "data: {\"id\":\"slow1\",\"time\":1700000000,\"event\":\"message\","
      "\"topic\":\"alerts-devops\",\"title\":\"Trickled\",\"message\":\"in\"}\n\n";
  // Ten pieces, 250 ms apart: 2.5 s for the line, four times the limit.
  for (std::size_t i = 0; i < line.size(); i += line.size() / 10 + 1) {
    topic().sendRaw(line.substr(i, line.size() / 10 + 1));
    test::runLoopFor(250ms);
  }
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 1; }));
  EXPECT_EQ(events[0], "alert|Trickled|in|3");
  EXPECT_EQ(topic().streamRequests(), 1) << "the slow stream was cut";
  EXPECT_FALSE(log.contains("nothing received"));
  service.stop();
}

// The simulator's fault: every stream opens and then stays quiet, until it ends.
TEST_F(NtfySseServiceTest, UnderTheSilentFaultEachStreamIsGivenUpAndTheCacheReplayed) {
  const NtfySseTiming timing{.reconnectDelay = 100ms, .silenceLimit = 500ms};
  NtfySseService service(timing);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  sim->setFault(sim::Backend::Ntfy, sim::Fault::Silent);
  topic().publish(std::string("Lost no more"));
  // Opened, silent, given up, again.
  ASSERT_TRUE(
      test::runLoopUntil([&] { return log.count("nothing received for 0.5 s") >= 2; }, 10s));
  EXPECT_TRUE(events.empty());
  sim->setFault(sim::Backend::Ntfy, sim::Fault::None);
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 1; }, 10s));
  EXPECT_EQ(events[0], "alert|Lost no more||3");
  service.stop();
}

TEST_F(NtfySseServiceTest, RefusedTokenRetriesWithoutEnd) {
  pointAt(*sim, "tk_wrong_token_value");
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return topic().streamRequests() == 4; }));
  ASSERT_TRUE(test::runLoopUntil([&] { return serviceLines().size() >= 6; }));
  const auto lines = serviceLines();
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_EQ(lines[i], "NtfySseService: connection error: Exception: HTTP 401");
    EXPECT_EQ(lines[i + 1], "NtfySseService: reconnecting in 5s...");
  }
  // Never connected, so never a notification.
  EXPECT_TRUE(states.empty());
  EXPECT_FALSE(service.connected());
  service.stop();
}

TEST_F(NtfySseServiceTest, StopDuringTheWaitCancelsTheReconnect) {
  pointAt(*sim, "tk_wrong_token_value");
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return log.contains("reconnecting in 5s..."); }));
  service.stop();
  test::runLoopFor(4 * kTiming.reconnectDelay);
  EXPECT_EQ(topic().streamRequests(), 1);
  EXPECT_EQ(log.count("NtfySseService: "), 2) << log.all();
  EXPECT_TRUE(states.empty());
}

TEST_F(NtfySseServiceTest, StopWhileStreamingEndsTheReadingForGood) {
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  service.stop();
  EXPECT_FALSE(service.connected());
  topic().publish(std::string("Too late"), std::nullopt, std::nullopt);
  test::runLoopFor(4 * kTiming.reconnectDelay);
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(topic().streamRequests(), 1);
  EXPECT_FALSE(log.contains("reconnecting")) << log.all();
  // The server notices a closed connection when it next writes.
  topic().setKeepaliveInterval(10ms);
  EXPECT_TRUE(test::runLoopUntil([&] { return topic().openStreams() == 0; }))
      << "the connection was not released";
}

TEST_F(NtfySseServiceTest, StartTwiceMakesOneConnection) {
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  service.start();
  ASSERT_TRUE(waitConnected(service));
  service.start();
  test::runLoopFor(3 * kTiming.reconnectDelay);
  EXPECT_EQ(topic().streamRequests(), 1);
  EXPECT_EQ(topic().openStreams(), 1u);
  EXPECT_EQ(log.count("NtfySseService: connected to "), 1);
  EXPECT_EQ(desktop.appNames.size(), 1u);
}

// A start after a stop is a new run: the old attempt winds down without
// touching the new one's state or starting a second chain of reconnects.
TEST_F(NtfySseServiceTest, RestartLeavesOneConnection) {
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  service.stop();
  service.start();
  ASSERT_TRUE(waitConnected(service, 2));
  test::runLoopFor(4 * kTiming.reconnectDelay);
  EXPECT_TRUE(service.connected());
  EXPECT_EQ(topic().streamRequests(), 2);
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
  topic().publish(std::string("Once"), std::nullopt, std::nullopt);
  ASSERT_TRUE(test::runLoopUntil([&] { return !events.empty(); }));
  test::runLoopFor(50ms);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(NtfySseServiceTest, DisposeEndsTheAlertStreamForGood) {
  NtfySseService service(kTiming);
  bool done = false;
  Subscription s = service.alerts().listen([](const AlertEvent&) {}, nullptr, [&] { done = true; });
  service.start();
  ASSERT_TRUE(waitConnected(service));
  service.dispose();
  EXPECT_TRUE(done);
  EXPECT_FALSE(service.connected());
  service.start();
  test::runLoopFor(3 * kTiming.reconnectDelay);
  EXPECT_EQ(topic().streamRequests(), 1);
}

// The service may go away with its request in flight: nothing of it may run
// afterwards (the sanitizer build catches a touch of the dead object).
TEST_F(NtfySseServiceTest, DestroyedWithARequestInFlight) {
  for (bool waitForStream : {false, true}) {
    SCOPED_TRACE(waitForStream ? "streaming" : "connecting");
    auto service = std::make_unique<NtfySseService>(kTiming);
    service->start();
    if (waitForStream) {
      ASSERT_TRUE(test::runLoopUntil([&] { return service->connected(); }));
    }
    service.reset();
    const std::size_t before = log.lines.size();
    topic().publish(std::string("Nobody"), std::nullopt, std::nullopt);
    test::runLoopFor(4 * kTiming.reconnectDelay);
    EXPECT_EQ(log.lines.size(), before) << log.all();
  }
}

// The server goes away and comes back on the same port: the stream fails,
// retries, and reconnects on its own.
TEST_F(NtfySseServiceTest, ReconnectsWhenTheServerComesBack) {
  NtfySseService service(kTiming);
  observe(service);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  const int port = sim->port();
  sim.reset();
  ASSERT_TRUE(test::runLoopUntil([&] { return log.count("connection error: ") >= 2; }));
  EXPECT_FALSE(service.connected());
  sim::Simulator::Options options;
  options.port = port;
  sim = std::make_unique<sim::Simulator>(options);
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  EXPECT_EQ(states, (std::vector<bool>{true, false, true}));
  topic().publish(std::string("Back"), std::nullopt, std::nullopt);
  ASSERT_TRUE(test::runLoopUntil([&] { return events.size() == 1; }));
  service.stop();
}

// --- What was missed, kept in the history ---------------------------------------

class AlertHistoryStreamTest : public NtfySseServiceTest {
 protected:
  AlertHistoryStreamTest() : dir_(test::makeTempDir()) {}
  ~AlertHistoryStreamTest() override { test::removeTree(dir_); }

  std::string path() const { return dir_ + "/sentrel/alert-history.json"; }
  // A history file as an earlier run left it.
  void writeHistory(const std::string& text) const {
    g_mkdir_with_parents((dir_ + "/sentrel").c_str(), 0700);
    std::ofstream(path()) << text;
  }
  // Waits out the server's current second: a message published after it is
  // no replay of what came before the stream opened.
  static void nextSecond() {
    const gint64 now = g_get_real_time() / G_USEC_PER_SEC;
    test::runLoopUntil([&] { return g_get_real_time() / G_USEC_PER_SEC > now; });
  }
  static std::int64_t unixNow() { return g_get_real_time() / G_USEC_PER_SEC; }

  std::vector<AlertEvent> got;

 private:
  std::string dir_;
};

// Three alerts, a restart, then an alert and a deploy published while the
// program was stopped: after the next start all five are in the history, the
// last two marked missed, with no notification for them.
TEST_F(AlertHistoryStreamTest, WhatWasPublishedWhileStoppedIsReplayedAndMarkedMissed) {
  std::string newest;
  {
    AlertHistory history(path());
    NtfySseService service(kTiming);
    service.setHistory(&history);
    Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
    service.start();
    ASSERT_TRUE(waitConnected(service));
    for (const char* title : {"One", "Two", "Three"})
      newest = topic().publish(std::string(title))["id"];
    ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 3; }));
    service.stop();  // writes the history
  }
  // A first start ever asks for nothing: there was no history.
  EXPECT_EQ(topic().sinceAsked(), std::vector<std::string>{""});
  for (const auto& e : got) EXPECT_EQ(e.missed, AlertMissed::No);

  topic().publish(std::string("Disk full while away"), std::string("db-1"), 5);
  topic().publish(std::string("[DEPLOY] Quadrel 3.3"), std::nullopt, 4);
  got.clear();
  desktop.shown.clear();
  AlertHistory history(path());
  NtfySseService service(kTiming);
  service.setHistory(&history);
  Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
  service.start();
  ASSERT_TRUE(waitConnected(service, 2));
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(topic().sinceAsked().back(), newest);
  EXPECT_EQ(got[0].missed, AlertMissed::WhileStopped);
  EXPECT_EQ(got[1].missed, AlertMissed::WhileStopped);
  EXPECT_TRUE(got[1].isDeploy());
  EXPECT_EQ(got[1].missedText(), "missed while Sentrel was not running");

  std::vector<std::string> titles;
  for (const auto& e : history.entries())
    titles.push_back(e.title + (e.missed == AlertMissed::No ? "" : " (missed)"));
  // Newest first; entries of one second keep the later arrival first.
  EXPECT_EQ(titles,
            (std::vector<std::string>{"[DEPLOY] Quadrel 3.3 (missed)",
                                      "Disk full while away (missed)", "Three", "Two", "One"}));

  // Then a live one: shown as it comes, with its notification.
  nextSecond();
  topic().publish(std::string("Live"));
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 3; }));
  EXPECT_EQ(got[2].missed, AlertMissed::No);
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop.shown.size() == 1; }));
  test::runLoopFor(200ms);
  ASSERT_EQ(desktop.shown.size(), 1u);  // none for the two missed ones
  EXPECT_EQ(desktop.shown[0].title, "Live");
  service.stop();

  // What the file holds is what a third start reads.
  AlertHistory again(path());
  again.load();
  EXPECT_EQ(again.entries(), history.entries());
}

// A server that no longer knows the id sends all it keeps: what the history
// already holds is dropped by id, the rest comes as missed.
TEST_F(AlertHistoryStreamTest, AnIdTheServerForgotReplaysAllButWhatIsHeld) {
  const sim::Json held = topic().publish(std::string("Held already"));
  topic().publish(std::string("Not held"));
  writeHistory(R"({"version":1,"seenUntil":)" + std::to_string(unixNow()) +
               R"(,"entries":[{"id":"gone0000gone","time":)" + std::to_string(unixNow() - 60) +
               R"(,"title":"Old"},{"id":")" + held["id"].get<std::string>() + R"(","time":)" +
               std::to_string(unixNow() - 120) + R"(,"title":"Held already"}]})");
  AlertHistory history(path());
  NtfySseService service(kTiming);
  service.setHistory(&history);
  observe(service);
  Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
  service.start();
  ASSERT_TRUE(waitConnected(service));
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 1; }));
  test::runLoopFor(200ms);
  EXPECT_EQ(topic().sinceAsked(), std::vector<std::string>{"gone0000gone"});
  EXPECT_EQ(events, std::vector<std::string>{"alert|Not held||3"});
  EXPECT_EQ(got[0].missed, AlertMissed::WhileStopped);
  EXPECT_EQ(history.entries().size(), 3u);
  service.stop();
}

// After a gap within a run the replayed alert is late: so marked, and its
// notification says so.
TEST_F(AlertHistoryStreamTest, AReplayAfterAReconnectIsMarkedLate) {
  AlertHistory history(path());
  const NtfySseTiming timing{.reconnectDelay = 100ms, .silenceLimit = 500ms};
  // Keep-alives hold the first stream open until it is silenced: waiting for
  // the next second must not be a gap of its own.
  topic().setKeepaliveInterval(100ms);
  NtfySseService service(timing);
  service.setHistory(&history);
  Subscription s = service.alerts().listen([&](const AlertEvent& e) { got.push_back(e); });
  service.start();
  ASSERT_TRUE(waitConnected(service));
  nextSecond();
  topic().publish(std::string("Before"));
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 1; }));
  topic().silenceStreams();
  topic().publish(std::string("In the gap"), std::string("while the flow was dead"), 4);
  ASSERT_TRUE(waitConnected(service, 2));
  ASSERT_TRUE(test::runLoopUntil([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0].missed, AlertMissed::No);
  EXPECT_EQ(got[1].missed, AlertMissed::Late);
  EXPECT_EQ(got[1].missedText().rfind("missed · published ", 0), 0u) << got[1].missedText();
  ASSERT_TRUE(test::runLoopUntil([&] { return desktop.shown.size() == 2; }));
  EXPECT_EQ(desktop.shown[1].body, got[1].missedText() + "\nwhile the flow was dead");
  EXPECT_EQ(history.entries()[0].missed, AlertMissed::Late);
  EXPECT_TRUE(history.gaps().empty());  // short: the server kept everything
  service.stop();
}

// Down for longer than the server keeps messages: the history says which span
// may be missing.
TEST_F(AlertHistoryStreamTest, AnOutageLongerThanTheServersCacheIsAGap) {
  AppSettings settings = appSettings();
  settings.ntfyCacheHours = 12;
  setAppSettings(settings);
  const std::int64_t lastSeen = unixNow() - 13 * 3600;
  writeHistory(R"({"version":1,"seenUntil":)" + std::to_string(lastSeen) + R"(,"entries":[]})");
  AlertHistory history(path());
  NtfySseService service(kTiming);
  service.setHistory(&history);
  service.start();
  ASSERT_TRUE(waitConnected(service));
  ASSERT_TRUE(test::runLoopUntil([&] { return history.gaps().size() == 1; }));
  // No id to ask after: the time it was last seen.
  EXPECT_EQ(topic().sinceAsked(), std::vector<std::string>{std::to_string(lastSeen)});
  EXPECT_EQ(history.gaps()[0].from, lastSeen);
  EXPECT_NEAR(static_cast<double>(history.gaps()[0].to), unixNow() - 12 * 3600, 5);
  service.stop();
}

}  // namespace
}  // namespace sentrel
