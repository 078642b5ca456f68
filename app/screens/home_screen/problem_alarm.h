// Whether the wall calls for attention: the decision to ring for a problem is
// taken from the change between two polls (new, untaken, serious), never from
// a page. Quiet hours and the wall's silence are part of the one decision,
// which the deploy sound asks too.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sentrel/engine/notifier.h"
#include "sentrel/engine/timer.h"

namespace sentrel {

class AlertHistory;
class ZabbixWall;
struct AppSettings;

struct AlarmOptions {
  using Clock = std::chrono::system_clock;
  int minSeverity = 4;
  // The file each severity plays (0 to 5).
  std::array<std::string, 6> soundFiles;
  std::chrono::seconds repeat{30};
  // Local minutes of the day (from, until) in which only a Disaster rings.
  std::optional<std::pair<int, int>> quietHours;
  // The clock of the repeats, the silence and the quiet hours (tests set one).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  static AlarmOptions of(const AppSettings& settings);
};

class ProblemAlarm : public ChangeNotifier {
 public:
  using Clock = AlarmOptions::Clock;
  using Play = std::function<void(const std::string& file)>;
  static constexpr int kDisaster = 5;

  struct Ringing {
    std::string server;
    std::string eventid;
    std::string name;
    int severity = 0;
    bool rang = false;  // played at least once (and is in the history)
  };

  // Follows every poll of every server, each compared with its own last
  // one; plays through play; writes what it rang for into history, when
  // there is one.
  ProblemAlarm(ZabbixWall& zabbix, AlarmOptions options, Play play,
               AlertHistory* history = nullptr);
  ~ProblemAlarm() override;
  ProblemAlarm(const ProblemAlarm&) = delete;
  ProblemAlarm& operator=(const ProblemAlarm&) = delete;

  // What the next poll finds is known, as at a start (after a sleep).
  void forgetKnown();
  // Every sound stops for the span; what rings now is heard and ends. What
  // becomes new meanwhile rings once the silence ends, if still untaken.
  void silence(std::chrono::minutes span);
  void liftSilence();
  std::optional<Clock::time_point> silencedUntil() const;
  bool quietNow() const;
  // Whether a sound may play now: a problem's severity, or none for a deploy's.
  bool audible(std::optional<int> severity) const;

  // The problems it rings for, the most severe first.
  const std::vector<Ringing>& ringing() const { return ringing_; }
  const AlarmOptions& options() const { return options_; }
  // Plays what is due at the clock's time: a repeat, the end of a silence.
  // Its own timer calls it; tests with their own clock call it too.
  void tick();

 private:
  void onPoll(std::size_t server);
  void ringNow();
  void schedule();
  std::optional<int> loudest() const;

  ZabbixWall& zabbix_;
  AlarmOptions options_;
  Play play_;
  AlertHistory* history_;
  // Per server, every open problem of its last successful poll, and its
  // severity.
  std::map<std::string, std::map<std::string, int>> seen_;
  // The servers whose last poll the next one is compared with.
  std::set<std::string> known_;
  std::vector<Ringing> ringing_;
  std::optional<Clock::time_point> silencedUntil_, nextRing_;
  std::unique_ptr<Timer> timer_;
  std::vector<ListenerHandle> polls_;
  ListenerHandle resumes_;
};

}  // namespace sentrel
