/*
 * Turns the native channel's values into one shared broadcast of AlertEvents, connected upstream
 * only while someone listens.
 */
#include "services/alert_listener_service.h"

#include "sentrel/engine/channels.h"
#include "sentrel/engine/log.h"
#include "sentrel/engine/platform_streams.h"

namespace sentrel {

// The channel's stream with every event map converted.
struct AlertListenerService::Source {
  // Owns the callbacks given to it in alerts(), along with the upstream subscription they start
  // and cancel.
  Broadcast<AlertEvent> events;
  Subscription upstream;
  bool absenceTold = false;
};

Stream<AlertEvent> AlertListenerService::alerts() {
  if (_alertStream) return *_alertStream;
  source_ = std::make_shared<Source>();
  // The callbacks are stored inside the Source, so a shared pointer in them would keep it alive
  // forever; a weak one lets it go with the service.
  std::weak_ptr<Source> weak = source_;
  source_->events = Broadcast<AlertEvent>(
      [weak] {
        auto source = weak.lock();
        if (!source) return;
        // The desktop has no native side: not an error, said once.
        if (!hasPlatformStream(kChannel)) {
          // Kept in the Source, so listening again after a cancel does not repeat the line.
          if (!source->absenceTold)
            log::line("AlertListenerService: no native alert stream on this platform");
          source->absenceTold = true;
          return;
        }
        source->upstream = messenger().eventStream(kChannel).listen(
            [weak](const Value& value) {
              auto s = weak.lock();
              if (!s) return;
              try {
                s->events.add(fromEventMap(value));
              } catch (const AlertConversionError&) {
                // Passed on as an error instead of escaping into the channel's callback, so later
                // events still arrive.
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
