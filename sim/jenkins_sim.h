// The Jenkins remote build endpoint of the restart job.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim_support.h"
#include "simulator.h"

namespace sentrel::sim {

class JenkinsSim : public Module {
 public:
  explicit JenkinsSim(Simulator& sim);

  void addSettings(Json& settings) override;

  std::vector<RecordedRequest> requests;
  std::chrono::milliseconds delay{0};
  // Holds and releases the answers (see Responder).
  Responder& answers() { return responder_; }
  // A status served instead of the usual answer (403, 500, ...).
  std::optional<int> forcedStatus;
  int queued = 0;  // builds accepted

 private:
  void handle(SoupServerMessage* msg, const std::string& path);

  Simulator& sim_;
  Responder responder_;
};

}  // namespace sentrel::sim
