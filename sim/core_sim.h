// The core back end and its sibling services: liveness, healthz and version
// endpoints of the four services and six platforms, the core health document
// with its checks, circuit breakers, WAL and workers, and the worker sheets.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "sim_support.h"
#include "simulator.h"

namespace sentrel::sim {

class CoreSim : public Module {
 public:
  explicit CoreSim(Simulator& sim);

  void addSettings(Json& settings) override;
  void demoTick(int tick) override;

  // An answer served as is.
  struct Answer {
    int status = 200;
    std::string body;
  };

  // Served in place of the scenario's answer. Keys are decoded request paths
  // ("/quadrel/alive", "/core/alive/healthz/worker/Order Sync");
  // a platform's version answer is keyed "/core/version/<platform>".
  std::map<std::string, Answer> overrides;
  // Delays before answering, keyed like overrides; `delay` for the rest.
  std::map<std::string, std::chrono::milliseconds> delays;
  std::chrono::milliseconds delay{0};
  // Holds and releases the answers (see Responder).
  Responder& answers() { return responder_; }
  std::vector<RecordedRequest> requests;

  // The scenario's state, for the tests to arrange.
  Json health;                           // the health document's data object
  std::map<std::string, Json> versions;  // platform -> version data object
  std::map<std::string, Json> alive;     // liveness path -> answer body

  void resetScenario();
  // Requests received whose path starts with the prefix.
  int count(const std::string& pathPrefix) const;

  // Platform identifiers and labels of the shipped configuration.
  static const std::vector<std::pair<std::string, std::string>>& platformLabels();
  static std::vector<std::string> versionPlatforms();

 private:
  void handle(SoupServerMessage* msg, const std::string& path);
  Answer answer(SoupServerMessage* msg, const std::string& path, std::string& key);
  Json workerSheet(const Json& worker) const;

  Simulator& sim_;
  Responder responder_;
};

}  // namespace sentrel::sim
