// Tells when the machine has woken from sleep: logind's PrepareForSleep(false)
// on the system bus, or a jump between the wall clock and the monotonic clock
// (which stands still while the machine sleeps, and also catches a clock
// that was set). Data from before the sleep is then refreshed at once.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "sentrel/engine/notifier.h"
#include "sentrel/engine/timer.h"

namespace sentrel {

struct ResumeWatcherOptions {
  // How often the two clocks are compared: rarely, as logind tells at once
  // where it runs, and an idle program should hardly ever wake.
  std::chrono::milliseconds checkEvery{10'000};
  // A difference that moves by more than this between two checks is a jump.
  std::chrono::milliseconds jumpAbove{5000};
  // Two signs of one wake-up (the signal and the jump) give one refresh.
  std::chrono::milliseconds quietAfter{10'000};
  // The clocks, in microseconds; tests shift the wall clock.
  std::function<std::int64_t()> wallClock = [] { return g_get_real_time(); };
  std::function<std::int64_t()> monotonicClock = [] { return g_get_monotonic_time(); };
  GBusType bus = G_BUS_TYPE_SYSTEM;
};

// Told after every wake-up a watcher saw, for whoever must take what it
// finds next as already known.
ChangeNotifier& resumeEvents();

class ResumeWatcher {
 public:
  explicit ResumeWatcher(std::function<void()> onResume, ResumeWatcherOptions options = {});
  ~ResumeWatcher();
  ResumeWatcher(const ResumeWatcher&) = delete;
  ResumeWatcher& operator=(const ResumeWatcher&) = delete;

  // True once the logind signal is subscribed to.
  bool listensToLogind() const { return subscription_ != 0; }

 private:
  static void onBus(GObject* source, GAsyncResult* result, gpointer data);
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data);
  void checkClocks();
  void resumed(const char* how);

  std::function<void()> onResume_;
  ResumeWatcherOptions options_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::unique_ptr<Timer> timer_;
  std::int64_t offset_ = 0;  // wall minus monotonic at the last check
  std::int64_t lastResume_ = 0;
  bool resumedOnce_ = false;
};

}  // namespace sentrel
