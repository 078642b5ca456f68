// The trend samples of the Monitor and Health sources: one per poll, six
// hours of them in memory, kept in $XDG_STATE_HOME/sentrel/trends.json so
// that a restart keeps the lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sentrel/engine/notifier.h"
#include "sentrel/engine/timer.h"
#include "services/trend.h"

namespace sentrel {

class ZabbixWall;
class OrvoCoreHealthService;

struct TrendTiming {
  // New samples are written out at this period (and when the store is
  // disposed): a write a minute at most, and a crash loses a minute at most.
  std::chrono::milliseconds saveDelay{60'000};
  // The file; empty is $XDG_STATE_HOME/sentrel/trends.json.
  std::string path;
  // Unix seconds now; empty is the system clock (tests set it).
  std::function<std::int64_t()> clock;
};

class TrendStore : public ChangeNotifier {
 public:
  explicit TrendStore(TrendTiming timing = {});
  ~TrendStore() override;

  const std::string& path() const { return path_; }
  std::int64_t now() const;

  // Takes a sample from each completed refresh of the two services.
  void watch(ZabbixWall& zabbix, OrvoCoreHealthService& health);
  // Reads the kept samples (once; after the first frame). A damaged file is
  // set aside as trends.json.bad and said once in the log; it never fails.
  void load();
  bool loaded() const { return loaded_; }

  void record(trend::Kind kind, const trend::Sample& sample);
  // The series as it stands; a new sample makes a new one, so a widget
  // holding the old pointer knows it must draw again.
  std::shared_ptr<const trend::Series> series(trend::Kind kind) const;

  // Writes the samples now (temporary file, fsync, rename). False on failure,
  // which is logged once until a write succeeds again.
  bool save();
  // Stops taking samples and writes what is not written yet.
  void dispose();
  int saves() const { return saves_; }

 private:
  std::shared_ptr<const trend::Series>& slot(trend::Kind kind);

  TrendTiming timing_;
  std::string path_;
  std::shared_ptr<const trend::Series> problems_, failing_;
  ListenerHandle zabbixListener_, healthListener_;
  std::unique_ptr<Timer> saveTimer_;
  bool loaded_ = false;
  bool dirty_ = false;
  bool saveFailureLogged_ = false;
  // The file or its folder could be changed by another user: kept in memory.
  bool refused_ = false;
  bool disposed_ = false;
  int saves_ = 0;
};

}  // namespace sentrel
