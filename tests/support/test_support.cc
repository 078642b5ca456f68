/*
 * Helpers that let tests observe logs, wait on the default GLib main context and use temporary
 * directories. The waiting functions iterate that context on the calling thread, so callbacks run
 * inside the wait.
 */
#include "test_support.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <filesystem>
#include <stdexcept>

#include "sentrel/engine/log.h"

namespace sentrel::test {

LogCapture::LogCapture() {
  // A lambda without captures converts to a plain function pointer, so the object travels through
  // the data argument.
  log::setSink([](const std::string& line,
                  void* data) { static_cast<LogCapture*>(data)->lines.push_back(line); },
               this);
}

// Detaches the sink before lines is destroyed; it clears the sink and does not restore an earlier
// one.
LogCapture::~LogCapture() { log::setSink(nullptr, nullptr); }

bool LogCapture::contains(const std::string& part) const { return count(part) > 0; }

// Counts matching lines, not occurrences: a line holding the text twice adds one.
int LogCapture::count(const std::string& part) const {
  int n = 0;
  for (const auto& l : lines)
    if (l.find(part) != std::string::npos) ++n;
  return n;
}

std::string LogCapture::all() const {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

bool runLoopUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  // The monotonic clock is in microseconds, so 250 ms adds 250000.
  const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
  // Wake up at least every 10 ms so the deadline is honoured.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // zero timeout.
  while (!cond()) {
    if (g_get_monotonic_time() >= deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

void runLoopFor(std::chrono::milliseconds duration) {
  bool done = false;
  g_timeout_add(
      static_cast<guint>(duration.count()),
      [](gpointer d) -> gboolean {
        *static_cast<bool*>(d) = true;
        return G_SOURCE_REMOVE;
      },
      &done);
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

std::string makeTempDir(const std::string& prefix) {
  GError* error = nullptr;
  gchar* dir = g_dir_make_tmp((prefix + "XXXXXX").c_str(), &error);
  if (!dir) {
    std::string msg = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("cannot make temp dir: " + msg);
  }
  std::string out = dir;
  g_free(dir);
  return out;
}

void removeTree(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports failures without throwing for them, and they are ignored here.
  std::filesystem::remove_all(path, ec);
}

PrivateStateHome::PrivateStateHome(const std::string& prefix) {
  gchar* dir = g_dir_make_tmp((prefix + "XXXXXX").c_str(), nullptr);
  // On failure dir_ stays empty, XDG_STATE_HOME is left unchanged and the destructor removes
  // nothing.
  if (!dir) return;
  dir_ = dir;
  g_free(dir);
  g_setenv("XDG_STATE_HOME", dir_.c_str(), TRUE);
}

PrivateStateHome::~PrivateStateHome() {
  if (!dir_.empty()) removeTree(dir_);
}

std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  // Returned when fn finishes normally; an exception not derived from std::exception passes
  // through to the caller.
  return "<no failure>";
}

}  // namespace sentrel::test
