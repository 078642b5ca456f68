#include "services/orvocore_health_service.h"

#include <glib.h>

#include "services/orvocore_health_parse.h"

namespace sentrel {
// --- service -----------------------------------------------------------------

OrvoCoreHealthService::OrvoCoreHealthService(const AppSettings& settings, ServiceTiming timing)
    : PollingService(timing.healthPeriod, timing.healthTimeout),
      settings_(settings),
      timing_(timing) {}

OrvoCoreHealthService::~OrvoCoreHealthService() = default;

std::string OrvoCoreHealthService::healthUrl() const {
  return settings_.coreBaseUrl + "/alive/healthz?token=" + settings_.coreHealthToken;
}

std::vector<std::string> OrvoCoreHealthService::missingSettings() const {
  std::vector<std::string> missing;
  if (settings_.coreBaseUrl.empty()) missing.push_back("coreBaseUrl");
  if (settings_.coreHealthToken.empty()) missing.push_back("coreHealthToken");
  return missing;
}

Task<void> OrvoCoreHealthService::refreshOnce() {
  if (disposed()) co_return;
  std::weak_ptr<void> guard = alive();
  const std::string token = settings_.coreHealthToken;
  std::optional<OrvoCoreHealth> parsed;
  std::string failure;
  try {
    net::HttpRequest request;
    request.url = healthUrl();
    request.timeout = timing_.healthTimeout;
    const net::HttpResponse response = co_await http_.send(std::move(request));
    if (guard.expired()) co_return;
    // A degraded back end answers 503 with the same document.
    if (response.status != 200 && response.status != 503) {
      failure = "HTTP " + std::to_string(response.status);
    } else {
      parsed = core_health::parseDocument(response.body);
    }
  } catch (const std::exception& e) {
    failure = withoutSecret(e.what(), token);
  }
  if (guard.expired()) co_return;
  if (parsed) {
    update(health_, std::move(parsed));
    update(connected_, true);
    update(error_, std::nullopt);
    _markSucceeded();
  } else {
    update(connected_, false);
    update(error_, std::move(failure));
  }
}

Task<WorkerSheet> OrvoCoreHealthService::fetchWorkerSheet(std::string workerName) {
  if (disposed()) throw net::HttpError("Connection closed");
  // A dot segment would be removed from the address: the health document
  // itself would be fetched and shown as the worker's sheet.
  if (workerName == "." || workerName == "..")
    throw ServiceError("Worker name \"" + workerName + "\" cannot be requested");
  const std::string token = settings_.coreHealthToken;
  // The name is one path segment: a blank, a slash or a non-ASCII letter is escaped.
  char* segment = g_uri_escape_string(workerName.c_str(), nullptr, FALSE);
  net::HttpRequest request;
  request.url = settings_.coreBaseUrl + "/alive/healthz/worker/" + segment + "?token=" + token;
  g_free(segment);
  request.timeout = timing_.workerSheetTimeout;
  // Only locals are used from here on: the caller may outlive the service.
  net::HttpResponse response;
  try {
    response = co_await http_.send(std::move(request));
  } catch (const std::exception& e) {
    throw net::HttpError(withoutSecret(e.what(), token));
  }
  if (response.status != 200) throw ServiceError("HTTP " + std::to_string(response.status));
  co_return core_health::parseSheet(response.body);
}

}  // namespace sentrel
