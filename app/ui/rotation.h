// A repeating rotation driven by a widget's frame clock: no timer of its own,
// so nothing runs while nothing is drawn.
#pragma once

#include <glib.h>

#include <chrono>
#include <optional>

namespace sentrel::ui {

class RotationController {
 public:
  explicit RotationController(std::chrono::milliseconds period) : period_(period) {}

  // Starts turning; the first frame after this is the start of a turn.
  void repeat() {
    animating_ = true;
    startUs_.reset();
  }
  // Stops and goes back to the start position.
  void stop() {
    animating_ = false;
    startUs_.reset();
  }
  bool isAnimating() const { return animating_; }

  // The fraction of a turn, in [0, 1), at a frame time in microseconds.
  double value(gint64 frameTimeUs) {
    if (!animating_) return 0;
    if (!startUs_) startUs_ = frameTimeUs;
    const gint64 periodUs = period_.count() * 1000;
    if (periodUs <= 0) return 0;
    const gint64 elapsed = frameTimeUs - *startUs_;
    return static_cast<double>(((elapsed % periodUs) + periodUs) % periodUs) / periodUs;
  }

  std::chrono::milliseconds period() const { return period_; }

 private:
  std::chrono::milliseconds period_;
  bool animating_ = false;
  std::optional<gint64> startUs_;
};

}  // namespace sentrel::ui
