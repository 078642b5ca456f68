// The update's download and hand-over: the archive fetched and checked as it
// arrives, the installation checked, and the updater script started to swap
// the builds once the program has quit.
#include <dlfcn.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/screen_awake.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/timer.h"
#include "services/auto_update_service.h"
#include "services/auto_update_support.h"
#include "services/update_journal.h"
#include "settings/app_settings.h"

namespace sentrel {
namespace {

using namespace updating;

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

std::string AutoUpdateService::_makeWorkDir() const {
  const std::string parent =
      environment_.tempDir.empty() ? std::string(g_get_tmp_dir()) : environment_.tempDir;
  // A new directory per attempt; the platform fills in the unique suffix.
  std::string workDir = parent + "/sentrel_update_XXXXXX";
  if (!g_mkdtemp_full(workDir.data(), 0700))
    throw std::runtime_error(std::string("Cannot create the work directory: ") + g_strerror(errno));
  return workDir;
}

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

}  // namespace sentrel
