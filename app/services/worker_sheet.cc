/*
 * Turns the JSON object describing a worker into a WorkerSheet. fromJson reads the single members
 * first, then passes each list element to parseOperation or parseEvent together with a label of
 * its position. Missing members get defaults, and a date that cannot be read counts as missing,
 * but any other member of the wrong type fails the whole sheet.
 */
#include "services/worker_sheet.h"

#include "net/date_time.h"

namespace sentrel {
namespace {

using json::Json;

// Gives "operations[2]" for the third element; the parsers append the member, as in
// "operations[2].rate", so that a type error can name the exact place.
std::string indexed(const char* list, std::size_t i) {
  return std::string(list) + "[" + std::to_string(i) + "]";
}

WorkerOperation parseOperation(const Json& op, const std::string& where) {
  json::expectObject(op, where);
  WorkerOperation out;
  out.name = json::optString(op, "name", where + ".name").value_or("?");
  out.lastAt = WorkerSheet::dateOf(json::member(op, "lastAt"));
  out.workload = json::optTruncated(op, "workload", where + ".workload").value_or(0);
  out.rate = json::optNumber(op, "rate", where + ".rate").value_or(0);
  return out;
}

WorkerEvent parseEvent(const Json& ev, const std::string& where) {
  json::expectObject(ev, where);
  WorkerEvent out;
  // An unreadable date also becomes the epoch, so the event stays in the list.
  out.at =
      WorkerSheet::dateOf(json::member(ev, "at")).value_or(std::chrono::system_clock::time_point{});
  out.type = json::optString(ev, "type", where + ".type").value_or("");
  out.severity = json::optString(ev, "severity", where + ".severity").value_or("Info");
  out.message = json::optString(ev, "message", where + ".message").value_or("");
  return out;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> WorkerSheet::dateOf(const json::Json& value) {
  // The type check has to come before get_ref, which throws when the value is not a string.
  if (!value.is_string()) return std::nullopt;
  return net::parseIso8601(value.get_ref<const std::string&>());
}

WorkerSheet WorkerSheet::fromJson(const json::Json& data) {
  WorkerSheet s;
  s.status = json::optString(data, "status").value_or("unknown");
  s.schedule = json::optString(data, "schedule");
  s.version = json::optString(data, "version");
  s.currentOperation = json::optString(data, "currentOperation");
  s.currentOrganization = json::optString(data, "currentOrganization");
  s.startedAt = dateOf(json::member(data, "startedAt"));
  s.lastHeartbeat = dateOf(json::member(data, "lastHeartbeat"));
  s.lastWorkAt = dateOf(json::member(data, "lastWorkAt"));
  s.nextRunAt = dateOf(json::member(data, "nextRunAt"));
  s.eventRate = json::optNumber(data, "eventRate").value_or(0);
  s.recentErrors = json::optTruncated(data, "recentErrors").value_or(0);
  // Read for their types only.
  json::optString(data, "name");
  json::optNumber(data, "totalEvents");

  // An absent list gives a null pointer and leaves the vector empty. One malformed element fails
  // the sheet; it is not skipped.
  if (const Json* ops = json::optArray(data, "operations"))
    for (std::size_t i = 0; i < ops->size(); ++i)
      s.operations.push_back(parseOperation((*ops)[i], indexed("operations", i)));

  // Fact values may have any type, since they are kept only as text.
  if (const Json* facts = json::optObject(data, "facts"))
    for (const auto& [name, value] : facts->items())
      s.facts.emplace_back(name, json::readableText(value));

  if (const Json* events = json::optArray(data, "recentEvents"))
    for (std::size_t i = 0; i < events->size(); ++i)
      s.recentEvents.push_back(parseEvent((*events)[i], indexed("recentEvents", i)));
  return s;
}

}  // namespace sentrel
