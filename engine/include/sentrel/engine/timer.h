// One-shot and periodic timers on the GLib main loop, and work for its idle
// turns. Destroying or cancelling a timer or idle work guarantees that its
// callback does not run afterwards.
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

// Work for one of the main loop's idle turns, at the handle's priority. While
// work is queued, queuing more keeps the first. The work may queue again or
// destroy the handle.
class IdleWork {
 public:
  explicit IdleWork(int priority = G_PRIORITY_DEFAULT_IDLE) : priority_(priority) {}
  ~IdleWork() { cancel(); }
  IdleWork(const IdleWork&) = delete;
  IdleWork& operator=(const IdleWork&) = delete;

  // False, and `fn` dropped, when work is queued already.
  bool queue(std::function<void()> fn);
  void cancel();
  bool pending() const { return source_ != 0; }

 private:
  int priority_;
  guint source_ = 0;
  std::function<void()> fn_;
};

// Work for one of the main loop's idle turns that nothing cancels: it guards
// itself against what may be gone by then.
void whenIdle(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT_IDLE);

}  // namespace sentrel
