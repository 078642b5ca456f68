// The alert stream: one long-lived Server-Sent Events connection to the
// notification topic. Every published message becomes an AlertEvent for the
// subscribers and a desktop notification; any end or failure of the
// connection is followed by a new attempt after a fixed delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/stream.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/timer.h"
#include "services/alert_event.h"
#include "services/alert_history.h"
#include "services/notification_storm.h"

namespace sentrel {

struct NtfySseTiming {
  // From the end of an attempt to the next one; no back-off.
  std::chrono::milliseconds reconnectDelay = std::chrono::seconds(5);
  // A stream that sent no byte for this long is dead though still open (a
  // half-open connection). None follows the server's keep-alive period
  // (ntfyKeepaliveSeconds): silenceLimitFor that.
  std::optional<std::chrono::milliseconds> silenceLimit = std::nullopt;
};

class NtfySseService : public ChangeNotifier {
 public:
  explicit NtfySseService(NtfySseTiming timing = {});
  ~NtfySseService() override;

  // Every read is a view of the same broadcast source.
  Stream<AlertEvent> alerts() const { return _controller.stream(); }
  // True while a stream with status 200 is being read.
  bool connected() const { return connected_; }

  void start();
  void stop();
  void dispose();
  // The history the stream keeps its messages in and asks since: with one,
  // a start asks for what was published since its newest entry, marks what
  // it gets that way as missed, drops what it already holds, and says when
  // the server may no longer have kept everything. Set before `start`.
  void setHistory(AlertHistory* history) { history_ = history; }
  AlertHistory* history() const { return history_; }
  // An old deploy announcement replayed late rings no sound.
  static constexpr std::int64_t kLateDeploySeconds = 10 * 60;

  // Drops the current connection and connects again at once (after the
  // machine woke up, when the old one may be dead without knowing it).
  // Does nothing unless started.
  void reconnect();

  // One line of the event stream as an event, or none when the line is not
  // a usable message (it is then skipped without a word).
  static std::optional<AlertEvent> parseLine(std::string_view line);

  // What one "data: " line of the stream is: its kind ("message", "open",
  // "keepalive", ...), its id and time, and the event for a usable message.
  struct Record {
    std::string event;
    std::string id;
    std::int64_t time = 0;
    std::optional<AlertEvent> alert;
    // The message's priority was not a whole number (a text, a fraction):
    // read as 3.
    bool oddPriority = false;
  };
  static std::optional<Record> parseRecord(std::string_view line);

  // Two of the server's keep-alive periods with a margin: 100 s for 45 s.
  static std::chrono::milliseconds silenceLimitFor(int keepaliveSeconds);

 private:
  Task<void> _connect();
  void _setConnected(bool value);
  void _notify(const AlertEvent& event);
  // True the first time an id is seen (a message replayed after a reconnect
  // is shown once).
  bool _firstSight(const std::string& id);
  // A line arrived: the stream is alive now.
  void _sawLine();

  AlertHistory* history_ = nullptr;
  // Whether a stream of this run has opened yet; since when the stream has
  // been down (Unix seconds; 0: not known to be down).
  bool streamedThisRun_ = false;
  std::int64_t downSince_ = 0;
  std::int64_t lastLine_ = 0;

  NtfySseTiming timing_;
  Broadcast<AlertEvent> _controller;
  std::unique_ptr<net::HttpClient> _client;
  bool _running = false;
  bool connected_ = false;
  std::unique_ptr<Timer> _reconnectTimer;
  NotificationStorm storm_;
  // What the next connection asks for: the messages after the last one
  // received, or (before any) those since the first connection opened.
  std::string _lastId;
  std::int64_t _firstOpenTime = 0;
  std::deque<std::string> _recentIds;
  // A stop ends the run: an attempt of an earlier run that is still winding
  // down neither touches `connected` nor schedules a reconnect.
  std::uint64_t run_ = 0;
  // Attempts check it after every wait: the service may be gone by then.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sentrel
