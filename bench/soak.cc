// Soak: 10,000 refresh cycles of every polling service and 10,000 alert
// stream messages against the simulator, in one process, with the memory of
// the process (PSS and private dirty, from /proc/self/smaps_rollup) sampled
// along the way. It must stay flat.
//   bench/soak [cycles] [messages]
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "core_sim.h"
#include "ntfy_sim.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "zabbix_sim.h"

namespace {

using namespace sentrel;

struct Memory {
  double pssMb = 0, privateDirtyMb = 0;
};

Memory memory() {
  std::ifstream in("/proc/self/smaps_rollup");
  Memory m;
  std::string key;
  long kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    if (key == "Pss:") m.pssMb = kb / 1024.0;
    if (key == "Private_Dirty:") m.privateDirtyMb = kb / 1024.0;
  }
  return m;
}

bool runUntil(const std::function<bool()>& cond, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!cond()) {
    if (g_get_monotonic_time() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

// One cycle: a refresh of each polling service, all three in flight together.
bool cycle(ZabbixService& zabbix, OrvoCoreHealthService& health, DeployVersionService& versions) {
  auto pending = std::make_shared<int>(3);
  auto one = [](std::shared_ptr<int> left, Task<void> refresh) -> Task<void> {
    co_await std::move(refresh);
    --*left;
  };
  spawn(one(pending, zabbix.refresh()));
  spawn(one(pending, health.refresh()));
  spawn(one(pending, versions.refresh()));
  return runUntil([&] { return *pending == 0; }, 60);
}

void report(const char* when, int cycles, int messages) {
  const Memory m = memory();
  std::printf("%-6s %8d cycles %8d messages   PSS %7.1f MB   private dirty %7.1f MB\n", when,
              cycles, messages, m.pssMb, m.privateDirtyMb);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int messages = argc > 2 ? std::atoi(argv[2]) : 10000;
  log::setSink([](const std::string&, void*) {}, nullptr);
  // No desktop here: every notification is answered "not shown" at once.
  messenger().setMethodHandler("notifications", [](const MethodCall&, Messenger::Reply reply) {
    reply(MethodResult::success(Value(false)));
  });

  sim::Simulator simulator;
  const std::string dir = g_dir_make_tmp("sentrel-soak-XXXXXX", nullptr);
  simulator.writeSettings(dir + "/config.jsonc");
  const AppSettings settings = loadSettings(dir + "/config.jsonc");
  setAppSettings(settings);
  auto* zabbixSim = simulator.module<sim::ZabbixSim>();
  auto* coreSim = simulator.module<sim::CoreSim>();
  auto* topic = simulator.module<sim::NtfySim>();

  ZabbixService zabbix(settings);
  OrvoCoreHealthService health(settings);
  DeployVersionService versions(settings);
  NtfySseService stream;
  long delivered = 0;
  Subscription sub = stream.alerts().listen([&](const AlertEvent&) { ++delivered; });
  stream.start();
  if (!runUntil([&] { return stream.connected(); }, 10)) {
    std::fprintf(stderr, "soak: the alert stream did not connect\n");
    return 1;
  }

  // The simulator records every request for the tests; dropped here so that
  // only the services' memory is measured.
  auto forgetRequests = [&] {
    zabbixSim->requests.clear();
    zabbixSim->requests.shrink_to_fit();
    coreSim->requests.clear();
    coreSim->requests.shrink_to_fit();
  };

  // Warm-up: pools, caches and the allocator's arenas settle first.
  const int warm = std::min(100, cycles);
  for (int i = 0; i < warm; ++i) cycle(zabbix, health, versions);
  for (int i = 0; i < warm; ++i) topic->publish(std::string("warm-up ") + std::to_string(i));
  runUntil([&] { return delivered >= warm; }, 30);
  forgetRequests();
  delivered = 0;

  const gint64 started = g_get_monotonic_time();
  report("start", 0, 0);
  const int step = std::max(1, cycles / 5);
  int published = 0;
  for (int i = 1; i <= cycles; ++i) {
    if (!cycle(zabbix, health, versions)) {
      std::fprintf(stderr, "soak: a refresh did not end\n");
      return 1;
    }
    // Messages go out alongside the refreshes, spread over the run.
    const int due = static_cast<int>(static_cast<long long>(messages) * i / cycles);
    while (published < due) topic->publish(std::string("soak ") + std::to_string(++published));
    if (i % 200 == 0) forgetRequests();
    if (i % step == 0 && i < cycles) report("", i, static_cast<int>(delivered));
  }
  while (published < messages) topic->publish(std::string("soak ") + std::to_string(++published));
  if (!runUntil([&] { return delivered >= messages; }, 60)) {
    std::fprintf(stderr, "soak: %ld of %d messages arrived\n", delivered, messages);
    return 1;
  }
  forgetRequests();
  report("end", cycles, static_cast<int>(delivered));
  std::printf("%.0f s; problems %zu, checks %zu, versions %zu; stream %s\n",
              (g_get_monotonic_time() - started) / 1e6, zabbix.problems().size(),
              health.health() ? health.health()->allChecks().size() : 0, versions.versions().size(),
              stream.connected() ? "connected" : "down");
  stream.dispose();
  zabbix.dispose();
  health.dispose();
  versions.dispose();
  g_spawn_command_line_sync(("rm -rf " + dir).c_str(), nullptr, nullptr, nullptr, nullptr);
  return 0;
}
