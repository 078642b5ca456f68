// Reading the core health document and worker sheets, without I/O: the
// service, the tests and the fuzzers share these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/json.h"
#include "services/orvocore_health_service.h"
#include "services/worker_sheet.h"

namespace sentrel::core_health {

// `member` names the check's member in failure texts ("couchdb.latencyMs");
// without it the texts name the check's own members ("latencyMs").
HealthCheck parseCheck(const std::string& label, const json::Json& value,
                       std::string_view member = {});
std::vector<HealthCheck> parseExtraChecks(const json::Json& data);
std::optional<WorkerStatus> parseWorkers(const json::Json& value);
// A health answer's body as a snapshot, and a worker sheet answer's body as
// a sheet; both must be objects with an object "data".
OrvoCoreHealth parseDocument(std::string_view body);
WorkerSheet parseSheet(std::string_view body);

}  // namespace sentrel::core_health
