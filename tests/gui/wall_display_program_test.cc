// The wall-display settings as the program runs them: the real program
// (launcher and application library) against the simulator, under a real
// window manager (openbox), with a stand-in screensaver service and a
// stand-in logind on the test's bus, which the program takes for its system
// bus as well. Everything is seen from outside: what the window manager says
// of the window, the calls the screensaver service gets, the requests the
// back ends get.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_program.h"
#include "fake_screensaver.h"
#include "sim/core_sim.h"
#include "sim/ntfy_sim.h"
#include "sim/simulator.h"
#include "sim/zabbix_sim.h"
#include "test_support.h"
// X11 last: its macros (None, Bool) collide with names above.
#include <X11/Xutil.h>

#include "x_windows.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

// The longest wait for a step of the program in its own process (its window,
// its first requests): a limit for a hang, never a measure of speed; a
// sanitized start among a full suite on busy cores takes long.
constexpr auto kProgramStep = 90s;
using test::runLoopFor;
using test::runLoopUntil;

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const char* const kInhibit = "Inhibit Sentrel / Wall display";
const char* const kUnInhibit = "UnInhibit 42";

class WallDisplayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    ASSERT_FALSE(xwin::windowManagerRuns(dpy))
        << "another window manager runs on the test's display";
    busAddress = g_getenv("DBUS_SESSION_BUS_ADDRESS") ? g_getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    ASSERT_FALSE(busAddress.empty()) << "no session bus of the test's own";
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    ASSERT_TRUE(ownName("org.freedesktop.login1"));
    dir = test::makeTempDir();
    // Its own settings folder: none of the machine's.
    wm = std::make_unique<test::ChildProgram>("/usr/bin/openbox", dir + "/openbox.log",
                                              std::vector<std::pair<std::string, std::string>>{
                                                  {"XDG_CONFIG_HOME", dir + "/wm"}, {"HOME", dir}},
                                              std::vector<std::string>{"--sm-disable"});
    ASSERT_TRUE(runLoopUntil([&] { return xwin::windowManagerRuns(dpy); }, 10s)) << wm->output();
  }

  void TearDown() override {
    program.reset();
    if (wm) {
      kill(wm->pid, SIGTERM);
      EXPECT_TRUE(wm->waitExit(10s));
      EXPECT_TRUE(runLoopUntil([&] { return !xwin::windowManagerRuns(dpy); }));
      wm.reset();
    }
    saver.reset();
    g_clear_object(&bus);
    if (dpy) XCloseDisplay(dpy);
    if (!dir.empty()) test::removeTree(dir);
  }

  bool ownName(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (!r) return false;
    guint32 code = 0;
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
    return code == 1;
  }

  void serveScreenSaver() {
    saver = std::make_unique<test::FakeScreenSaver>(bus);
    ASSERT_TRUE(ownName("org.freedesktop.ScreenSaver"));
  }

  // The program with these wall-display settings over the simulator's, up to
  // its window shown under the window manager.
  void start(bool fullscreen, bool keepScreenAwake) {
    auto settings = simulator.settings();
    settings["fullscreen"] = fullscreen;
    settings["keepScreenAwake"] = keepScreenAwake;
    std::ofstream(dir + "/config.jsonc") << settings.dump(2);
    program =
        std::make_unique<test::ChildProgram>(SENTREL_BUILD_DIR "/sentrel", dir + "/program.log",
                                             std::vector<std::pair<std::string, std::string>>{
                                                 {"SENTREL_CONFIG", dir + "/config.jsonc"},
                                                 // Only the file speaks for the wall display.
                                                 {"SENTREL_FULLSCREEN", ""},
                                                 {"SENTREL_KEEP_SCREEN_AWAKE", ""},
                                                 {"DBUS_SYSTEM_BUS_ADDRESS", busAddress}});
    ASSERT_TRUE(runLoopUntil(
        [&] {
          if (!window && (window = xwin::mappedWindowOf(dpy, program->pid, "sentrel")))
            fullScreenWhenShown = fullScreen();
          return window && xwin::wmState(dpy, window) == NormalState;
        },
        kProgramStep))
        << program->output();
  }

  // Requests that the polling sources and the alert stream have sent so far.
  struct Requests {
    int health, zabbix, versions, stream;
  };
  Requests requests() const {
    auto* core = simulator.module<sim::CoreSim>();
    // The versions ask both services' healthz too: the core's is the health
    // source's only where the versions did not ask it with Quadrel's.
    return {core->count("/core/alive/healthz") - core->count("/quadrel/alive/healthz"),
            simulator.module<sim::ZabbixSim>()->polls(), core->count("/core/version"),
            simulator.module<sim::NtfySim>()->streamRequests()};
  }
  // Every source has been asked once (the versions for every platform) and
  // the alert stream is open.
  void waitForData() {
    const int platforms = static_cast<int>(sim::CoreSim::versionPlatforms().size());
    ASSERT_TRUE(runLoopUntil(
        [&] {
          const Requests r = requests();
          return r.health > 0 && r.zabbix > 0 && r.versions >= platforms &&
                 simulator.module<sim::NtfySim>()->openStreams() == 1;
        },
        kProgramStep))
        << program->output();
  }

  bool fullScreen() const { return xwin::hasNetWmState(dpy, window, "_NET_WM_STATE_FULLSCREEN"); }
  bool coversTheScreen() const {
    XWindowAttributes attrs, root;
    Window child;
    int x = -1, y = -1;
    return XGetWindowAttributes(dpy, window, &attrs) &&
           XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root) &&
           XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &x, &y, &child) &&
           x == 0 && y == 0 && attrs.width == root.width && attrs.height == root.height;
  }

  // Minimised and brought back as a task bar asks the window manager.
  void minimise() {
    xwin::sendToWindowManager(dpy, window, "WM_CHANGE_STATE", IconicState);
    ASSERT_TRUE(runLoopUntil([&] { return xwin::wmState(dpy, window) == IconicState; }));
  }
  void restore() {
    xwin::sendToWindowManager(dpy, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
    ASSERT_TRUE(runLoopUntil([&] { return xwin::wmState(dpy, window) == NormalState; }));
  }

  // The session's end: the program ends with status 0.
  void quit() {
    kill(program->pid, SIGTERM);
    ASSERT_TRUE(program->waitExit(10s)) << program->output();
    EXPECT_TRUE(WIFEXITED(program->status) && WEXITSTATUS(program->status) == 0) << program->status;
  }

  Display* dpy = nullptr;
  std::string busAddress;
  GDBusConnection* bus = nullptr;
  std::string dir;
  sim::Simulator simulator;
  std::unique_ptr<test::ChildProgram> wm;
  std::unique_ptr<test::FakeScreenSaver> saver;
  std::unique_ptr<test::ChildProgram> program;
  Window window = 0;
  // The window manager puts a window that asks for full screen before it is
  // shown straight into it; a later request would show it windowed first.
  bool fullScreenWhenShown = false;
};

// Full screen from the first frame; one hold while the window is shown, none
// while it is minimised or after the program has ended; and a wake-up from
// sleep refreshes every source and reopens the alert stream at once (the
// next polling period is 30 s away, the versions' 5 minutes).
TEST_F(WallDisplayProgram, FullScreenHeldAwakeAndRefreshedAfterASleep) {
  serveScreenSaver();
  start(true, true);
  EXPECT_TRUE(runLoopUntil([&] { return fullScreen() && coversTheScreen(); }, 10s))
      << "not full screen";
  EXPECT_TRUE(fullScreenWhenShown) << "shown windowed first";
  waitForData();
  ASSERT_TRUE(runLoopUntil([&] { return !saver->calls.empty(); })) << program->output();
  EXPECT_EQ(saver->calls, std::vector<std::string>{kInhibit});

  minimise();
  EXPECT_TRUE(runLoopUntil([&] { return saver->calls.size() == 2; })) << "held while minimised";
  restore();
  EXPECT_TRUE(runLoopUntil([&] { return saver->calls.size() == 3; })) << "not held when back";
  EXPECT_EQ(saver->calls, (std::vector<std::string>{kInhibit, kUnInhibit, kInhibit}));
  EXPECT_TRUE(fullScreen()) << "full screen lost on the way back";

  const Requests before = requests();
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new("(b)", FALSE), nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  const std::string connected = "NtfySseService: connected to ";
  EXPECT_TRUE(runLoopUntil(
      [&] {
        const Requests now = requests();
        return now.health > before.health && now.zabbix > before.zabbix &&
               now.versions > before.versions && occurrences(program->output(), connected) == 2;
      },
      5s))
      << program->output();
  // The reopened stream carries alerts.
  simulator.module<sim::NtfySim>()->publish(std::string("After the sleep"));
  EXPECT_TRUE(program->waitOutput("NtfySseService: ALERT After the sleep")) << program->output();
  // Heard once, by one watcher.
  EXPECT_EQ(requests().health, before.health + 1);
  EXPECT_EQ(requests().zabbix, before.zabbix + 1);
  EXPECT_EQ(requests().stream, before.stream + 1);
  EXPECT_EQ(occurrences(program->output(), "ResumeWatcher: refreshing every source after sleep"), 1)
      << program->output();

  quit();
  EXPECT_TRUE(runLoopUntil([&] { return saver->calls.size() == 4; }, 2s))
      << "the hold outlived the program";
  EXPECT_EQ(saver->calls.back(), kUnInhibit);
}

// Neither asked for: a window of its default size and no hold, shown,
// minimised, back or ended.
TEST_F(WallDisplayProgram, WindowedAndUnheldWhenNotAskedFor) {
  serveScreenSaver();
  start(false, false);
  waitForData();
  EXPECT_FALSE(fullScreen());
  EXPECT_FALSE(coversTheScreen());
  minimise();
  restore();
  EXPECT_FALSE(fullScreen());
  quit();
  runLoopFor(200ms);
  EXPECT_TRUE(saver->calls.empty()) << saver->calls.front();
}

}  // namespace
}  // namespace sentrel
