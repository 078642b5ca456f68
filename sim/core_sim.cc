/*
 * Plays a small family of back-end services under four path prefixes. Each request is recorded,
 * answered from the state in health, versions and alive, then possibly replaced by an override and
 * delayed before it goes out through the responder. resetScenario builds that state, so it has to
 * run before the routes exist. demoTick later changes the same health document in place, and the
 * answers that follow show the change. addSettings publishes URLs and a token that answer accepts,
 * so the two must be changed together.
 */
#include "core_sim.h"

#include <glib.h>

#include <algorithm>

namespace sentrel::sim {
namespace {

// Gives a UTC timestamp relative to now. A negative argument points ahead: isoAgo(-240) is four
// minutes in the future. The text is copied into a std::string before the GLib objects are
// released.
std::string isoAgo(double seconds) {
  GDateTime* now = g_date_time_new_now_utc();
  GDateTime* then = g_date_time_add(now, static_cast<GTimeSpan>(-seconds * G_USEC_PER_SEC));
  gchar* text = g_date_time_format_iso8601(then);
  std::string out = text;
  g_free(text);
  g_date_time_unref(then);
  g_date_time_unref(now);
  return out;
}

Json check(bool ok, int latency) {
  return Json{{"ok", ok}, {"latencyMs", latency}, {"error", nullptr}};
}

// Builds one entry of the health document's worker list. demoTick and workerSheet read these keys
// by name, so renaming one here means changing them as well.
Json worker(const std::string& name, const std::string& type, bool online, double rate, int total,
            int errors, int recent, int memoryKb, const char* operation) {
  Json w = Json::object();
  w["name"] = name;
  w["type"] = type;
  // Spreads workers over three hosts by the length of the name: "Order Sync" has 10 characters, 10
  // % 3 is 1, so it lands on core-worker-02.
  w["host"] = "core-worker-0" + std::to_string(1 + name.size() % 3);
  w["status"] = online ? "online" : "offline";
  // A default Json is null, so an offline worker carries the key with no value instead of lacking
  // it.
  w["uptime"] = online ? Json("3d 4h") : Json();
  w["eventRate"] = rate;
  w["totalEvents"] = total;
  w["errorCount"] = errors;
  w["recentErrors"] = recent;
  w["memoryKb"] = memoryKb;
  // Computed once, when the entry is built. An online worker's heartbeat ages from here until
  // demoTick renews it.
  w["lastHeartbeat"] = isoAgo(online ? 4 : 1800);
  w["lastWorkAt"] = isoAgo(online ? 35 : 2400);
  w["lastLoopEvents"] = online ? 12 : 0;
  // A null pointer must become JSON null here, since no string can be built from it.
  w["currentOperation"] = operation ? Json(operation) : Json();
  return w;
}

const char* const kServices[] = {"/core", "/quadrel", "/halvern", "/logistic"};

}  // namespace

// The route handlers capture this, so the object must stay alive and in place for as long as the
// simulator can call them.
CoreSim::CoreSim(Simulator& sim) : sim_(sim) {
  resetScenario();
  for (const char* prefix : kServices)
    sim_.route(prefix,
               [this](SoupServerMessage* msg, const std::string& path) { handle(msg, path); });
}

// The order matters: versionPlatforms keeps it, and resetScenario numbers the builds along it. The
// list is built on first use and the reference stays valid afterwards.
const std::vector<std::pair<std::string, std::string>>& CoreSim::platformLabels() {
  static const std::vector<std::pair<std::string, std::string>> labels = {
      {"web", "Web"},
      {"android", "Android"},
      {"ios", "iOS"},
      {"kiosk", "Kiosk"},
      {"desktop", "Desktop"},
      {"studio", "Studio"},
      {"moderation", "Moderation"}};
  return labels;
}

// Leaves out desktop, which has a label but no version entry, so asking for its version ends in a
// 404.
std::vector<std::string> CoreSim::versionPlatforms() {
  std::vector<std::string> out;
  for (const auto& [id, label] : platformLabels())
    if (id != "desktop") out.push_back(id);
  return out;
}

void CoreSim::addSettings(Json& settings) {
  const std::string base = sim_.baseUrl();
  settings["coreBaseUrl"] = base + "/core";
  // The same credential that answer compares with the token parameter of healthz requests.
  settings["coreHealthToken"] = sim_.credentials().coreHealthToken;
  // These paths have to match the keys that resetScenario puts in alive; one without an entry
  // there would get a 404.
  settings["aliveEndpoints"] = Json::array({
      Json{{"name", "Quadrel"}, {"url", base + "/quadrel/alive"}},
      Json{{"name", "OrvoCore"}, {"url", base + "/core/alive"}},
      Json{{"name", "Halvern"}, {"url", base + "/halvern/alive"}},
      Json{{"name", "OrvoCore Logistic"}, {"url", base + "/logistic/alive"}},
  });
  settings["healthzEndpoints"] = Json::array({
      Json{{"name", "Quadrel"}, {"url", base + "/quadrel/alive/healthz"}},
      Json{{"name", "OrvoCore"}, {"url", base + "/core/alive/healthz"}},
  });
  // The environment is already in the query because answer rejects any other value with 400. The
  // platform still has to be added to it.
  settings["versionEndpoints"] =
      Json::array({Json{{"label", ""}, {"url", base + "/core/version?environment=production"}}});
  settings["versionPlatforms"] = versionPlatforms();
  Json labels = Json::object();
  for (const auto& [id, label] : platformLabels()) labels[id] = label;
  settings["platformLabels"] = Json{{"labels", labels}, {"default", "Orvo"}};
}

// Brings back the starting scenario and drops the overrides and delays. The recorded requests are
// kept, so count goes on across a reset.
void CoreSim::resetScenario() {
  overrides.clear();
  delays.clear();
  delay = std::chrono::milliseconds(0);
  Json data = Json::object();
  data["status"] = "ok";
  data["serverTime"] = isoAgo(0);
  data["postgres"] = check(true, 3);
  data["redisOvh"] = check(true, 1);
  data["redisKokabel"] = check(true, 2);
  data["s3Ovh"] = check(true, 41);
  data["s3Minio"] = check(true, 12);
  data["redisWal"] = check(true, 1);
  data["couchdb"] = check(true, 7);
  data["circuitBreaker"] = Json{{"payments", "Closed"}, {"mailer", "Closed"}, {"search", "Closed"}};
  data["wal"] = Json{{"orders", 0}, {"events", 0}, {"lastFlush", isoAgo(2)}};
  // The mix covers the cases a reader must handle: a worker that is offline, one with recent
  // errors, and some with no current operation.
  Json details = Json::array({
      worker("Order Sync", "sync", true, 4.2, 182344, 12, 0, 524288, "sync orders"),
      worker("Invoice Mailer", "mail", true, 0.8, 20931, 3, 2, 131072, nullptr),
      worker("Search Indexer", "index", true, 12.5, 993120, 0, 0, 1572864, "reindex catalog"),
      worker("Media Transcoder", "media", true, 0.3, 4410, 1, 0, 2097152, nullptr),
      worker("Report Builder", "report", false, 0, 712, 7, 0, 65536, nullptr),
      worker("Ledger Export", "export", true, 1.1, 51002, 0, 0, 900, "export ledger"),
  });
  // The totals are derived from the list so that they can't disagree with it. Here five of six are
  // online, and offlineNames holds just "Report Builder".
  Json offline = Json::array();
  int online = 0;
  for (const auto& w : details) {
    if (w["status"] == "online")
      ++online;
    else
      offline.push_back(w["name"]);
  }
  data["workers"] = Json{{"total", details.size()},
                         {"online", online},
                         {"offline", details.size() - online},
                         {"offlineNames", offline},
                         {"details", details}};
  health = std::move(data);

  versions.clear();
  // Builds count up in platform order: web gets 1021, android 1022, and so on to moderation with
  // 1026. They are stored as strings.
  int build = 1021;
  for (const auto& id : versionPlatforms()) {
    versions[id] = Json{{"platform", id},
                        {"version", id == "kiosk" ? "3.8.2" : "4.2.0"},
                        {"buildNumber", std::to_string(build++)},
                        {"branch", "main"},
                        {"tag", "v4.2.0"},
                        {"publishedAt", isoAgo(86400 * 2)}};
  }
  // The four bodies differ in shape: fields at the top or under data, upper or lower case keys,
  // and a build that is a string, a number or absent. A reader has to accept each form.
  alive.clear();
  alive["/core/alive"] = Json{{"data", {{"VERSION", "2.14.0"}, {"BUILD", "812"}}}};
  alive["/quadrel/alive"] = Json{{"version", "1.9.3"}, {"build", "233"}, {"name", "quadrel"}};
  alive["/halvern/alive"] = Json{{"data", {{"version", "3.2.1"}}}};
  alive["/logistic/alive"] = Json{{"data", {{"VERSION", "2.14.0"}, {"BUILD", 812}}}};
}

// A plain text prefix, not a path segment: "/core/alive" also counts the healthz and worker
// requests below it, and an empty prefix counts everything.
int CoreSim::count(const std::string& pathPrefix) const {
  return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                        [&](auto& r) { return r.path.rfind(pathPrefix, 0) == 0; }));
}

void CoreSim::handle(SoupServerMessage* msg, const std::string& path) {
  // Recorded before anything is decided, so rejected and overridden requests are counted too.
  requests.push_back(recordRequest(msg, path));
  std::string key = path;
  // Runs even when an override exists, because it may rewrite key, and the lookups below depend on
  // that. A version request for web turns "/core/version" into "/core/version/web".
  Answer a = answer(msg, path, key);
  if (auto it = overrides.find(key); it != overrides.end()) a = it->second;
  std::chrono::milliseconds wait = delay;
  // A delay for the key replaces the general one and is not added to it, so an entry of zero
  // exempts a single path.
  if (auto it = delays.find(key); it != delays.end()) wait = it->second;
  // The answer is captured by copy, since the local one is gone once this method returns.
  responder_.respond(msg, wait, [a](SoupServerMessage* m) {
    respondText(m, a.status, "application/json", a.body);
  });
}

// The order of the checks decides the status: method first, then open paths, then unknown paths,
// and the token last. An unknown path is thus a 404 even with a bad token.
CoreSim::Answer CoreSim::answer(SoupServerMessage* msg, const std::string& path, std::string& key) {
  auto json = [](int status, const Json& body) { return Answer{status, body.dump()}; };
  if (std::string(soup_server_message_get_method(msg)) != "GET")
    return json(405, Json{{"error", "method not allowed"}});

  // Liveness needs no token, so it is settled before the token check.
  if (auto it = alive.find(path); it != alive.end()) return json(200, it->second);

  if (path == "/core/version") {
    const std::string platform = queryParam(msg, "platform");
    // Set before the parameters are checked, so an override for a platform also wins over the 400
    // and 404 below.
    key = "/core/version/" + platform;
    if (queryParam(msg, "environment") != "production")
      return json(400, Json{{"error", "unknown environment"}});
    auto it = versions.find(platform);
    if (it == versions.end()) return json(404, Json{{"error", "unknown platform"}});
    return json(200, Json{{"data", it->second}});
  }

  const bool healthz = path == "/core/alive/healthz" || path == "/quadrel/alive/healthz" ||
                       path.rfind("/core/alive/healthz/worker/", 0) == 0;
  if (!healthz) return json(404, Json{{"error", "not found"}});
  if (queryParam(msg, "token") != sim_.credentials().coreHealthToken)
    return json(401, Json{{"error", "invalid token"}});

  // A fixed document: neither health nor demoTick affects it.
  if (path == "/quadrel/alive/healthz") {
    return json(200, Json{{"data",
                           {{"status", "ok"},
                            {"postgres", check(true, 5)},
                            {"redis", check(true, 1)},
                            {"mailer", Json{{"ok", true}}}}}});
  }
  if (path == "/core/alive/healthz") {
    // Works on a copy, so the fresh serverTime doesn't leak into the stored scenario.
    Json data = health;
    // Tests may put something other than an object in health. It is then sent unchanged with 503,
    // as setting a key on an array or string would throw.
    if (data.is_object()) data["serverTime"] = isoAgo(0);
    // A degraded back end still sends its document, with 503.
    const bool ok = data.is_object() && data.value("status", Json()) == "ok";
    return json(ok ? 200 : 503, Json{{"data", data}});
  }
  // A worker sheet: the server has decoded the path, so the rest of it is the
  // name, even when the name holds a slash.
  const std::string name = path.substr(std::string("/core/alive/healthz/worker/").size());
  // With duplicate names the first entry wins.
  for (const auto& w : health["workers"]["details"])
    if (w.value("name", "") == name) return json(200, Json{{"data", workerSheet(w)}});
  return json(404, Json{{"error", "worker not found"}});
}

// Expands a list entry into a detail page. Keys read with brackets must be present, because w is
// const and can't grow a missing one; those read through value have a fallback.
Json CoreSim::workerSheet(const Json& w) const {
  const bool online = w.value("status", "") == "online";
  Json s = Json::object();
  s["name"] = w["name"];
  s["status"] = w["status"];
  // Cron notation: report workers run daily at 03:00, the others every five minutes.
  s["schedule"] = w.value("type", "") == "report" ? Json("0 3 * * *") : Json("*/5 * * * *");
  s["version"] = "2.14.0+812";
  // Three days and four hours, to agree with the "3d 4h" uptime in the list.
  s["startedAt"] = isoAgo(3 * 86400 + 4 * 3600);
  s["lastHeartbeat"] = w["lastHeartbeat"];
  s["lastWorkAt"] = w["lastWorkAt"];
  s["nextRunAt"] = online ? Json(isoAgo(-240)) : Json();
  s["isRunning"] = online;
  s["eventRate"] = w["eventRate"];
  s["totalEvents"] = w["totalEvents"];
  s["recentErrors"] = w["recentErrors"];
  s["currentOperation"] = w["currentOperation"];
  s["currentOrganization"] = online ? Json("Brelm Retail") : Json();
  // The same for each worker. The last operation has never run, which shows as a null lastAt.
  s["operations"] = Json::array({
      Json{{"name", "fetch"}, {"lastAt", isoAgo(35)}, {"workload", 120}, {"rate", 3.5}},
      Json{{"name", "transform"}, {"lastAt", isoAgo(36)}, {"workload", 118}, {"rate", 3.4}},
      Json{{"name", "publish"}, {"lastAt", nullptr}, {"workload", 0}, {"rate", 0.0}},
  });
  // Holds a string, numbers, a boolean, a null and an array, so a display of free-form facts meets
  // each kind.
  s["facts"] =
      Json{{"queue", "orders-sync"}, {"batchSize", 250},      {"lagSeconds", 2.5},
           {"dryRun", false},        {"lastCursor", nullptr}, {"shards", Json::array({1, 2, 3})}};
  // Newest first: the events lie 60, 300 and 900 seconds back, and the error sits between the
  // other two.
  Json events = Json::array();
  events.push_back(Json{{"at", isoAgo(60)},
                        {"type", "batch"},
                        {"severity", "Info"},
                        {"message", "Processed 250 records"}});
  if (w.value("recentErrors", 0) > 0)
    events.push_back(Json{{"at", isoAgo(300)},
                          {"type", "smtp"},
                          {"severity", "Error"},
                          {"message", "Relay refused the connection"}});
  events.push_back(Json{{"at", isoAgo(900)},
                        {"type", "start"},
                        {"severity", "Warning"},
                        {"message", "Restarted after a missed heartbeat"}});
  s["recentEvents"] = events;
  return s;
}

// Moves the scenario on by one step. The values depend on tick and the current worker states, so
// the same sequence from a reset gives the same course, timestamps aside.
void CoreSim::demoTick(int tick) {
  if (!health.is_object()) return;
  Json& details = health["workers"]["details"];
  // One worker drops out now and then and comes back a little later.
  if (tick % 5 == 0 && !details.empty()) {
    // Takes the workers in turn: tick 5 flips index 1, tick 25 index 5, tick 30 index 0 again.
    // With six workers, each one changes state every 30 ticks.
    Json& w = details[static_cast<std::size_t>(tick / 5) % details.size()];
    const bool online = w["status"] == "online";
    w["status"] = online ? "offline" : "online";
    // Errors are cleared on leaving and set on return: a worker back at tick 35 shows 35 % 3, that
    // is 2.
    w["recentErrors"] = online ? 0 : (tick % 3);
  }
  for (auto& w : details)
    if (w["status"] == "online") {
      // Only online workers are renewed, so an offline one's heartbeat keeps ageing.
      w["lastHeartbeat"] = isoAgo(tick % 5);
      w["totalEvents"] = w["totalEvents"].get<long long>() + 17 + tick % 9;
    }
  // Recounted after the flip, or the totals and names would lag behind the list by a step.
  Json offline = Json::array();
  int online = 0;
  for (const auto& w : details) {
    if (w["status"] == "online")
      ++online;
    else
      offline.push_back(w["name"]);
  }
  health["workers"]["online"] = online;
  health["workers"]["offline"] = static_cast<int>(details.size()) - online;
  health["workers"]["offlineNames"] = offline;

  // Pending WAL entries pile up and drain; a breaker opens for a while.
  health["wal"]["orders"] = (tick % 6 < 2) ? 3 + tick % 4 : 0;
  // Open for two ticks in nine, such as 9 and 10. This doesn't touch the overall status.
  health["circuitBreaker"]["mailer"] = (tick % 9 < 2) ? "Open" : "Closed";
  health["postgres"]["latencyMs"] = 2 + tick % 4;
  health["s3Ovh"]["ok"] = tick % 13 != 0;
  // Storage alone decides the status. On multiples of 13, zero included, it is degraded, and the
  // core healthz path then answers 503.
  health["status"] = health["s3Ovh"]["ok"].get<bool>() ? "ok" : "degraded";
}

}  // namespace sentrel::sim
