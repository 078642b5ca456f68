/*
 * Polls the configured endpoints and gathers their answers into one list of versions. A refresh
 * starts one task per liveness endpoint and per version endpoint, waits until all have settled,
 * then replaces the list. A liveness task goes on to the healthz request of the same name, while a
 * version endpoint fans out into one request per platform. Failed requests end as missing entries
 * or missing health, not as a failed refresh. The service can be gone when a request returns, so a
 * weak guard is tested before its members are used again.
 */
#include "services/deploy_version_service.h"

#include "sentrel/engine/log.h"
#include "services/deploy_version_parse.h"

namespace sentrel {
namespace {

using json::Json;

// Thrown to mean "no entry". It carries no text because _fetchAllPlatforms just skips the tasks
// that failed.
struct NoEntry {};

// One platform of a version endpoint; fails (silently, for the caller) when
// the platform gives no entry.
Task<DeployedVersion> fetchPlatform(const DeployVersionService* self, net::HttpClient* http,
                                    std::weak_ptr<void> guard, std::string url, std::string label,
                                    std::chrono::milliseconds timeout) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  request.maxBodySize = std::size_t{1} << 20;  // a version document
  const net::HttpResponse response = co_await http->send(std::move(request));
  // The guard has to be tested before `self` is used for the labels below: the service may have
  // been destroyed during the wait.
  if (guard.expired() || response.status != 200) throw NoEntry{};
  std::optional<DeployedVersion> entry =
      deploy_version::versionAnswer(response.body, label, self->settings().platformLabels);
  if (!entry) throw NoEntry{};
  co_return std::move(*entry);
}

}  // namespace

DeployVersionService::DeployVersionService(const AppSettings& settings, ServiceTiming timing)
    :  // A liveness request and then its healthz request, one after the other.
      PollingService(timing.versionsPeriod, timing.aliveTimeout + timing.healthzTimeout),
      settings_(settings),
      timing_(timing) {}

DeployVersionService::~DeployVersionService() = default;

std::vector<std::string> DeployVersionService::missingSettings() const {
  // Either list is enough to show something.
  if (!settings_.aliveEndpoints.empty() || !settings_.versionEndpoints.empty()) return {};
  return {"aliveEndpoints", "versionEndpoints"};
}

Task<void> DeployVersionService::refreshOnce() {
  if (disposed()) co_return;
  std::weak_ptr<void> guard = alive();
  std::vector<Task<std::vector<DeployedVersion>>> fetches;
  for (const auto& e : settings_.aliveEndpoints) fetches.push_back(_fetchAlive(e.name, e.url));
  for (const auto& e : settings_.versionEndpoints)
    fetches.push_back(_fetchAllPlatforms(e.label, e.url));
  auto results = co_await whenAllSettled(std::move(fetches));
  // Past this point members are written, so a service destroyed during the wait must stop here.
  if (guard.expired()) co_return;
  std::vector<DeployedVersion> all;
  for (auto& r : results)
    if (r)
      for (auto& v : *r) all.push_back(std::move(v));
  // Failures only show as missing entries: a refresh in which nothing
  // answered is no success, unless there was nothing to ask.
  if (!all.empty() || results.empty()) _markSucceeded();
  // This also runs when nothing answered, so such a refresh clears the entries of the one before.
  update(versions_, std::move(all));
  // Tells that a refresh has completed, not that it succeeded.
  update(loaded_, true);
}

// The name and url are taken by value so that the coroutine owns them while it is suspended.
Task<std::vector<DeployedVersion>> DeployVersionService::_fetchAlive(std::string name,
                                                                     std::string url) {
  std::weak_ptr<void> guard = alive();
  // Not added to this request; it is needed to cut the token out of an error text before that is
  // logged.
  const std::string token = settings_.coreHealthToken;
  try {
    net::HttpRequest request;
    request.url = url;
    request.timeout = timing_.aliveTimeout;
    request.maxBodySize = std::size_t{1} << 20;
    const net::HttpResponse response = co_await http_.send(std::move(request));
    if (guard.expired() || response.status != 200) co_return std::vector<DeployedVersion>{};
    DeployedVersion entry =
        deploy_version::aliveEntry(name, deploy_version::document(response.body));
    // Asked only once the liveness answer has been read. A healthz failure is handled in there and
    // leaves health empty, so the entry itself survives.
    entry.health = co_await _fetchHealthz(name);
    co_return std::vector<DeployedVersion>{std::move(entry)};
  } catch (const std::exception& e) {
    // A service taken down mid-request cancels its requests: nothing to report.
    if (guard.expired()) co_return std::vector<DeployedVersion>{};
    log::line("DeployVersionService: " + name + " error: " + withoutSecret(e.what(), token));
  }
  co_return std::vector<DeployedVersion>{};
}

Task<std::optional<std::vector<HealthStatus>>> DeployVersionService::_fetchHealthz(
    std::string name) {
  using Result = std::optional<std::vector<HealthStatus>>;
  std::weak_ptr<void> guard = alive();
  const std::string token = settings_.coreHealthToken;
  const NamedEndpoint* endpoint = nullptr;
  // Endpoints are paired by name, and the first match wins. A service without one gets no health
  // and no request.
  for (const auto& e : settings_.healthzEndpoints)
    if (e.name == name) {
      // Points into settings_, so it is used only before the co_await, while the service still
      // exists.
      endpoint = &e;
      break;
    }
  if (!endpoint) co_return Result{};
  try {
    net::HttpRequest request;
    // The query is begun here with "?", so the configured url must not have one of its own.
    request.url = endpoint->url + "?token=" + token;
    request.timeout = timing_.healthzTimeout;
    request.maxBodySize = std::size_t{1} << 20;
    const net::HttpResponse response = co_await http_.send(std::move(request));
    if (guard.expired()) co_return Result{};
    // A degraded service answers 503 with the same document.
    if (response.status != 200 && response.status != 503) co_return Result{};
    co_return deploy_version::healthStates(deploy_version::document(response.body));
  } catch (const std::exception& e) {
    if (guard.expired()) co_return Result{};
    log::line("DeployVersionService: healthz " + name +
              " error: " + withoutSecret(e.what(), token));
  }
  co_return Result{};
}

Task<std::vector<DeployedVersion>> DeployVersionService::_fetchAllPlatforms(std::string label,
                                                                            std::string url) {
  std::vector<Task<DeployedVersion>> fetches;
  // The platform is appended with "&", so the endpoint's url must already have a query: "/v?app=x"
  // becomes "/v?app=x&platform=tv".
  for (const auto& platform : settings_.versionPlatforms)
    fetches.push_back(fetchPlatform(this, &http_, alive(), url + "&platform=" + platform, label,
                                    timing_.versionTimeout));
  // Platforms fail one by one: if one of three answers 404, the other two still give their
  // entries.
  auto results = co_await whenAllSettled(std::move(fetches));
  std::vector<DeployedVersion> entries;
  for (auto& r : results)
    if (r) entries.push_back(std::move(*r));
  co_return entries;
}

}  // namespace sentrel
