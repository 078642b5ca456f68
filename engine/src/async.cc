/*
 * Runs callbacks on the GLib main loop and passes change notices to listeners, all without locks.
 * A Timer owns a reference to its GSource, while IdleWork keeps just a source id and clears it
 * before the work runs. Callbacks may cancel, queue or remove things while they run, so the code
 * takes what it still needs out of shared state before calling them.
 */
#include <algorithm>
#include <exception>
#include <string>

#include "sentrel/engine/log.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/timer.h"

namespace sentrel {

// Rethrowing is the way to reach the exception's type and text; the pointer must not be null.
void reportUnhandledError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::line(std::string("Unhandled error: ") + e.what());
  } catch (...) {
    log::line("Unhandled error: unknown exception");
  }
}

// --- Timer -------------------------------------------------------------------

namespace {
std::size_t liveTimers = 0;  // the loop's thread only, like every Timer
}  // namespace

std::size_t Timer::liveCount() { return liveTimers; }

Timer::Timer(std::chrono::milliseconds interval, std::function<void()> fn, bool repeat) {
  ++liveTimers;
  struct Data {
    std::function<void()> fn;
    bool repeat;
  };
  // A negative interval becomes 0 here, since -1 cast to guint would wait about 49 days. A
  // periodic 5000 then takes the seconds source with 5, and 1500 the millisecond one.
  const long long ms = std::max<long long>(0, interval.count());
  // Whole-second periods share GLib's per-second wake-up, so the polls and
  // other slow timers of the process wake it together instead of one by one.
  source_ = repeat && ms >= 1000 && ms % 1000 == 0
                ? g_timeout_source_new_seconds(static_cast<guint>(ms / 1000))
                : g_timeout_source_new(static_cast<guint>(ms));
  g_source_set_callback(
      source_,
      [](gpointer p) -> gboolean {
        auto* d = static_cast<Data*>(p);
        // The callback data outlives this call even if the callback destroys
        // the Timer: GLib holds it until dispatch returns.
        const bool repeat = d->repeat;
        d->fn();
        // If the callback cancelled the timer, the source is already destroyed and
        // G_SOURCE_CONTINUE does not revive it.
        return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      new Data{std::move(fn), repeat}, [](gpointer p) { delete static_cast<Data*>(p); });
  g_source_attach(source_, g_main_context_get_thread_default());
}

std::unique_ptr<Timer> Timer::once(std::chrono::milliseconds after, std::function<void()> fn) {
  return std::unique_ptr<Timer>(new Timer(after, std::move(fn), false));
}

std::unique_ptr<Timer> Timer::periodic(std::chrono::milliseconds every, std::function<void()> fn) {
  return std::unique_ptr<Timer>(new Timer(every, std::move(fn), true));
}

Timer::~Timer() {
  cancel();
  --liveTimers;
}

void Timer::cancel() {
  if (!source_) return;
  // Destroying takes the source off its context; the unref then gives back the reference held
  // since creation.
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

// A one-shot that has fired keeps its pointer, but GLib has destroyed the source, so this turns
// false.
bool Timer::active() const { return source_ && !g_source_is_destroyed(source_); }

// --- idle work -----------------------------------------------------------------

bool IdleWork::queue(std::function<void()> fn) {
  if (source_) return false;
  fn_ = std::move(fn);
  source_ = g_idle_add_full(
      priority_,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<IdleWork*>(data);
        // Cleared before the work runs, or a queue() from inside it would be refused.
        self->source_ = 0;
        // Moved out first: the work may queue again or destroy the handle.
        auto fn = std::move(self->fn_);
        fn();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return true;
}

void IdleWork::cancel() {
  if (source_) g_source_remove(source_);
  source_ = 0;
  fn_ = nullptr;
}

void whenIdle(std::function<void()> fn, int priority) {
  g_idle_add_full(
      priority,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// --- ChangeNotifier ------------------------------------------------------------

ChangeNotifier::ListenerId ChangeNotifier::addListener(std::function<void()> listener) {
  if (disposed_) return 0;
  const ListenerId id = nextId_++;
  // Shared, so a listener that removes itself stays alive through the snapshot while it runs.
  listeners_.push_back({id, std::make_shared<std::function<void()>>(std::move(listener))});
  return id;
}

void ChangeNotifier::removeListener(ListenerId id) {
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void ChangeNotifier::notifyChanged() {
  if (disposed_) return;
  // With listeners 1, 2 and 3, if 1 removes 2 and adds 4, this round runs 1 and 3; 4 waits for the
  // next.
  const auto snapshot = listeners_;
  for (const auto& entry : snapshot) {
    if (disposed_) return;
    bool present = false;
    for (const auto& e : listeners_)
      if (e.id == entry.id) present = true;
    if (present) (*entry.fn)();
  }
}

void ChangeNotifier::disposeListeners() {
  disposed_ = true;
  listeners_.clear();
}

}  // namespace sentrel
