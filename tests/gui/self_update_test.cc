// The self-update end to end: the installed program of this build, in a
// directory whose path holds a single quote, finds the next build on the
// simulated HTTPS mirror, downloads it, hands over to the updater script and
// exits; the script installs the next build in place and starts it.
//
// Both programs run with SENTREL_UPDATE_SELF_TEST, which makes the first
// check install an offered update at once and records each start in a file.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// A private X server for the programs of this test, so that their windows
// never meet those of other GUI tests running at the same time.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) return;
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
    g_subprocess_launcher_take_fd(launcher, fds[1], 3);
    server_ = g_subprocess_launcher_spawn(launcher, nullptr, "Xvfb", "-displayfd", "3", "-screen",
                                          "0", "1280x800x24", "-nolisten", "tcp", nullptr);
    g_object_unref(launcher);
    // The server writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (server_ && poll(&p, 1, 15000) > 0) {
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() {
    if (!server_) return;
    g_subprocess_force_exit(server_);
    g_subprocess_wait(server_, nullptr, nullptr);
    g_object_unref(server_);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& name() const { return name_; }

 private:
  GSubprocess* server_ = nullptr;
  std::string name_;
};

// One run of the installed program, its standard output collected.
struct Program {
  GSubprocess* process = nullptr;
  bool ended = false;
  std::string output;

  ~Program() {
    if (process && !ended) g_subprocess_force_exit(process);
    if (process) g_object_unref(process);
  }
  bool exitedWith(int status) const {
    return g_subprocess_get_if_exited(process) && g_subprocess_get_exit_status(process) == status;
  }
};

class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = test::makeTempDir("sentrel-e2e-");
    install = fs::path(tmp) / "it's installed";
    workParent = fs::path(tmp) / "tmp";
    marker = fs::path(tmp) / "marker.txt";
    fs::create_directories(install);
    fs::create_directories(workParent);
    ASSERT_TRUE(run({"tar", "xzf", SENTREL_RELEASE_ARCHIVE, "-C", install.string()}));

    simulator = std::make_unique<sim::Simulator>();
    mirror = simulator->module<sim::UpdateMirrorSim>();
    // Publish the next build as a release manager would: its archive and the
    // manifest that the manifest script writes for it.
    const std::string release = SENTREL_NEXT_RELEASE_DIR;
    const std::string archive = readJsonText(release + "/release.json", "\"archive\"");
    mirror->copyFile(archive, release + "/" + archive);
    ASSERT_TRUE(run({SENTREL_CMAKE_COMMAND, "-DRELEASE_DIR=" + release,
                     "-DBASE_URL=" + mirror->baseUrl() + sim::UpdateMirrorSim::kChannelPath,
                     "-DOUTPUT=" + mirror->directory() + "/manifest.json", "-P",
                     std::string(SENTREL_SOURCE_DIR) + "/scripts/release-manifest.cmake"}));
    config = (fs::path(tmp) / "config.jsonc").string();
    simulator->writeSettings(config);
    display = std::make_unique<PrivateDisplay>();
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
  }

  void TearDown() override {
    // A program that outlived the test (it should have quit by itself).
    for (const auto& line : linesOf(readFile(marker))) {
      auto at = line.find(" pid=");
      if (at != std::string::npos) kill(std::stoi(line.substr(at + 5)), SIGKILL);
    }
    display.reset();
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

  // Starts the installed program and runs the loop (which serves the mirror)
  // until it ends.
  std::unique_ptr<Program> runInstalled() {
    auto program = std::make_unique<Program>();
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_setenv(launcher, "SENTREL_CONFIG", config.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "SENTREL_UPDATE_SELF_TEST", marker.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "TMPDIR", workParent.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "DISPLAY", display->name().c_str(), TRUE);
    g_subprocess_launcher_set_cwd(launcher, tmp.c_str());
    const std::string exe = (install / "sentrel").string();
    GError* error = nullptr;
    const gchar* argv[] = {exe.c_str(), nullptr};
    program->process = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    if (!program->process) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      program->ended = true;
      return program;
    }
    g_subprocess_communicate_async(
        program->process, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Program*>(data);
          GBytes* out = nullptr;
          g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, nullptr, nullptr);
          if (out) {
            gsize size = 0;
            const auto* bytes = static_cast<const char*>(g_bytes_get_data(out, &size));
            p->output.assign(bytes ? bytes : "", size);
            g_bytes_unref(out);
          }
          g_subprocess_wait_async(
              G_SUBPROCESS(source), nullptr,
              [](GObject*, GAsyncResult*, gpointer d) { static_cast<Program*>(d)->ended = true; },
              p);
        },
        program.get());
    EXPECT_TRUE(test::runLoopUntil([&] { return program->ended; }, 60s))
        << "the program did not end";
    return program;
  }

  std::vector<std::string> markerLines() const { return linesOf(readFile(marker)); }
  bool markerHas(const std::string& line) const {
    for (const auto& l : markerLines())
      if (l == line || l.starts_with(line + " ")) return true;
    return false;
  }

  std::string tmp, config;
  fs::path install, workParent, marker;
  std::unique_ptr<sim::Simulator> simulator;
  sim::UpdateMirrorSim* mirror = nullptr;
  std::unique_ptr<PrivateDisplay> display;
};

const std::string kThis = build_info::kBuildNumber;
const std::string kNext = std::to_string(SENTREL_NEXT_BUILD_NUMBER);

TEST_F(SelfUpdate, InstalledBuildReplacesItselfWithTheNextOne) {
  auto program = runInstalled();
  ASSERT_TRUE(program->ended);
  const auto exitedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(program->exitedWith(0)) << program->output;

  // Its own log: the offer, the paths, and the hand-over as the last line.
  std::vector<std::string> log;
  for (const auto& line : linesOf(program->output))
    if (line.starts_with("AutoUpdateService: ")) log.push_back(line);
  ASSERT_EQ(log.size(), 3u) << program->output;
  EXPECT_EQ(log[0], "AutoUpdateService: update available v" + std::string(build_info::kVersion) +
                        " (build " + kNext + " > " + kThis + ")");
  const std::string exe = (install / "sentrel").string();
  const std::string prefix = "AutoUpdateService: exe=" + exe + " bundle=" + install.string() +
                             " tar=" + workParent.string() + "/sentrel_update_";
  EXPECT_TRUE(log[1].starts_with(prefix)) << log[1];
  EXPECT_TRUE(log[1].ends_with("/update.tar.gz")) << log[1];
  EXPECT_EQ(log[2], "AutoUpdateService: launching updater, exiting...");
  const fs::path work = fs::path(log[1].substr(log[1].find(" tar=") + 5)).parent_path();

  // About 2 s later the next build starts from the same path, finds itself
  // up to date and quits; the work directory is gone.
  ASSERT_TRUE(
      test::runLoopUntil([&] { return markerHas("started build=" + kNext + " exe=" + exe); }, 30s))
      << readFile(marker);
  EXPECT_GE(std::chrono::steady_clock::now() - exitedAt, 1500ms);
  ASSERT_TRUE(
      test::runLoopUntil([&] { return markerHas("quit") && markerLines().size() >= 5; }, 30s))
      << readFile(marker);
  EXPECT_EQ(markerLines(),
            (std::vector<std::string>{markerLines()[0],
                                      "checked offer=" + std::string(build_info::kVersion),
                                      markerLines()[2], "checked offer=none", "quit"}));
  EXPECT_TRUE(markerLines()[0].starts_with("started build=" + kThis + " exe=" + exe + " pid="));
  EXPECT_TRUE(test::runLoopUntil([&] { return !fs::exists(work); }, 10s)) << work;
  EXPECT_TRUE(fs::is_empty(workParent));
}

TEST_F(SelfUpdate, DropHalfwayKeepsTheOldBuildAndTheOffer) {
  const std::string libraryBefore = readFile(install / "lib" / "libsentrel_app.so");
  mirror->setDropHalfway(true);
  auto program = runInstalled();
  ASSERT_TRUE(program->ended);
  EXPECT_TRUE(program->exitedWith(0)) << program->output;
  EXPECT_NE(program->output.find("AutoUpdateService: update failed: "), std::string::npos)
      << program->output;
  EXPECT_EQ(program->output.find("launching updater"), std::string::npos) << program->output;
  EXPECT_EQ(mirror->drops(), 1);

  const std::string offer = "offer=" + std::string(build_info::kVersion);
  ASSERT_EQ(markerLines().size(), 4u) << readFile(marker);
  EXPECT_EQ(markerLines()[1], "checked " + offer);
  EXPECT_EQ(markerLines()[2], "update failed updating=0 " + offer);
  EXPECT_EQ(markerLines()[3], "quit");
  // Nothing starts later, and the installation is the old build.
  test::runLoopFor(3s);
  EXPECT_EQ(markerLines().size(), 4u) << readFile(marker);
  EXPECT_TRUE(readFile(install / "lib" / "libsentrel_app.so") == libraryBefore);
}

}  // namespace
}  // namespace sentrel

#endif
