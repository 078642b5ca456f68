// The Zabbix JSON-RPC API as a 6.4+ server answers it: every scalar a JSON
// string, errors in HTTP 200 bodies, state changed by "event.acknowledge".
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim_support.h"
#include "simulator.h"

namespace sentrel::sim {

struct SimProblem {
  std::string eventid;
  std::string name;
  int severity = 0;
  std::int64_t clock = 0;  // Unix seconds
  bool acknowledged = false;
  bool suppressed = false;
  std::int64_t suppressUntil = 0;
  std::string object = "0";  // "0": raised by a trigger
  std::string objectid;      // the trigger id
};

class ZabbixSim : public Module {
 public:
  explicit ZabbixSim(Simulator& sim);

  void addSettings(Json& settings) override;
  void demoTick(int tick) override;

  // State, for the tests to arrange and inspect.
  std::vector<SimProblem> problems;         // open problems, any order
  std::map<std::string, bool> manualClose;  // trigger id -> allows manual closing
  std::vector<RecordedRequest> requests;    // every call received
  std::chrono::milliseconds delay{0};       // before each answer
  std::map<std::string, Json> results;      // method -> "result" served instead
  std::optional<std::string> rawAnswer;     // served as is instead of the API's answer
  int rawStatus = 200;

  // The scenario a newcomer sees first.
  void resetScenario();
  // Number of calls of one method received.
  int calls(const std::string& method) const;
  const SimProblem* find(const std::string& eventid) const;

 private:
  void handle(SoupServerMessage* msg, const std::string& path);
  Json call(const std::string& method, const Json& params);
  Json problemJson(const SimProblem& p, bool withTags) const;
  Json acknowledge(const Json& params);

  Simulator& sim_;
  Responder responder_;
  std::int64_t nextEventId_ = 4100;
};

}  // namespace sentrel::sim
