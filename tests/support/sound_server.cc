/*
 * Runs a private PulseAudio server with a null sink and records the streams that play on it. The
 * constructor starts the server, points PULSE_SERVER at its socket, waits until it answers, then
 * starts "pactl subscribe" and waits until that reports a change; ready_ is set only after all of
 * this, and an early return leaves the reason in failure_. From then on onWatcher hands each event
 * line to line(), which keeps streams_ up to date and takes a stream's file from the server's log.
 * Events arrive only while the main loop runs, so files() and allEnded() show what has been
 * dispatched so far.
 */
#include "sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace sentrel::test {
namespace {

using namespace std::chrono_literals;

// Waits up to 5 seconds (500 times 10 ms) after SIGTERM before it kills. Once the loop has reaped
// the child, the next waitpid returns -1 rather than 0, so SIGKILL goes only to a child still
// running. The first check matters because kill() with 0 or a negative pid signals whole groups of
// processes.
void stop(GPid& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid, &status, WNOHANG) == 0; ++i) g_usleep(10'000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  g_spawn_close_pid(pid);
  pid = 0;
}

}  // namespace

SoundServer::SoundServer() {
  // Short: a socket's path holds at most 107 bytes.
  gchar* made = g_dir_make_tmp("sentrel-pa-XXXXXX", nullptr);
  if (!made) {
    failure_ = "no temporary folder";
    return;
  }
  dir_ = made;
  g_free(made);
  socket_ = dir_ + "/native";
  gchar* found = g_find_program_in_path("pulseaudio");
  const bool installed = found != nullptr;
  g_free(found);
  if (!installed) {
    failure_ = "pulseaudio is not installed (scripts/install-deps.sh installs it)";
    return;
  }

  // Its own home, runtime and state folders; no session bus, no display: it
  // meets nothing of the desktop's and no other test's server.
  gchar** env = g_get_environ();
  // g_environ_setenv takes over the array and may move it, so each result has to be assigned back.
  // Only the child sees these changes.
  env = g_environ_setenv(env, "HOME", dir_.c_str(), TRUE);
  env = g_environ_setenv(env, "PULSE_RUNTIME_PATH", (dir_ + "/run").c_str(), TRUE);
  env = g_environ_setenv(env, "PULSE_STATE_PATH", (dir_ + "/state").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", (dir_ + "/config").c_str(), TRUE);
  env = g_environ_unsetenv(env, "DBUS_SESSION_BUS_ADDRESS");
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_unsetenv(env, "PULSE_SERVER");
  const std::string protocol = "module-native-protocol-unix auth-anonymous=1 socket=" + socket_;
  // With -n no default script is loaded, so the two -L modules are all that is requested. Staying
  // in the foreground keeps server_ the pid of the server itself, and the idle setting keeps it up
  // while no client is connected. fileOf() depends on what this logs to stderr.
  const gchar* argv[] = {"pulseaudio",
                         "-n",
                         "--daemonize=no",
                         "--exit-idle-time=-1",
                         "--use-pid-file=no",
                         "--disable-shm=yes",
                         "--log-target=stderr",
                         "--log-level=info",
                         "--log-meta=no",
                         "--log-time=no",
                         "-L",
                         protocol.c_str(),
                         "-L",
                         "module-null-sink sink_name=sentrel_test",
                         nullptr};
  const int log = open((dir_ + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  GError* error = nullptr;
  // Without automatic reaping, the waitpid calls here and in stop() can see the child's exit.
  const bool spawned = g_spawn_async_with_fds(
      dir_.c_str(), const_cast<gchar**>(argv), env,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr,
      &server_, -1, log, log, &error);
  close(log);
  g_strfreev(env);
  if (!spawned) {
    failure_ = std::string("cannot start pulseaudio: ") + error->message;
    g_error_free(error);
    return;
  }

  if (const char* old = std::getenv("PULSE_SERVER")) oldServer_ = old;
  // Changes the whole process: the pactl children below inherit it, and PulseAudio clients in the
  // test follow it as well.
  setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!pactl({"info"})) {
    if (std::chrono::steady_clock::now() > end || waitpid(server_, nullptr, WNOHANG) != 0) {
      // The log is copied into the message because the destructor deletes the folder that holds
      // it.
      std::ifstream in(dir_ + "/server.log");
      std::stringstream text;
      text << in.rdbuf();
      failure_ = "pulseaudio did not come up: " + text.str();
      return;
    }
    g_usleep(50'000);
  }

  const gchar* watch[] = {"pactl", "subscribe", nullptr};
  gint out = -1;
  if (!g_spawn_async_with_pipes(
          nullptr, const_cast<gchar**>(watch), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, &watcher_, nullptr, &out, nullptr, &error)) {
    failure_ = std::string("cannot start pactl subscribe: ") + error->message;
    g_error_free(error);
    return;
  }
  channel_ = g_io_channel_unix_new(out);
  // The channel now owns the pipe's descriptor and closes it with its last reference.
  g_io_channel_set_close_on_unref(channel_, TRUE);
  // onWatcher reads until nothing is left; on a blocking pipe its last read would stall the main
  // loop.
  g_io_channel_set_flags(channel_, G_IO_FLAG_NONBLOCK, nullptr);
  watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), onWatcher, this);
  // Subscribed once it tells of a change made after it started.
  int probe = 0;
  const bool subscribed = runLoopUntil(
      [&] {
        // The volume alternates, 99% on the first try and 100% on the second, so each try is a
        // real change for the server to report.
        pactl({"set-sink-volume", "sentrel_test", ++probe % 2 ? "99%" : "100%"});
        return probed_;
      },
      30s);
  if (!subscribed) {
    failure_ = "pactl subscribe tells nothing";
    return;
  }
  ready_ = true;
}

// The watch goes first because its callback uses this object. The folder goes last, once the
// server that writes its log there has stopped.
SoundServer::~SoundServer() {
  if (watch_) g_source_remove(watch_);
  if (channel_) g_io_channel_unref(channel_);
  stop(watcher_);
  stop(server_);
  if (oldServer_)
    setenv("PULSE_SERVER", oldServer_->c_str(), 1);
  else
    unsetenv("PULSE_SERVER");
  if (!dir_.empty()) removeTree(dir_);
}

// Blocks until pactl exits and is true only if it ran and exited with 0. The argument pointers
// borrow from args, which outlives the call.
bool SoundServer::pactl(const std::vector<std::string>& args) const {
  std::vector<const gchar*> argv{"pactl"};
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  gint status = 0;
  const bool ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                            G_SPAWN_STDERR_TO_DEV_NULL),
                   nullptr, nullptr, nullptr, nullptr, &status, nullptr);
  return ran && g_spawn_check_wait_status(status, nullptr);
}

gboolean SoundServer::onWatcher(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* self = static_cast<SoundServer*>(data);
  for (;;) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) {
      g_free(text);
      // No full line is waiting yet, so the watch stays. A hang-up, end of file or error ends it
      // instead.
      if (status == G_IO_STATUS_AGAIN && !(condition & G_IO_HUP)) return G_SOURCE_CONTINUE;
      // Returning G_SOURCE_REMOVE destroys the source, so the id is cleared to keep the destructor
      // from removing it again.
      self->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    self->line(std::string(text, length));
    g_free(text);
  }
}

void SoundServer::line(const std::string& text) {
  // The constructor's volume probe shows up here. "on sink-input #" doesn't match, since a hyphen
  // follows "sink" there.
  if (text.find("on sink #") != std::string::npos) probed_ = true;
  const std::string marker = "on sink-input #";
  const auto at = text.find(marker);
  if (at == std::string::npos) return;
  // For "Event 'new' on sink-input #7" this reads 7; atoi stops at the first character that is not
  // a digit.
  const int index = std::atoi(text.c_str() + at + marker.size());
  if (text.find("Event 'new'") != std::string::npos) {
    streams_.push_back({index, fileOf(index), false});
  } else if (text.find("Event 'remove'") != std::string::npos) {
    // Marked rather than erased, so files() still lists streams that have finished.
    for (auto& s : streams_)
      if (s.index == index) s.ended = true;
  }
}

std::string SoundServer::fileOf(int index) const {
  // The server writes the line before it tells its subscribers.
  std::ifstream in(dir_ + "/server.log");
  // The space and quote after the number keep input 1 from matching the line of input 12.
  const std::string created = "Created input " + std::to_string(index) + " \"";
  std::string found;
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(created);
    if (at == std::string::npos) continue;
    const auto start = at + created.size();
    // Takes the text up to the closing quote. The loop reads on to the end, so the last matching
    // line wins; with no match the result is empty.
    found = line.substr(start, line.find('"', start) - start);
  }
  return found;
}

std::vector<std::string> SoundServer::files() const {
  std::vector<std::string> out;
  for (const auto& s : streams_) out.push_back(s.file);
  return out;
}

// Also true when no stream has been seen, so a test waiting for a sound to finish has to check
// files() as well.
bool SoundServer::allEnded() const {
  return std::all_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.ended; });
}

}  // namespace sentrel::test
