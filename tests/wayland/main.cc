// The Wayland tests run against a weston of their own in a private runtime
// directory; GTK is set up for that compositor only. Weston runs on an X
// server of its own (its X11 back end): its headless back end has no seat,
// and GTK raises criticals of its own without one.
#include <gio/gio.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "test_support.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing returns before any server starts, so test discovery works without Xvfb or weston.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  const std::string runtime = sentrel::test::makeTempDir("sentrel-wayland-");
  // The runtime directory has to be accessible to its owner alone.
  g_chmod(runtime.c_str(), 0700);
  g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  const std::string log = runtime + "/weston.log";

  int fds[2];
  // Xvfb reports its display number through this pipe. Close-on-exec keeps the read end out of the
  // children, while the launcher passes the write end to Xvfb as descriptor 3.
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return 1;
  GSubprocessLauncher* xlauncher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  g_subprocess_launcher_take_fd(xlauncher, fds[1], 3);
  GSubprocess* xserver =
      g_subprocess_launcher_spawn(xlauncher, nullptr, "Xvfb", "-displayfd", "3", "-screen", "0",
                                  "1280x800x24", "-nolisten", "tcp", nullptr);
  // This also closes the launcher's copy of the write end, so an Xvfb that dies early gives end of
  // file instead of a full timeout.
  g_object_unref(xlauncher);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Reads up to the newline: "7\n" leaves "7", which becomes DISPLAY ":7" for weston. The 15
  // seconds apply to each byte, not to the whole number.
  while (xserver && poll(&p, 1, 15000) > 0) {
    char c = 0;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    std::fprintf(stderr, "cannot start Xvfb for weston\n");
    return 1;
  }

  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
  g_subprocess_launcher_setenv(launcher, "DISPLAY", (":" + number).c_str(), TRUE);
  g_subprocess_launcher_set_stdout_file_path(launcher, log.c_str());
  g_subprocess_launcher_set_stderr_file_path(launcher, log.c_str());
  GError* error = nullptr;
  GSubprocess* weston = g_subprocess_launcher_spawn(
      launcher, &error, "weston", "--backend=x11-backend.so", "--use-pixman",
      "--socket=wayland-sentrel", "--idle-time=0", nullptr);
  g_object_unref(launcher);
  if (!weston) {
    std::fprintf(stderr, "cannot start weston: %s\n", error->message);
    return 1;
  }
  const std::string socket = runtime + "/wayland-sentrel";
  // The result goes unchecked: without a socket, gtk_init_check fails below and rc stays 1.
  sentrel::test::runLoopUntil([&] { return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS); });
  g_setenv("WAYLAND_DISPLAY", "wayland-sentrel", TRUE);
  g_setenv("GDK_BACKEND", "wayland", TRUE);
  // The tests inherit this environment, and one of them asserts that DISPLAY is absent.
  g_unsetenv("DISPLAY");
  int rc = 1;
  if (gtk_init_check(&argc, &argv))
    rc = RUN_ALL_TESTS();
  else
    std::fprintf(stderr, "no Wayland display; weston said:\n%s\n", log.c_str());
  // Weston stops first because it is a client of the X server. The directory with its socket and
  // log goes last, once both have exited.
  g_subprocess_send_signal(weston, SIGTERM);
  g_subprocess_wait(weston, nullptr, nullptr);
  g_object_unref(weston);
  g_subprocess_force_exit(xserver);
  g_subprocess_wait(xserver, nullptr, nullptr);
  g_object_unref(xserver);
  sentrel::test::removeTree(runtime);
  return rc;
}
