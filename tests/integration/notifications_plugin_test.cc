// Desktop notifications end to end: the alert stream raises them through
// the plugin, and a stand-in notification service on the private session
// bus of the test run sees them.
#include "notifications_plugin.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ntfy_sim.h"
#include "platform/notifications.h"
#include "sentrel/engine/channels.h"
#include "services/ntfy_sse_service.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "test_support.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// Owns org.freedesktop.Notifications on its own connection to the session bus
// and answers Notify with a fixed id.
class FakeNotificationService {
 public:
  struct Call {
    std::string app, summary, body;
    guint32 replaces = 0;
    std::vector<std::string> actions;
    std::map<std::string, std::string> textHints;
  };

  explicit FakeNotificationService(guint32 replyId) : replyId_(replyId) {
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) {
      ADD_FAILURE() << "session bus: " << error->message;
      g_error_free(error);
      return;
    }
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        &FakeNotificationService::onCall, nullptr, nullptr, {}};
    registration_ =
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<FakeNotificationService*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
    EXPECT_TRUE(test::runLoopUntil([this] { return owned_; })) << "name not acquired";
  }

  ~FakeNotificationService() {
    if (!connection_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_dbus_node_info_unref(info_);
  }

  std::vector<Call> calls;
  // When set, Notify fails with this message, as a desktop that stopped
  // answering does.
  std::string failWith;

 private:
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeNotificationService*>(data);
    if (std::string(method) != "Notify") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "unknown method");
      return;
    }
    const gchar *app, *icon, *summary, *body;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    Call call{app, summary, body, replaces, {}, {}};
    const gchar* action;
    while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
    const gchar* key;
    GVariant* value;
    while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        call.textHints[key] = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    g_variant_iter_free(actions);
    g_variant_iter_free(hints);
    self->calls.push_back(std::move(call));
    if (!self->failWith.empty()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 self->failWith.c_str());
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", self->replyId_));
  }

  guint32 replyId_;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

class NotificationsPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "no session bus: run under dbus-run-session";
    notifications_plugin_register_with_registrar(nullptr);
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

  test::LogCapture log;
  std::vector<std::string> windowCalls;
};

bool isUuidV4(const std::string& id) {
  return g_uuid_string_is_valid(id.c_str()) && id.size() == 36 && id[14] == '4';
}

TEST_F(NotificationsPluginTest, AlertsBecomeNotificationsThatBringTheWindowForward) {
  FakeNotificationService desktop(7);
  sim::Simulator sim;
  AppSettings settings;
  settings.ntfyBaseUrl = sim.baseUrl();
  settings.ntfyAccessToken = sim.credentials().ntfyAccessToken;
  setAppSettings(settings);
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
  AppSettings settings;
  settings.ntfyBaseUrl = sim.baseUrl();
  settings.ntfyAccessToken = sim.credentials().ntfyAccessToken;
  setAppSettings(settings);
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
  ASSERT_NE(bus, nullptr) << error->message;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  ASSERT_NE(reply, nullptr) << error->message;
  gchar* names = g_variant_print(reply, FALSE);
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
  EXPECT_EQ(log.lines.size(), 1u) << log.all();
  // A service that appears later is used.
  FakeNotificationService desktop(3);
  EXPECT_TRUE(runUntilComplete(notifications::show("id-3", "Three", "Body")));
  EXPECT_EQ(desktop.calls.size(), 1u);
  EXPECT_TRUE(windowCalls.empty());
}

}  // namespace
}  // namespace sentrel
