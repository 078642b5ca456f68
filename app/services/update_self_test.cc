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

void quit() {
  if (GApplication* app = g_application_get_default())
    g_application_quit(app);
  else
    _exit(0);
}

Task<void> run(AutoUpdateService& service, std::string marker) {
  co_await service.check();
  record(marker, "checked offer=" + offerText(service));
  if (service.availableUpdate()) {
    // Ends the process when the hand-over succeeds.
    co_await service.update();
    record(marker, std::string("update failed updating=") + (service.isUpdating() ? "1" : "0") +
                       " offer=" + offerText(service));
  }
  record(marker, "quit");
  quit();
}

}  // namespace

bool startUpdateSelfTest(AutoUpdateService& service) {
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
