// Reading the release manifest; no I/O, so that any bytes a mirror may send
// can be tried against it on its own.
#include <cctype>
#include <cstdlib>

#include "net/json.h"
#include "services/auto_update_service.h"

namespace sentrel {

// Fills `remote` on every successful reading, but `offer` only when the build is strictly above
// `localBuild`. A throw abandons the whole reading, and check() then keeps the offer it already
// had.
AutoUpdateService::ManifestReading AutoUpdateService::readManifest(std::string_view body,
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
        // -1 stands for an absent size, so missing and negative sizes are both refused before the
        // cast to unsigned could turn them into huge ones.
        const std::int64_t size = json::optInt(value, "size").value_or(-1);
        // One malformed entry, for whatever platform, rejects the whole manifest and not just that
        // entry.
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

// Here the build number is reported but decides nothing. The offer carries only a version; its
// artifact and checksum maps stay empty.
AutoUpdateService::ManifestReading AutoUpdateService::readManifest(
    std::string_view body, const std::string& localVersion) {
  const json::Json manifest = json::parse(body);
  if (!manifest.is_object()) throw std::runtime_error("The manifest is not a JSON object");
  ManifestReading reading;
  reading.remote = json::optInt(manifest, "buildNumber").value_or(0);
  (void)json::optString(manifest, "channel");
  // The package manager brings the release: only its version matters here.
  const std::optional<std::string> version = json::optString(manifest, "version");
  // A missing or empty version yields no offer, and so does an equal one.
  if (version && !version->empty() && compareVersions(*version, localVersion) > 0) {
    UpdateInfo info;
    info.version = *version;
    reading.offer = std::move(info);
  }
  return reading;
}

namespace {

// Debian's weight of a character in the non-digit parts: "~" before
// everything, even the end; letters before other marks.
int weight(char c) {
  // A digit weighs 0, the same as the end of the text, so a letter or other mark sorts after both
  // and "~" before both.
  if (std::isdigit(static_cast<unsigned char>(c))) return 0;
  if (std::isalpha(static_cast<unsigned char>(c))) return c;
  if (c == '~') return -1;
  if (c) return static_cast<unsigned char>(c) + 256;
  return 0;
}

// Walks both texts in alternating runs of non-digits and digits; only the sign of the result has
// meaning. "1.10" against "1.9" ties on "1.", then 10 outlasts 9 by one digit and gives 1.
int comparePart(const char* a, const char* b) {
  const auto digit = [](const char* p) { return std::isdigit(static_cast<unsigned char>(*p)); };
  while (*a || *b) {
    while ((*a && !digit(a)) || (*b && !digit(b))) {
      const int wa = weight(*a), wb = weight(*b);
      // Also keeps the pointers inside the texts: a mark never weighs 0, so it differs from an end
      // or a digit and returns before either is stepped over.
      if (wa != wb) return wa - wb;
      ++a;
      ++b;
    }
    while (*a == '0') ++a;
    while (*b == '0') ++b;
    // Holds the first differing digit, which counts only if both runs prove equally long: 19
    // against 21 gives -1. Leading zeros are already skipped, so a longer run is the larger
    // number.
    int first = 0;
    while (digit(a) && digit(b)) {
      if (!first) first = *a - *b;
      ++a;
      ++b;
    }
    if (digit(a)) return 1;
    if (digit(b)) return -1;
    if (first) return first;
  }
  return 0;
}

struct DebVersion {
  long epoch = 0;
  std::string upstream, revision;
};

// "1:2.0-3-1" becomes epoch 1, upstream "2.0-3" and revision "1", as the last dash splits. The
// epoch goes first, and only if nothing but digits precedes the colon; otherwise the colon stays
// in the text.
DebVersion splitVersion(const std::string& text) {
  DebVersion v;
  std::string rest = text;
  if (auto colon = rest.find(':');
      colon != std::string::npos && colon > 0 && rest.find_first_not_of("0123456789") == colon) {
    v.epoch = std::strtol(rest.substr(0, colon).c_str(), nullptr, 10);
    rest = rest.substr(colon + 1);
  }
  if (auto dash = rest.rfind('-'); dash != std::string::npos) {
    v.revision = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }
  v.upstream = rest;
  return v;
}

}  // namespace

// The first differing part decides: epoch, then upstream, then revision. An absent revision equals
// "0", so "1.0" and "1.0-0" tie.
int AutoUpdateService::compareVersions(const std::string& a, const std::string& b) {
  const DebVersion x = splitVersion(a), y = splitVersion(b);
  if (x.epoch != y.epoch) return x.epoch < y.epoch ? -1 : 1;
  if (int c = comparePart(x.upstream.c_str(), y.upstream.c_str())) return c;
  return comparePart(x.revision.c_str(), y.revision.c_str());
}

}  // namespace sentrel
