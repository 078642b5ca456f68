// Every service against every fault mode of its back end, with shortened
// time-outs: what it records or logs while the fault lasts, that it recovers
// once the fault ends, and that no credential shows in any of it.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/http_client.h"
#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"
#include "settings/app_settings.h"
#include "sim/ntfy_sim.h"
#include "sim/simulator.h"
#include "sim/update_mirror_sim.h"
#include "test_support.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;
using sim::Backend;
using sim::Fault;

// Runs a task to its end on the loop; its failure text, if any.
template <typename T>
std::optional<std::string> failureOf(Task<T> task) {
  struct Box {
    bool done = false;
    std::optional<std::string> error;
  };
  auto box = std::make_shared<Box>();
  spawn([](std::shared_ptr<Box> b, Task<T> t) -> Task<void> {
    try {
      co_await std::move(t);
    } catch (const std::exception& e) {
      b->error = e.what();
    }
    b->done = true;
  }(box, std::move(task)));
  EXPECT_TRUE(test::runLoopUntil([&] { return box->done; }, 20s)) << "task did not end";
  return box->error;
}

class FaultSuite : public ::testing::Test {
 protected:
  FaultSuite() {
    sim::Simulator::Options options;
    options.separatePorts = true;
    simulator = std::make_unique<sim::Simulator>(options);
    simulator->faults().dripInterval = 20ms;
    dir_ = test::makeTempDir();
    simulator->writeSettings(dir_ + "/config.jsonc");
    settings = loadSettings(dir_ + "/config.jsonc");
    setAppSettings(settings);
    net::setExtraCaFile(simulator->module<sim::UpdateMirrorSim>()->caFile());
    timing.zabbixTimeout = timing.healthTimeout = timing.workerSheetTimeout = 3000ms;
    timing.aliveTimeout = timing.healthzTimeout = timing.versionTimeout = 3000ms;
    // Notification requests go nowhere on this bus-less run.
    messenger().setMethodHandler("notifications", [](const MethodCall&, Messenger::Reply r) {
      r(MethodResult::success(Value(false)));
    });
  }
  ~FaultSuite() override {
    messenger().setMethodHandler("notifications", nullptr);
    test::removeTree(dir_);
  }

  // An update of build 41 whose installation, lock and journal are this
  // test's own: tests running side by side never take each other's lock.
  AutoUpdateService::Environment updateEnvironment() const {
    AutoUpdateService::Environment env;
    env.buildNumber = [] { return std::string("41"); };
    env.tempDir = dir_;
    env.executable = dir_ + "/opt/sentrel/sentrel";
    g_mkdir_with_parents((dir_ + "/opt/sentrel").c_str(), 0755);
    return env;
  }

  // No configured credential, nor the Basic form of one, in the text.
  void expectNoSecret(const std::string& text) {
    const auto& c = simulator->credentials();
    for (const std::string& secret : {c.ntfyAccessToken, c.zabbixApiToken, c.coreHealthToken,
                                      c.jenkinsApiToken, c.updatePassword})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
    const std::string pair = c.updateUser + ":" + c.updatePassword;
    gchar* basic = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    EXPECT_EQ(text.find(basic), std::string::npos) << text;
    g_free(basic);
  }

  test::LogCapture log;
  std::unique_ptr<sim::Simulator> simulator;
  AppSettings settings;
  ServiceTiming timing;
  std::string dir_;
};

// What a polling refresh records for each fault: a failure text that starts
// as given, or success (empty).
struct PollCase {
  Fault fault;
  const char* zabbix;  // ZabbixService.error
  const char* core;    // OrvoCoreHealthService.error
  const char* sheet;   // fetchWorkerSheet's failure
};

const PollCase kPollCases[] = {
    {Fault::Refuse, "Could not connect", "Could not connect", "Could not connect"},
    {Fault::Hang, "Timed out after 3 s", "Timed out after 3 s", "Timed out after 3 s"},
    {Fault::Status500, "Invalid JSON (syntax error at byte 1)", "HTTP 500", "Exception: HTTP 500"},
    {Fault::Status503, "Invalid JSON (syntax error at byte 1)",
     "Invalid JSON (syntax error at byte 1)", "Exception: HTTP 503"},
    {Fault::Status401, "Invalid JSON (syntax error at byte 1)", "HTTP 401", "Exception: HTTP 401"},
    {Fault::Garbage, "Invalid JSON (syntax error at byte 1)",
     "Invalid JSON (syntax error at byte 1)", "Invalid JSON (syntax error at byte 1)"},
    {Fault::TruncatedJson, "Invalid JSON (syntax error", "Invalid JSON (syntax error",
     "Invalid JSON (syntax error"},
    {Fault::MalformedUtf8, "Invalid JSON (syntax error", "Invalid JSON (syntax error",
     "Invalid JSON (syntax error"},
    {Fault::Drop, "", "", ""},  // the transport's own words
    {Fault::SlowDrip, "Timed out after 3 s", "Timed out after 3 s", "Timed out after 3 s"},
    // 50 MB of blanks, then the real answer: more than any of them takes.
    {Fault::Huge, "Response too large", "Response too large", "Response too large"},
    // The login page is on another host: neither the API's POST nor a GET
    // over plain http follows it.
    {Fault::Redirect, "HTTP 302 redirect to localhost refused",
     "HTTP 302 redirect to localhost refused", "HTTP 302 redirect to localhost refused"},
    {Fault::Silent, "Timed out after 3 s", "Timed out after 3 s", "Timed out after 3 s"},
};

TEST_F(FaultSuite, PollingServicesRecordEachFaultAndRecover) {
  ZabbixService zabbix(settings, timing);
  OrvoCoreHealthService health(settings, timing);
  DeployVersionService versions(settings, timing);
  // The Zabbix version is learnt before the faults: they meet the problem list.
  runUntilComplete(zabbix.refresh());
  ASSERT_TRUE(zabbix.connected());
  for (const PollCase& c : kPollCases) {
    SCOPED_TRACE(sim::nameOf(c.fault));
    log.lines.clear();
    simulator->setFault(Backend::Zabbix, c.fault);
    simulator->setFault(Backend::Core, c.fault);
    // Twelve answers of 50 MB at once would only measure the machine.
    const bool withVersions = c.fault != Fault::Huge;
    runUntilComplete(zabbix.refresh());
    runUntilComplete(health.refresh());
    if (withVersions) runUntilComplete(versions.refresh());
    const auto sheetFailure = failureOf(health.fetchWorkerSheet("Order Sync"));

    auto expectFailure = [&](const std::optional<std::string>& got, const char* want) {
      if (!want) {
        EXPECT_FALSE(got) << *got;
        return;
      }
      ASSERT_TRUE(got);
      EXPECT_FALSE(got->empty());
      EXPECT_EQ(got->rfind(want, 0), 0u) << *got;
      expectNoSecret(*got);
    };
    expectFailure(zabbix.error(), c.zabbix);
    EXPECT_EQ(zabbix.connected(), !c.zabbix);
    expectFailure(health.error(), c.core);
    EXPECT_EQ(health.connected(), !c.core);
    expectFailure(sheetFailure, c.sheet);
    // The versions page keeps only what answered; failures are logged, never thrown.
    EXPECT_TRUE(versions.loaded());
    // Liveness answers are short enough to drip through in time.
    if (withVersions && c.fault != Fault::SlowDrip) {
      EXPECT_EQ(versions.versions().empty(), c.core != nullptr);
    }
    for (const auto& line : log.lines) expectNoSecret(line);

    // The back ends come back: everything reads again.
    simulator->setFault(Backend::Zabbix, Fault::None);
    simulator->setFault(Backend::Core, Fault::None);
    runUntilComplete(zabbix.refresh());
    runUntilComplete(health.refresh());
    runUntilComplete(versions.refresh());
    EXPECT_TRUE(zabbix.connected());
    EXPECT_FALSE(zabbix.error());
    EXPECT_EQ(zabbix.problems().size(), 6u);
    EXPECT_TRUE(health.connected());
    EXPECT_TRUE(health.health());
    EXPECT_EQ(versions.versions().size(), 4u + 6u);
    EXPECT_FALSE(failureOf(health.fetchWorkerSheet("Order Sync")));
  }
  EXPECT_EQ(simulator->faults().loginVisits, 0) << "a redirect was followed";
}

// What the alert stream logs while its topic is in each fault; every case
// recovers to a working stream once the fault ends.
struct StreamCase {
  Fault fault;
  const char* line;  // a log line that shows, or nullptr
};

const StreamCase kStreamCases[] = {
    {Fault::Refuse, "NtfySseService: connection error: "},
    {Fault::Hang, nullptr},  // no time-out on the stream: it waits
    {Fault::Status500, "NtfySseService: connection error: Exception: HTTP 500"},
    {Fault::Status503, "NtfySseService: connection error: Exception: HTTP 503"},
    {Fault::Status401, "NtfySseService: connection error: Exception: HTTP 401"},
    {Fault::Garbage, "NtfySseService: connected to "},  // lines skipped, stream stays
    {Fault::TruncatedJson, "NtfySseService: connected to "},
    {Fault::MalformedUtf8, "NtfySseService: connection error: Malformed UTF-8 in response body"},
    {Fault::Drop, "NtfySseService: ALERT Before the drop"},
    {Fault::SlowDrip, "NtfySseService: ALERT Dripped alert"},
    {Fault::Huge, "NtfySseService: connection error: Line too long"},
    // Opened, then nothing: given up at the silence limit.
    {Fault::Silent, "NtfySseService: connection error: Exception: nothing received for 6 s"},
};

TEST_F(FaultSuite, AlertStreamLogsEachFaultAndReconnects) {
  NtfySseService service(NtfySseTiming{200ms, 6s});  // longer than a dripped line takes
  int alerts = 0;
  Subscription sub = service.alerts().listen([&](const AlertEvent&) { ++alerts; });
  auto* topic = simulator->module<sim::NtfySim>();
  topic->setKeepaliveInterval(500ms);
  service.start();
  ASSERT_TRUE(test::runLoopUntil([&] { return service.connected(); }));
  for (const StreamCase& c : kStreamCases) {
    SCOPED_TRACE(sim::nameOf(c.fault));
    log.lines.clear();
    simulator->setFault(Backend::Ntfy, c.fault);
    if (c.line) {
      EXPECT_TRUE(test::runLoopUntil([&] { return log.contains(c.line); }, 10s)) << log.all();
    } else {
      test::runLoopFor(1s);
      EXPECT_FALSE(service.connected());
    }
    if (c.fault == Fault::Drop) {
      // A cut between two chunks reads as the end of the body: no error line,
      // but the attempt ends and the next one follows.
      EXPECT_TRUE(test::runLoopUntil([&] { return log.contains("reconnecting in 5s..."); }))
          << log.all();
    }
    if (c.fault == Fault::Status401 || c.fault == Fault::Refuse) {
      EXPECT_TRUE(test::runLoopUntil([&] { return log.count("reconnecting in 5s...") >= 2; }))
          << "keeps trying";
    }

    simulator->setFault(Backend::Ntfy, Fault::None);
    const int before = alerts;
    ASSERT_TRUE(test::runLoopUntil(
        [&] {
          if (topic->openStreams() == 0) return false;
          topic->publish(std::string("Recovered"));
          return alerts > before;
        },
        10s))
        << log.all();
    EXPECT_TRUE(service.connected());
    for (const auto& line : log.lines) expectNoSecret(line);
  }
  service.dispose();
}

// The manifest's checksum member for a file.
sim::Json checksumOfFile(const std::string& path) {
  gchar* bytes = nullptr;
  gsize size = 0;
  EXPECT_TRUE(g_file_get_contents(path.c_str(), &bytes, &size, nullptr));
  gchar* hex =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<guchar*>(bytes), size);
  sim::Json out{{"sha256", hex}, {"size", size}};
  g_free(hex);
  g_free(bytes);
  return out;
}

// The update check and download against each fault of the mirror.
struct MirrorCase {
  Fault fault;
  const char* check;     // the check's log line, nullptr for none
  const char* download;  // the update's failure line, nullptr for a hand-over
};

const MirrorCase kMirrorCases[] = {
    {Fault::Refuse, "AutoUpdateService: check failed: ", "AutoUpdateService: update failed: "},
    {Fault::Status500, nullptr, "AutoUpdateService: update failed: Exception: HTTP 500"},
    {Fault::Status503, nullptr, "AutoUpdateService: update failed: Exception: HTTP 503"},
    {Fault::Status401, nullptr, "AutoUpdateService: update failed: Exception: HTTP 401"},
    {Fault::Garbage, "AutoUpdateService: check failed: Invalid JSON (syntax error at byte 1)",
     "AutoUpdateService: update failed: Exception: checksum mismatch"},
    {Fault::TruncatedJson, "AutoUpdateService: check failed: Invalid JSON (syntax error",
     "AutoUpdateService: update failed: Exception: checksum mismatch"},
    {Fault::MalformedUtf8, "AutoUpdateService: check failed: Invalid JSON (syntax error",
     "AutoUpdateService: update failed: Exception: checksum mismatch"},
    {Fault::Drop, "AutoUpdateService: check failed: ", "AutoUpdateService: update failed: "},
    // Whether 50 MB arrive within 3 s depends on the machine (sanitizers):
    // either ending is fine, saying nothing is not.
    {Fault::Huge,
     "AutoUpdateService: ", "AutoUpdateService: update failed: Exception: checksum mismatch"},
};

TEST_F(FaultSuite, UpdateCheckAndDownloadReportEachFault) {
  auto* mirror = simulator->module<sim::UpdateMirrorSim>();
  std::vector<std::string> handedOver;
  AutoUpdateService::Environment env = updateEnvironment();
  env.handOver = [&](const std::string& script) { handedOver.push_back(script); };
  AutoUpdateService service(AutoUpdateService::Timing{3000ms}, env);

  // A real archive, so that a fault-free download hands over.
  const std::string archive = dir_ + "/update.tar.gz";
  ASSERT_TRUE(
      g_spawn_command_line_sync(("tar czf " + archive + " -C " + dir_ + " config.jsonc").c_str(),
                                nullptr, nullptr, nullptr, nullptr));
  mirror->copyFile("sentrel-2.0.0-42-linux.tar.gz", archive);
  const sim::Json offer = {
      {"version", "2.0.0"},
      {"buildNumber", 42},
      {"channel", "stable"},
      {"artifacts", {{"linux", mirror->fileUrl("sentrel-2.0.0-42-linux.tar.gz")}}},
      {"checksums", {{"linux", checksumOfFile(archive)}}}};

  for (const MirrorCase& c : kMirrorCases) {
    SCOPED_TRACE(sim::nameOf(c.fault));
    log.lines.clear();
    mirror->setManifest(sim::Json{{"version", "1.0.0"}, {"buildNumber", 0}});
    simulator->setFault(Backend::Mirror, c.fault);
    runUntilComplete(service.check());
    if (c.check)
      EXPECT_TRUE(log.contains(c.check)) << log.all();
    else
      EXPECT_TRUE(log.lines.empty()) << log.all();

    // The offer comes while the mirror works; the download meets the fault.
    simulator->setFault(Backend::Mirror, Fault::None);
    mirror->setManifest(offer);
    runUntilComplete(service.check());
    ASSERT_TRUE(service.availableUpdate());
    simulator->setFault(Backend::Mirror, c.fault);
    runUntilComplete(service.update());
    EXPECT_TRUE(log.contains(c.download)) << log.all();
    EXPECT_TRUE(handedOver.empty());
    EXPECT_FALSE(service.isUpdating());
    EXPECT_TRUE(service.availableUpdate()) << "offered again";
    for (const auto& line : log.lines) expectNoSecret(line);
  }

  // Once the mirror works again, the update goes through.
  simulator->setFault(Backend::Mirror, Fault::None);
  runUntilComplete(service.update());
  EXPECT_EQ(handedOver.size(), 1u) << log.all();
}

// The download has no time limit: a hanging mirror keeps it waiting until the
// connection goes, then it fails like any dropped download.
TEST_F(FaultSuite, HangingMirrorHoldsTheDownloadUntilTheConnectionGoes) {
  auto* mirror = simulator->module<sim::UpdateMirrorSim>();
  AutoUpdateService::Environment env = updateEnvironment();
  env.handOver = [](const std::string&) { ADD_FAILURE() << "handed over"; };
  AutoUpdateService service(AutoUpdateService::Timing{3000ms}, env);
  mirror->setManifest(
      sim::Json{{"buildNumber", 42},
                {"artifacts", {{"linux", mirror->fileUrl("x.tar.gz")}}},
                {"checksums", {{"linux", {{"sha256", std::string(64, 'a')}, {"size", 10}}}}}});
  simulator->setFault(Backend::Mirror, Fault::Hang);
  runUntilComplete(service.check());
  EXPECT_TRUE(log.contains("AutoUpdateService: check failed: Timed out after 3 s"));
  simulator->setFault(Backend::Mirror, Fault::None);
  runUntilComplete(service.check());
  ASSERT_TRUE(service.availableUpdate());

  simulator->setFault(Backend::Mirror, Fault::Hang);
  spawn(service.update());
  test::runLoopFor(2s);
  EXPECT_TRUE(service.isUpdating());
  simulator->setFault(Backend::Mirror, Fault::None);
  EXPECT_TRUE(test::runLoopUntil([&] { return !service.isUpdating(); }, 10s));
  EXPECT_TRUE(log.contains("AutoUpdateService: update failed: ")) << log.all();
}

}  // namespace
}  // namespace sentrel
