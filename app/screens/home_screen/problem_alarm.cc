/*
 * Turns the polls of the Zabbix servers into sounds. Each poll updates the list of ringing
 * problems by comparing the server's open problems with those of its previous poll. One sound is
 * then played for the most severe problem that may be heard, and a single one-shot timer is set
 * for the next repeat, the end of a silence or another look at a muted problem. Silence and quiet
 * hours only decide what is audible, so a muted problem stays in the list and can ring later.
 */
#include "screens/home_screen/problem_alarm.h"

#include <glib.h>

#include <algorithm>

#include "platform/resume_watcher.h"
#include "platform/sound_player.h"
#include "screens/home_screen/status_colors.h"
#include "services/alert_history.h"
#include "services/zabbix_wall.h"
#include "settings/app_settings.h"

namespace sentrel {
namespace {

// The local minute of the day of an instant.
int localMinute(AlarmOptions::Clock::time_point t) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  GDateTime* local = g_date_time_new_from_unix_local(seconds);
  // An instant that can't be converted counts as midnight.
  if (!local) return 0;
  const int minute = g_date_time_get_hour(local) * 60 + g_date_time_get_minute(local);
  g_date_time_unref(local);
  return minute;
}

}  // namespace

AlarmOptions AlarmOptions::of(const AppSettings& settings) {
  AlarmOptions options;
  options.minSeverity = settings.problemSoundMinSeverity;
  for (int i = 0; i < 6; ++i) options.soundFiles[i] = sound::themeFile(settings.problemSounds[i]);
  options.repeat = std::chrono::seconds(settings.problemSoundRepeatSeconds);
  options.quietHours = settings.quietHours;
  return options;
}

ProblemAlarm::ProblemAlarm(ZabbixWall& zabbix, AlarmOptions options, Play play,
                           AlertHistory* history)
    : zabbix_(zabbix),
      options_(std::move(options)),
      play_(std::move(play)),
      history_(history),
      resumes_(resumeEvents(), [this] { forgetKnown(); }) {
  // known_ starts empty, so a server's first successful poll only records what is open and rings
  // for nothing.
  for (std::size_t i = 0; i < zabbix.size(); ++i)
    polls_.emplace_back(zabbix.service(i).refreshed(), [this, i] { onPoll(i); });
}

ProblemAlarm::~ProblemAlarm() = default;

// Leaves ringing_ alone: what rings already goes on ringing until a poll removes it.
void ProblemAlarm::forgetKnown() { known_.clear(); }

void ProblemAlarm::silence(std::chrono::minutes span) {
  // What rings now has been heard.
  ringing_.clear();
  nextRing_.reset();
  // Counts from now and replaces a running silence: 15 minutes chosen during an hour's silence end
  // it 15 minutes from now. The problems cleared above stay in seen_, so later polls don't take
  // them for new.
  silencedUntil_ = options_.now() + span;
  schedule();
  notifyChanged();
}

void ProblemAlarm::liftSilence() {
  if (!silencedUntil_) return;
  // Ends the silence now instead of clearing it, so that tick() sees it end, rings at once for
  // what waited and notifies.
  silencedUntil_ = options_.now();
  tick();
}

std::optional<ProblemAlarm::Clock::time_point> ProblemAlarm::silencedUntil() const {
  if (silencedUntil_ && options_.now() < *silencedUntil_) return silencedUntil_;
  return std::nullopt;
}

// The end minute is outside the range: with 1320 to 420, 23:00 (1380) is quiet and 07:00 (420) is
// not. Equal ends make the whole day quiet.
bool ProblemAlarm::quietNow() const {
  if (!options_.quietHours) return false;
  const auto [from, until] = *options_.quietHours;
  const int minute = localMinute(options_.now());
  // "22:00-07:00" runs over midnight.
  return from < until ? minute >= from && minute < until : minute >= from || minute < until;
}

// A silence mutes even a Disaster; quiet hours let it through but mute a sound without a severity.
bool ProblemAlarm::audible(std::optional<int> severity) const {
  if (silencedUntil()) return false;
  return !quietNow() || (severity && *severity >= kDisaster);
}

// Relies on ringing_ being sorted by falling severity: the first audible entry is the loudest.
std::optional<int> ProblemAlarm::loudest() const {
  for (const auto& r : ringing_)
    if (audible(r.severity)) return r.severity;
  return std::nullopt;
}

void ProblemAlarm::onPoll(std::size_t server) {
  const std::string& name = zabbix_.name(server);
  const ZabbixService& service = zabbix_.service(server);
  // Whatever the next successful poll finds after an outage is known.
  if (!service.connected()) {
    // What rings for this server stays in ringing_ and repeats through the outage.
    known_.erase(name);
    return;
  }
  const int min = options_.minSeverity;
  // The upper bound also keeps a ringing severity within soundFiles.
  auto serious = [min](int severity) { return severity >= min && severity <= kDisaster; };
  std::map<std::string, std::pair<int, bool>> open;  // severity, suppressed
  for (const auto& b : service.openProblems()) open[b.eventid] = {b.severity, b.suppressed};
  std::map<std::string, const ZabbixProblem*> listed;
  for (const auto& p : service.problems()) listed[p.eventid] = &p;

  // A problem rings until it is resolved, taken, suppressed or no longer serious.
  bool changed = std::erase_if(ringing_, [&](Ringing& r) {
                   if (r.server != name) return false;
                   const auto o = open.find(r.eventid);
                   if (o == open.end() || o->second.second || !serious(o->second.first))
                     return true;
                   // Taken over before the sort below, so a changed severity moves the problem to
                   // its new place.
                   r.severity = o->second.first;
                   const auto l = listed.find(r.eventid);
                   // A problem that is open but not listed has no acknowledgement to read, so it
                   // keeps ringing.
                   return l != listed.end() && l->second->acknowledged;
                 }) > 0;
  bool fresh = false;
  std::map<std::string, int>& seen = seen_[name];
  if (known_.contains(name)) {
    for (const auto& p : service.problems()) {
      if (p.suppressed || p.acknowledged || !serious(p.severity)) continue;
      // Seen as serious before: known, however its marks changed since (a
      // maintenance that ended, an acknowledgement taken back).
      if (const auto before = seen.find(p.eventid); before != seen.end() && serious(before->second))
        continue;
      // Keeps an event listed twice in one poll from being added twice.
      if (std::any_of(ringing_.begin(), ringing_.end(),
                      [&](const Ringing& r) { return r.server == name && r.eventid == p.eventid; }))
        continue;
      ringing_.push_back({name, p.eventid, p.name, p.severity});
      fresh = true;
    }
  }
  seen.clear();
  // Less serious problems are recorded too: with a minimum of 4, one that rises from 3 to 4 rings,
  // while one already seen at 4 does not.
  for (const auto& [id, state] : open) seen[id] = state.first;
  known_.insert(name);
  std::stable_sort(ringing_.begin(), ringing_.end(),
                   [](const Ringing& a, const Ringing& b) { return a.severity > b.severity; });
  if (ringing_.empty()) nextRing_.reset();
  // A new problem rings at once and starts the cycle again.
  if (fresh) ringNow();
  schedule();
  if (fresh || changed) notifyChanged();
}

// Plays one sound however many problems ring, and starts the repeat interval from now. With
// nothing audible it clears nextRing_, which makes schedule() look again within a minute.
void ProblemAlarm::ringNow() {
  const auto severity = loudest();
  if (!severity) {
    nextRing_.reset();
    return;
  }
  const auto now = options_.now();
  nextRing_ = now + options_.repeat;
  for (auto& r : ringing_) {
    // A muted problem stays unmarked, so it enters the history when it is first heard, and only
    // once.
    if (r.rang || !audible(r.severity)) continue;
    r.rang = true;
    if (!history_) continue;
    // The night shift sees what called.
    AlertEvent event;
    event.title = "rang for " + home::severityName(r.severity) + ": " + r.name;
    if (zabbix_.size() > 1) event.title += " (" + r.server + ")";
    event.priority = r.severity >= kDisaster ? 5 : 4;
    event.time = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    history_->add(std::move(event));
  }
  play_(options_.soundFiles[*severity]);
}

void ProblemAlarm::tick() {
  const auto now = options_.now();
  bool silenceEnded = false;
  if (silencedUntil_ && now >= *silencedUntil_) {
    silencedUntil_.reset();
    silenceEnded = true;
  }
  // The timer can fire before anything is due, so the times are compared again here. A missing
  // nextRing_ means the last attempt was muted and is worth another try.
  if (!ringing_.empty() && (silenceEnded || !nextRing_ || now >= *nextRing_)) ringNow();
  schedule();
  if (silenceEnded) notifyChanged();
}

void ProblemAlarm::schedule() {
  timer_.reset();
  const auto now = options_.now();
  std::optional<Clock::time_point> next;
  auto earliest = [&next](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (silencedUntil_) earliest(*silencedUntil_);
  // Muted by the quiet hours: looked at again each minute, to ring when they end.
  if (!ringing_.empty()) earliest(nextRing_ ? *nextRing_ : now + std::chrono::minutes(1));
  if (!next) return;
  // Rounded up, so that the timer doesn't fire a fraction of a millisecond before the due time.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
  // An overdue time still goes through the timer, after 1 ms. A longer wait is cut into steps of
  // an hour: for a silence of three hours, tick() finds nothing due at first and schedules the
  // next step.
  timer_ = Timer::once(std::clamp(wait, std::chrono::milliseconds(1),
                                  std::chrono::milliseconds(std::chrono::hours(1))),
                       [this] { tick(); });
}

}  // namespace sentrel
