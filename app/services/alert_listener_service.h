// The native alert channel: alerts that the platform side of the program
// pushes as event maps. The desktop has no platform side, so the stream
// stays silent there.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include "sentrel/engine/stream.h"
#include "sentrel/engine/value.h"
#include "services/alert_event.h"

namespace sentrel {

// An event map that cannot be an AlertEvent.
class AlertConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AlertListenerService {
 public:
  static constexpr const char* kChannel = "com.brelm.sentrel/alert_stream";

  AlertListenerService() = default;
  AlertListenerService(const AlertListenerService&) = delete;
  AlertListenerService& operator=(const AlertListenerService&) = delete;

  // Made on the first read, the same broadcast stream afterwards. The platform
  // side is asked to send when the first subscriber listens and to stop when
  // the last one cancels. A map that does not convert reaches the
  // subscribers as an error; the stream goes on.
  Stream<AlertEvent> alerts();

  // Fails with AlertConversionError when the value is not a map or one of
  // the known keys holds a value of another type.
  static AlertEvent fromEventMap(const Value& event);

 private:
  struct Source;
  std::shared_ptr<Source> source_;
  std::optional<Stream<AlertEvent>> _alertStream;
};

}  // namespace sentrel
