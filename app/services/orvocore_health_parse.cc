// Reading the core health document and worker sheets; no I/O, so that any
// bytes a server may send can be tried against it on its own.
#include "services/orvocore_health_parse.h"

#include <cmath>

#include "net/date_time.h"
#include "net/decimal.h"

namespace sentrel {
namespace {

using json::Json;

// Builds the dotted name of a value for error texts; an empty parent leaves the key alone. With
// "workers.details[2]" and "name" it gives "workers.details[2].name".
std::string path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

std::string indexed(std::string_view list, std::size_t i) {
  return std::string(list) + "[" + std::to_string(i) + "]";
}

struct NamedCheck {
  const char* member;
  const char* label;
  HealthCheck OrvoCoreHealth::*field;
};

// One table serves two uses: fromJson fills each field from its member, and isNamedCheck keeps
// those members out of the extra checks. allChecks lists the fields by hand, so a new entry here
// has to be added there too.
constexpr NamedCheck kNamedChecks[] = {
    {"postgres", "Postgres", &OrvoCoreHealth::postgres},
    {"redisOvh", "Redis OVH", &OrvoCoreHealth::redisOvh},
    {"redisKokabel", "Redis Kokabel", &OrvoCoreHealth::redisKokabel},
    {"s3Ovh", "S3 OVH", &OrvoCoreHealth::s3Ovh},
    {"s3Minio", "S3 Minio", &OrvoCoreHealth::s3Minio},
};

bool isNamedCheck(const std::string& key) {
  for (const auto& c : kNamedChecks)
    if (key == c.member) return true;
  return false;
}

std::string extraLabel(const std::string& key) {
  if (key == "redisWal") return "Redis WAL";
  if (key == "couchdb") return "CouchDB";
  return key;
}

// Folds the breakers into one check. Whatever state does not read exactly "Closed" counts as open,
// so states Closed, Open and HalfOpen give "2 open" and a failing check. An empty object gives no
// check at all, not a passing one.
std::optional<HealthCheck> circuitCheck(const Json& breakers) {
  if (!breakers.is_object() || breakers.empty()) return std::nullopt;
  int open = 0;
  for (const auto& [name, state] : breakers.items())
    if (json::textForm(state) != "Closed") ++open;
  return HealthCheck{"Circuit", open == 0, 0,
                     open == 0 ? std::string("Closed") : std::to_string(open) + " open"};
}

// Adds up the numeric members and passes only when the sum is zero. Members that are not numbers
// are skipped, so an empty object still gives a passing check with "0 pending".
std::optional<HealthCheck> walCheck(const Json& wal) {
  if (!wal.is_object()) return std::nullopt;
  // The sum stays a whole number until a real number joins it.
  std::int64_t whole = 0;
  double real = 0;
  bool isReal = false;
  for (const auto& [name, value] : wal.items()) {
    if (!value.is_number()) continue;
    if (!isReal && value.is_number_integer()) {
      std::int64_t next = 0;
      // The sum goes to next first, so that an overflow leaves whole as it was; this value then
      // falls through and is added as a real number instead.
      if (!__builtin_add_overflow(whole, value.get<std::int64_t>(), &next)) {
        whole = next;
        continue;
      }
    }
    // The whole sum is carried over once, at the first switch; from then on integers join the real
    // sum too. Values 2, 3, 0.5 and 4 run as whole 5, real 5.5, real 9.5.
    if (!isReal) real = static_cast<double>(whole);
    isReal = true;
    real += value.get<double>();
  }
  const bool empty = isReal ? real == 0 : whole == 0;
  const std::string amount = isReal ? json::realText(real) : std::to_string(whole);
  return HealthCheck{"WAL", empty, 0, amount + " pending"};
}

WorkerDetail parseWorker(const Json& row, const std::string& where) {
  json::expectObject(row, where);
  WorkerDetail w;
  auto name = [&](const char* key) { return path(where, key); };
  w.name = json::optString(row, "name", name("name")).value_or("?");
  w.status = json::optString(row, "status", name("status")).value_or("unknown");
  w.uptime = json::optString(row, "uptime", name("uptime"));
  // The values are dropped; the calls matter only for how optString treats a member of the wrong
  // type.
  for (const char* unused : {"type", "host", "currentOperation", "lastHeartbeat"})
    json::optString(row, unused, name(unused));
  w.eventRate = json::optNumber(row, "eventRate", name("eventRate")).value_or(0);
  w.totalEvents = json::optTruncated(row, "totalEvents", name("totalEvents")).value_or(0);
  w.errorCount = json::optTruncated(row, "errorCount", name("errorCount")).value_or(0);
  w.recentErrors = json::optTruncated(row, "recentErrors", name("recentErrors")).value_or(0);
  w.memoryKb = json::optTruncated(row, "memoryKb", name("memoryKb"));
  json::optNumber(row, "lastLoopEvents", name("lastLoopEvents"));
  if (auto text = json::optString(row, "lastWorkAt", name("lastWorkAt")))
    w.lastWorkAt = net::parseIso8601(*text);
  return w;
}

}  // namespace

// --- values ------------------------------------------------------------------

std::string WorkerDetail::memoryLabel() const {
  if (!memoryKb) return "";
  const std::int64_t kb = *memoryKb;
  // Both limits are strict: 1048576 KB still reads "1024MB" and 1024 KB reads "1024KB". Gigabytes
  // keep one decimal, so 2621440 KB is "2.5GB"; megabytes are rounded to whole ones, so 1536 KB is
  // "2MB".
  if (kb > 1048576) {
    return fixedDecimal(static_cast<double>(kb) / 1024 / 1024, 1) + "GB";
  }
  if (kb > 1024) return std::to_string(std::llround(static_cast<double>(kb) / 1024)) + "MB";
  return std::to_string(kb) + "KB";
}

std::vector<HealthCheck> OrvoCoreHealth::allChecks() const {
  std::vector<HealthCheck> all{postgres, redisOvh, redisKokabel, s3Ovh, s3Minio};
  all.insert(all.end(), extraChecks.begin(), extraChecks.end());
  return all;
}

// allChecks returns copies, so moving the failing ones out leaves the health object untouched. The
// order stays: named checks first, then the extra ones.
std::vector<HealthCheck> OrvoCoreHealth::failingChecks() const {
  std::vector<HealthCheck> failing;
  for (auto& c : allChecks())
    if (!c.ok) failing.push_back(std::move(c));
  return failing;
}

OrvoCoreHealth OrvoCoreHealth::fromJson(const json::Json& data) {
  OrvoCoreHealth h;
  h.status = json::optString(data, "status").value_or("unknown");
  json::optString(data, "serverTime");
  for (const auto& c : kNamedChecks)
    h.*c.field = core_health::parseCheck(c.label, json::member(data, c.member), c.member);
  h.extraChecks = core_health::parseExtraChecks(data);
  h.workers = core_health::parseWorkers(json::member(data, "workers"));
  return h;
}

// --- parsers -----------------------------------------------------------------

HealthCheck core_health::parseCheck(const std::string& label, const json::Json& value,
                                    std::string_view member) {
  HealthCheck check{label, false, 0, std::nullopt};
  // A null value keeps the failing default, so a named check without a value shows up in
  // failingChecks instead of vanishing.
  if (value.is_null()) return check;
  json::expectObject(value, member.empty() ? std::string_view(label) : member);
  check.ok = json::optBool(value, "ok", path(member, "ok")).value_or(false);
  check.latencyMs = json::optInt(value, "latencyMs", path(member, "latencyMs")).value_or(0);
  json::optString(value, "error", path(member, "error"));
  return check;
}

// Takes each other member that is an object with a boolean "ok" as a check and passes over the
// rest in silence; a named check of the wrong shape goes to expectObject instead. The circuit and
// WAL sums come last, as their members have a form of their own.
std::vector<HealthCheck> core_health::parseExtraChecks(const json::Json& data) {
  std::vector<HealthCheck> checks;
  if (!data.is_object()) return checks;
  for (const auto& [key, value] : data.items()) {
    if (isNamedCheck(key) || !value.is_object()) continue;
    if (!json::member(value, "ok").is_boolean()) continue;
    checks.push_back(core_health::parseCheck(extraLabel(key), value, key));
  }
  if (auto c = circuitCheck(json::member(data, "circuitBreaker"))) checks.push_back(std::move(*c));
  if (auto c = walCheck(json::member(data, "wal"))) checks.push_back(std::move(*c));
  return checks;
}

// Null means no worker status at all, while an empty object gives a status with zero counts. The
// totals are the server's own figures and are not compared with the number of details.
std::optional<WorkerStatus> core_health::parseWorkers(const json::Json& value) {
  if (value.is_null()) return std::nullopt;
  json::expectObject(value, "workers");
  WorkerStatus status;
  if (const Json* details = json::optArray(value, "details", "workers.details"))
    for (std::size_t i = 0; i < details->size(); ++i)
      status.details.push_back(parseWorker((*details)[i], indexed("workers.details", i)));
  status.total = json::optInt(value, "total", "workers.total").value_or(0);
  status.online = json::optInt(value, "online", "workers.online").value_or(0);
  json::optInt(value, "offline", "workers.offline");
  if (const Json* names = json::optArray(value, "offlineNames", "workers.offlineNames")) {
    for (std::size_t i = 0; i < names->size(); ++i) {
      const Json& n = (*names)[i];
      // One bad entry fails the whole list rather than being skipped, and the error names its
      // place, such as "workers.offlineNames[1]".
      if (!n.is_string()) json::typeError(indexed("workers.offlineNames", i), "a string", n);
      status.offlineNames.push_back(n.get<std::string>());
    }
  }
  return status;
}

// --- answers -----------------------------------------------------------------

namespace {

// The "data" object of an answer, which must be an object too.
json::Json dataObject(std::string_view body) {
  json::Json decoded = json::parse(body);
  json::expectObject(decoded, "response");
  json::expectObject(json::member(decoded, "data"), "data");
  // The check above has to come first: on a missing key, operator[] would insert a null and return
  // that. The move hands the subtree over without copying it.
  return std::move(decoded["data"]);
}

}  // namespace

OrvoCoreHealth core_health::parseDocument(std::string_view body) {
  return OrvoCoreHealth::fromJson(dataObject(body));
}

WorkerSheet core_health::parseSheet(std::string_view body) {
  return WorkerSheet::fromJson(dataObject(body));
}

}  // namespace sentrel
