// Shared by the benchmarks: running the GLib loop until a condition holds.
#pragma once

#include <glib.h>

#include <functional>

namespace sentrel::bench {

// Blocking iterations (the loop wakes as soon as a socket has data), with a
// 10 ms tick so that the condition is looked at even when nothing happens.
// False when the time ran out first.
inline bool runUntil(const std::function<bool()>& cond, double seconds) {
  const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
  const guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  while (!cond()) {
    if (g_get_monotonic_time() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

}  // namespace sentrel::bench
