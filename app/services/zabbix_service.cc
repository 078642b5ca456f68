#include "services/zabbix_service.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace sentrel {
namespace {

using json::Json;
using std::chrono::system_clock;

// A JSON value's text form read as a whole decimal integer; none otherwise.
template <typename Int>
std::optional<Int> decimalOf(const Json& value) {
  const std::string text = json::textForm(value);
  Int out{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return out;
}

ZabbixProblem parseProblem(const Json& p, const std::set<std::string>& closable) {
  ZabbixProblem out;
  out.eventid = json::reqString(p, "eventid");
  out.name = json::reqString(p, "name");
  out.severity = decimalOf<int>(json::member(p, "severity")).value_or(0);
  out.clock = system_clock::time_point(
      std::chrono::seconds(decimalOf<std::int64_t>(json::member(p, "clock")).value_or(0)));
  const Json& ack = json::member(p, "acknowledged");
  out.acknowledged = ack.is_string() && ack.get<std::string>() == "1";
  const Json& sup = json::member(p, "suppressed");
  out.suppressed = sup.is_string() && sup.get<std::string>() == "1";
  out.manualClose = closable.count(json::textForm(json::member(p, "objectid"))) > 0;
  return out;
}

const Json& resultArray(const Json& response) {
  const Json& result = json::member(response, "result");
  if (!result.is_array()) json::typeError("result", "an array", result);
  return result;
}

}  // namespace

std::string ZabbixProblem::timeAgo() const { return timeAgo(system_clock::now()); }

std::string ZabbixProblem::timeAgo(system_clock::time_point now) const {
  const auto d = now - clock;
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(d).count();
  if (minutes < 1) return "now";
  if (minutes < 60) return std::to_string(minutes) + "m";
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(d).count();
  if (hours < 24) return std::to_string(hours) + "h";
  return std::to_string(hours / 24) + "d";
}

ZabbixService::ZabbixService(const AppSettings& settings, ServiceTiming timing)
    : PollingService(timing.zabbixPeriod), settings_(settings), timing_(timing) {}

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
  Json decoded = json::parse(response.body);
  if (!decoded.is_object()) json::typeError("response", "an object", decoded);
  if (decoded.contains("error")) {
    const Json& error = decoded["error"];
    const Json& data = json::member(error, "data");
    throw ServiceError(json::textForm(data.is_null() ? json::member(error, "message") : data));
  }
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
  const Json& list = resultArray(problems);

  // Trigger ids of trigger-raised problems, first occurrence first, no repeats.
  Json triggerIds = Json::array();
  std::set<std::string> seen;
  for (const auto& p : list) {
    if (json::textForm(json::member(p, "object")) != "0") continue;
    std::string id = json::textForm(json::member(p, "objectid"));
    if (seen.insert(id).second) triggerIds.push_back(std::move(id));
  }

  std::set<std::string> closable;
  if (!triggerIds.empty()) {
    Json triggerParams = Json::object();
    triggerParams["triggerids"] = std::move(triggerIds);
    triggerParams["output"] = Json::array({"triggerid", "manual_close"});
    const Json triggers =
        co_await _zabbixCall(std::string("trigger.get"), std::move(triggerParams));
    if (guard.expired()) throw net::HttpError("Connection closed");
    for (const auto& t : resultArray(triggers))
      if (json::textForm(json::member(t, "manual_close")) == "1")
        closable.insert(json::textForm(json::member(t, "triggerid")));
  }

  std::vector<ZabbixProblem> parsed;
  parsed.reserve(list.size());
  for (const auto& p : list) parsed.push_back(parseProblem(p, closable));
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
