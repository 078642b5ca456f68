// Writes the fuzz targets' seed corpora from the simulator's own documents:
// every answer the simulated back ends give, fetched over HTTP as the program
// fetches them, a few scenario states each.
//   sentrel_fuzz_corpus <fuzz/corpus>
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core_sim.h"
#include "net/http_client.h"
#include "ntfy_sim.h"
#include "sentrel/engine/task.h"
#include "simulator.h"
#include "update_mirror_sim.h"
#include "zabbix_sim.h"

namespace {

namespace fs = std::filesystem;
using sentrel::sim::Json;

// Set from the command line before the first put(), which builds its paths on it.
fs::path root;

// Creates the target's folder when needed and truncates, so a second run replaces seeds of the
// same name.
void put(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(root / target);
  std::ofstream(root / target / name, std::ios::binary | std::ios::trunc) << bytes;
}

// Blocks until the answer is complete and keeps just the body. The status is not looked at, so an
// error answer becomes a seed as well.
std::string get(sentrel::net::HttpClient& client, const std::string& url,
                sentrel::net::Headers headers = {}) {
  sentrel::net::HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  request.timeout = std::chrono::seconds(10);
  return sentrel::runUntilComplete(client.send(std::move(request))).body;
}

// Posts one JSON-RPC call and returns the raw answer, errors included. The id can stay 1 because
// each call is answered before the next is sent.
std::string zabbix(sentrel::net::HttpClient& client, const sentrel::sim::Simulator& sim,
                   const std::string& method, const Json& params) {
  sentrel::net::HttpRequest request;
  request.method = "POST";
  request.url = sim.baseUrl() + "/api_jsonrpc.php";
  request.headers = {{"Content-Type", "application/json"},
                     {"Authorization", "Bearer " + sim.credentials().zabbixApiToken}};
  request.body = Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}, {"id", 1}}.dump();
  request.timeout = std::chrono::seconds(10);
  return sentrel::runUntilComplete(client.send(std::move(request))).body;
}

// Percent-encodes reserved and non-ASCII characters, so that a name stays a single URL segment and
// a single file name: "a/b c" becomes "a%2Fb%20c".
std::string escaped(const std::string& segment) {
  char* e = g_uri_escape_string(segment.c_str(), nullptr, FALSE);
  std::string out = e;
  g_free(e);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: sentrel_fuzz_corpus <corpus dir>\n";
    return 2;
  }
  root = argv[1];
  sentrel::sim::Simulator sim;
  auto* core = sim.module<sentrel::sim::CoreSim>();
  auto* zabbixSim = sim.module<sentrel::sim::ZabbixSim>();
  auto* mirror = sim.module<sentrel::sim::UpdateMirrorSim>();
  auto* ntfy = sim.module<sentrel::sim::NtfySim>();
  sentrel::net::setExtraCaFile(mirror->caFile());
  sentrel::net::HttpClient client;
  const std::string base = sim.baseUrl();
  const std::string token = "?token=" + sim.credentials().coreHealthToken;

  // Scenario states: the start, then a few demo ticks apart (breakers open,
  // WAL pending, workers dropping out, problems raised and resolved).
  for (int state : {0, 1, 5, 7, 14, 22, 26, 39}) {
    // State 0 is the simulators as they start. They carry over from pass to pass, and demoTick
    // gets the listed number itself, not the step since the last one.
    if (state > 0) {
      core->demoTick(state);
      zabbixSim->demoTick(state);
    }
    const std::string tag = std::to_string(state);
    put("core_health", "health-" + tag, get(client, base + "/core/alive/healthz" + token));
    // Read after the tick, so the sheets asked for are those of the workers listed in this state.
    for (const auto& w : core->health["workers"]["details"]) {
      const std::string name = w["name"].get<std::string>();
      put("worker_sheet", "sheet-" + tag + "-" + escaped(name),
          get(client, base + "/core/alive/healthz/worker/" + escaped(name) + token));
    }
    const Json problemParams = {{"output", "extend"},  {"recent", true}, {"sortfield", "eventid"},
                                {"sortorder", "DESC"}, {"limit", 20},    {"selectTags", "extend"}};
    const std::string problems = zabbix(client, sim, "problem.get", problemParams);
    // Object "0" marks a problem raised by a trigger, and its objectid is then the trigger's id,
    // which the next call needs.
    Json ids = Json::array();
    for (const auto& p : Json::parse(problems)["result"])
      if (p.value("object", "") == "0") ids.push_back(p["objectid"]);
    const std::string triggers =
        zabbix(client, sim, "trigger.get",
               Json{{"triggerids", ids}, {"output", Json::array({"triggerid", "manual_close"})}});
    // Two answers in one seed, parted by a NUL as splitAtNul() expects. JSON escapes control
    // characters, so the first NUL is the separator. The counted constructor is needed because a
    // plain "\0" literal would append nothing.
    put("zabbix", "problems-" + tag, problems + std::string(1, '\0') + triggers);
  }
  // The API's own refusal.
  put("zabbix", "error",
      zabbix(client, sim, "event.acknowledge", Json{{"eventids", Json::array()}}));

  for (const char* service : {"core", "quadrel", "halvern", "logistic"})
    put("liveness", service, get(client, base + "/" + service + "/alive"));
  for (const char* service : {"core", "quadrel"})
    put("healthz", service, get(client, base + "/" + service + "/alive/healthz" + token));
  for (const auto& platform : sentrel::sim::CoreSim::versionPlatforms())
    put("version", platform,
        get(client, base + "/core/version?environment=production&platform=" + platform));

  // Basic authentication is the base64 of "user:password". The lambda runs at once, so the GLib
  // string is freed here and the headers can be const.
  const sentrel::net::Headers basic = [&] {
    const std::string pair = sim.credentials().updateUser + ":" + sim.credentials().updatePassword;
    gchar* e = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
    sentrel::net::Headers h = {{"Authorization", std::string("Basic ") + e}};
    g_free(e);
    return h;
  }();
  const std::string manifestUrl = mirror->fileUrl("manifest.json") + "?t=1";
  // Fetched before setManifest() replaces the document; the same URL then gives the "newer" seed.
  put("update_manifest", "current", get(client, manifestUrl, basic));
  mirror->setManifest(
      Json{{"version", "1.4.0"},
           {"buildNumber", 57},
           {"channel", "stable"},
           {"artifacts", {{"linux", mirror->fileUrl("sentrel-1.4.0-57-linux.tar.gz")}}}});
  put("update_manifest", "newer", get(client, manifestUrl, basic));

  // The event stream as the server writes it: the open record, keep-alives,
  // alerts, a deploy announcement and an incident updated, dismissed and
  // withdrawn. The first byte sets how the fuzz target
  // cuts the body into pieces.
  ntfy->setKeepaliveInterval(std::chrono::milliseconds(150));
  sentrel::net::HttpClient streamClient;
  sentrel::net::HttpRequest request;
  request.url = base + "/alerts-devops/sse";
  request.headers = {{"Accept", "text/event-stream"},
                     {"Authorization", "Bearer " + sim.credentials().ntfyAccessToken}};
  auto stream = sentrel::runUntilComplete(streamClient.open(std::move(request)));
  // Queued before the body is read, because it can fire only while runUntilComplete() below turns
  // the main loop. The 200 ms wait is longer than the 150 ms keep-alive interval, which leaves
  // room for a keep-alive ahead of the first alert.
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* n = static_cast<sentrel::sim::NtfySim*>(data);
        n->publish(std::string("Disk full"), std::string("db-1 at 97%"), 4);
        n->publish(std::string("[DEPLOY] OrvoCore 2.14.0 to production"),
                   std::string("Build 2141 deployed"), 4);
        // Together with the title-only alert below, this covers messages that lack one of the two
        // texts.
        n->publish(std::nullopt, std::string("no title"));
        n->publish(std::string("Ünïcödé ✓ alert"), std::nullopt, 5);
        // The same id is used for all four steps, so they concern one incident: two versions of
        // it, then the dismissal and the withdrawal.
        n->publishIn("incident-42", std::string("Queue backlog"), std::string("12,400 jobs"), 4);
        n->publishIn("incident-42", std::string("Queue backlog"), std::string("3,100 jobs"));
        n->clear("incident-42");
        n->withdraw("incident-42");
        // Ends the response; without it the loop that collects the chunks would keep waiting for
        // more.
        n->endStreams();
        return G_SOURCE_REMOVE;
      },
      ntfy);
  // Chunks are joined as they come, so the seed does not depend on how the network split them.
  std::string body;
  while (auto chunk = sentrel::runUntilComplete(stream->nextChunk())) body += *chunk;
  // Both seeds hold the same body and differ in the leading byte, 5 here and 0 below. The zero
  // byte also needs the counted constructor to be kept.
  put("sse_lines", "stream", std::string(1, '\x05') + body);
  put("sse_lines", "stream-bytewise", std::string(1, '\x00') + body);

  // The native channel has no server: its event maps carry what the topic's
  // messages carry, with the channel's own keys.
  put("native_alert", "alert",
      R"({"title":"Disk full","message":"db-1 at 97%","priority":4,"type":"alert"})");
  // The two raw literals join into one JSON object, which adds the two boolean keys that the alert
  // seed leaves out.
  put("native_alert", "deploy",
      R"({"title":"OrvoCore 2.14.0","message":"Build 2141","priority":3,"type":"deploy",)"
      R"("muted":false,"critical":true})");
  // A valid object with no keys, for the case where every field is absent.
  put("native_alert", "empty", "{}");
  std::cout << "corpus written to " << root << "\n";
  return 0;
}
