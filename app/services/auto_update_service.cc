#include "services/auto_update_service.h"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/package_info.h"
#include "sentrel/engine/log.h"
#include "settings/app_settings.h"

namespace sentrel {
namespace {

constexpr const char* kManifestPath = "/secure-repo/sentrel/stable/manifest.json";

// A failure raised by this service's own code.
std::runtime_error failure(const std::string& message) {
  return std::runtime_error("Exception: " + message);
}

// Only HTTPS reaches the mirror: the manifest decides what gets installed and
// the archive is unpacked over the program. Checked before anything is sent.
void requireHttps(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) throw net::HttpError("Invalid URL");
  const char* scheme = g_uri_get_scheme(uri);
  const bool https = scheme && g_ascii_strcasecmp(scheme, "https") == 0;
  g_uri_unref(uri);
  if (!https) throw failure("Update URL must use HTTPS");
}

std::string gErrorText(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

// --- GIO asynchronous calls as awaitables ---------------------------------------

using ResultPtr = std::shared_ptr<GAsyncResult>;
using Starter = std::function<void(GAsyncReadyCallback, gpointer)>;

// Starts one GIO call and waits for its result on the loop.
Task<ResultPtr> gioCall(Starter start) {
  Completion<ResultPtr> done;
  start(
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion<ResultPtr>> completion(
            static_cast<Completion<ResultPtr>*>(data));
        completion->resolve(ResultPtr(G_ASYNC_RESULT(g_object_ref(result)), g_object_unref));
      },
      new Completion<ResultPtr>(done));
  co_return co_await done;
}

// The archive file, written chunk by chunk as the body arrives.
class ArchiveFile {
 public:
  explicit ArchiveFile(std::string path) : file_(g_file_new_for_path(path.c_str())) {}
  ~ArchiveFile() {
    // Dropped after a failure: GIO closes the stream as it goes.
    if (stream_) g_object_unref(stream_);
    g_object_unref(file_);
  }
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Creates the file, or empties it if it exists.
  Task<void> open() {
    GFile* file = file_;
    ResultPtr result = co_await gioCall([file](GAsyncReadyCallback cb, gpointer data) {
      g_file_replace_async(file, nullptr, FALSE, G_FILE_CREATE_REPLACE_DESTINATION,
                           G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    stream_ = g_file_replace_finish(file_, result.get(), &error);
    if (!stream_) throw std::runtime_error(gErrorText(error, "Cannot create the archive file"));
  }

  // `bytes` must stay unchanged until the write ends.
  Task<void> append(const std::string& bytes) {
    GOutputStream* out = G_OUTPUT_STREAM(stream_);
    ResultPtr result = co_await gioCall([out, &bytes](GAsyncReadyCallback cb, gpointer data) {
      g_output_stream_write_all_async(out, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, nullptr,
                                      cb, data);
    });
    GError* error = nullptr;
    if (!g_output_stream_write_all_finish(out, result.get(), nullptr, &error))
      throw std::runtime_error(gErrorText(error, "Cannot write the archive file"));
  }

  // Closes the file once everything is written.
  Task<void> close() {
    GOutputStream* out = G_OUTPUT_STREAM(stream_);
    ResultPtr result = co_await gioCall([out](GAsyncReadyCallback cb, gpointer data) {
      g_output_stream_close_async(out, G_PRIORITY_DEFAULT, nullptr, cb, data);
    });
    GError* error = nullptr;
    if (!g_output_stream_close_finish(out, result.get(), &error))
      throw std::runtime_error(gErrorText(error, "Cannot write the archive file"));
  }

 private:
  GFile* file_;
  GFileOutputStream* stream_ = nullptr;
};

// Runs a program with its output discarded and waits for it to end; true
// when it exited with status 0.
Task<bool> runAndWait(std::vector<std::string> args) {
  std::vector<const gchar*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* process =
      g_subprocess_newv(argv.data(),
                        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE |
                                                      G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                        &error);
  if (!process) throw std::runtime_error(gErrorText(error, "Cannot start a program"));
  ResultPtr result = co_await gioCall([process](GAsyncReadyCallback cb, gpointer data) {
    g_subprocess_wait_async(process, nullptr, cb, data);
  });
  const bool ok = g_subprocess_wait_finish(process, result.get(), nullptr) &&
                  g_subprocess_get_successful(process);
  g_object_unref(process);
  co_return ok;
}

// Starts the program detached: not waited for, in its own session, with no
// standard stream connected, so it outlives this process undisturbed.
void startDetached(const std::string& path) {
  std::vector<gchar*> argv = {const_cast<gchar*>(path.c_str()), nullptr};
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(
      G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(
          nullptr, argv.data(), nullptr, flags, [](gpointer) { setsid(); }, nullptr, nullptr,
          &error))
    throw std::runtime_error(gErrorText(error, "Cannot start the updater"));
}

std::string executablePath() {
  GError* error = nullptr;
  gchar* exe = g_file_read_link("/proc/self/exe", &error);
  if (!exe) throw std::runtime_error(gErrorText(error, "Cannot find the running executable"));
  std::string out = exe;
  g_free(exe);
  return out;
}

std::string nowMillis() { return std::to_string(g_get_real_time() / 1000); }

}  // namespace

AutoUpdateService::AutoUpdateService() : AutoUpdateService(Timing{}) {}

AutoUpdateService::AutoUpdateService(Timing timing, Environment environment)
    : timing_(timing), environment_(std::move(environment)) {}

AutoUpdateService::~AutoUpdateService() = default;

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

Task<void> AutoUpdateService::check() {
  if (isChecking_) co_return;
  isChecking_ = true;
  notifyListeners();
  try {
    const std::string url = appSettings().updateMirrorUrl + kManifestPath + "?t=" + nowMillis();
    requireHttps(url);
    net::HttpRequest request;
    request.url = url;
    request.headers = _authHeaders();
    request.timeout = timing_.manifestTimeout;
    net::HttpResponse response = co_await client_.send(std::move(request));
    if (response.status == 200) {
      const std::int64_t local = _localBuildNumber();
      ManifestReading reading = _readManifest(response.body, local);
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
  isChecking_ = false;
  notifyListeners();
}

Task<void> AutoUpdateService::update() {
  if (!availableUpdate_ || isUpdating_) co_return;
  std::optional<std::string> url = co_await _getArtifactUrl();
  if (!url || isUpdating_) co_return;
  isUpdating_ = true;
  progress_ = 0.0;
  notifyListeners();
  try {
    co_await _updateLinux(*url);
  } catch (const std::exception& e) {
    log::line(std::string("AutoUpdateService: update failed: ") + e.what());
  }
  isUpdating_ = false;
  notifyListeners();
}

Task<std::optional<std::string>> AutoUpdateService::_getArtifactUrl() {
  if (!availableUpdate_) co_return std::nullopt;
  auto it = availableUpdate_->artifacts.find("linux");
  if (it == availableUpdate_->artifacts.end()) co_return std::nullopt;
  co_return it->second;
}

void AutoUpdateService::_setProgress(double value) {
  progress_ = value;
  notifyListeners();
}

Task<std::string> AutoUpdateService::_download(std::string url) {
  const std::string parent =
      environment_.tempDir.empty() ? std::string(g_get_tmp_dir()) : environment_.tempDir;
  // A new directory per attempt; the platform fills in the unique suffix.
  std::string workDir = parent + "/sentrel_update_XXXXXX";
  if (!g_mkdtemp_full(workDir.data(), 0700))
    throw std::runtime_error(std::string("Cannot create the work directory: ") + g_strerror(errno));
  const std::string archive = workDir + "/update.tar.gz";

  requireHttps(url);
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers = _authHeaders();
  // Its own client, so that the body arrives as a stream; no time limit.
  net::HttpClient client;
  std::unique_ptr<net::HttpStream> stream = co_await client.open(std::move(request));
  if (stream->status() != 200) throw failure("HTTP " + std::to_string(stream->status()));

  std::uint64_t total = 0;
  if (auto length = stream->header("Content-Length")) {
    auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), total);
    if (ec != std::errc() || ptr != length->data() + length->size()) total = 0;
  }

  ArchiveFile file(archive);
  co_await file.open();
  std::uint64_t received = 0;
  while (std::optional<std::string> chunk = co_await stream->nextChunk()) {
    co_await file.append(*chunk);
    received += chunk->size();
    if (total > 0)
      _setProgress(static_cast<double>(received) / static_cast<double>(total));
    else
      notifyListeners();
  }
  co_await file.close();
  // A body without a declared length can end early with no error from the
  // connection; gzip's own check finds a cut or damaged archive before it
  // could be unpacked half over the installation.
  std::vector<std::string> test = {"gzip", "-t", "--", archive};
  if (!co_await runAndWait(std::move(test)))
    throw failure("The downloaded archive is incomplete or damaged");
  co_return archive;
}

Task<void> AutoUpdateService::_updateLinux(std::string url) {
  const std::string archive = co_await _download(std::move(url));
  const std::string workDir = archive.substr(0, archive.rfind('/'));
  const std::string executable = executablePath();
  const std::string bundle = executable.substr(0, executable.rfind('/'));
  log::line("AutoUpdateService: exe=" + executable + " bundle=" + bundle + " tar=" + archive);

  const std::string script = workDir + "/updater.sh";
  {
    const std::string text = updaterScript(archive, bundle, executable, workDir);
    ArchiveFile file(script);
    co_await file.open();
    co_await file.append(text);
    co_await file.close();
  }
  std::vector<std::string> chmod = {"chmod", "+x", script};
  (void)co_await runAndWait(std::move(chmod));  // a failure shows when the script starts
  log::line("AutoUpdateService: launching updater, exiting...");
  if (environment_.handOver) {
    environment_.handOver(script);
    co_return;
  }
  startDetached(script);
  // The updater replaces this installation: end at once, closing nothing.
  std::fflush(stdout);
  _exit(0);
}

std::string AutoUpdateService::shellQuoted(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

std::string AutoUpdateService::updaterScript(const std::string& archive, const std::string& bundle,
                                             const std::string& executable,
                                             const std::string& workDir) {
  return "#!/bin/bash\n"
         "sleep 2\n"
         "tar xzf '" +
         shellQuoted(archive) + "' -C '" + shellQuoted(bundle) +
         "'\n"
         "nohup '" +
         shellQuoted(executable) +
         "' > /dev/null 2>&1 &\n"
         "rm -rf '" +
         shellQuoted(workDir) + "'\n";
}

}  // namespace sentrel
