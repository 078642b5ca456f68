// The detailed state of one background worker of the core back end.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/json.h"

namespace sentrel {

struct WorkerOperation {
  std::string name = "?";
  std::optional<std::chrono::system_clock::time_point> lastAt;
  std::int64_t workload = 0;
  double rate = 0;
};

struct WorkerEvent {
  std::chrono::system_clock::time_point at{};  // 1970-01-01T00:00:00Z when not given
  std::string type;
  std::string severity = "Info";
  std::string message;
};

struct WorkerSheet {
  std::string status = "unknown";
  std::optional<std::string> schedule;
  std::optional<std::string> version;
  std::optional<std::chrono::system_clock::time_point> startedAt;
  std::optional<std::chrono::system_clock::time_point> lastHeartbeat;
  std::optional<std::chrono::system_clock::time_point> lastWorkAt;
  std::optional<std::chrono::system_clock::time_point> nextRunAt;
  double eventRate = 0;
  std::int64_t recentErrors = 0;
  std::optional<std::string> currentOperation;
  std::optional<std::string> currentOrganization;
  std::vector<WorkerOperation> operations;
  // Name and text form of each fact, in the document's order.
  std::vector<std::pair<std::string, std::string>> facts;
  std::vector<WorkerEvent> recentEvents;

  bool isOnline() const { return status == "online"; }

  // Reads the data object of a worker sheet answer; a member of the wrong
  // type fails with json::TypeError.
  static WorkerSheet fromJson(const json::Json& data);
  // An ISO 8601 text as an instant (UTC when it carries a zone, local time
  // otherwise); none for anything else. Never fails.
  static std::optional<std::chrono::system_clock::time_point> dateOf(const json::Json& value);
};

}  // namespace sentrel
