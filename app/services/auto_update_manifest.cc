// Reading the release manifest; no I/O, so that any bytes a mirror may send
// can be tried against it on its own.
#include <cctype>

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
    // Added later beside "artifacts", which stays as old builds read it.
    const json::Json& checksums = json::member(manifest, "checksums");
    if (!checksums.is_null() && !checksums.is_object())
      json::typeError("checksums", "an object or null", checksums);
    if (checksums.is_object())
      for (const auto& [key, value] : checksums.items()) {
        if (!value.is_object()) json::typeError("checksums." + key, "an object", value);
        std::string sha = json::optString(value, "sha256").value_or("");
        const std::int64_t size = json::optInt(value, "size").value_or(-1);
        if (sha.size() != 64 || sha.find_first_not_of("0123456789abcdefABCDEF") != sha.npos)
          throw std::runtime_error("checksums." + key + ".sha256 is not a SHA-256 in hex");
        if (size < 0) throw std::runtime_error("checksums." + key + ".size is missing");
        for (char& c : sha) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        info.checksums[key] = {std::move(sha), static_cast<std::uint64_t>(size)};
      }
    reading.offer = std::move(info);
  }
  return reading;
}

}  // namespace sentrel
