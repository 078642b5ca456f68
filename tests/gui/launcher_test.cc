// The launcher as a whole: the application object in process, and the real
// program started as a user would.
#include <gtest/gtest.h>
// X11 after gtest: its macros (None, Bool) collide with gtest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

#include "my_application.h"
#include "sentrel/engine/engine.h"
#include "test_support.h"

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
// library is not beside the test binary, so the engine never draws on its
// own; the test draws a frame itself and then closes the window.
Observed runApplication(std::vector<std::string> args) {
  static Observed observed;
  observed = Observed{};
  MyApplication* app = my_application_new();
  g_signal_connect(
      app, "activate", G_CALLBACK(+[](GtkApplication* a, gpointer) {
        g_timeout_add(
            300,
            [](gpointer data) -> gboolean {
              auto* app = GTK_APPLICATION(data);
              SentrelEngineView* view = viewOf(app);
              if (!view) return G_SOURCE_REMOVE;
              GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view)));
              for (gchar** a = sentrel_engine_project_get_entrypoint_arguments(
                       sentrel_engine_view_get_project(view));
                   a && *a; ++a)
                observed.arguments.emplace_back(*a);
              observed.visibleBeforeFrame = gtk_widget_get_visible(GTK_WIDGET(window));
              sentrel_engine_view_set_root(view, gtk_label_new("frame"));
              g_timeout_add(
                  500,
                  [](gpointer w) -> gboolean {
                    auto* window = GTK_WINDOW(w);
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
                  window);
              return G_SOURCE_REMOVE;
            },
            a);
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

// Process that owns a top-level X window, or 0.
GPid ownerOf(Display* dpy, Window window) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  GPid pid = 0;
  if (XGetWindowProperty(dpy, window, XInternAtom(dpy, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && count == 1)
    pid = static_cast<GPid>(*reinterpret_cast<unsigned long*>(data));
  if (data) XFree(data);
  return pid;
}

// Top-level X windows titled "sentrel" that are mapped, with their sizes;
// only those of the given processes (other tests share the display).
std::vector<std::pair<int, int>> mappedSentrelWindows(const std::vector<GPid>& owners) {
  GdkDisplay* display = gdk_display_get_default();
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  std::vector<std::pair<int, int>> found;
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  XSync(dpy, False);
  // A window of another test may go away while we look at it.
  gdk_x11_display_error_trap_push(display);
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n)) n = 0;
  for (unsigned int i = 0; i < n; ++i) {
    char* name = nullptr;
    XWindowAttributes attrs;
    if (XFetchName(dpy, children[i], &name) && name) {
      const GPid owner = ownerOf(dpy, children[i]);
      const bool ours = std::find(owners.begin(), owners.end(), owner) != owners.end();
      if (ours && std::string(name) == "sentrel" &&
          XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable)
        found.emplace_back(attrs.width, attrs.height);
      XFree(name);
    }
  }
  if (children) XFree(children);
  gdk_x11_display_error_trap_pop_ignored(display);
  return found;
}

GPid startProgram(const std::string& config) {
  std::string exe = std::string(SENTREL_BUILD_DIR) + "/sentrel";
  std::vector<char*> argv = {exe.data(), nullptr};
  gchar** envp = g_get_environ();
  envp = g_environ_setenv(envp, "SENTREL_CONFIG", config.c_str(), TRUE);
  GPid pid = 0;
  GError* error = nullptr;
  gboolean ok = g_spawn_async(
      nullptr, argv.data(), envp,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
      nullptr, &pid, &error);
  g_strfreev(envp);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  g_clear_error(&error);
  return pid;
}

}  // namespace

TEST(Launcher, TwoStartsGiveTwoProcessesEachWithItsWindow) {
  const std::string config = "/nonexistent/config.jsonc";
  GPid first = startProgram(config);
  GPid second = startProgram(config);
  ASSERT_NE(first, second);
  EXPECT_TRUE(sentrel::test::runLoopUntil(
      [&] {
        return mappedSentrelWindows({first, second}).size() >= 2;
      },
      std::chrono::seconds(20)));
  auto windows = mappedSentrelWindows({first, second});
  EXPECT_EQ(windows.size(), 2u);  // not ASSERT: the programs must be ended below
  for (auto [w, h] : windows) {
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
  }
  // Both are still running: neither handed its start to the other.
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_EQ(waitpid(second, nullptr, WNOHANG), 0);
  kill(first, SIGTERM);
  kill(second, SIGTERM);
  waitpid(first, nullptr, 0);
  waitpid(second, nullptr, 0);
}
