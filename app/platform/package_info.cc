/*
 * Fills one process-wide optional with the build's name, version and number, and hands out a
 * reference to it. registerPlatformServices() has to run before packageInfo(), which throws while
 * the optional is empty.
 */
#include "platform/package_info.h"

#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "sentrel/build_info.h"
#include "sentrel/engine/log.h"

namespace sentrel {
namespace {
std::optional<PackageInfo> registered;
}

const PackageInfo& packageInfo() {
  if (!registered) throw std::runtime_error("package information is not registered");
  return *registered;
}

void registerPlatformServices() {
  // Device information, per-user directories and preferences serve nothing
  // on this desktop; only the package information is registered.
  const std::vector<std::pair<const char*, std::function<void()>>> registrations = {
      {"package information", [] {
         registered = PackageInfo{"Sentrel", build_info::kVersion, build_info::kBuildNumber};
       }}};
  for (const auto& [name, run] : registrations) {
    // A failed step is logged and the loop goes on; for the package information, the failure shows
    // again when packageInfo() is called.
    try {
      run();
    } catch (const std::exception& e) {
      log::line(std::string("Failed to register ") + name + ": " + e.what() +
                ". The application may not function as expected.");
    }
  }
}

}  // namespace sentrel
