// Soak: 10,000 refresh cycles of every polling service and 10,000 alert
// stream messages in one process, against sentrel-sim in a process of its
// own (so that only the services are measured), with the memory of this
// process (PSS and private dirty, from /proc/self/smaps_rollup) sampled along
// the way. It must stay flat.
//   bench/soak [cycles] [messages] [services: any of z (Zabbix), h (health), v (versions)]
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench_rig.h"
#include "net/http_client.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"
#include "settings/app_settings.h"

namespace {

using namespace sentrel;

struct Memory {
  double pssMb = 0, privateDirtyMb = 0;
};

Memory memory() {
  std::ifstream in("/proc/self/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    const double kb = std::atof(line.c_str() + line.find(':') + 1);
    if (line.rfind("Pss:", 0) == 0) m.pssMb = kb / 1024.0;
    if (line.rfind("Private_Dirty:", 0) == 0) m.privateDirtyMb = kb / 1024.0;
  }
  return m;
}

// One cycle: a refresh of each polling service, all three in flight together.
std::string services = "zhv";

bool cycle(ZabbixService& zabbix, OrvoCoreHealthService& health, DeployVersionService& versions) {
  auto pending = std::make_shared<int>(static_cast<int>(services.size()));
  auto one = [](std::shared_ptr<int> left, Task<void> refresh) -> Task<void> {
    co_await std::move(refresh);
    --*left;
  };
  if (services.find('z') != std::string::npos) spawn(one(pending, zabbix.refresh()));
  if (services.find('h') != std::string::npos) spawn(one(pending, health.refresh()));
  if (services.find('v') != std::string::npos) spawn(one(pending, versions.refresh()));
  return bench::runUntil([&] { return *pending == 0; }, 60);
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
  if (argc > 3) services = argv[3];
  log::setSink([](const std::string&, void*) {}, nullptr);
  // No desktop here: every notification is answered "not shown" at once.
  messenger().setMethodHandler("notifications", [](const MethodCall&, Messenger::Reply reply) {
    reply(MethodResult::success(Value(false)));
  });

  const bench::SimProcess simulator("soak", {});
  if (!simulator.started()) return 1;
  const AppSettings& settings = simulator.settings();
  setAppSettings(settings);

  // Messages are published as anyone publishes them: a POST to the topic.
  bench::Sender publisher;
  auto publish = [&](const std::string& title) {
    publisher.publish(settings, {{"Title", title}}, "soak message");
  };

  ZabbixService zabbix(settings);
  OrvoCoreHealthService health(settings);
  DeployVersionService versions(settings);
  NtfySseService stream;
  long delivered = 0;
  Subscription sub = stream.alerts().listen([&](const AlertEvent&) { ++delivered; });
  stream.start();
  if (!bench::runUntil([&] { return stream.connected(); }, 10)) {
    std::fprintf(stderr, "soak: the alert stream did not connect\n");
    return 1;
  }

  // Warm-up: pools, caches and the allocator's arenas settle first.
  const int warm = std::min(100, cycles);
  for (int i = 0; i < warm; ++i) cycle(zabbix, health, versions);
  for (int i = 0; i < warm; ++i) publish(std::string("warm-up ") + std::to_string(i));
  bench::runUntil([&] { return delivered >= warm && publisher.inFlight() == 0; }, 30);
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
    while (published < due) publish(std::string("soak ") + std::to_string(++published));
    if (i % step == 0 && i < cycles) report("", i, static_cast<int>(delivered));
  }
  while (published < messages) publish(std::string("soak ") + std::to_string(++published));
  if (!bench::runUntil([&] { return delivered >= messages && publisher.inFlight() == 0; }, 120)) {
    std::fprintf(stderr, "soak: %ld of %d messages arrived\n", delivered, messages);
    return 1;
  }
  report("end", cycles, static_cast<int>(delivered));
  std::printf("%.0f s; problems %zu, checks %zu, versions %zu; stream %s\n",
              (g_get_monotonic_time() - started) / 1e6, zabbix.problems().size(),
              health.health() ? health.health()->allChecks().size() : 0, versions.versions().size(),
              stream.connected() ? "connected" : "down");
  stream.dispose();
  zabbix.dispose();
  health.dispose();
  versions.dispose();
  return 0;
}
