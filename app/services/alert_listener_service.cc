#include "services/alert_listener_service.h"

#include <string>

#include "sentrel/engine/channels.h"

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

// The channel's stream with every event map converted.
struct AlertListenerService::Source {
  Broadcast<AlertEvent> events;
  Subscription upstream;
};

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
  out.priority = priority.value_or(3);
  out.type = type.value_or("alert");
  return out;
}

Stream<AlertEvent> AlertListenerService::alerts() {
  if (_alertStream) return *_alertStream;
  source_ = std::make_shared<Source>();
  std::weak_ptr<Source> weak = source_;
  source_->events = Broadcast<AlertEvent>(
      [weak] {
        auto source = weak.lock();
        if (!source) return;
        source->upstream = messenger().receiveBroadcastStream(kChannel).listen(
            [weak](const Value& value) {
              auto s = weak.lock();
              if (!s) return;
              try {
                s->events.add(fromEventMap(value));
              } catch (const AlertConversionError&) {
                s->events.addError(std::current_exception());
              }
            },
            [weak](std::exception_ptr error) {
              if (auto s = weak.lock()) s->events.addError(error);
            });
      },
      [weak] {
        if (auto source = weak.lock()) source->upstream.cancel();
      });
  _alertStream = source_->events.stream();
  return *_alertStream;
}

}  // namespace sentrel
