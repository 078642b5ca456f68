// Starting on trial after an update: the journal says what the updater did;
// a build that does not confirm its start in time is rolled back.
#include <fcntl.h>
#include <glib.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "sentrel/engine/log.h"
#include "services/auto_update_service.h"
#include "services/auto_update_support.h"
#include "services/update_journal.h"

namespace sentrel {
namespace {

using namespace updating;

bool startReported = false;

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
