// Desktop notifications end to end: the alert stream raises them through
// the plugin, and a stand-in notification service on the private session
// bus of the test run sees them.
#include "notifications_plugin.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fake_notification_service.h"
#include "ntfy_sim.h"
#include "platform/notifications.h"
#include "sentrel/engine/channels.h"
#include "services/notification_storm.h"
#include "services/ntfy_sse_service.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "test_support.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

using test::FakeNotificationService;

class NotificationsPluginTest : public ::testing::Test {
 protected:
  // Skipping here prevents the test body from running, but TearDown still runs.
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no session bus: run under dbus-run-session";
    notifications_plugin_register_with_registrar(nullptr);
    // Stands in for the window manager: it records method names in arrival order and reports
    // success so that the caller gets an answer. The handler captures this, so TearDown has to
    // remove it before the fixture is destroyed.
    messenger().setMethodHandler("window_manager",
                                 [this](const MethodCall& call, Messenger::Reply reply) {
                                   windowCalls.push_back(call.method);
                                   reply(MethodResult::success());
                                 });
  }
  void TearDown() override {
    messenger().setMethodHandler("notifications", nullptr);
    messenger().setMethodHandler("window_manager", nullptr);
  }

  // The stream's settings point at the simulator's topic.
  static void streamFrom(sim::Simulator& sim) {
    AppSettings settings;
    settings.ntfyBaseUrl = sim.baseUrl();
    settings.ntfyAccessToken = sim.credentials().ntfyAccessToken;
    setAppSettings(settings);
  }

  test::LogCapture log;
  std::vector<std::string> windowCalls;
};

// The text form has groups of 8-4-4-4-12 digits, so the version digit follows 8 + 1 + 4 + 1 = 14
// characters and sits at index 14.
bool isUuidV4(const std::string& id) {
  return g_uuid_string_is_valid(id.c_str()) && id.size() == 36 && id[14] == '4';
}

TEST_F(NotificationsPluginTest, AlertsBecomeNotificationsThatBringTheWindowForward) {
  FakeNotificationService desktop(7);
  sim::Simulator sim;
  streamFrom(sim);
  NtfySseService service;
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  auto& topic = *sim.module<sim::NtfySim>();
  topic.publish(std::nullopt, std::nullopt, std::nullopt);
  topic.publish(std::string("Disk full"), std::string("db-1 at 97%"), 5);
  ASSERT_TRUE(test::runLoopUntil([&] { return windowCalls.size() == 4; })) << log.all();

  ASSERT_EQ(desktop.calls.size(), 2u);
  // The two Notify calls are asynchronous: the service may see them in either order.
  const bool inOrder = desktop.calls[0].summary == "Sentrel";
  const auto& empty = desktop.calls[inOrder ? 0 : 1];
  EXPECT_EQ(empty.app, "Sentrel");
  EXPECT_EQ(empty.summary, "Sentrel");
  EXPECT_EQ(empty.body, " ");
  EXPECT_EQ(empty.replaces, 0u);
  EXPECT_TRUE(empty.actions.empty());
  const auto& full = desktop.calls[inOrder ? 1 : 0];
  EXPECT_EQ(full.summary, "Disk full");
  EXPECT_EQ(full.body, "db-1 at 97%");
  const std::string first =
      empty.textHints.count("x-sentrel-id") ? empty.textHints.at("x-sentrel-id") : "";
  const std::string second =
      full.textHints.count("x-sentrel-id") ? full.textHints.at("x-sentrel-id") : "";
  EXPECT_TRUE(isUuidV4(first)) << first;
  EXPECT_TRUE(isUuidV4(second)) << second;
  EXPECT_NE(first, second);
  EXPECT_EQ(windowCalls, (std::vector<std::string>{"show", "focus", "show", "focus"}));
  service.dispose();
}

// The service receives the call and answers without an error, yet show completes with false
// because the returned id is 0.
TEST_F(NotificationsPluginTest, AnIdOfZeroIsNotShown) {
  FakeNotificationService desktop(0);
  EXPECT_FALSE(runUntilComplete(notifications::show("id-1", "Title", "Body")));
  ASSERT_EQ(desktop.calls.size(), 1u);
  EXPECT_EQ(desktop.calls[0].summary, "Title");
}

// A burst of alerts: every one reaches the stream's listeners, the desktop
// gets the first few and one summary that replaces itself; a desktop that
// fails them all is logged once.
TEST_F(NotificationsPluginTest, AStormRaisesAFewNotificationsAndOneSummary) {
  FakeNotificationService desktop(7);
  sim::Simulator sim;
  streamFrom(sim);
  NtfySseService service;
  int received = 0;
  Subscription counted = service.alerts().listen([&](const AlertEvent&) { ++received; });
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  constexpr int kAlerts = 2000;
  std::string burst;
  for (int i = 0; i < kAlerts; ++i)
    burst += "data: {\"id\":\"s" + std::to_string(i) +
             "\",\"event\":\"message\",\"title\":\"Alert " + std::to_string(i) + "\"}\n\n";
  auto& topic = *sim.module<sim::NtfySim>();
  const gint64 sent = g_get_monotonic_time();
  topic.sendRaw(burst);
  ASSERT_TRUE(test::runLoopUntil([&] { return received == kAlerts; }));
  // One summary a second at most while the burst lasts, whatever the pace.
  const auto burstSeconds =
      static_cast<std::size_t>((g_get_monotonic_time() - sent) / G_USEC_PER_SEC);
  const std::string last = NotificationStorm::summaryTitle(kAlerts - NotificationStorm::kBurst);
  ASSERT_TRUE(test::runLoopUntil([&] {
    return !desktop.calls.empty() && desktop.calls.back().summary == last;
  })) << desktop.calls.size();
  std::vector<std::string> own;
  std::set<std::string> summaryIds;
  for (const auto& call : desktop.calls) {
    if (call.summary.ends_with(" more alerts") || call.summary.ends_with(" more alert"))
      summaryIds.insert(call.textHints.at("x-sentrel-id"));
    else
      own.push_back(call.summary);
  }
  // The calls are asynchronous: the desktop may see them in any order.
  std::sort(own.begin(), own.end());
  EXPECT_EQ(own, (std::vector<std::string>{"Alert 0", "Alert 1", "Alert 2"}));
  EXPECT_EQ(summaryIds.size(), 1u);
  EXPECT_LE(desktop.calls.size(), NotificationStorm::kBurst + 3 + burstSeconds)
      << "a handful, not one per alert";
  EXPECT_EQ(desktop.calls.back().body, "Alert " + std::to_string(kAlerts - 1));
  // Each summary after the first takes the place of the one before.
  for (const auto& call : desktop.calls) {
    if (call.summary == "1 more alert") {
      EXPECT_EQ(call.replaces, 0u) << "the burst's first";
    }
  }
  EXPECT_EQ(desktop.calls.back().replaces, 7u);

  // A desktop that fails them all: one line per kind of failure.
  desktop.failWith = "Timeout was reached";
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(runUntilComplete(notifications::show("f" + std::to_string(i), "F", "B")));
  EXPECT_EQ(log.count("NotificationsPlugin: Notify failed: Timeout was reached"), 1) << log.all();
  service.dispose();
}

// Whatever is installed on the machine (a notification daemon, a tray host),
// the test's bus starts none of it.
TEST(TestSessionBus, ActivatesNothing) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The message is evaluated only when the check fails, which is when GLib has filled in error.
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  ASSERT_NE(reply, nullptr) << error->message;
  gchar* names = g_variant_print(reply, FALSE);
  // The bus lists its own name as activatable, so this one entry means that no other service can
  // be started on demand.
  EXPECT_STREQ(names, "(['org.freedesktop.DBus'],)");
  g_free(names);
  g_variant_unref(reply);
  g_object_unref(bus);
}

TEST_F(NotificationsPluginTest, AMissingServiceIsLoggedOnceAndChangesNothingElse) {
  runUntilComplete(notifications::initialize("Sentrel"));
  EXPECT_FALSE(runUntilComplete(notifications::show("id-1", "One", "Body")));
  EXPECT_FALSE(runUntilComplete(notifications::show("id-2", "Two", "Body")));
  EXPECT_EQ(log.count("NotificationsPlugin: no desktop notification service: "), 1) << log.all();
  // A total of one line also shows that initialize and the second failure logged nothing.
  EXPECT_EQ(log.lines.size(), 1u) << log.all();
  // A service that appears later is used.
  FakeNotificationService desktop(3);
  // The earlier failures are not remembered as final: with an owner on the bus and a nonzero id of
  // 3, the same call now succeeds.
  EXPECT_TRUE(runUntilComplete(notifications::show("id-3", "Three", "Body")));
  EXPECT_EQ(desktop.calls.size(), 1u);
  EXPECT_TRUE(windowCalls.empty());
}

// An update takes an open notification's place (replaces_id) without a new
// one; a closed one's place is gone, so nothing pops up; closing takes one
// off the desktop.
TEST_F(NotificationsPluginTest, ReplacesAndClosesOnlyWhatIsStillOpen) {
  FakeNotificationService desktop;
  ASSERT_TRUE(runUntilComplete(notifications::show("first", "Queue backlog", "12,400")));
  ASSERT_EQ(desktop.calls.size(), 1u);
  const guint32 shownId = desktop.calls[0].id;
  notifications::Details update;
  update.replaces = "first";
  ASSERT_TRUE(runUntilComplete(notifications::show("second", "Queue backlog", "3,100", update)));
  ASSERT_EQ(desktop.calls.size(), 2u);
  EXPECT_EQ(desktop.calls[1].replaces, shownId);
  EXPECT_EQ(desktop.open, std::set<guint32>{shownId});
  // The replaced one's id is no longer the program's: the newer holds the place.
  EXPECT_FALSE(runUntilComplete(notifications::close("first")));
  EXPECT_TRUE(runUntilComplete(notifications::close("second")));
  EXPECT_EQ(desktop.closeRequests, std::vector<guint32>{shownId});
  EXPECT_TRUE(desktop.open.empty());

  // Dismissed on the desktop: an update of it shows nothing, a close asks nothing.
  ASSERT_TRUE(runUntilComplete(notifications::show("third", "Disk full", "db-1")));
  const guint32 third = desktop.calls.back().id;
  desktop.dismiss(third);
  // The desktop's answers come after its signal: once this one is answered,
  // the plugin has heard of the dismissal.
  ASSERT_TRUE(runUntilComplete(notifications::show("probe", "Other", "x")));
  update.replaces = "third";
  EXPECT_FALSE(runUntilComplete(notifications::show("fourth", "Disk full", "db-1 98%", update)));
  EXPECT_EQ(desktop.calls.size(), 4u);
  EXPECT_FALSE(runUntilComplete(notifications::close("third")));
  EXPECT_EQ(desktop.closeRequests.size(), 1u);
  EXPECT_EQ(desktop.open.count(third), 0u);
}

// A new notification and its updates asked for at once, before any answer:
// the desktop gets them in order, in one place, and the close after them.
TEST_F(NotificationsPluginTest, VersionsAskedForAtOnceReachTheDesktopInOrder) {
  FakeNotificationService desktop;
  std::vector<bool> answers;
  const auto ask = [&](Task<bool> task) -> Task<void> {
    answers.push_back(co_await std::move(task));
  };
  spawn(ask(notifications::show("v1", "Queue backlog", "12,400")));
  std::string previous = "v1";
  for (const char* version : {"v2", "v3", "v4"}) {
    notifications::Details update;
    update.replaces = previous;
    spawn(ask(notifications::show(version, "Queue backlog", version, update)));
    previous = version;
  }
  spawn(ask(notifications::close("v4")));
  ASSERT_TRUE(test::runLoopUntil([&] { return answers.size() == 5; }));
  EXPECT_EQ(answers, std::vector<bool>(5, true));
  ASSERT_EQ(desktop.calls.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(desktop.calls[i].body, "v" + std::to_string(i + 1));
    EXPECT_EQ(desktop.calls[i].replaces, desktop.calls[0].id);
  }
  EXPECT_EQ(desktop.closeRequests, std::vector<guint32>{desktop.calls[0].id});
  EXPECT_TRUE(desktop.open.empty());
}

}  // namespace
}  // namespace sentrel
