// Starts the parameterised restart job on the Jenkins server. Holds no state;
// the restart-actions page owns its own instance.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "services/polling_service.h"
#include "settings/app_settings.h"

namespace sentrel {

class JenkinsService {
 public:
  // Build parameters in the caller's order: name and value.
  using Parameters = std::vector<std::pair<std::string, bool>>;

  // What became of one request: accepted, or why not ("HTTP 500", a
  // transport failure's text without the token).
  struct Outcome {
    bool accepted = false;
    std::string reason;
  };

  explicit JenkinsService(const AppSettings& settings = appSettings(), ServiceTiming timing = {});

  // Asks Jenkins to run the job with the true parameters. True when it
  // accepted (200 or 201); every failure is logged and gives false.
  Task<bool> trigger(Parameters parameters);
  // The same, with the reason of a failure.
  Task<Outcome> run(Parameters parameters);

 private:
  AppSettings settings_;
  ServiceTiming timing_;
  net::HttpClient http_;
};

}  // namespace sentrel
