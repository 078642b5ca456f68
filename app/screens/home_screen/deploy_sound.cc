// The deploy sound: played at once and then every few seconds until the card
// is tapped, the next deploy arrives or the page goes.
#include <glib.h>

#include "screens/home_screen/home_screen_state.h"

namespace sentrel {

void HomeScreenState::_startDeploySound(bool failed) {
  _deploySoundTimer.reset();
  const std::string file = failed ? kDeployFailedSound : kDeploySound;
  _playSound(file);
  _deploySoundTimer =
      Timer::periodic(widget.timing.deploySoundPeriod, [this, file] { _playSound(file); });
}

void HomeScreenState::_playSound(const std::string& path) {
  // Not waited for and not looked at; a missing player changes nothing.
  gchar* argv[] = {const_cast<gchar*>("paplay"), const_cast<gchar*>(path.c_str()), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // Reaping the player ourselves lets GLib start it without copying this
  // process (posix_spawn instead of a double fork).
  const auto flags =
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                               G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argv, nullptr, flags, nullptr, nullptr, &pid, &error)) {
    g_clear_error(&error);
    return;
  }
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

void HomeScreenState::_stopDeploySound() { _deploySoundTimer.reset(); }

}  // namespace sentrel
