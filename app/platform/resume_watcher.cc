/*
 * Two sources lead to resumed(): a periodic comparison of the wall and monotonic clocks, and
 * logind's signal, subscribed to once the bus connection arrives. resumed() folds signs that come
 * close together into one, then calls the owner's callback and after it the shared notifier. The
 * bus callbacks carry a raw pointer to the watcher, so the destructor has to cancel and
 * unsubscribe.
 */
#include "platform/resume_watcher.h"

#include <cstdlib>
#include <string>

#include "sentrel/engine/log.h"

namespace sentrel {

ResumeWatcher::ResumeWatcher(std::function<void()> onResume, ResumeWatcherOptions options)
    : onResume_(std::move(onResume)), options_(std::move(options)) {
  offset_ = options_.wallClock() - options_.monotonicClock();
  timer_ = Timer::periodic(options_.checkEvery, [this] { checkClocks(); });
  cancellable_ = g_cancellable_new();
  // No system bus (a container, a test machine): the clocks still tell.
  g_bus_get(options_.bus, cancellable_, &ResumeWatcher::onBus, this);
}

ResumeWatcher::~ResumeWatcher() {
  // Makes a g_bus_get still under way finish with an error, so onBus returns before it uses the
  // pointer to this object.
  g_cancellable_cancel(cancellable_);
  g_clear_object(&cancellable_);
  if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_clear_object(&bus_);
}

void ResumeWatcher::onBus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled: the watcher is gone, touch nothing.
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<ResumeWatcher*>(data);
  // g_bus_get_finish hands over a reference, which the destructor drops after unsubscribing.
  self->bus_ = bus;
  // The sender is the bus name's owner: only logind itself is heard.
  self->subscription_ = g_dbus_connection_signal_subscribe(
      bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
      "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ResumeWatcher::onSignal, self,
      nullptr);
}

void ResumeWatcher::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar*, GVariant* parameters, gpointer data) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean sleeping = TRUE;
  g_variant_get(parameters, "(b)", &sleeping);
  // The signal comes with true before the sleep and false after it; only the second counts.
  if (!sleeping) static_cast<ResumeWatcher*>(data)->resumed("after sleep");
}

void ResumeWatcher::checkClocks() {
  const std::int64_t offset = options_.wallClock() - options_.monotonicClock();
  // After 60 s of sleep the wall clock may have gained 70 s and the monotonic one 10 s: moved is
  // 60,000,000 µs, above the default limit of 5,000,000. A clock set back counts too, through the
  // absolute value.
  const std::int64_t moved = offset - offset_;
  // Stored at every check, so slow drift does not add up to a jump.
  offset_ = offset;
  const std::int64_t limit =
      std::chrono::duration_cast<std::chrono::microseconds>(options_.jumpAbove).count();
  if (std::llabs(moved) > limit) resumed("after a clock jump");
}

void ResumeWatcher::resumed(const char* how) {
  const std::int64_t now = options_.monotonicClock();
  const std::int64_t quiet =
      std::chrono::duration_cast<std::chrono::microseconds>(options_.quietAfter).count();
  // A dropped sign leaves lastResume_ alone, so repeated signs cannot prolong the quiet time.
  // resumedOnce_ keeps the initial 0 from passing for a real wake-up soon after boot.
  if (resumedOnce_ && now - lastResume_ < quiet) return;
  resumedOnce_ = true;
  lastResume_ = now;
  // The clocks agree again from here on.
  offset_ = options_.wallClock() - now;
  log::line(std::string("ResumeWatcher: refreshing every source ") + how);
  if (onResume_) onResume_();
  resumeEvents().notifyChanged();
}

ChangeNotifier& resumeEvents() {
  static ChangeNotifier events;
  return events;
}

}  // namespace sentrel
