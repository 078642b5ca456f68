#include "services/update_self_test.h"

#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/package_info.h"
#include "sentrel/engine/task.h"
#include "services/auto_update_service.h"

namespace sentrel {
namespace {

void record(const std::string& path, const std::string& line) {
  std::ofstream out(path, std::ios::app);
  out << line << '\n';
}

std::string offerText(const AutoUpdateService& service) {
  return service.availableUpdate() ? service.availableUpdate()->version : "none";
}

Task<void> run(AutoUpdateService& service, std::string marker) {
  // Put back by an updater: it says why and offers the update again, but a
  // new attempt would only loop.
  const bool putBack = !service.lastFailure().empty();
  if (putBack) record(marker, "shows " + service.lastFailure());
  co_await service.check();
  record(marker, "checked offer=" + offerText(service));
  if (service.availableUpdate() && !putBack) {
    // Ends the process when the hand-over succeeds.
    co_await service.update();
    record(marker, std::string("update failed updating=") + (service.isUpdating() ? "1" : "0") +
                       " offer=" + offerText(service) + " shows " + service.lastFailure());
  }
  // Keeps running, as an operator's program would, until the test ends it.
}

}  // namespace

bool startUpdateSelfTest(AutoUpdateService& service) {
#ifndef SENTREL_UPDATE_SELF_TEST_HOOK
  // Not in a build for operators: no environment may make it update or quit.
  (void)service;
  return false;
#endif
  const char* marker = g_getenv("SENTREL_UPDATE_SELF_TEST");
  if (!marker || !*marker) return false;
  std::string build = "?";
  try {
    build = packageInfo().buildNumber;
  } catch (const std::exception&) {
  }
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  record(marker, "started build=" + build + " exe=" + (exe ? exe : "?") +
                     " pid=" + std::to_string(getpid()));
  g_free(exe);
  spawn(run(service, marker));
  return true;
}

}  // namespace sentrel
