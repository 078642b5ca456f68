#include "services/zabbix_service.h"

#include <algorithm>
#include <set>

#include "sentrel/engine/log.h"
#include "services/zabbix_parse.h"

namespace sentrel {
namespace {

using json::Json;
using std::chrono::system_clock;

constexpr const char* kVersionUnknown = "Zabbix API version unknown: ";
constexpr const char* kNotAuthorized = "Not authorized.";
// 7.2 and later answer an unknown token and a token lost on the way alike;
// the token is by far the likelier cause.
constexpr const char* kHeaderHint =
    "Zabbix did not accept the API token (zabbixApiToken): it may be wrong, expired or "
    "disabled. Otherwise the web server in front of Zabbix may be dropping the Authorization "
    "header.";

// Answers that say the token did not reach the server the way it reads it:
// the version may have changed under us.
bool refusesToken(const std::string& message) {
  return message == kNotAuthorized ||
         message.find("unexpected parameter \"auth\"") != std::string::npos;
}

Json problemQuery(Json output) {
  Json params = Json::object();
  params["output"] = std::move(output);
  params["sortfield"] = "eventid";
  params["sortorder"] = "DESC";
  return params;
}

}  // namespace

ZabbixService::ZabbixService(const AppSettings& settings, ServiceTiming timing)
    : PollingService(timing.zabbixPeriod, timing.zabbixTimeout),
      settings_(settings),
      timing_(timing) {}

ZabbixService::~ZabbixService() = default;

bool ZabbixService::suppressSupported() const {
  const auto numbers = apiVersion_ ? zabbix::versionNumbers(*apiVersion_) : std::nullopt;
  return numbers && *numbers >= std::pair(6, 2);
}

Task<json::Json> ZabbixService::_post(std::string method, json::Json params, TokenIn where) {
  if (disposed()) throw net::HttpError("Connection closed");
  Json body = Json::object();
  body["jsonrpc"] = "2.0";
  body["method"] = method;
  body["params"] = std::move(params);
  if (where == TokenIn::Body) body["auth"] = settings_.zabbixApiToken;
  body["id"] = 1;
  net::HttpRequest request;
  request.method = "POST";
  request.url = settings_.zabbixBaseUrl + "/api_jsonrpc.php";
  request.headers = {{"Content-Type", "application/json"}};
  if (where == TokenIn::Header)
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
  Json decoded = zabbix::decodeResponse(response.body);
  co_return decoded;
}

Task<std::string> ZabbixService::_learnVersion() {
  std::weak_ptr<void> guard = alive();
  Json response;
  try {
    response = co_await _post(std::string("apiinfo.version"), Json::object(), TokenIn::None);
  } catch (const ServiceError& e) {
    throw ServiceError(kVersionUnknown + e.message());
  } catch (const std::exception& e) {
    throw net::HttpError(kVersionUnknown + std::string(e.what()));
  }
  const Json& result = json::member(response, "result");
  if (!result.is_string() || !zabbix::versionNumbers(result.get<std::string>()))
    throw ServiceError(std::string(kVersionUnknown) + "the server answered " + result.dump());
  std::string version = result.get<std::string>();
  if (!guard.expired()) apiVersion_ = version;
  co_return version;
}

Task<json::Json> ZabbixService::apiCall(std::string method, json::Json params) {
  if (disposed()) throw net::HttpError("Connection closed");
  std::weak_ptr<void> guard = alive();
  std::string version;
  if (apiVersion_) {
    version = *apiVersion_;
  } else {
    version = co_await _learnVersion();
    if (guard.expired()) throw net::HttpError("Connection closed");
  }
  const auto numbers = zabbix::versionNumbers(version);
  const TokenIn where =
      zabbix::tokenInBody(version) || tokenInBody_ ? TokenIn::Body : TokenIn::Header;
  std::optional<ServiceError> refused;
  try {
    co_return co_await _post(method, params, where);
  } catch (const ServiceError& e) {
    if (!refusesToken(e.message())) throw;
    refused = e;
  }
  if (guard.expired()) throw *refused;
  const bool headerLost = where == TokenIn::Header && refused->message() == kNotAuthorized;
  if (headerLost && numbers && *numbers < std::pair(7, 2)) {
    // 6.4 and 7.0 still read the body's token: a web server in front that
    // drops the header is no reason to stop.
    try {
      Json answer = co_await _post(method, std::move(params), TokenIn::Body);
      if (!guard.expired() && apiVersion_ == version) {
        tokenInBody_ = true;
        if (!fallbackLogged_) {
          fallbackLogged_ = true;
          log::line(
              "ZabbixService: the server refused the token in the Authorization header and took "
              "it in the request body: the web server in front of Zabbix drops the header; the "
              "token goes in the body from now on");
        }
      }
      co_return answer;
    } catch (const ServiceError& e) {
      if (!refusesToken(e.message())) throw;
    }
    if (guard.expired()) throw *refused;
  }
  if (headerLost && numbers && *numbers >= std::pair(7, 2)) update(authHint_, kHeaderHint);
  // Asked again before the next call: the server may have been upgraded.
  if (apiVersion_ == version) {
    apiVersion_.reset();
    tokenInBody_ = false;
  }
  throw *refused;
}

void ZabbixService::_applyHeld() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(closed_, [&](const auto& entry) { return entry.second <= now; });
  std::erase_if(suppressHeld_, [&](const auto& entry) { return entry.second.second <= now; });
  auto held = [&](const std::string& id, bool& suppressed) {
    if (auto it = suppressHeld_.find(id); it != suppressHeld_.end()) suppressed = it->second.first;
  };
  std::vector<ZabbixProblem> listed = problems_;
  std::erase_if(listed, [&](const ZabbixProblem& p) { return closed_.count(p.eventid) > 0; });
  for (auto& p : listed) held(p.eventid, p.suppressed);
  // A held suppression moves a problem in the order as the server's will.
  std::stable_sort(listed.begin(), listed.end(), moreUrgent<ZabbixProblem>);
  std::erase_if(open_, [&](const ZabbixProblemBrief& p) { return closed_.count(p.eventid) > 0; });
  int active = 0, highest = 0, critical = 0;
  for (auto& p : open_) {
    held(p.eventid, p.suppressed);
    if (p.suppressed) continue;
    ++active;
    highest = std::max(highest, p.severity);
    if (p.severity >= 4) ++critical;
  }
  update(problems_, std::move(listed));
  update(total_, static_cast<int>(open_.size()));
  update(active_, active);
  update(maxSeverity_, highest);
  update(critical_, critical);
}

void ZabbixService::_commit(std::vector<ZabbixProblemBrief> open,
                            std::vector<ZabbixProblem> listed) {
  // A listed problem is counted even if it opened after the summary was read.
  for (const auto& p : listed) {
    const bool counted = std::any_of(open.begin(), open.end(),
                                     [&](const auto& b) { return b.eventid == p.eventid; });
    if (!counted) open.push_back({p.eventid, p.severity, p.suppressed});
  }
  if (open != open_) {
    open_ = std::move(open);
    markChanged();
  }
  update(problems_, std::move(listed));
  _applyHeld();
}

Task<void> ZabbixService::_fetchProblems() {
  std::weak_ptr<void> guard = alive();
  // Every open problem, narrowly, for the counts and colours; without
  // "recent" the server sends no resolved ones.
  Json summaryParams = problemQuery(Json::array({"eventid", "severity", "suppressed"}));
  const Json all = co_await apiCall(std::string("problem.get"), std::move(summaryParams));
  if (guard.expired()) throw net::HttpError("Connection closed");
  std::vector<ZabbixProblemBrief> open =
      zabbix::parseBriefs(zabbix::openProblems(zabbix::resultArray(all)));
  // The most urgent are listed, wherever they are among thousands: an old
  // Disaster must not be pushed off the list by newer Warnings.
  std::stable_sort(open.begin(), open.end(), moreUrgent<ZabbixProblemBrief>);

  // Then exactly those with what the pages show.
  Json list = Json::array();
  if (!open.empty()) {
    Json ids = Json::array();
    for (std::size_t i = 0; i < open.size() && i < kListed; ++i) ids.push_back(open[i].eventid);
    Json params = problemQuery(Json::array({"eventid", "object", "objectid", "name", "severity",
                                            "clock", "acknowledged", "suppressed"}));
    params["eventids"] = std::move(ids);
    params["selectSuppressionData"] = "extend";
    // Who acknowledged, when and why (the user's id only, no name).
    params["selectAcknowledges"] =
        Json::array({"acknowledgeid", "userid", "clock", "message", "action"});
    const Json newest = co_await apiCall(std::string("problem.get"), std::move(params));
    if (guard.expired()) throw net::HttpError("Connection closed");
    list = zabbix::openProblems(zabbix::resultArray(newest));
  }

  // Whether a trigger allows manual closing is asked once per trigger.
  const auto now = std::chrono::steady_clock::now();
  if (now - manualCloseSince_ >= manualCloseCacheLife || manualClose_.size() > 4 * kListed * 50) {
    manualClose_.clear();
    manualCloseSince_ = now;
  }
  Json unknown = Json::array();
  for (const auto& id : zabbix::triggerIds(list))
    if (!manualClose_.count(id.get<std::string>())) unknown.push_back(id);
  if (!unknown.empty()) {
    Json triggerParams = Json::object();
    triggerParams["triggerids"] = unknown;
    triggerParams["output"] = Json::array({"triggerid", "manual_close"});
    const Json triggers = co_await apiCall(std::string("trigger.get"), std::move(triggerParams));
    if (guard.expired()) throw net::HttpError("Connection closed");
    const std::set<std::string> closable = zabbix::closableTriggers(zabbix::resultArray(triggers));
    for (const auto& id : unknown) manualClose_[id.get<std::string>()] = false;
    for (const auto& id : closable) manualClose_[id] = true;
  }
  std::set<std::string> closable;
  for (const auto& [id, allows] : manualClose_)
    if (allows) closable.insert(id);

  std::vector<ZabbixProblem> parsed = zabbix::parseProblems(list, closable);
  // The details come back in the server's order.
  std::stable_sort(parsed.begin(), parsed.end(), moreUrgent<ZabbixProblem>);
  co_await _nameAckUsers(parsed);
  if (guard.expired()) throw net::HttpError("Connection closed");
  _commit(std::move(open), std::move(parsed));
}

Task<void> ZabbixService::_nameAckUsers(std::vector<ZabbixProblem>& listed) {
  std::weak_ptr<void> guard = alive();
  Json eventids = Json::array();
  std::vector<std::string> asking;
  for (const auto& p : listed) {
    bool ask = false;
    for (const auto& a : p.acknowledges) {
      if (userNames_.count(a.userid) || askedAcks_.count(a.acknowledgeid)) continue;
      ask = true;
      asking.push_back(a.acknowledgeid);
    }
    if (ask) eventids.push_back(p.eventid);
  }
  const auto now = std::chrono::steady_clock::now();
  if (!eventids.empty() && now >= nameRetryAt_) {
    std::optional<Json> events;
    try {
      std::string version;
      if (apiVersion_) {
        version = *apiVersion_;
      } else {
        version = co_await _learnVersion();
        if (guard.expired()) co_return;
      }
      const auto numbers = zabbix::versionNumbers(version);
      Json params = Json::object();
      params["output"] = Json::array({"eventid"});
      params["eventids"] = std::move(eventids);
      // 7.0 renamed it and 7.2 removed the old name; before 7.0 the new
      // name is ignored without a word.
      const char* select =
          numbers && *numbers >= std::pair(7, 0) ? "selectAcknowledges" : "select_acknowledges";
      params[select] = Json::array({"acknowledgeid", "userid", "username"});
      events = co_await apiCall(std::string("event.get"), std::move(params));
    } catch (const std::exception&) {
      // The list is worth showing without the names.
    }
    if (guard.expired()) co_return;
    if (events) {
      nameFailures_ = 0;
      for (auto& [id, name] : zabbix::ackUserNames(json::member(*events, "result")))
        userNames_[id] = name;
      // Bounded: only the listed problems' updates are ever asked for.
      if (askedAcks_.size() > 100 * kListed) askedAcks_.clear();
      askedAcks_.insert(asking.begin(), asking.end());
    } else {
      // Not at every poll: a server that refuses the lookup would cost a
      // third request each time.
      nameRetryAt_ = now + nameLookupRetry * (1 << std::min(nameFailures_, 5));
      ++nameFailures_;
    }
  }
  for (auto& p : listed)
    for (auto& a : p.acknowledges)
      if (auto it = userNames_.find(a.userid); it != userNames_.end()) a.user = it->second;
}

std::vector<std::string> ZabbixService::missingSettings() const {
  std::vector<std::string> missing;
  if (settings_.zabbixBaseUrl.empty()) missing.push_back("zabbixBaseUrl");
  if (settings_.zabbixApiToken.empty()) missing.push_back("zabbixApiToken");
  return missing;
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
  // The hint goes with the refusal it explains.
  if (!failure || *failure != std::string("Exception: ") + kNotAuthorized)
    update(authHint_, std::nullopt);
  update(connected_, !failure);
  update(error_, std::move(failure));
}

Task<void> ZabbixService::acknowledge(std::string eventId, int action,
                                      std::optional<system_clock::time_point> suppressUntil,
                                      std::string message) {
  std::weak_ptr<void> guard = alive();
  Json params = Json::object();
  params["eventids"] = Json::array({eventId});
  if (!message.empty()) action |= kActionMessage;
  params["action"] = action;
  if (!message.empty()) params["message"] = message;
  if (suppressUntil) {
    params["suppress_until"] =
        std::chrono::floor<std::chrono::seconds>(suppressUntil->time_since_epoch()).count();
  }
  co_await apiCall(std::string("event.acknowledge"), std::move(params));
  if (guard.expired()) co_return;
  // The server applies these a few seconds later, through its task queue:
  // the confirmed result shows from now on, until the grace time is over.
  const auto now = std::chrono::steady_clock::now();
  if (action & kActionClose) closed_[eventId] = now + closeGrace;
  if (action & kActionSuppress) suppressHeld_[eventId] = {true, now + suppressGrace};
  if (action & kActionUnsuppress) {
    // A maintenance period's suppression stays whatever the answer says.
    const bool maintenance = std::any_of(problems_.begin(), problems_.end(), [&](const auto& p) {
      return p.eventid == eventId && p.inMaintenance;
    });
    if (!maintenance) suppressHeld_[eventId] = {false, now + suppressGrace};
  }
  _applyHeld();
  co_await refresh();
}

}  // namespace sentrel
