// Self-update: reads the release manifest from the update mirror, offers a
// newer build, and installs it by handing over to a small updater script.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/task.h"

namespace sentrel {

// One release announced by the manifest.
struct UpdateInfo {
  std::string version = "?";
  // Platform key -> archive URL; "linux" is the one this program installs.
  std::map<std::string, std::string> artifacts;
  // What the archive of a platform must be, when the manifest says.
  struct Checksum {
    std::string sha256;  // lower-case hex
    std::uint64_t size = 0;
  };
  std::map<std::string, Checksum> checksums;
};

class AutoUpdateService : public ChangeNotifier {
 public:
  struct Timing {
    std::chrono::milliseconds manifestTimeout{10000};
    // Limit for the whole archive download; a new tap starts over.
    std::chrono::milliseconds downloadTimeout{15 * 60 * 1000};
  };

  // Largest archive a manifest may announce.
  static constexpr std::uint64_t kMaxArchiveSize = 512ull << 20;

  // What the platform tells the service; tests replace parts of it.
  struct Environment {
    // The running build's number as text; empty uses the package information.
    std::function<std::string()> buildNumber;
    // Where work directories are made; empty uses the system's temporary directory.
    std::string tempDir;
    // Starts the written updater script and ends the process; empty does it
    // for real. Tests record the hand-over instead of leaving the test run.
    std::function<void(const std::string& script)> handOver;
    // The running executable; empty reads /proc/self/exe.
    std::string executable;
    // The updater's log file; empty is $XDG_STATE_HOME/sentrel/update.log.
    std::string logFile;
    // Why the updater put this build back, as it told the restarted program;
    // none reads (and forgets) SENTREL_UPDATE_FAILED.
    std::optional<std::string> previousFailure;
    // Whether the package manager owns this installation; none looks for the
    // marker the package installs, data/packaged beside the executable.
    std::optional<bool> packaged;
    // The update journal; empty is UpdateJournal::pathFor(installation).
    std::string journal;
    // The running version's text; empty uses the package information.
    std::function<std::string()> version;
    // Where a dismissed notice is remembered; empty is
    // $XDG_STATE_HOME/sentrel/update-dismissed.
    std::string dismissedFile;
  };

  AutoUpdateService();
  explicit AutoUpdateService(Timing timing, Environment environment = {});
  ~AutoUpdateService() override;

  // The newer release found by the last readable manifest, if any.
  const std::optional<UpdateInfo>& availableUpdate() const { return availableUpdate_; }
  bool isChecking() const { return isChecking_; }
  bool isUpdating() const { return isUpdating_; }
  // Downloaded fraction of the archive, 0.0 to 1.0.
  double progress() const { return progress_; }
  // "update failed: <reason>" after the last attempt failed, else empty.
  const std::string& lastFailure() const { return lastFailure_; }
  // Installed by the package manager: a newer release is only reported, as the
  // package manager brings it; update() does nothing.
  bool packaged() const { return packaged_; }
  // A packaged installation's notice of the offered version, until dismissed.
  bool noticeShown() const {
    return packaged_ && availableUpdate_ && availableUpdate_->version != dismissedVersion_;
  }
  // Hides the packaged installation's notice of the offered version; a newer
  // version shows it again. Remembered across starts.
  void dismissNotice();

  // Reads the manifest and updates availableUpdate. Never fails; returns at
  // once when a check is already running. Notifies at its start and end.
  Task<void> check();
  // Downloads the offered Linux archive and hands over to the updater script,
  // ending the process. Returns (with the offer kept) only after a failure, or
  // at once in a packaged installation.
  Task<void> update();

  // What the updater script works on.
  struct UpdaterPaths {
    std::string archive, bundle, executable, workDir, logFile, journal;
    long pid = 0;                // the program that must end first
    int startLimitSeconds = 30;  // for the new build's window
    int settleSeconds = 5;       // it must still run this long after its window
    // The program whose --update-exchange swaps two directories at once;
    // empty is `executable` (the installed launcher).
    std::string exchanger = std::string();
  };
  // The installed updater script, data/updater.sh beside the program.
  static std::string updaterScriptFile();
  // The text of the updater script's copy for these paths: the installed
  // script with its parameters set, each path quoted as one shell word.
  // Fails when the installed script cannot be read.
  static std::string updaterScript(const UpdaterPaths& paths);
  // Called once the window is on screen: tells an updater that started this
  // build (SENTREL_UPDATE_STARTED names a file it waits for) that it runs.
  static void reportStarted();

  // What a start found of an earlier update.
  struct StartReport {
    enum class Kind {
      Nothing,     // no update pending, or its leftovers removed
      OnTrial,     // this build was just installed and has not proven itself yet
      RolledBack,  // the old build is back in place: start it instead of this one
      Stuck,       // the old build could not be put back; `message` says where it is
    };
    Kind kind = Kind::Nothing;
    std::string message;
  };
  // Early at start: counts a start of a build on trial, puts the old build
  // back once a new one has failed twice, and removes what an interrupted
  // update recorded (never anything else), unless an updater is at work.
  // Work directories are only ever removed from `tempDir` (empty: the
  // system's temporary directory), where the update makes them.
  static StartReport beginStart(const std::string& bundle, const std::string& journal,
                                const std::string& tempDir = {});
  // Once a build on trial has drawn and lived its settle time: the old build
  // goes. False when an updater still holds the lock (try again later).
  static bool confirmStarted(const std::string& bundle, const std::string& journal);
  // The text between single quotes that keeps the path one shell word.
  static std::string shellQuoted(const std::string& path);

  // A manifest's build number and, when it is above the local one, its offer.
  // Fails on a body that is not a JSON object or a member of the wrong type.
  struct ManifestReading {
    std::int64_t remote = 0;
    std::optional<UpdateInfo> offer;
  };
  static ManifestReading readManifest(std::string_view body, std::int64_t localBuild);
  // The same for a packaged installation: the versions are compared.
  static ManifestReading readManifest(std::string_view body, const std::string& localVersion);
  // Debian's ordering of version texts: <0, 0 or >0.
  static int compareVersions(const std::string& a, const std::string& b);

 private:
  const net::Headers& _authHeaders();
  Task<std::optional<std::string>> _getArtifactUrl();
  std::string _makeWorkDir() const;
  Task<void> _download(std::string url, UpdateInfo::Checksum expected, std::string archive);
  Task<void> _updateLinux(std::string url, std::optional<UpdateInfo::Checksum> expected);

  std::int64_t _localBuildNumber() const;
  void _setProgress(double value);
  std::string _executable() const;
  std::string _logFile() const;
  std::string _journal(const std::string& bundle) const;
  std::string _dismissedFile() const;
  void _fail(const std::string& reason);

  Timing timing_;
  Environment environment_;
  std::optional<UpdateInfo> availableUpdate_;
  bool isChecking_ = false;
  bool isUpdating_ = false;
  double progress_ = 0.0;
  std::string lastFailure_;
  bool packaged_ = false;
  std::string dismissedVersion_;
  std::optional<net::Headers> authHeaders_;
  net::HttpClient client_;
};

}  // namespace sentrel
