// An event map of the native alert channel as an AlertEvent; no I/O, so that
// any value the platform side may send can be tried against it on its own.
#include <string>

#include "services/alert_listener_service.h"

namespace sentrel {
namespace {

// The member as the wanted type, none when absent; any other type fails.
template <typename T>
std::optional<T> read(const ValueMap& map, const std::string& key, bool (Value::*is)() const,
                      const T& (*get)(const Value&), const char* what) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  if (!(it->second.*is)())
    throw AlertConversionError("'" + key + "' must be " + what + ", got " + it->second.typeName());
  return get(it->second);
}

const std::string& asText(const Value& v) { return v.asString(); }
const std::int64_t& asInteger(const Value& v) { return std::get<std::int64_t>(v.data); }
const bool& asFlag(const Value& v) { return std::get<bool>(v.data); }

}  // namespace

AlertEvent AlertListenerService::fromEventMap(const Value& event) {
  if (!event.isMap())
    throw AlertConversionError(std::string("alert event must be a map, got ") + event.typeName());
  const ValueMap map = event.asMap();
  const auto title = read(map, "title", &Value::isString, asText, "a string");
  const auto message = read(map, "message", &Value::isString, asText, "a string");
  const auto priority = read(map, "priority", &Value::isInt, asInteger, "an integer");
  const auto type = read(map, "type", &Value::isString, asText, "a string");
  // Checked for their type only.
  read(map, "muted", &Value::isBool, asFlag, "a bool");
  read(map, "critical", &Value::isBool, asFlag, "a bool");
  AlertEvent out;
  out.title = title.value_or("");
  out.message = message.value_or("");
  out.priority = clampPriority(priority.value_or(3));
  out.type = type.value_or("alert");
  return out;
}

}  // namespace sentrel
