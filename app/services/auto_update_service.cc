#include "services/auto_update_service.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/package_info.h"
#include "platform/screen_awake.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/timer.h"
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
// standard stream connected, so it outlives this process undisturbed.
void startDetached(const std::string& path) {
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
  const bool started = g_spawn_async(
      nullptr, argv.data(), env, flags, [](gpointer) { setsid(); }, nullptr, nullptr, &error);
  g_strfreev(env);
  if (!started) throw std::runtime_error(gErrorText(error, "Cannot start the updater"));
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
  notifyListeners();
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
  notifyListeners();
  try {
    co_await _updateLinux(*url, expected);
  } catch (const std::exception& e) {
    _fail(e.what());
  }
  isUpdating_ = false;
  notifyListeners();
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
  progress_ = std::clamp(value, 0.0, 1.0);
  notifyListeners();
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

  const std::string workDir = _makeWorkDir();
  // Nothing of a failed attempt stays behind in the (often RAM-backed) temporary directory.
  struct RemoveUnlessKept {
    std::string dir;
    bool keep = false;
    ~RemoveUnlessKept() {
      std::error_code ec;
      if (!keep) std::filesystem::remove_all(dir, ec);
    }
  } cleanup{workDir};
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
  startDetached(script);
  cleanup.keep = true;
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

std::string AutoUpdateService::updaterScript(const UpdaterPaths& p) {
  std::string out =
      "#!/bin/bash\n"
      "# Installs a downloaded build beside the running one and exchanges the two\n"
      "# directories in one step, so that a complete build is always in place;\n"
      "# puts the old build back when the new one does not start.\n";
  const std::string exchanger = p.exchanger.empty() ? p.executable : p.exchanger;
  const std::pair<const char*, const std::string*> paths[] = {
      {"archive", &p.archive},   {"bundle", &p.bundle}, {"executable", &p.executable},
      {"exchanger", &exchanger}, {"work", &p.workDir},  {"log", &p.logFile}};
  for (const auto& [name, path] : paths)
    out += std::string(name) + "='" + shellQuoted(*path) + "'\n";
  out += "pid=" + std::to_string(p.pid) + "\n";
  out += "limit=" + std::to_string(p.startLimitSeconds) + "\n";
  out += "settle=" + std::to_string(p.settleSeconds) + "\n";
  return out + R"SH(unset SENTREL_UPDATE_FAILED SENTREL_UPDATE_STARTED
say() { printf '%s updater[%s]: %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$$" "$*" >>"$log" 2>/dev/null; }
alive() { local s; s=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null) && [ -n "$s" ] && [ "${s%% *}" != Z ]; }
# Held while this runs: a start by hand meanwhile is ignored, a second updater gives way.
lock="$bundle.update-lock"
exec 9>"$lock" || exit 1
if ! flock -n 9; then say "another update is at work"; exit 1; fi
staged=
trap 'rm -rf -- "$work"; say "removed the work directory"; rm -f -- "$lock"' EXIT
# Started with the lock closed: the programs must not keep the update going.
launch() { nohup "$executable" >/dev/null 2>&1 9>&- & }
# Before the exchange the installation is untouched: start it again and say why.
give_up() {
  say "update failed: $1"
  if [ -n "$staged" ]; then rm -rf -- "$staged"; fi
  say "starting the old build again"
  SENTREL_UPDATE_FAILED="$1" launch
  exit 1
}
say "waiting for the program (pid $pid) to end"
for _ in $(seq 300); do alive "$pid" || break; sleep 0.1; done
if alive "$pid"; then say "update failed: the program did not end"; exit 1; fi
staged=$(mktemp -d -- "$bundle.new.XXXXXX") || give_up "cannot create a directory beside $bundle"
chmod --reference="$bundle" -- "$staged"
say "unpacking $archive into $staged"
# Owners and modes from the archive are not taken: a set-user-id file or a
# device node in a release means nothing here.
tar xzf "$archive" -C "$staged" --no-same-owner --no-same-permissions 2>>"$log"
status=$?
[ "$status" -eq 0 ] || give_up "unpacking failed (tar status $status)"
[ -f "$staged/sentrel" ] && [ -x "$staged/sentrel" ] || give_up "the archive has no sentrel program"
[ -d "$staged/lib" ] || give_up "the archive has no lib/"
[ -d "$staged/data" ] || give_up "the archive has no data/"
say "the new build is complete"
# On disk before it replaces anything: a power cut must not leave half a build.
sync -f -- "$staged" || give_up "cannot write the new build to disk"
say "synced the new build"
"$exchanger" --update-exchange "$staged" "$bundle" 2>>"$log" ||
  give_up "cannot exchange the new build with $bundle"
backup="$bundle.old.${staged##*.}"
mv -T -- "$staged" "$backup"
# The installed launcher moved with the old build.
[ "$exchanger" = "$executable" ] && exchanger="$backup/sentrel"
say "swapped in the new build, the old one kept as $backup"
SENTREL_UPDATE_STARTED="$work/started" launch
new=$!
say "started the new build (pid $new), waiting up to $limit s for its window"
outcome="no window after $limit s"
for _ in $(seq $((limit * 10))); do
  if [ -e "$work/started" ]; then outcome=started; break; fi
  if ! alive "$new"; then
    [ -e "$work/started" ] && outcome=started || outcome="it exited at start"
    break
  fi
  sleep 0.1
done
if [ "$outcome" = started ]; then
  # A build that draws once and then falls over is no better.
  sleep "$settle"
  alive "$new" || outcome="it ended $settle s after its window"
fi
if [ "$outcome" = started ]; then
  say "the new build runs"
  sync -f -- "$bundle"
  say "synced before removing the old build"
  rm -rf -- "$backup"
  say "removed the old build"
  exit 0
fi
say "update failed: the new build did not start ($outcome)"
if alive "$new"; then kill "$new"; sleep 1; kill -9 "$new" 2>/dev/null; fi
failed="$bundle.failed.${staged##*.}"
[ "$exchanger" = "$backup/sentrel" ] && exchanger="$failed/sentrel"
if mv -T -- "$backup" "$failed" && "$exchanger" --update-exchange "$failed" "$bundle" 2>>"$log"; then
  say "put the old build back"
  rm -rf -- "$failed"
else
  say "cannot put the old build back: it is kept as $failed"
fi
say "starting the old build again"
SENTREL_UPDATE_FAILED="the new build did not start" launch
exit 1
)SH";
}

void AutoUpdateService::finishInterruptedUpdate(const std::string& bundle,
                                                const std::string& tempDir) {
  // An updater at work holds the lock: what it left is still in use.
  const std::string lock = bundle + ".update-lock";
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    if (held) return;
  }
  // The installation itself is whole at every step (the exchange is one
  // rename); an interrupted update leaves only these beside it.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path installed(bundle);
  const std::string name = installed.filename().string();
  for (const auto& entry : fs::directory_iterator(installed.parent_path(), ec)) {
    const std::string other = entry.path().filename().string();
    for (const char* kind : {".new.", ".old.", ".failed."})
      if (other.starts_with(name + kind) && other.size() == name.size() + strlen(kind) + 6 &&
          entry.is_directory(ec) && !entry.is_symlink(ec)) {
        log::line("AutoUpdateService: removing " + entry.path().string() +
                  ", left by an interrupted update");
        fs::remove_all(entry.path(), ec);
      }
  }
  fs::remove(lock, ec);
  // Work directories of updaters that are gone.
  for (const auto& entry : fs::directory_iterator(tempDir, ec)) {
    struct stat st {};
    const std::string path = entry.path().string();
    if (entry.path().filename().string().starts_with("sentrel_update_") &&
        lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
      fs::remove_all(entry.path(), ec);
  }
}

}  // namespace sentrel
