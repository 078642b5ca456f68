// AutoUpdateService against the simulated HTTPS mirror: the manifest check,
// the streamed download and every failure before the hand-over.
#include "services/auto_update_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "settings/app_settings.h"
#include "simulator.h"
#include "test_support.h"
#include "update_mirror_sim.h"

namespace sentrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sim::Json;

// Runs the task to its end; a hang fails the test instead of blocking it.
bool finish(Task<void> task, std::chrono::milliseconds limit = 10s) {
  auto done = std::make_shared<bool>(false);
  auto wrap = [](std::shared_ptr<bool> d, Task<void> t) -> Task<void> {
    co_await std::move(t);
    *d = true;
  };
  spawn(wrap(done, std::move(task)));
  return test::runLoopUntil([&] { return *done; }, limit);
}

std::string basic(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  std::string out = std::string("Basic ") + encoded;
  g_free(encoded);
  return out;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that compress badly, so that an archive spans many chunks.
std::string noise(size_t size) {
  std::string out(size, '\0');
  guint32 x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string gzipped(const std::string& dir, const std::string& bytes) {
  const fs::path file = fs::path(dir) / "payload";
  std::ofstream(file, std::ios::binary) << bytes;
  const gchar* argv[] = {"gzip", "-n", "-f", file.c_str(), nullptr};
  gint status = 0;
  EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
              g_spawn_check_wait_status(status, nullptr));
  const std::string out = readFile(file.string() + ".gz");
  fs::remove(file.string() + ".gz");
  return out;
}

class AutoUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator = std::make_unique<sim::Simulator>();
    mirror = simulator->module<sim::UpdateMirrorSim>();
    ASSERT_NE(mirror, nullptr);
    useMirror(mirror->baseUrl());
    net::setExtraCaFile(mirror->caFile());
    tmp = test::makeTempDir();
  }
  void TearDown() override {
    EXPECT_EQ(handedOver.size(), expectedHandOvers);
    service.reset();
    simulator.reset();
    test::removeTree(tmp);
  }

  void useMirror(const std::string& url, std::string password = "") {
    AppSettings s;
    s.updateMirrorUrl = url;
    s.updateUser = simulator->credentials().updateUser;
    s.updatePassword = password.empty() ? simulator->credentials().updatePassword : password;
    setAppSettings(s);
  }

  // Never the real hand-over: it would end the test run and start the updater.
  AutoUpdateService::Environment environment(std::string local, std::string tempDir) {
    AutoUpdateService::Environment env;
    env.buildNumber = [local] { return local; };
    env.tempDir = std::move(tempDir);
    env.handOver = [this](const std::string& script) { handedOver.push_back(script); };
    return env;
  }

  // A service that believes it runs build `local`, counting its notifications.
  AutoUpdateService& makeService(std::string local = "41", AutoUpdateService::Timing timing = {}) {
    service = std::make_unique<AutoUpdateService>(timing, environment(local, tmp));
    notifications = 0;
    progressSeen.clear();
    service->addListener([this] {
      ++notifications;
      if (service->isUpdating()) progressSeen.push_back(service->progress());
    });
    return *service;
  }

  // Offers build 42 whose Linux archive is `archiveUrl` and runs a check.
  void offer(const std::string& archiveUrl) {
    mirror->setManifest(
        Json{{"version", "2.0.0"}, {"buildNumber", 42}, {"artifacts", {{"linux", archiveUrl}}}});
    ASSERT_TRUE(finish(service->check()));
    ASSERT_TRUE(service->availableUpdate());
  }

  std::vector<fs::path> workDirs() const {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().starts_with("sentrel_update_")) dirs.push_back(e.path());
    return dirs;
  }

  int archiveRequests() const {
    int n = 0;
    for (const auto& r : mirror->requests())
      if (r.path.ends_with(".tar.gz")) ++n;
    return n;
  }

  std::unique_ptr<sim::Simulator> simulator;
  sim::UpdateMirrorSim* mirror = nullptr;
  std::unique_ptr<AutoUpdateService> service;
  std::string tmp;
  int notifications = 0;
  std::vector<double> progressSeen;
  std::vector<std::string> handedOver;  // scripts the service would have started
  size_t expectedHandOvers = 0;
};

// --- check ---------------------------------------------------------------------------

TEST_F(AutoUpdate, CheckReadsTheManifest) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string local;
    bool offeredBefore;                  // an earlier check left build 99 "0.9" on offer
    std::optional<std::string> offered;  // version on offer afterwards
    std::string line;                    // the one line logged
  };
  const std::string failed = "AutoUpdateService: check failed: ";
  const std::vector<Case> cases = {
      {"newer", R"({"version":"2.0.0","buildNumber":42,"channel":"stable"})", "41", false, "2.0.0",
       "AutoUpdateService: update available v2.0.0 (build 42 > 41)"},
      {"equal clears the offer", R"({"version":"2.0.0","buildNumber":41})", "41", true,
       std::nullopt, "AutoUpdateService: up to date (build 41, remote 41)"},
      {"older", R"({"version":"1.0.0","buildNumber":7})", "41", true, std::nullopt,
       "AutoUpdateService: up to date (build 41, remote 7)"},
      {"no buildNumber", R"({"version":"9.9.9"})", "41", false, std::nullopt,
       "AutoUpdateService: up to date (build 41, remote 0)"},
      {"null buildNumber", R"({"version":"9.9.9","buildNumber":null})", "0", false, std::nullopt,
       "AutoUpdateService: up to date (build 0, remote 0)"},
      {"local not decimal", R"({"version":"1.0.1","buildNumber":1})", "41-rc", false, "1.0.1",
       "AutoUpdateService: update available v1.0.1 (build 1 > 0)"},
      {"local empty", R"({"version":"1.0.1","buildNumber":1})", "", false, "1.0.1",
       "AutoUpdateService: update available v1.0.1 (build 1 > 0)"},
      {"no version", R"({"buildNumber":42,"version":null})", "41", false, "?",
       "AutoUpdateService: update available v? (build 42 > 41)"},
      {"buildNumber as string", R"({"version":"2.0.0","buildNumber":"42"})", "41", true, "0.9",
       failed + "'buildNumber' must be an integer or null, got string"},
      {"buildNumber as real", R"({"version":"2.0.0","buildNumber":42.5})", "41", true, "0.9",
       failed + "'buildNumber' must be an integer or null, got 42.5"},
      {"version as number", R"({"version":2,"buildNumber":42})", "41", true, "0.9",
       failed + "'version' must be a string or null, got 2"},
      {"channel not text, newer", R"({"version":"2.0.0","buildNumber":42,"channel":5})", "41", true,
       "0.9", failed + "'channel' must be a string or null, got 5"},
      {"channel not text, older", R"({"version":"1.0.0","buildNumber":40,"channel":5})", "41", true,
       std::nullopt, "AutoUpdateService: up to date (build 41, remote 40)"},
      {"artifacts not an object", R"({"buildNumber":42,"artifacts":["x"]})", "41", true, "0.9",
       failed + "'artifacts' must be an object or null, got array"},
      {"not JSON", "<html>busy</html>", "41", true, "0.9",
       failed + "Invalid JSON (syntax error at byte 1)"},
      {"not an object", "[42]", "41", true, "0.9", failed + "The manifest is not a JSON object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& svc = makeService(c.local);
    if (c.offeredBefore) {
      mirror->setManifest(Json{{"version", "0.9"}, {"buildNumber", 99}});
      ASSERT_TRUE(finish(svc.check()));
    }
    mirror->putFile("manifest.json", c.manifest);
    notifications = 0;
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.check()));
    EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
    if (c.offered) {
      ASSERT_TRUE(svc.availableUpdate());
      EXPECT_EQ(svc.availableUpdate()->version, *c.offered);
    } else {
      EXPECT_FALSE(svc.availableUpdate());
    }
    EXPECT_FALSE(svc.isChecking());
    EXPECT_EQ(notifications, 2);
  }
}

TEST_F(AutoUpdate, ArtifactsBecomeTexts) {
  auto& svc = makeService();
  mirror->setManifest(
      Json{{"buildNumber", 42},
           {"artifacts", {{"linux", "https://m/a.tar.gz"}, {"web", 7}, {"x", true}}},
           {"extra", {1, 2}}});
  ASSERT_TRUE(finish(svc.check()));
  ASSERT_TRUE(svc.availableUpdate());
  EXPECT_EQ(svc.availableUpdate()->artifacts,
            (std::map<std::string, std::string>{
                {"linux", "https://m/a.tar.gz"}, {"web", "7"}, {"x", "true"}}));
}

TEST_F(AutoUpdate, RefusedCheckIsSilentAndKeepsTheOffer) {
  auto& svc = makeService();
  mirror->setManifest(Json{{"version", "2.0.0"}, {"buildNumber", 42}});
  ASSERT_TRUE(finish(svc.check()));
  for (int status : {401, 404, 503}) {
    SCOPED_TRACE(status);
    mirror->setStatus(status);
    notifications = 0;
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.check()));
    EXPECT_TRUE(log.lines.empty()) << log.all();
    ASSERT_TRUE(svc.availableUpdate());
    EXPECT_EQ(svc.availableUpdate()->version, "2.0.0");
    EXPECT_FALSE(svc.isChecking());
    EXPECT_EQ(notifications, 2);
  }
  // Wrong credentials: the mirror itself answers 401.
  mirror->setStatus(0);
  useMirror(mirror->baseUrl(), "wrong-password");
  auto& other = makeService();
  test::LogCapture log;
  ASSERT_TRUE(finish(other.check()));
  EXPECT_TRUE(log.lines.empty()) << log.all();
  EXPECT_FALSE(other.availableUpdate());
}

TEST_F(AutoUpdate, EveryRequestCarriesBasicAuthAndAFreshTime) {
  auto& svc = makeService();
  const gint64 before = g_get_real_time() / 1000;
  ASSERT_TRUE(finish(svc.check()));
  test::runLoopFor(5ms);
  ASSERT_TRUE(finish(svc.check()));
  const gint64 after = g_get_real_time() / 1000;
  ASSERT_EQ(mirror->requests().size(), 2u);
  std::vector<std::string> stamps;
  for (const auto& r : mirror->requests()) {
    EXPECT_EQ(r.path, "/secure-repo/sentrel/stable/manifest.json");
    EXPECT_EQ(r.authorization, basic("relay", "steam"));
    ASSERT_TRUE(r.query.starts_with("t=")) << r.query;
    const gint64 t = std::stoll(r.query.substr(2));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    stamps.push_back(r.query);
  }
  EXPECT_NE(stamps[0], stamps[1]);
}

TEST_F(AutoUpdate, ASecondCheckWhileOneRunsReturnsAtOnce) {
  auto& svc = makeService();
  mirror->setManifest(Json{{"version", "2.0.0"}, {"buildNumber", 42}});
  auto first = std::make_shared<bool>(false);
  auto run = [](AutoUpdateService& s, std::shared_ptr<bool> done) -> Task<void> {
    co_await s.check();
    *done = true;
  };
  spawn(run(svc, first));
  EXPECT_TRUE(svc.isChecking());
  auto second = std::make_shared<bool>(false);
  spawn(run(svc, second));
  EXPECT_TRUE(*second);  // completed without waiting
  EXPECT_FALSE(*first);
  ASSERT_TRUE(test::runLoopUntil([&] { return *first; }));
  EXPECT_EQ(mirror->requests().size(), 1u);
  EXPECT_EQ(notifications, 2);
  EXPECT_TRUE(svc.availableUpdate());
}

TEST_F(AutoUpdate, CheckFailsWithoutVerifiedHttps) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string failure;  // start of the text after "check failed: "
  };
  sim::Simulator other;  // its mirror's certificate comes from another CA
  std::vector<Case> cases = {
      {"plain HTTP", [&] { useMirror(simulator->baseUrl()); },
       "Exception: Update URL must use HTTPS"},
      {"not a URL", [&] { useMirror("https//nowhere"); }, "Invalid URL"},
      {"unknown CA", [&] { useMirror(other.module<sim::UpdateMirrorSim>()->baseUrl()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto& svc = makeService();
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.check()));
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("AutoUpdateService: check failed: " + c.failure))
        << log.lines[0];
    EXPECT_FALSE(svc.availableUpdate());
    EXPECT_FALSE(svc.isChecking());
  }
  EXPECT_TRUE(mirror->requests().empty());
  EXPECT_TRUE(other.module<sim::UpdateMirrorSim>()->requests().empty());
}

TEST_F(AutoUpdate, CheckTimesOut) {
  auto& svc = makeService("41", {.manifestTimeout = 200ms});
  mirror->setHang(true);
  test::LogCapture log;
  ASSERT_TRUE(finish(svc.check()));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{"AutoUpdateService: check failed: Timed out after 0.2 s"});
  EXPECT_FALSE(svc.isChecking());
}

TEST(AutoUpdateDefaults, ManifestTimeoutIsTenSeconds) {
  EXPECT_EQ(AutoUpdateService::Timing{}.manifestTimeout, 10s);
  AutoUpdateService service;
  EXPECT_FALSE(service.availableUpdate());
  EXPECT_FALSE(service.isChecking());
  EXPECT_FALSE(service.isUpdating());
  EXPECT_EQ(service.progress(), 0.0);
}

// --- update (everything before the hand-over) -------------------------------------

TEST_F(AutoUpdate, UpdateWithoutLinuxArtifactDoesNothing) {
  auto& svc = makeService();
  test::LogCapture log;
  ASSERT_TRUE(finish(svc.update()));  // nothing on offer
  mirror->setManifest(Json{{"buildNumber", 42}, {"artifacts", {{"web", "https://m/w.zip"}}}});
  ASSERT_TRUE(finish(svc.check()));
  ASSERT_TRUE(svc.availableUpdate());
  log.lines.clear();
  notifications = 0;
  ASSERT_TRUE(finish(svc.update()));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(notifications, 0);
  EXPECT_TRUE(workDirs().empty());
  EXPECT_EQ(mirror->requests().size(), 1u);
}

TEST_F(AutoUpdate, DropHalfwayKeepsTheOfferAndEachAttemptGetsItsOwnDirectory) {
  const std::string archive = gzipped(tmp, noise(1 << 20));
  mirror->putFile("sentrel.tar.gz", archive);
  auto& svc = makeService();
  offer(mirror->fileUrl("sentrel.tar.gz"));
  mirror->setDropHalfway(true);

  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    progressSeen.clear();
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.update()));
    ASSERT_EQ(log.lines.size(), 1u) << log.all();
    EXPECT_TRUE(log.lines[0].starts_with("AutoUpdateService: update failed: ")) << log.lines[0];
    EXPECT_FALSE(svc.isUpdating());
    ASSERT_TRUE(svc.availableUpdate());
    EXPECT_EQ(svc.availableUpdate()->version, "2.0.0");
    // Progress starts at 0, rises with every chunk and stops near one half.
    ASSERT_GE(progressSeen.size(), 3u);
    EXPECT_EQ(progressSeen.front(), 0.0);
    for (size_t i = 2; i < progressSeen.size(); ++i)
      EXPECT_GT(progressSeen[i], progressSeen[i - 1]);
    EXPECT_GT(progressSeen.back(), 0.0);
    EXPECT_LE(progressSeen.back(), 0.5);
    EXPECT_EQ(workDirs().size(), static_cast<size_t>(attempt));
  }
  // The partial archives stay behind, each in its own directory.
  for (const auto& dir : workDirs()) {
    EXPECT_LE(fs::file_size(dir / "update.tar.gz"), archive.size() / 2);
    EXPECT_FALSE(fs::exists(dir / "updater.sh"));
  }
  EXPECT_EQ(mirror->drops(), 2);
}

TEST_F(AutoUpdate, WholeDownloadWritesTheScriptAndHandsOver) {
  const std::string archive = gzipped(tmp, noise(700 * 1024));
  mirror->putFile("sentrel.tar.gz", archive);
  auto& svc = makeService();
  offer(mirror->fileUrl("sentrel.tar.gz"));
  test::LogCapture log;
  ASSERT_TRUE(finish(svc.update()));
  ASSERT_EQ(handedOver.size(), 1u);
  expectedHandOvers = 1;

  const fs::path script = handedOver[0];
  const fs::path work = script.parent_path();
  EXPECT_EQ(script.filename(), "updater.sh");
  EXPECT_EQ(work.parent_path(), fs::path(tmp));
  EXPECT_TRUE(work.filename().string().starts_with("sentrel_update_"));
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string bundle = fs::path(exe).parent_path().string();
  const std::string tar = (work / "update.tar.gz").string();
  EXPECT_EQ(log.lines, (std::vector<std::string>{
                           "AutoUpdateService: exe=" + exe + " bundle=" + bundle + " tar=" + tar,
                           "AutoUpdateService: launching updater, exiting..."}));
  EXPECT_EQ(readFile(script), AutoUpdateService::updaterScript(tar, bundle, exe, work.string()));
  EXPECT_NE(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(readFile(tar) == archive) << "the archive differs from what was served";
  // One notification per chunk, the progress rising to 1.
  ASSERT_GE(progressSeen.size(), 3u);
  EXPECT_EQ(progressSeen.back(), 1.0);
  for (size_t i = 2; i < progressSeen.size(); ++i) EXPECT_GT(progressSeen[i], progressSeen[i - 1]);
}

TEST_F(AutoUpdate, WithoutDeclaredLengthProgressStaysZeroAndACutIsFound) {
  mirror->putFile("sentrel.tar.gz", gzipped(tmp, noise(600 * 1024)));
  mirror->setChunked(true);
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped halfway" : "whole");
    auto& svc = makeService();
    offer(mirror->fileUrl("sentrel.tar.gz"));
    mirror->setDropHalfway(drop);
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.update()));
    ASSERT_GE(progressSeen.size(), 3u);  // notified per chunk all the same
    for (double p : progressSeen) EXPECT_EQ(p, 0.0);
    if (drop) {
      // The connection's end looks orderly here: only the archive's own check tells.
      EXPECT_EQ(log.lines, std::vector<std::string>{"AutoUpdateService: update failed: Exception: "
                                                    "The downloaded archive is incomplete or "
                                                    "damaged"});
      EXPECT_TRUE(svc.availableUpdate());
    } else {
      EXPECT_TRUE(log.contains("AutoUpdateService: launching updater, exiting..."));
    }
  }
  expectedHandOvers = 1;
}

TEST_F(AutoUpdate, RefusedOrUnsafeDownloadFailsBeforeWriting) {
  int plainRequests = 0;
  simulator->route("/plain/", [&](SoupServerMessage* msg, const std::string&) {
    ++plainRequests;
    sim::respondText(msg, 200, "application/gzip", "archive");
  });
  mirror->putFile("sentrel.tar.gz", "archive");
  struct Case {
    const char* name;
    std::string url;
    int status;  // the mirror's answer to the download
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"404", mirror->fileUrl("sentrel.tar.gz"), 404, "Exception: HTTP 404"},
      {"401", mirror->fileUrl("sentrel.tar.gz"), 401, "Exception: HTTP 401"},
      {"503", mirror->fileUrl("sentrel.tar.gz"), 503, "Exception: HTTP 503"},
      {"missing file", mirror->fileUrl("nothing.tar.gz"), 0, "Exception: HTTP 404"},
      {"plain HTTP", simulator->baseUrl() + "/plain/a.tar.gz", 0,
       "Exception: Update URL must use HTTPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::removeTree(tmp);
    fs::create_directories(tmp);
    mirror->setStatus(0);
    auto& svc = makeService();
    offer(c.url);
    mirror->setStatus(c.status);
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.update()));
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"AutoUpdateService: update failed: " + c.failure});
    EXPECT_FALSE(svc.isUpdating());
    EXPECT_TRUE(svc.availableUpdate());
    ASSERT_EQ(workDirs().size(), 1u);
    EXPECT_FALSE(fs::exists(workDirs()[0] / "update.tar.gz"));
  }
  EXPECT_EQ(plainRequests, 0);
}

TEST_F(AutoUpdate, UnwritableTempDirFailsBeforeDownloading) {
  mirror->putFile("sentrel.tar.gz", "archive");
  service = std::make_unique<AutoUpdateService>(AutoUpdateService::Timing{},
                                                environment("41", "/dev/null/nowhere"));
  offer(mirror->fileUrl("sentrel.tar.gz"));
  test::LogCapture log;
  ASSERT_TRUE(finish(service->update()));
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with(
      "AutoUpdateService: update failed: Cannot create the work directory"))
      << log.lines[0];
  EXPECT_FALSE(service->isUpdating());
  EXPECT_TRUE(service->availableUpdate());
  EXPECT_EQ(archiveRequests(), 0);
}

TEST_F(AutoUpdate, ASecondUpdateWhileOneRunsDoesNothing) {
  mirror->putFile("sentrel.tar.gz", "archive");
  auto& svc = makeService();
  offer(mirror->fileUrl("sentrel.tar.gz"));
  mirror->setHang(true);
  auto done = std::make_shared<bool>(false);
  auto run = [](AutoUpdateService& s, std::shared_ptr<bool> d) -> Task<void> {
    co_await s.update();
    *d = true;
  };
  spawn(run(svc, done));
  ASSERT_TRUE(test::runLoopUntil([&] { return archiveRequests() == 1; }));
  EXPECT_TRUE(svc.isUpdating());
  test::LogCapture log;
  ASSERT_TRUE(finish(svc.update(), 1s));
  EXPECT_TRUE(log.lines.empty());
  // A check meanwhile is not prevented.
  mirror->setHang(false);
  ASSERT_TRUE(finish(svc.check()));
  mirror->release();  // the download is answered 503
  ASSERT_TRUE(test::runLoopUntil([&] { return *done; }));
  EXPECT_EQ(archiveRequests(), 1);
  EXPECT_TRUE(log.contains("AutoUpdateService: update failed: Exception: HTTP 503"));
  EXPECT_FALSE(svc.isUpdating());
}

// --- the updater script in a shell ----------------------------------------------------

bool run(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<gchar*> argv;
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gint status = 0;
  const bool ok = g_spawn_sync(cwd.c_str(), argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                               nullptr, nullptr, nullptr, &status, nullptr);
  return ok && g_spawn_check_wait_status(status, nullptr);
}

void writeExecutable(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

TEST(UpdaterScriptRun, HostilePathsStayOneWordAndAreNeverRun) {
  const std::string tmp = test::makeTempDir();
  const std::string hostile = "it's a $(touch PWNED) `touch PWNED2` dir";
  const fs::path bundle = fs::path(tmp) / ("install " + hostile);
  const fs::path work = fs::path(tmp) / ("sentrel_update_" + hostile);
  const fs::path release = fs::path(tmp) / "release";
  fs::create_directories(bundle / "lib");
  fs::create_directories(work);
  fs::create_directories(release / "lib");
  // The installed program and the new one: each says which it is when started.
  writeExecutable(bundle / "sentrel", "#!/bin/sh\necho old > \"$(dirname \"$0\")/started\"\n");
  std::ofstream(bundle / "lib" / "kept.so") << "kept";
  writeExecutable(release / "sentrel", "#!/bin/sh\necho new > \"$(dirname \"$0\")/started\"\n");
  std::ofstream(release / "lib" / "libsentrel_app.so") << "new library";
  ASSERT_TRUE(run(
      {"tar", "czf", (work / "update.tar.gz").string(), "-C", release.string(), "sentrel", "lib"},
      tmp));

  const fs::path script = work / "updater.sh";
  std::ofstream(script) << AutoUpdateService::updaterScript(
      (work / "update.tar.gz").string(), bundle.string(), (bundle / "sentrel").string(),
      work.string());
  fs::permissions(script, fs::perms::owner_all);
  ASSERT_TRUE(run({script.string()}, tmp));  // sleeps 2 s, then unpacks and starts

  ASSERT_TRUE(test::runLoopUntil([&] { return fs::exists(bundle / "started"); }, 5s));
  std::string started;
  ASSERT_TRUE(test::runLoopUntil(
      [&] {
        std::ifstream in(bundle / "started");
        std::getline(in, started);
        return !started.empty();
      },
      5s));
  EXPECT_EQ(started, "new");
  std::string library;
  std::getline(std::ifstream(bundle / "lib" / "libsentrel_app.so"), library);
  EXPECT_EQ(library, "new library");
  EXPECT_TRUE(fs::exists(bundle / "lib" / "kept.so"));
  EXPECT_FALSE(fs::exists(work));
  for (const auto& e : fs::recursive_directory_iterator(tmp))
    EXPECT_FALSE(e.path().filename().string().starts_with("PWNED")) << e.path();
  EXPECT_FALSE(fs::exists("PWNED"));
  test::removeTree(tmp);
}

}  // namespace
}  // namespace sentrel
