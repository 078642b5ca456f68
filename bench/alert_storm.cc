// Alert storm: the running program receives a burst of alerts on its topic
// while its window is pinged every 50 ms (_NET_WM_PING, answered from its
// main loop). Reports how fast the alerts went through and how long the
// window took to answer before and during the storm.
//   SENTREL_CONFIG=<settings of a running sentrel-sim> alert_storm <events> -- <program> [args]
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/json.h"
#include "sentrel/engine/task.h"
// X11 last: its macros (None, Bool) collide with names above.
#include "tests/support/x_windows.h"

namespace {

using namespace sentrel;

double nowMs() { return g_get_monotonic_time() / 1000.0; }

void iterate(double forMs) {
  const double end = nowMs() + forMs;
  const guint tick = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (nowMs() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

struct Output {
  GDataInputStream* in = nullptr;
  long alerts = 0;
  bool ended = false;
};

void readLines(std::shared_ptr<Output> out) {
  g_data_input_stream_read_line_async(
      out->in, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::shared_ptr<Output>> h(static_cast<std::shared_ptr<Output>*>(data));
        auto out = *h;
        char* line =
            g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, nullptr, nullptr);
        if (!line) {
          out->ended = true;
          return;
        }
        if (std::string(line).rfind("NtfySseService: ALERT storm ", 0) == 0) ++out->alerts;
        g_free(line);
        readLines(out);
      },
      new std::shared_ptr<Output>(out));
}

// Finds the program's window.
class WindowFinder {
 public:
  WindowFinder() : dpy_(XOpenDisplay(nullptr)) {}
  ~WindowFinder() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_; }
  Window windowOf(long pid) { return xwin::mappedWindowOf(dpy_, pid); }

 private:
  Display* dpy_;
};

// Pings the window every 50 ms (_NET_WM_PING, answered from the program's
// main loop) from a thread and an X connection of its own, so that the
// bench's own loop, busy posting the storm, never delays an answer. One ping
// at a time: its answer time is exact; one unanswered for 5 s counts as lost.
class PingThread {
 public:
  explicit PingThread(Window w) : w_(w), thread_([this] { run(); }) {}
  std::vector<double> stop() {
    stop_ = true;
    thread_.join();
    return answers_;
  }
  int lost() const { return lost_; }

 private:
  void run() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return;
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    long stamp = 0;
    while (!stop_) {
      const double sent = nowMs();
      xwin::sendPing(dpy, w_, ++stamp);
      bool answered = false;
      while (!answered && nowMs() - sent < 5000) {
        while (!answered && XPending(dpy)) {
          XEvent in;
          XNextEvent(dpy, &in);
          if (in.type == ClientMessage && in.xclient.data.l[1] == stamp) {
            answers_.push_back(nowMs() - sent);
            answered = true;
          }
        }
        if (!answered) {
          pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
          ::poll(&fd, 1, 1);
        }
      }
      if (!answered) ++lost_;
      const double rest = 50 - (nowMs() - sent);
      if (rest > 0) g_usleep(static_cast<gulong>(rest * 1000));
    }
    XCloseDisplay(dpy);
  }

  Window w_;
  std::atomic<bool> stop_{false};
  std::vector<double> answers_;
  int lost_ = 0;
  std::thread thread_;
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[2]) != "--" || !std::getenv("SENTREL_CONFIG")) {
    std::fprintf(stderr, "usage: SENTREL_CONFIG=... alert_storm <events> -- <program> [args]\n");
    return 2;
  }
  const int events = std::atoi(argv[1]);
  std::ifstream file(std::getenv("SENTREL_CONFIG"));
  std::stringstream text;
  text << file.rdbuf();
  const json::Json settings = json::Json::parse(text.str(), nullptr, true, true);
  const std::string topic = settings["ntfyBaseUrl"].get<std::string>() + "/alerts-devops";
  const std::string token = settings["ntfyAccessToken"].get<std::string>();

  WindowFinder screen;
  if (!screen.ok()) {
    std::fprintf(stderr, "alert_storm: no X display\n");
    return 1;
  }
  GError* error = nullptr;
  GSubprocess* program = g_subprocess_newv(const_cast<const gchar* const*>(argv + 3),
                                           G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
  if (!program) {
    std::fprintf(stderr, "alert_storm: %s\n", error->message);
    return 1;
  }
  auto out = std::make_shared<Output>();
  out->in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(program));
  readLines(out);
  const long pid = std::atol(g_subprocess_get_identifier(program));
  Window w = 0;
  for (int i = 0; i < 600 && !(w = screen.windowOf(pid)); ++i) iterate(50);
  if (!w) {
    std::fprintf(stderr, "alert_storm: no window\n");
    g_subprocess_force_exit(program);
    return 1;
  }
  iterate(5000);  // settle: first refreshes, stream connected
  auto idlePings = std::make_unique<PingThread>(w);
  iterate(3000);
  const std::vector<double> idle = idlePings->stop();

  // The storm: every event posted to the topic, at most 32 in flight.
  net::HttpClient client;
  int posted = 0, inFlight = 0, failed = 0;
  const double start = nowMs();
  double postedAt = 0, handledAt = 0;
  std::function<void()> pump = [&] {
    while (inFlight < 32 && posted < events) {
      ++inFlight;
      net::HttpRequest request;
      request.method = "POST";
      request.url = topic;
      request.headers = {{"Authorization", "Bearer " + token},
                         {"Title", "storm " + std::to_string(++posted)}};
      request.body = "alert storm event";
      spawn([](net::HttpClient& c, net::HttpRequest r, int& flight, int& bad,
               std::function<void()>& next) -> Task<void> {
        try {
          if ((co_await c.send(std::move(r))).status != 200) ++bad;
        } catch (const std::exception&) {
          ++bad;
        }
        --flight;
        next();
      }(client, std::move(request), inFlight, failed, pump));
    }
  };
  pump();
  PingThread stormPings(w);
  while (!(postedAt && handledAt) && nowMs() - start < 600000) {
    iterate(5);
    if (!postedAt && posted == events && inFlight == 0) postedAt = nowMs();
    if (!handledAt && out->alerts >= events) handledAt = nowMs();
  }
  const std::vector<double> storm = stormPings.stop();

  std::printf("events %d (failed posts %d), handled %ld\n", events, failed, out->alerts);
  std::printf("all posted after %.0f ms, all handled after %.0f ms (%.0f events/s)\n",
              postedAt - start, handledAt - start, events * 1000.0 / (handledAt - start));
  std::printf("window answer, idle:  p50 %.1f ms  p95 %.1f ms  max %.1f ms (%zu pings)\n",
              pct(idle, 0.5), pct(idle, 0.95), pct(idle, 1), idle.size());
  std::printf("window answer, storm: p50 %.1f ms  p95 %.1f ms  max %.1f ms (%zu pings, %d lost)\n",
              pct(storm, 0.5), pct(storm, 0.95), pct(storm, 1), storm.size(), stormPings.lost());
  g_subprocess_send_signal(program, SIGTERM);
  g_subprocess_wait(program, nullptr, nullptr);
  g_object_unref(program);
  return handledAt ? 0 : 1;
}
