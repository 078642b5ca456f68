// The self-update end to end: the installed program of this build, in a
// directory whose path holds spaces and quotes, finds the next build on the
// simulated HTTPS mirror, downloads it, hands over to the updater script and
// exits; the updater stages the next build beside the installation, swaps it
// in and keeps it once its window is up, or puts the old build back.
//
// The programs run with SENTREL_UPDATE_SELF_TEST and the test-only library
// that the test adds to the installation, which makes the first check install an offered update at
// once and records each start in a file. They never quit by themselves.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sentrel/build_info.h"
#include "simulator.h"
#include "test_support.h"
#include "update_mirror_sim.h"

#if defined(SENTREL_RELEASE_ARCHIVE) && defined(SENTREL_NEXT_RELEASE_DIR)

namespace sentrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The longest wait for a step of the program in its own process: a limit for
// a hang, never a measure of speed.
constexpr auto kChain = 90s;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

bool run(const std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  gchar* errors = nullptr;
  const bool ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               nullptr, &errors, &status, nullptr) &&
                  g_spawn_check_wait_status(status, nullptr);
  if (!ok) ADD_FAILURE() << args[0] << " failed: " << (errors ? errors : "");
  g_free(errors);
  return ok;
}

// Every file and directory under `root` with its bytes and mode.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const auto mode = std::to_string(static_cast<int>(e.symlink_status().permissions()));
    out[fs::relative(e.path(), root).string()] =
        mode + (e.is_directory() ? " <dir>" : " " + readFile(e.path()));
  }
  return out;
}

bool running(int pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(") ");
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// Makes a directory unwritable even for root (immutable), or undoes it.
bool lockDir(const fs::path& dir, bool lock) {
  if (geteuid() != 0) {
    fs::permissions(dir,
                    lock ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  const gchar* argv[] = {"chattr", lock ? "+i" : "-i", dir.c_str(), nullptr};
  gint status = 0;
  return g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
         g_spawn_check_wait_status(status, nullptr);
}

const std::string kThis = build_info::kBuildNumber;
const std::string kNext = std::to_string(SENTREL_NEXT_BUILD_NUMBER);
const std::string kOffer = "offer=" + std::string(build_info::kVersion);

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = test::makeTempDir("sentrel-e2e-");
    prefix = fs::path(tmp) / "opt it's \"here\" now";
    install = prefix / "sentrel";
    workParent = fs::path(tmp) / "tmp";
    marker = fs::path(tmp) / "marker.txt";
    updateLog = fs::path(tmp) / "state" / "sentrel" / "update.log";
    fs::create_directories(install);
    fs::create_directories(workParent);
    fs::create_directories(fs::path(tmp) / "bin");
    ASSERT_TRUE(run({"tar", "xzf", SENTREL_RELEASE_ARCHIVE, "-C", install.string()}));
    // The scripted run is never in a release: the test adds it.
    fs::copy_file(SENTREL_BUILD_DIR "/lib/libsentrel_update_self_test.so",
                  install / "lib" / "libsentrel_update_self_test.so");
    installed = treeOf(install);

    simulator = std::make_unique<sim::Simulator>();
    mirror = simulator->module<sim::UpdateMirrorSim>();
    const std::string release = SENTREL_NEXT_RELEASE_DIR;
    archiveName = readJsonText(release + "/release.json", "\"archive\"");
    nextArchive = release + "/" + archiveName;
    config = (fs::path(tmp) / "config.jsonc").string();
    simulator->writeSettings(config);
    display = std::make_unique<test::PrivateServer>(std::vector<std::string>{
        "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    ASSERT_FALSE(display->address().empty()) << "Xvfb did not start";
    bus = std::make_unique<test::PrivateServer>(std::vector<std::string>{
        "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"});
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
  }

  void TearDown() override {
    for (const auto& line : markerLines()) {
      auto at = line.find(" pid=");
      if (at != std::string::npos) kill(std::stoi(line.substr(at + 5)), SIGKILL);
    }
    program.reset();
    lockDir(prefix, false);
    display.reset();
    bus.reset();
    simulator.reset();
    test::removeTree(tmp);
  }

  // The value after `key` in a small JSON file, without its quotes.
  static std::string readJsonText(const std::string& path, const std::string& key) {
    const std::string text = readFile(path);
    auto at = text.find(key);
    if (at == std::string::npos) return "";
    auto open = text.find('"', text.find(':', at));
    return text.substr(open + 1, text.find('"', open + 1) - open - 1);
  }

  // Publishes an archive of the next build as a release manager would: the
  // file and the manifest that the manifest script writes for it.
  void publish(const std::string& archive, std::function<void(sim::Json&)> edit = {}) {
    const fs::path release = fs::path(tmp) / "release";
    fs::create_directories(release);
    fs::copy_file(archive, release / archiveName, fs::copy_options::overwrite_existing);
    std::ofstream(release / "release.json")
        << "{\"version\": \"" << build_info::kVersion << "\", \"buildNumber\": " << kNext
        << ", \"archive\": \"" << archiveName << "\", \"testBuild\": true}\n";
    mirror->copyFile(archiveName, (release / archiveName).string());
    const std::string manifest = mirror->directory() + "/manifest.json";
    ASSERT_TRUE(run({SENTREL_CMAKE_COMMAND, "-DRELEASE_DIR=" + release.string(),
                     "-DBASE_URL=" + mirror->baseUrl() + sim::UpdateMirrorSim::kChannelPath,
                     "-DOUTPUT=" + manifest, "-DTEST_MIRROR=ON", "-P",
                     std::string(SENTREL_SOURCE_DIR) + "/scripts/release-manifest.cmake"}));
    if (edit) {
      sim::Json json = sim::Json::parse(readFile(manifest));
      edit(json);
      mirror->setManifest(json);
    }
  }

  // The next build unpacked, changed by `change`, and packed again.
  std::string repackedNext(const std::function<void(const fs::path&)>& change) {
    const fs::path dir = fs::path(tmp) / "repack";
    fs::create_directories(dir);
    EXPECT_TRUE(run({"tar", "xzf", nextArchive, "-C", dir.string()}));
    change(dir);
    std::vector<std::string> pack = {"tar", "czf", tmp + "/repacked.tar.gz", "-C", dir.string()};
    for (const auto& e : fs::directory_iterator(dir)) pack.push_back(e.path().filename());
    EXPECT_TRUE(run(pack));
    return tmp + "/repacked.tar.gz";
  }

  // Starts the installed program; it runs until the test ends it.
  void start(const std::string& path = "") {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_MERGE);
    g_subprocess_launcher_set_stdout_file_path(launcher, (tmp + "/output.txt").c_str());
    g_subprocess_launcher_setenv(launcher, "SENTREL_CONFIG", config.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "SENTREL_UPDATE_SELF_TEST", marker.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "TMPDIR", workParent.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "XDG_STATE_HOME", (tmp + "/state").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "DISPLAY", (":" + display->address()).c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(),
                                 TRUE);
    const std::string searchPath =
        (fs::path(tmp) / "bin").string() + ":" + (path.empty() ? g_getenv("PATH") : path);
    g_subprocess_launcher_setenv(launcher, "PATH", searchPath.c_str(), TRUE);
    g_subprocess_launcher_set_cwd(launcher, tmp.c_str());
    const std::string exe = (install / "sentrel").string();
    const gchar* argv[] = {exe.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    ASSERT_TRUE(process) << error->message;
    program.reset(process);
  }

  std::vector<std::string> markerLines() const { return linesOf(readFile(marker)); }
  // Waits for a marker line that starts with `line`. A whole hand-over is
  // two or three starts of the program, a download and an unpacking: under
  // the sanitizers on a shared machine that can take over half a minute.
  bool waitFor(const std::string& line, std::chrono::milliseconds limit = kChain) {
    return test::runLoopUntil(
        [&] {
          for (const auto& l : markerLines())
            if (l.starts_with(line)) return true;
          return false;
        },
        limit);
  }
  // The process id of the last program that started.
  int lastPid() const {
    int pid = 0;
    for (const auto& line : markerLines())
      if (auto at = line.find(" pid="); at != std::string::npos)
        pid = std::stoi(line.substr(at + 5));
    return pid;
  }
  std::vector<std::string> programLog() const {
    std::vector<std::string> out;
    for (const auto& line : linesOf(readFile(tmp + "/output.txt")))
      if (line.starts_with("AutoUpdateService: ")) out.push_back(line);
    return out;
  }

  // The update failed for `reason`: the old build is installed as it was,
  // runs (restarted by the updater when it had handed over) and shows why.
  void expectOldBuildRunning(const std::string& reason, bool handedOver) {
    const std::string shown = "update failed: " + reason;
    if (handedOver) {
      ASSERT_TRUE(waitFor("shows " + shown)) << readFile(marker) << readFile(updateLog);
      const auto lines = markerLines();
      size_t at = 0;
      while (!lines[at].starts_with("shows ")) ++at;
      ASSERT_EQ(at, 3u) << readFile(marker);
      EXPECT_TRUE(lines[2].starts_with("started build=" + kThis + " ")) << lines[2];
      // Restarted, it offers the update again but does not install it by itself.
      EXPECT_TRUE(waitFor("checked " + kOffer)) << readFile(marker);
      EXPECT_TRUE(readFile(tmp + "/output.txt").find("launching updater") != std::string::npos);
    } else {
      ASSERT_TRUE(waitFor("update failed updating=0 " + kOffer + " shows " + shown))
          << readFile(marker) << readFile(tmp + "/output.txt");
      EXPECT_NE(readFile(tmp + "/output.txt").find("AutoUpdateService: update failed: "),
                std::string::npos);
      EXPECT_EQ(readFile(tmp + "/output.txt").find("launching updater"), std::string::npos);
      EXPECT_EQ(markerLines().size(), 3u) << readFile(marker);
    }
    EXPECT_TRUE(running(lastPid())) << "no program runs";
    EXPECT_TRUE(treeOf(install) == installed) << "the installed build changed";
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(prefix)) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"sentrel"});
    EXPECT_TRUE(test::runLoopUntil([&] { return fs::is_empty(workParent); }, kChain));
    EXPECT_NE(readFile(updateLog).find(": " + shown), std::string::npos) << readFile(updateLog);
  }

  struct Unref {
    void operator()(GSubprocess* p) const {
      g_subprocess_force_exit(p);
      g_object_unref(p);
    }
  };

  std::string tmp, config, archiveName, nextArchive;
  fs::path prefix, install, workParent, marker, updateLog;
  std::map<std::string, std::string> installed;
  std::unique_ptr<sim::Simulator> simulator;
  sim::UpdateMirrorSim* mirror = nullptr;
  std::unique_ptr<test::PrivateServer> display, bus;
  std::unique_ptr<GSubprocess, Unref> program;
};

TEST_F(SelfUpdate, InstalledBuildReplacesItselfWithTheNextOne) {
  publish(nextArchive);
  start();
  ASSERT_TRUE(waitFor("started build=" + kNext)) << readFile(marker) << readFile(updateLog);
  ASSERT_TRUE(waitFor("checked offer=none")) << readFile(marker);
  const int pid = lastPid();

  // The old program's log: the offer, the paths, and the hand-over as the last line.
  const auto log = programLog();
  ASSERT_EQ(log.size(), 3u) << readFile(tmp + "/output.txt");
  EXPECT_EQ(log[0], "AutoUpdateService: update available v" + std::string(build_info::kVersion) +
                        " (build " + kNext + " > " + kThis + ")");
  const std::string exe = (install / "sentrel").string();
  EXPECT_TRUE(log[1].starts_with("AutoUpdateService: exe=" + exe + " bundle=" + install.string() +
                                 " tar=" + workParent.string() + "/sentrel_update_"))
      << log[1];
  EXPECT_EQ(log[2], "AutoUpdateService: launching updater, exiting...");
  ASSERT_TRUE(g_subprocess_wait(program.get(), nullptr, nullptr));
  EXPECT_TRUE(g_subprocess_get_if_exited(program.get()) &&
              g_subprocess_get_exit_status(program.get()) == 0);

  const auto lines = markerLines();
  ASSERT_EQ(lines.size(), 4u) << readFile(marker);
  EXPECT_TRUE(lines[0].starts_with("started build=" + kThis + " exe=" + exe + " pid="));
  EXPECT_EQ(lines[1], "checked " + kOffer);
  EXPECT_TRUE(lines[2].starts_with("started build=" + kNext + " exe=" + exe + " pid="));

  // The next build, byte for byte, and nothing else left over once it runs.
  const fs::path next = fs::path(tmp) / "next";
  fs::create_directories(next);
  ASSERT_TRUE(run({"tar", "xzf", nextArchive, "-C", next.string()}));
  EXPECT_TRUE(test::runLoopUntil([&] { return fs::is_empty(workParent); }, kChain));
  EXPECT_TRUE(test::runLoopUntil(
      [&] { return std::distance(fs::directory_iterator(prefix), {}) == 1; }, kChain));
  EXPECT_TRUE(treeOf(install) == treeOf(next)) << "the installation is not the next build";
  EXPECT_TRUE(running(pid));
  const std::string updaterLog = readFile(updateLog);
  for (const char* step :
       {": unpacking ", ": the new build is complete\n", ": swapped in ", ": the new build runs\n",
        ": removed the old build\n", ": removed the work directory\n"})
    EXPECT_NE(updaterLog.find(step), std::string::npos) << step << "\n" << updaterLog;
}

// What a release installs cannot be made to update itself without a tap,
// whatever its environment says.
TEST_F(SelfUpdate, AReleaseCarriesNoSelfTestRun) {
  fs::remove(install / "lib" / "libsentrel_update_self_test.so");
  publish(nextArchive);
  start();
  ASSERT_TRUE(test::runLoopUntil(
      [&] {
        return readFile(tmp + "/output.txt").find("AutoUpdateService: update available v") !=
               std::string::npos;
      },
      kChain))
      << readFile(tmp + "/output.txt");
  EXPECT_FALSE(fs::exists(marker)) << readFile(marker);
  EXPECT_EQ(readFile(tmp + "/output.txt").find("launching updater"), std::string::npos);
  EXPECT_TRUE(running(g_ascii_strtoll(g_subprocess_get_identifier(program.get()), nullptr, 10)));
  gchar* listing = nullptr;
  const gchar* argv[] = {"tar", "tzf", SENTREL_RELEASE_ARCHIVE, nullptr};
  ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, &listing, nullptr, nullptr, nullptr));
  EXPECT_EQ(std::string(listing).find("self_test"), std::string::npos) << listing;
  g_free(listing);
}

// The manifest script publishes a build made with the tests only to a test mirror.
TEST(ReleaseManifest, RefusesATestBuildOutsideATestMirror) {
  const fs::path dir = test::makeTempDir();
  std::ofstream(dir / "release.json")
      << R"({"version": "1.0.0", "buildNumber": 7, "archive": "a.tar.gz", "testBuild": true})";
  std::ofstream(dir / "a.tar.gz") << "archive";
  for (bool testMirror : {false, true}) {
    SCOPED_TRACE(testMirror ? "test mirror" : "real mirror");
    std::vector<const gchar*> argv = {
        SENTREL_CMAKE_COMMAND, "-DRELEASE_DIR=", "-DBASE_URL=https://mirror.example.net/stable"};
    const std::string releaseDir = "-DRELEASE_DIR=" + dir.string();
    argv[1] = releaseDir.c_str();
    if (testMirror) argv.push_back("-DTEST_MIRROR=ON");
    const std::string script = std::string(SENTREL_SOURCE_DIR) + "/scripts/release-manifest.cmake";
    argv.push_back("-P");
    argv.push_back(script.c_str());
    argv.push_back(nullptr);
    gchar* errors = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr,
                             G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr, &errors,
                             &status, nullptr));
    const bool ok = g_spawn_check_wait_status(status, nullptr);
    EXPECT_EQ(ok, testMirror) << errors;
    EXPECT_EQ(std::string(errors).find("holds a build made with") != std::string::npos, !testMirror)
        << errors;
    EXPECT_EQ(fs::exists(dir / "manifest.json"), testMirror);
    g_free(errors);
  }
  test::removeTree(dir.string());
}

TEST_F(SelfUpdate, FailuresBeforeTheHandOverKeepTheOldBuildRunning) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reason;  // start of what the program shows
  };
  const std::vector<Case> cases = {
      {"redirect to plain HTTP",
       [&] {
         publish(nextArchive);
         mirror->setRedirect(archiveName, simulator->baseUrl() + "/plain/" + archiveName);
       },
       "HTTP 302 redirect to 127.0.0.1 refused"},
      {"checksum mismatch",
       [&] {
         publish(nextArchive,
                 [](sim::Json& m) { m["checksums"]["linux"]["sha256"] = std::string(64, 'e'); });
       },
       "checksum mismatch"},
      {"manifest without checksum",
       [&] { publish(nextArchive, [](sim::Json& m) { m.erase("checksums"); }); },
       "the manifest has no checksum"},
      {"unwritable installation",
       [&] {
         publish(nextArchive);
         if (!lockDir(prefix, true)) GTEST_SKIP() << "cannot make a directory unwritable";
       },
       prefix.string() + " is not writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    if (IsSkipped()) return;
    start();
    ASSERT_TRUE(waitFor("update failed ")) << readFile(marker);
    const std::string line = markerLines().back();
    const std::string shown = line.substr(line.find(" shows update failed: ") + 22);
    EXPECT_TRUE(shown.starts_with(c.reason)) << line;
    expectOldBuildRunning(shown, false);
    // Ready for the next case.
    if (lastPid() > 0) kill(lastPid(), SIGKILL);
    program.reset();
    lockDir(prefix, false);
    mirror->setRedirect(archiveName, "");
    fs::remove(marker);
    fs::remove(updateLog);
  }
}

TEST_F(SelfUpdate, UpdaterFailuresPutTheOldBuildBack) {
  gchar* tarPath = g_find_program_in_path("tar");
  const std::string realTar = tarPath ? tarPath : "";
  g_free(tarPath);
  struct Case {
    const char* name;
    std::function<std::string()> archive;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"archive without lib/",
       [&] { return repackedNext([](const fs::path& d) { fs::remove_all(d / "lib"); }); },
       "the archive has no lib/"},
      {"new build that exits at start",
       [&] {
         return repackedNext([](const fs::path& d) {
           fs::remove(d / "sentrel");
           std::ofstream(d / "sentrel") << "#!/bin/sh\nexit 3\n";
           fs::permissions(d / "sentrel", fs::perms::owner_all);
         });
       },
       "the new build did not start"},
      {"tar that fails half way",
       [&] {
         // Unpacks the program only, then fails as under a file-size limit.
         std::ofstream(fs::path(tmp) / "bin" / "tar")
             << "#!/bin/sh\n'" << realTar << "' \"$@\" sentrel\nexit 2\n";
         fs::permissions(fs::path(tmp) / "bin" / "tar", fs::perms::owner_all);
         return nextArchive;
       },
       "unpacking failed (tar status 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.archive());
    start();
    expectOldBuildRunning(c.reason, true);
    // Ready for the next case.
    if (lastPid() > 0) kill(lastPid(), SIGKILL);
    program.reset();
    fs::remove(fs::path(tmp) / "bin" / "tar");
    fs::remove_all(fs::path(tmp) / "repack");
    fs::remove(marker);
    fs::remove(updateLog);
  }
}

}  // namespace
}  // namespace sentrel

#endif
