// The tray and the window's life: a fake StatusNotifierWatcher and tray host
// on a private session bus talk to the real plugins, in process and to the
// real program.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ntfy_sim.h"
#include "platform/system_tray.h"
#include "platform/window_manager.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/engine.h"
#include "services/tray_service.h"
#include "simulator.h"
#include "system_tray_plugin.h"
#include "test_support.h"
#include "window_manager_plugin.h"
// X11 last: its macros (None, Bool, Success) collide with gtest's and our names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "x_windows.h"

namespace {

using sentrel::test::runLoopFor;
using sentrel::test::runLoopUntil;
using namespace std::chrono_literals;

// A session bus of this test process alone (and of the programs it starts),
// so the fake watcher never meets the items of tests running beside it. It
// must come before anything touches the session bus, and lives until exit.
const char* privateBusAddress() {
  // The initialiser of a function static runs on the first call alone, so SetUp(),
  // desktopConnection() and the program test all get the address of one running bus.
  static GTestDBus* bus = [] {
    // Starting the bus clears DISPLAY and XDG_RUNTIME_DIR; the programs we
    // start need both.
    const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    const std::string runtime = g_getenv("XDG_RUNTIME_DIR") ? g_getenv("XDG_RUNTIME_DIR") : "";
    GTestDBus* b = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(b);
    // A variable that was unset reads as "" above and is left alone here, so the programs started
    // later do not see an empty DISPLAY or XDG_RUNTIME_DIR in its place.
    if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
    if (!runtime.empty()) g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
    return b;
  }();
  return g_test_dbus_get_bus_address(bus);
}

// A second connection: the desktop's side (watcher and tray host).
GDBusConnection* desktopConnection() {
  GError* error = nullptr;
  // This opens a connection of its own instead of the shared one from g_bus_get(), so the fakes
  // and the plugins are separate peers on the bus even within one process. The
  // MESSAGE_BUS_CONNECTION flag makes GDBus say hello to the bus and get a unique name, without
  // which no well-known name could be owned. The caller owns the returned reference.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      privateBusAddress(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  EXPECT_NE(c, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return c;
}

// Calls a method and keeps the main loop turning: the item answers on it.
GVariant* call(GDBusConnection* c, const std::string& dest, const char* path, const char* iface,
               const char* method, GVariant* params) {
  // The callback writes into this stack object through a raw pointer. The call's own limit of 5000
  // ms is shorter than the 10 s given to the loop below, so the callback has run, with a value or
  // with a timeout error, before the object goes away. Keep the two limits in that order.
  struct Result {
    GVariant* value = nullptr;
    std::string error;
    bool done = false;
  } result;
  g_dbus_connection_call(
      c, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        GError* error = nullptr;
        r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (error) r->error = error->message;
        g_clear_error(&error);
        r->done = true;
      },
      &result);
  runLoopUntil([&] { return result.done; }, 10s);
  EXPECT_TRUE(result.value) << method << ": " << result.error;
  // Null after a failed call, which has then already been recorded as a test failure. Otherwise
  // the caller owns the reply and must unref it.
  return result.value;
}

// Properties.Get wraps its answer twice, as a tuple holding a variant. Unpacking with "(v)" yields
// a new reference to the inner value, so the reply can be dropped here while the caller unrefs
// what it gets. Null when the call failed.
GVariant* property(GDBusConnection* c, const std::string& item, const char* name) {
  GVariant* reply = call(c, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

struct MenuEntry {
  // The number the item gave this entry; clickMenuItem() sends it back, since dbusmenu events name
  // an entry by id and not by label.
  int id = 0;
  std::string label;  // "-" for a separator
  bool enabled = true;
};

// The top level of the item's dbusmenu, as a host reads it.
std::vector<MenuEntry> menuOf(GDBusConnection* c, const std::string& item) {
  std::vector<MenuEntry> entries;
  // Parent 0 is the root, depth -1 asks for all levels, and an empty list of names asks for all
  // properties. The reply is a revision followed by the root node, and a node is (id, properties,
  // children). That is why child 1 of the reply and then child 2 of the node are taken below.
  GVariant* reply = call(c, item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children array is of type "av", so each node sits in a variant and must be unboxed
    // before its (id, properties, children) tuple can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    const gchar* text = nullptr;
    // "&s" lends a pointer into props instead of copying. The label is therefore copied into the
    // std::string before props is released at the end of the turn.
    if (g_variant_lookup(props, "type", "&s", &text) && std::string(text) == "separator")
      e.label = "-";
    else if (g_variant_lookup(props, "label", "&s", &text))
      e.label = text;
    // dbusmenu leaves out properties that have their default value, so a missing "enabled" means
    // the entry is enabled.
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    entries.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

void clickMenuItem(GDBusConnection* c, const std::string& item, const std::string& label) {
  // The layout is fetched anew for each click, so the id sent is the one the item uses now. The
  // first entry with the label wins, and a label that is not there fails the test instead of
  // passing silently.
  for (const MenuEntry& e : menuOf(c, item))
    if (e.label == label) {
      // The arguments of Event are the entry's id, the kind of event, a data variant that carries
      // nothing of use for a click, and a timestamp, here 0.
      GVariant* reply = call(c, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", e.id, "clicked", g_variant_new_int32(0), 0u));
      if (reply) g_variant_unref(reply);
      return;
    }
  ADD_FAILURE() << "no menu item " << label;
}

void callItem(GDBusConnection* c, const std::string& item, const char* method, GVariant* params) {
  // call() returns only after the reply or a failure, so methods called one after another through
  // this helper reach the item in that order.
  GVariant* reply =
      call(c, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, params);
  if (reply) g_variant_unref(reply);
}

// Just enough of a StatusNotifierWatcher to see who registers.
class FakeWatcher {
 public:
  // The sender is the caller's unique bus name as the bus reports it; the service is the string
  // the item passed as its argument. TrayTest::item() and the program test address the item by the
  // service.
  struct Registration {
    std::string sender, service;
  };

  // With host set to false the watcher is on the bus and takes registrations but says that no tray
  // shows them. The constructor returns once the bus name is owned, and the object keeps its own
  // reference to the connection for its destructor.
  explicit FakeWatcher(GDBusConnection* bus, bool host = true)
      : host(host), bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
    // GDBus checks incoming calls against this description before the handlers run, so they can
    // unpack the parameters without testing their type, and a property that is not declared here
    // never reaches the getter.
    info_ = g_dbus_node_info_new_for_xml(R"xml(<node>
      <interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
        <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
        <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
        <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
        <property name="ProtocolVersion" type="i" access="read"/>
      </interface></node>)xml",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeWatcher*>(data);
          if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            self->registrations.push_back({sender, service});
          }
          // Both declared methods end here with an empty reply. Registering a host is accepted but
          // changes nothing; the host flag moves only through the constructor and setHost().
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
           gpointer data) -> GVariant* {
          auto* self = static_cast<FakeWatcher*>(data);
          const std::string p = name;
          if (p == "IsStatusNotifierHostRegistered") {
            // The count lets the program test wait until the other process has asked about the
            // host, which it could not observe otherwise.
            ++self->hostQueries;
            return g_variant_new_boolean(self->host);
          }
          if (p == "ProtocolVersion") return g_variant_new_int32(0);
          // Only RegisteredStatusNotifierItems is left at this point, as the other two declared
          // properties have returned above. With no registrations the builder yields an empty
          // array of strings.
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
          for (auto& r : self->registrations) g_variant_builder_add(&b, "s", r.service.c_str());
          return g_variant_builder_end(&b);
        },
        nullptr,
        {}};
    // The object is exported before the name is requested. A client that reacts to the name
    // appearing calls at once, and would find no object if the order were reversed.
    objectId_ = g_dbus_connection_register_object(
        bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    ownId_ = g_bus_own_name_on_connection(
        bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<FakeWatcher*>(data)->owned = true;
        },
        nullptr, this, nullptr);
    // The name arrives through the main loop, so the constructor has to turn it. With no flags
    // set, a request for a name that somebody else holds is queued, so an earlier FakeWatcher must
    // be destroyed before the next one is built.
    EXPECT_TRUE(runLoopUntil([this] { return owned; }));
  }

  ~FakeWatcher() {
    // Giving up the name is what tells clients that the watcher is gone. It comes first, and the
    // flush makes sure that whatever is still queued on the connection goes out before the
    // reference is dropped.
    g_bus_unown_name(ownId_);
    g_dbus_connection_unregister_object(bus_, objectId_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  // A tray host comes or goes, as the watcher announces it.
  void setHost(bool present) {
    // The flag changes before the signal goes out, so a client that answers the signal by reading
    // IsStatusNotifierHostRegistered gets the new value.
    host = present;
    g_dbus_connection_emit_signal(
        bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
        present ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
        nullptr);
  }

  bool host;
  int hostQueries = 0;
  bool owned = false;
  std::vector<Registration> registrations;

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint objectId_ = 0, ownId_ = 0;
};

// Just enough of a desktop notification service to see what is raised: every
// notification counts as shown.
class FakeNotifications {
 public:
  explicit FakeNotifications(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
    info_ = g_dbus_node_info_new_for_xml(R"xml(<node>
      <interface name="org.freedesktop.Notifications">
        <method name="Notify">
          <arg type="s" direction="in"/><arg type="u" direction="in"/>
          <arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="s" direction="in"/><arg type="as" direction="in"/>
          <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
          <arg type="u" direction="out"/>
        </method>
      </interface></node>)xml",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          if (std::string(method) != "Notify") {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
            return;
          }
          const gchar* summary = nullptr;
          // Notify takes the application name, the id to replace, the icon, the summary and the
          // body in this order, so index 3 is the summary. The string is borrowed from params and
          // copied by emplace_back().
          g_variant_get_child(params, 3, "&s", &summary);
          auto* self = static_cast<FakeNotifications*>(data);
          self->summaries.emplace_back(summary);
          // The id is the count after the append, so the first notification gets 1 and the second
          // 2. It is never 0, which the notification specification does not allow as an id.
          g_dbus_method_invocation_return_value(
              invocation, g_variant_new("(u)", static_cast<guint32>(self->summaries.size())));
        },
        nullptr,
        nullptr,
        {}};
    objectId_ =
        g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
    bool owned = false;
    ownId_ = g_bus_own_name_on_connection(
        bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) { *static_cast<bool*>(data) = true; },
        nullptr, &owned, nullptr);
    // As in FakeWatcher, the constructor returns only when the name is owned, so a program started
    // afterwards finds the service in place.
    EXPECT_TRUE(runLoopUntil([&] { return owned; }));
  }

  ~FakeNotifications() {
    g_bus_unown_name(ownId_);
    g_dbus_connection_unregister_object(bus_, objectId_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }

  std::vector<std::string> summaries;

 private:
  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint objectId_ = 0, ownId_ = 0;
};

// The fallback icon: GtkStatusIcon's XEmbed window in this process.
GtkWindow* fallbackIcon() {
  // GtkTrayIcon is private to GTK and has no public type macro, so the toplevels are compared by
  // type name. The result is borrowed, and null when this process has no such window.
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkTrayIcon") found = GTK_WINDOW(l->data);
  g_list_free(all);
  return found;
}

// The tray's own menu while it is popped up: its labels ("-" for a separator).
std::vector<std::string> poppedUpMenu(GtkMenuShell** shell = nullptr) {
  std::vector<std::string> labels;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    // GTK puts a popped-up menu in a toplevel window of its own, so the menu is looked for as the
    // child of each toplevel. The mapped test leaves out menus that exist but are not on screen;
    // with none up the result is empty and shell stays untouched.
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(GTK_WIDGET(l->data))) continue;
    if (shell) *shell = GTK_MENU_SHELL(child);
    GList* items = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* i = items; i; i = i->next)
      labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(i->data)
                           ? "-"
                           : gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    g_list_free(items);
  }
  g_list_free(all);
  return labels;
}

// Checks that the menu is up, then closes it as a click elsewhere would.
void expectMenuUpAndClose() {
  const std::vector<std::string> expected = {"Open", "-", "Quit"};
  EXPECT_TRUE(runLoopUntil([&] { return poppedUpMenu() == expected; }));
  // The wait above compares labels only, so a second look is needed to get hold of the menu
  // itself. Waiting for the list to become empty keeps a closing menu, with its input grab, out of
  // the next step.
  GtkMenuShell* shell = nullptr;
  poppedUpMenu(&shell);
  if (shell) gtk_menu_shell_deactivate(shell);
  EXPECT_TRUE(runLoopUntil([] { return poppedUpMenu().empty(); }));
}

void pressOn(GtkWidget* widget, guint button) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  // The event owns a reference to its window and gdk_event_free() drops it, hence the extra ref.
  // The widget must be realized before this call, as it has no GdkWindow earlier.
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->button.button = button;
  event->button.time = GDK_CURRENT_TIME;
  // An event built by hand carries no device. The pointer is filled in because GTK looks to the
  // event's device when it pops up a menu and grabs input.
  gdk_event_set_device(
      event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// A window with the engine view and the two plugins, the way the launcher
// builds it, and the tray service wired the way the root wires it.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starting the bus also puts its address into the environment, which is where the plugins find
    // the session bus. This must therefore happen before the engine view and the plugins exist.
    privateBusAddress();
    desktop_ = desktopConnection();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "tray test");
    gtk_window_set_default_size(GTK_WINDOW(window_), 320, 200);
    // GLib sets window_ to null when the window is destroyed. The tests read that as "the window
    // is gone", and visible(), focused() and TearDown() rely on it.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    SentrelEngineProject* project = sentrel_engine_project_new();
    GtkWidget* view = GTK_WIDGET(sentrel_engine_view_new(project));
    g_object_unref(project);
    gtk_container_add(GTK_CONTAINER(window_), view);
    gtk_widget_show_all(window_);
    auto* registry = SENTREL_PLUGIN_REGISTRY(view);
    SentrelPluginRegistrar* tray =
        sentrel_plugin_registry_get_registrar_for_plugin(registry, "SystemTrayPlugin");
    system_tray_plugin_register_with_registrar(tray);
    g_object_unref(tray);
    SentrelPluginRegistrar* wm =
        sentrel_plugin_registry_get_registrar_for_plugin(registry, "WindowManagerPlugin");
    window_manager_plugin_register_with_registrar(wm);
    g_object_unref(wm);
    // Events are split here: "host" updates hostShown_, and any other named event is appended to
    // events_. The lists the tests compare thus hold user actions only. Listening starts before
    // startTray(), so the first host event is not missed.
    trayEvents_ = sentrel::messenger()
                      .eventStream(sentrel::kSystemTrayEventChannel)
                      .listen([this](const sentrel::Value& e) {
                        if (e["event"] == sentrel::Value("host"))
                          hostShown_ = e["shown"] == sentrel::Value(true);
                        else if (e["event"].isString())
                          events_.push_back(e["event"].asString());
                      });
    ASSERT_TRUE(runLoopUntil([this] { return gtk_widget_get_mapped(window_); }));
  }

  void TearDown() override {
    // The subscriptions go first because their callbacks use this fixture and service_. The
    // service goes before the watcher and the window, and window_ may already be null here if the
    // test closed it for good.
    closeEvents_.cancel();
    trayEvents_.cancel();
    service_.reset();
    watcher_.reset();
    if (window_) gtk_widget_destroy(window_);
    g_object_unref(desktop_);
  }

  // What the root does at start: init without waiting, then follow the window's events.
  void startTray() {
    // Nothing here waits for init(), so a test must first wait for something it can see, such as a
    // registration, hostShown_ or the fallback icon. A test that skips startTray() has nobody
    // handling the close event.
    service_ = std::make_unique<sentrel::TrayService>(
        std::make_unique<sentrel::SystemTray>(SENTREL_BUILD_DIR "/data/assets"));
    sentrel::spawn(service_->init());
    closeEvents_ = sentrel::window_manager::events().listen([this](const sentrel::Value& e) {
      if (e["event"] == sentrel::Value("close")) sentrel::spawn(service_->handleClose());
    });
  }

  // The item that registered with the watcher, once the watcher's host shows it.
  std::string item() {
    EXPECT_TRUE(runLoopUntil([this] { return !watcher_->registrations.empty() && hostShown_; }));
    return watcher_->registrations.empty() ? "" : watcher_->registrations.back().service;
  }

  // A destroyed window also counts as not visible, so a false result alone does not tell hidden
  // from gone.
  bool visible() const { return window_ && gtk_widget_get_visible(window_); }
  bool focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }

  void closeWithButton() {
    // GTK delivers the delete event later, from the main loop, hence the wait. The null check
    // after it separates a hidden window from a destroyed one, as visible() is false for both.
    gtk_window_close(GTK_WINDOW(window_));
    ASSERT_TRUE(runLoopUntil([this] { return !visible(); }));
    ASSERT_NE(window_, nullptr) << "the window was destroyed instead of hidden";
  }

  GDBusConnection* desktop_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<FakeWatcher> watcher_;
  std::unique_ptr<sentrel::TrayService> service_;
  sentrel::Subscription trayEvents_, closeEvents_;
  std::vector<std::string> events_;
  bool hostShown_ = false;
};

TEST_F(TrayTest, RegistersAnItemTitledSentrelWithTheLogoAndTheMenu) {
  watcher_ = std::make_unique<FakeWatcher>(desktop_);
  startTray();
  const std::string name = item();
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. For
  // process 4242 the name must begin with "org.kde.StatusNotifierItem-4242-", and what follows is
  // left open.
  EXPECT_EQ(name.rfind("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-", 0), 0u)
      << name;

  GVariant* title = property(desktop_, name, "Title");
  ASSERT_TRUE(title);
  EXPECT_STREQ(g_variant_get_string(title, nullptr), "Sentrel");
  g_variant_unref(title);

  GVariant* toolTip = property(desktop_, name, "ToolTip");
  ASSERT_TRUE(toolTip);
  gchar* printed = g_variant_print(toolTip, FALSE);
  // The four parts are icon name, pixmaps, title and text. All are empty, so a host has nothing to
  // show on hover. Printing without type annotations is what makes the empty array appear as a
  // bare [].
  EXPECT_STREQ(printed, "('', [], '', '')");
  g_free(printed);
  g_variant_unref(toolTip);

  // The logo, at sizes a panel can pick from, as ARGB: opaque somewhere.
  GVariant* pixmaps = property(desktop_, name, "IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_GT(g_variant_n_children(pixmaps), 0u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  gsize size = 0;
  auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &size, 1));
  // Four bytes per pixel: 16 x 16 x 4 = 1024.
  ASSERT_EQ(size, 16u * 16u * 4u);
  int opaque = 0;
  // The alpha byte comes first in each pixel, so steps of 4 visit the 256 alpha values, and each
  // fully opaque pixel adds 1.
  for (gsize i = 0; i < size; i += 4) opaque += argb[i] == 255;
  EXPECT_GT(opaque, 0);
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);

  GVariant* menuPath = property(desktop_, name, "Menu");
  ASSERT_TRUE(menuPath);
  EXPECT_STREQ(g_variant_get_string(menuPath, nullptr), "/MenuBar");
  g_variant_unref(menuPath);

  auto menu = menuOf(desktop_, name);
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Open");
  EXPECT_EQ(menu[1].label, "-");
  EXPECT_EQ(menu[2].label, "Quit");
  EXPECT_TRUE(menu[0].enabled);
  EXPECT_TRUE(menu[2].enabled);

  // The watcher shows the item: no second icon beside it.
  GtkWindow* fallback = fallbackIcon();
  // It does not matter whether the fallback was never made or was made and then hidden; it must
  // only not be on screen.
  EXPECT_TRUE(!fallback || !gtk_widget_get_visible(GTK_WIDGET(fallback)));
}

TEST_F(TrayTest, CloseHidesAndActivateOrOpenShowsWithFocus) {
  watcher_ = std::make_unique<FakeWatcher>(desktop_);
  startTray();
  const std::string name = item();

  // The text names the case in failure messages, act performs the gesture, and events is the exact
  // list the tray must report for it.
  struct Case {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"Activate",
       [&] { callItem(desktop_, name, "Activate", g_variant_new("(ii)", 5, 5)); },
       {"click"}},
      {"Activate twice at once",
       [&] {
         // Both on their way before either is answered: well within the double-click time.
         for (int i = 0; i < 2; ++i)
           g_dbus_connection_call(desktop_, name.c_str(), "/StatusNotifierItem",
                                  "org.kde.StatusNotifierItem", "Activate",
                                  g_variant_new("(ii)", 5, 5), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                                  nullptr, nullptr, nullptr);
         // The calls above have no reply callback, so the events are the only sign that both
         // arrived. The second one must be reported as "double-click" and not as another "click".
         runLoopUntil([&] { return events_.size() == 2; });
       },
       {"click", "double-click"}},
      {"menu Open", [&] { clickMenuItem(desktop_, name, "Open"); }, {"menu-item"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the pause, the "Activate" of the second case could pair with that of the first and
    // be reported as "double-click" where "click" is expected.
    runLoopFor(500ms);  // past the double-click time of the case before
    closeWithButton();
    EXPECT_TRUE(window_);
    // Cleared only once the window is hidden, so the comparison below sees nothing but what act
    // caused.
    events_.clear();
    c.act();
    EXPECT_TRUE(runLoopUntil([this] { return visible() && focused(); }))
        << "visible " << visible() << ", focused " << focused();
    EXPECT_EQ(events_, c.events);
  }
}

TEST_F(TrayTest, OtherTrayEventsLeaveTheWindowHidden) {
  watcher_ = std::make_unique<FakeWatcher>(desktop_);
  startTray();
  const std::string name = item();
  closeWithButton();

  callItem(desktop_, name, "SecondaryActivate", g_variant_new("(ii)", 5, 5));
  callItem(desktop_, name, "Scroll", g_variant_new("(is)", 120, "vertical"));
  callItem(desktop_, name, "ContextMenu", g_variant_new("(ii)", 5, 5));
  ASSERT_TRUE(runLoopUntil([this] { return events_.size() == 3; }));
  EXPECT_EQ(events_, (std::vector<std::string>{"middle-click", "scroll", "right-click"}));
  // A host that draws no dbusmenu asks for ours.
  expectMenuUpAndClose();
  // That something does not happen can only be checked by giving it time: a window wrongly shown
  // by one of the three events would be up by then.
  runLoopFor(300ms);
  EXPECT_FALSE(visible());
}

TEST_F(TrayTest, CloseMinimisesUnlessATrayHostShowsTheIconAndAHostThatGoesBringsTheWindowBack) {
  sentrel::test::LogCapture log;
  watcher_ = std::make_unique<FakeWatcher>(desktop_, false);
  startTray();
  // item() would not do here, as it also waits for hostShown_, which has to stay false in this
  // part.
  ASSERT_TRUE(runLoopUntil([this] { return !watcher_->registrations.empty(); }));
  runLoopFor(200ms);
  EXPECT_FALSE(hostShown_);
  // The window stays where the operator can find it: minimised, not hidden.
  for (int i = 0; i < 2; ++i) {
    // GTK still counts a minimised window as visible, which is how visible() tells it from a
    // hidden one. The second close shows that the behaviour holds while the log line is written
    // only once.
    gtk_window_close(GTK_WINDOW(window_));
    runLoopFor(200ms);
    ASSERT_TRUE(window_);
    EXPECT_TRUE(visible());
  }
  EXPECT_EQ(log.count("TrayService: no tray host found; closing minimises the window"), 1)
      << log.all();

  watcher_->setHost(true);
  ASSERT_TRUE(runLoopUntil([this] { return hostShown_; }));
  closeWithButton();
  // The host goes: nothing could bring the hidden window back, so it comes back now.
  watcher_->setHost(false);
  EXPECT_TRUE(runLoopUntil([this] { return visible(); })) << log.all();
  EXPECT_FALSE(hostShown_);
}

TEST_F(TrayTest, ClosingBeforeInitEndsTheWindow) {
  // startTray() was not called, so no service turns the close into a hide. The window is destroyed
  // and the weak pointer clears window_.
  gtk_window_close(GTK_WINDOW(window_));
  EXPECT_TRUE(runLoopUntil([this] { return window_ == nullptr; }));
}

TEST_F(TrayTest, WithoutWatcherTheFallbackIconServesUntilAWatcherAppears) {
  startTray();
  // Realized matters as well as visible, because pressOn() needs the icon's GdkWindow.
  ASSERT_TRUE(runLoopUntil([] {
    GtkWindow* icon = fallbackIcon();
    return icon && gtk_widget_get_visible(GTK_WIDGET(icon)) &&
           gtk_widget_get_realized(GTK_WIDGET(icon));
  }));
  GtkWindow* icon = fallbackIcon();
  EXPECT_STREQ(gtk_window_get_title(icon), "Sentrel");
  EXPECT_FALSE(gtk_widget_get_has_tooltip(GTK_WIDGET(icon)));

  // Right click: the menu, and the window stays hidden; left click shows it.
  gtk_widget_hide(window_);
  // Button 3 is the right one and button 1 the left one.
  pressOn(GTK_WIDGET(icon), 3);
  expectMenuUpAndClose();
  runLoopFor(300ms);
  EXPECT_FALSE(visible());
  pressOn(GTK_WIDGET(icon), 1);
  EXPECT_TRUE(runLoopUntil([this] { return visible(); }));
  // Exactly two events: opening and dismissing the menu adds nothing beyond the "right-click"
  // itself.
  EXPECT_EQ(events_, (std::vector<std::string>{"right-click", "click"}));

  // A watcher that comes later gets the item, and the fallback goes.
  watcher_ = std::make_unique<FakeWatcher>(desktop_);
  const std::string name = item();
  EXPECT_FALSE(name.empty());
  // The same pointer is used again after the watcher leaves, so the test counts on the icon being
  // hidden and shown, not destroyed and rebuilt.
  EXPECT_TRUE(runLoopUntil([icon] { return !gtk_widget_get_visible(GTK_WIDGET(icon)); }));

  // And it re-registers with the next watcher after this one is gone.
  watcher_.reset();
  EXPECT_TRUE(runLoopUntil([icon] { return gtk_widget_get_visible(GTK_WIDGET(icon)); }));
  watcher_ = std::make_unique<FakeWatcher>(desktop_);
  // The new watcher starts with an empty list, so this name comes from a fresh registration. That
  // it equals the old one shows the item kept its bus name throughout.
  EXPECT_EQ(item(), name);
}

// --- the real program ---------------------------------------------------------------

// The mapped top-level window titled "sentrel" of the given process, if any.
Window programWindow(GPid pid) {
  return sentrel::xwin::mappedWindowOf(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), pid,
                                       "sentrel");
}

// What the window manager sends when the user clicks the close button.
void sendCloseRequest(Window window) {
  // The window belongs to another process and may vanish between the lookup and the send. X would
  // then report a bad window, and outside a trap GDK ends the process on such an error.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  sentrel::xwin::sendCloseRequest(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), window);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

// A file that cannot be opened gives an empty string. In the assertions below, the text after <<
// is evaluated only on failure, so the log is read at that moment and is up to date.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TrayProgram, HiddenItKeepsNotifyingTheTrayBringsItBackAndQuitEndsWithStatusZero) {
  privateBusAddress();
  GDBusConnection* desktop = desktopConnection();
  // Both fakes are on the bus before the program starts, so its first lookups already find a
  // watcher with a host and a notification service.
  auto watcher = std::make_unique<FakeWatcher>(desktop);
  FakeNotifications notifications(desktop);
  const std::string dir = sentrel::test::makeTempDir();
  sentrel::sim::Simulator sim;
  sim.writeSettings(dir + "/config.jsonc");

  std::string exe = std::string(SENTREL_BUILD_DIR) + "/sentrel";
  std::vector<char*> argv = {exe.data(), nullptr};
  // This is a copy of the environment, so SENTREL_CONFIG reaches the child but not this process.
  // The copy also carries the private bus address. g_environ_setenv() may move the array, so its
  // result has to be assigned back.
  gchar** envp = g_get_environ();
  envp = g_environ_setenv(envp, "SENTREL_CONFIG", (dir + "/config.jsonc").c_str(), TRUE);
  const std::string logPath = dir + "/out.log";
  const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the exit status for g_child_watch_add() to collect. The -1
  // gives the program no input, and both output streams share one descriptor, so the log holds
  // them in the order written.
  ASSERT_TRUE(g_spawn_async_with_fds(nullptr, argv.data(), envp, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                     nullptr, &pid, -1, out, out, &error))
      << error->message;
  g_strfreev(envp);
  close(out);
  // The child's end, kept until the watch fires even if the test stops early.
  struct Child {
    GPid pid = 0;
    int status = -1;
    bool exited = false;
  };
  auto child = std::make_shared<Child>();
  child->pid = pid;
  g_child_watch_add(
      pid,
      [](GPid, gint s, gpointer data) {
        // The watch owns a shared_ptr of its own on the heap and deletes it after firing. If the
        // test returns early, the Child object therefore still exists when the exit is reported.
        auto* c = static_cast<std::shared_ptr<Child>*>(data);
        (*c)->status = s;
        (*c)->exited = true;
        delete c;
      },
      new std::shared_ptr<Child>(child));
  // Never leave the program running behind a failed assertion.
  std::unique_ptr<Child, void (*)(Child*)> reaper(child.get(), [](Child* c) {
    // This deleter only kills; the memory belongs to the shared_ptr. Once the exit has been
    // collected the process id may be given to another process, hence the check.
    if (!c->exited) kill(c->pid, SIGKILL);
  });
  const bool& exited = child->exited;

  // The program is up: its window is shown, its item registered, its alert stream open.
  ASSERT_TRUE(runLoopUntil(
      [&] {
        // Each condition guards a later step: the window to close, the item to click, the question
        // about the host that decides between hiding and minimising, and the open stream, without
        // which the published alert would have no listener.
        return programWindow(pid) && !watcher->registrations.empty() && watcher->hostQueries > 0 &&
               sim.module<sentrel::sim::NtfySim>()->openStreams() > 0;
      },
      20s))
      << readFile(logPath);
  const std::string name = watcher->registrations.back().service;
  runLoopFor(200ms);  // the watcher's answer reaches the program
  const Window window = programWindow(pid);

  // The close button hides the window; the program keeps running.
  sendCloseRequest(window);
  // Hiding unmaps the window, and since only mapped windows are looked up, the result becomes 0.
  ASSERT_TRUE(runLoopUntil([&] { return programWindow(pid) == 0; })) << readFile(logPath);
  runLoopFor(300ms);
  EXPECT_FALSE(exited);

  // Hidden, it still follows the alert stream and notifies; the shown
  // notification brings the window forward.
  sim.module<sentrel::sim::NtfySim>()->publish(std::string("Disk full on db-1"));
  EXPECT_TRUE(runLoopUntil([&] { return !notifications.summaries.empty(); }, 10s))
      << readFile(logPath);
  EXPECT_EQ(notifications.summaries, (std::vector<std::string>{"Disk full on db-1"}));
  EXPECT_TRUE(runLoopUntil([&] { return programWindow(pid) != 0; })) << readFile(logPath);
  // The notification has brought the window up, so it must be hidden again; otherwise the click
  // below would prove nothing.
  sendCloseRequest(programWindow(pid));
  ASSERT_TRUE(runLoopUntil([&] { return programWindow(pid) == 0; }));

  // A click on the icon brings it back.
  callItem(desktop, name, "Activate", g_variant_new("(ii)", 1, 1));
  EXPECT_TRUE(runLoopUntil([&] { return programWindow(pid) != 0; })) << readFile(logPath);

  // Hidden again, "Quit" ends the program with status 0.
  sendCloseRequest(programWindow(pid));
  ASSERT_TRUE(runLoopUntil([&] { return programWindow(pid) == 0; }));
  // clickMenuItem() expects a reply, so the program has to answer the click before it ends.
  clickMenuItem(desktop, name, "Quit");
  ASSERT_TRUE(runLoopUntil([&] { return exited; }, 10s)) << readFile(logPath);
  // The watch delivers a raw wait status, not an exit code. An exit with code 1 arrives as 256 on
  // Linux, and a death by signal has no exit code at all, so both macros are needed.
  EXPECT_TRUE(WIFEXITED(child->status)) << child->status;
  EXPECT_EQ(WEXITSTATUS(child->status), 0) << readFile(logPath);
  EXPECT_EQ(readFile(logPath).find("Unhandled error"), std::string::npos) << readFile(logPath);

  watcher.reset();
  // This drops only the test's own reference. The notification service holds another until it is
  // destroyed at the end of the function.
  g_object_unref(desktop);
  sentrel::test::removeTree(dir);
}

}  // namespace
