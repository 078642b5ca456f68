#include "services/zabbix_service.h"

#include <algorithm>
#include <set>

namespace sentrel {
namespace {

using json::Json;
using std::chrono::system_clock;

constexpr const char* kVersionUnknown = "Zabbix API version unknown: ";

// Answers that say the token did not reach the server the way it reads it:
// the version may have changed under us.
bool refusesToken(const std::string& message) {
  return message == "Not authorized." ||
         message.find("unexpected parameter \"auth\"") != std::string::npos;
}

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

bool ZabbixService::suppressSupported() const {
  const auto numbers = apiVersion_ ? _versionNumbers(*apiVersion_) : std::nullopt;
  return numbers && *numbers >= std::pair(6, 2);
}

Task<json::Json> ZabbixService::_post(std::string method, json::Json params,
                                      std::optional<std::string> version) {
  if (disposed()) throw net::HttpError("Connection closed");
  const bool inBody = version && _tokenInBody(*version);
  Json body = Json::object();
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  body["params"] = std::move(params);
  if (inBody) body["auth"] = settings_.zabbixApiToken;
  body["id"] = 1;
  net::HttpRequest request;
  request.method = "POST";
  request.url = settings_.zabbixBaseUrl + "/api_jsonrpc.php";
  request.headers = {{"Content-Type", "application/json"}};
  if (version && !inBody)
    request.headers.emplace_back("Authorization", "Bearer " + settings_.zabbixApiToken);
  request.body = body.dump();
  request.timeout = timing_.zabbixTimeout;
  // Every open problem of a large installation, with its trigger.
  request.maxBodySize = std::size_t{32} << 20;
  // A POST follows no redirect: a login page answering a redirected call
  // must not pass for the API.
  request.redirects = net::Redirects::Never;
  // Only locals are used after the wait: the service may be gone by then.
  const net::HttpResponse response = co_await http_.send(std::move(request));
  // The status is not examined: the API reports its errors in the body.
  Json decoded = _decodeResponse(response.body);
  co_return decoded;
}

Task<std::string> ZabbixService::_learnVersion() {
  std::weak_ptr<void> guard = alive();
  Json response;
  try {
    response = co_await _post(std::string("apiinfo.version"), Json::object(), std::nullopt);
  } catch (const ServiceError& e) {
    throw ServiceError(kVersionUnknown + e.message());
  } catch (const std::exception& e) {
    throw net::HttpError(kVersionUnknown + std::string(e.what()));
  }
  const Json& result = json::member(response, "result");
  if (!result.is_string() || !_versionNumbers(result.get<std::string>()))
    throw ServiceError(std::string(kVersionUnknown) + "the server answered " + result.dump());
  std::string version = result.get<std::string>();
  if (!guard.expired()) apiVersion_ = version;
  co_return version;
}

Task<json::Json> ZabbixService::_zabbixCall(std::string method, json::Json params) {
  if (disposed()) throw net::HttpError("Connection closed");
  std::weak_ptr<void> guard = alive();
  std::string version;
  if (apiVersion_) {
    version = *apiVersion_;
  } else {
    version = co_await _learnVersion();
    if (guard.expired()) throw net::HttpError("Connection closed");
  }
  std::optional<ServiceError> refused;
  try {
    co_return co_await _post(std::move(method), std::move(params), version);
  } catch (const ServiceError& e) {
    if (!refusesToken(e.message())) throw;
    refused = e;
  }
  // Asked again before the next call: the server may have been upgraded.
  if (!guard.expired() && apiVersion_ == version) apiVersion_.reset();
  throw *refused;
}

std::vector<ZabbixProblem> ZabbixService::_withoutClosed(std::vector<ZabbixProblem> problems) {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(closed_, [&](const auto& entry) { return entry.second <= now; });
  std::erase_if(problems, [&](const ZabbixProblem& p) { return closed_.count(p.eventid) > 0; });
  return problems;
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
  // Problems resolved lately come with "recent": only open ones count.
  const Json list = _openProblems(_resultArray(problems));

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
  update(problems_, _withoutClosed(std::move(parsed)));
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
  if (!failure) _markSucceeded();
  update(connected_, !failure);
  update(error_, std::move(failure));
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
  if (action & kActionClose) {
    // The server resolves it a few seconds later: off the list from now on.
    closed_[eventId] = std::chrono::steady_clock::now() + closeGrace;
    update(problems_, _withoutClosed(problems_));
  }
  co_await refresh();
}

}  // namespace sentrel
