/*
 * Holds the last day's alerts in memory, newest first, and mirrors them in a JSON file. load()
 * fills the members from the file and has to run before the first change, since it appends behind
 * whatever is already held. Changes made through add, withdraw, note, addGap and a far enough
 * markSeen set dirty_ and start one delayed save, which flush() or the destructor brings forward.
 * Entries and ids_ change together, as do otherIds_ and otherOrder_. Times go through notAhead
 * before they are kept, because ordering and pruning rely on them.
 */
#include "services/alert_history.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <stdexcept>

#include "net/json.h"
#include "sentrel/engine/log.h"
#include "services/state_file.h"

namespace sentrel {
namespace {

using json::Json;

std::int64_t wallNow() { return g_get_real_time() / G_USEC_PER_SEC; }

// Clocks of servers and machines differ a little; beyond that a time ahead
// of ours is a wrong one.
constexpr std::int64_t kClockSkew = 300;

// With now at 1000, a time of 1300 is kept as it is and 1301 becomes 1000.
std::int64_t notAhead(std::int64_t time, std::int64_t now) {
  return time > now + kClockSkew ? now : time;
}

// Null for No makes dump() leave the key out; the two words must match those readEntry accepts, or
// the next load fails on them.
const char* missedKey(AlertMissed m) {
  switch (m) {
    case AlertMissed::WhileStopped:
      return "stopped";
    case AlertMissed::Late:
      return "late";
    case AlertMissed::No:
      break;
  }
  return nullptr;
}

// Several history files would not fit a day of the largest alerts: a file
// beyond this was not written by this program and is not read whole.
constexpr std::size_t kMaxFileBytes = 4 << 20;

// The priority of an entry: 1 to 5; anything but a whole number reads as 3
// and sets `odd`.
std::int64_t readPriority(const Json& e, bool& odd) {
  const auto it = e.find("priority");
  if (it == e.end() || it->is_null()) return 3;
  // Capped while still unsigned: a number beyond the signed range would turn negative in the cast
  // and clamp to 1 instead of 5.
  if (it->is_number_unsigned())
    return clampPriority(
        static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 5)));
  // Negative numbers arrive here, so -2 reads as 1 without counting as odd.
  if (it->is_number_integer()) return clampPriority(it->get<std::int64_t>());
  odd = true;
  return 3;
}

// One entry of the file; fails on anything of the wrong shape.
AlertEvent readEntry(const Json& e, bool& oddPriority) {
  json::expectObject(e, "entry");
  AlertEvent a;
  a.id = json::optString(e, "id").value_or("");
  a.time = json::optInt(e, "time").value_or(0);
  a.title = json::optString(e, "title").value_or("");
  a.message = json::optString(e, "message").value_or("");
  a.priority = readPriority(e, oddPriority);
  // An unknown type falls back to "alert", whereas an unknown missed mark below fails the whole
  // file.
  a.type = json::optString(e, "type").value_or("alert") == "deploy" ? "deploy" : "alert";
  const std::string missed = json::optString(e, "missed").value_or("");
  if (missed == "stopped")
    a.missed = AlertMissed::WhileStopped;
  else if (missed == "late")
    a.missed = AlertMissed::Late;
  else if (!missed.empty())
    throw std::runtime_error("unknown missed mark");
  a.sequenceId = json::optString(e, "sequenceId").value_or("");
  a.updated = json::optInt(e, "updated").value_or(0);
  a.withdrawn = json::optBool(e, "withdrawn").value_or(false);
  return a;
}

}  // namespace

std::string localClock(std::int64_t unixSeconds) {
  // GLib returns null for an instant outside its date range, which gives the dashes.
  GDateTime* t = g_date_time_new_from_unix_local(unixSeconds);
  if (!t) return "--:--";
  gchar* text = g_date_time_format(t, "%H:%M");
  std::string out = text ? text : "--:--";
  g_free(text);
  g_date_time_unref(t);
  return out;
}

// Puts a date before localClock's text only when the calendar days differ, and the year only when
// that differs too: "2 Jun 2023 14:02" seen from 2024. If either instant has no date, the clock
// text stands alone.
std::string localStamp(std::int64_t unixSeconds, std::int64_t now) {
  GDateTime* t = g_date_time_new_from_unix_local(unixSeconds);
  GDateTime* today = g_date_time_new_from_unix_local(now != 0 ? now : wallNow());
  std::string out;
  if (t && today) {
    int y1 = 0, m1 = 0, d1 = 0, y2 = 0, m2 = 0, d2 = 0;
    g_date_time_get_ymd(t, &y1, &m1, &d1);
    g_date_time_get_ymd(today, &y2, &m2, &d2);
    if (y1 != y2 || m1 != m2 || d1 != d2) {
      gchar* date = g_date_time_format(t, y1 == y2 ? "%-d %b " : "%-d %b %Y ");
      if (date) out = date;
      g_free(date);
    }
  }
  if (t) g_date_time_unref(t);
  if (today) g_date_time_unref(today);
  return out + localClock(unixSeconds);
}

std::string AlertEvent::missedText(std::int64_t now) const {
  switch (missed) {
    case AlertMissed::WhileStopped:
      return "missed while Sentrel was not running";
    case AlertMissed::Late:
      return "missed · published " + localStamp(time, now);
    case AlertMissed::No:
      break;
  }
  return "";
}

std::string AlertGap::text(std::int64_t now) const {
  return "alerts between " + localStamp(from, now) + " and " + localStamp(to, now) +
         " may be missing";
}

std::string AlertHistory::defaultPath() { return statePath("alert-history.json"); }

AlertHistory::AlertHistory(std::string path) : now(wallNow), path_(std::move(path)) {}

// A change still waiting for its delayed save is written here, or it would be lost with the timer.
AlertHistory::~AlertHistory() { flush(); }

void AlertHistory::load() {
  if (loaded_) return;
  // Set before reading, so a failed read is not tried again.
  loaded_ = true;
  using Status = StateFileRead::Status;
  StateFileRead file = readStateFile(path_, kMaxFileBytes);
  if (file.status == Status::missing) return;  // a first start
  if (file.status == Status::unreadable) {
    log::line("AlertHistory: cannot read " + path_ + ": " + file.why);
    return;
  }
  if (file.status == Status::untrusted) {
    // Not ours alone: neither read nor replaced, the history lives in memory.
    refused_ = true;
    log::line("AlertHistory: not reading " + path_ + ": " + file.why +
              "; the history is kept in memory only");
    return;
  }
  // Everything is parsed into locals first: a fault halfway through the file leaves the members
  // untouched.
  std::vector<AlertEvent> entries;
  std::vector<AlertGap> gaps;
  std::vector<std::string> otherIds;
  std::string lastId;
  std::int64_t seen = 0;
  bool oddPriority = false;
  try {
    // Thrown into the catch below so that an oversized file is set aside just like a damaged one.
    if (file.status == Status::tooLarge) throw std::runtime_error(file.why);
    const Json doc = json::parse(file.text);
    file.text = {};
    json::expectObject(doc, "history");
    seen = json::optInt(doc, "seenUntil").value_or(0);
    if (const Json* list = json::optArray(doc, "entries"))
      for (const auto& e : *list) entries.push_back(readEntry(e, oddPriority));
    if (const Json* list = json::optArray(doc, "gaps")) {
      for (const auto& g : *list) {
        json::expectObject(g, "gap");
        gaps.push_back({json::optInt(g, "from").value_or(0), json::optInt(g, "to").value_or(0)});
      }
    }
    if (const Json* list = json::optArray(doc, "otherIds"))
      for (const auto& id : *list) {
        if (!id.is_string()) throw std::runtime_error("an id that is not a string");
        otherIds.push_back(id.get<std::string>());
      }
    lastId = json::optString(doc, "lastId").value_or("");
  } catch (const std::exception& e) {
    setAsideDamaged(path_, "AlertHistory", "the alert history", e.what(), ", starting empty");
    return;
  }
  if (oddPriority)
    log::line("AlertHistory: " + path_ + " holds priorities that are not whole numbers; read as 3");
  existed_ = true;
  // A time ahead of the clock would stay on top and hide every new alert,
  // or switch off the outage reckoning: it counts as now.
  const std::int64_t latest = now();
  // Both start equal, so markSeen measures its write interval from the loaded value.
  seenUntil_ = seenSaved_ = notAhead(seen, latest);
  for (auto& g : gaps) {
    g.from = notAhead(g.from, latest);
    g.to = notAhead(g.to, latest);
  }
  // Clamping leaves a gap that lay wholly beyond the allowed skew with its end at or before its
  // start; it is dropped here.
  std::erase_if(gaps, [](const AlertGap& g) { return g.to <= g.from; });
  for (auto& e : entries) e.time = notAhead(e.time, latest);
  gaps_ = std::move(gaps);
  for (const auto& id : otherIds) keepOtherId(id);
  lastId_ = std::move(lastId);
  // The file is ours, but keep the order and bounds whatever it says.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.time > b.time; });
  // After the sort the first entry with a given id is the newest, so later duplicates are skipped.
  // Entries without an id are all kept.
  for (auto& e : entries) {
    if (!e.id.empty() && !ids_.insert(e.id).second) continue;
    entries_.push_back(std::move(e));
  }
  // Entries that aged out while the program was stopped go now; the file itself is rewritten only
  // by a later save.
  prune();
  notifyChanged();
}

// The pointer leads into entries_ and holds only until an entry is next added or removed.
const AlertEvent* AlertHistory::find(const std::string& key) const {
  if (key.empty()) return nullptr;
  for (const auto& e : entries_)
    if (e.key() == key) return &e;
  return nullptr;
}

// lastId_ also covers messages that made no entry, such as withdrawals. Without it, the first
// entry with an id is the newest, as the list is in time order.
std::string AlertHistory::newestId() const {
  if (!lastId_.empty()) return lastId_;
  for (const auto& e : entries_)
    if (!e.id.empty()) return e.id;
  return "";
}

void AlertHistory::add(AlertEvent event) {
  if (contains(event.id)) return;
  if (event.time <= 0) event.time = now();
  event.time = notAhead(event.time, now());
  event.priority = clampPriority(event.priority);
  if (!event.id.empty()) lastId_ = event.id;
  // An update of a sequence's alert that is still up: one entry, its words
  // replaced. After a withdrawal the sequence starts a new entry.
  auto held = std::find_if(entries_.begin(), entries_.end(), [&](const AlertEvent& e) {
    return !event.sequenceId.empty() && e.sequenceId == event.sequenceId;
  });
  // The search stops at the sequence's newest entry. Its time is left alone below, so it keeps its
  // place in the list and its age for pruning.
  if (held != entries_.end() && !held->withdrawn) {
    if (!held->id.empty()) {
      ids_.erase(held->id);
      // The replaced id stays on record although no entry carries it any more.
      keepOtherId(held->id);
    }
    held->id = event.id;
    if (!held->id.empty()) ids_.insert(held->id);
    held->title = std::move(event.title);
    held->message = std::move(event.message);
    held->priority = event.priority;
    held->type = std::move(event.type);
    // Never earlier than the entry itself: an update stamped 990 for an entry of 1000 counts as
    // 1000.
    held->updated = std::max(event.time, held->time);
    scheduleSave();
    notifyChanged();
    return;
  }
  event.change = AlertChange::New;
  event.escalated = false;
  if (!event.id.empty()) ids_.insert(event.id);
  // Newest first; among equal times the later arrival first.
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const AlertEvent& e) { return e.time <= event.time; });
  // With 300, 200 and 100 held, another 200 goes in at index 1, ahead of its equal.
  entries_.insert(at, std::move(event));
  // An event more than a day old is removed again here, but lastId_ keeps its id.
  prune();
  scheduleSave();
  notifyChanged();
}

bool AlertHistory::withdraw(const std::string& key, const std::string& eventId) {
  // Noted even when no entry matches, so the withdrawal message still counts as received.
  note(eventId);
  if (key.empty()) return false;
  auto held = std::find_if(entries_.begin(), entries_.end(),
                           [&](const AlertEvent& e) { return e.key() == key; });
  if (held == entries_.end() || held->withdrawn) return false;
  // The entry stays in the list, only marked; a second withdrawal of it returns false.
  held->withdrawn = true;
  scheduleSave();
  notifyChanged();
  return true;
}

void AlertHistory::note(const std::string& eventId) {
  if (eventId.empty() || contains(eventId)) return;
  keepOtherId(eventId);
  lastId_ = eventId;
  scheduleSave();
}

void AlertHistory::keepOtherId(const std::string& id) {
  if (!otherIds_.insert(id).second) return;
  otherOrder_.push_back(id);
  // As many as a day of entries may have updates and withdrawals.
  while (otherOrder_.size() > 2 * kMaxEntries) {
    // Erased from the set first, since the id is read from the front of the queue. At the limit of
    // 2000, one more id pushes out the oldest.
    otherIds_.erase(otherOrder_.front());
    otherOrder_.pop_front();
  }
}

void AlertHistory::addGap(std::int64_t from, std::int64_t to) {
  from = notAhead(from, now());
  to = notAhead(to, now());
  if (to <= from) return;
  const AlertGap gap{from, to};
  if (std::find(gaps_.begin(), gaps_.end(), gap) != gaps_.end()) return;
  gaps_.push_back(gap);
  prune();
  scheduleSave();
  notifyChanged();
}

void AlertHistory::markSeen(std::int64_t time) {
  time = notAhead(time, now());
  if (time <= seenUntil_) return;
  // Moves forward only and tells no listener. With 1000 last saved and the default 300 seconds, a
  // mark of 1299 stays in memory and 1300 schedules a write.
  seenUntil_ = time;
  // Written every few minutes only: after a crash the outage that the next
  // start reckons with may begin a little early, never late.
  if (time - seenSaved_ >= seenSaveEvery.count()) scheduleSave();
}

void AlertHistory::prune() {
  const std::int64_t oldest = now() - kKeepSeconds;
  // The back is the oldest entry, so the loop can stop at the first one within both bounds.
  while (!entries_.empty() && (entries_.size() > kMaxEntries || entries_.back().time < oldest)) {
    if (!entries_.back().id.empty()) ids_.erase(entries_.back().id);
    entries_.pop_back();
  }
  std::erase_if(gaps_, [&](const AlertGap& g) { return g.to < oldest; });
  // Gaps are appended as they come, so of 103 the three added first go.
  if (gaps_.size() > 100) gaps_.erase(gaps_.begin(), gaps_.end() - 100);
}

void AlertHistory::scheduleSave() {
  dirty_ = true;
  // A running timer is not restarted: a steady flow of changes would otherwise put the write off
  // forever.
  if (saveTimer_ && saveTimer_->active()) return;
  saveTimer_ = Timer::once(saveDelay, [this] { save(); });
}

void AlertHistory::flush() {
  if (dirty_) save();
}

// Optional keys are left out at their defaults, which readEntry restores when they are absent.
std::string AlertHistory::dump() const {
  Json doc = Json::object();
  doc["version"] = 1;
  doc["seenUntil"] = seenUntil_;
  Json list = Json::array();
  for (const auto& e : entries_) {
    Json j = Json::object();
    if (!e.id.empty()) j["id"] = e.id;
    j["time"] = e.time;
    j["title"] = e.title;
    j["message"] = e.message;
    j["priority"] = e.priority;
    j["type"] = e.type;
    if (const char* m = missedKey(e.missed)) j["missed"] = m;
    if (!e.sequenceId.empty()) j["sequenceId"] = e.sequenceId;
    if (e.updated > 0) j["updated"] = e.updated;
    if (e.withdrawn) j["withdrawn"] = true;
    list.push_back(std::move(j));
  }
  doc["entries"] = std::move(list);
  Json gaps = Json::array();
  for (const auto& g : gaps_) gaps.push_back(Json{{"from", g.from}, {"to", g.to}});
  doc["gaps"] = std::move(gaps);
  // Written from the queue, not the set, so that the order of age survives a restart.
  if (!otherOrder_.empty()) doc["otherIds"] = Json(otherOrder_);
  if (!lastId_.empty()) doc["lastId"] = lastId_;
  // Invalid UTF-8 in an alert's text is replaced; the default handler would throw and nothing
  // would be saved.
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void AlertHistory::save() {
  // After an early flush the pending timer would only write the same again.
  if (saveTimer_) saveTimer_->cancel();
  dirty_ = false;
  if (refused_) return;
  std::string text = dump();
  // Never more than the next start reads: the oldest entries go first.
  while (text.size() > kMaxFileBytes && !entries_.empty()) {
    // An eighth at a time, 125 of 1000, keeps the number of full dumps small; the minimum of 1
    // lets a list shorter than eight still shrink.
    const std::size_t drop = std::max<std::size_t>(1, entries_.size() / 8);
    for (std::size_t i = 0; i < drop; ++i) {
      if (!entries_.back().id.empty()) ids_.erase(entries_.back().id);
      entries_.pop_back();
    }
    text = dump();
  }

  // Temporary file, fsync, rename: a crash leaves the old file or the new one.
  const std::string error = writeStateFile(path_, text);
  if (error.empty()) {
    // Only after a successful write, so after a failure markSeen goes on scheduling saves.
    seenSaved_ = seenUntil_;
    saveFailedLogged_ = false;
  } else {
    // Said once per run of failures; the next success allows it again.
    if (!saveFailedLogged_) log::line("AlertHistory: cannot write " + path_ + ": " + error);
    saveFailedLogged_ = true;
  }
}

}  // namespace sentrel
