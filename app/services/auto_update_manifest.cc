// Reading the release manifest; no I/O, so that any bytes a mirror may send
// can be tried against it on its own.
#include "net/json.h"
#include "services/auto_update_service.h"

namespace sentrel {

AutoUpdateService::ManifestReading AutoUpdateService::_readManifest(std::string_view body,
                                                                    std::int64_t localBuild) {
  const json::Json manifest = json::parse(body);
  if (!manifest.is_object()) throw std::runtime_error("The manifest is not a JSON object");
  ManifestReading reading;
  reading.remote = json::optInt(manifest, "buildNumber").value_or(0);
  UpdateInfo info;
  const json::Json& artifacts = json::member(manifest, "artifacts");
  if (!artifacts.is_null() && !artifacts.is_object())
    json::typeError("artifacts", "an object or null", artifacts);
  if (artifacts.is_object())
    for (const auto& [key, value] : artifacts.items()) info.artifacts[key] = json::textForm(value);
  // "version" and "channel" are read only for a newer build.
  if (reading.remote > localBuild) {
    info.version = json::optString(manifest, "version").value_or("?");
    (void)json::optString(manifest, "channel");
    reading.offer = std::move(info);
  }
  return reading;
}

}  // namespace sentrel
