// Reading liveness, healthz and version answers, without I/O: the service,
// the tests and the fuzzers share these.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/json.h"
#include "services/deploy_version_service.h"
#include "settings/app_settings.h"

namespace sentrel::deploy_version {

// A liveness or healthz answer: its "data" member when it has one, else the
// whole body; an object either way.
json::Json document(std::string_view body);
// A liveness entry (without health) from its document.
DeployedVersion aliveEntry(const std::string& name, const json::Json& doc);
// The dependency states of a healthz document; none when it has none.
std::optional<std::vector<HealthStatus>> healthStates(const json::Json& doc);
// A version answer's entry; none when its "data" is no object with a "version".
std::optional<DeployedVersion> versionAnswer(std::string_view body, const std::string& label,
                                             const PlatformLabels& labels);
// One platform entry from a version document's data object; throws
// json::TypeError for a member of the wrong type.
DeployedVersion parseVersionInfo(const json::Json& data, const std::string& label,
                                 const PlatformLabels& labels);

}  // namespace sentrel::deploy_version
