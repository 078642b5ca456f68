#include "services/auto_update_service.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/package_info.h"
#include "platform/screen_awake.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/timer.h"
#include "services/update_journal.h"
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

// Same scheme, host and port: the mirror's credentials go nowhere else.
bool sameOrigin(const std::string& a, const std::string& b) {
  const auto flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
  GUri* x = g_uri_parse(a.c_str(), flags, nullptr);
  GUri* y = g_uri_parse(b.c_str(), flags, nullptr);
  bool same = false;
  if (x && y) {
    const char* hx = g_uri_get_host(x);
    const char* hy = g_uri_get_host(y);
    same = g_ascii_strcasecmp(g_uri_get_scheme(x), g_uri_get_scheme(y)) == 0 && hx && hy &&
           g_ascii_strcasecmp(hx, hy) == 0 && g_uri_get_port(x) == g_uri_get_port(y);
  }
  if (x) g_uri_unref(x);
  if (y) g_uri_unref(y);
  return same;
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
// standard stream connected, so it outlives this process undisturbed. The
// update lock goes with it as descriptor 9, still held.
void startDetached(const std::string& path, int lockFd) {
  // Run by bash, never executed itself: the temporary directory may be noexec.
  std::vector<gchar*> argv = {const_cast<gchar*>("/bin/bash"), const_cast<gchar*>(path.c_str()),
                              nullptr};
  // What this run was told by an earlier updater is not passed on.
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "SENTREL_UPDATE_FAILED");
  env = g_environ_unsetenv(env, "SENTREL_UPDATE_STARTED");
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(
      G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  const gint source[] = {lockFd};
  const gint target[] = {9};
  const bool started = g_spawn_async_with_pipes_and_fds(
      nullptr, argv.data(), env, flags, [](gpointer) { setsid(); }, nullptr, -1, -1, -1,
      lockFd >= 0 ? source : nullptr, lockFd >= 0 ? target : nullptr, lockFd >= 0 ? 1 : 0, nullptr,
      nullptr, nullptr, nullptr, &error);
  g_strfreev(env);
  if (!started) throw std::runtime_error(gErrorText(error, "Cannot start the updater"));
}

// The lock beside the installation that an update holds from its download
// to its end; a start meanwhile leaves what the update made alone.
class UpdateLock {
 public:
  explicit UpdateLock(std::string path) : path_(std::move(path)) {
    fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) throw std::runtime_error("Cannot create " + path_ + ": " + g_strerror(errno));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      close(fd_);
      fd_ = -1;
      throw failure("another update is at work");
    }
  }
  ~UpdateLock() {
    if (fd_ < 0) return;
    if (!handedOver_) unlink(path_.c_str());
    close(fd_);
  }
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  int fd() const { return fd_; }
  // The updater holds it now and removes it at its end.
  void handOver() { handedOver_ = true; }

  // Whether someone holds the lock of `path`.
  static bool held(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool busy = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return busy;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool handedOver_ = false;
};

std::string executablePath() {
  GError* error = nullptr;
  gchar* exe = g_file_read_link("/proc/self/exe", &error);
  if (!exe) throw std::runtime_error(gErrorText(error, "Cannot find the running executable"));
  std::string out = exe;
  g_free(exe);
  return out;
}

std::string nowMillis() { return std::to_string(g_get_real_time() / 1000); }

std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20); }

// The installation is swapped by renames beside it: both it and its parent
// must be writable, with room for a second copy next to the backup.
void checkInstallation(const std::string& bundle) {
  const std::string parent = parentOf(bundle).empty() ? "/" : parentOf(bundle);
  for (const std::string& dir : {bundle, parent})
    if (access(dir.c_str(), W_OK) != 0)
      throw std::runtime_error(dir + " is not writable (" + g_strerror(errno) + ")");
  std::uint64_t installed = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(bundle, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) installed += it->file_size(ec);
  struct statvfs fs {};
  if (statvfs(parent.c_str(), &fs) != 0)
    throw std::runtime_error("cannot read the free space of " + parent);
  const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
  if (free < 2 * installed)
    throw std::runtime_error("not enough room beside the installation (" +
                             megabytes(2 * installed) + " MB needed, " + megabytes(free) +
                             " MB free)");
}

// A reason from outside (the environment) made fit for one log line.
std::string oneLine(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 300)) out += (c >= 0x20 && c != 0x7f) || c < 0 ? c : ' ';
  return out;
}

bool startReported = false;

}  // namespace

AutoUpdateService::AutoUpdateService() : AutoUpdateService(Timing{}) {}

AutoUpdateService::AutoUpdateService(Timing timing, Environment environment)
    : timing_(timing), environment_(std::move(environment)) {
  // Set by the updater when it put this build back after a failed update.
  std::optional<std::string> previous = environment_.previousFailure;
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
      packaged_ = false;
    }
  }
  if (packaged_) {
    const StateFileRead file = readStateFile(_dismissedFile(), 256);
    if (file.status == StateFileRead::Status::ok)
      dismissedVersion_ = file.text.substr(0, file.text.find('\n'));
    if (dismissedVersion_.size() > 200) dismissedVersion_.clear();
  }
}

void AutoUpdateService::dismissNotice() {
  if (!availableUpdate_ || !packaged_) return;
  dismissedVersion_ = availableUpdate_->version;
  if (!writeFileAtomically(_dismissedFile(), dismissedVersion_ + "\n"))
    log::line("AutoUpdateService: cannot write " + _dismissedFile());
  notifyChanged();
}

std::string AutoUpdateService::_dismissedFile() const {
  if (!environment_.dismissedFile.empty()) return environment_.dismissedFile;
  return std::string(g_get_user_state_dir()) + "/sentrel/update-dismissed";
}

std::string AutoUpdateService::_journal(const std::string& bundle) const {
  return environment_.journal.empty() ? UpdateJournal::pathFor(bundle) : environment_.journal;
}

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
  notifyChanged();
  try {
    const std::string url = appSettings().updateMirrorUrl + kManifestPath + "?t=" + nowMillis();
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
  isChecking_ = false;
  notifyChanged();
}

Task<void> AutoUpdateService::update() {
  // The package manager owns every file of a packaged installation.
  if (!availableUpdate_ || isUpdating_ || packaged_) co_return;
  std::optional<std::string> url = co_await _getArtifactUrl();
  if (!url || isUpdating_ || !availableUpdate_) co_return;
  // Taken now: a check during the download may replace the offer.
  std::optional<UpdateInfo::Checksum> expected;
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

void AutoUpdateService::_fail(const std::string& reason) {
  log::line("AutoUpdateService: update failed: " + reason);
  const std::string_view prefix = "Exception: ";
  lastFailure_ =
      "update failed: " + (reason.starts_with(prefix) ? reason.substr(prefix.size()) : reason);
  // Beside the updater's own lines, so that one file tells the whole story.
  const std::string path = _logFile();
  g_mkdir_with_parents(parentOf(path).c_str(), 0700);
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
  return std::string(g_get_user_state_dir()) + "/sentrel/update.log";
}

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
  progress_ = next;
  if (shown) notifyChanged();
}

std::string AutoUpdateService::_makeWorkDir() const {
  const std::string parent =
      environment_.tempDir.empty() ? std::string(g_get_tmp_dir()) : environment_.tempDir;
  // A new directory per attempt; the platform fills in the unique suffix.
  std::string workDir = parent + "/sentrel_update_XXXXXX";
  if (!g_mkdtemp_full(workDir.data(), 0700))
    throw std::runtime_error(std::string("Cannot create the work directory: ") + g_strerror(errno));
  return workDir;
}

namespace {

// Reads the archive into `path`, checking it against the manifest as it
// arrives; progress goes to `progress` once per chunk.
Task<void> fetchArchive(net::HttpRequest request, std::string path, UpdateInfo::Checksum expected,
                        std::chrono::milliseconds limit, std::function<void(double)> progress) {
  // Its own client, so that the body arrives as a stream and the time limit
  // can end it wherever it hangs.
  net::HttpClient client;
  bool timedOut = false;
  auto timer = Timer::once(limit, [&] {
    timedOut = true;
    client.close();
  });
  const auto timeoutFailure = [&] {
    return failure("The download timed out after " + net::secondsText(limit));
  };
  std::unique_ptr<net::HttpStream> stream;
  try {
    stream = co_await client.open(std::move(request));
  } catch (const std::exception&) {
    if (timedOut) throw timeoutFailure();
    throw;
  }
  if (stream->status() != 200) throw failure("HTTP " + std::to_string(stream->status()));

  // The manifest's size is the truth, whatever the server declares.
  const std::uint64_t total = expected.size;
  std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sha(g_checksum_new(G_CHECKSUM_SHA256),
                                                             g_checksum_free);

  ArchiveFile file(path);
  co_await file.open();
  std::uint64_t received = 0;
  try {
    while (std::optional<std::string> chunk = co_await stream->nextChunk()) {
      received += chunk->size();
      if (received > total) throw failure("checksum mismatch");
      g_checksum_update(sha.get(), reinterpret_cast<const guchar*>(chunk->data()), chunk->size());
      co_await file.append(*chunk);
      progress(total > 0 ? static_cast<double>(received) / static_cast<double>(total) : 0.0);
    }
  } catch (const std::exception&) {
    if (timedOut) throw timeoutFailure();
    throw;
  }
  timer.reset();
  co_await file.close();
  if (received != expected.size || g_checksum_get_string(sha.get()) != expected.sha256)
    throw failure("checksum mismatch");
}

}  // namespace

Task<void> AutoUpdateService::_download(std::string url, UpdateInfo::Checksum expected,
                                        std::string archive) {
  net::HttpRequest request;
  // An archive on another host (a CDN, an object store) is fetched without
  // the mirror's credentials: the checksum vouches for it.
  if (sameOrigin(url, appSettings().updateMirrorUrl)) request.headers = _authHeaders();
  request.url = std::move(url);
  // The archive is checked as stored; a redirect may not leave its host.
  request.redirects = net::Redirects::SameOrigin;
  request.decodeContent = false;
  co_await fetchArchive(std::move(request), archive, expected, timing_.downloadTimeout,
                        [this](double p) { _setProgress(p); });
}

Task<void> AutoUpdateService::_updateLinux(std::string url,
                                           std::optional<UpdateInfo::Checksum> expected) {
  // Nothing unverified is unpacked over the program.
  if (!expected) throw failure("the manifest has no checksum");
  if (expected->size > kMaxArchiveSize)
    throw failure("The archive is larger than " + megabytes(kMaxArchiveSize) + " MB");
  const std::string executable = _executable();
  const std::string bundle = parentOf(executable);
  checkInstallation(bundle);
  requireHttps(url);

  const std::string installedScript = updaterScriptFile();
  if (!g_file_test(installedScript.c_str(), G_FILE_TEST_IS_REGULAR))
    throw failure("the updater script " + installedScript + " is missing");
  // Held from here to the updater's end: a start meanwhile removes nothing.
  UpdateLock lock(bundle + ".update-lock");
  const std::string journal = _journal(bundle);
  const std::string workDir = _makeWorkDir();
  // Nothing of a failed attempt stays behind in the (often RAM-backed) temporary directory.
  struct RemoveUnlessKept {
    std::string dir, journal;
    bool keep = false;
    ~RemoveUnlessKept() {
      std::error_code ec;
      if (keep) return;
      std::filesystem::remove_all(dir, ec);
      UpdateJournal::remove(journal);
    }
  } cleanup{workDir, journal};
  if ((bundle + workDir).find('\n') != std::string::npos)
    throw failure("a path holds a line break");
  // Recorded before the download: the next start removes this work directory
  // (and nothing else) if the program ends on the way.
  UpdateJournal record{.bundle = bundle, .work = workDir, .state = "download"};
  if (!record.write(journal)) throw failure("cannot write the update journal " + journal);
  const std::string archive = workDir + "/update.tar.gz";
  co_await _download(std::move(url), *expected, archive);
  log::line("AutoUpdateService: exe=" + executable + " bundle=" + bundle + " tar=" + archive);

  const std::string logFile = _logFile();
  if (g_mkdir_with_parents(parentOf(logFile).c_str(), 0700) != 0)
    throw std::runtime_error("Cannot create " + parentOf(logFile) + ": " + g_strerror(errno));
  const std::string script = workDir + "/updater.sh";
  {
    const std::string text = updaterScript({.archive = archive,
                                            .bundle = bundle,
                                            .executable = executable,
                                            .workDir = workDir,
                                            .logFile = logFile,
                                            .journal = journal,
                                            .pid = static_cast<long>(getpid())});
    ArchiveFile file(script);
    co_await file.open();
    co_await file.append(text);
    co_await file.close();
  }
  std::vector<std::string> chmod = {"chmod", "+x", script};
  (void)co_await runAndWait(std::move(chmod));  // a failure shows when the script starts
  log::line("AutoUpdateService: launching updater, exiting...");
  if (environment_.handOver) {
    cleanup.keep = true;
    environment_.handOver(script);
    co_return;
  }
  startDetached(script, lock.fd());
  cleanup.keep = true;
  lock.handOver();
  // The updater replaces this installation: end at once, closing nothing but
  // what the X server would keep (DPMS held off).
  ScreenAwake::releaseAll();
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

void AutoUpdateService::reportStarted() {
  if (startReported) return;
  startReported = true;
  const char* path = g_getenv("SENTREL_UPDATE_STARTED");
  if (!path || !*path) return;
  // Never over an existing file: the name comes from the environment.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  const std::string line = "started " + std::to_string(getpid()) + "\n";
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

std::string AutoUpdateService::updaterScriptFile() {
  // data/updater.sh beside the program, found from this library in lib/ (in
  // an installation and in a build tree alike).
  Dl_info self{};
  if (!dladdr(reinterpret_cast<void*>(&AutoUpdateService::updaterScriptFile), &self) ||
      !self.dli_fname)
    return "";
  char* real = realpath(self.dli_fname, nullptr);
  const std::string library = real ? real : self.dli_fname;
  free(real);
  return parentOf(parentOf(library)) + "/data/updater.sh";
}

std::string AutoUpdateService::updaterScript(const UpdaterPaths& p) {
  const std::string file = updaterScriptFile();
  std::ifstream in(file, std::ios::binary);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) body.clear();
  if (!body.starts_with("#!/bin/bash\n"))
    throw failure("the updater script " + file + " is missing or damaged");
  // The parameters go right after the first line, before anything runs.
  std::string params;
  const std::string exchanger = p.exchanger.empty() ? p.executable : p.exchanger;
  const std::pair<const char*, const std::string*> paths[] = {
      {"archive", &p.archive},   {"bundle", &p.bundle}, {"executable", &p.executable},
      {"exchanger", &exchanger}, {"work", &p.workDir},  {"log", &p.logFile},
      {"journal", &p.journal}};
  for (const auto& [name, path] : paths)
    params += std::string(name) + "='" + shellQuoted(*path) + "'\n";
  params += "pid=" + std::to_string(p.pid) + "\n";
  params += "limit=" + std::to_string(p.startLimitSeconds) + "\n";
  params += "settle=" + std::to_string(p.settleSeconds) + "\n";
  const std::size_t firstLine = body.find('\n') + 1;
  return body.substr(0, firstLine) + params + body.substr(firstLine);
}

namespace {

// "<device>:<inode>" of a directory, as the updater records the new build.
std::string directoryId(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only the names an updater makes for this installation: a journal that
// names anything else is not followed.
bool madeByUpdater(const std::string& path, const std::string& bundle, const char* kind) {
  const std::string prefix = bundle + kind;
  return path.size() == prefix.size() + 6 && path.starts_with(prefix) &&
         path.find('/', prefix.size()) == std::string::npos;
}

// A work directory as _makeWorkDir makes it: "sentrel_update_" and six
// letters or digits, right in the temporary directory, reached without "."
// or ".." (symbolic links resolved on both sides).
bool madeWorkDir(const std::string& path, const std::string& tempDir) {
  static constexpr std::string_view kPrefix = "sentrel_update_";
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string_view name = std::string_view(path).substr(slash + 1);
  if (name.size() != kPrefix.size() + 6 || !name.starts_with(kPrefix)) return false;
  for (char c : name.substr(kPrefix.size()))
    if (!g_ascii_isalnum(c)) return false;
  const std::string dir = path.substr(0, slash);
  for (std::string_view rest = dir; !rest.empty();) {
    const auto next = rest.find('/');
    const std::string_view part = rest.substr(0, next);
    if (part == "." || part == "..") return false;
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
  }
  const std::string temp = tempDir.empty() ? std::string(g_get_tmp_dir()) : tempDir;
  char* a = realpath(dir.c_str(), nullptr);
  char* b = realpath(temp.c_str(), nullptr);
  const bool same = a && b && std::strcmp(a, b) == 0;
  free(a);
  free(b);
  return same;
}

void removeRecorded(const std::string& path, const char* what) {
  if (!isDirectory(path)) return;
  log::line("AutoUpdateService: removing " + path + ", " + what);
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Where the old build of a journal is, if it is still there.
std::string oldBuildOf(const UpdateJournal& j) {
  for (const std::string* path : {&j.backup, &j.staged})
    if (isDirectory(*path)) return *path;
  return "";
}

bool exchange(const std::string& a, const std::string& b, std::string& error) {
  if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) {
    error = g_strerror(errno);
    return false;
  }
  const int dir =
      open(parentOf(b).empty() ? "/" : parentOf(b).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace

AutoUpdateService::StartReport AutoUpdateService::beginStart(const std::string& bundle,
                                                             const std::string& journalPath,
                                                             const std::string& tempDir) {
  using Kind = StartReport::Kind;
  std::optional<UpdateJournal> journal = UpdateJournal::read(journalPath);
  if (!journal || journal->bundle != bundle) return {};
  UpdateJournal& j = *journal;
  // Recorded names only, and only the shapes the updater makes.
  const auto keepOnly = [&](std::string& path, bool made) {
    if (made || path.empty()) return;
    log::line("AutoUpdateService: the update journal names " + path +
              ", which no update made; left alone");
    path.clear();
  };
  keepOnly(j.staged, madeByUpdater(j.staged, bundle, ".new."));
  keepOnly(j.backup, madeByUpdater(j.backup, bundle, ".old."));
  keepOnly(j.work, madeWorkDir(j.work, tempDir));

  const bool newInstalled = !j.newBuild.empty() && directoryId(bundle) == j.newBuild;
  const bool updaterAtWork = UpdateLock::held(bundle + ".update-lock");
  if (newInstalled && j.state == "trial") {
    // Every start of a build on trial counts, the updater's own included.
    const std::string old = oldBuildOf(j);
    if (updaterAtWork) {
      ++j.starts;
      j.write(journalPath);
      return {Kind::OnTrial, ""};
    }
    if (old.empty()) {
      // Nothing to go back to: the build stays as it is.
      removeRecorded(j.work, "left by an interrupted update");
      UpdateJournal::remove(journalPath);
      return {};
    }
    if (j.starts >= 2) {
      std::string error;
      if (exchange(old, bundle, error)) {
        j.state = "rolledback";
        j.write(journalPath);
        log::line(
            "AutoUpdateService: the new build failed twice after it started; put the old "
            "build back from " +
            old);
        return {Kind::RolledBack,
                "the new build failed twice after it started; the old build is back"};
      }
      j.state = "stuck";
      j.write(journalPath);
      log::line("AutoUpdateService: cannot put the old build back (" + error +
                "): the new build stays at " + bundle + ", the old one is kept at " + old);
      return {Kind::Stuck, "cannot put the old build back; it is kept at " + old};
    }
    ++j.starts;
    removeRecorded(j.work, "left by an interrupted update");
    j.work.clear();
    j.write(journalPath);
    log::line("AutoUpdateService: the new build is on trial (start " + std::to_string(j.starts) +
              " of 2), the old one is kept at " + old);
    return {Kind::OnTrial, ""};
  }
  if (updaterAtWork) return {};
  if (j.state == "stuck") {
    // Both builds stay until someone sorts them out by hand.
    if (!newInstalled) {
      UpdateJournal::remove(journalPath);
      return {};
    }
    const std::string old = oldBuildOf(j);
    log::line("AutoUpdateService: the old build could not be put back; it is kept at " + old);
    return {Kind::Stuck, "cannot put the old build back; it is kept at " + old};
  }
  // Either the old build is in place (whatever the update made is the new
  // build or a leftover) or the new one has proven itself (the rest is the
  // old build): all that is recorded beside it goes.
  const char* why =
      newInstalled ? "the old build of a finished update" : "left by an interrupted update";
  removeRecorded(j.staged, why);
  removeRecorded(j.backup, why);
  removeRecorded(j.work, "left by an interrupted update");
  UpdateJournal::remove(journalPath);
  return {};
}

bool AutoUpdateService::confirmStarted(const std::string& bundle, const std::string& journalPath) {
  std::optional<UpdateJournal> journal = UpdateJournal::read(journalPath);
  if (!journal || journal->bundle != bundle || journal->state != "trial") return true;
  if (journal->newBuild.empty() || directoryId(bundle) != journal->newBuild) return true;
  // An updater at work watches this start itself.
  if (UpdateLock::held(bundle + ".update-lock")) return false;
  journal->state = "proven";
  if (!journal->write(journalPath)) return true;
  log::line("AutoUpdateService: the new build runs");
  if (madeByUpdater(journal->backup, bundle, ".old."))
    removeRecorded(journal->backup, "the old build of a finished update");
  if (madeByUpdater(journal->staged, bundle, ".new."))
    removeRecorded(journal->staged, "the old build of a finished update");
  UpdateJournal::remove(journalPath);
  return true;
}

}  // namespace sentrel
