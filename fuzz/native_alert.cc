// The native alert channel: any value the platform side may send (read here
// from JSON: objects as maps, arrays as lists, numbers as integers or reals)
// goes through the service's stream and becomes an event or a stream error.
#include <optional>

#include "fuzz_support.h"
#include "net/json.h"
#include "sentrel/engine/channels.h"
#include "services/alert_listener_service.h"

namespace {

using sentrel::Value;
using sentrel::json::Json;

Value valueOf(const Json& j) {
  switch (j.type()) {
    case Json::value_t::boolean:
      return Value(j.get<bool>());
    case Json::value_t::number_integer:
      return Value(j.get<std::int64_t>());
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return Value(j.get<double>());
    case Json::value_t::string:
      return Value(j.get<std::string>());
    case Json::value_t::array: {
      sentrel::ValueList list;
      for (const auto& e : j) list.push_back(valueOf(e));
      return Value(std::move(list));
    }
    case Json::value_t::object: {
      sentrel::ValueMap map;
      for (const auto& [k, e] : j.items()) map[k] = valueOf(e);
      return Value(std::move(map));
    }
    default:
      return Value();
  }
}

struct Channel {
  std::shared_ptr<sentrel::EventSink> sink;
  sentrel::AlertListenerService service;
  sentrel::Subscription subscription;
  int events = 0, errors = 0;

  Channel() {
    sentrel::Messenger::StreamHandler handler;
    handler.onListen = [this](const Value&, std::shared_ptr<sentrel::EventSink> s) {
      sink = std::move(s);
      return std::optional<std::string>();
    };
    handler.onCancel = [this](const Value&) { sink.reset(); };
    sentrel::messenger().setStreamHandler(sentrel::AlertListenerService::kChannel, handler);
    subscription = service.alerts().listen([this](const sentrel::AlertEvent&) { ++events; },
                                           [this](std::exception_ptr) { ++errors; });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Channel* channel = new Channel();
  const Json doc = Json::parse(sentrel::fuzz::text(data, size), nullptr, false);
  if (doc.is_discarded()) return 0;
  const Value value = valueOf(doc);

  // The conversion on its own: an event or AlertConversionError.
  std::optional<sentrel::AlertEvent> direct;
  try {
    direct = sentrel::AlertListenerService::fromEventMap(value);
    if (value["type"].isNull() && direct->type != "alert") __builtin_trap();
  } catch (const sentrel::AlertConversionError&) {
  }

  // The same value through the channel: exactly one event or one error.
  const int before = channel->events + channel->errors;
  if (!channel->sink) __builtin_trap();
  channel->sink->success(value);
  if (channel->events + channel->errors != before + 1) __builtin_trap();
  return 0;
}
