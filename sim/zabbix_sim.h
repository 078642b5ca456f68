// The Zabbix JSON-RPC API as a 6.0 to 8.0 server answers it: every scalar a
// JSON string, errors in HTTP 200 bodies, the token read where the server's
// version reads it, parameters checked as strictly as that version checks
// them, state changed by "event.acknowledge" (close and suppression a few
// seconds after the call, as the server's task queue does).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim_support.h"
#include "simulator.h"

namespace sentrel::sim {

// One update of a problem, as the server keeps it.
struct SimAck {
  std::string acknowledgeid;
  std::string userid;
  std::int64_t clock = 0;
  int action = 0;
  std::string message;
};

struct SimUser {
  std::string username, name, surname;
};

struct SimProblem {
  std::string eventid;
  std::string name;
  int severity = 0;
  std::int64_t clock = 0;  // Unix seconds
  bool acknowledged = false;
  bool suppressed = false;  // by hand
  std::int64_t suppressUntil = 0;
  std::string object = "0";    // "0": raised by a trigger
  std::string objectid;        // the trigger id
  std::string rEventid = "0";  // the recovery event once resolved
  std::int64_t rClock = 0;     // when it was resolved
  // The maintenance period that suppresses it ("0": none); no unsuppress lifts it.
  std::string maintenanceid = "0";
  // Its updates, oldest first.
  std::vector<SimAck> acks = {};

  bool open() const { return rEventid == "0"; }
  bool suppressedAny() const { return suppressed || maintenanceid != "0"; }
};

class ZabbixSim : public Module {
 public:
  // The simulator's first Zabbix server; with a listener, one more on the
  // listener's port (Simulator::addZabbix).
  ZabbixSim(Simulator& sim, std::string name, Simulator::Listener* listener = nullptr);
  ~ZabbixSim() override;

  // The simulator writes every Zabbix server's settings: it knows them all.
  void addSettings(Json&) override {}
  void demoTick(int tick) override;
  // How many problems the demo keeps open at that time: a wave within each hour.
  static int demoTarget(std::int64_t unixSeconds);
  // The same for this server's scenario (the legacy one keeps fewer).
  int demoOpen(std::int64_t unixSeconds) const;

  // The name it has in the settings of several servers.
  const std::string& name() const { return name_; }
  // The API token it takes: the simulator's for the first server, one of its
  // own for each other.
  std::string apiToken;

  // State, for the tests to arrange and inspect.
  std::vector<SimProblem> problems;         // open and resolved problems, any order
  std::map<std::string, bool> manualClose;  // trigger id -> allows manual closing
  std::map<std::string, SimUser> users;     // user id -> the user
  // The user the API token belongs to: its acknowledgements are theirs.
  std::string tokenUserid = "1";
  std::vector<RecordedRequest> requests;  // every call received
  int refused = 0;                        // calls answered with an API error
  // Bytes of the bodies received and answered (GET /sim/zabbix-stats shows them).
  std::size_t requestBytes = 0, answerBytes = 0;
  std::chrono::milliseconds delay{0};  // before each answer
  // Holds and releases the answers (see Responder).
  Responder& answers() { return responder_; }
  std::map<std::string, Json> results;  // method -> "result" served instead
  // Method -> the error answered instead: {"code", "message", "data"}.
  std::map<std::string, Json> errors;
  std::optional<std::string> rawAnswer;  // served as is instead of the API's answer
  int rawStatus = 200;
  // The server's version: where it reads the token, whether it knows
  // suppress ("6.0.14", "6.4.0", "7.2.0"; X.Y is enough).
  std::string version = "7.2.0";
  // Tokens the server knows as expired.
  std::set<std::string> expiredTokens;
  // Close, suppress and unsuppress take effect this long after the call.
  std::chrono::milliseconds settleDelay{3000};
  // Resolved problems stay in "recent" answers this long ("Display OK
  // triggers for").
  std::chrono::seconds recentPeriod{300};

  // Sets `version`; false for a text that is not a version.
  bool setVersion(const std::string& text);
  // "6.0" -> "6.0.0", "7.0.22" as it is; none for a text that is not a version.
  static std::optional<std::string> versionOf(const std::string& text);

  // The scenario a newcomer sees first.
  void resetScenario();
  // An older server beside it: fewer problems, of other hosts, one with an
  // event id the first scenario has too (ids are unique per server only);
  // nothing suppressed by hand, as 6.0 cannot. The demo keeps three to six open.
  void legacyScenario();
  // A server at scale: n open problems, the oldest a Disaster, a few in a
  // maintenance period; the demo then resolves them in bursts and raises new ones.
  void bulkScenario(int n);
  // Another user's update of a problem, as made in the front end.
  void addAck(const std::string& eventid, const std::string& userid, int action,
              const std::string& message, std::int64_t clock);
  // Number of calls of one method received.
  int calls(const std::string& method) const;
  // Number of "problem.get" calls over every open problem (not over chosen
  // event ids): one per refresh of the program.
  int polls() const;
  const SimProblem* find(const std::string& eventid) const;

 private:
  void handle(SoupServerMessage* msg, const std::string& path);
  Json call(const std::string& method, const Json& params);
  Json problemJson(const SimProblem& p, const Json& params) const;
  Json acknowledge(const Json& params);
  Json eventGet(const Json& params) const;
  // A problem's updates as "selectAcknowledges" asks for them; event.get's
  // carry the user's names too.
  Json acksJson(const SimProblem& p, const Json& select, bool withNames) const;
  std::pair<int, int> versionNumbers() const;
  // Runs the change after settleDelay (at once when it is zero).
  void later(std::function<void()> change);
  SimProblem* findOpen(const std::string& eventid);

  Simulator& sim_;
  std::string name_;
  Responder responder_;
  bool legacy_ = false;
  std::int64_t nextEventId_ = 4100;
  std::int64_t nextAckId_ = 1;
  int bulk_ = 0;
  struct Pending;
  std::list<std::unique_ptr<Pending>> pending_;
};

}  // namespace sentrel::sim
