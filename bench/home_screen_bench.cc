// The home screen's cost, against the simulated back ends (run under Xvfb):
//
//   home_screen_bench idle [seconds]   CPU time and wake-ups of the real program
//                                      while nothing changes (default 60 s)
//   home_screen_bench redraw [count]   from a service's notification, or an
//                                      alert event, to the end of the frame that
//                                      shows it (default 300 of each)
#include <gtkmm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "net/http_client.h"
#include "platform/package_info.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/home_screen_state.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "ui/app_frame.h"
#include "ui/assets.h"
#include "ui/theme.h"

namespace {

using namespace sentrel;

// Waits of this benchmark get 30 s unless told otherwise, enough room for services that are still
// connecting.
bool runUntil(const std::function<bool()>& cond, double seconds = 30) {
  return bench::runUntil(cond, seconds);
}

// Keeps the main loop turning instead of sleeping, so sources attached to it are still served
// meanwhile. The extra second lets the condition end the wait, not the time limit.
void idleFor(double seconds) {
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  runUntil([&] { return g_get_monotonic_time() >= end; }, seconds + 1);
}

// A temporary folder, removed with what it holds when this goes.
struct TempDir {
  std::string path;
  TempDir() {
    gchar* dir = g_dir_make_tmp("sentrel-bench-XXXXXX", nullptr);
    // Stays empty when no folder could be made, and the destructor then removes nothing.
    path = dir ? dir : "";
    g_free(dir);
  }
  ~TempDir() {
    // With an error code, a file that cannot be removed does not throw out of the destructor.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// utime + stime of a process, in seconds, and its voluntary context switches.
struct Usage {
  double cpu = 0;
  long wakeups = 0;
};
Usage usageOf(pid_t pid) {
  Usage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command name (which may hold blanks) start past ')'.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(rest)), {});
  // The split starts at the state, field 3 of the stat line, so f[11] and f[12] are fields 14 and
  // 15, counted in clock ticks. At 100 ticks a second, 150 and 50 make 2.0 s.
  if (f.size() > 12) u.cpu = (std::stod(f[11]) + std::stod(f[12])) / sysconf(_SC_CLK_TCK);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The match is anchored at the line's start, because the nonvoluntary_ctxt_switches line
  // contains the same text. 24 is the length of the label with its colon.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) u.wakeups = std::stol(line.substr(24));
  return u;
}

// Starts the program as a child and subtracts two readings of its counters, so its start-up cost
// stays out of the result. The simulator runs in this process, so its work is not charged to the
// child.
int idle(double seconds) {
  sim::Simulator simulator;
  const TempDir temp;
  const std::string& dir = temp.path;
  const std::string config = dir + "/config.jsonc";
  simulator.writeSettings(config);
  const std::string exe = bench::buildDir() + "/sentrel";
  // g_environ_setenv() takes over the list and returns the one to use from then on, which is freed
  // after the spawn. This process's own environment is unchanged.
  gchar** envp = g_environ_setenv(g_get_environ(), "SENTREL_CONFIG", config.c_str(), TRUE);
  // No sound player: a stray deploy would not be what is measured.
  gchar* argv[] = {const_cast<gchar*>(exe.c_str()), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib would detach the child and the waitpid() below could
  // not collect it.
  if (!g_spawn_async(
          nullptr, argv, envp,
          static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
          nullptr, &pid, &error)) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), error->message);
    return 1;
  }
  g_strfreev(envp);
  std::printf("settling for 10 s...\n");
  // Flushed because output into a pipe or file is held back in a buffer, and this line should
  // appear before the wait.
  std::fflush(stdout);
  idleFor(10);
  const Usage a = usageOf(pid);
  std::printf("measuring for %.0f s...\n", seconds);
  std::fflush(stdout);
  idleFor(seconds);
  const Usage b = usageOf(pid);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  g_spawn_close_pid(pid);
  // For example, 0.3 s of CPU over 60 s prints as 0.500 % of one core, and 120 more switches as
  // 2.00 wake-ups/s.
  const double cpu = b.cpu - a.cpu;
  std::printf("idle over %.0f s: CPU %.3f s (%.3f %% of one core), %.2f wake-ups/s\n", seconds, cpu,
              100.0 * cpu / seconds, (b.wakeups - a.wakeups) / seconds);
  return 0;
}

struct Stats {
  double median, p95, max;
};
// Sorts its own copy, so the caller's order is kept. It needs at least one value; with 300 it
// returns those at indexes 150, 285 and 299.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 95 / 100], v.back()};
}

// Builds the screen inside this process, unlike idle(), because it has to trigger changes directly
// and read the page's build count and the window's frame clock.
int redraw(int count) {
  registerPlatformServices();
  // GTK was started through its C function in main(), so gtkmm's own type wrappers still have to
  // be set up before any of its widgets is made.
  Gtk::Main::init_gtkmm_internals();
  const std::string assets = bench::buildDir() + "/data/assets";
  theme::apply(assets);
  ui::setAssetsPath(assets);
  // Drops log lines, so that writing them does not count towards the measured times.
  log::setSink([](const std::string&, void*) {}, nullptr);

  sim::Simulator simulator;
  const TempDir temp;
  const std::string& dir = temp.path;
  simulator.writeSettings(dir + "/config.jsonc");
  const AppSettings settings = loadSettings(dir + "/config.jsonc");
  // Comes before the rig, whose services work on the settings in force.
  setAppSettings(settings);
  if (settings.caFile) net::setExtraCaFile(*settings.caFile);
  setenv("PATH", dir.c_str(), 1);  // no sound player

  std::shared_ptr<EventSink> sink;
  // Takes the platform's place on the alert channel: it keeps the sink handed over on listening,
  // and the measurements below push their events into it.
  messenger().setStreamHandler(
      AlertListenerService::kChannel,
      Messenger::StreamHandler{
          [&](const Value&, std::shared_ptr<EventSink> s) -> std::optional<std::string> {
            sink = std::move(s);
            return std::nullopt;
          },
          [&](const Value&) { sink.reset(); }});

  auto rig = std::make_unique<bench::HomeRig>(1920, 1080);
  ZabbixWall& zabbix = rig->zabbix;
  HomeScreenState* state = rig->state;
  // First answers would cause builds of their own, which could be mistaken for the effect of a
  // measured change.
  if (!runUntil([&] {
        return zabbix.connected() && rig->health.connected() && rig->versions.loaded();
      })) {
    std::fprintf(stderr, "the services did not answer\n");
    return 1;
  }
  idleFor(1);

  // The clock belongs to the window, which the rig has already shown; it is borrowed here and not
  // unreferenced.
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(rig->window->gobj()));
  struct Frame {
    gint64 layoutAt = 0, paintedAt = 0;
    int painted = 0;
  } f;
  g_signal_connect(
      clock, "layout",
      G_CALLBACK(+[](GdkFrameClock*, Frame* fr) { fr->layoutAt = g_get_monotonic_time(); }), &f);
  g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, Frame* fr) {
                     fr->paintedAt = g_get_monotonic_time();
                     ++fr->painted;
                   }),
                   &f);

  // Runs the change, then waits for the frame that shows it.
  auto measure = [&](const char* name, const std::function<void(int)>& change) {
    std::vector<double> latency, frameWork, handler;
    for (int i = 0; i < count; ++i) {
      // Read before the change, so that a build made synchronously inside it is noticed too.
      const int builds = state->builds();
      const gint64 start = g_get_monotonic_time();
      change(i);
      // Covers just the part that runs before change() returns; later work shows up in the latency
      // alone.
      handler.push_back((g_get_monotonic_time() - start) / 1000.0);
      // The page builds before the frame it shows up in.
      int paints = -1;
      if (!runUntil(
              [&] {
                // If the build is noticed when 41 frames have been painted, paints becomes 41 and
                // the wait ends once the count reaches 42. A frame finished before that moment is
                // not taken for the answer.
                if (paints < 0 && state->builds() > builds) paints = f.painted;
                return paints >= 0 && f.painted > paints;
              },
              5)) {
        // One missing frame drops this whole measurement without figures; the next ones still run.
        std::fprintf(stderr, "%s: no frame\n", name);
        return;
      }
      // Taken before the pause below, during which another frame could overwrite both times.
      latency.push_back((f.paintedAt - start) / 1000.0);
      frameWork.push_back((f.paintedAt - f.layoutAt) / 1000.0);
      idleFor(0.02);
    }
    const auto l = stats(latency), w = stats(frameWork), h = stats(handler);
    std::printf(
        "%s\n  to the painted frame: median %.1f ms, p95 %.1f ms, max %.1f ms\n"
        "  of which the event's handlers: median %.1f ms; the frame's layout and paint: median "
        "%.1f ms, p95 %.1f ms\n",
        name, l.median, l.p95, l.max, h.median, w.median, w.p95);
  };

  measure("Zabbix notification (hub)", [&](int) { zabbix.notifyChanged(); });
  // The running number makes each alert's title differ, and the priority cycles through 3, 4 and
  // 5.
  measure("alert event (banner and hub)", [&](int i) {
    ValueMap alert{{"title", "Alert " + std::to_string(i)},
                   {"message", "CPU load above 90% for 5 minutes"},
                   {"priority", 3 + i % 3},
                   {"type", "alert"}};
    sink->success(Value(alert));
  });
  measure("deploy event (card and hub)", [&](int i) {
    ValueMap deploy{{"title", "[DEPLOY] OrvoCore 2.14." + std::to_string(i)},
                    {"message", "Build 2141 deployed by the release pipeline"},
                    {"priority", 3},
                    {"type", "deploy"}};
    sink->success(Value(deploy));
  });

  // The window goes while f, which its clock's handlers write to, still exists.
  rig.reset();
  // The handlers capture the local sink by reference, so they are taken off before this function
  // returns.
  messenger().setStreamHandler(AlertListenerService::kChannel, std::nullopt);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "idle") return idle(argc > 2 ? std::atof(argv[2]) : 60);
  if (mode == "redraw") {
    // Unlike gtk_init(), this returns false without a display instead of ending the program, which
    // leaves room for the hint.
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "no display: run under xvfb-run\n");
      return 1;
    }
    return redraw(argc > 2 ? std::atoi(argv[2]) : 300);
  }
  std::fprintf(stderr, "usage: %s idle [seconds] | redraw [count]\n", argv[0]);
  // 2 stands for wrong usage, while 1 is returned when a run could not be set up.
  return 2;
}
