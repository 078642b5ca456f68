// AutoUpdateService against the simulated HTTPS mirror: the manifest check,
// the streamed download and every failure before the hand-over.
#include "services/auto_update_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "services/update_journal.h"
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
  // The flag is shared between this function and the coroutine because at the time limit the
  // function returns while the task may still be suspended. A flag on this stack would then be
  // written after its life had ended.
  auto done = std::make_shared<bool>(false);
  // The lambda captures nothing and takes what it needs as parameters. Parameters are kept in the
  // coroutine's own frame, while captures would stay in the closure object, which dies when finish
  // returns.
  auto wrap = [](std::shared_ptr<bool> d, Task<void> t) -> Task<void> {
    co_await std::move(t);
    *d = true;
  };
  // A task that ends without suspending has set the flag by the time spawn returns, so the wait
  // below ends at once.
  spawn(wrap(done, std::move(task)));
  // False means that the limit passed first. The task is not cancelled here, so callers wrap the
  // result in ASSERT_TRUE and stop the test there.
  return test::runLoopUntil([&] { return *done; }, limit);
}

// Builds the Authorization value that a request must carry: the word Basic, a space and the base64
// of user and password joined by a colon.
std::string basic(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  std::string out = std::string("Basic ") + encoded;
  // g_base64_encode hands over a newly allocated string, so it is released here, after its text
  // has been copied into the result.
  g_free(encoded);
  return out;
}

// A file that cannot be opened gives an empty string, not an error. The polling loops below depend
// on this: they read a log before the script has created it, and a /proc entry that may be gone
// already.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes that compress badly, so that an archive spans many chunks.
std::string noise(size_t size) {
  // A 32-bit xorshift generator with a fixed seed, so the same size gives the same bytes in each
  // run. The state must start as something other than zero: zero would stay zero through the
  // shifts, and the output would compress to almost nothing.
  std::string out(size, '\0');
  guint32 x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Just the low 8 of the 32 bits go out. The full state is carried on to the next byte.
    c = static_cast<char>(x);
  }
  return out;
}

// Compresses through the gzip program by way of a file named payload in the given directory. gzip
// replaces payload with payload.gz, which is deleted after reading, so a successful call leaves
// neither behind.
std::string gzipped(const std::string& dir, const std::string& bytes) {
  const fs::path file = fs::path(dir) / "payload";
  // The stream is a temporary that closes at the end of this statement, so the bytes are on file
  // before gzip opens it.
  std::ofstream(file, std::ios::binary) << bytes;
  // -n leaves the file name and time out of the header, so equal input gives equal archives. -f
  // overwrites a payload.gz left from before instead of asking.
  const gchar* argv[] = {"gzip", "-n", "-f", file.c_str(), nullptr};
  gint status = 0;
  // The expectation marks the test as failed but does not stop it. If gzip did not run, the
  // function goes on and returns an empty string.
  EXPECT_TRUE(g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                           nullptr, nullptr, nullptr, nullptr, &status, nullptr) &&
              g_spawn_check_wait_status(status, nullptr));
  const std::string out = readFile(file.string() + ".gz");
  fs::remove(file.string() + ".gz");
  return out;
}

// The manifest's checksum member for these bytes.
Json checksumOf(const std::string& bytes) {
  // Gives the digest in lower-case hex and the length in bytes, for example size 7 for the text
  // "archive". The tests alter one of the two at a time to show that both are compared.
  gchar* hex = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  Json out{{"sha256", hex}, {"size", bytes.size()}};
  g_free(hex);
  return out;
}

// Gives each test its own simulator, settings, temporary tree and pretend installation. A test
// makes a service with makeService, puts a build on offer with offer, and then runs update; the
// hand-over at the end is only recorded, so a test can inspect the script that would have run.
class AutoUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    simulator = std::make_unique<sim::Simulator>();
    mirror = simulator->module<sim::UpdateMirrorSim>();
    ASSERT_NE(mirror, nullptr);
    // The settings come after the simulator because useMirror reads the credentials from it. The
    // extra CA file lets the client accept the mirror's certificate; a mirror from another
    // simulator stays unknown to it.
    useMirror(mirror->baseUrl());
    net::setExtraCaFile(mirror->caFile());
    tmp = test::makeTempDir();
    // The directory name holds a space and an apostrophe, so each path passed on to the script or
    // the log is tested with characters that a shell treats specially.
    fs::create_directories(fs::path(tmp) / "opt it's" / "sentrel" / "lib");
    std::ofstream(fs::path(tmp) / "opt it's" / "sentrel" / "sentrel") << "installed";
  }
  void TearDown() override {
    // The default expectation is zero, so a test that says nothing about hand-overs also proves
    // that none took place. Tests that complete an update set expectedHandOvers themselves.
    EXPECT_EQ(handedOver.size(), expectedHandOvers);
    // The service goes before the simulator that it talks to, and the tree goes last because the
    // service's log, journal and work directories lie in it.
    service.reset();
    simulator.reset();
    test::removeTree(tmp);
  }

  // Replaces the settings as a whole, starting from the defaults. An empty password stands for the
  // simulator's valid one, so this helper cannot be used to send an empty password.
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
    // The build number is text behind a callable and is captured by value, since the callable
    // outlives the argument of this function.
    env.buildNumber = [local] { return local; };
    env.tempDir = std::move(tempDir);
    // Recording the path and returning lets update() run to its end inside the test. The captured
    // fixture outlives the service, which TearDown destroys explicitly.
    env.handOver = [this](const std::string& script) { handedOver.push_back(script); };
    // The service takes the directory of this file as the installed bundle. The directory above
    // it, "opt it's", is the one that must be writable and have room for a second build.
    env.executable = (fs::path(this->tmp) / "opt it's" / "sentrel" / "sentrel").string();
    // The fixture does not create the state directory, yet the tests find the log and the journal
    // in it, so a test must not take its absence at the start for a failure.
    env.logFile = (fs::path(this->tmp) / "state" / "update.log").string();
    env.journal = (fs::path(this->tmp) / "state" / "update.journal").string();
    env.dismissedFile = (fs::path(this->tmp) / "state" / "update-dismissed").string();
    env.previousFailure = "";
    return env;
  }

  // A service that believes it runs build `local`, counting its notifications.
  AutoUpdateService& makeService(std::string local = "41", AutoUpdateService::Timing timing = {}) {
    // The previous service is destroyed by this assignment, so a reference from an earlier call
    // must not be used after the next one.
    service = std::make_unique<AutoUpdateService>(timing, environment(local, tmp));
    notifications = 0;
    progressSeen.clear();
    // The listener goes through the fixture's pointer and therefore reads whichever service is
    // current. Checks raise the count but add no progress, because isUpdating is false while only
    // a check runs.
    service->addListener([this] {
      ++notifications;
      if (service->isUpdating()) progressSeen.push_back(service->progress());
    });
    return *service;
  }

  // Offers build 42 whose Linux archive is `archiveUrl` and runs a check.
  void offer(const std::string& archiveUrl, std::optional<Json> checksum = std::nullopt) {
    // Build 42 is newer than the default local build 41, so the check puts it on offer. With a
    // service of build 42 or above, the last assertion here would fail.
    Json manifest{
        {"version", "2.0.0"}, {"buildNumber", 42}, {"artifacts", {{"linux", archiveUrl}}}};
    // Without a checksum the offer is still shown, but update() refuses it before fetching. Tests
    // that need a download must pass one.
    if (checksum) manifest["checksums"] = {{"linux", *checksum}};
    mirror->setManifest(manifest);
    // A failed assertion leaves only this helper, not the calling test. The check also adds a
    // manifest request to the mirror's list, which tests that count requests must allow for.
    ASSERT_TRUE(finish(service->check()));
    ASSERT_TRUE(service->availableUpdate());
  }

  // Looks only at the direct children of the temporary tree, which is where makeService lets the
  // service create its work directories.
  std::vector<fs::path> workDirs() const {
    std::vector<fs::path> dirs;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().starts_with("sentrel_update_")) dirs.push_back(e.path());
    return dirs;
  }

  // An update whose download the mirror holds open; true once it has ended.
  std::shared_ptr<bool> startHungDownload(AutoUpdateService& svc) {
    // The order matters: the manifest must be fetched before the mirror starts to hang, since the
    // hang holds a manifest request just as well as a download.
    mirror->putFile("sentrel.tar.gz", "archive");
    offer(mirror->fileUrl("sentrel.tar.gz"), checksumOf("archive"));
    mirror->setHang(true);
    auto done = std::make_shared<bool>(false);
    // The service is passed by reference into a coroutine that outlives this function, so the
    // caller must keep it alive until the flag turns true.
    auto run = [](AutoUpdateService& s, std::shared_ptr<bool> d) -> Task<void> {
      co_await s.update();
      *d = true;
    };
    spawn(run(svc, done));
    return done;
  }

  // Counts across the whole test, over all services and attempts. Manifest requests are left out
  // by the file ending.
  int archiveRequests() const {
    int n = 0;
    for (const auto& r : mirror->requests())
      if (r.path.ends_with(".tar.gz")) ++n;
    return n;
  }

  std::unique_ptr<sim::Simulator> simulator;
  // Belongs to the simulator and is valid only as long as that lives.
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
  // Each row is one manifest, the local build it meets and the exact outcome. The manifest is raw
  // text, so that malformed JSON can be served too.
  struct Case {
    const char* name;
    std::string manifest;
    std::string local;
    bool offeredBefore;                  // an earlier check left build 99 "0.9" on offer
    std::optional<std::string> offered;  // version on offer afterwards
    std::string line;                    // the one line logged
  };
  const std::string failed = "AutoUpdateService: check failed: ";
  // Only a remote build greater than the local one is an offer: 42 against 41 is, 41 against 41 is
  // not. A missing or null remote number counts as 0, and so does local text that is not decimal,
  // so build 1 beats "41-rc". A valid manifest that is not newer clears an earlier offer, while
  // one that fails to parse keeps it. The channel and checksums are examined only for a newer
  // build: channel 5 fails with build 42 but passes unnoticed with build 40.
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
      {"checksums not an object", R"({"version":"2","buildNumber":42,"checksums":[1]})", "41", true,
       "0.9", failed + "'checksums' must be an object or null, got array"},
      {"checksum not hex",
       R"({"version":"2","buildNumber":42,"checksums":{"linux":{"sha256":"zz","size":1}}})", "41",
       true, "0.9", failed + "checksums.linux.sha256 is not a SHA-256 in hex"},
      {"checksum without size",
       R"({"version":"2","buildNumber":42,"checksums":{"linux":{"sha256":")" +
           std::string(64, 'a') + R"("}}})",
       "41", true, "0.9", failed + "checksums.linux.size is missing"},
      {"checksums of an older build are not read",
       R"({"version":"1","buildNumber":40,"checksums":{"linux":7}})", "41", true, std::nullopt,
       "AutoUpdateService: up to date (build 41, remote 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& svc = makeService(c.local);
    if (c.offeredBefore) {
      // Build 99 beats the local 41, and version 0.9 appears in no row's manifest, so finding it
      // afterwards proves that the earlier offer was kept and not replaced by an equal one.
      mirror->setManifest(Json{{"version", "0.9"}, {"buildNumber", 99}});
      ASSERT_TRUE(finish(svc.check()));
    }
    // The text is stored under the manifest's file name directly, because setManifest takes a JSON
    // value and could not carry the HTML row.
    mirror->putFile("manifest.json", c.manifest);
    // Count and log start here, after the preparing check, so that they cover only the check under
    // test.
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
    // One notification when the check starts and one when it ends. The count is the same for a
    // failed check, so a display that shows a running check is told to stop in both cases.
    EXPECT_EQ(notifications, 2);
  }
}

TEST_F(AutoUpdate, ArtifactsBecomeTexts) {
  auto& svc = makeService();
  // Artifact values that are not strings are kept as their JSON text, 7 as "7" and true as "true",
  // and an unknown member such as extra is ignored. One odd entry therefore does not spoil the
  // linux one.
  mirror->setManifest(
      Json{{"buildNumber", 42},
           {"artifacts", {{"linux", "https://m/a.tar.gz"}, {"web", 7}, {"x", true}}},
           {"extra", {1, 2}}});
  ASSERT_TRUE(finish(svc.check()));
  ASSERT_TRUE(svc.availableUpdate());
  EXPECT_EQ(svc.availableUpdate()->artifacts,
            (std::map<std::string, std::string>{
                {"linux", "https://m/a.tar.gz"}, {"web", "7"}, {"x", "true"}}));
  EXPECT_TRUE(svc.availableUpdate()->checksums.empty());

  // Checksums sit beside the artifacts, whose form stays as older builds read it.
  const std::string upper = "ABCDEF" + std::string(58, '0');
  mirror->setManifest(Json{{"buildNumber", 43},
                           {"artifacts", {{"linux", "https://m/b.tar.gz"}}},
                           {"checksums", {{"linux", {{"sha256", upper}, {"size", 1234}}}}}});
  // The same service is used again: build 43 replaces the offer of build 42, including its
  // artifacts.
  ASSERT_TRUE(finish(svc.check()));
  ASSERT_TRUE(svc.availableUpdate());
  const auto& sum = svc.availableUpdate()->checksums.at("linux");
  EXPECT_EQ(sum.sha256, "abcdef" + std::string(58, '0'));
  EXPECT_EQ(sum.size, 1234u);
}

// An HTTP error status is treated differently from a bad manifest: nothing is logged, while a body
// that cannot be read gives a "check failed" line. In both cases the offer stays.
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
    // Silent means without a log line only. Listeners still hear of the start and the end of the
    // check.
    EXPECT_EQ(notifications, 2);
  }
  // Wrong credentials: the mirror itself answers 401.
  mirror->setStatus(0);
  // This takes the other road to a 401. The status is not forced this time; the mirror compares
  // the credentials itself.
  useMirror(mirror->baseUrl(), "wrong-password");
  // Replaces the first service, so svc must not be used from here on. The new one starts without
  // an offer, and the manifest still names build 42, so an empty offer shows that the manifest was
  // not delivered.
  auto& other = makeService();
  test::LogCapture log;
  ASSERT_TRUE(finish(other.check()));
  EXPECT_TRUE(log.lines.empty()) << log.all();
  EXPECT_FALSE(other.availableUpdate());
}

TEST_F(AutoUpdate, EveryRequestCarriesBasicAuthAndAFreshTime) {
  auto& svc = makeService();
  // GLib gives microseconds. Divided by 1000 they are in the same unit as the request's time
  // stamp, which must lie between the two readings.
  const gint64 before = g_get_real_time() / 1000;
  ASSERT_TRUE(finish(svc.check()));
  // The stamps count milliseconds, so two quick checks could fall into the same one. Waiting 5 ms
  // makes sure that they differ.
  test::runLoopFor(5ms);
  ASSERT_TRUE(finish(svc.check()));
  const gint64 after = g_get_real_time() / 1000;
  ASSERT_EQ(mirror->requests().size(), 2u);
  std::vector<std::string> stamps;
  for (const auto& r : mirror->requests()) {
    EXPECT_EQ(r.path, "/secure-repo/sentrel/stable/manifest.json");
    EXPECT_EQ(r.authorization, basic("relay", "steam"));
    ASSERT_TRUE(r.query.starts_with("t=")) << r.query;
    // Skips the two characters "t=" and reads the rest as a number.
    const gint64 t = std::stoll(r.query.substr(2));
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    stamps.push_back(r.query);
  }
  // Two checks must not ask for the same URL, or a cache on the way could answer the second with
  // the first one's manifest.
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
  // spawn runs the coroutine up to its first wait, so the service already counts as checking on
  // the next line, before the loop has turned once.
  spawn(run(svc, first));
  EXPECT_TRUE(svc.isChecking());
  auto second = std::make_shared<bool>(false);
  // The second call finds the check in progress and ends inside spawn. It neither waits for the
  // first nor sends a request of its own.
  spawn(run(svc, second));
  EXPECT_TRUE(*second);  // completed without waiting
  EXPECT_FALSE(*first);
  ASSERT_TRUE(test::runLoopUntil([&] { return *first; }));
  EXPECT_EQ(mirror->requests().size(), 1u);
  // Both notifications belong to the first check. A call that gives way stays silent.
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
  // The row for the unknown CA has an empty text, which accepts any wording after the prefix,
  // since that message comes from the TLS layer. The other two rows are refused for the URL
  // itself.
  std::vector<Case> cases = {
      {"plain HTTP", [&] { useMirror(simulator->baseUrl()); },
       "Exception: Update URL must use HTTPS"},
      {"not a URL", [&] { useMirror("https//nowhere"); }, "Invalid URL"},
      {"unknown CA", [&] { useMirror(other.module<sim::UpdateMirrorSim>()->baseUrl()); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are changed before the service is made, so each row starts with a fresh service
    // and without an offer from the row before.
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
  // No request reached either mirror. The credentials travel in a request header, so they were not
  // given away to the mirror with the unknown certificate either.
  EXPECT_TRUE(mirror->requests().empty());
  EXPECT_TRUE(other.module<sim::UpdateMirrorSim>()->requests().empty());
}

TEST_F(AutoUpdate, CheckTimesOut) {
  // The limit of 200 ms lies far below the ten seconds that finish allows. With the default limit
  // of ten seconds the two would run out together.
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
  // Only the starting state is read. No check is run, so this test needs neither the mirror nor
  // settings.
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
  // Two reasons for doing nothing are tried: first no offer at all, then an offer that has an
  // artifact for another platform only.
  ASSERT_TRUE(finish(svc.update()));  // nothing on offer
  mirror->setManifest(Json{{"buildNumber", 42}, {"artifacts", {{"web", "https://m/w.zip"}}}});
  ASSERT_TRUE(finish(svc.check()));
  ASSERT_TRUE(svc.availableUpdate());
  // The check logged its own line and notified twice. Both are cleared so that what follows
  // belongs to update() alone.
  log.lines.clear();
  notifications = 0;
  ASSERT_TRUE(finish(svc.update()));
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(notifications, 0);
  EXPECT_TRUE(workDirs().empty());
  // The single request is the manifest of the check.
  EXPECT_EQ(mirror->requests().size(), 1u);
}

// A packaged installation (the marker data/packaged beside the program) shows
// the offer and leaves it to the package manager: nothing is fetched or written.
TEST_F(AutoUpdate, PackagedInstallationReportsButNeverDownloads) {
  mirror->putFile("sentrel.tar.gz", gzipped(tmp, noise(4096)));
  EXPECT_FALSE(makeService().packaged()) << "no marker: the operator's own installation";

  const fs::path data = fs::path(tmp) / "opt it's" / "sentrel" / "data";
  fs::create_directories(data);
  std::ofstream(data / "packaged") << "dpkg\n";
  // A new service is made after the marker is written, so the test does not depend on whether the
  // marker is read once or at each call.
  auto& svc = makeService();
  ASSERT_TRUE(svc.packaged());
  // No checksum is given on purpose of the outcome: an installation without the marker would log
  // that the manifest has none. The empty log below thus also shows that the marker is looked at
  // before the offer is examined.
  offer(mirror->fileUrl("sentrel.tar.gz"));
  EXPECT_EQ(svc.availableUpdate()->version, "2.0.0");

  test::LogCapture log;
  notifications = 0;
  ASSERT_TRUE(finish(svc.update()));
  EXPECT_TRUE(log.lines.empty()) << log.all();
  EXPECT_EQ(notifications, 0) << "it never started updating";
  EXPECT_FALSE(svc.isUpdating());
  EXPECT_TRUE(svc.availableUpdate());
  EXPECT_EQ(archiveRequests(), 0);
  EXPECT_TRUE(workDirs().empty());
}

TEST_F(AutoUpdate, DropHalfwayKeepsTheOfferAndLeavesNothingBehind) {
  const std::string archive = gzipped(tmp, noise(1 << 20));
  mirror->putFile("sentrel.tar.gz", archive);
  auto& svc = makeService();
  // The declared size and digest are right, so the broken connection is the only reason left for
  // the failure.
  offer(mirror->fileUrl("sentrel.tar.gz"), checksumOf(archive));
  mirror->setDropHalfway(true);

  // The second round uses the same service without a new check. It shows that a failure releases
  // whatever the first attempt held and that the kept offer can be tried again.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    progressSeen.clear();
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.update()));
    ASSERT_EQ(log.lines.size(), 1u) << log.all();
    EXPECT_TRUE(log.lines[0].starts_with("AutoUpdateService: update failed: ")) << log.lines[0];
    // The prefix "AutoUpdateService: " has 19 characters. What remains, starting with "update
    // failed: ", is the text kept for the display.
    EXPECT_EQ(svc.lastFailure(), log.lines[0].substr(19));
    EXPECT_FALSE(svc.isUpdating());
    ASSERT_TRUE(svc.availableUpdate());
    EXPECT_EQ(svc.availableUpdate()->version, "2.0.0");
    // Progress starts at 0, rises as the body comes and stops near one half.
    ASSERT_GE(progressSeen.size(), 3u);
    EXPECT_EQ(progressSeen.front(), 0.0);
    // The comparison starts with entries 1 and 2, so entry 1 may still equal the starting 0. From
    // there on each notification must bring a higher value.
    for (size_t i = 2; i < progressSeen.size(); ++i)
      EXPECT_GT(progressSeen[i], progressSeen[i - 1]);
    EXPECT_GT(progressSeen.back(), 0.0);
    // The total is known from the start, so half of the body cannot show as more than 0.5. The
    // closing notification comes when isUpdating is false again and is not recorded.
    EXPECT_LE(progressSeen.back(), 0.5);
    EXPECT_TRUE(workDirs().empty()) << "a partial archive stayed behind";
  }
  // Both attempts were really cut by the mirror and did not fail earlier for another reason.
  EXPECT_EQ(mirror->drops(), 2);
  // The failure is in the update log as well.
  EXPECT_NE(readFile(fs::path(tmp) / "state" / "update.log").find("update failed: "),
            std::string::npos);
}

TEST_F(AutoUpdate, WholeDownloadWritesTheScriptAndHandsOver) {
  // Large enough for well over a hundred pieces of the body.
  const std::string archive = gzipped(tmp, noise(8 << 20));
  mirror->putFile("sentrel.tar.gz", archive);
  // A label of gzip content changes nothing: the bytes are kept as stored.
  mirror->setContentEncoding("gzip");
  for (bool elsewhere : {false, true}) {
    // An archive on another host (a public object store) installs, and that
    // host never sees the mirror's credentials.
    SCOPED_TRACE(elsewhere ? "archive on another host" : "archive on the mirror");
    // Emptied for each round, so the size check below sees this round's hand-over alone.
    handedOver.clear();
    auto& svc = makeService();
    offer(elsewhere ? mirror->publicUrl("sentrel.tar.gz") : mirror->fileUrl("sentrel.tar.gz"),
          checksumOf(archive));
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.update()));
    ASSERT_EQ(handedOver.size(), 1u) << log.all();
    // The download is the latest request of the update, so it is the last one in the list.
    const auto& fetched = mirror->requests().back();
    EXPECT_TRUE(fetched.path.ends_with("/sentrel.tar.gz"));
    // One server answers under both names. To the client the name decides, so localhost counts as
    // a foreign host and gets an empty Authorization value.
    EXPECT_EQ(fetched.host, elsewhere ? "localhost" : "127.0.0.1");
    EXPECT_EQ(fetched.authorization, elsewhere ? ""
                                               : basic(simulator->credentials().updateUser,
                                                       simulator->credentials().updatePassword));

    // The script lies in the work directory beside the archive, so its parent gives the directory
    // whose random part the test cannot know in advance.
    const fs::path script = handedOver[0];
    const fs::path work = script.parent_path();
    EXPECT_EQ(script.filename(), "updater.sh");
    EXPECT_EQ(work.parent_path(), fs::path(tmp));
    EXPECT_TRUE(work.filename().string().starts_with("sentrel_update_"));
    const fs::path exe = fs::path(tmp) / "opt it's" / "sentrel" / "sentrel";
    const std::string bundle = exe.parent_path().string();
    const std::string tar = (work / "update.tar.gz").string();
    // The comparison is exact: a successful update writes these two lines and no other.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "AutoUpdateService: exe=" + exe.string() + " bundle=" + bundle + " tar=" + tar,
                  "AutoUpdateService: launching updater, exiting..."}));
    // The script on disk must be the text that updaterScript gives for the same paths. The pid is
    // this process's own, because the updater has to wait for the program that started it to end.
    EXPECT_EQ(readFile(script),
              AutoUpdateService::updaterScript(
                  {.archive = tar,
                   .bundle = bundle,
                   .executable = exe.string(),
                   .workDir = work.string(),
                   .logFile = (fs::path(tmp) / "state" / "update.log").string(),
                   .journal = (fs::path(tmp) / "state" / "update.journal").string(),
                   .pid = static_cast<long>(getpid())}));
    EXPECT_TRUE(readFile(tar) == archive) << "the archive differs from what was served";
    // The progress rises to 1, told once per whole percent it passes (the
    // start, a hundred steps at most), not once per piece of the body.
    ASSERT_GE(progressSeen.size(), 3u);
    EXPECT_LE(progressSeen.size(), 102u);
    EXPECT_EQ(progressSeen.back(), 1.0);
    for (size_t i = 2; i < progressSeen.size(); ++i)
      EXPECT_GT(progressSeen[i], progressSeen[i - 1]);
    // After a hand-over the service leaves the work directory in place, since the script and the
    // archive are still needed. The test removes it before the next round.
    test::removeTree(work.string());
  }
  // There were two rounds, but the list was emptied at the start of the second, so one entry is
  // left for TearDown to count.
  expectedHandOvers = 1;
}

TEST_F(AutoUpdate, WithoutDeclaredLengthProgressFollowsTheManifestAndACutIsFound) {
  const std::string archive = gzipped(tmp, noise(600 * 1024));
  mirror->putFile("sentrel.tar.gz", archive);
  // A chunked answer carries no Content-Length. The progress can then be measured only against the
  // size in the manifest.
  mirror->setChunked(true);
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped halfway" : "whole");
    auto& svc = makeService();
    offer(mirror->fileUrl("sentrel.tar.gz"), checksumOf(archive));
    mirror->setDropHalfway(drop);
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.update()));
    ASSERT_GE(progressSeen.size(), 3u);  // notified as it rises
    EXPECT_GT(progressSeen.back(), 0.0);
    if (drop) {
      // The connection's end looks orderly here: only the checksum tells.
      EXPECT_EQ(log.lines, std::vector<std::string>{
                               "AutoUpdateService: update failed: Exception: checksum mismatch"});
      EXPECT_TRUE(svc.availableUpdate());
    } else {
      EXPECT_TRUE(log.contains("AutoUpdateService: launching updater, exiting..."));
    }
  }
  // The list is not emptied between the rounds. Only the whole download adds to it, so one entry
  // also proves that the cut one was not handed over.
  expectedHandOvers = 1;
}

TEST_F(AutoUpdate, RefusedOrUnsafeDownloadFailsAndLeavesNothing) {
  int plainRequests = 0;
  // Serves an archive over plain HTTP and counts the visits. The count must stay at zero through
  // all rows, whether the address comes from the manifest or from a redirect.
  simulator->route("/plain/", [&](SoupServerMessage* msg, const std::string&) {
    ++plainRequests;
    sim::respondText(msg, 200, "application/gzip", "archive");
  });
  const std::string archive = gzipped(tmp, noise(64 * 1024));
  mirror->putFile("sentrel.tar.gz", archive);
  mirror->putFile("moved.tar.gz", archive);
  const std::string plain = simulator->baseUrl() + "/plain/a.tar.gz";
  // The same mirror under another name is another host.
  std::string otherHost = mirror->fileUrl("sentrel.tar.gz");
  otherHost.replace(otherHost.find("127.0.0.1"), 9, "localhost");
  Json wrongSum = checksumOf(archive);
  // Still 64 hex digits, so the manifest is accepted and the failure comes from comparing the
  // downloaded bytes.
  wrongSum["sha256"] = std::string(64, '0');
  Json shortSize = checksumOf(archive);
  // The digest stays right here and in the next value; the size alone is off by one byte. Each
  // must fail for the size even though the digest would match.
  shortSize["size"] = archive.size() - 1;
  Json longSize = checksumOf(archive);
  longSize["size"] = archive.size() + 1;
  Json hugeSize = checksumOf(archive);
  // 600 times 2^20 is 629145600 bytes, above the limit of 512 times 2^20, which is 536870912. The
  // digest is right, so the size is what gets it refused.
  hugeSize["size"] = 600ull << 20;
  const Json sum = checksumOf(archive);
  struct Case {
    const char* name;
    std::string url;
    int status;  // the mirror's answer to the download
    std::optional<Json> checksum;
    std::string failure;
  };
  // The rows fall into three groups: a bad answer from the server, an address or redirect that is
  // refused, and a checksum that is missing, too large or wrong. Status 0 lets the mirror answer
  // normally, so "missing file" gets a genuine 404.
  const std::vector<Case> cases = {
      {"404", mirror->fileUrl("sentrel.tar.gz"), 404, sum, "Exception: HTTP 404"},
      {"401", mirror->fileUrl("sentrel.tar.gz"), 401, sum, "Exception: HTTP 401"},
      {"missing file", mirror->fileUrl("nothing.tar.gz"), 0, sum, "Exception: HTTP 404"},
      {"plain HTTP", plain, 0, sum, "Exception: Update URL must use HTTPS"},
      {"redirect to plain HTTP", mirror->fileUrl("moved.tar.gz"), 0, sum,
       "HTTP 302 redirect to 127.0.0.1 refused"},
      {"redirect to another host", mirror->fileUrl("moved.tar.gz"), 0, sum,
       "HTTP 302 redirect to localhost refused"},
      {"manifest without checksum", mirror->fileUrl("sentrel.tar.gz"), 0, std::nullopt,
       "Exception: the manifest has no checksum"},
      {"larger than any build", mirror->fileUrl("sentrel.tar.gz"), 0, hugeSize,
       "Exception: The archive is larger than 512 MB"},
      {"checksum mismatch", mirror->fileUrl("sentrel.tar.gz"), 0, wrongSum,
       "Exception: checksum mismatch"},
      {"longer than the manifest says", mirror->fileUrl("sentrel.tar.gz"), 0, shortSize,
       "Exception: checksum mismatch"},
      {"shorter than the manifest says", mirror->fileUrl("sentrel.tar.gz"), 0, longSize,
       "Exception: checksum mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is put back first because offer has to fetch a manifest. The row's own status is
    // set only after that and so meets the download alone.
    mirror->setStatus(0);
    // The redirect is set for each row but touches only those that ask for moved.tar.gz. The start
    // of the row's name picks the target.
    mirror->setRedirect("moved.tar.gz",
                        std::string(c.name).starts_with("redirect to another") ? otherHost : plain);
    auto& svc = makeService();
    offer(c.url, c.checksum);
    // The requests add up over the rows, so the row is judged by the difference.
    const int requestsBefore = archiveRequests();
    mirror->setStatus(c.status);
    test::LogCapture log;
    ASSERT_TRUE(finish(svc.update()));
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"AutoUpdateService: update failed: " + c.failure});
    EXPECT_FALSE(svc.isUpdating());
    EXPECT_TRUE(svc.availableUpdate());
    EXPECT_TRUE(workDirs().empty());
    // These two are decided from the manifest alone and must not cost a request. The other rows
    // may reach the mirror before they fail.
    if (!c.checksum || c.checksum == hugeSize) {
      EXPECT_EQ(archiveRequests(), requestsBefore) << "refused, yet fetched";
    }
  }
  EXPECT_EQ(plainRequests, 0);
  mirror->setStatus(0);
  // The manifest is held to the same rule.
  mirror->setRedirect("manifest.json", plain);
  auto& svc = makeService();
  test::LogCapture log;
  ASSERT_TRUE(finish(svc.check()));
  EXPECT_EQ(log.lines,
            std::vector<std::string>{
                "AutoUpdateService: check failed: HTTP 302 redirect to 127.0.0.1 refused"});
  EXPECT_EQ(plainRequests, 0);
}

// Declared early because lockDir needs it; the definition stands with the script tests.
bool run(const std::vector<std::string>& args, const std::string& cwd);

// Makes a directory unwritable even for root (immutable), or undoes it.
bool lockDir(const fs::path& dir, bool lock) {
  // Permission bits do not stop root, so for root the immutable attribute is set through chattr.
  // That can fail, for instance on a file system without such attributes, and false then tells the
  // caller to skip. A locked directory must be unlocked again before its tree can be removed.
  if (geteuid() != 0) {
    // Reading and entering stay allowed and only changes to the entries are barred, so the
    // installation inside can still be examined.
    fs::permissions(dir,
                    lock ? fs::perms::owner_read | fs::perms::owner_exec : fs::perms::owner_all);
    return true;
  }
  return run({"chattr", lock ? "+i" : "-i", dir.string()}, "/");
}

TEST_F(AutoUpdate, UnwritableWorkOrInstallationFailsBeforeDownloading) {
  mirror->putFile("sentrel.tar.gz", "archive");
  const fs::path parent = fs::path(tmp) / "opt it's";
  struct Case {
    const char* name;
    std::string tempDir;
    bool locked;
    std::string failure;  // start of the text
    bool huge = false;
  };
  // /dev/null is not a directory, so nothing can be created below it, not even by root. The other
  // two rows have a good temporary directory and fail at the directory that holds the
  // installation.
  const std::vector<Case> cases = {
      {"temporary directory", "/dev/null/nowhere", false,
       "update failed: Cannot create the work directory"},
      {"no room beside the installation", tmp, false,
       "update failed: not enough room beside the installation (", true},
      {"beside the installation", tmp, true,
       "update failed: " + parent.string() + " is not writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipping leaves the whole test, but the locked row is the last one, so the other two have
    // been checked by then.
    if (c.locked && !lockDir(parent, true)) GTEST_SKIP() << "cannot make a directory unwritable";
    // An installation far larger than any disk (a sparse file): no room for a second copy.
    if (c.huge) {
      // resize_file needs an existing file, so one byte is written first. 8 times 2^40 bytes is 8
      // TiB in length, while hardly any disk space is taken.
      std::ofstream(parent / "sentrel" / "lib" / "huge.so").put('x');
      fs::resize_file(parent / "sentrel" / "lib" / "huge.so", 8ull << 40);
    }
    // Built directly because makeService always uses the test's own tree as temporary directory.
    service = std::make_unique<AutoUpdateService>(AutoUpdateService::Timing{},
                                                  environment("41", c.tempDir));
    offer(mirror->fileUrl("sentrel.tar.gz"), checksumOf("archive"));
    test::LogCapture log;
    ASSERT_TRUE(finish(service->update()));
    // Lock and file are undone before the assertions below. Leaving the test there with the
    // directory still locked would keep TearDown from removing the tree.
    if (c.locked) lockDir(parent, false);
    if (c.huge) fs::remove(parent / "sentrel" / "lib" / "huge.so");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_TRUE(log.lines[0].starts_with("AutoUpdateService: " + c.failure)) << log.lines[0];
    EXPECT_TRUE(service->lastFailure().starts_with(c.failure)) << service->lastFailure();
    EXPECT_FALSE(service->isUpdating());
    EXPECT_TRUE(service->availableUpdate());
    EXPECT_EQ(archiveRequests(), 0);
  }
}

TEST_F(AutoUpdate, AHungDownloadEndsAtItsLimitAndANewTapStartsOver) {
  const std::string archive = gzipped(tmp, noise(64 * 1024));
  mirror->putFile("sentrel.tar.gz", archive);
  // Two seconds keep the test short and are still well inside the ten that finish allows.
  auto& svc = makeService("41", {.downloadTimeout = 2s});
  offer(mirror->fileUrl("sentrel.tar.gz"), checksumOf(archive));
  mirror->setHang(true);
  test::LogCapture log;
  ASSERT_TRUE(finish(svc.update()));
  EXPECT_EQ(log.lines, std::vector<std::string>{"AutoUpdateService: update failed: Exception: "
                                                "The download timed out after 2 s"});
  // The kept text drops the word "Exception: " that the log line has, since it is meant to be
  // shown to the user.
  EXPECT_EQ(svc.lastFailure(), "update failed: The download timed out after 2 s");
  EXPECT_TRUE(workDirs().empty());
  mirror->setHang(false);
  // Ends the request that was still held from the first attempt; setHang(false) only affects
  // requests that come later.
  mirror->release();
  // The same service and the same offer are used, without another check. The success also clears
  // the failure text of the first attempt.
  ASSERT_TRUE(finish(svc.update()));
  EXPECT_EQ(handedOver.size(), 1u);
  EXPECT_TRUE(svc.lastFailure().empty()) << svc.lastFailure();
  expectedHandOvers = 1;
}

TEST_F(AutoUpdate, AFailureToldByTheUpdaterIsShownAndLogged) {
  auto env = environment("41", tmp);
  // The newline and the escape character become one space each, which gives the two spaces in the
  // expected text. The rest, "[2J", stays as harmless letters. The message thus remains a single
  // log line and cannot send commands to a terminal.
  env.previousFailure = "the new build did not start\n\x1b[2J";
  test::LogCapture log;
  // The constructor alone reports the old failure; neither a check nor an update is started.
  AutoUpdateService svc(AutoUpdateService::Timing{}, env);
  EXPECT_EQ(svc.lastFailure(), "update failed: the new build did not start  [2J");
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "AutoUpdateService: update failed: the new build did not start  [2J"});
  EXPECT_NE(readFile(fs::path(tmp) / "state" / "update.log")
                .find("]: update failed: the new build did not start  [2J\n"),
            std::string::npos);
}

TEST_F(AutoUpdate, ASecondUpdateWhileOneRunsDoesNothing) {
  auto& svc = makeService();
  const auto done = startHungDownload(svc);
  // Waits until the download has reached the mirror, so that the second update really meets a
  // running one.
  ASSERT_TRUE(test::runLoopUntil([&] { return archiveRequests() == 1; }));
  EXPECT_TRUE(svc.isUpdating());
  test::LogCapture log;
  // The mirror still hangs, so a second update that began to download would not end within this
  // second.
  ASSERT_TRUE(finish(svc.update(), 1s));
  EXPECT_TRUE(log.lines.empty());
  // A check meanwhile is not prevented.
  mirror->setHang(false);
  // A new request is answered now, while the download stays held until release. The check can
  // therefore finish in the middle of the update.
  ASSERT_TRUE(finish(svc.check()));
  mirror->release();  // the download is answered 503
  ASSERT_TRUE(test::runLoopUntil([&] { return *done; }));
  EXPECT_EQ(archiveRequests(), 1);
  EXPECT_TRUE(log.contains("AutoUpdateService: update failed: Exception: HTTP 503"));
  EXPECT_FALSE(svc.isUpdating());
}

// --- the updater script in a shell ----------------------------------------------------

bool run(const std::vector<std::string>& args, const std::string& cwd,
         const std::vector<std::string>& env) {
  // The pointers borrow the text of args, which is enough because the call below returns only
  // after the child has ended. The list must end with a null pointer.
  std::vector<gchar*> argv;
  for (const auto& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  // A copy of the environment, so the additions reach the child and not this process.
  // g_environ_setenv may move the list, which is why its result is stored back each time.
  gchar** envp = g_get_environ();
  for (const auto& e : env) {
    // Entries have the form NAME=value and are cut at the first equals sign, so the value may
    // contain more of them.
    const auto eq = e.find('=');
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  gint status = 0;
  const bool ok = g_spawn_sync(cwd.c_str(), argv.data(), envp, G_SPAWN_SEARCH_PATH, nullptr,
                               nullptr, nullptr, nullptr, &status, nullptr);
  g_strfreev(envp);
  // The status means something only if the program could be started, so that is tested first. An
  // exit code other than 0 also gives false.
  return ok && g_spawn_check_wait_status(status, nullptr);
}

bool run(const std::vector<std::string>& args, const std::string& cwd) {
  return run(args, cwd, {});
}

void writeExecutable(const fs::path& path, const std::string& text) {
  // The temporary stream closes with this statement. That matters because Linux refuses to run a
  // file that is still open for writing.
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// Every file and directory under `root` with its bytes, to compare trees exactly.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  // Directories are entered with a marker in place of bytes, so an empty directory that is missing
  // or left over makes two trees differ. Permissions are not compared.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : readFile(e.path());
  return out;
}

// The updater on its own, with stand-in programs that write what they are
// (and, when an updater waits for them, that their window is up) to $RAN.
TEST(UpdaterScriptRun, InstallsOrPutsTheOldBuildBack) {
  // Gives a shell program that adds one line to $RAN: its own path, the word passed here and the
  // failure text, if one was set. When an updater waits for it, it creates the file that says the
  // window is up and stays for 3 seconds, longer than the settling second used below. exec keeps
  // the process id the same.
  const auto program = [](const std::string& which) {
    return "#!/bin/sh\n"
           "echo \"$0 " +
           which +
           " ${SENTREL_UPDATE_FAILED-}\" >> \"$RAN\"\n"
           "if [ -n \"$SENTREL_UPDATE_STARTED\" ]; then echo up > \"$SENTREL_UPDATE_STARTED\"; "
           "exec sleep 3; fi\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> entries;  // packed from the new build
    std::string newProgram;
    bool truncated;
    std::string outcome;  // the old build's failure text, or empty when the new one runs
  };
  const std::string good = program("new");
  // An empty outcome expects the new build to run. Each other row breaks one stage: unpacking, the
  // contents of the archive, or the start. A build fails its start if it ends at once, if it ends
  // after reporting its window, or if it reports none within the limit; the last one notes its
  // process id so that the test can see whether it was stopped.
  const std::vector<Case> cases = {
      {"good", {"sentrel", "lib", "data"}, good, false, ""},
      {"tar fails", {"sentrel", "lib", "data"}, good, true, "unpacking failed (tar status 2)"},
      {"no lib", {"sentrel", "data"}, good, false, "the archive has no lib/"},
      {"no program", {"lib", "data"}, good, false, "the archive has no sentrel program"},
      {"exits at start",
       {"sentrel", "lib", "data"},
       "#!/bin/sh\nexit 3\n",
       false,
       "the new build did not start"},
      // Drawn once, then gone before the updater's second look.
      {"falls over after its window",
       {"sentrel", "lib", "data"},
       "#!/bin/sh\necho up > \"$SENTREL_UPDATE_STARTED\"\n",
       false,
       "the new build did not start"},
      {"no window in time",
       {"sentrel", "lib", "data"},
       "#!/bin/sh\necho $$ > \"$RAN.hung\"\nexec sleep 60\n",
       false,
       "the new build did not start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmp = test::makeTempDir();
    // Holds both kinds of quotes, a command substitution and backticks. If the script let the
    // shell expand any path, a file whose name starts with PWNED would appear.
    const std::string hostile = "it's \"a\" $(touch PWNED) `touch PWNED2` dir";
    const fs::path prefix = fs::path(tmp) / ("opt " + hostile);
    const fs::path bundle = prefix / "sentrel";
    const fs::path work = fs::path(tmp) / ("sentrel_update_" + hostile);
    const fs::path release = fs::path(tmp) / "release";
    const fs::path ran = fs::path(tmp) / "ran";
    const fs::path log = fs::path(tmp) / "state" / "update.log";
    for (const auto& dir : {bundle / "lib", bundle / "data", work, release / "lib",
                            release / "data", log.parent_path()})
      fs::create_directories(dir);
    writeExecutable(bundle / "sentrel", program("old"));
    std::ofstream(bundle / "lib" / "libsentrel_app.so") << "old library";
    std::ofstream(bundle / "data" / "old-only") << "old data";
    // A name planted where a journal's temporary file once went.
    const fs::path victim = fs::path(tmp) / "victim";
    std::ofstream(victim) << "untouched";
    fs::create_symlink(victim, fs::path(tmp) / "state" / "update.journal.tmp");
    writeExecutable(release / "sentrel", c.newProgram);
    std::ofstream(release / "lib" / "libsentrel_app.so") << noise(256 * 1024);
    std::ofstream(release / "data" / "new-only") << "new data";
    std::vector<std::string> pack = {"tar", "czf", (work / "update.tar.gz").string(), "-C",
                                     release.string()};
    // The row's entries decide what is packed, and -C makes their names relative to the release,
    // so the archive has sentrel, lib and data at its top.
    pack.insert(pack.end(), c.entries.begin(), c.entries.end());
    ASSERT_TRUE(run(pack, tmp));
    if (c.truncated)
      fs::resize_file(work / "update.tar.gz", fs::file_size(work / "update.tar.gz") / 2);
    // Taken before the script runs. A failed update must give back exactly this tree, byte for
    // byte.
    const auto before = treeOf(bundle);

    // The program it waits for has ended already.
    GPid ended = 0;
    const gchar* trueArgv[] = {"true", nullptr};
    ASSERT_TRUE(
        g_spawn_async(nullptr, const_cast<gchar**>(trueArgv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                      nullptr, nullptr, &ended, nullptr));
    int status = 0;
    // The child must be collected here. Until then it would remain as a zombie and its process id
    // would still be in use.
    waitpid(ended, &status, 0);

    const fs::path script = work / "updater.sh";
    // The limits are cut to one second each, so that the rows with a failing start end quickly.
    std::ofstream(script) << AutoUpdateService::updaterScript(
        {.archive = (work / "update.tar.gz").string(),
         .bundle = bundle.string(),
         .executable = (bundle / "sentrel").string(),
         .workDir = work.string(),
         .logFile = log.string(),
         .journal = (fs::path(tmp) / "state" / "update.journal").string(),
         .pid = static_cast<long>(ended),
         .startLimitSeconds = 1,
         .settleSeconds = 1,
         .exchanger = SENTREL_BUILD_DIR "/sentrel"});
    // The script runs in the temporary directory, so that a stray file from an expanded path would
    // land where the search below finds it. The programs it starts inherit $RAN. It ends with 0
    // only if the new build was kept.
    const bool succeeded = run({"bash", script.string()}, tmp, {"RAN=" + ran.string()});
    EXPECT_EQ(succeeded, c.outcome.empty());

    // For a good update the failure text is unset, so the line ends with the space after "new".
    // Otherwise the old build must be started with the reason, as in "sentrel old the archive has
    // no lib/".
    const std::string started = c.outcome.empty() ? bundle.string() + "/sentrel new "
                                                  : bundle.string() + "/sentrel old " + c.outcome;
    // The started program runs on its own and may write its line only after the script has ended,
    // so the file is polled.
    ASSERT_TRUE(test::runLoopUntil(
        [&] { return readFile(ran).find(started + "\n") != std::string::npos; }, 10s))
        << readFile(ran);
    if (fs::exists(ran.string() + ".hung")) {
      const std::string hung = readFile(ran.string() + ".hung");
      // In /proc stat the state letter follows the command name in brackets, as in "123 (sleep)
      // S". The last ") " is searched because the name itself may contain brackets. An empty text
      // means that the process is gone, and Z that it was ended but not yet collected.
      const std::string stat = readFile("/proc/" + hung.substr(0, hung.find('\n')) + "/stat");
      EXPECT_TRUE(stat.empty() || stat[stat.rfind(") ") + 2] == 'Z') << "the new build still runs";
      EXPECT_NE(readFile(log).find("(no window after 1 s)"), std::string::npos) << readFile(log);
    }
    if (c.outcome.empty()) {
      EXPECT_EQ(readFile(bundle / "data" / "new-only"), "new data");
      // The new build replaces the old directory as a whole. A file that only the old one had must
      // not survive in a mixture of both.
      EXPECT_FALSE(fs::exists(bundle / "data" / "old-only"));
    } else {
      EXPECT_TRUE(treeOf(bundle) == before) << "the old build changed";
    }
    // Nothing beside the installation, no work directory, each step logged.
    std::vector<std::string> beside;
    // Unpacked copies, backups and the lock file would lie here, so the installation as the sole
    // entry shows that all were cleared away, after a success and after a failure.
    for (const auto& e : fs::directory_iterator(prefix)) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"sentrel"});
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(fs::path(tmp) / "state" / "update.journal")) << "the update is over";
    EXPECT_EQ(readFile(victim), "untouched") << "the journal was written through a link";
    std::vector<std::string> state;
    for (const auto& e : fs::directory_iterator(fs::path(tmp) / "state"))
      state.push_back(e.path().filename());
    EXPECT_EQ(state, std::vector<std::string>{"update.log"}) << "a temporary journal was left";
    const std::string logged = readFile(log);
    EXPECT_NE(logged.find("updater["), std::string::npos);
    if (c.outcome.empty()) {
      EXPECT_NE(logged.find(": the new build runs\n"), std::string::npos) << logged;
      // On disk before the exchange, and before the backup goes.
      EXPECT_LT(logged.find(": synced the new build\n"), logged.find(": swapped in "));
      EXPECT_LT(logged.find(": synced before removing the old build\n"),
                logged.find(": removed the old build\n"));
    }
    if (!c.outcome.empty()) {
      EXPECT_NE(logged.find(": update failed: " + c.outcome), std::string::npos) << logged;
    }
    EXPECT_NE(logged.find(": removed the work directory\n"), std::string::npos) << logged;
    for (const auto& e : fs::recursive_directory_iterator(tmp))
      EXPECT_FALSE(e.path().filename().string().starts_with("PWNED")) << e.path();
    test::removeTree(tmp);
  }
  EXPECT_FALSE(fs::exists("PWNED"));
}

// The updater killed at each of its steps, then the program started again
// and again: at every step a whole build is in place, and until the new one
// has proven itself the old one is kept and put back after two failed starts.
// Only what the update recorded goes: an operator's dated copy beside the
// installation and another session's download stay.
TEST(UpdaterScriptRun, KilledAtAnyStepAWholeBuildAndItsWayBackRemain) {
  using Kind = AutoUpdateService::StartReport::Kind;
  // Parts of the lines that the script logs, in the order of its work. A round waits for one to
  // appear and kills the updater at that point.
  const char* steps[] = {"waiting for the program",   "unpacking ",
                         "the new build is complete", "synced the new build",
                         "swapped in the new build",  "started the new build",
                         "the new build runs",        "synced before removing the old build"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    const std::string tmp = test::makeTempDir();
    const fs::path bundle = fs::path(tmp) / "opt" / "sentrel";
    const fs::path work = fs::path(tmp) / "sentrel_update_Kill01";
    const fs::path release = fs::path(tmp) / "release";
    const fs::path log = fs::path(tmp) / "update.log";
    const fs::path journal = fs::path(tmp) / "state" / "update.journal";
    const fs::path operatorsCopy = fs::path(tmp) / "opt" / "sentrel.old.240601";
    const fs::path otherDownload = fs::path(tmp) / "sentrel_update_Other1";
    for (const auto& dir : {bundle / "lib", bundle / "data", work, release / "lib",
                            release / "data", journal.parent_path(), operatorsCopy, otherDownload})
      fs::create_directories(dir);
    std::ofstream(operatorsCopy / "keep") << "the operator's";
    std::ofstream(otherDownload / "update.tar.gz") << "partial";
    // Stand-ins that stay up once started, so that every step is reached.
    writeExecutable(bundle / "sentrel", "#!/bin/sh\nexit 0\n");
    std::ofstream(bundle / "lib" / "libsentrel_app.so") << "old";
    writeExecutable(release / "sentrel",
                    "#!/bin/sh\n[ -n \"$SENTREL_UPDATE_STARTED\" ] && echo up > "
                    "\"$SENTREL_UPDATE_STARTED\"\nexec sleep 2\n");
    // 2 MiB that hardly compress, so unpacking has real work to do when the kill arrives.
    std::ofstream(release / "lib" / "libsentrel_app.so") << noise(2 << 20);
    ASSERT_TRUE(run({"tar", "czf", (work / "update.tar.gz").string(), "-C", release.string(),
                     "sentrel", "lib", "data"},
                    tmp));
    const auto oldTree = treeOf(bundle);
    // The archive packs the same three entries that make up the release directory, so this is what
    // a complete new installation must look like.
    const auto newTree = treeOf(release);
    // What the program records before it downloads.
    UpdateJournal{.bundle = bundle.string(), .work = work.string(), .state = "download"}.write(
        journal.string());
    std::ofstream(work / "updater.sh")
        << AutoUpdateService::updaterScript({.archive = (work / "update.tar.gz").string(),
                                             .bundle = bundle.string(),
                                             .executable = (bundle / "sentrel").string(),
                                             .workDir = work.string(),
                                             .logFile = log.string(),
                                             .journal = journal.string(),
                                             .pid = 999999999,  // long gone
                                             .startLimitSeconds = 5,
                                             .settleSeconds = 1,
                                             .exchanger = SENTREL_BUILD_DIR "/sentrel"});
    const std::string script = (work / "updater.sh").string();
    const gchar* argv[] = {"bash", script.c_str(), nullptr};
    GPid updater = 0;
    // In a group of its own: the kill takes the build it started too, as a
    // power cut would, so that nothing writes beside the next start.
    ASSERT_TRUE(g_spawn_async(
        tmp.c_str(), const_cast<gchar**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        [](gpointer) { setpgid(0, 0); }, nullptr, &updater, nullptr));
    const bool reached = test::runLoopUntil(
        [&] { return readFile(log).find(std::string(": ") + step) != std::string::npos; }, 20s);
    // The minus sign addresses the whole process group whose leader is the updater. The result of
    // the wait is asserted only after this, so a step that was not reached leaves no process
    // behind.
    kill(-updater, SIGKILL);
    int status = 0;
    waitpid(updater, &status, 0);
    ASSERT_TRUE(reached) << readFile(log);

    // The next start, once the killed updater's last child (a tar) has let
    // go of its lock.
    const std::string lock = bundle.string() + ".update-lock";
    EXPECT_TRUE(test::runLoopUntil(
        [&] {
          // A missing lock file counts as free. Otherwise a shared lock is tried without waiting,
          // which fails while someone holds it exclusively; closing the descriptor gives it up
          // again.
          const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) return true;
          const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
          close(fd);
          return free;
        },
        10s));
    // Each call plays one start of the program and may change the journal and the directories, so
    // the number and order of the calls below are part of the test.
    const auto start = [&] { return AutoUpdateService::beginStart(bundle, journal, tmp).kind; };
    // Sorted because a directory is listed in no fixed order. The lock file is left out, as it may
    // remain between starts.
    const auto beside = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(bundle.parent_path()))
        if (!e.path().string().ends_with(".update-lock")) names.push_back(e.path().filename());
      std::sort(names.begin(), names.end());
      return names;
    };
    // What this start reports depends on how far the updater came. OnTrial means that the new
    // build is in place but not yet proven; Nothing covers both an old build that was not
    // exchanged and a new one that is already accepted.
    const Kind first = start();
    ASSERT_TRUE(treeOf(bundle) == oldTree || treeOf(bundle) == newTree)
        << "no whole build at the installation";
    if (first == Kind::OnTrial) {
      EXPECT_TRUE(treeOf(bundle) == newTree);
      // The way back is on disk, under the name the updater recorded.
      std::vector<std::string> names = beside();
      // With the installation and the operator's copy taken out, the backup must be the only name
      // left.
      std::erase(names, "sentrel");
      std::erase(names, "sentrel.old.240601");
      ASSERT_EQ(names.size(), 1u) << readFile(log);
      EXPECT_TRUE(treeOf(bundle.parent_path() / names[0]) == oldTree) << names[0];
      if (std::string(step).starts_with("started")) {
        // Drawn and alive long enough: the old build goes.
        EXPECT_TRUE(AutoUpdateService::confirmStarted(bundle, journal));
        EXPECT_TRUE(treeOf(bundle) == newTree);
      } else {
        // The count goes start by start: the first and second find the build on trial, and the
        // third sees two starts without confirmation and swaps the old build back. The fourth is
        // the old build's own start and must find nothing left to do.
        EXPECT_EQ(start(), Kind::OnTrial) << "a second failed start";
        EXPECT_EQ(start(), Kind::RolledBack) << "after two failed starts";
        EXPECT_TRUE(treeOf(bundle) == oldTree) << "the old build is not back";
        EXPECT_EQ(start(), Kind::Nothing) << "the old build's own start";
        EXPECT_TRUE(treeOf(bundle) == oldTree);
      }
    } else {
      EXPECT_EQ(first, Kind::Nothing);
    }
    // Whichever way the round went, the end is the same: one installation, the operator's copy,
    // and no work directory or journal.
    EXPECT_EQ(beside(), (std::vector<std::string>{"sentrel", "sentrel.old.240601"}))
        << readFile(log);
    EXPECT_EQ(readFile(operatorsCopy / "keep"), "the operator's");
    EXPECT_TRUE(fs::exists(otherDownload / "update.tar.gz"));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(start(), Kind::Nothing);
    test::removeTree(tmp);
  }
}

// A damaged journal is set aside and said once; nothing is removed for it,
// and a journal that names other directories than the updater's is not followed.
TEST(UpdateJournalRead, ADamagedOrForeignJournalRemovesNothing) {
  const std::string tmp = test::makeTempDir();
  const fs::path bundle = fs::path(tmp) / "opt" / "sentrel";
  const fs::path journal = fs::path(tmp) / "update.journal";
  fs::create_directories(bundle);
  fs::create_directories(fs::path(tmp) / "opt" / "precious");
  fs::create_directories(fs::path(tmp) / "opt" / "sentrel.old.240601");
  test::LogCapture log;
  // The count of starts is not a number, which makes the whole journal count as damaged. It is
  // renamed with the ending .bad, so the next start no longer meets it and the message is not
  // repeated.
  std::ofstream(journal) << "bundle=" << bundle.string() << "\nstate=trial\nstarts=many\n";
  EXPECT_EQ(AutoUpdateService::beginStart(bundle, journal).kind,
            AutoUpdateService::StartReport::Kind::Nothing);
  EXPECT_TRUE(fs::exists(journal.string() + ".bad"));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(log.count("is damaged; set aside as"), 1) << log.all();
  // Well formed, but naming what the updater never makes.
  std::ofstream(journal) << "bundle=" << bundle.string() << "\nwork=" << tmp
                         << "/opt/precious\nstaged=" << tmp << "/opt/precious\nbackup=" << bundle
                         << ".old.240601x\nstate=staging\nstarts=0\n";
  EXPECT_EQ(AutoUpdateService::beginStart(bundle, journal).kind,
            AutoUpdateService::StartReport::Kind::Nothing);
  EXPECT_TRUE(fs::exists(fs::path(tmp) / "opt" / "precious"));
  EXPECT_TRUE(fs::exists(fs::path(tmp) / "opt" / "sentrel.old.240601"));
  // The journal itself goes although the directories that it names stay, so it is not examined
  // again at each start.
  EXPECT_FALSE(fs::exists(journal));
  test::removeTree(tmp);
}

// Only a work directory of the update's own shape right in the temporary
// directory goes; one reached through "..", a symbolic link or another
// folder is left alone and said.
TEST(UpdateJournalRead, OnlyTheUpdatesOwnWorkDirectoryIsRemoved) {
  const std::string tmp = test::makeTempDir();
  const fs::path bundle = fs::path(tmp) / "opt" / "sentrel";
  const fs::path journal = fs::path(tmp) / "state" / "update.journal";
  const fs::path keep = fs::path(tmp) / "keep";
  fs::create_directories(bundle);
  fs::create_directories(keep / "sentrel_update_y");
  fs::create_directories(keep / "sentrel_update_Abc123");
  fs::create_directories(fs::path(tmp) / "sentrel_update_Ok1234");
  // This name has the right shape and lies in the right place, but it is a link to a directory
  // that must survive.
  fs::create_symlink(keep, fs::path(tmp) / "sentrel_update_Sym123");
  fs::create_symlink(keep, fs::path(tmp) / "link");
  std::ofstream(keep / "precious") << "mine";
  struct Case {
    std::string work;
    bool removed;
  };
  // The path must be the temporary directory followed directly by sentrel_update_ and six
  // characters, as in Ok1234. Ok12345 has seven. The rows with "/./" and "/../" lead to the right
  // directory by another spelling and are refused all the same. The accepted row stands last
  // because it deletes the directory that the earlier rows expect to find.
  const Case cases[] = {
      {(keep / "sentrel_update_y" / "..").string(), false},
      {tmp + "/keep/sentrel_update_Abc123", false},
      {tmp + "/link/sentrel_update_Abc123", false},
      {tmp + "/./sentrel_update_Ok1234", false},
      {tmp + "/keep/../sentrel_update_Ok1234", false},
      {tmp + "/sentrel_update_Ok12345", false},
      {tmp + "/sentrel_update_Sym123", false},
      {tmp + "/sentrel_update_Ok1234", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    test::LogCapture log;
    UpdateJournal{.bundle = bundle.string(), .work = c.work, .state = "download"}.write(
        journal.string());
    EXPECT_EQ(AutoUpdateService::beginStart(bundle, journal, tmp).kind,
              AutoUpdateService::StartReport::Kind::Nothing);
    EXPECT_EQ(readFile(keep / "precious"), "mine");
    EXPECT_TRUE(fs::exists(keep / "sentrel_update_y"));
    EXPECT_TRUE(fs::exists(keep / "sentrel_update_Abc123"));
    EXPECT_EQ(fs::exists(fs::path(tmp) / "sentrel_update_Ok1234"), !c.removed);
    // The link has an acceptable name, so this message is not required for it. What counts there
    // is that the contents of keep are untouched, which is checked above for each row.
    if (!c.removed && c.work != tmp + "/sentrel_update_Sym123") {
      EXPECT_EQ(log.count("which no update made; left alone"), 1) << log.all();
    }
    EXPECT_FALSE(fs::exists(journal));
  }
  test::removeTree(tmp);
}

// The journal's write never goes through a name planted beside it, and a
// journal or folder that another user can write is not followed.
TEST(UpdateJournalRead, AJournalOthersCouldWriteIsNotFollowed) {
  const std::string tmp = test::makeTempDir();
  const fs::path state = fs::path(tmp) / "state";
  const fs::path journal = state / "update.journal";
  const fs::path victim = fs::path(tmp) / "victim";
  const fs::path bundle = fs::path(tmp) / "opt" / "sentrel";
  const fs::path work = fs::path(tmp) / "sentrel_update_Abc123";
  fs::create_directories(state);
  fs::create_directories(work);
  std::ofstream(victim) << "untouched";
  fs::create_symlink(victim, journal.string() + ".tmp");
  const UpdateJournal j{.bundle = bundle.string(), .work = work.string(), .state = "download"};
  ASSERT_TRUE(j.write(journal.string()));
  EXPECT_EQ(readFile(victim), "untouched");
  // Exactly read and write for the owner, which is mode 0600, whatever the umask of the test run
  // is.
  EXPECT_EQ(fs::status(journal).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Writable by others: said once, read as none, nothing removed.
  {
    test::LogCapture log;
    // Everything without the three execute bits is mode 0666. The contents are still valid, so the
    // permissions are the only reason for not following the journal.
    fs::permissions(journal, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                 ~fs::perms::others_exec);
    EXPECT_FALSE(UpdateJournal::read(journal.string()));
    EXPECT_EQ(AutoUpdateService::beginStart(bundle, journal, tmp).kind,
              AutoUpdateService::StartReport::Kind::Nothing);
    // The named work directory has the proper shape and would be removed for an accepted journal.
    // That it stays shows that the journal was not used.
    EXPECT_TRUE(fs::exists(work));
    EXPECT_TRUE(log.contains("not following the update journal " + journal.string() +
                             ": can be written by other users"))
        << log.all();
    // Put back to the right mode, so that the next block tests the folder's permissions alone.
    fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write);
  }
  {
    test::LogCapture log;
    fs::permissions(state, fs::perms::all);
    EXPECT_FALSE(UpdateJournal::read(journal.string()));
    // Writing is refused as well as reading, since in such a folder another user could exchange
    // the file afterwards.
    EXPECT_FALSE(j.write(journal.string()));
    EXPECT_TRUE(log.contains("its folder can be written by other users")) << log.all();
    fs::permissions(state, fs::perms::owner_all);
  }
  // A symbolic link in the journal's place is not read through.
  fs::remove(journal);
  fs::create_symlink(victim, journal);
  EXPECT_FALSE(UpdateJournal::read(journal.string()));
  EXPECT_EQ(readFile(victim), "untouched");
  test::removeTree(tmp);
}

// A build on trial that failed twice is swapped back at the next start; when
// that swap fails, both builds stay and every start says where the old one is.
TEST(UpdateJournalRead, AFailedRollbackKeepsBothBuildsAndSaysWhere) {
  using Kind = AutoUpdateService::StartReport::Kind;
  const std::string tmp = test::makeTempDir();
  const fs::path parent = fs::path(tmp) / "opt";
  const fs::path bundle = parent / "sentrel";
  const fs::path old = parent / "sentrel.old.Ab12Cd";
  const fs::path journal = fs::path(tmp) / "update.journal";
  fs::create_directories(bundle);
  fs::create_directories(old);
  std::ofstream(bundle / "sentrel") << "new";
  std::ofstream(old / "sentrel") << "old";
  // Device and inode number identify the directory itself. They stay with it when it is renamed,
  // so the journal can tell which of two directories is the new build regardless of the name it
  // has at the moment.
  struct stat st {};
  ASSERT_EQ(stat(bundle.c_str(), &st), 0);
  UpdateJournal{.bundle = bundle.string(),
                .backup = old.string(),
                .newBuild = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino),
                .state = "trial",
                .starts = 2}
      .write(journal.string());
  // Exchanging two directories changes the entries of their parent, so locking the parent is
  // enough to make the swap fail. The journal lies outside it and can still be written.
  if (!lockDir(parent, true)) GTEST_SKIP() << "cannot make a directory unwritable";
  test::LogCapture log;
  const auto first = AutoUpdateService::beginStart(bundle, journal);
  const auto again = AutoUpdateService::beginStart(bundle, journal);
  // Unlocked before the first expectation, so that the tree can be removed whatever the results
  // are.
  lockDir(parent, false);
  EXPECT_EQ(first.kind, Kind::Stuck);
  EXPECT_EQ(first.message, "cannot put the old build back; it is kept at " + old.string());
  EXPECT_EQ(again.kind, Kind::Stuck);
  EXPECT_EQ(again.message, first.message);
  EXPECT_EQ(readFile(bundle / "sentrel"), "new");
  EXPECT_EQ(readFile(old / "sentrel"), "old") << "the good build was removed";
  EXPECT_TRUE(log.contains("AutoUpdateService: cannot put the old build back (")) << log.all();
  // Writable again: nothing is retried behind the operator's back.
  EXPECT_EQ(AutoUpdateService::beginStart(bundle, journal).kind, Kind::Stuck);
  EXPECT_EQ(readFile(old / "sentrel"), "old");
  test::removeTree(tmp);
}

// A start while this program downloads (a second session, a restart by hand)
// leaves the download alone: the update's lock covers it.
TEST_F(AutoUpdate, ADownloadInProgressSurvivesAnotherStart) {
  auto& svc = makeService();
  const auto done = startHungDownload(svc);
  // Once the request has arrived, the work directory and the journal exist and the update is in
  // progress.
  ASSERT_TRUE(test::runLoopUntil([&] { return archiveRequests() == 1; }));
  ASSERT_EQ(workDirs().size(), 1u);
  const fs::path bundle = fs::path(tmp) / "opt it's" / "sentrel";
  const std::string journal = (fs::path(tmp) / "state" / "update.journal").string();
  EXPECT_EQ(AutoUpdateService::beginStart(bundle, journal).kind,
            AutoUpdateService::StartReport::Kind::Nothing);
  EXPECT_EQ(workDirs().size(), 1u) << "the download in progress was removed";
  EXPECT_TRUE(fs::exists(journal));
  // A second update (another instance) gives way.
  auto other =
      std::make_unique<AutoUpdateService>(AutoUpdateService::Timing{}, environment("41", tmp));
  other->addListener([] {});
  {
    // The manifest is put together here because offer would run its check on the fixture's service
    // and not on the second one.
    Json manifest{{"version", "2.0.0"},
                  {"buildNumber", 42},
                  {"artifacts", {{"linux", mirror->fileUrl("sentrel.tar.gz")}}},
                  {"checksums", {{"linux", checksumOf("archive")}}}};
    // Lets the second service's check through. The first download was taken in earlier and remains
    // held, so both updates overlap.
    mirror->setHang(false);
    mirror->setManifest(manifest);
    ASSERT_TRUE(finish(other->check()));
    test::LogCapture log;
    // The second service fails with a message instead of waiting, and the first one's work
    // directory is not touched by it.
    ASSERT_TRUE(finish(other->update()));
    EXPECT_EQ(log.lines, std::vector<std::string>{"AutoUpdateService: update failed: Exception: "
                                                  "another update is at work"});
  }
  mirror->release();  // the first download is answered 503
  ASSERT_TRUE(test::runLoopUntil([&] { return *done; }));
  // Neither the update that gave way nor the one that failed leaves a work directory.
  EXPECT_TRUE(workDirs().empty());
  EXPECT_FALSE(fs::exists(journal)) << "a failed download leaves no record";
}

}  // namespace
}  // namespace sentrel
