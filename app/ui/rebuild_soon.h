// A rebuild asked for many times in one turn of the main loop runs once,
// before this frame's redraw (GDK redraws at HIGH_IDLE + 20).
#pragma once

#include <functional>
#include <utility>

#include "sentrel/engine/timer.h"

namespace sentrel::ui {

class RebuildSoon {
 public:
  explicit RebuildSoon(std::function<void()> rebuild) : rebuild_(std::move(rebuild)) {}

  void request() {
    work_.queue([this] { rebuild_(); });
  }
  // Runs it now, in place of a queued one.
  void now() {
    work_.cancel();
    rebuild_();
  }
  void cancel() { work_.cancel(); }
  bool pending() const { return work_.pending(); }

 private:
  std::function<void()> rebuild_;
  IdleWork work_{G_PRIORITY_HIGH_IDLE + 10};
};

}  // namespace sentrel::ui
