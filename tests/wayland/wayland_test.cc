// Under a Wayland compositor (weston): no XEmbed icon is attempted, a tray
// watcher that comes and goes raises no critical, the close button
// minimises without a tray host, and a second start hands over.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "child_program.h"
#include "platform/system_tray.h"
#include "platform/window_manager.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/engine.h"
#include "services/tray_service.h"
#include "system_tray_plugin.h"
#include "test_support.h"
#include "window_manager_plugin.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

TEST(Wayland, NoXEmbedAttemptAndCloseMinimisesWithoutATrayHost) {
  ASSERT_FALSE(g_getenv("DISPLAY"));
  // Created before the window, plugins and tray, because the checks below search what those log.
  test::LogCapture log;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GLib sets window to null if the widget is finalised, which lets the test tell a minimised
  // window from a destroyed one after the close.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  SentrelEngineProject* project = sentrel_engine_project_new();
  GtkWidget* view = GTK_WIDGET(sentrel_engine_view_new(project));
  g_object_unref(project);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  for (auto [name, registerPlugin] :
       {std::pair{"SystemTrayPlugin", &system_tray_plugin_register_with_registrar},
        std::pair{"WindowManagerPlugin", &window_manager_plugin_register_with_registrar}}) {
    SentrelPluginRegistrar* registrar =
        sentrel_plugin_registry_get_registrar_for_plugin(SENTREL_PLUGIN_REGISTRY(view), name);
    registerPlugin(registrar);
    g_object_unref(registrar);
  }
  ASSERT_TRUE(test::runLoopUntil([&] { return gtk_widget_get_mapped(window); }));

  auto tray =
      std::make_unique<TrayService>(std::make_unique<SystemTray>(SENTREL_BUILD_DIR "/data/assets"));
  // Spawned, not awaited: its progress depends on the main loop, which the runLoop helpers below
  // turn.
  spawn(tray->init());
  // Stands in for the application's wiring from close event to tray. The lambda holds tray by
  // reference, so the subscription must end before tray is reset.
  Subscription closes = window_manager::events().listen([&](const Value& e) {
    if (e["event"] == Value("close")) spawn(tray->handleClose());
  });

  // A watcher that comes (refusing the item: it serves nothing) and goes
  // again: on X11 this would bring up the XEmbed icon.
  GError* error = nullptr;
  // A connection of its own plays the desktop, apart from the shared session connection. The
  // message bus flag makes it say hello to the bus, without which it could not own a name.
  GDBusConnection* desktop = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(desktop, nullptr) << error->message;
  bool owned = false;
  // The callback sets owned from the main loop, so the name counts as acquired only after the wait
  // below.
  const guint owner = g_bus_own_name_on_connection(
      desktop, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
      nullptr, &owned, nullptr);
  ASSERT_TRUE(test::runLoopUntil([&] { return owned; }));
  // No object is exported under the name, so a registration call sent to it fails, and the tray
  // logs the refusal.
  EXPECT_TRUE(test::runLoopUntil([&] { return log.contains("refused the icon"); })) << log.all();
  g_bus_unown_name(owner);
  // The absence of an icon has no event to wait for, so the loop gets a fixed time to handle the
  // watcher's departure before the windows are listed.
  test::runLoopFor(300ms);

  // A GtkTrayIcon is itself a toplevel, so it would show up here. The list doesn't own its
  // widgets; only the list is freed.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    EXPECT_STRNE(G_OBJECT_TYPE_NAME(l->data), "GtkTrayIcon");
  g_list_free(toplevels);

  // Asks for a close as the user would, through the delete event, which is delivered from the main
  // loop. Destroying the widget directly would bypass the handler under test.
  gtk_window_close(GTK_WINDOW(window));
  EXPECT_TRUE(test::runLoopUntil([&] {
    return log.contains("TrayService: no tray host found; closing minimises the window");
  })) << log.all();
  ASSERT_TRUE(window) << "the window was destroyed";
  // Minimising leaves a GTK window visible, whereas hiding it would make this FALSE.
  EXPECT_TRUE(gtk_widget_get_visible(window));
  // Show and focus carry no X server time here.
  spawn(window_manager::show());
  spawn(window_manager::focus());
  test::runLoopFor(200ms);
  // Nothing awaits the spawned tasks, so their failures are looked for in the log.
  EXPECT_EQ(log.count("Unhandled error"), 0) << log.all();

  // Cancelling comes first: a close event after the reset would call handleClose through a null
  // pointer.
  closes.cancel();
  tray.reset();
  gtk_widget_destroy(window);
  g_object_unref(desktop);
}

const std::string kProgram = std::string(SENTREL_BUILD_DIR) + "/sentrel";
// GLib aborts the program at the first critical, so one in either start ends it by signal and
// fails the WIFEXITED checks.
const std::vector<std::pair<std::string, std::string>> kFatalCriticals = {
    {"G_DEBUG", "fatal-criticals"}};

TEST(Wayland, TheProgramStartsAndASecondStartHandsOver) {
  const std::string dir = test::makeTempDir();
  test::ChildProgram first(kProgram, dir + "/first.log", kFatalCriticals);
  // Up: it holds the application's name on the session bus, and its window is built.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  // Asks the bus whether the name is taken. A failed call counts as not running, so the wait
  // simply asks again.
  const auto running = [&] {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "com.brelm.sentrel"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    return owned == TRUE;
  };
  ASSERT_TRUE(test::runLoopUntil(running, 20s)) << first.output();
  g_object_unref(bus);
  // Owning the name can precede the finished window, so the first program gets another second
  // before the second one starts.
  test::runLoopFor(1s);
  test::ChildProgram second(kProgram, dir + "/second.log", kFatalCriticals);
  // The second start has to end by itself with status 0; a handover is not an error.
  ASSERT_TRUE(second.waitExit(10s)) << second.output();
  EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
  EXPECT_NE(second.output().find("Launcher: Sentrel is already running"), std::string::npos)
      << second.output();
  // Here false is the good result: the first program is still running half a second after the
  // handover.
  EXPECT_FALSE(first.waitExit(500ms)) << first.output();
  kill(first.pid, SIGTERM);
  ASSERT_TRUE(first.waitExit(10s));
  // An unhandled SIGTERM would make WIFEXITED false, so this demands that the program catches the
  // signal and shuts down in order.
  EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status << "\n"
                                                                         << first.output();
  EXPECT_EQ(first.output().find("CRITICAL"), std::string::npos) << first.output();
  test::removeTree(dir);
}

}  // namespace
}  // namespace sentrel
