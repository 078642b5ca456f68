// One-shot and periodic timers on the GLib main loop. Destroying or
// cancelling a timer guarantees that its callback does not run afterwards.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace sentrel {

class Timer {
 public:
  static std::unique_ptr<Timer> once(std::chrono::milliseconds after, std::function<void()> fn);
  static std::unique_ptr<Timer> periodic(std::chrono::milliseconds every, std::function<void()> fn);

  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void cancel();
  bool active() const;

  // Timers that exist now (the week-long soak watches it stay flat).
  static std::size_t liveCount();

 private:
  Timer(std::chrono::milliseconds interval, std::function<void()> fn, bool repeat);
  GSource* source_ = nullptr;
};

}  // namespace sentrel
