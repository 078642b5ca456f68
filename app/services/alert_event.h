// One alert or deploy announcement, from the alert stream or the native
// alert channel.
#pragma once

#include <cstdint>
#include <string>

namespace sentrel {

// Whether an alert came late: sent again by the server for a time the
// program did not listen.
enum class AlertMissed {
  No,
  WhileStopped,  // published while the program was not running
  Late,          // published while the stream was down during a run
};

// A priority on the notification server's scale: 1 to 5, the default 3 for
// none. Values outside it are clamped.
inline std::int64_t clampPriority(std::int64_t priority) {
  return priority < 1 ? 1 : priority > 5 ? 5 : priority;
}

// What a stream event does to the alert it names (its sequence).
enum class AlertChange {
  New,     // an alert not seen before
  Update,  // a later message of a sequence already seen: it replaces that one in place
  Clear,   // the sender dismissed it: banner, card and notification go
  Delete,  // the sender withdrew it: as Clear, and the history marks it
};

struct AlertEvent {
  std::string title;
  std::string message;
  std::int64_t priority = 3;   // the notification server's scale, 1 to 5
  std::string type = "alert";  // "deploy" or "alert"
  // The server's message id ("" from the native channel) and the publish
  // time in Unix seconds (0 when unknown).
  std::string id;
  std::int64_t time = 0;
  AlertMissed missed = AlertMissed::No;
  // The sender's sequence id ("" when it gave none: the message's own id
  // serves), when it was last updated (Unix seconds, 0 when never) and
  // whether the sender withdrew it.
  std::string sequenceId;
  std::int64_t updated = 0;
  bool withdrawn = false;
  AlertChange change = AlertChange::New;
  // An update that calls for attention again: its priority rose, or a
  // deploy's title now says FAILED.
  bool escalated = false;

  // The sequence it belongs to; "" for an alert no later event can name.
  std::string key() const { return sequenceId.empty() ? id : sequenceId; }
  bool sameAlert(const AlertEvent& other) const { return !key().empty() && key() == other.key(); }
  bool isDeploy() const { return type == "deploy"; }
  // "missed while Sentrel was not running", "missed · published 14:02"
  // (local time, dated when not of the day of `now`, 0 being the clock), or
  // "" for an alert received as it was published.
  std::string missedText(std::int64_t now = 0) const;

  bool operator==(const AlertEvent&) const = default;
};

}  // namespace sentrel
