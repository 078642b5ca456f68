// The shared shape of the three polling services: a change-notifying object
// that keeps its latest snapshot, refreshes on demand and, once started, on a
// periodic timer. A refresh notifies only when it changed what the service
// shows, so a steady back end costs the screens nothing. Refreshes are not
// serialised: overlapping ones each complete, the last to complete wins, and
// each notifies for the changes made since the last notification.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sentrel/engine/notifier.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/timer.h"

namespace sentrel {

// Periods and per-request time-outs of the monitoring services. Tests shorten
// them; the defaults are the values the operators rely on.
struct ServiceTiming {
  std::chrono::milliseconds zabbixPeriod{30'000};
  std::chrono::milliseconds zabbixTimeout{10'000};

  std::chrono::milliseconds versionsPeriod{300'000};
  std::chrono::milliseconds aliveTimeout{8'000};
  std::chrono::milliseconds healthzTimeout{5'000};
  std::chrono::milliseconds versionTimeout{5'000};

  std::chrono::milliseconds healthPeriod{30'000};
  std::chrono::milliseconds healthTimeout{10'000};
  std::chrono::milliseconds workerSheetTimeout{10'000};

  std::chrono::milliseconds jenkinsTimeout{10'000};
};

// A failure raised by the program's own code (a server's refusal, an HTTP
// status). what() is "Exception: " followed by the message; pages strip that
// prefix when they show it. Registered secrets are removed from the message.
class ServiceError : public std::runtime_error {
 public:
  explicit ServiceError(const std::string& message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// The text with every occurrence of the secret left out (replaced by "***"),
// on top of the logger's registered secrets.
std::string withoutSecret(std::string text, const std::string& secret);

class PollingService : public ChangeNotifier {
 public:
  ~PollingService() override;

  // One refresh: fetches, records the outcome and, when that changed the
  // snapshot, notifies the listeners once when it ends. Never fails.
  Task<void> refresh();
  // A refresh asked for by an event (a deploy announcement): starts one at
  // once or, while one it started still runs, one more after it. A burst of
  // asks (a replay of many announcements) keeps one refresh in flight.
  void requestRefresh();
  // Starts one refresh at once without waiting for it, then a periodic timer
  // whose every tick starts a refresh. A running timer is replaced.
  void startRefreshing();
  // Cancels the periodic timer, if any.
  void stopRefreshing();
  // stopRefreshing, then releases the listeners: none is called afterwards,
  // and no further request is started.
  virtual void dispose();

  bool isRefreshing() const { return timer_ != nullptr; }
  // The settings keys this source needs that are not set; empty when it is
  // set up. A source that is not set up is never polled.
  virtual std::vector<std::string> missingSettings() const { return {}; }
  bool isSetUp() const { return missingSettings().empty(); }
  bool disposed() const { return disposed_; }
  std::chrono::milliseconds period() const { return period_; }
  // Refreshes completed so far, whether they changed anything or not.
  int refreshesCompleted() const { return refreshes_; }
  // Told after every completed refresh, whether it changed anything or not:
  // once per poll (the trend lines take a sample each time).
  ChangeNotifier& refreshed() { return refreshed_; }

  // When the last successful refresh ended (wall clock, so that a sleep of
  // the machine counts), or none before the first success.
  std::optional<std::chrono::system_clock::time_point> lastSuccess() const { return lastSuccess_; }
  // Twice the period plus one refresh's time-out: a source that has not
  // succeeded for this long has missed two refreshes in a row.
  std::chrono::milliseconds staleAfter() const { return 2 * period_ + timeout_; }
  // Never succeeded, or the last success is older than staleAfter.
  bool isStale(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

 protected:
  // timeout: the longest a single refresh may take.
  PollingService(std::chrono::milliseconds period, std::chrono::milliseconds timeout);

  // Called by a refresh that succeeded, when it records its result.
  // A success that ends staleness is a change: the stale marks go at once.
  void _markSucceeded() {
    const auto now = std::chrono::system_clock::now();
    if (isStale(now)) markChanged();
    lastSuccess_ = now;
  }

  // Fetches once and updates the service's members. Must not throw. The
  // service may be destroyed while it waits: check alive() after every wait.
  virtual Task<void> refreshOnce() = 0;

  // Expires when the service is destroyed; coroutines check it after a wait.
  std::weak_ptr<void> alive() const { return alive_; }

  // Replaces a member of the snapshot; a value equal to the one held is no
  // change and leaves the refresh silent.
  template <class T, class U>
  void update(T& member, U&& value) {
    if (member == value) return;
    member = std::forward<U>(value);
    changed_ = true;
  }
  // For a change made otherwise: the refresh ending now or next notifies.
  void markChanged() { changed_ = true; }

 private:
  std::chrono::milliseconds period_;
  std::chrono::milliseconds timeout_;
  std::optional<std::chrono::system_clock::time_point> lastSuccess_;
  std::unique_ptr<Timer> timer_;
  ChangeNotifier refreshed_;
  Task<void> _requestedRefreshes();

  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool requestRunning_ = false;
  bool requestAgain_ = false;
  bool disposed_ = false;
  bool changed_ = false;
  int refreshes_ = 0;
};

}  // namespace sentrel
