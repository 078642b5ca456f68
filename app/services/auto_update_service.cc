// The updater's service: settings and state, the notice, the manifest check
// and the update's course; the download and hand-over, and the start on
// trial, live beside it.
#include "services/auto_update_service.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/package_info.h"
#include "sentrel/engine/log.h"
#include "services/auto_update_support.h"
#include "services/update_journal.h"
#include "settings/app_settings.h"

namespace sentrel {

namespace updating {

// The "Exception: " prefix is what _fail() strips again before the reason is shown; the two texts
// must stay the same.
std::runtime_error failure(const std::string& message) {
  return std::runtime_error("Exception: " + message);
}

// Throws for a URL that cannot be parsed as well as for a scheme other than https. The scheme is
// compared without regard to case, and `uri` is released before the second throw.
void requireHttps(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) throw net::HttpError("Invalid URL");
  const char* scheme = g_uri_get_scheme(uri);
  const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
  g_uri_unref(uri);
  if (!https) throw failure("Update URL must use HTTPS");
}

// Takes ownership of `error`: the message is copied before the error is freed. The caller's own
// pointer is not reset, so it must not be used afterwards. A null error gives the fallback.
std::string gErrorText(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// "/opt/app/bin" gives "/opt/app". A path without a slash comes back unchanged, and one directly
// under the root gives an empty text.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace updating

namespace {

using namespace updating;

constexpr const char* kManifestPath = "/secure-repo/sentrel/stable/manifest.json";

std::string executablePath() {
  GError* error = nullptr;
  gchar* exe = g_file_read_link("/proc/self/exe", &error);
  if (!exe) throw std::runtime_error(gErrorText(error, "Cannot find the running executable"));
  std::string out = exe;
  g_free(exe);
  return out;
}

std::string nowMillis() { return std::to_string(g_get_real_time() / 1000); }

// A reason from outside (the environment) made fit for one log line.
std::string oneLine(const std::string& text) {
  std::string out;
  // Control characters, line breaks included, become spaces. Where char is signed, the bytes of
  // non-ASCII UTF-8 text are negative, and `c < 0` lets them through.
  for (char c : text.substr(0, 300)) out += (c >= 0x20 && c != 0x7f) || c < 0 ? c : ' ';
  return out;
}

}  // namespace

AutoUpdateService::AutoUpdateService() : AutoUpdateService(Timing{}) {}

AutoUpdateService::AutoUpdateService(Timing timing, Environment environment)
    : timing_(timing), environment_(std::move(environment)) {
  // Set by the updater when it put this build back after a failed update.
  std::optional<std::string> previous = environment_.previousFailure;
  // A `previousFailure` that is set but empty also keeps the environment variable from being read,
  // and then reports nothing.
  if (!environment_.previousFailure)
    if (const char* text = g_getenv("SENTREL_UPDATE_FAILED"); text && *text) previous = text;
  if (previous && !previous->empty()) _fail(oneLine(*previous));
  if (environment_.packaged) {
    packaged_ = *environment_.packaged;
  } else {
    try {
      packaged_ =
          g_file_test((parentOf(_executable()) + "/data/packaged").c_str(), G_FILE_TEST_IS_REGULAR);
    } catch (const std::exception&) {
      // If the executable cannot be found, the installation counts as not packaged, and update()
      // stays available.
      packaged_ = false;
    }
  }
  if (packaged_) {
    const StateFileRead file = readStateFile(_dismissedFile(), 256);
    // Only the first line counts, matching the version and newline that dismissNotice() writes. A
    // text without a newline is taken whole.
    if (file.status == StateFileRead::Status::ok)
      dismissedVersion_ = file.text.substr(0, file.text.find('\n'));
    if (dismissedVersion_.size() > 200) dismissedVersion_.clear();
  }
}

void AutoUpdateService::dismissNotice() {
  // Without an offer there is no version to remember, and only packaged installations show the
  // notice.
  if (!availableUpdate_ || !packaged_) return;
  dismissedVersion_ = availableUpdate_->version;
  // A failed write is only logged: the notice still goes for this run, because noticeShown()
  // compares with the member set above, but it can return after a restart.
  if (const std::string error = writeStateFile(_dismissedFile(), dismissedVersion_ + "\n");
      !error.empty())
    log::line("AutoUpdateService: cannot write " + _dismissedFile() + ": " + error);
  notifyChanged();
}

std::string AutoUpdateService::_dismissedFile() const {
  if (!environment_.dismissedFile.empty()) return environment_.dismissedFile;
  return statePath("update-dismissed");
}

std::string AutoUpdateService::_journal(const std::string& bundle) const {
  return environment_.journal.empty() ? UpdateJournal::pathFor(bundle) : environment_.journal;
}

AutoUpdateService::~AutoUpdateService() = default;

// Built from the settings on the first call and then kept, so the returned reference stays good as
// long as the service lives.
const net::Headers& AutoUpdateService::_authHeaders() {
  if (!authHeaders_) {
    const auto& s = appSettings();
    const std::string pair = s.updateUser + ":" + s.updatePassword;
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    std::string value = std::string("Basic ") + encoded;
    g_free(encoded);
    // The encoded form is as secret as the password it carries.
    log::addSecret(value.substr(6));
    authHeaders_ = net::Headers{{"Authorization", value}};
  }
  return *authHeaders_;
}

// Returns 0 when the number cannot be had, and any positive build in the manifest then counts as
// newer. The whole text must be a number: "12a" gives 0, not 12.
std::int64_t AutoUpdateService::_localBuildNumber() const {
  std::string text;
  try {
    text = environment_.buildNumber ? environment_.buildNumber() : packageInfo().buildNumber;
  } catch (const std::exception&) {
    return 0;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return 0;
  return value;
}

// One check runs at a time, and a call during it returns without notifying. Errors end in the log,
// not at the caller. The offer is replaced or cleared only after a manifest was read; a failed
// request or a status other than 200 leaves it as it was.
Task<void> AutoUpdateService::check() {
  if (isChecking_) co_return;
  isChecking_ = true;
  notifyChanged();
  try {
    // The changing time makes each URL new, so a cache keyed by URL has no old manifest to answer
    // with.
    const std::string url = appSettings().updateMirrorUrl + kManifestPath + "?t=" + nowMillis();
    // Comes before the credentials are attached, since Basic authentication only encodes them and
    // plain HTTP would expose them.
    requireHttps(url);
    net::HttpRequest request;
    request.url = url;
    request.headers = _authHeaders();
    request.timeout = timing_.manifestTimeout;
    request.maxBodySize = std::size_t{1} << 20;
    // The manifest decides what gets installed: it never leaves the mirror.
    request.redirects = net::Redirects::SameOrigin;
    request.decodeContent = false;
    net::HttpResponse response = co_await client_.send(std::move(request));
    if (response.status == 200 && packaged_) {
      // A package is built with the package's version and any build number:
      // only the version says whether the mirror's release is newer.
      std::string local;
      try {
        local = environment_.version ? environment_.version() : packageInfo().version;
      } catch (const std::exception&) {
      }
      // The type of `local` picks the overload: a string compares versions, an integer builds. If
      // the lookup above failed, `local` is empty and a version such as "1.0" counts as newer.
      ManifestReading reading = readManifest(response.body, local);
      if (reading.offer) {
        availableUpdate_ = std::move(reading.offer);
        log::line("AutoUpdateService: update available v" + availableUpdate_->version +
                  " (version " + availableUpdate_->version + " > " + local + ")");
      } else {
        availableUpdate_.reset();
        log::line("AutoUpdateService: up to date (version " + local + ")");
      }
    } else if (response.status == 200) {
      const std::int64_t local = _localBuildNumber();
      ManifestReading reading = readManifest(response.body, local);
      const std::string remote = std::to_string(reading.remote);
      if (reading.offer) {
        availableUpdate_ = std::move(reading.offer);
        log::line("AutoUpdateService: update available v" + availableUpdate_->version + " (build " +
                  remote + " > " + std::to_string(local) + ")");
      } else {
        availableUpdate_.reset();
        log::line("AutoUpdateService: up to date (build " + std::to_string(local) + ", remote " +
                  remote + ")");
      }
    }
  } catch (const std::exception& e) {
    log::line(std::string("AutoUpdateService: check failed: ") + e.what());
  }
  // Reached after success and failure alike, because the handler above does not rethrow; otherwise
  // a failed check would block later ones.
  isChecking_ = false;
  notifyChanged();
}

Task<void> AutoUpdateService::update() {
  // The package manager owns every file of a packaged installation.
  if (!availableUpdate_ || isUpdating_ || packaged_) co_return;
  std::optional<std::string> url = co_await _getArtifactUrl();
  // Tested again because the state may have changed during the co_await. From here to setting
  // `isUpdating_` nothing suspends, so no second update can slip in between on the same thread.
  if (!url || isUpdating_ || !availableUpdate_) co_return;
  // Taken now: a check during the download may replace the offer.
  std::optional<UpdateInfo::Checksum> expected;
  // Without an entry for "linux", `expected` stays empty and is handed on that way.
  if (auto it = availableUpdate_->checksums.find("linux"); it != availableUpdate_->checksums.end())
    expected = it->second;
  isUpdating_ = true;
  progress_ = 0.0;
  lastFailure_.clear();
  notifyChanged();
  try {
    co_await _updateLinux(*url, expected);
  } catch (const std::exception& e) {
    _fail(e.what());
  }
  isUpdating_ = false;
  notifyChanged();
}

// Records a failure in three places: the program's log, `lastFailure_` and the update log file. It
// does not notify; update() does so afterwards. "Exception: Update URL must use HTTPS" is kept as
// "update failed: Update URL must use HTTPS".
void AutoUpdateService::_fail(const std::string& reason) {
  log::line("AutoUpdateService: update failed: " + reason);
  const std::string_view prefix = "Exception: ";
  lastFailure_ =
      "update failed: " + (reason.starts_with(prefix) ? reason.substr(prefix.size()) : reason);
  // Beside the updater's own lines, so that one file tells the whole story.
  const std::string path = _logFile();
  g_mkdir_with_parents(parentOf(path).c_str(), 0700);
  // Opened for appending, so earlier lines stay. If the file cannot be opened, this record is
  // skipped and `lastFailure_` still holds the reason.
  if (FILE* out = std::fopen(path.c_str(), "a")) {
    GDateTime* time = g_date_time_new_now_utc();
    gchar* now = g_date_time_format(time, "%Y-%m-%dT%H:%M:%SZ");
    g_date_time_unref(time);
    std::fprintf(out, "%s sentrel[%ld]: %s\n", now, static_cast<long>(getpid()),
                 lastFailure_.c_str());
    g_free(now);
    std::fclose(out);
  }
}

std::string AutoUpdateService::_executable() const {
  return environment_.executable.empty() ? executablePath() : environment_.executable;
}

std::string AutoUpdateService::_logFile() const {
  if (!environment_.logFile.empty()) return environment_.logFile;
  return statePath("update.log");
}

// Gives a copy of the URL, which stays usable if a check replaces the offer later. No offer or no
// "linux" entry gives nullopt, and update() then ends without reporting a failure.
Task<std::optional<std::string>> AutoUpdateService::_getArtifactUrl() {
  if (!availableUpdate_) co_return std::nullopt;
  auto it = availableUpdate_->artifacts.find("linux");
  if (it == availableUpdate_->artifacts.end()) co_return std::nullopt;
  co_return it->second;
}

void AutoUpdateService::_setProgress(double value) {
  const double next = std::clamp(value, 0.0, 1.0);
  // The wall shows whole percents: a chunk that moves none tells no one, so a
  // fast download does not rebuild the screen for every piece of it.
  const bool shown = std::floor(next * 100) != std::floor(progress_ * 100) || next == 1.0;
  // Stored even when nobody is told, so progress() is exact and the next call compares with the
  // latest value.
  progress_ = next;
  if (shown) notifyChanged();
}

}  // namespace sentrel
