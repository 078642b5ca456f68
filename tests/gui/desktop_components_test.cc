// The program under real desktop components, each started by the test on an
// X server of its own and the test's own session bus: an XEmbed tray
// (trayer) and a notification daemon (dunst).
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ntfy_sim.h"
#include "simulator.h"
#include "test_support.h"
// X11 last: its macros (None, Bool, Success) collide with names above.
#include <X11/extensions/XTest.h>

#include "x_windows.h"

namespace {

using namespace std::chrono_literals;
using sentrel::test::runLoopUntil;

// An X server of this test alone: the tray selection and the daemon's
// windows never meet other tests running at the same time.
class PrivateDisplay {
 public:
  // Xvfb picks a free display number itself and reports it through a pipe, so no number is fixed
  // here. If the pipe, the start or the report fails, name_ stays empty and dpy_ null, which is
  // why the tests assert on name() before using the display.
  PrivateDisplay() {
    int fds[2];
    if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    // The launcher now owns the write end, which the child sees as descriptor 3. Unreferencing the
    // launcher closes the parent's copy, so a server that dies early gives end of file on the pipe
    // instead of a full wait.
    g_subprocess_launcher_take_fd(launcher, fds[1], 3);
    server_ = g_subprocess_launcher_spawn(launcher, nullptr, "Xvfb", "-displayfd", "3", "-screen",
                                          "0", "1280x800x24", "-nolisten", "tcp", nullptr);
    g_object_unref(launcher);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 15 s limit applies to each wait for a byte, not to the whole number. A server that
    // writes "99" and a newline gives the name ":99".
    while (server_ && poll(&p, 1, 15000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
    if (!name_.empty()) dpy_ = XOpenDisplay(name_.c_str());
  }
  ~PrivateDisplay() {
    // The connection closes before the server is killed: Xlib's default handling of a lost
    // connection ends the whole process, and that would be the test program.
    if (dpy_) XCloseDisplay(dpy_);
    if (!server_) return;
    g_subprocess_force_exit(server_);
    g_subprocess_wait(server_, nullptr, nullptr);
    g_object_unref(server_);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  const std::string& name() const { return name_; }
  ::Display* dpy() const { return dpy_; }

 private:
  GSubprocess* server_ = nullptr;
  std::string name_;
  ::Display* dpy_ = nullptr;
};

// A process on the private display, its output in a file; ended with the test.
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::string& display,
          const std::string& logPath, const std::string& config = "/nonexistent/config.jsonc")
      : log_(logPath) {
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which stay alive until the spawn below has
    // returned.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    gchar** envp = g_get_environ();
    // The variables go into a copy of the environment that is given to the child, so the test
    // process keeps its own DISPLAY.
    envp = g_environ_setenv(envp, "DISPLAY", display.c_str(), TRUE);
    envp = g_environ_setenv(envp, "SENTREL_CONFIG", config.c_str(), TRUE);
    const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD the child could not be waited for by pid in the
    // destructor. A failed start leaves pid_ at 0, and the destructor then has nothing to end.
    EXPECT_TRUE(g_spawn_async_with_fds(
        nullptr, argv.data(), envp,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr, nullptr,
        &pid_, -1, out, out, &error))
        << args[0] << ": " << (error ? error->message : "");
    g_clear_error(&error);
    g_strfreev(envp);
    // The child has its own duplicates of the log descriptor for both output streams, so the
    // parent can close this one.
    close(out);
  }
  ~Process() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Gives the program up to 100 x 20 ms, about 2 s, to shut down after SIGTERM; the loop ends
    // sooner once waitpid reports something other than a running child.
    for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) g_usleep(20000);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, WNOHANG);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  GPid pid() const { return pid_; }
  // Reads the whole log again on each call. A log that cannot be read counts as empty text.
  std::string output() const {
    gchar* text = nullptr;
    g_file_get_contents(log_.c_str(), &text, nullptr, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
  }
  // The search covers the log from its start, so text printed before this call counts too.
  bool waitOutput(const std::string& part, std::chrono::milliseconds t = 10s) const {
    return runLoopUntil([&] { return output().find(part) != std::string::npos; }, t);
  }

 private:
  GPid pid_ = 0;
  std::string log_;
};

// XTest takes screen coordinates, so the window's centre is translated to the root window first.
// The pointer moves before the button goes down, and the flush sends the requests that Xlib has
// buffered.
void clickAt(::Display* dpy, Window window) {
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, window, &attrs);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), attrs.width / 2, attrs.height / 2, &x,
                        &y, &child);
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  XFlush(dpy);
}

}  // namespace

TEST(DesktopComponents, AnXEmbedTrayShowsTheIconAndItsClickBringsTheWindowBack) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  ::Display* dpy = display.dpy();
  const std::string dir = sentrel::test::makeTempDir();
  Process tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                "32", "--SetDockType", "false"},
               display.name(), dir + "/trayer.log");
  const Atom selection = XInternAtom(dpy, "_NET_SYSTEM_TRAY_S0", False);
  // The tray must own the selection before the program starts, because the test later expects a
  // log without "no tray host found".
  ASSERT_TRUE(runLoopUntil([&] { return XGetSelectionOwner(dpy, selection) != 0; }))
      << tray.output();

  Process program({SENTREL_BUILD_DIR "/sentrel"}, display.name(), dir + "/sentrel.log");
  const long pid = program.pid();
  Window icon = 0;
  ASSERT_TRUE(runLoopUntil(
      [&] {
        // Cleared on each check, so an icon window that has gone since the last look is not kept.
        // The icon is told from the main window by excluding the mapped one, and the wait ends
        // when both exist.
        icon = 0;
        // The tray's socket holds the icon, below the tray's own window.
        for (Window w : sentrel::xwin::windowsOf(dpy, pid, nullptr, 6))
          if (w != sentrel::xwin::mappedWindowOf(dpy, pid) && sentrel::xwin::viewable(dpy, w))
            icon = w;
        return icon && sentrel::xwin::mappedWindowOf(dpy, pid);
      },
      20s))
      << program.output();

  // The icon is embedded: the close button hides the window.
  sentrel::xwin::sendCloseRequest(dpy, sentrel::xwin::mappedWindowOf(dpy, pid));
  ASSERT_TRUE(runLoopUntil([&] { return sentrel::xwin::mappedWindowOf(dpy, pid) == 0; }))
      << program.output();
  // The icon's window id was found before the main window was hidden, and the click relies on the
  // icon staying in the tray meanwhile.
  clickAt(dpy, icon);
  EXPECT_TRUE(runLoopUntil([&] { return sentrel::xwin::mappedWindowOf(dpy, pid) != 0; }))
      << program.output();
  EXPECT_EQ(program.output().find("no tray host found"), std::string::npos) << program.output();
  sentrel::test::removeTree(dir);
}

TEST(DesktopComponents, ANotificationDaemonShowsAlertsWithUrgencyCategoryAndIcon) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  const std::string dir = sentrel::test::makeTempDir();
  Process daemon({"dunst", "-print"}, display.name(), dir + "/dunst.log");
  sentrel::sim::Simulator sim;
  // The settings must be on disk before the program starts, since it receives their path in its
  // environment.
  sim.writeSettings(dir + "/config.jsonc");
  Process program({SENTREL_BUILD_DIR "/sentrel"}, display.name(), dir + "/sentrel.log",
                  dir + "/config.jsonc");
  auto& topic = *sim.module<sentrel::sim::NtfySim>();
  // Publishing waits until the program holds a stream to the simulated server.
  ASSERT_TRUE(runLoopUntil([&] { return topic.openStreams() > 0; }, 20s)) << program.output();

  // The body holds <, > and & on purpose: the daemon must receive them escaped, as "&lt;97%&gt;
  // &amp;", and not as markup.
  topic.publish(std::string("Disk full"), std::string("db-1 <97%> & rising"), 5);
  ASSERT_TRUE(daemon.waitOutput("summary: 'Disk full'")) << daemon.output() << program.output();
  topic.publish(std::string("[DEPLOY] web 1.2.3"), std::string("rolled out"), 2);
  ASSERT_TRUE(daemon.waitOutput("summary: 'web 1.2.3'")) << daemon.output();

  const std::string out = daemon.output();
  // The daemon's log is cut at the second summary. Anything printed for the deploy message before
  // its summary falls into the first part, so the deploy checks use fields expected after it.
  const std::string alert = out.substr(0, out.find("summary: 'web 1.2.3'"));
  const std::string deploy = out.substr(alert.size());
  const std::string logo = SENTREL_BUILD_DIR "/data/assets/logo.png";
  for (const std::string& part : std::vector<std::string>{
           "appname: 'Sentrel'", "body: 'db-1 &lt;97%&gt; &amp; rising'", "icon: '" + logo + "'",
           "category: x-sentrel.alert", "urgency: CRITICAL"})
    EXPECT_NE(alert.find(part), std::string::npos) << part << "\n" << alert;
  // The "[DEPLOY]" prefix is gone from the summary and shows as the category instead; priority 2
  // gives LOW where 5 gave CRITICAL.
  for (const std::string& part :
       std::vector<std::string>{"body: 'rolled out'", "category: x-sentrel.deploy", "urgency: LOW"})
    EXPECT_NE(deploy.find(part), std::string::npos) << part << "\n" << deploy;
  sentrel::test::removeTree(dir);
}
