// Reading the Zabbix API's answers: no I/O here, so that every byte a server
// may send can be tried against it on its own.
#include "services/zabbix_parse.h"

#include <algorithm>
#include <charconv>

#include "net/date_time.h"

namespace sentrel {
namespace {

using json::Json;
using std::chrono::system_clock;

// A JSON value's text form read as a whole decimal integer; none otherwise.
template <typename Int>
std::optional<Int> decimalOf(const Json& value) {
  const std::string text = json::textForm(value);
  Int out{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  // The whole text must be a number that fits: "5" gives 5, while "5s", an empty text or
  // "99999999999" read as a 32-bit int give none, which the callers here turn into 0.
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return out;
}

system_clock::time_point clockOf(const Json& value) {
  // A clock the time point cannot hold counts as no clock.
  std::int64_t clock = decimalOf<std::int64_t>(value).value_or(0);
  // The clock's ticks are finer than seconds, so the conversion below multiplies the value and
  // could overflow without this check. Both bounds are themselves excluded.
  if (clock <= net::kMinUnixSeconds || clock >= net::kMaxUnixSeconds) clock = 0;
  return system_clock::time_point(std::chrono::seconds(clock));
}

// Lenient throughout: anything but an array gives an empty list, and entries that are not objects
// are skipped, so a strange update does not cost the problem it belongs to.
std::vector<ZabbixAcknowledge> parseAcknowledges(const Json& list) {
  std::vector<ZabbixAcknowledge> out;
  if (!list.is_array()) return out;
  for (const auto& a : list) {
    if (!a.is_object()) continue;
    ZabbixAcknowledge ack;
    ack.acknowledgeid = json::textForm(json::member(a, "acknowledgeid"));
    ack.userid = json::textForm(json::member(a, "userid"));
    ack.clock = clockOf(json::member(a, "clock"));
    ack.action = decimalOf<int>(json::member(a, "action")).value_or(0);
    const Json& message = json::member(a, "message");
    if (message.is_string()) ack.message = message.get<std::string>();
    const Json& username = json::member(a, "username");
    // Often absent, as the service's problem query does not ask for it; ZabbixService fills the
    // name in later from ackUserNames.
    if (username.is_string()) ack.user = username.get<std::string>();
    out.push_back(std::move(ack));
  }
  // The server sends them newest first; a stable sort keeps that for equal clocks.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& x, const auto& y) { return x.clock > y.clock; });
  return out;
}

// Only "eventid" and "name" are required and throw when they are not strings. The other members
// fall back to 0, false or empty.
ZabbixProblem parseProblem(const Json& p, const std::set<std::string>& closable) {
  ZabbixProblem out;
  out.eventid = json::reqString(p, "eventid");
  out.name = json::reqString(p, "name");
  out.severity = decimalOf<int>(json::member(p, "severity")).value_or(0);
  out.clock = clockOf(json::member(p, "clock"));
  const Json& ack = json::member(p, "acknowledged");
  // Only the string "1" counts as set; a JSON number 1 or true leaves the flag false.
  out.acknowledged = ack.is_string() && ack.get<std::string>() == "1";
  const Json& sup = json::member(p, "suppressed");
  out.suppressed = sup.is_string() && sup.get<std::string>() == "1";
  out.manualClose = closable.count(json::textForm(json::member(p, "objectid"))) > 0;
  // Suppressions by hand carry maintenance id "0" (from 6.2); any other
  // comes from a maintenance period.
  const Json& suppressions = json::member(p, "suppression_data");
  if (suppressions.is_array()) {
    for (const auto& s : suppressions) {
      const Json& id = json::member(s, "maintenanceid");
      // One period is enough: ids "0" and "3" together set the flag. An entry without an id is
      // ignored, not taken for a maintenance period.
      if ((id.is_string() || id.is_number_integer()) && json::textForm(id) != "0")
        out.inMaintenance = true;
    }
  }
  out.acknowledges = parseAcknowledges(json::member(p, "acknowledges"));
  return out;
}

}  // namespace

// parseAcknowledges sorts newest first, so the first match is the latest acknowledgement. The
// action is a bit mask, so an update that also carries a message still matches. The pointer refers
// into this problem's own list and is valid only while that list is unchanged.
const ZabbixAcknowledge* ZabbixProblem::acknowledgedBy() const {
  if (!acknowledged) return nullptr;
  for (const auto& a : acknowledges)
    if (a.action & ZabbixService::kActionAcknowledge) return &a;
  return nullptr;
}

std::map<std::string, std::string> zabbix::ackUserNames(const json::Json& events) {
  std::map<std::string, std::string> names;
  // The service passes the "result" member on unchecked, so this must accept a null.
  if (!events.is_array()) return names;
  for (const auto& e : events) {
    const Json& acks = json::member(e, "acknowledges");
    if (!acks.is_array()) continue;
    for (const auto& a : acks) {
      const Json& username = json::member(a, "username");
      // Empty names are left out so that they cannot replace a known one. When a user occurs
      // several times, the last name read wins.
      if (username.is_string() && !username.get<std::string>().empty())
        names[json::textForm(json::member(a, "userid"))] = username.get<std::string>();
    }
  }
  return names;
}

json::Json zabbix::decodeResponse(std::string_view body) {
  Json decoded = json::parse(body);
  if (!decoded.is_object()) json::typeError("response", "an object", decoded);
  if (decoded.contains("error")) {
    const Json& error = decoded["error"];
    const Json& data = json::member(error, "data");
    // The more specific "data" is preferred to "message". The text is passed on unaltered because
    // ZabbixService compares it with known refusals to decide whether to send the token another
    // way.
    throw ServiceError(json::textForm(data.is_null() ? json::member(error, "message") : data));
  }
  return decoded;
}

std::optional<std::pair<int, int>> zabbix::versionNumbers(const std::string& version) {
  int major = 0, minor = 0;
  const char* end = version.data() + version.size();
  auto [dot, ec] = std::from_chars(version.data(), end, major);
  // The test against end must precede the dereference: for "6" the parser stops at the end and
  // there is no character to look at.
  if (ec != std::errc() || dot == end || *dot != '.') return std::nullopt;
  auto [rest, ec2] = std::from_chars(dot + 1, end, minor);
  // At least one digit must follow the dot, so "6." gives none. What comes after the minor number
  // is ignored: "7.0.0rc1" gives {7, 0}.
  if (ec2 != std::errc() || rest == dot + 1) return std::nullopt;
  return std::pair(major, minor);
}

bool zabbix::tokenInBody(const std::string& version) {
  // 6.4 is the first to read the header; 7.2 refuses the body member.
  const auto numbers = versionNumbers(version);
  // Pairs compare as numbers, major first: "6.2.9" goes in the body, but "6.10" and "10.0" do not,
  // though as text both would sort before "6.4". An unreadable version gives false, which means
  // the header.
  return numbers && *numbers < std::pair(6, 4);
}

// Copies the entries in their given order, so the caller's sorting starts from the server's order.
json::Json zabbix::openProblems(const json::Json& problems) {
  Json open = Json::array();
  for (const auto& p : problems) {
    const Json& resolvedBy = json::member(p, "r_eventid");
    if (resolvedBy.is_null() || json::textForm(resolvedBy) == "0") open.push_back(p);
  }
  return open;
}

std::vector<ZabbixProblemBrief> zabbix::parseBriefs(const json::Json& problems) {
  std::vector<ZabbixProblemBrief> out;
  out.reserve(problems.size());
  for (const auto& p : problems) {
    ZabbixProblemBrief b;
    b.eventid = json::reqString(p, "eventid");
    // An unreadable severity counts as 0 and keeps the problem in the totals, whereas a bad
    // "eventid" fails the call, because the service matches problems by it.
    b.severity = decimalOf<int>(json::member(p, "severity")).value_or(0);
    const Json& sup = json::member(p, "suppressed");
    b.suppressed = sup.is_string() && sup.get<std::string>() == "1";
    out.push_back(std::move(b));
  }
  return out;
}

// The reference points into the response, which must outlive it.
const json::Json& zabbix::resultArray(const json::Json& response) {
  const Json& result = json::member(response, "result");
  if (!result.is_array()) json::typeError("result", "an array", result);
  return result;
}

json::Json zabbix::triggerIds(const json::Json& problems) {
  // First occurrence first, no repeats.
  Json triggerIds = Json::array();
  std::set<std::string> seen;
  for (const auto& p : problems) {
    if (json::textForm(json::member(p, "object")) != "0") continue;
    std::string id = json::textForm(json::member(p, "objectid"));
    // insert copies the id, so it can still be moved into the array afterwards.
    if (seen.insert(id).second) triggerIds.push_back(std::move(id));
  }
  return triggerIds;
}

// Triggers missing from the answer are not in the set either, and the service then records them as
// not closable.
std::set<std::string> zabbix::closableTriggers(const json::Json& triggers) {
  std::set<std::string> closable;
  for (const auto& t : triggers)
    if (json::textForm(json::member(t, "manual_close")) == "1")
      closable.insert(json::textForm(json::member(t, "triggerid")));
  return closable;
}

// Keeps the order of the input; sorting by urgency is left to the caller. One entry that throws
// loses the whole list.
std::vector<ZabbixProblem> zabbix::parseProblems(const json::Json& problems,
                                                 const std::set<std::string>& closable) {
  std::vector<ZabbixProblem> parsed;
  parsed.reserve(problems.size());
  for (const auto& p : problems) parsed.push_back(parseProblem(p, closable));
  return parsed;
}

}  // namespace sentrel
