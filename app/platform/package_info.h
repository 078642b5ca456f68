// The running build's identity (version and build number), fixed at build time.
#pragma once

#include <optional>
#include <string>

namespace sentrel {

struct PackageInfo {
  std::string appName;
  std::string version;
  std::string buildNumber;
};

// Fails with std::runtime_error when the platform registration did not run.
const PackageInfo& packageInfo();

// The platform registrations made before the entry runs, each tried on its own.
void registerPlatformServices();

}  // namespace sentrel
