/*
 * Gives tests their surroundings: captured log lines, a main loop driven until something happens,
 * throwaway folders, and server processes that live no longer than the test. The guards do their
 * work in constructor and destructor, so a test holds one as a local for as long as it needs the
 * effect. The loop helpers iterate the default main context on the calling thread, which is where
 * the timers they add are dispatched.
 */
#include "test_support.h"

#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "sentrel/engine/log.h"

namespace sentrel::test {

LogCapture::LogCapture() {
  // The sink gets this object's address as its data, so the destructor must clear it before the
  // lines go away.
  log::setSink([](const std::string& line,
                  void* data) { static_cast<LogCapture*>(data)->lines.push_back(line); },
               this);
}

LogCapture::~LogCapture() { log::setSink(nullptr, nullptr); }

bool LogCapture::contains(const std::string& part) const { return count(part) > 0; }

// Counts lines, not occurrences: a line holding the part twice adds one.
int LogCapture::count(const std::string& part) const {
  int n = 0;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

std::string LogCapture::all() const {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool runLoopUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  // The monotonic clock is in microseconds: the default 5 s becomes 5000 * 1000 = 5,000,000.
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  // Wake up at least every 10 ms so the deadline is honoured.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // timeout of zero.
  while (!cond()) {
    if (g_get_monotonic_time() >= deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

void runLoopFor(std::chrono::milliseconds duration) {
  // The timer writes to this local; the loop below cannot end before it has fired and removed
  // itself.
  bool done = false;
  g_timeout_add(
      static_cast<guint>(duration.count()),
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

std::string makeTempDir(const std::string& prefix) {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp((prefix + "XXXXXX").c_str(), &error);
  if (!dir) {
    std::string msg = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("cannot make temp dir: " + msg);
  }
  std::string out = dir;
  g_free(dir);
  return out;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // The error code overload reports a failure instead of throwing it, which matters in the
  // destructors that call this.
  std::filesystem::remove_all(path, ec);
}

PrivateStateHome::PrivateStateHome(const std::string& prefix) {
  gchar* dir = g_dir_make_tmp((prefix + "XXXXXX").c_str(), nullptr);
  if (!dir) return;
  dir_ = dir;
  g_free(dir);
  g_setenv("XDG_STATE_HOME", dir_.c_str(), TRUE);
}

PrivateStateHome::~PrivateStateHome() {
  if (!dir_.empty()) removeTree(dir_);
}

PrivateServer::PrivateServer(const std::vector<std::string>& args) {
  int fds[2];
  if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return;
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
      G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  // The launcher owns the write end from here and the child sees it as descriptor 3; dropping the
  // launcher closes this process's copy.
  g_subprocess_launcher_take_fd(launcher, fds[1], 3);
  // A test that crashes takes its server along.
  g_subprocess_launcher_set_child_setup(
      launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
  std::vector<const gchar*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  server_ = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
  // Only the server holds the other end now: it answers or ends, however
  // long a busy machine takes to start it.
  g_object_unref(launcher);
  // Reads up to the newline, so "99\n" gives "99"; a server that exits first closes the pipe,
  // which ends the loop too.
  char c = 0;
  while (server_ && read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
  close(fds[0]);
}

PrivateServer::~PrivateServer() {
  if (!server_) return;
  g_subprocess_force_exit(server_);
  // Waits until the killed process is really gone.
  g_subprocess_wait(server_, nullptr, nullptr);
  g_object_unref(server_);
}

std::unique_ptr<PrivateServer> ownDisplay() {
  auto server = std::make_unique<PrivateServer>(std::vector<std::string>{
      "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
  if (server->address().empty()) return nullptr;
  g_setenv("DISPLAY", (":" + server->address()).c_str(), TRUE);
  return server;
}

std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

}  // namespace sentrel::test
