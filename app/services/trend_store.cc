#include "services/trend_store.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "sentrel/engine/log.h"
#include "services/orvocore_health_service.h"
#include "services/state_file.h"
#include "services/zabbix_wall.h"

namespace sentrel {
namespace {

// Six hours of two series take a few tens of kilobytes; anything much larger
// was not written by this program.
constexpr gsize kMaxFileBytes = 1 << 20;
constexpr int kFormat = 1;

std::string defaultPath() { return statePath("trends.json"); }

std::int64_t maxGapOf(const PollingService& service) {
  // A source counts as stale after this long: a longer silence is a gap.
  return std::chrono::ceil<std::chrono::seconds>(service.staleAfter()).count();
}

}  // namespace

TrendStore::TrendStore(TrendTiming timing)
    : timing_(std::move(timing)),
      path_(timing_.path.empty() ? defaultPath() : timing_.path),
      problems_(std::make_shared<const trend::Series>(trend::Kind::problems)),
      failing_(std::make_shared<const trend::Series>(trend::Kind::failing)) {}

TrendStore::~TrendStore() { dispose(); }

std::int64_t TrendStore::now() const {
  if (timing_.clock) return timing_.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::shared_ptr<const trend::Series>& TrendStore::slot(trend::Kind kind) {
  return kind == trend::Kind::problems ? problems_ : failing_;
}

std::shared_ptr<const trend::Series> TrendStore::series(trend::Kind kind) const {
  return kind == trend::Kind::problems ? problems_ : failing_;
}

void TrendStore::watch(ZabbixWall& zabbix, OrvoCoreHealthService& health) {
  auto withGap = [this](trend::Kind kind, std::int64_t gap) {
    auto copy = std::make_shared<trend::Series>(*slot(kind));
    copy->setMaxGap(gap);
    slot(kind) = std::move(copy);
  };
  withGap(trend::Kind::problems, maxGapOf(zabbix));
  withGap(trend::Kind::failing, maxGapOf(health));
  zabbixListener_ = ListenerHandle(zabbix.refreshed(), [this, &zabbix] {
    trend::Sample s;
    s.at = now();
    // The kept list of a failed refresh says nothing about now: a gap.
    // Every server counts, an unreachable one with its last answer.
    if (zabbix.connected()) {
      const ZabbixWallState wall = zabbix.state();
      s.value = wall.active;
      s.level = wall.maxSeverity;
    }
    record(trend::Kind::problems, s);
  });
  healthListener_ = ListenerHandle(health.refreshed(), [this, &health] {
    trend::Sample s;
    s.at = now();
    if (health.connected() && health.health()) {
      const auto& h = *health.health();
      std::int64_t count = static_cast<std::int64_t>(h.failingChecks().size());
      if (h.workers) count += std::max<std::int64_t>(0, h.workers->total - h.workers->online);
      s.value = static_cast<int>(std::min<std::int64_t>(count, 1'000'000));
      s.level = count > 0 ? 1 : 0;
    }
    record(trend::Kind::failing, s);
  });
}

void TrendStore::load() {
  if (loaded_ || disposed_) return;
  loaded_ = true;
  using Status = StateFileRead::Status;
  StateFileRead file = readStateFile(path_, kMaxFileBytes);
  if (file.status == Status::missing) return;
  if (file.status == Status::unreadable) {
    log::line("TrendStore: cannot read " + path_ + ": " + file.why);
    return;
  }
  if (file.status == Status::untrusted) {
    // Not ours alone: neither read nor replaced, the samples live in memory.
    refused_ = true;
    log::line("TrendStore: not reading " + path_ + ": " + file.why +
              "; the samples are kept in memory only");
    return;
  }
  const std::int64_t at = now();
  try {
    if (file.status == Status::tooLarge) throw std::runtime_error(file.why);
    const std::string text = std::move(file.text);
    const json::Json doc = json::parse(text);
    if (!doc.is_object() || json::member(doc, "format") != kFormat)
      throw std::runtime_error("not a trends file");
    for (const auto kind : {trend::Kind::problems, trend::Kind::failing}) {
      const auto& current = *slot(kind);
      const json::Json& stored =
          json::member(doc, kind == trend::Kind::problems ? "problems" : "failing");
      auto merged = std::make_shared<trend::Series>(
          stored.is_null() ? trend::Series(kind, current.maxGap())
                           : trend::Series::fromJson(kind, stored, current.maxGap(), at));
      // Samples taken before the file was read come after the kept ones.
      for (const auto& s : current.samples()) merged->add(s);
      slot(kind) = std::move(merged);
    }
  } catch (const std::exception& e) {
    setAsideDamaged(path_, "TrendStore", "", e.what(), "", true);
    return;
  }
  notifyChanged();
}

void TrendStore::record(trend::Kind kind, const trend::Sample& sample) {
  if (disposed_) return;
  auto next = std::make_shared<trend::Series>(*slot(kind));
  next->add(sample);
  slot(kind) = std::move(next);
  dirty_ = true;
  // A periodic check rather than a timer per sample: whole seconds share the
  // polls' wake-ups, so writing costs the idle program no wake-up of its own.
  if (!saveTimer_)
    saveTimer_ = Timer::periodic(timing_.saveDelay, [this] {
      // Never over a file not read yet: it holds the earlier hours.
      if (dirty_ && loaded_) save();
    });
  notifyChanged();
}

bool TrendStore::save() {
  json::Json doc = json::Json::object();
  doc["format"] = kFormat;
  doc["problems"] = problems_->toJson();
  doc["failing"] = failing_->toJson();
  if (refused_) return false;
  if (const std::string error = writeStateFile(path_, doc.dump()); !error.empty()) {
    if (!saveFailureLogged_) log::line("TrendStore: cannot write " + path_ + ": " + error);
    saveFailureLogged_ = true;
    return false;
  }
  saveFailureLogged_ = false;
  dirty_ = false;
  ++saves_;
  return true;
}

void TrendStore::dispose() {
  if (disposed_) return;
  zabbixListener_.reset();
  healthListener_.reset();
  saveTimer_.reset();
  // Only once the file was read: writing before would lose what it held.
  if (dirty_ && loaded_) save();
  disposed_ = true;
  disposeListeners();
}

}  // namespace sentrel
