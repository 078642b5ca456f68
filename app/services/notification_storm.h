// Keeps a burst of alerts from flooding the desktop: the first few of a
// burst become notifications of their own, the rest one summary ("27 more
// alerts") that replaces itself at most once a window until the burst ends.
// The banner and the history still take every alert.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sentrel/engine/timer.h"
#include "services/alert_event.h"

namespace sentrel {

class NotificationStorm {
 public:
  // Notifications of their own per window before the rest are summed up.
  static constexpr int kBurst = 3;

  using Show = std::function<void(const AlertEvent&)>;
  // The summary's stable id (the same for one burst), its title and the
  // newest alert held back, with the highest priority of the burst.
  using Summary =
      std::function<void(const std::string& id, const std::string& title, const AlertEvent&)>;

  NotificationStorm(Show show, Summary summary,
                    std::chrono::milliseconds window = std::chrono::seconds(1));

  void add(const AlertEvent& event);
  // Alerts held back in the burst under way (0 when none is).
  int held() const { return held_; }

  // "1 more alert", "27 more alerts".
  static std::string summaryTitle(int held);

 private:
  void tick();
  void summarize();

  Show show_;
  Summary summary_;
  std::chrono::milliseconds window_;
  std::unique_ptr<Timer> timer_;
  int shown_ = 0;       // notifications of their own in this window
  int held_ = 0;        // held back since the burst began
  bool dirty_ = false;  // held back since the summary was last raised
  std::string summaryId_;
  AlertEvent newest_;
};

}  // namespace sentrel
