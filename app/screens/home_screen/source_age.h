// How old a polling source's data is, as the hub and the detail pages say
// it, and when that text next changes (so that nothing redraws in between).
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace sentrel {
class PollingService;
}

namespace sentrel::home {

using Clock = std::chrono::system_clock;

struct AgeText {
  std::string text;
  bool stale = false;
  // The next instant at which the text or its staleness changes.
  Clock::time_point nextChange;
};

// The hub's line under a stale slice: "no data yet" before the first
// success, else "no data for 3m" (whole minutes, at least 1; then hours
// below 48, then days). Empty text while the source is fresh.
AgeText staleMark(const std::optional<Clock::time_point>& lastSuccess,
                  std::chrono::milliseconds staleAfter, Clock::time_point now);
AgeText staleMark(const PollingService& service, Clock::time_point now = Clock::now());

// A detail page's header: "updated 12s ago" (seconds below a minute, then as
// the hub), or "no data yet" before the first success.
AgeText updatedLine(const std::optional<Clock::time_point>& lastSuccess,
                    std::chrono::milliseconds staleAfter, Clock::time_point now);
AgeText updatedLine(const PollingService& service, Clock::time_point now = Clock::now());

}  // namespace sentrel::home
