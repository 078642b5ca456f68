/*
 * Answers Zabbix JSON-RPC calls from a list of problems held in memory. A request enters through
 * handle(), which records it, checks content type and token by the rules of the set version, and
 * passes it to call(); that checks the parameters, runs the method and returns the result or
 * throws an ApiError, which handle() turns into the error answer. The scenario methods replace
 * problems, users and manualClose together, and bulk_ and legacy_ tell demoTick() which story to
 * carry on. New problems and recoveries draw their ids from the one counter nextEventId_. Closing
 * and suppressing go through later(), so they can take effect after the answer has been made.
 */
#include "zabbix_sim.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <stdexcept>

namespace sentrel::sim {
namespace {

// A JSON-RPC error as the API reports it, with HTTP status 200.
struct ApiError {
  int code;
  std::string message;
  std::string data;
};

// Failed authorization is reported with this code too, so a client can tell it from a bad
// parameter only by the data text.
ApiError invalidParams(const std::string& data) { return {-32602, "Invalid params.", data}; }

// 7.2 dropped the body's "auth" member.
ApiError authMemberRefused() {
  // The version is not checked here: handle() throws this only from 7.2 on.
  return {-32600, "Invalid request.", "Invalid parameter \"/\": unexpected parameter \"auth\"."};
}

// Wall clock time, cut to whole seconds from GLib's microseconds.
std::int64_t nowSeconds() { return g_get_real_time() / G_USEC_PER_SEC; }

// The answers carry ids, clocks and counts as decimal text, so integers pass through here on their
// way into the JSON.
std::string str(std::int64_t v) { return std::to_string(v); }

// Accepts a list or a single value, with ids as text or as integers: 4013, "4013" and ["4013"] all
// give the one entry "4013". Other types, fractions among them, throw.
std::vector<std::string> stringList(const Json& v, const char* name) {
  std::vector<std::string> out;
  auto add = [&](const Json& e) {
    if (e.is_string())
      out.push_back(e.get<std::string>());
    else if (e.is_number_integer())
      out.push_back(e.dump());
    else
      throw ApiError(invalidParams(std::string("Invalid parameter \"/") + name +
                                   "/1\": a number is expected."));
  };
  // Null gives an empty list and no error, so the caller decides what that means: acknowledge()
  // refuses it, trigger.get answers with an empty list.
  if (v.is_array())
    for (const auto& e : v) add(e);
  else if (!v.is_null())
    add(v);
  return out;
}

// The "eventids" filter of event.get and problem.get: none when not given.
std::optional<std::set<std::string>> eventIdFilter(const Json& params) {
  // No filter and an empty filter differ: without "eventids" every problem matches, while an empty
  // list gives an empty set that matches none.
  if (!params.contains("eventids") || params["eventids"].is_null()) return std::nullopt;
  const auto ids = stringList(params["eventids"], "eventids");
  return std::set<std::string>(ids.begin(), ids.end());
}

// The parameters a method takes where 7.0 and later check them (the common
// options of a get, then the method's own); none for a method not checked
// (7.0 ignores what trigger.get does not know). `v` is the server's version.
std::optional<std::set<std::string>> strictParams(const std::string& method,
                                                  std::pair<int, int> v) {
  // Accepted names, not supported ones: a name listed here passes the check even where the method
  // does not act on it.
  static const std::set<std::string> kGet = {
      "countOutput", "editable",     "excludeSearch", "filter",      "limit",
      "output",      "preservekeys", "search",        "searchByAny", "searchWildcardsEnabled",
      "sortfield",   "sortorder",    "startSearch"};
  static const std::set<std::string> kEvents = {
      "eventids",           "groupids",   "hostids",
      "objectids",          "source",     "object",
      "acknowledged",       "action",     "action_userids",
      "suppressed",         "symptom",    "severities",
      "evaltype",           "tags",       "eventid_from",
      "eventid_till",       "time_from",  "time_till",
      "selectAcknowledges", "selectTags", "selectSuppressionData"};
  // Filled afresh on each call, because the set depends on the version; the two static sets above
  // are only copied from.
  std::set<std::string> known;
  if (method == "problem.get") {
    known = kGet;
    known.insert(kEvents.begin(), kEvents.end());
    known.insert("recent");
  } else if (method == "event.get") {
    known = kGet;
    known.insert(kEvents.begin(), kEvents.end());
    known.insert({"trigger_severities", "problem_time_from", "problem_time_till", "value",
                  "selectHosts", "selectRelatedObject", "selectAlerts"});
    // Removed in 7.2.
    if (v < std::pair(7, 2)) known.insert({"select_alerts", "select_acknowledges"});
  } else if (method == "event.acknowledge") {
    // Not a get, so none of the common options belong here: "output", for one, is refused.
    known = {"eventids", "action", "message", "severity", "suppress_until", "cause_eventid"};
  } else {
    // No value means that nothing is checked. An empty set would instead make call() refuse every
    // parameter.
    return std::nullopt;
  }
  return known;
}

}  // namespace

// One change waiting for its timer. The GLib callback gets only a pointer to this, so it carries
// the owner, whose list holds it, and the source id with which the destructor cancels the timer.
struct ZabbixSim::Pending {
  ZabbixSim* owner = nullptr;
  std::function<void()> change;
  guint source = 0;
};

// The timers hold plain pointers to the Pending entries and through them to this object, so those
// still waiting must be cancelled before the members go. A timer that has fired took its entry off
// the list, so no source is removed twice.
ZabbixSim::~ZabbixSim() {
  for (auto& p : pending_) g_source_remove(p->source);
}

// Accepts "major.minor" with an optional patch and returns it with all three parts: "6.4" gives
// "6.4.0", "6.4.1" stays as it is, and "6.4rc1" gives nothing.
std::optional<std::string> ZabbixSim::versionOf(const std::string& text) {
  int major = 0, minor = 0, patch = 0, used = 0;
  // %n stores how many characters were read so far and does not count in n. The check below
  // compares it with the length, so trailing text is caught: for "6.4rc1" used is 3 and the size
  // 6.
  const int n = std::sscanf(text.c_str(), "%d.%d%n.%d%n", &major, &minor, &used, &patch, &used);
  if (n < 2 || used != static_cast<int>(text.size())) return std::nullopt;
  return n == 2 ? text + ".0" : text;
}

// A text that does not parse returns false and leaves the version as it was.
bool ZabbixSim::setVersion(const std::string& text) {
  const auto v = versionOf(text);
  if (v) version = *v;
  return v.has_value();
}

// The pair compares number by number, so 6.10 ranks above 6.4, which a comparison of the texts
// would get wrong. The patch number plays no part in the version rules.
std::pair<int, int> ZabbixSim::versionNumbers() const {
  int major = 0, minor = 0;
  std::sscanf(version.c_str(), "%d.%d", &major, &minor);
  return {major, minor};
}

// Runs a change after settleDelay, as the real server's queue would. With no delay it runs before
// this returns, so the caller's next line already sees its effect.
void ZabbixSim::later(std::function<void()> change) {
  if (settleDelay <= std::chrono::milliseconds(0)) {
    change();
    return;
  }
  auto p = std::make_unique<Pending>();
  p->owner = this;
  p->change = std::move(change);
  // GLib takes a plain function pointer, so the lambda captures nothing and gets its Pending as
  // data. That address stays valid while the entry is in pending_, because the list holds it
  // through a unique_ptr.
  p->source = g_timeout_add(
      static_cast<guint>(settleDelay.count()),
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        ZabbixSim* self = pending->owner;
        // The function is moved out first because the next line destroys the Pending that holds
        // it; pending must not be touched after that.
        auto change = std::move(pending->change);
        self->pending_.remove_if([&](const auto& q) { return q.get() == pending; });
        change();
        return G_SOURCE_REMOVE;
      },
      p.get());
  pending_.push_back(std::move(p));
}

// A resolved problem counts as not found, which is how a queued change skips a problem that was
// resolved in the meantime. The pointer leads into problems, so do not keep it across an addition
// or removal.
SimProblem* ZabbixSim::findOpen(const std::string& eventid) {
  for (auto& p : problems)
    if (p.eventid == eventid && p.open()) return &p;
  return nullptr;
}

ZabbixSim::ZabbixSim(Simulator& sim, std::string name, Simulator::Listener* listener)
    : sim_(sim), name_(std::move(name)) {
  // The first server takes the shared token from the credentials; one with a listener of its own
  // replaces it below.
  apiToken = sim_.credentials().zabbixApiToken;
  if (listener) {
    // 64 characters, as an API token has, and another for every name.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256,
                                                  ("sentrel-sim zabbix " + name_).c_str(), -1);
    apiToken = digest;
    g_free(digest);
  }
  resetScenario();
  // Both routes capture this, so the object must stay alive and at its address for as long as they
  // are served.
  sim_.route(
      "/api_jsonrpc.php",
      [this](SoupServerMessage* msg, const std::string& path) { handle(msg, path); }, listener);
  sim_.route(
      "/sim/zabbix-stats",
      [this](SoupServerMessage* msg, const std::string&) {
        // These figures are counted in handle(), so reading them here adds nothing to them.
        respondText(msg, 200, "application/json",
                    Json{{"requests", requests.size()},
                         {"requestBytes", requestBytes},
                         {"answerBytes", answerBytes}}
                        .dump());
      },
      listener);
}

// Fills the list with n problems for tests at scale. The oldest comes first, and the clock rises
// with the event id, so the order by id is also the order by age. Setting bulk_ sends demoTick()
// down its branch for bursts.
void ZabbixSim::bulkScenario(int n) {
  const std::int64_t now = nowSeconds();
  static const char* const kHosts[] = {"api", "db", "edge", "cache", "etl", "media", "queue"};
  static const char* const kWhat[] = {"Load average is too high", "Disk space is low",
                                      "Zabbix agent is not available", "HTTP check failed",
                                      "Memory usage above 90%"};
  problems.clear();
  manualClose.clear();
  users = {{"1", {"Admin", "Zabbix", "Administrator"}}, {"3", {"mira.k", "Mira", "Kovac"}}};
  nextEventId_ = 100000;
  bulk_ = n;
  legacy_ = false;
  for (int i = 0; i < n; ++i) {
    SimProblem p;
    p.eventid = str(nextEventId_++);
    // The oldest is the one Disaster; the others mostly warnings.
    p.severity = i == 0 ? 5 : (i % 17 == 0 ? 4 : (i % 5 == 0 ? 3 : 2));
    p.name = i == 0 ? std::string("Data centre power lost on rack-01")
                    : std::string(kWhat[i % 5]) + " on " + kHosts[i % 7] + "-" + str(i % 97);
    // Problems start 30 seconds apart: with n = 100 the first is 3000 seconds old and the last 30.
    p.clock = now - (n - i) * 30;
    p.objectid = str(30000 + i);
    p.acknowledged = i % 9 == 0;
    // The entry is written directly, because addAck() looks the problem up in the list and this
    // one is not there yet. Action 6 is 2 (acknowledge) plus 4 (message).
    if (p.acknowledged)
      p.acks.push_back({str(nextAckId_++), "3", p.clock + 60, 6, "Looking into it"});
    // An id other than "0" gives the problem a maintenance entry in its suppression data.
    if (i % 50 == 1) p.maintenanceid = "7";
    // Every third trigger allows closing by hand; acknowledge() refuses to close the problems of
    // the others.
    manualClose[p.objectid] = i % 3 == 0;
    problems.push_back(std::move(p));
  }
}

// Puts the server back to the first scenario, with all times relative to now, so the ages are the
// same whenever it is called.
void ZabbixSim::resetScenario() {
  const std::int64_t now = nowSeconds();
  // The values go by position, so a field added in the middle of SimProblem would shift them. The
  // entries are not in order of event id: answers are sorted when made, but demoTick() walks the
  // list from its end and trims it from its start.
  problems = {
      {"4014", "High CPU utilization on db-02 (over 90% for 5m)", 3, now - 47 * 60, false, false, 0,
       "0", "23001", "0", 0},
      {"4013", "PostgreSQL replication lag is too high on db-03", 4, now - 3 * 3600 - 120, true,
       false, 0, "0", "23002", "0", 0},
      {"4011", "Disk space is low on media-01 (used > 85%)", 2, now - 26 * 3600, false, true,
       now + 3600, "0", "23003", "0", 0},
      {"4015", "Nginx is down on edge-02", 5, now - 4 * 60, false, false, 0, "0", "23004", "0", 0},
      {"4016", "Nginx is down on edge-02", 5, now - 90, false, false, 0, "0", "23004", "0", 0},
      {"4012", "Backup job ledger-nightly failed", 1, now - 9 * 3600, false, false, 0, "0", "23005",
       "0", 0},
      // Resolved two minutes ago: still in "recent" answers.
      {"4010", "Nginx is down on edge-01", 5, now - 20 * 60, true, false, 0, "0", "23006", "4017",
       now - 120},
  };
  // Keyed by trigger id, not event id: 23004 speaks for both 4015 and 4016.
  manualClose = {{"23001", false}, {"23002", false}, {"23003", true},
                 {"23004", false}, {"23005", true},  {"23006", false}};
  users = {{"1", {"Admin", "Zabbix", "Administrator"}},
           {"3", {"mira.k", "Mira", "Kovac"}},
           {"4", {"tomas", "Tomas", "Lind"}}};
  nextAckId_ = 1;
  // The problems must be in place before this, since addAck() passes over an id it does not find.
  // The older entry is added first, because acksJson() turns the order round.
  addAck("4013", "4", 4, "Lag started with the nightly vacuum", now - 40 * 60);
  addAck("4013", "3", 6, "Replica rebuilding after failover, ETA 40 min", now - 12 * 60);
  // Above every id used in this scenario, the recovery event 4017 included, so later events sort
  // as newer.
  nextEventId_ = 4100;
  bulk_ = 0;
  legacy_ = false;
}

// Sets up a second, older-looking server with its own triggers and users. legacy_ makes demoTick()
// use the matching texts and trigger ids, and demoOpen() the smaller wave.
void ZabbixSim::legacyScenario() {
  const std::int64_t now = nowSeconds();
  problems = {
      // The same event id as a problem of the first scenario, on another server.
      {"4013", "Zabbix agent is not available on billing-01 (for 3m)", 3, now - 18 * 60, false,
       false, 0, "0", "14001", "0", 0},
      {"2207", "Disk space is low on archive-02 (used > 90%)", 4, now - 5 * 3600, true, false, 0,
       "0", "14002", "0", 0},
      {"2198", "Oracle tablespace USERS above 85% on erp-db-01", 2, now - 2 * 86400, false, false,
       0, "0", "14003", "0", 0},
      // Night batches run in a maintenance period.
      {"2211", "Host batch-03 is unreachable", 3, now - 50 * 60, false, false, 0, "0", "14004", "0",
       0, "12"},
  };
  manualClose = {{"14001", false}, {"14002", true}, {"14003", true}, {"14004", false}};
  users = {{"1", {"Admin", "Zabbix", "Administrator"}}, {"5", {"h.berg", "Hanna", "Berg"}}};
  nextAckId_ = 1;
  addAck("2207", "5", 6, "Rotating the old archives by hand", now - 4 * 3600);
  nextEventId_ = 2300;
  bulk_ = 0;
  legacy_ = true;
}

// How many problems the demo should have open at a given time. It depends on the clock and legacy_
// alone, so it can be asked for past times too.
int ZabbixSim::demoOpen(std::int64_t unixSeconds) const {
  if (!legacy_) return demoTarget(unixSeconds);
  // Three to six, half an hour out of step with the first server's wave.
  const double phase = 2 * M_PI * static_cast<double>((unixSeconds + 1800) % 3600) / 3600.0;
  // On the full hour the phase is pi and the cosine -1, which gives 4.5 + 1.5 = 6 while
  // demoTarget() is at its low of 3; at half past it gives 3 against 12.
  return static_cast<int>(std::lround(4.5 - 1.5 * std::cos(phase)));
}

// Writes a history entry with a chosen user and time, without the checks and delays of
// acknowledge(). An unknown event id changes nothing and uses up no entry id.
void ZabbixSim::addAck(const std::string& eventid, const std::string& userid, int action,
                       const std::string& message, std::int64_t clock) {
  for (auto& p : problems) {
    if (p.eventid != eventid) continue;
    p.acks.push_back({str(nextAckId_++), userid, clock, action, message});
    // The action is a sum of bits: 6 (2 + 4) marks the problem acknowledged, while 4 alone leaves
    // the mark as it was.
    if (action & 2) p.acknowledged = true;
    if (action & 16) p.acknowledged = false;
  }
}

// The shape follows the select option: "count" gives the number as text, a list of names gives
// just those fields, and anything else gives them all.
Json ZabbixSim::acksJson(const SimProblem& p, const Json& select, bool withNames) const {
  if (select == "count") return str(static_cast<std::int64_t>(p.acks.size()));
  const auto v = versionNumbers();
  Json out = Json::array();
  // Newest first, as the server sorts them.
  for (auto it = p.acks.rbegin(); it != p.acks.rend(); ++it) {
    Json a = Json::object();
    a["acknowledgeid"] = it->acknowledgeid;
    a["userid"] = it->userid;
    a["eventid"] = p.eventid;
    a["clock"] = str(it->clock);
    a["message"] = it->message;
    a["action"] = str(it->action);
    a["old_severity"] = "0";
    a["new_severity"] = "0";
    if (v >= std::pair(6, 2)) a["suppress_until"] = "0";
    if (withNames) {
      // event.get names the user; problem.get gives the id only.
      auto user = users.find(it->userid);
      a["username"] = user != users.end() ? user->second.username : "";
      a["name"] = user != users.end() ? user->second.name : "";
      a["surname"] = user != users.end() ? user->second.surname : "";
    }
    // Narrowing works on the entry already built, so a name not built above, such as "username"
    // for problem.get, is left out without an error.
    if (select.is_array()) {
      Json narrow = Json::object();
      for (auto& [key, value] : a.items())
        if (std::find(select.begin(), select.end(), Json(key)) != select.end()) narrow[key] = value;
      a = std::move(narrow);
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Unlike problem.get this does not look at whether a problem is open: a resolved one is returned
// as long as it is in the list. Recovery events have no entry of their own, so asking for 4017
// gives nothing.
Json ZabbixSim::eventGet(const Json& params) const {
  const auto only = eventIdFilter(params);
  std::vector<const SimProblem*> list;
  for (const auto& p : problems)
    if (!only || only->count(p.eventid)) list.push_back(&p);
  // Ids are compared as numbers, since as text "999" would come after "1000". Every event id must
  // therefore be a decimal number, or stoll throws.
  std::sort(list.begin(), list.end(), [](const SimProblem* a, const SimProblem* b) {
    return std::stoll(a->eventid) < std::stoll(b->eventid);
  });
  Json out = Json::array();
  for (const SimProblem* p : list) {
    Json e = Json::object();
    e["eventid"] = p->eventid;
    e["source"] = "0";
    e["object"] = p->object;
    e["objectid"] = p->objectid;
    e["clock"] = str(p->clock);
    e["value"] = "1";
    e["acknowledged"] = p->acknowledged ? "1" : "0";
    e["ns"] = "123456789";
    e["name"] = p->name;
    e["severity"] = str(p->severity);
    e["r_eventid"] = p->rEventid;
    e["c_eventid"] = "0";
    e["correlationid"] = "0";
    e["userid"] = "0";
    e["opdata"] = "";
    e["suppressed"] = p->suppressedAny() ? "1" : "0";
    const Json& output = params.value("output", Json("extend"));
    // The acknowledges are added after this step, so a list in "output" does not have to name
    // them.
    if (output.is_array()) {
      Json narrow = Json::object();
      for (auto& [key, value] : e.items())
        if (std::find(output.begin(), output.end(), Json(key)) != output.end()) narrow[key] = value;
      e = std::move(narrow);
    }
    // Before 7.0 only the old spelling, and "selectAcknowledges" is ignored
    // without a word; 7.0 takes both; 7.2 refuses the old one (call()).
    const auto v = versionNumbers();
    if (params.contains("select_acknowledges"))
      e["acknowledges"] = acksJson(*p, params["select_acknowledges"], true);
    else if (v >= std::pair(7, 0) && params.contains("selectAcknowledges"))
      e["acknowledges"] = acksJson(*p, params["selectAcknowledges"], true);
    out.push_back(std::move(e));
  }
  return out;
}

// Reads the recorded bodies again, so requests that were refused count as well. A body that is no
// JSON object, or whose method is no text, throws and is passed over.
int ZabbixSim::calls(const std::string& method) const {
  int n = 0;
  for (const auto& r : requests) {
    try {
      if (Json::parse(r.body).value("method", "") == method) ++n;
    } catch (const std::exception&) {
    }
  }
  return n;
}

// Counts the problem.get calls without "eventids", which ask for the whole list; those that look
// up certain events are left out.
int ZabbixSim::polls() const {
  int n = 0;
  for (const auto& r : requests) {
    try {
      const Json body = Json::parse(r.body);
      if (body.value("method", "") == "problem.get" &&
          !body.value("params", Json::object()).contains("eventids"))
        ++n;
    } catch (const std::exception&) {
    }
  }
  return n;
}

// Finds resolved problems too, unlike findOpen().
const SimProblem* ZabbixSim::find(const std::string& eventid) const {
  for (const auto& p : problems)
    if (p.eventid == eventid) return &p;
  return nullptr;
}

void ZabbixSim::handle(SoupServerMessage* msg, const std::string& path) {
  // Recorded before any check, so refused requests show up in requests, calls() and polls() as
  // well.
  requests.push_back(recordRequest(msg, path));
  const RecordedRequest& req = requests.back();
  int status = 200;
  Json answer;
  // Leaves the HTTP status alone: an API error goes out with 200 unless a branch below set
  // another. Every error made here adds to refused; the 405 answer does not pass through it.
  auto error = [&](const ApiError& e, const Json& id) {
    ++refused;
    answer = Json{{"jsonrpc", "2.0"},
                  {"error", Json{{"code", e.code}, {"message", e.message}, {"data", e.data}}},
                  {"id", id}};
  };
  if (req.method != "POST") {
    status = 405;
    answer = Json::object();
  } else if (req.headers.count("content-type") == 0 ||
             (req.headers.at("content-type").rfind("application/json", 0) != 0 &&
              req.headers.at("content-type").rfind("application/json-rpc", 0) != 0)) {
    // The front end refuses other content types before reading the body.
    status = 412;
    error({-32700, "Parse error.",
           "Invalid JSON. An error occurred on the server while parsing the JSON text."},
          nullptr);
  } else {
    Json body;
    try {
      body = Json::parse(req.body);
    } catch (const std::exception&) {
      // Broken JSON becomes null and so takes the same path as valid JSON that is not an object,
      // such as a list of calls.
      body = Json();
    }
    if (!body.is_object()) {
      error({-32700, "Parse error.",
             "Invalid JSON. An error occurred on the server while parsing the JSON text."},
            nullptr);
    } else {
      const Json id = body.value("id", Json());
      const std::string method = body.value("method", "");
      const std::string& token = apiToken;
      const auto v = versionNumbers();
      const bool inBody = body.contains("auth");
      auto header = req.headers.find("authorization");
      try {
        // Comes before the method is looked at, so from 7.2 on apiinfo.version with "auth" in the
        // body gets this error too.
        if (inBody && v >= std::pair(7, 2)) throw authMemberRefused();
        if (method == "apiinfo.version") {
          // Asked before logging in: a token anywhere in the body is an error,
          // in the header too from 7.0 (ignored before).
          if (inBody)
            throw invalidParams(
                "The \"apiinfo.version\" method must be called without the \"auth\" "
                "parameter.");
          if (header != req.headers.end() && v >= std::pair(7, 0))
            throw invalidParams(
                "The \"apiinfo.version\" method must be called without authorization header.");
        } else {
          // The header is read from 6.4 on; the body member until 7.2.
          std::optional<std::string> sent;
          // When the body has "auth" the header is not looked at, even if the member is not text;
          // the request then counts as sent without a token.
          if (inBody) {
            if (body["auth"].is_string()) sent = body["auth"].get<std::string>();
          } else if (v >= std::pair(6, 4) && header != req.headers.end() &&
                     header->second.rfind("Bearer ", 0) == 0) {
            sent = header->second.substr(7);
          }
          if (!sent) throw invalidParams("Not authorized.");
          // An API token has 64 characters; anything else is taken for a
          // session id.
          if (sent->size() != 64) throw invalidParams("Session terminated, re-login, please.");
          // Looked up before the comparison below, so that a token listed as expired gets its own
          // error whether or not it equals the current one.
          if (expiredTokens.count(*sent))
            throw ApiError{-32500, "Application error.", "API token expired."};
          if (*sent != token) throw invalidParams("Not authorized.");
        }
        // Errors set for a method apply only once authorization has passed, and win over a result
        // set for the same method. Within this if, refused names the entry found and hides the
        // counter, which error() raises.
        if (auto refused = errors.find(method); refused != errors.end())
          throw ApiError{refused->second.value("code", -32500),
                         refused->second.value("message", "Application error."),
                         refused->second.value("data", "")};
        auto forced = results.find(method);
        // A forced result takes the place of call(), so the parameters are not checked and the
        // problems do not change.
        answer = Json{{"jsonrpc", "2.0"},
                      {"result", forced != results.end()
                                     ? forced->second
                                     : call(method, body.value("params", Json::object()))},
                      {"id", id}};
      } catch (const ApiError& e) {
        error(e, id);
      }
    }
  }
  // A raw answer replaces just the text and status sent. The request has been carried out by now,
  // so an acknowledgement still takes effect.
  const std::string text = rawAnswer ? *rawAnswer : answer.dump();
  // Bodies only, without headers, and counted before the answer is handed over for its delay.
  requestBytes += req.body.size();
  answerBytes += text.size();
  const int code = rawAnswer ? rawStatus : status;
  // The text and code are captured by value, because a delayed answer runs after this method's
  // variables are gone.
  responder_.respond(msg, delay, [text, code](SoupServerMessage* m) {
    respondText(m, code, "application/json", text);
  });
}

// Builds one row of problem.get. The select options are added after "output" has narrowed the row,
// so they are answered even when "output" does not name them.
Json ZabbixSim::problemJson(const SimProblem& p, const Json& params) const {
  Json j = Json::object();
  j["eventid"] = p.eventid;
  j["source"] = "0";
  j["object"] = p.object;
  j["objectid"] = p.objectid;
  j["clock"] = str(p.clock);
  j["ns"] = "123456789";
  j["r_eventid"] = p.rEventid;
  j["r_clock"] = str(p.rClock);
  j["r_ns"] = "0";
  j["correlationid"] = "0";
  j["userid"] = "0";
  j["name"] = p.name;
  j["acknowledged"] = p.acknowledged ? "1" : "0";
  j["severity"] = str(p.severity);
  j["opdata"] = "";
  j["suppressed"] = p.suppressedAny() ? "1" : "0";
  j["urls"] = Json::array();
  // "output" as a list keeps only the fields named, in the server's order.
  const Json& output = params.value("output", Json("extend"));
  if (output.is_array()) {
    Json narrow = Json::object();
    for (auto& [key, value] : j.items())
      if (std::find(output.begin(), output.end(), Json(key)) != output.end()) narrow[key] = value;
    j = std::move(narrow);
  }
  // Maintenance and suppression by hand are separate reasons, so a problem with both gets two
  // entries, and one with neither an empty list.
  if (params.contains("selectSuppressionData")) {
    Json data = Json::array();
    if (p.maintenanceid != "0")
      data.push_back(Json{{"maintenanceid", p.maintenanceid}, {"suppress_until", "0"}});
    if (p.suppressed) {
      // Suppression by hand exists from 6.2; it names the user.
      data.push_back(
          Json{{"maintenanceid", "0"}, {"suppress_until", str(p.suppressUntil)}, {"userid", "1"}});
    }
    j["suppression_data"] = std::move(data);
  }
  if (params.contains("selectAcknowledges"))
    j["acknowledges"] = acksJson(p, params["selectAcknowledges"], false);
  if (params.contains("selectTags"))
    j["tags"] = Json::array({Json{{"tag", "scope"}, {"value", "availability"}},
                             Json{{"tag", "team"}, {"value", "ops"}}});
  return j;
}

Json ZabbixSim::call(const std::string& method, const Json& params) {
  if (!params.is_object()) throw invalidParams("Invalid parameter \"/\": an array is expected.");
  if (const auto v = versionNumbers(); v >= std::pair(7, 0)) {
    if (const auto known = strictParams(method, v)) {
      for (const auto& [key, value] : params.items())
        if (!known->count(key))
          throw invalidParams("Invalid parameter \"/\": unexpected parameter \"" + key + "\".");
    }
    // Matters for 7.0 up to 7.2: from 7.2 on the check above has already refused the old name by
    // itself.
    if (method == "event.get" && params.contains("select_acknowledges") &&
        params.contains("selectAcknowledges"))
      throw invalidParams(
          "Deprecated parameter \"/select_acknowledges\" cannot be used with "
          "\"/selectAcknowledges\".");
  }
  if (method == "apiinfo.version") return version;
  if (method == "problem.get") {
    // "recent" adds the problems resolved within the recent period.
    const bool recent = params.value("recent", Json()) == true;
    const std::int64_t since = nowSeconds() - recentPeriod.count();
    // Only the event id is a sort field.
    if (const Json& field = params.value("sortfield", Json()); !field.is_null()) {
      const std::string name = field.is_string() ? field.get<std::string>() : field.dump();
      if (name != "eventid")
        throw ApiError{-32500, "Application error.",
                       "Sorting by field \"" + name + "\" not allowed."};
    }
    const auto only = eventIdFilter(params);
    std::vector<const SimProblem*> list;
    // In the first scenario 4010 was resolved 120 seconds before the reset, so just after it a
    // "recent" request includes it if recentPeriod is at least that long.
    for (const auto& p : problems)
      if ((p.open() || (recent && p.rClock >= since)) && (!only || only->count(p.eventid)))
        list.push_back(&p);
    const bool desc = params.value("sortorder", "") == "DESC";
    std::sort(list.begin(), list.end(), [desc](const SimProblem* a, const SimProblem* b) {
      const auto x = std::stoll(a->eventid), y = std::stoll(b->eventid);
      return desc ? x > y : x < y;
    });
    // Cut after sorting, so limit 4 with "DESC" on the first scenario gives 4016, 4015, 4014 and
    // 4013. A negative limit counts as 0, one beyond the list has no effect, and one sent as text
    // is ignored.
    std::size_t limit = list.size();
    if (const auto& l = params.value("limit", Json()); l.is_number_integer())
      limit = std::min<std::size_t>(
          limit, static_cast<std::size_t>(std::max<long long>(0, l.get<long long>())));
    // The count is taken after the limit: six open problems with limit 4 give "4".
    if (params.value("countOutput", Json()) == true) return str(static_cast<std::int64_t>(limit));
    Json out = Json::array();
    for (std::size_t i = 0; i < limit; ++i) out.push_back(problemJson(*list[i], params));
    return out;
  }
  if (method == "trigger.get") {
    Json out = Json::array();
    // A trigger not in manualClose is left out without an error, so the answer can be shorter than
    // the request.
    for (const auto& id : stringList(params.value("triggerids", Json()), "triggerids")) {
      auto it = manualClose.find(id);
      if (it == manualClose.end()) continue;
      out.push_back(Json{{"triggerid", id}, {"manual_close", it->second ? "1" : "0"}});
    }
    return out;
  }
  if (method == "event.acknowledge") return acknowledge(params);
  if (method == "event.get") return eventGet(params);
  throw ApiError{-32601, "Method not found.", "Incorrect API \"" + method + "\"."};
}

// Every check comes before the first change to a problem, so a refused request leaves them all as
// they were, even if only one of its ids is wrong. Messages and acknowledgement marks are set at
// once; suppressing and closing are queued.
Json ZabbixSim::acknowledge(const Json& params) {
  const auto ids = stringList(params.value("eventids", Json()), "eventids");
  if (ids.empty()) throw invalidParams("Invalid parameter \"/eventids\": cannot be empty.");
  const Json& actionJson = params.value("action", Json());
  if (!actionJson.is_number_integer() && !actionJson.is_string())
    throw invalidParams("Invalid parameter \"/action\": an integer is expected.");
  int action = 0;
  try {
    action =
        actionJson.is_string() ? std::stoi(actionJson.get<std::string>()) : actionJson.get<int>();
  } catch (const std::exception&) {
    throw invalidParams("Invalid parameter \"/action\": an integer is expected.");
  }
  // The action is a sum of bits, of which this code acts on 1 close, 2 acknowledge, 4 message, 16
  // take back the acknowledgement, 32 suppress and 64 end the suppression.
  if (action <= 0 || action > 0xFF)
    throw invalidParams("Invalid parameter \"/action\": value must be one of 1-255.");
  if ((action & 2) && (action & 16))
    throw invalidParams("Incorrect value for field \"action\": value must be one of 2, 16.");
  if ((action & (32 | 64)) && versionNumbers() < std::pair(6, 2))
    throw invalidParams("Incorrect value for field \"action\": unexpected value \"" +
                        std::to_string(action) + "\".");
  if ((action & 32) && (action & 64))
    throw invalidParams("Incorrect value for field \"action\": value must be one of 32, 64.");
  // 0 stands for a suppression without an end, which demoTick() does not let run out.
  std::int64_t until = 0;
  if (action & 32) {
    const Json& u = params.value("suppress_until", Json());
    if (u.is_number_integer())
      until = u.get<std::int64_t>();
    else if (u.is_string())
      until = std::stoll(u.get<std::string>());
    // The end must lie after now: a time equal to the current second is refused as well.
    if (until != 0 && until <= nowSeconds())
      throw invalidParams("Invalid parameter \"/suppress_until\": cannot be in the past.");
  }

  // Pointers into problems, good only within this call, which adds and removes no problem.
  std::vector<SimProblem*> targets;
  for (const auto& id : ids) {
    auto it = std::find_if(problems.begin(), problems.end(),
                           [&](const SimProblem& p) { return p.eventid == id; });
    if (it == problems.end())
      throw invalidParams("No permissions to referred object or it does not exist!");
    targets.push_back(&*it);
  }
  // Closing an open problem needs a trigger that allows it; a trigger missing from manualClose
  // counts as not allowing it. Problems already resolved pass this check and are skipped later.
  if (action & 1)
    for (auto* p : targets)
      if (p->open() && (p->object != "0" || !manualClose[p->objectid]))
        throw ApiError{-32500, "Application error.",
                       "Cannot close problem: trigger does not allow manual closing."};

  std::string message;
  if (const Json& m = params.value("message", Json()); m.is_string())
    message = m.get<std::string>();
  if ((action & 4) && message.empty())
    throw invalidParams("Incorrect value for field \"message\": cannot be empty.");
  for (auto* p : targets) {
    if (action & 2) p->acknowledged = true;
    if (action & 16) p->acknowledged = false;
    // The whole action goes into the history at once, even the parts that are still queued. Text
    // sent without bit 4 is dropped.
    p->acks.push_back({str(nextAckId_++), tokenUserid, nowSeconds(), action,
                       (action & 4) ? message : std::string()});
  }
  // Suppression and closing go through the server's task queue.
  if (action & (1 | 32 | 64)) {
    // Captures ids, not the pointers above, because the list can change before the timer fires.
    // Until then the client has its success answer while problem.get still shows the old state.
    later([this, ids, action, until] {
      for (const auto& id : ids) {
        // Looked up again for each id: a problem resolved or removed since then is skipped, and so
        // is the second of two equal ids in a closing request.
        SimProblem* p = findOpen(id);
        if (!p) continue;
        if (action & 32) {
          p->suppressed = true;
          p->suppressUntil = until;
        }
        if (action & 64) {
          p->suppressed = false;
          p->suppressUntil = 0;
        }
        // Sets the two fields that mark a problem as resolved, as 4010 has them in the first
        // scenario. The recovery takes an event id of its own.
        if (action & 1) {
          p->rEventid = str(nextEventId_++);
          p->rClock = nowSeconds();
        }
      }
    });
  }
  Json eventids = Json::array();
  for (const auto& id : ids) eventids.push_back(id);
  return Json{{"eventids", eventids}};
}

int ZabbixSim::demoTarget(std::int64_t unixSeconds) {
  // From 3 to 12 open problems and back within the hour, by the wall clock,
  // so that the trend lines have something to show from the first minute.
  const double phase = 2 * M_PI * static_cast<double>(unixSeconds % 3600) / 3600.0;
  // At minute 0 the cosine is 1 and the result 3, at minute 10 it is 0.5 and 5.25 rounds to 5, and
  // at minute 30 it is -1 and gives 12.
  return static_cast<int>(std::lround(7.5 - 4.5 * std::cos(phase)));
}

// Moves the demo on by one step. In the usual scenarios it changes the number of open problems by
// at most one per call, towards demoOpen(); the bulk scenario has its own branch, which returns
// early.
void ZabbixSim::demoTick(int tick) {
  const std::int64_t now = nowSeconds();
  // Suppressions run out on their own.
  for (auto& p : problems)
    if (p.suppressed && p.suppressUntil != 0 && p.suppressUntil <= now) {
      p.suppressed = false;
      p.suppressUntil = 0;
    }
  if (bulk_ > 0) {
    // At scale: every fourth tick a burst of recoveries (a tenth of the
    // open problems, newest first, as after an outage), then as many new ones.
    std::erase_if(problems, [&](const SimProblem& p) {
      return !p.open() && p.rClock < now - recentPeriod.count();
    });
    // Old recoveries are cleared on every tick; the burst below waits for ticks 0, 4, 8 and so on.
    if (tick % 4 != 0) return;
    // A tenth of the starting number, but at least one: 200 gives 20, and 5 still gives 1.
    int burst = std::max(1, bulk_ / 10);
    for (auto it = problems.rbegin(); it != problems.rend() && burst > 0; ++it) {
      // The Disaster does not recover, and the new problems below have severities 2 to 4, so it
      // stays open throughout the demo.
      if (!it->open() || it->severity == 5) continue;
      it->rEventid = str(nextEventId_++);
      it->rClock = now;
      --burst;
    }
    // As many are added as the burst aims to resolve, so the number open holds steady while enough
    // others are there to recover.
    for (int i = 0; i < std::max(1, bulk_ / 10); ++i) {
      SimProblem p;
      p.eventid = str(nextEventId_++);
      p.severity = 2 + i % 3;
      p.name = "Response time above 1 s on api-" + str(i % 40);
      p.clock = now;
      p.objectid = str(31000 + i % 40);
      // emplace keeps a value already there. That matters with more than 1000 starting problems,
      // whose trigger ids reach into this range.
      manualClose.emplace(p.objectid, false);
      problems.push_back(std::move(p));
    }
    return;
  }
  static const char* const kRaised[] = {
      "Load average is too high on api-01",       "HTTP check failed for quadrel.example.net",
      "Redis memory usage above 80% on cache-02", "Certificate expires in less than 7 days",
      "Queue length of orders-sync above 5000",   "Zabbix agent is not available on etl-01"};
  static const char* const kLegacyRaised[] = {
      "FTP gateway is down on ftp-01",      "Swap usage above 50% on erp-app-02",
      "Mail queue above 200 on smtp-01",    "Tape library reports a drive error",
      "NTP offset above 1 s on billing-02", "Interface eth1 is down on gw-old-01"};
  const auto& raised = legacy_ ? kLegacyRaised : kRaised;
  // Clear of the triggers the scenarios use, 23001 to 23006 and 14001 to 14004.
  const std::int64_t firstTrigger = legacy_ ? 14100 : 23100;
  // Both waves stay at 3 or above, so when more problems than this are open the list is not empty
  // and an oldest one exists.
  const auto target = static_cast<std::size_t>(demoOpen(now));
  // Comes round on ticks 5, 12, 19 and so on. Tick 5 is odd and 5 / 7 is 0, so user 3 writes the
  // first text; tick 12 gives user 4 and the second.
  if (tick % 7 == 5) {
    // Someone at a desk takes the newest unacknowledged problem.
    static const char* const kSays[] = {"On it, checking the upstream",
                                        "Known issue, fix scheduled"};
    for (auto it = problems.rbegin(); it != problems.rend(); ++it) {
      if (!it->open() || it->acknowledged) continue;
      addAck(it->eventid, tick % 2 ? "3" : "4", 6, kSays[(tick / 7) % 2], now);
      break;
    }
  }
  // Collected after the acknowledgement and used before anything is erased, since the pointers
  // lead into problems.
  std::vector<SimProblem*> open;
  for (auto& p : problems)
    if (p.open()) open.push_back(&p);
  // Even ticks may raise a problem and odd ones resolve one; at the target nothing changes. On
  // tick 8 the first server raises text 4 with severity 4 on trigger 23102.
  if (tick % 2 == 0 && open.size() < target) {
    const std::string trigger = str(firstTrigger + tick % 6);
    // A trigger that comes round again keeps the setting from its first time.
    manualClose.emplace(trigger, tick % 4 == 0);
    const int severity = legacy_ ? 1 + (tick / 2) % 4 : (tick / 2) % 6;
    problems.push_back({str(nextEventId_++), raised[(tick / 2) % 6], severity, now, false, false, 0,
                        "0", trigger, "0", 0});
  } else if (tick % 2 == 1 && open.size() > target) {
    // The oldest problem resolves.
    SimProblem* oldest = *std::min_element(open.begin(), open.end(),
                                           [](auto* a, auto* b) { return a->clock < b->clock; });
    // Taken from the same counter as new problems, so recoveries leave gaps in the ids of the
    // problems.
    oldest->rEventid = str(nextEventId_++);
    oldest->rClock = now;
  }
  // Resolved problems leave the recent answers after a while.
  std::erase_if(problems, [&](const SimProblem& p) {
    return !p.open() && p.rClock < now - recentPeriod.count();
  });
  // A tick adds at most one problem here, so removing one is enough to keep a list within 24 from
  // growing past it. The entry at the front goes, open or not.
  if (problems.size() > 24) problems.erase(problems.begin());
}

}  // namespace sentrel::sim
