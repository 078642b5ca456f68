// The scripted self-update run (see services/update_self_test.h). A library of
// its own that only the tests build and nothing installs: no installed
// program can be made to update itself without a tap.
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
}  // namespace sentrel

extern "C" __attribute__((visibility("default"))) int sentrel_update_self_test_start(
    void* updateService) {
  using namespace sentrel;
  AutoUpdateService& service = *static_cast<AutoUpdateService*>(updateService);
  const char* marker = g_getenv("SENTREL_UPDATE_SELF_TEST");
  if (!marker || !*marker) return 0;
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
  return 1;
}
