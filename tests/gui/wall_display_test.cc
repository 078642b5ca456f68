// The wall display: stale data marked on the hub and the pages against the
// simulator, the refresh after a sleep (a stand-in logind on a private
// system bus, and a clock jump), the screen kept awake (a stand-in
// screensaver service, then the X server's own), and the keys as real key
// events on the X server.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fake_screensaver.h"
#include "net/http_client.h"
#include "page_test_support.h"
#include "palette.h"
#include "platform/package_info.h"
#include "platform/resume_watcher.h"
#include "platform/screen_awake.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/home_screen_state.h"
#include "screens/pages/detail_page.h"
#include "screens/pages/zemb_page.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/engine.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "test_support.h"
#include "ui/app_frame.h"
#include "ui/assets.h"
#include "ui/theme.h"
#include "window_manager_plugin.h"
// X11 last: its macros (None, Bool, Status) collide with other names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace sentrel {
namespace {

using namespace std::chrono_literals;
using test::runLoopFor;
using test::runLoopUntil;

// X11 defines None: name the simulator's no-fault before it can collide.
constexpr sim::Fault kNoFault = static_cast<sim::Fault>(0);

// A private bus of this test process, before anything touches a bus. It
// serves as the session bus and, where a test says so, as the system bus.
const char* privateBus() {
  static GTestDBus* bus = [] {
    const std::string display = g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "";
    GTestDBus* b = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(b);
    if (!display.empty()) g_setenv("DISPLAY", display.c_str(), TRUE);
    return b;
  }();
  return g_test_dbus_get_bus_address(bus);
}

GDBusConnection* otherConnection() {
  return g_dbus_connection_new_for_address_sync(
      privateBus(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool ownName(GDBusConnection* c, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "RequestName",
                                            g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  guint32 code = 0;
  g_variant_get(r, "(u)", &code);
  g_variant_unref(r);
  return code == 1;
}

// --- staleness against the simulator ---------------------------------------

class WallDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
    privateBus();
    registerPlatformServices();
    Gtk::Main::init_gtkmm_internals();
    theme::apply(SENTREL_SOURCE_DIR "/assets");
    ui::setAssetsPath(SENTREL_SOURCE_DIR "/assets");
    tmp = test::makeTempDir();
    simulator->writeSettings(tmp + "/config.jsonc");
    settings = loadSettings(tmp + "/config.jsonc");
    setAppSettings(settings);
    if (settings.caFile) net::setExtraCaFile(*settings.caFile);
    // Stale after 2 × 250 ms + 200 ms for Health and Monitor.
    ServiceTiming timing;
    timing.healthPeriod = timing.zabbixPeriod = 250ms;
    timing.healthTimeout = timing.zabbixTimeout = 200ms;
    health = std::make_unique<OrvoCoreHealthService>(settings, timing);
    zabbix = std::make_unique<ZabbixWall>(settings, timing);
    versions = std::make_unique<DeployVersionService>(settings, timing);
    alerts = std::make_unique<AlertListenerService>();
    sse = std::make_unique<NtfySseService>();
    updates = std::make_unique<AutoUpdateService>();
  }

  // Refreshes completed by the three polling services so far (a refresh with
  // an unchanged answer notifies nobody).
  std::array<int, 3> refreshes() const {
    return {health->refreshesCompleted(), zabbix->refreshesCompleted(),
            versions->refreshesCompleted()};
  }
  bool eachRefreshedSince(const std::array<int, 3>& before) const {
    const auto now = refreshes();
    return now[0] > before[0] && now[1] > before[1] && now[2] > before[2];
  }

  void TearDown() override {
    window.reset();
    sse->dispose();
    health->dispose();
    zabbix->dispose();
    versions->dispose();
    runLoopFor(50ms);
    test::removeTree(tmp);
  }

  // The home screen in a window; with an engine view holding the focus and
  // the window manager plugin, as the launcher builds it.
  void open() {
    const HomeScreen home(*health, *zabbix, *alerts, *versions, *sse, *updates);
    auto page = home.makePage();
    state = static_cast<HomeScreenState*>(page.get());
    window = std::make_unique<Gtk::Window>();
    window->set_default_size(1280, 720);
    SentrelEngineProject* project = sentrel_engine_project_new();
    view = GTK_WIDGET(sentrel_engine_view_new(project));
    g_object_unref(project);
    // The view runs the application entry from the loop (the stand-in beside
    // the test binaries sets a root of its own): let it, then put the page in.
    runLoopUntil([&] { return gtk_bin_get_child(GTK_BIN(view)) != nullptr; }, 5s);
    if (GtkWidget* stub = gtk_bin_get_child(GTK_BIN(view)))
      gtk_container_remove(GTK_CONTAINER(view), stub);
    frame = Gtk::make_managed<ui::AppFrame>(std::move(page));
    gtk_container_add(GTK_CONTAINER(view), GTK_WIDGET(frame->gobj()));
    gtk_container_add(GTK_CONTAINER(window->gobj()), view);
    gtk_widget_show_all(view);
    window->show();
    SentrelPluginRegistrar* wm = sentrel_plugin_registry_get_registrar_for_plugin(
        SENTREL_PLUGIN_REGISTRY(view), "WindowManagerPlugin");
    window_manager_plugin_register_with_registrar(wm);
    g_object_unref(wm);
    gtk_widget_grab_focus(view);
    // Answered, and the page built from the answers.
    ASSERT_TRUE(runLoopUntil([&] {
      return state->get_mapped() && health->lastSuccess() && zabbix->lastSuccess() &&
             versions->lastSuccess() && !state->buildPending();
    })) << "a source never answered";
    runLoopFor(100ms);
  }

  const std::string& mark(home::HubSlice slice) {
    return state->hub().model().slice(slice).staleMark;
  }

  // Writes what the window shows when SENTREL_SCREENSHOTS names a folder.
  void screenshot(const std::string& name) {
    const char* dir = std::getenv("SENTREL_SCREENSHOTS");
    if (!dir) return;
    runLoopFor(200ms);
    GdkWindow* w = window->get_window()->gobj();
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(w, 0, 0, gdk_window_get_width(w), gdk_window_get_height(w));
    gdk_pixbuf_save(shot, (std::string(dir) + "/" + name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }

  std::string tmp;
  std::unique_ptr<sim::Simulator> simulator = std::make_unique<sim::Simulator>();
  AppSettings settings;
  std::unique_ptr<OrvoCoreHealthService> health;
  std::unique_ptr<ZabbixWall> zabbix;
  std::unique_ptr<DeployVersionService> versions;
  std::unique_ptr<AlertListenerService> alerts;
  std::unique_ptr<NtfySseService> sse;
  std::unique_ptr<AutoUpdateService> updates;
  std::unique_ptr<Gtk::Window> window;
  GtkWidget* view = nullptr;
  ui::AppFrame* frame = nullptr;
  HomeScreenState* state = nullptr;
};

TEST_F(WallDisplay, ABackEndThatStopsAnsweringIsMarkedStaleUntilItAnswersAgain) {
  open();
  for (auto s : {home::HubSlice::health, home::HubSlice::monitor, home::HubSlice::versions})
    EXPECT_EQ(mark(s), "") << "fresh data marked stale";
  auto& label = state->hub().label(home::HubSlice::health);
  EXPECT_FALSE(label.staleLine().get_visible());

  // The core back end hangs: its slice is marked within its stale time,
  // keeps its colour, and Monitor stays fresh.
  const auto colour = (*state->hub().model().sliceColors)[0];
  simulator->setFault(sim::Backend::Core, sim::Fault::Hang);
  ASSERT_TRUE(runLoopUntil([&] { return mark(home::HubSlice::health) != ""; }, 3s));
  // The periods are shortened: the age reads in seconds, by the one rule.
  EXPECT_EQ(mark(home::HubSlice::health).rfind("no data for ", 0), 0u);
  EXPECT_EQ(mark(home::HubSlice::monitor), "");
  EXPECT_TRUE(label.staleLine().get_visible());
  EXPECT_LT(label.icon().get_opacity(), 1.0) << "not dimmed";
  EXPECT_EQ((*state->hub().model().sliceColors)[0], colour) << "the colour rule changed";
  screenshot("hub-stale.png");

  // Its page says how old the data is, in the warning colour, and the age
  // grows while the page is open.
  // Opened as a keyboard opens it: the slice's button focused, Enter.
  state->hub().label(home::HubSlice::health).grab_focus();
  test::keyboard::focusWindowOf(*state);
  test::keyboard::press(XK_Return);
  auto* page = dynamic_cast<home::DetailPage*>(frame->navigator().top());
  ASSERT_TRUE(page && page->updatedLabel());
  runLoopFor(50ms);
  const std::string first = page->updatedLabel()->get_text();
  EXPECT_EQ(first.rfind("updated ", 0), 0u) << first;
  EXPECT_EQ(first.substr(first.size() - 5), "s ago") << first;
  ASSERT_TRUE(runLoopUntil([&] { return page->updatedLabel()->get_text() != first; }, 3s))
      << "the age stood still";
  screenshot("page-header-stale.png");
  // Each rebuild (a failed refresh notifies) sets the line once; between
  // them it changes at most once a second.
  const int changes = page->updatedChanges(), builds = page->updates();
  runLoopFor(2500ms);
  EXPECT_LE((page->updatedChanges() - changes) - (page->updates() - builds), 3)
      << "more than once a second";

  // It answers again: the marks go at the next refresh.
  simulator->setFault(sim::Backend::Core, kNoFault);
  EXPECT_TRUE(runLoopUntil(
      [&] { return page->updatedLabel() && page->updatedLabel()->get_text() == "updated 0s ago"; },
      3s));
  frame->navigator().pop();
  ASSERT_TRUE(runLoopUntil([&] { return mark(home::HubSlice::health) == ""; }, 3s));
  runLoopFor(50ms);
  EXPECT_FALSE(label.staleLine().get_visible());
  EXPECT_EQ(label.icon().get_opacity(), 1.0);
}

// --- keys through the X server --------------------------------------------------

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// Returns once GTK has handled the key, not after a fixed pause.
void pressKey(KeySym sym, bool shift = false) { test::keyboard::press(sym, shift); }

// The sources keep refreshing every 250 ms while the keys walk the pages:
// the focus stays where the keys put it.
TEST_F(WallDisplay, KeysWorkThroughRealKeyEvents) {
  open();
  Display* dpy = xDisplay();
  int ev = 0, err = 0, major = 0, minor = 0;
  ASSERT_TRUE(XTestQueryExtension(dpy, &ev, &err, &major, &minor));
  // No window manager on the test server: give the window the keyboard.
  const Window xid = GDK_WINDOW_XID(window->get_window()->gobj());
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(runLoopUntil([&] { return window->has_toplevel_focus(); }));
  auto& nav = frame->navigator();

  // Tab walks GTK's own focus chain from the engine view into the hub's
  // controls, with the theme's ring; Enter acts.
  auto& healthLabel = state->hub().label(home::HubSlice::health);
  for (int i = 0; i < 6 && !healthLabel.has_focus(); ++i) pressKey(XK_Tab);
  ASSERT_TRUE(healthLabel.has_focus()) << "Tab never reached the Health label";
  EXPECT_TRUE(healthLabel.has_visible_focus());
  screenshot("focus-ring.png");
  pressKey(XK_Tab, true);
  EXPECT_FALSE(healthLabel.has_focus()) << "Shift+Tab did not go back";
  pressKey(XK_Tab);
  ASSERT_TRUE(healthLabel.has_focus()) << "Tab did not come back";
  pressKey(XK_Return);
  ASSERT_EQ(nav.depth(), 2u) << "Enter did not open the Health page";

  // Escape closes the page; Backspace too; neither closes the home screen.
  pressKey(XK_Escape);
  EXPECT_EQ(nav.depth(), 1u);
  auto& monitorLabel = state->hub().label(home::HubSlice::monitor);
  for (int i = 0; i < 6 && !monitorLabel.has_focus(); ++i) pressKey(XK_Tab);
  ASSERT_TRUE(monitorLabel.has_focus()) << "Tab never reached the Monitor label";
  pressKey(XK_space);
  ASSERT_EQ(nav.depth(), 2u) << "Space did not open the Monitor page";
  pressKey(XK_Tab);  // the page's header line
  GtkWidget* focus = gtk_window_get_focus(window->gobj());
  EXPECT_TRUE(focus && gtk_widget_is_ancestor(focus, nav.top()->gobj()))
      << "the focus stayed below the page";
  // Through refreshes of the page's source.
  const int zabbixBefore = zabbix->refreshesCompleted();
  ASSERT_TRUE(runLoopUntil([&] { return zabbix->refreshesCompleted() >= zabbixBefore + 3; }));
  EXPECT_EQ(gtk_window_get_focus(window->gobj()), focus) << "a refresh took the focus";
  pressKey(XK_BackSpace);
  EXPECT_EQ(nav.depth(), 1u);
  pressKey(XK_Escape);
  EXPECT_EQ(nav.depth(), 1u);

  // The disc: Enter shows the version summary, Shift+F10 (the keyboard's
  // long press) opens the restart actions.
  auto& disc = state->hub().disc();
  for (int i = 0; i < 6 && !disc.has_focus(); ++i) pressKey(XK_Tab);
  ASSERT_TRUE(disc.has_focus()) << "Tab never reached the disc";
  pressKey(XK_Return);
  EXPECT_TRUE(runLoopUntil([&] { return frame->snackBar().current().has_value(); }))
      << "Enter on the disc showed no summary";
  pressKey(XK_F10, true);
  ASSERT_EQ(nav.depth(), 2u) << "Shift+F10 on the disc opened nothing";
  EXPECT_TRUE(dynamic_cast<home::ZembPage*>(nav.top()));
  pressKey(XK_Escape);
  EXPECT_EQ(nav.depth(), 1u);

  // F5 refreshes every source, as the double tap does.
  const auto before = refreshes();
  // The icon's time may pass while the key is still on its way: seen, not polled.
  bool spun = false;
  sigc::connection spinning = state->refreshIcon().signal_show().connect([&] { spun = true; });
  pressKey(XK_F5);
  EXPECT_TRUE(runLoopUntil([&] { return spun; })) << "F5 showed no refresh icon";
  spinning.disconnect();
  EXPECT_TRUE(runLoopUntil([&] { return eachRefreshedSince(before); }));

  // F11 asks the window manager for full screen (the EWMH request on the
  // root window; a window manager would then set the state).
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  Display* watcher = XOpenDisplay(nullptr);
  ASSERT_NE(watcher, nullptr);
  XSelectInput(watcher, DefaultRootWindow(watcher), SubstructureNotifyMask);
  XSync(watcher, False);
  pressKey(XK_F11);
  const Atom wmState = XInternAtom(watcher, "_NET_WM_STATE", False);
  const Atom fullscreen = XInternAtom(watcher, "_NET_WM_STATE_FULLSCREEN", False);
  bool asked = false;
  runLoopUntil(
      [&] {
        while (XPending(watcher)) {
          XEvent e;
          XNextEvent(watcher, &e);
          if (e.type == ClientMessage && e.xclient.window == xid &&
              e.xclient.message_type == wmState && e.xclient.data.l[0] == 1 &&
              static_cast<Atom>(e.xclient.data.l[1]) == fullscreen)
            asked = true;
        }
        return asked;
      },
      3s);
  EXPECT_TRUE(asked) << "F11 asked for no full screen";
  XCloseDisplay(watcher);
}

// --- refresh after sleep --------------------------------------------------------

TEST(ResumeWatcher, LogindResumeAndClockJumpEachRefreshOnce) {
  privateBus();
  // The test's bus stands in for the system bus, with a stand-in logind.
  g_setenv("DBUS_SYSTEM_BUS_ADDRESS", privateBus(), TRUE);
  GDBusConnection* logind = otherConnection();
  GDBusConnection* impostor = otherConnection();
  ASSERT_TRUE(logind && impostor);
  ASSERT_TRUE(ownName(logind, "org.freedesktop.login1"));

  std::int64_t shift = 0;
  int resumes = 0;
  ResumeWatcherOptions options;
  options.checkEvery = 100ms;
  options.quietAfter = 500ms;
  options.wallClock = [&] { return g_get_real_time() + shift; };
  ResumeWatcher watcher([&] { ++resumes; }, options);
  ASSERT_TRUE(runLoopUntil([&] { return watcher.listensToLogind(); }));
  runLoopFor(300ms);
  EXPECT_EQ(resumes, 0) << "steady clocks taken for a jump";

  auto emit = [](GDBusConnection* c, bool sleeping) {
    g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", sleeping), nullptr);
    g_dbus_connection_flush_sync(c, nullptr, nullptr);
  };
  emit(logind, true);
  runLoopFor(200ms);
  EXPECT_EQ(resumes, 0) << "going to sleep is no wake-up";
  emit(impostor, false);
  runLoopFor(200ms);
  EXPECT_EQ(resumes, 0) << "a signal from another sender was believed";
  emit(logind, false);
  ASSERT_TRUE(runLoopUntil([&] { return resumes == 1; }, 2s));

  // The wall clock jumps an hour ahead of the monotonic one (a sleep the
  // signal did not tell of).
  runLoopFor(600ms);
  shift += 3600LL * 1000000;
  ASSERT_TRUE(runLoopUntil([&] { return resumes == 2; }, 2s));
  runLoopFor(600ms);
  EXPECT_EQ(resumes, 2) << "one jump taken twice";
  g_object_unref(logind);
  g_object_unref(impostor);
}

TEST_F(WallDisplay, AfterAWakeUpEverySourceRefreshesAndTheStreamReconnects) {
  open();
  ASSERT_TRUE(runLoopUntil([&] { return sse->connected(); }));
  health->stopRefreshing();
  zabbix->stopRefreshing();
  versions->stopRefreshing();
  runLoopFor(300ms);
  const auto before = refreshes();
  int s = 0;
  ListenerHandle ls(*sse, [&] { ++s; });
  std::int64_t shift = 0;
  ResumeWatcherOptions options;
  options.checkEvery = 100ms;
  options.wallClock = [&] { return g_get_real_time() + shift; };
  // What the root does on a wake-up.
  ResumeWatcher watcher(
      [&] {
        spawn(health->refresh());
        spawn(zabbix->refresh());
        spawn(versions->refresh());
        sse->reconnect();
      },
      options);
  shift = 2LL * 3600 * 1000000;
  EXPECT_TRUE(runLoopUntil([&] { return eachRefreshedSince(before); }, 2s));
  EXPECT_EQ(refreshes()[0], before[0] + 1) << "one wake-up, one refresh";
  EXPECT_TRUE(runLoopUntil([&] { return s >= 2 && sse->connected(); }, 3s))
      << "the stream did not reconnect";
}

// --- the screen kept awake --------------------------------------------------------

using test::FakeScreenSaver;

TEST(ScreenAwake, HeldWhileShownThroughTheServiceOrTheXServer) {
  privateBus();
  Gtk::Main::init_gtkmm_internals();
  GDBusConnection* desktop = otherConnection();
  ASSERT_TRUE(desktop);
  auto saver = std::make_unique<FakeScreenSaver>(desktop);
  ASSERT_TRUE(ownName(desktop, "org.freedesktop.ScreenSaver"));

  Gtk::Window window;
  Gtk::Label content("wall");
  window.add(content);
  content.show();
  {
    ScreenAwake awake(content);
    runLoopFor(100ms);
    EXPECT_TRUE(saver->calls.empty()) << "held while hidden";
    window.show();
    ASSERT_TRUE(
        runLoopUntil([&] { return awake.hold() == ScreenAwake::Hold::screenSaverService; }));
    EXPECT_EQ(saver->calls, std::vector<std::string>{"Inhibit Sentrel / Wall display"});
    window.hide();
    ASSERT_TRUE(runLoopUntil([&] { return saver->calls.size() == 2; }));
    EXPECT_EQ(saver->calls.back(), "UnInhibit 42");
    window.show();
    ASSERT_TRUE(runLoopUntil([&] {
      return saver->calls.size() == 3 && awake.hold() == ScreenAwake::Hold::screenSaverService;
    }));
  }
  // Gone with the window still shown: released too.
  ASSERT_TRUE(runLoopUntil([&] { return saver->calls.size() == 4; }));
  EXPECT_EQ(saver->calls.back(), "UnInhibit 42");
  window.hide();

  // No screensaver service: the X server's own screensaver and DPMS.
  saver.reset();
  g_dbus_connection_close_sync(desktop, nullptr, nullptr);
  g_object_unref(desktop);
  runLoopFor(200ms);
  Display* dpy = XOpenDisplay(nullptr);
  int ev = 0, err = 0;
  // Xvfb may have no DPMS; its screensaver suspension is all there is then.
  const bool dpms = DPMSQueryExtension(dpy, &ev, &err) && DPMSCapable(dpy);
  if (dpms) DPMSEnable(dpy);
  XSync(dpy, False);
  auto dpmsOn = [&] {
    CARD16 level = 0;
    BOOL on = False;
    DPMSInfo(dpy, &level, &on);
    return static_cast<bool>(on);
  };
  {
    ScreenAwake awake(content);
    window.show();
    ASSERT_TRUE(runLoopUntil([&] { return awake.hold() == ScreenAwake::Hold::x11; }, 10s));
    if (dpms) {
      EXPECT_FALSE(dpmsOn()) << "DPMS still on while shown";
    }
    window.hide();
    runLoopFor(100ms);
    EXPECT_EQ(awake.hold(), ScreenAwake::Hold::none);
    if (dpms) {
      EXPECT_TRUE(dpmsOn()) << "DPMS left off";
    }
  }
  // A process that ends without unwinding (the hand-over to the updater)
  // gives the display back first.
  {
    ScreenAwake awake(content);
    window.show();
    ASSERT_TRUE(runLoopUntil([&] { return awake.hold() == ScreenAwake::Hold::x11; }, 10s));
    ScreenAwake::releaseAll();
    EXPECT_EQ(awake.hold(), ScreenAwake::Hold::none);
    if (dpms) {
      EXPECT_TRUE(dpmsOn()) << "DPMS left off";
    }
    window.hide();
  }
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace sentrel
