// Reading liveness, healthz and version answers; no I/O, so that any bytes a
// server may send can be tried against it on its own.
#include "services/deploy_version_parse.h"

namespace sentrel {
namespace {

using json::Json;

// The text form of the first of the members that is present and not null.
std::optional<std::string> firstText(const Json& doc, const char* a, const char* b) {
  // The keys are tried in the order given, and a null counts as absent: {"VERSION": null,
  // "version": "1.4"} gives "1.4".
  for (const char* key : {a, b}) {
    const Json& v = json::member(doc, key);
    if (!v.is_null()) return json::textForm(v);
  }
  return std::nullopt;
}

}  // namespace

json::Json deploy_version::document(std::string_view body) {
  Json decoded = json::parse(body);
  // A "data" member that is present settles the matter, even when it is null: it has to be an
  // object itself, and the outer body is not tried in its place.
  if (decoded.is_object() && decoded.contains("data")) {
    Json data = std::move(decoded["data"]);
    json::expectObject(data, "data");
    return data;
  }
  json::expectObject(decoded, "response");
  return decoded;
}

DeployedVersion deploy_version::aliveEntry(const std::string& name, const json::Json& doc) {
  DeployedVersion entry;
  entry.key = name;
  entry.version = firstText(doc, "VERSION", "version").value_or("?");
  const std::string build = firstText(doc, "BUILD", "build").value_or("");
  // Version "1.4" with build "77" becomes "1.4+77"; with no version it reads "?+77", and an empty
  // build adds no plus sign.
  if (!build.empty()) entry.version += "+" + build;
  return entry;
}

std::optional<std::vector<HealthStatus>> deploy_version::healthStates(const json::Json& doc) {
  std::vector<HealthStatus> states;
  for (const auto& [key, value] : doc.items()) {
    // Members without an "ok" are passed over, so {"status": "up", "db": {"ok": true}} gives the
    // single state "db".
    if (!value.is_object() || !value.contains("ok")) continue;
    const bool ok = json::optBool(value, "ok", key + ".ok").value_or(false);
    // The number is not kept; the call is here for its check of the member's type.
    json::optNumber(value, "latencyMs", key + ".latencyMs");
    states.push_back(HealthStatus{key, ok});
  }
  // An empty list becomes none, so callers never get a health value without states.
  if (states.empty()) return std::nullopt;
  return states;
}

std::optional<DeployedVersion> deploy_version::versionAnswer(std::string_view body,
                                                             const std::string& label,
                                                             const PlatformLabels& labels) {
  const Json decoded = json::parse(body);
  const Json& data = json::member(decoded, "data");
  if (!data.is_object() || !data.contains("version")) return std::nullopt;
  return deploy_version::parseVersionInfo(data, label, labels);
}

DeployedVersion deploy_version::parseVersionInfo(const json::Json& data, const std::string& label,
                                                 const PlatformLabels& labels) {
  const std::string platform = json::optString(data, "platform").value_or("");
  const std::string version = json::optString(data, "version").value_or("?");
  const std::string build = json::optString(data, "buildNumber").value_or("");
  // These values are dropped too, but one of the wrong type still fails the whole entry.
  for (const char* unused : {"branch", "tag", "publishedAt"}) json::optString(data, unused);

  std::string name;
  // The table is asked first, so a label listed for a platform wins over its raw name. An unlisted
  // "tv" under the label "prod" gets the key "tv (prod)".
  if (auto it = labels.labels.find(platform); it != labels.labels.end())
    name = it->second;
  else if (platform.empty())
    name = labels.defaultLabel;
  else
    name = platform;

  DeployedVersion entry;
  entry.key = name + " (" + label + ")";
  entry.version = build.empty() ? version : version + "+" + build;
  return entry;
}

}  // namespace sentrel
