#include "services/zabbix_service.h"

#include <algorithm>
#include <set>

namespace sentrel {
namespace {

using json::Json;
using std::chrono::system_clock;

}  // namespace

ZabbixService::ZabbixService(const AppSettings& settings, ServiceTiming timing)
    : PollingService(timing.zabbixPeriod, timing.zabbixTimeout),
      settings_(settings),
      timing_(timing) {}

ZabbixService::~ZabbixService() = default;

int ZabbixService::maxSeverity() const {
  int highest = 0;
  for (const auto& p : problems_) highest = std::max(highest, p.severity);
  return highest;
}

int ZabbixService::criticalProblems() const {
  return static_cast<int>(
      std::count_if(problems_.begin(), problems_.end(), [](auto& p) { return p.severity >= 4; }));
}

Task<json::Json> ZabbixService::_zabbixCall(std::string method, json::Json params) {
  if (disposed()) throw net::HttpError("Connection closed");
  Json body = Json::object();
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  body["params"] = std::move(params);
  body["id"] = 1;
  net::HttpRequest request;
  request.method = "POST";
  request.url = settings_.zabbixBaseUrl + "/api_jsonrpc.php";
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + settings_.zabbixApiToken}};
  request.body = body.dump();
  request.timeout = timing_.zabbixTimeout;
  // Only locals are used after the wait: the service may be gone by then.
  const net::HttpResponse response = co_await http_.send(std::move(request));
  // The status is not examined: the API reports its errors in the body.
  Json decoded = _decodeResponse(response.body);
  co_return decoded;
}

Task<void> ZabbixService::_fetchProblems() {
  std::weak_ptr<void> guard = alive();
  Json params = Json::object();
  params["output"] = "extend";
  params["recent"] = true;
  params["sortfield"] = "eventid";
  params["sortorder"] = "DESC";
  params["limit"] = 20;
  params["selectTags"] = "extend";
  const Json problems = co_await _zabbixCall(std::string("problem.get"), std::move(params));
  if (guard.expired()) throw net::HttpError("Connection closed");
  const Json& list = _resultArray(problems);

  std::set<std::string> closable;
  Json triggerIds = _triggerIds(list);
  if (!triggerIds.empty()) {
    Json triggerParams = Json::object();
    triggerParams["triggerids"] = std::move(triggerIds);
    triggerParams["output"] = Json::array({"triggerid", "manual_close"});
    const Json triggers =
        co_await _zabbixCall(std::string("trigger.get"), std::move(triggerParams));
    if (guard.expired()) throw net::HttpError("Connection closed");
    closable = _closableTriggers(_resultArray(triggers));
  }

  std::vector<ZabbixProblem> parsed = _parseProblems(list, closable);
  problems_ = std::move(parsed);
}

Task<void> ZabbixService::refreshOnce() {
  std::weak_ptr<void> guard = alive();
  const std::string token = settings_.zabbixApiToken;
  std::optional<std::string> failure;
  try {
    co_await _fetchProblems();
  } catch (const std::exception& e) {
    failure = withoutSecret(e.what(), token);
  }
  if (guard.expired()) co_return;
  connected_ = !failure;
  if (connected_) _markSucceeded();
  error_ = std::move(failure);
}

Task<void> ZabbixService::acknowledge(std::string eventId, int action,
                                      std::optional<system_clock::time_point> suppressUntil) {
  std::weak_ptr<void> guard = alive();
  Json params = Json::object();
  params["eventids"] = Json::array({eventId});
  params["action"] = action;
  if (suppressUntil) {
    params["suppress_until"] =
        std::chrono::floor<std::chrono::seconds>(suppressUntil->time_since_epoch()).count();
  }
  co_await _zabbixCall(std::string("event.acknowledge"), std::move(params));
  if (guard.expired()) co_return;
  co_await refresh();
}

}  // namespace sentrel
