// Which build of each back-end service and client platform is deployed, and
// the health of the services' dependencies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "net/json.h"
#include "services/polling_service.h"
#include "settings/app_settings.h"

namespace sentrel {

// One dependency as a service's healthz endpoint reports it.
struct HealthStatus {
  std::string name;
  bool ok = false;

  bool operator==(const HealthStatus&) const = default;
};

// One line of the versions page.
struct DeployedVersion {
  std::string key;
  std::string version;
  // Dependency states of a liveness entry whose healthz answered with at
  // least one; none otherwise (always none for platforms).
  std::optional<std::vector<HealthStatus>> health;

  bool operator==(const DeployedVersion&) const = default;
};

class DeployVersionService : public PollingService {
 public:
  std::vector<std::string> missingSettings() const override;
  explicit DeployVersionService(const AppSettings& settings = appSettings(),
                                ServiceTiming timing = {});
  ~DeployVersionService() override;

  // The result of the latest completed refresh: liveness entries first, then
  // the platforms of each version endpoint. Replaced as a whole by a refresh.
  const std::vector<DeployedVersion>& versions() const { return versions_; }
  // True once the first refresh has completed.
  bool loaded() const { return loaded_; }

  const AppSettings& settings() const { return settings_; }

 protected:
  Task<void> refreshOnce() override;

 private:
  // Zero or one entry for a service; failures are logged and give none.
  Task<std::vector<DeployedVersion>> _fetchAlive(std::string name, std::string url);
  // Dependency states of a service, or none (no endpoint, failure, empty).
  Task<std::optional<std::vector<HealthStatus>>> _fetchHealthz(std::string name);
  // The entries of the platforms that answered, in `versionPlatforms` order.
  Task<std::vector<DeployedVersion>> _fetchAllPlatforms(std::string label, std::string url);

  AppSettings settings_;
  ServiceTiming timing_;
  net::HttpClient http_;
  std::vector<DeployedVersion> versions_;
  bool loaded_ = false;
};

}  // namespace sentrel
