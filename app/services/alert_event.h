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

  bool isDeploy() const { return type == "deploy"; }
  // "missed while Sentrel was not running", "missed · published 14:02"
  // (local time, dated when not of the day of `now`, 0 being the clock), or
  // "" for an alert received as it was published.
  std::string missedText(std::int64_t now = 0) const;

  bool operator==(const AlertEvent&) const = default;
};

}  // namespace sentrel
