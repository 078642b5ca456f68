// Zabbix at scale: one poll against a server with thousands of open problems
// (sentrel-sim --problems N in a process of its own), measured from this side.
//
//   zabbix_scale_bench [problems] [polls]     (defaults 5000 and 30)
//
// Prints, for the first poll and for the steady ones: requests, bytes sent
// and received, and the CPU time of the refresh; then the CPU time of the
// redraw that follows a poll (the hub's inputs and the monitor page's items,
// laid out and painted offscreen). Needs a display for the redraw (Xvfb).
#include <glib/gstdio.h>
#include <gtkmm.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_rig.h"
#include "net/http_client.h"
#include "net/json.h"
#include "screens/home_screen/status_colors.h"
#include "screens/pages/monitor_page.h"
#include "sentrel/engine/task.h"
#include "services/zabbix_service.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"

namespace {

using namespace sentrel;

double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

template <typename T>
T await(Task<T> task) {
  std::optional<T> out;
  spawn([](Task<T> t, std::optional<T>& o) -> Task<void> { o.emplace(co_await std::move(t)); }(
                                               std::move(task), out));
  bench::runUntil([&] { return out.has_value(); }, 60);
  return std::move(*out);
}

void awaitVoid(Task<void> task) {
  bool done = false;
  spawn([](Task<void> t, bool& d) -> Task<void> {
    co_await std::move(t);
    d = true;
  }(std::move(task), done));
  bench::runUntil([&] { return done; }, 60);
}

struct Stats {
  long requests = 0, sent = 0, received = 0;
};

// The simulator's own count of what it received and answered.
Stats statsOf(net::HttpClient& client, const std::string& base) {
  net::HttpRequest request;
  request.url = base + "/sim/zabbix-stats";
  const auto body = json::parse(await(client.send(std::move(request))).body);
  return {body.at("requests").get<long>(), body.at("requestBytes").get<long>(),
          body.at("answerBytes").get<long>()};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

}  // namespace

int main(int argc, char** argv) {
  const bool display = gtk_init_check(&argc, &argv);
  if (display) Gtk::Main::init_gtkmm_internals();
  const int problems = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int polls = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;

  const bench::SimProcess simulator("zabbix_scale_bench", {"--problems", std::to_string(problems)});
  if (!simulator.started()) return 1;
  const AppSettings& settings = simulator.settings();
  net::HttpClient client;

  ZabbixWall wall(settings);
  ZabbixService& zabbix = wall.service(0);
  auto measure = [&](std::vector<double>* cpu) {
    const Stats before = statsOf(client, settings.zabbixBaseUrl);
    const double start = cpuSeconds();
    awaitVoid(zabbix.refresh());
    const double used = cpuSeconds() - start;
    if (cpu) cpu->push_back(used * 1000);
    const Stats after = statsOf(client, settings.zabbixBaseUrl);
    return std::pair(Stats{after.requests - before.requests, after.sent - before.sent,
                           after.received - before.received},
                     used * 1000);
  };
  const auto [first, firstCpu] = measure(nullptr);
  if (!zabbix.connected()) {
    std::fprintf(stderr, "zabbix_scale_bench: %s\n", zabbix.error().value_or("?").c_str());
    return 1;
  }
  std::vector<double> cpu;
  Stats steady;
  for (int i = 0; i < polls; ++i) steady = measure(&cpu).first;

  std::printf("open problems on the server: %d (listed %zu, not suppressed %d, max severity %d)\n",
              zabbix.totalProblems(), zabbix.problems().size(), zabbix.activeProblems(),
              zabbix.maxSeverity());
  std::printf("first poll:  %ld requests, %ld bytes sent, %ld bytes received, CPU %.1f ms\n",
              first.requests, first.sent, first.received, firstCpu);
  std::printf(
      "steady poll: %ld requests, %ld bytes sent, %ld bytes received, CPU median %.1f ms, p95 "
      "%.1f ms (%d polls)\n",
      steady.requests, steady.sent, steady.received, median(cpu), p95(cpu), polls);

  if (display) {
    // What a notification costs on screen: the hub's inputs and the monitor
    // page's view brought up to date, laid out and painted once into an
    // offscreen surface.
    Gtk::OffscreenWindow window;
    window.set_default_size(1920, 1080);
    home::MonitorView view(nullptr);
    window.add(view);
    window.show_all();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1920, 1080);
    std::vector<double> redraw;
    for (int i = 0; i < polls; ++i) {
      const double start = cpuSeconds();
      const auto inputs = home::zabbixHubInputs(wall);
      (void)home::overallStatusClass(inputs);
      (void)home::monitorSliceClass(inputs);
      view.update(home::MonitorState::of(wall));
      while (gtk_events_pending()) gtk_main_iteration();
      gtk_container_check_resize(GTK_CONTAINER(window.gobj()));
      cairo_t* cr = cairo_create(surface);
      gtk_widget_draw(GTK_WIDGET(window.gobj()), cr);
      cairo_destroy(cr);
      redraw.push_back((cpuSeconds() - start) * 1000);
    }
    cairo_surface_destroy(surface);
    std::printf(
        "redraw (hub inputs + monitor view, laid out and painted): CPU median %.1f ms, "
        "p95 %.1f ms\n",
        median(redraw), p95(redraw));
  }

  return 0;
}
