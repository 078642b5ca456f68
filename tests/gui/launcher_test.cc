// The launcher as a whole: the application object in process, and the real
// program started as a user would.
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool) collide with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "child_program.h"
#include "my_application.h"
#include "sentrel/engine/engine.h"
#include "test_support.h"
#include "x_windows.h"

namespace {

SentrelEngineView* viewOf(GtkApplication* app) {
  GList* windows = gtk_application_get_windows(app);
  if (!windows) return nullptr;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(windows->data));
  return SENTREL_IS_ENGINE_VIEW(child) ? SENTREL_ENGINE_VIEW(child) : nullptr;
}

struct Observed {
  std::vector<std::string> arguments;
  bool visibleBeforeFrame = true;
  bool visibleAfterFrame = false;
  std::string title;
  int width = 0, height = 0;
};

// Runs the application object with the given arguments. The application
// library beside the test binary is a stand-in that draws one frame; the
// window is looked at before and after it, then closed.
Observed runApplication(std::vector<std::string> args) {
  static Observed observed;
  observed = Observed{};
  MyApplication* app = my_application_new();
  g_signal_connect_after(
      app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer) {
        SentrelEngineView* view = viewOf(a);
        if (!view) return;
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        for (gchar** arg = sentrel_engine_project_get_entrypoint_arguments(
                 sentrel_engine_view_get_project(view));
             arg && *arg; ++arg)
          observed.arguments.emplace_back(*arg);
        observed.visibleBeforeFrame = gtk_widget_get_visible(window);
        g_signal_connect_swapped(
            view, "first-frame", G_CALLBACK(+[](GtkWidget* w) {
              g_idle_add(
                  [](gpointer data) -> gboolean {
                    auto* window = GTK_WINDOW(data);
                    observed.visibleAfterFrame = gtk_widget_get_visible(GTK_WIDGET(window));
                    const char* t = gtk_window_get_title(window);
                    if (GtkWidget* bar = gtk_window_get_titlebar(window);
                        bar && GTK_IS_HEADER_BAR(bar))
                      t = gtk_header_bar_get_title(GTK_HEADER_BAR(bar));
                    observed.title = t ? t : "";
                    gtk_window_get_size(window, &observed.width, &observed.height);
                    gtk_widget_destroy(GTK_WIDGET(window));
                    return G_SOURCE_REMOVE;
                  },
                  w);
            }),
            window);
      }),
      nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int status =
      g_application_run(G_APPLICATION(app), static_cast<int>(args.size()), argv.data());
  g_object_unref(app);
  EXPECT_EQ(status, 0);
  return observed;
}

}  // namespace

TEST(Launcher, HandsArgumentsOnAndShowsTheWindowAtTheFirstFrame) {
  setenv("SENTREL_CONFIG", "/nonexistent/config.jsonc", 1);
  Observed none = runApplication({"sentrel"});
  EXPECT_TRUE(none.arguments.empty());
  EXPECT_FALSE(none.visibleBeforeFrame);
  EXPECT_TRUE(none.visibleAfterFrame);
  EXPECT_EQ(none.title, "sentrel");
  EXPECT_EQ(none.width, 1280);
  EXPECT_EQ(none.height, 720);

  Observed two = runApplication({"sentrel", "--verbose", "a b"});
  EXPECT_EQ(two.arguments, (std::vector<std::string>{"--verbose", "a b"}));
}

namespace {

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// Mapped top-level windows titled "sentrel" of the given processes (other
// tests share the display).
std::size_t mappedSentrelWindows(const std::vector<GPid>& owners) {
  std::size_t n = 0;
  for (GPid pid : owners)
    for (Window w : sentrel::xwin::windowsOf(xDisplay(), pid, "sentrel"))
      n += sentrel::xwin::viewable(xDisplay(), w) ? 1 : 0;
  return n;
}

// A mapped top-level window of the process with this title, or 0.
Window windowOf(GPid pid, const std::string& title) {
  return sentrel::xwin::mappedWindowOf(xDisplay(), pid, title.c_str());
}

bool windowManagerRuns() { return sentrel::xwin::windowManagerRuns(xDisplay()); }

// What the window manager sends when the user clicks the close button.
// A copy of the build's executable at the path, so that it finds the lib/
// beside that path rather than the build's own.
bool copyProgram(const std::string& exe) {
  GFile* from = g_file_new_for_path(SENTREL_BUILD_DIR "/sentrel");
  GFile* to = g_file_new_for_path(exe.c_str());
  const bool copied = g_file_copy(from, to, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, nullptr);
  g_object_unref(from);
  g_object_unref(to);
  return copied && chmod(exe.c_str(), 0700) == 0;
}

void sendCloseRequest(Window window) {
  sentrel::xwin::sendCloseRequest(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), window);
}

}  // namespace

// No tray host on the test's bus or display, under a real window manager
// (openbox): the close button minimises the window, which the window manager
// then holds iconified; a second start brings it forward and ends at once with
// status 0, and the session's end (SIGTERM) ends the program without the
// tray's Quit.
TEST(Launcher, WithoutATrayHostCloseMinimisesAndASecondStartHandsOver) {
  const std::string dir = sentrel::test::makeTempDir();
  ASSERT_FALSE(windowManagerRuns()) << "another window manager runs on the test's display";
  // Its own settings folder: none of the machine's.
  sentrel::test::ChildProgram wm("/usr/bin/openbox", dir + "/openbox.log",
                                 {{"XDG_CONFIG_HOME", dir + "/wm"}, {"HOME", dir}},
                                 {"--sm-disable"});
  ASSERT_TRUE(sentrel::test::runLoopUntil(windowManagerRuns, std::chrono::seconds(10)))
      << wm.output();
  const std::string exe = std::string(SENTREL_BUILD_DIR) + "/sentrel";
  sentrel::test::ChildProgram first(exe, dir + "/first.log");
  ASSERT_TRUE(sentrel::test::runLoopUntil([&] { return windowOf(first.pid, "sentrel") != 0; },
                                          std::chrono::seconds(20)))
      << first.output();
  const Window window = windowOf(first.pid, "sentrel");
  EXPECT_TRUE(sentrel::test::runLoopUntil(
      [&] { return sentrel::xwin::wmState(xDisplay(), window) == NormalState; }));
  sendCloseRequest(window);
  EXPECT_TRUE(first.waitOutput("TrayService: no tray host found; closing minimises the window"))
      << first.output();
  EXPECT_TRUE(sentrel::test::runLoopUntil([&] {
    return sentrel::xwin::wmState(xDisplay(), window) == IconicState;
  })) << "the window manager never iconified the window";
  EXPECT_EQ(windowOf(first.pid, "sentrel"), 0u) << "an iconified window is still mapped";

  sentrel::test::ChildProgram second(exe, dir + "/second.log");
  ASSERT_TRUE(second.waitExit(std::chrono::seconds(10))) << second.output();
  EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.status;
  EXPECT_NE(second.output().find("Launcher: Sentrel is already running"), std::string::npos)
      << second.output();
  EXPECT_FALSE(first.waitExit(std::chrono::milliseconds(300)));
  // Brought forward: the window manager shows it again.
  EXPECT_TRUE(sentrel::test::runLoopUntil(
      [&] { return sentrel::xwin::wmState(xDisplay(), window) == NormalState; }));
  EXPECT_EQ(mappedSentrelWindows({first.pid, second.pid}), 1u);

  kill(first.pid, SIGTERM);
  ASSERT_TRUE(first.waitExit(std::chrono::seconds(10))) << first.output();
  EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.status;
  kill(wm.pid, SIGTERM);
  EXPECT_TRUE(wm.waitExit(std::chrono::seconds(10)));
  EXPECT_TRUE(sentrel::test::runLoopUntil([] { return !windowManagerRuns(); }));
  sentrel::test::removeTree(dir);
}

// An installation without the tray plugin: one line names it, the program
// runs without it, and closing the window minimises it.
TEST(Launcher, WithoutAPluginItSaysWhichAndRunsWithoutIt) {
  const std::string dir = sentrel::test::makeTempDir();
  const std::string exe = dir + "/sentrel";
  ASSERT_EQ(g_mkdir(std::string(dir + "/lib").c_str(), 0700), 0);
  ASSERT_EQ(symlink(SENTREL_BUILD_DIR "/sentrel", exe.c_str()), 0);
  ASSERT_EQ(symlink(SENTREL_BUILD_DIR "/data", (dir + "/data").c_str()), 0);
  for (const char* lib :
       {"engine", "app", "notifications_plugin", "screen_info_plugin", "window_manager_plugin"}) {
    const std::string name = std::string("libsentrel_") + lib + ".so";
    ASSERT_EQ(symlink((std::string(SENTREL_BUILD_DIR "/lib/") + name).c_str(),
                      (dir + "/lib/" + name).c_str()),
              0);
  }
  // A symbolic link to the executable would find the build's own lib/: a copy.
  ASSERT_EQ(unlink(exe.c_str()), 0);
  ASSERT_TRUE(copyProgram(exe));

  sentrel::test::ChildProgram program(exe, dir + "/program.log");
  ASSERT_TRUE(sentrel::test::runLoopUntil([&] { return windowOf(program.pid, "sentrel") != 0; },
                                          std::chrono::seconds(20)))
      << program.output();
  EXPECT_TRUE(program.waitOutput("sentrel: SystemTrayPlugin is not available ("))
      << program.output();
  EXPECT_NE(program.output().find("libsentrel_system_tray_plugin.so"), std::string::npos);
  EXPECT_EQ(program.output().find("NotificationsPlugin is not available"), std::string::npos);
  sendCloseRequest(windowOf(program.pid, "sentrel"));
  EXPECT_TRUE(program.waitOutput("closing minimises the window")) << program.output();
  EXPECT_FALSE(program.waitExit(std::chrono::milliseconds(300)));
  kill(program.pid, SIGTERM);
  ASSERT_TRUE(program.waitExit(std::chrono::seconds(10))) << program.output();
  EXPECT_TRUE(WIFEXITED(program.status) && WEXITSTATUS(program.status) == 0) << program.status;
  sentrel::test::removeTree(dir);
}

// An installation without its application library: the reason on standard
// error, a dialog where a display exists, and status 1.
TEST(Launcher, WithoutTheApplicationLibraryItSaysSoAndEndsWithStatusOne) {
  const std::string dir = sentrel::test::makeTempDir();
  const std::string exe = dir + "/sentrel";
  ASSERT_EQ(g_mkdir(std::string(dir + "/lib").c_str(), 0700), 0);
  ASSERT_TRUE(copyProgram(exe));
  for (const char* lib : {"engine", "notifications_plugin", "screen_info_plugin",
                          "system_tray_plugin", "window_manager_plugin"}) {
    const std::string name = std::string("libsentrel_") + lib + ".so";
    ASSERT_EQ(symlink((std::string(SENTREL_BUILD_DIR "/lib/") + name).c_str(),
                      (dir + "/lib/" + name).c_str()),
              0);
  }

  sentrel::test::ChildProgram shown(exe, dir + "/shown.log");
  EXPECT_TRUE(shown.waitOutput("sentrel: cannot start: cannot load the application library: "))
      << shown.output();
  ASSERT_TRUE(sentrel::test::runLoopUntil([&] { return windowOf(shown.pid, "Sentrel") != 0; },
                                          std::chrono::seconds(10)))
      << shown.output();
  sendCloseRequest(windowOf(shown.pid, "Sentrel"));
  ASSERT_TRUE(shown.waitExit(std::chrono::seconds(5))) << shown.output();
  EXPECT_TRUE(WIFEXITED(shown.status) && WEXITSTATUS(shown.status) == 1) << shown.status;
  sentrel::test::removeTree(dir);
}
