// Client of the Zabbix server's JSON-RPC API: the most recent open problems,
// refreshed periodically, and the operator's actions on one problem.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_client.h"
#include "net/json.h"
#include "services/polling_service.h"
#include "settings/app_settings.h"

namespace sentrel {

struct ZabbixProblem {
  std::string eventid;
  std::string name;
  int severity = 0;  // 0 (not classified) to 5; other values kept as sent
  std::chrono::system_clock::time_point clock{};
  bool acknowledged = false;
  bool suppressed = false;
  bool manualClose = false;

  // Short age against the current time: "now", "12m", "3h", "2d".
  std::string timeAgo() const;
  std::string timeAgo(std::chrono::system_clock::time_point now) const;

  bool operator==(const ZabbixProblem&) const = default;
};

class ZabbixService : public PollingService {
 public:
  // Action codes of "event.acknowledge" (one operation per call).
  static constexpr int kActionClose = 1;
  static constexpr int kActionAcknowledge = 2;
  static constexpr int kActionUnacknowledge = 16;
  static constexpr int kActionSuppress = 32;
  static constexpr int kActionUnsuppress = 64;

  explicit ZabbixService(const AppSettings& settings = appSettings(), ServiceTiming timing = {});
  ~ZabbixService() override;

  // The latest successfully fetched problems, newest event first, at most 20.
  // A refresh replaces the list as a whole: copy it to keep one as it was.
  const std::vector<ZabbixProblem>& problems() const { return problems_; }
  bool connected() const { return connected_; }
  const std::optional<std::string>& error() const { return error_; }

  // Highest severity among the problems (0 when there are none).
  int maxSeverity() const;
  // Number of problems of severity 4 or more.
  int criticalProblems() const;

  // Runs one action on an event, then refreshes the list. Fails, without
  // refreshing, with the API call's failure.
  Task<void> acknowledge(
      std::string eventId, int action,
      std::optional<std::chrono::system_clock::time_point> suppressUntil = std::nullopt);

  // One JSON-RPC call; returns the whole response object. A server error
  // fails with ServiceError carrying its "data" (else its "message").
  Task<json::Json> _zabbixCall(std::string method, json::Json params);
  // Fetches and parses the problem list, then replaces `problems`.
  Task<void> _fetchProblems();

  // Reading the answers, without I/O. A response body as its object; an
  // API error fails with ServiceError, anything not an object with a failure.
  static json::Json _decodeResponse(std::string_view body);
  // Its "result", which must be an array.
  static const json::Json& _resultArray(const json::Json& response);
  // Trigger ids of the trigger-raised problems, first occurrence first.
  static json::Json _triggerIds(const json::Json& problems);
  // Triggers of a "trigger.get" result that allow manual closing.
  static std::set<std::string> _closableTriggers(const json::Json& triggers);
  // The problems of a "problem.get" result; fails on an "eventid" or "name"
  // that is not a string.
  static std::vector<ZabbixProblem> _parseProblems(const json::Json& problems,
                                                   const std::set<std::string>& closable);

 protected:
  Task<void> refreshOnce() override;

 private:
  AppSettings settings_;
  ServiceTiming timing_;
  net::HttpClient http_;
  std::vector<ZabbixProblem> problems_;
  bool connected_ = false;
  std::optional<std::string> error_;
};

}  // namespace sentrel
