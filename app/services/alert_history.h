// Every alert and deploy announcement of the last day, kept in a file so that
// a restart forgets none, and the spans in which alerts may be missing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sentrel/engine/notifier.h"
#include "sentrel/engine/timer.h"
#include "services/alert_event.h"

namespace sentrel {

// "14:02": the local time of day of an instant in Unix seconds ("--:--" when
// it has none).
std::string localClock(std::int64_t unixSeconds);
// The same on the day of `now` (Unix seconds; 0: the clock), and with its
// date before it on any other day: "2 Jun 14:02".
std::string localStamp(std::int64_t unixSeconds, std::int64_t now = 0);

// A span of time whose alerts the server no longer kept when the stream
// opened again.
struct AlertGap {
  std::int64_t from = 0;  // Unix seconds
  std::int64_t to = 0;

  // "alerts between 02:10 and 14:30 may be missing" (local time; dated when
  // not of the day of `now`, 0 being the clock).
  std::string text(std::int64_t now = 0) const;

  bool operator==(const AlertGap&) const = default;
};

class AlertHistory : public ChangeNotifier {
 public:
  static constexpr std::size_t kMaxEntries = 1000;
  static constexpr std::int64_t kKeepSeconds = 24 * 3600;

  // $XDG_STATE_HOME/sentrel/alert-history.json
  static std::string defaultPath();

  explicit AlertHistory(std::string path = defaultPath());
  ~AlertHistory() override;

  // Reads the file, once; later calls do nothing. A damaged or oversized
  // file is set aside as ".bad", said once in the log, and the history
  // starts empty; one that another user could write is said and neither read
  // nor written. Times ahead of the clock count as now.
  void load();
  bool loaded() const { return loaded_; }
  // A readable history file was there: the program ran here before.
  bool existed() const { return existed_; }

  // Newest first.
  const std::vector<AlertEvent>& entries() const { return entries_; }
  const std::vector<AlertGap>& gaps() const { return gaps_; }
  bool contains(const std::string& id) const { return !id.empty() && ids_.count(id) > 0; }
  // Id of the newest entry that has one; "" when none has.
  std::string newestId() const;
  // Until when the alert stream was last known to be open (Unix seconds, 0
  // when never).
  std::int64_t seenUntil() const { return seenUntil_; }

  // Adds an entry in publish-time order (now when it has no time), keeps
  // the bounds and saves soon.
  void add(AlertEvent event);
  void addGap(std::int64_t from, std::int64_t to);
  // The stream is open at `time`; written at most every few minutes.
  void markSeen(std::int64_t time);
  // Writes now if anything is waiting to be written.
  void flush();

  const std::string& path() const { return path_; }
  // The clock, in Unix seconds (tests set it).
  std::function<std::int64_t()> now;
  // How long after a change the file is written: a replay of many alerts
  // is one write.
  std::chrono::milliseconds saveDelay{1000};
  std::chrono::seconds seenSaveEvery{300};

 private:
  void prune();
  void scheduleSave();
  void save();
  std::string dump() const;

  std::string path_;
  bool loaded_ = false, existed_ = false, dirty_ = false, saveFailedLogged_ = false;
  // The file or its folder could be changed by another user: kept in memory.
  bool refused_ = false;
  std::vector<AlertEvent> entries_;
  std::set<std::string> ids_;
  std::vector<AlertGap> gaps_;
  std::int64_t seenUntil_ = 0, seenSaved_ = 0;
  std::unique_ptr<Timer> saveTimer_;
};

}  // namespace sentrel
