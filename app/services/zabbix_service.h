// Client of the Zabbix server's JSON-RPC API: the most recent open problems
// and a summary of every open one, refreshed periodically, and the
// operator's actions on one problem.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "net/json.h"
#include "services/polling_service.h"
#include "settings/app_settings.h"

namespace sentrel {

// One update of a problem by a user: an acknowledgement, a message, a
// suppression, a close, or several at once.
struct ZabbixAcknowledge {
  std::string acknowledgeid;
  std::string userid;
  std::string user;  // the user's login name; "" until the server named it
  std::chrono::system_clock::time_point clock{};
  int action = 0;  // the "event.acknowledge" action bits
  std::string message;

  bool operator==(const ZabbixAcknowledge&) const = default;
};

struct ZabbixProblem {
  std::string eventid;
  std::string name;
  int severity = 0;  // 0 (not classified) to 5; other values kept as sent
  std::chrono::system_clock::time_point clock{};
  bool acknowledged = false;
  bool suppressed = false;
  bool manualClose = false;
  // Suppressed by a maintenance period (which no unsuppress lifts), not
  // only by hand.
  bool inMaintenance = false;
  // The problem's updates, newest first.
  std::vector<ZabbixAcknowledge> acknowledges;

  // The acknowledgement that holds now (the newest one with the acknowledge
  // bit while the problem is acknowledged), or none.
  const ZabbixAcknowledge* acknowledgedBy() const;

  bool operator==(const ZabbixProblem&) const = default;
};

// What the summary reads of every open problem.
struct ZabbixProblemBrief {
  std::string eventid;
  int severity = 0;
  bool suppressed = false;

  bool operator==(const ZabbixProblemBrief&) const = default;
};

class ZabbixService : public PollingService {
 public:
  std::vector<std::string> missingSettings() const override;
  // The monitor page lists this many of the open problems, the most urgent.
  static constexpr std::size_t kListed = 20;

  // The listing order: unsuppressed before suppressed, then the most severe,
  // then the newest (the higher event id).
  template <class P>
  static bool moreUrgent(const P& a, const P& b) {
    if (a.suppressed != b.suppressed) return !a.suppressed;
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.eventid.size() != b.eventid.size()) return a.eventid.size() > b.eventid.size();
    return a.eventid > b.eventid;
  }

  // Action codes of "event.acknowledge" (one operation per call).
  static constexpr int kActionClose = 1;
  static constexpr int kActionAcknowledge = 2;
  static constexpr int kActionMessage = 4;
  static constexpr int kActionUnacknowledge = 16;
  static constexpr int kActionSuppress = 32;
  static constexpr int kActionUnsuppress = 64;

  explicit ZabbixService(const AppSettings& settings = appSettings(), ServiceTiming timing = {});
  ~ZabbixService() override;

  // The most urgent open problems (moreUrgent's order), at most kListed.
  // A refresh replaces the list as a whole: copy it to keep one as it was.
  const std::vector<ZabbixProblem>& problems() const { return problems_; }
  bool connected() const { return connected_; }
  const std::optional<std::string>& error() const { return error_; }

  // Summary of every open problem on the server, however many; a suppressed
  // one (by hand or by maintenance) counts only in totalProblems.
  // Every open problem.
  int totalProblems() const { return total_; }
  // Every open problem as the summary reads it.
  const std::vector<ZabbixProblemBrief>& openProblems() const { return open_; }
  // The open problems that are not suppressed.
  int activeProblems() const { return active_; }
  // Highest severity among the active problems (0 when there are none).
  int maxSeverity() const { return maxSeverity_; }
  // Number of active problems of severity 4 or more.
  int criticalProblems() const { return critical_; }

  // Set while a 7.2 or later server refuses the header's token with "Not
  // authorized.": a web server in front may be dropping the header.
  const std::optional<std::string>& authHint() const { return authHint_; }

  // The server's API version ("6.0.14") once learnt; forgotten after an
  // answer that refuses the token, and asked again before the next call.
  const std::optional<std::string>& apiVersion() const { return apiVersion_; }
  // Suppress and unsuppress exist from Zabbix 6.2 on.
  bool suppressSupported() const;

  // How long a problem whose close the server confirmed stays off the list
  // while the server still reports it open (it resolves it a few seconds
  // later, through its task queue).
  std::chrono::milliseconds closeGrace{15'000};
  // The same for a confirmed suppress or unsuppress: the problem shows the
  // new state until the server's own answer catches up.
  std::chrono::milliseconds suppressGrace{15'000};
  // How long a trigger's manual-close setting is trusted before it is asked again.
  std::chrono::milliseconds manualCloseCacheLife{3'600'000};
  // How long the users' names are not asked for after the lookup failed;
  // doubled at each failure in a row, up to 32 times.
  std::chrono::milliseconds nameLookupRetry{60'000};

  // Runs one action on an event, then refreshes the list. A message that is
  // not empty goes with it (the message bit is added). Fails, without
  // refreshing, with the API call's failure.
  Task<void> acknowledge(
      std::string eventId, int action,
      std::optional<std::chrono::system_clock::time_point> suppressUntil = std::nullopt,
      std::string message = {});

  // One JSON-RPC call; returns the whole response object. A server error
  // fails with ServiceError carrying its "data" (else its "message"). The
  // token goes where the server's version reads it: the body's "auth"
  // below 6.4, the Bearer header from 6.4 on.
  Task<json::Json> apiCall(std::string method, json::Json params);

 protected:
  Task<void> refreshOnce() override;

 private:
  // Asks "apiinfo.version" (sent with no token at all) and remembers it.
  Task<std::string> _learnVersion();
  // Fetches and parses the problem list, then replaces `problems`.
  Task<void> _fetchProblems();
  // Names the users of the listed problems' acknowledgements: from what is
  // known, else with one "event.get" over the problems whose updates name
  // a user not seen yet (problem.get gives the user's id only). A failed
  // lookup is not repeated before its back-off is over.
  Task<void> _nameAckUsers(std::vector<ZabbixProblem>& listed);

  enum class TokenIn { None, Header, Body };
  // One request, with the token where `where` says.
  Task<json::Json> _post(std::string method, json::Json params, TokenIn where);
  // Replaces the lists with a fetched state and the held actions applied.
  void _commit(std::vector<ZabbixProblemBrief> open, std::vector<ZabbixProblem> listed);
  // Applies the confirmed actions still held to the lists, and sums up.
  void _applyHeld();

  AppSettings settings_;
  ServiceTiming timing_;
  net::HttpClient http_;
  std::vector<ZabbixProblem> problems_;
  std::vector<ZabbixProblemBrief> open_;
  int total_ = 0, active_ = 0, maxSeverity_ = 0, critical_ = 0;
  bool connected_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> apiVersion_;
  std::optional<std::string> authHint_;
  // A 6.4 or 7.0 server whose web server drops the Authorization header
  // takes the token in the body instead.
  bool tokenInBody_ = false;
  bool fallbackLogged_ = false;
  // Trigger id -> allows manual closing, and since when it is trusted.
  std::map<std::string, bool> manualClose_;
  std::chrono::steady_clock::time_point manualCloseSince_{};
  // Event id -> until when it stays off the list.
  std::map<std::string, std::chrono::steady_clock::time_point> closed_;
  // Event id -> the confirmed suppressed state, and until when it holds.
  std::map<std::string, std::pair<bool, std::chrono::steady_clock::time_point>> suppressHeld_;
  // User id -> login name, learnt from "event.get".
  std::map<std::string, std::string> userNames_;
  // Updates whose user was asked for once already: a user the server does
  // not name is not asked for on every poll.
  std::set<std::string> askedAcks_;
  // Failed name lookups in a row, and when the next one may be made.
  int nameFailures_ = 0;
  std::chrono::steady_clock::time_point nameRetryAt_{};
};

}  // namespace sentrel
