// A week on the wall in accelerated time: the home screen with every service,
// against sentrel-sim in a process of its own, through seven days of a wall's
// life played back to back: every poll (Zabbix and core health each 30 s,
// versions each 300 s), ten times the usual alert rate (one a minute, every
// twelfth a deploy), a hundred stream drops, twenty sleeps and resumes (each
// with an hour's alerts replayed), a source failing and recovering twice a
// day, and the detail pages opened and closed every hour. Resident memory,
// open descriptors, live GObjects and timers are sampled each simulated hour;
// after the first day, which takes every path once, they must be flat
// (memory growth under 1 MB). Run under Xvfb:
//
//   xvfb-run -a bench/week_soak [--pace-ms N] [hours, default 168] [folder, default .]
//   xvfb-run -a bench/week_soak --real-time MINUTES [folder]
//
// --pace-ms runs the main loop N ms more after each simulated hour, as a
// slower machine would; --real-time lets the services poll on their own
// timers, with an alert a minute, and samples once a minute.
// Writes week_soak.csv (or week_soak_real_time.csv) and a .png of the figures.
#include <cairo.h>
#include <dlfcn.h>
#include <gtkmm.h>
#include <libsoup/soup.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_rig.h"
#include "net/http_client.h"
#include "platform/package_info.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/home_screen_state.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/timer.h"
#include "services/alert_history.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/trend.h"
#include "services/trend_store.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"
#include "ui/app_frame.h"
#include "ui/assets.h"
#include "ui/theme.h"

namespace {

using namespace sentrel;

struct Sample {
  int hour = 0;
  double rssMb = 0;
  long fds = 0;
  long gobjects = 0;
  long timers = 0;
  // Where the resident memory is: anonymous, file pages, shared memory; and
  // what malloc holds: in use, free inside its heaps, mapped on its own.
  double anonMb = 0, fileMb = 0, shmemMb = 0, heapUsedMb = 0, heapFreeMb = 0, heapMappedMb = 0;
  // The program's own stores: alert history entries, trend samples.
  long historyEntries = 0, trendSamples = 0;
};

// A field of /proc/self/status in MB (VmRSS, RssAnon, RssFile, RssShmem).
double statusMb(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string key = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  return 0;
}
double rssMb() { return statusMb("VmRSS"); }

long openFds() {
  long n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the listing's own
}

// Live GObjects: every object made through GObject's constructors from
// another library (GTK, gtkmm, libsoup, GIO, this program) is counted here,
// and uncounted when it goes. GLib's own instance count exists only in its
// debug builds.
std::atomic<long> liveGObjects = 0;
thread_local int constructing = 0;

// And by type (objects are made on GLib's worker threads too).
std::mutex byTypeLock;
std::map<GType, long> liveByType;

void count(gpointer object) {
  if (!object || constructing) return;
  ++liveGObjects;
  {
    const std::lock_guard<std::mutex> lock(byTypeLock);
    ++liveByType[G_OBJECT_TYPE(object)];
  }
  g_object_weak_ref(
      G_OBJECT(object),
      [](gpointer, GObject* gone) {
        --liveGObjects;
        const std::lock_guard<std::mutex> lock(byTypeLock);
        --liveByType[G_OBJECT_TYPE(gone)];
      },
      nullptr);
}

std::map<GType, long> liveObjectsByType() {
  const std::lock_guard<std::mutex> lock(byTypeLock);
  return liveByType;
}

// The n-th alert of the week: every twelfth a deploy announcement.
net::Headers alertHeaders(int n) {
  const bool deploy = n % 12 == 0;
  return {{"Title", deploy ? "[DEPLOY] Halvern " + std::to_string(n)
                           : "Disk " + std::to_string(n % 97) + "% full"},
          {"Priority", std::to_string(1 + n % 5)}};
}

// Alerts published while the machine sleeps: from a thread of its own while
// the program's main loop waits, so that none reaches the program before it
// resumes and asks the server for what it missed.
void publishWhileAsleep(const AppSettings& settings, int from, int count) {
  std::thread([&] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SoupSession* session = soup_session_new();
    for (int n = from; n < from + count; ++n) {
      SoupMessage* message =
          soup_message_new("POST", (settings.ntfyBaseUrl + "/alerts-devops").c_str());
      SoupMessageHeaders* headers = soup_message_get_request_headers(message);
      soup_message_headers_append(headers, "Authorization",
                                  ("Bearer " + settings.ntfyAccessToken).c_str());
      for (const auto& [name, value] : alertHeaders(n))
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      static const char body[] = "week soak";
      GBytes* bytes = g_bytes_new_static(body, sizeof body - 1);
      soup_message_set_request_body_from_bytes(message, "text/plain", bytes);
      g_bytes_unref(bytes);
      if (GBytes* reply = soup_session_send_and_read(session, message, nullptr, nullptr))
        g_bytes_unref(reply);
      g_object_unref(message);
    }
    g_object_unref(session);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }).join();
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One poll period of the sources: all in flight together, as their timers
// would start them.
bool poll(ZabbixWall& zabbix, OrvoCoreHealthService& health, DeployVersionService* versions) {
  auto pending = std::make_shared<int>(versions ? 3 : 2);
  auto one = [](std::shared_ptr<int> left, Task<void> refresh) -> Task<void> {
    co_await std::move(refresh);
    --*left;
  };
  spawn(one(pending, zabbix.refresh()));
  spawn(one(pending, health.refresh()));
  if (versions) spawn(one(pending, versions->refresh()));
  return bench::runUntil([&] { return *pending == 0; }, 60);
}

// Ticks every `tick` samples, labelled "<unit> N".
void plot(const std::vector<Sample>& samples, const std::string& path, int tick = 24,
          const char* unit = "day") {
  const int width = 1200, height = 800, panelH = height / 4;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  struct Series {
    const char* name;
    std::function<double(const Sample&)> value;
  };
  const Series series[] = {{"resident memory (MB)", [](const Sample& s) { return s.rssMb; }},
                           {"open descriptors", [](const Sample& s) { return double(s.fds); }},
                           {"live GObjects", [](const Sample& s) { return double(s.gobjects); }},
                           {"timers", [](const Sample& s) { return double(s.timers); }}};
  const double maxHour = std::max(1, samples.back().hour);
  for (int p = 0; p < 4; ++p) {
    const double top = p * panelH + 24, bottom = (p + 1) * panelH - 20, left = 80,
                 right = width - 20;
    double lo = 1e18, hi = -1e18;
    for (const auto& s : samples) {
      lo = std::min(lo, series[p].value(s));
      hi = std::max(hi, series[p].value(s));
    }
    // The scale starts at zero: a flat line looks flat.
    lo = 0;
    hi = std::max(hi * 1.15, 1.0);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 14);
    cairo_move_to(cr, left, top - 6);
    cairo_show_text(cr, series[p].name);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, left, top, right - left, bottom - top);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 11);
    for (int t = 0; t <= 4; ++t) {
      const double v = lo + (hi - lo) * t / 4, y = bottom - (bottom - top) * t / 4;
      char text[32];
      std::snprintf(text, sizeof text, hi < 10 ? "%.1f" : "%.0f", v);
      cairo_move_to(cr, 8, y + 4);
      cairo_show_text(cr, text);
    }
    for (int day = 0; day <= maxHour / tick; ++day) {
      const double x = left + (right - left) * day * tick / maxHour;
      cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
      cairo_move_to(cr, x, top);
      cairo_line_to(cr, x, bottom);
      cairo_stroke(cr);
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
      cairo_move_to(cr, x - 10, bottom + 14);
      cairo_show_text(cr, (unit + (" " + std::to_string(day * (tick == 24 ? 1 : tick)))).c_str());
    }
    cairo_set_source_rgb(cr, 0.13, 0.59, 0.95);
    cairo_set_line_width(cr, 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const double x = left + (right - left) * samples[i].hour / maxHour;
      const double y = bottom - (bottom - top) * (series[p].value(samples[i]) - lo) / (hi - lo);
      i ? cairo_line_to(cr, x, y) : cairo_move_to(cr, x, y);
    }
    cairo_stroke(cr);
  }
  cairo_surface_write_to_png(surface, path.c_str());
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace

// Taking the place of GObject's constructors (the executable is linked with
// its symbols exported, so the libraries' calls come here first).
extern "C" {
GObject* g_object_new_valist(GType type, const gchar* first, va_list args) {
  static const auto real = next<GObject* (*)(GType, const gchar*, va_list)>("g_object_new_valist");
  ++constructing;
  GObject* object = real(type, first, args);
  --constructing;
  count(object);
  return object;
}

gpointer g_object_new(GType type, const gchar* first, ...) {
  va_list args;
  va_start(args, first);
  gpointer object = g_object_new_valist(type, first, args);
  va_end(args);
  return object;
}

GObject* g_object_new_with_properties(GType type, guint n, const char* names[],
                                      const GValue values[]) {
  static const auto real = next<GObject* (*)(GType, guint, const char*[], const GValue[])>(
      "g_object_new_with_properties");
  ++constructing;
  GObject* object = real(type, n, names, values);
  --constructing;
  count(object);
  return object;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
gpointer g_object_newv(GType type, guint n, GParameter* parameters) {
  static const auto real = next<gpointer (*)(GType, guint, GParameter*)>("g_object_newv");
  ++constructing;
  gpointer object = real(type, n, parameters);
  --constructing;
  count(object);
  return object;
}
G_GNUC_END_IGNORE_DEPRECATIONS
}

int main(int argc, char** argv) {
  // A state folder of the run's own (trend samples, alert history), set
  // before GLib reads it: not the user's, and nothing kept from a last run.
  struct StateDir {
    std::string path;
    StateDir() {
      gchar* dir = g_dir_make_tmp("week-soak-state-XXXXXX", nullptr);
      path = dir ? dir : "";
      g_free(dir);
      if (!path.empty()) setenv("XDG_STATE_HOME", path.c_str(), 1);
    }
    ~StateDir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  } stateDir;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "week_soak: no display: run under xvfb-run\n");
    return 1;
  }
  // Options first, then the hours and the folder.
  int paceMs = 0, realMinutes = 0;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--pace-ms" && i + 1 < argc) {
      paceMs = std::max(0, std::atoi(argv[++i]));
    } else if (a == "--real-time" && i + 1 < argc) {
      realMinutes = std::max(2, std::atoi(argv[++i]));
    } else {
      args.push_back(a);
    }
  }
  // week_soak [hours] [folder], or week_soak --real-time MINUTES [folder]
  if (realMinutes) args.insert(args.begin(), "0");
  const int hours = !args.empty() ? std::max(2, std::atoi(args[0].c_str())) : 168;
  const std::string out = args.size() > 1 ? args[1] : ".";
  registerPlatformServices();
  Gtk::Main::init_gtkmm_internals();
  const std::string build = bench::buildDir();
  theme::apply(build + "/data/assets");
  ui::setAssetsPath(build + "/data/assets");
  log::setSink([](const std::string&, void*) {}, nullptr);
  messenger().setMethodHandler("notifications", [](const MethodCall&, Messenger::Reply reply) {
    reply(MethodResult::success(Value(false)));
  });

  // One Zabbix server: the rig watches one.
  const bench::SimProcess simulator("week_soak", {"--demo", "--zabbix-version", "7.2"});
  if (!simulator.started()) return 1;
  const std::string& dir = simulator.dir();
  const AppSettings& settings = simulator.settings();
  setAppSettings(settings);
  if (settings.caFile) net::setExtraCaFile(*settings.caFile);
  setenv("PATH", dir.c_str(), 1);  // no sound player: its absence is said once
  // The simulator's own address, for its controls.
  const std::string simBase = settings.ntfyBaseUrl.substr(0, settings.ntfyBaseUrl.find('/', 8));

  bench::Sender sender;
  auto simControl = [&](const std::string& path) {
    net::HttpRequest request;
    request.url = simBase + path;
    sender.send(std::move(request));
  };
  int alerts = 0;
  auto publish = [&] { sender.publish(settings, alertHeaders(++alerts), "week soak"); };

  // The stream's reconnect delay on the week's clock (an hour takes about a
  // quarter of a second): the stream is back within the same few polls as
  // on a wall, whatever the machine's pace.
  NtfySseTiming sseTiming;
  if (!realMinutes) sseTiming.reconnectDelay = std::chrono::milliseconds(20);
  // The stream keeps its history, as in the program.
  AlertHistory history;
  auto rig = std::make_unique<bench::HomeRig>(1280, 720, sseTiming);
  rig->sse.setHistory(&history);
  ZabbixWall& zabbix = rig->zabbix;
  OrvoCoreHealthService& health = rig->health;
  DeployVersionService& versions = rig->versions;
  NtfySseService& sse = rig->sse;
  HomeScreenState* state = rig->state;
  if (!bench::runUntil([&] { return zabbix.connected() && sse.connected(); }, 30)) {
    std::fprintf(stderr, "week_soak: the services did not answer\n");
    return 1;
  }

  int delivered = 0;
  auto deliveries =
      sse.alerts().listen([&](const AlertEvent&) { ++delivered; }, [](std::exception_ptr) {});
  auto trendSamples = [&] {
    long n = 0;
    for (auto kind : {trend::Kind::problems, trend::Kind::failing})
      if (auto series = state->trends().series(kind)) n += series->samples().size();
    return n;
  };
  std::vector<Sample> samples;
  const std::string name = realMinutes ? "week_soak_real_time" : "week_soak";
  std::ofstream csv(out + "/" + name + ".csv");
  csv << (realMinutes ? "minute" : "hour")
      << ",rss_mb,fds,gobjects,timers,anon_mb,file_mb,shmem_mb,heap_used_mb,heap_free_mb,"
         "heap_mapped_mb,history,trend_samples\n";
  const gint64 started = g_get_monotonic_time();
  auto takeSample = [&](int when) {
    const struct mallinfo2 m = mallinfo2();
    const double mb = 1024.0 * 1024.0;
    const Sample s{when,
                   rssMb(),
                   openFds(),
                   liveGObjects,
                   static_cast<long>(Timer::liveCount()),
                   statusMb("RssAnon"),
                   statusMb("RssFile"),
                   statusMb("RssShmem"),
                   (m.uordblks + m.hblkhd) / mb,
                   m.fordblks / mb,
                   m.hblkhd / mb,
                   sse.history() ? static_cast<long>(sse.history()->entries().size()) : 0,
                   trendSamples()};
    samples.push_back(s);
    csv << s.hour << "," << s.rssMb << "," << s.fds << "," << s.gobjects << "," << s.timers << ","
        << s.anonMb << "," << s.fileMb << "," << s.shmemMb << "," << s.heapUsedMb << ","
        << s.heapFreeMb << "," << s.heapMappedMb << "," << s.historyEntries << "," << s.trendSamples
        << "\n";
    csv.flush();
    return s;
  };
  int drops = 0, sleeps = 0, pagesOpened = 0;
  std::map<GType, long> objectsAtDay1;
  // Pages opened as a key or an assistive client opens them: the slice's
  // button activated, the disc's menu (its long press).
  auto slice = [&](home::HubSlice s) { state->hub().label(s).clicked(); };
  const std::function<void()> openers[] = {
      [&] { slice(home::HubSlice::monitor); }, [&] { slice(home::HubSlice::health); },
      [&] { slice(home::HubSlice::versions); },
      [&] {
        gboolean handled = FALSE;
        g_signal_emit_by_name(state->hub().disc().gobj(), "popup-menu", &handled);
      }};
  if (realMinutes) {
    // Real time: the services poll on their own timers, an alert a minute
    // (every twelfth a deploy), a page open for two minutes every quarter
    // hour, a sample a minute.
    for (int minute = 0; minute < realMinutes; ++minute) {
      if (minute % 15 == 0) openers[pagesOpened++ % 4]();
      if (minute % 15 == 2) rig->frame->navigator().pop();
      publish();
      bench::runUntil([] { return false; }, 60);
      const Sample s = takeSample(minute + 1);
      if (s.hour % 10 == 0 || s.hour == 1)
        std::printf("minute %3d  RSS %6.1f MB  fds %3ld  GObjects %6ld  timers %3ld\n", s.hour,
                    s.rssMb, s.fds, s.gobjects, s.timers);
      std::fflush(stdout);
    }
    double lo = 1e9, hi = 0;
    for (std::size_t i = std::min<std::size_t>(9, samples.size() - 1); i < samples.size(); ++i) {
      lo = std::min(lo, samples[i].rssMb);
      hi = std::max(hi, samples[i].rssMb);
    }
    std::printf("%d minutes, %d alerts, %d pages: RSS after minute 10 from %.2f to %.2f MB\n",
                realMinutes, alerts, pagesOpened, lo, hi);
    plot(samples, out + "/" + name + ".png", 10, "min");
    deliveries.cancel();
    rig.reset();
    return 0;
  }
  for (int hour = 0; hour < hours; ++hour) {
    // Two sources fail and recover each day: the core back end answers 503
    // for two hours, Zabbix garbage for one.
    const int clock = hour % 24;
    if (clock == 3) simControl("/sim/fault?backend=core&fault=503");
    if (clock == 5) simControl("/sim/fault?backend=core&fault=none");
    if (clock == 14) simControl("/sim/fault?backend=zabbix&fault=garbage");
    if (clock == 15) simControl("/sim/fault?backend=zabbix&fault=none");
    for (int period = 0; period < 120; ++period) {
      // A detail page open for a few polls, every quarter of an hour.
      if (period % 30 == 0) {
        openers[pagesOpened++ % 4]();
      } else if (period % 30 == 4) {
        rig->frame->navigator().pop();
      }
      if (!poll(zabbix, health, period % 10 == 0 ? &versions : nullptr)) {
        std::fprintf(stderr, "week_soak: a refresh did not end (hour %d)\n", hour);
        return 1;
      }
      if (period % 2 == 0) publish();
      // Frames drawn as they come.
      while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }
    // A hundred drops of the stream over the week, each followed by the
    // program's own reconnect.
    if ((hour + 1) * 100 / hours > hour * 100 / hours) {
      simControl("/sim/ntfy-end-streams");
      ++drops;
      bench::runUntil([&] { return !sse.connected(); }, 30);
      bench::runUntil([&] { return sse.connected(); }, 30);
    }
    // Twenty sleeps, each of an hour's alerts: replayed on resume, after what
    // the resume watcher does.
    if ((hour + 1) * 20 / hours > hour * 20 / hours) {
      bench::runUntil([&] { return sender.inFlight() == 0; }, 30);
      publishWhileAsleep(settings, alerts + 1, 60);
      alerts += 60;
      sse.reconnect();
      poll(zabbix, health, &versions);
      ++sleeps;
    }
    // Every alert delivered before the sample, at any pace.
    bench::runUntil([&] { return sender.inFlight() == 0 && delivered >= alerts; }, 30);
    // A slower machine's pace: work that piles up at full speed is done
    // between the hours here.
    if (paceMs) bench::runUntil([] { return false; }, paceMs / 1000.0);
    const Sample s = takeSample(hour + 1);
    if (s.hour == 24) objectsAtDay1 = liveObjectsByType();
    if (s.hour % 24 == 0 || s.hour == 1 || s.hour == hours) {
      std::printf("hour %4d  RSS %6.1f MB  fds %3ld  GObjects %6ld  timers %3ld  (%.0f s)\n",
                  s.hour, s.rssMb, s.fds, s.gobjects, s.timers,
                  (g_get_monotonic_time() - started) / 1e6);
      std::fflush(stdout);
    }
  }
  // Growth after the first hour, and after the first day, which has taken
  // every path once (each source's failure and recovery, every page).
  // Resident memory is judged without the shared segment cairo keeps for
  // handing images to the X server: it is dropped and made again with no
  // change in the program (0 or 1.1 MB), so a sample taken while it was
  // gone would read as growth. Its own peak is judged apart.
  struct Growth {
    double rss = 0, own = 0, sharedPeak = 0;
    long fds = 0, objects = 0, timers = 0;
  };
  const auto growthAfter = [&](std::size_t from) {
    Growth g;
    const Sample& base = samples[std::min(from, samples.size() - 1)];
    double sharedBefore = 0, sharedAfter = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      double& peak = i < from ? sharedBefore : sharedAfter;
      peak = std::max(peak, samples[i].shmemMb);
    }
    g.sharedPeak = from ? sharedAfter - sharedBefore : 0;
    for (std::size_t i = from; i < samples.size(); ++i) {
      g.rss = std::max(g.rss, samples[i].rssMb - base.rssMb);
      g.own =
          std::max(g.own, (samples[i].rssMb - samples[i].shmemMb) - (base.rssMb - base.shmemMb));
      g.fds = std::max(g.fds, samples[i].fds - base.fds);
      g.objects = std::max(g.objects, samples[i].gobjects - base.gobjects);
      g.timers = std::max(g.timers, samples[i].timers - base.timers);
    }
    return g;
  };
  const Growth afterHour = growthAfter(0);
  const Growth afterDay = growthAfter(std::min<std::size_t>(23, samples.size() / 2));
  std::printf(
      "%d simulated hours in %.0f s: %d polls, %d alerts (%d delivered), %d stream drops, %d "
      "sleeps, %d pages\n",
      hours, (g_get_monotonic_time() - started) / 1e6, hours * 120, alerts, delivered, drops,
      sleeps, pagesOpened);
  for (const auto& [when, g] : {std::pair{"hour 1", afterHour}, std::pair{"day 1", afterDay}})
    std::printf(
        "largest growth after %s: RSS %+.2f MB (without the X shared segment %+.2f MB, its peak "
        "%+.2f MB), fds %+ld, GObjects %+ld, timers %+ld\n",
        when, g.rss, g.own, g.sharedPeak, g.fds, g.objects, g.timers);
  plot(samples, out + "/week_soak.png");
  // Live GObjects by type that differ from the end of day 1.
  if (!objectsAtDay1.empty()) {
    std::map<GType, long> change;
    for (const auto& [type, n] : liveObjectsByType()) change[type] += n;
    for (const auto& [type, n] : objectsAtDay1) change[type] -= n;
    std::string line;
    for (const auto& [type, n] : change)
      if (n)
        line += std::string(" ") + g_type_name(type) + (n > 0 ? " +" : " ") + std::to_string(n);
    std::printf("GObjects by type, end against day 1:%s\n",
                line.empty() ? " no change" : line.c_str());
  }

  deliveries.cancel();
  rig.reset();
  return afterDay.own < 1.0 && afterDay.sharedPeak < 1.0 ? 0 : 1;
}
