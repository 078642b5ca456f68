// The alert stream's speed against the simulated topic on loopback: events
// per second from publish to the subscriber's handler for a burst of 10,000
// messages, and the latency of one message on an idle stream.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "ntfy_sim.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "services/ntfy_sse_service.h"
#include "settings/app_settings.h"
#include "simulator.h"

namespace {

using namespace sentrel;

constexpr int kBurst = 10000;
constexpr int kBursts = 3;
constexpr int kSamples = 300;

bool runUntil(const std::function<bool()>& cond, double seconds = 60) {
  return bench::runUntil(cond, seconds);
}

// The timer writes to done in this stack frame, so the function must not return before it has
// fired. The event stream is still served during the wait.
void idleFor(int ms) {
  bool done = false;
  g_timeout_add(
      static_cast<guint>(ms),
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

// Nearest rank on a sorted copy; v must not be empty. For 300 values p99 is 0.99 * 299 + 0.5 =
// 296.51, so index 296, and for the three burst rates the median is index 1.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  // Measure the stream, not the terminal or the desktop.
  log::setSink([](const std::string&, void*) {}, nullptr);
  // Calls on the notifications channel are answered at once with false and go no further.
  messenger().setMethodHandler("notifications", [](const MethodCall&, Messenger::Reply reply) {
    reply(MethodResult::success(false));
  });

  sim::Simulator simulator;
  auto& topic = *simulator.module<sim::NtfySim>();
  AppSettings settings;
  settings.ntfyBaseUrl = simulator.baseUrl();
  settings.ntfyAccessToken = simulator.credentials().ntfyAccessToken;
  setAppSettings(settings);

  NtfySseService service;
  long received = 0;
  gint64 lastAt = 0;
  // Each event overwrites lastAt, so after a wait it holds the arrival of the last one. The
  // listener is in place before start(), so no early event goes uncounted.
  Subscription sub = service.alerts().listen([&](const AlertEvent&) {
    ++received;
    lastAt = g_get_monotonic_time();
  });
  service.start();
  if (!runUntil([&] { return service.connected(); }, 10)) {
    std::fprintf(stderr, "no connection\n");
    return 1;
  }

  std::vector<double> rates;
  for (int b = 0; b < kBursts; ++b) {
    received = 0;
    const gint64 t0 = g_get_monotonic_time();
    for (int i = 0; i < kBurst; ++i)
      topic.publish("Alert " + std::to_string(i), std::string("CPU load above 90% on web-3"), 4);
    if (!runUntil([&] { return received == kBurst; })) {
      std::fprintf(stderr, "burst incomplete: %ld of %d\n", received, kBurst);
      return 1;
    }
    // Measured up to the last handler call, not to the moment the wait noticed it. t0 precedes the
    // first publish, so the publishing counts too. 10,000 events in 250,000 microseconds make
    // 40,000 events/s.
    rates.push_back(kBurst / (static_cast<double>(lastAt - t0) / 1e6));
    idleFor(200);
  }

  std::vector<double> latencies;
  for (int i = 0; i < kSamples; ++i) {
    // The pause lets the stream fall idle again, so each message is timed alone.
    idleFor(10);
    received = 0;
    const gint64 t0 = g_get_monotonic_time();
    topic.publish(std::string("Idle stream"), std::string("one message"), 3);
    if (!runUntil([&] { return received == 1; }, 10)) {
      std::fprintf(stderr, "message lost\n");
      return 1;
    }
    latencies.push_back(static_cast<double>(lastAt - t0) / 1000.0);
  }
  service.dispose();

  std::printf("alert stream burst (%d messages, %d runs): %.0f events/s median, %.0f best\n",
              kBurst, kBursts, percentile(rates, 0.5),
              *std::max_element(rates.begin(), rates.end()));
  std::printf("alert stream idle latency (%d messages): median %.3f ms, p99 %.3f ms\n", kSamples,
              percentile(latencies, 0.5), percentile(latencies, 0.99));
  return 0;
}
