// The core back end's health document: dependency checks and background
// workers, refreshed periodically; and the detail sheet of one worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "net/json.h"
#include "services/polling_service.h"
#include "services/worker_sheet.h"
#include "settings/app_settings.h"

namespace sentrel {

struct HealthCheck {
  std::string label;
  bool ok = false;
  std::int64_t latencyMs = 0;
  // A summary shown instead of the latency (circuit breakers, WAL only).
  std::optional<std::string> detail;

  bool operator==(const HealthCheck&) const = default;
};

struct WorkerDetail {
  std::string name = "?";
  std::string status = "unknown";
  std::optional<std::string> uptime;
  double eventRate = 0;
  std::int64_t totalEvents = 0;
  std::int64_t errorCount = 0;
  std::optional<std::int64_t> memoryKb;
  std::optional<std::chrono::system_clock::time_point> lastWorkAt;
  std::int64_t recentErrors = 0;

  bool isOnline() const { return status == "online"; }
  // "1.5GB", "512MB", "1024KB", or empty without a memory figure.
  std::string memoryLabel() const;

  bool operator==(const WorkerDetail&) const = default;
};

struct WorkerStatus {
  std::int64_t total = 0;
  std::int64_t online = 0;
  std::vector<std::string> offlineNames;
  std::vector<WorkerDetail> details;

  bool operator==(const WorkerStatus&) const = default;
};

struct OrvoCoreHealth {
  std::string status = "unknown";
  HealthCheck postgres{"Postgres", false, 0, std::nullopt};
  HealthCheck redisOvh{"Redis OVH", false, 0, std::nullopt};
  HealthCheck redisKokabel{"Redis Kokabel", false, 0, std::nullopt};
  HealthCheck s3Ovh{"S3 OVH", false, 0, std::nullopt};
  HealthCheck s3Minio{"S3 Minio", false, 0, std::nullopt};
  std::vector<HealthCheck> extraChecks;
  std::optional<WorkerStatus> workers;

  bool isOk() const { return status == "ok"; }
  // The five named checks, then the further checks.
  std::vector<HealthCheck> allChecks() const;
  std::vector<HealthCheck> failingChecks() const;

  // Reads the health document's data object; a member of the wrong type
  // fails with json::TypeError.
  static OrvoCoreHealth fromJson(const json::Json& data);

  bool operator==(const OrvoCoreHealth&) const = default;
};

class OrvoCoreHealthService : public PollingService {
 public:
  std::vector<std::string> missingSettings() const override;
  explicit OrvoCoreHealthService(const AppSettings& settings = appSettings(),
                                 ServiceTiming timing = {});
  ~OrvoCoreHealthService() override;

  // The latest successfully parsed snapshot; failures never clear it. A
  // refresh replaces it as a whole.
  const std::optional<OrvoCoreHealth>& health() const { return health_; }
  bool connected() const { return connected_; }
  const std::optional<std::string>& error() const { return error_; }

  // Fetches the sheet of one worker. Changes no state and notifies nobody;
  // every failure reaches the caller (ServiceError "Exception: HTTP 404" for a
  // status other than 200). Safe to call again while a call is in flight.
  Task<WorkerSheet> fetchWorkerSheet(std::string workerName);

 protected:
  Task<void> refreshOnce() override;

 private:
  std::string healthUrl() const;

  AppSettings settings_;
  ServiceTiming timing_;
  net::HttpClient http_;
  std::optional<OrvoCoreHealth> health_;
  bool connected_ = false;
  std::optional<std::string> error_;
};

}  // namespace sentrel
